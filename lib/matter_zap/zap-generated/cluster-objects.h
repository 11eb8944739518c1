// The command fields of the clusters this device serves, decoded from TLV.
#pragma once

#include "lib/core/TLVReader.h"

namespace chip {
namespace app {
namespace Clusters {

namespace Internal {
// Reads a command's fields structure, calling `field(tag, reader)` for each element; every tag in
// `required` (a bit per context tag) must have appeared.
template <class Field>
CHIP_ERROR DecodeFields(TLV::TLVReader& reader, uint32_t required, Field field) {
    ReturnErrorOnFailure(reader.Next());
    if (reader.GetType() != TLV::TLVType::kStructure) return CHIP_ERROR_WRONG_TLV_TYPE;
    uint32_t seen = 0;
    for (;;) {
        CHIP_ERROR err = reader.Next();
        if (err == CHIP_END_OF_TLV) break;
        ReturnErrorOnFailure(err);
        const uint32_t tag = reader.GetTag();
        if (tag < 32) seen |= 1u << tag;
        ReturnErrorOnFailure(field(tag, reader));
    }
    if (reader.GetType() != TLV::TLVType::kEndOfContainer) return CHIP_ERROR_TLV_UNDERRUN;
    return (seen & required) == required ? CHIP_NO_ERROR : CHIP_ERROR_INVALID_TLV_ELEMENT;
}
// A command without fields: an empty structure (unknown fields are skipped).
inline CHIP_ERROR DecodeNoFields(TLV::TLVReader& reader) {
    return DecodeFields(reader, 0, [](uint32_t, TLV::TLVReader&) { return CHIP_NO_ERROR; });
}
}  // namespace Internal

namespace OnOff::Commands {
struct OffWithEffectFields {
    uint8_t effectIdentifier = 0;
    uint8_t effectVariant = 0;
    CHIP_ERROR Decode(TLV::TLVReader& reader) {
        return Internal::DecodeFields(reader, 0b11, [this](uint32_t tag, TLV::TLVReader& r) -> CHIP_ERROR {
            if (tag == 0) return r.Get(effectIdentifier);
            if (tag == 1) return r.Get(effectVariant);
            return CHIP_NO_ERROR;
        });
    }
};
struct OnWithTimedOffFields {
    uint8_t onOffControl = 0;
    uint16_t onTime = 0;
    uint16_t offWaitTime = 0;
    CHIP_ERROR Decode(TLV::TLVReader& reader) {
        return Internal::DecodeFields(reader, 0b111, [this](uint32_t tag, TLV::TLVReader& r) -> CHIP_ERROR {
            if (tag == 0) return r.Get(onOffControl);
            if (tag == 1) return r.Get(onTime);
            if (tag == 2) return r.Get(offWaitTime);
            return CHIP_NO_ERROR;
        });
    }
};
}  // namespace OnOff::Commands

namespace Identify::Commands {
struct IdentifyFields {
    uint16_t identifyTime = 0;
    CHIP_ERROR Decode(TLV::TLVReader& reader) {
        return Internal::DecodeFields(reader, 0b1, [this](uint32_t tag, TLV::TLVReader& r) -> CHIP_ERROR {
            return tag == 0 ? r.Get(identifyTime) : CHIP_NO_ERROR;
        });
    }
};
struct TriggerEffectFields {
    uint8_t effectIdentifier = 0;
    uint8_t effectVariant = 0;
    CHIP_ERROR Decode(TLV::TLVReader& reader) {
        return Internal::DecodeFields(reader, 0b11, [this](uint32_t tag, TLV::TLVReader& r) -> CHIP_ERROR {
            if (tag == 0) return r.Get(effectIdentifier);
            if (tag == 1) return r.Get(effectVariant);
            return CHIP_NO_ERROR;
        });
    }
};
}  // namespace Identify::Commands

}  // namespace Clusters
}  // namespace app
}  // namespace chip
