// Reading an invoked command's fields: one TLV structure of context-tagged elements.
#pragma once

#include <stdint.h>

#include "lib/core/TLVReader.h"

namespace chip {
namespace app {

// Calls `field(tag, reader)` for each element of the fields structure; every tag in `required` (a bit per
// context tag) must have appeared. Unknown tags are the callback's to skip.
template <class Field>
CHIP_ERROR DecodeCommandFields(TLV::TLVReader& reader, uint32_t required, Field field) {
    ReturnErrorOnFailure(reader.Next());
    if (reader.GetType() != TLV::TLVType::kStructure) return CHIP_ERROR_WRONG_TLV_TYPE;
    uint32_t seen = 0;
    for (;;) {
        const CHIP_ERROR err = reader.Next();
        if (err == CHIP_END_OF_TLV) break;
        ReturnErrorOnFailure(err);
        if (reader.GetTag() < 32) seen |= 1u << reader.GetTag();
        ReturnErrorOnFailure(field(reader.GetTag(), reader));
    }
    if (reader.GetType() != TLV::TLVType::kEndOfContainer) return CHIP_ERROR_TLV_UNDERRUN;
    return (seen & required) == required ? CHIP_NO_ERROR : CHIP_ERROR_INVALID_TLV_ELEMENT;
}

}  // namespace app
}  // namespace chip
