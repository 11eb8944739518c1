// A writer of Matter TLV into a caller's buffer: context-tagged unsigned integers, booleans and octet
// strings, and structures. Any overflow sticks: Finish reports it.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "lib/core/CHIPError.h"
#include "lib/core/CHIPErrorCodes.h"
#include "lib/support/Span.h"

namespace chip {
namespace TLV {

class TLVWriter {
  public:
    void Init(uint8_t* buffer, size_t capacity) {
        mBuffer = buffer;
        mCapacity = capacity;
        mLength = 0;
        mOverflow = false;
    }

    void StartStructure() { Control(0x00, 0x15, 0); }
    void StartStructure(uint8_t tag) { Control(0x20, 0x15, tag); }
    void EndContainer() { Byte(0x18); }

    void PutUnsigned(uint8_t tag, uint64_t value) {
        const uint8_t width = value <= 0xFF ? 0 : value <= 0xFFFF ? 1 : value <= 0xFFFFFFFFu ? 2 : 3;
        Control(0x20, static_cast<uint8_t>(0x04 + width), tag);
        for (size_t i = 0; i < (size_t{1} << width); ++i)
            Byte(static_cast<uint8_t>(value >> (8 * i)));
    }
    void PutBoolean(uint8_t tag, bool value) { Control(0x20, value ? 0x09 : 0x08, tag); }
    void PutBytes(uint8_t tag, ByteSpan bytes) {
        if (bytes.size() <= 0xFF) {
            Control(0x20, 0x10, tag);
            Byte(static_cast<uint8_t>(bytes.size()));
        } else {
            Control(0x20, 0x11, tag);
            Byte(static_cast<uint8_t>(bytes.size()));
            Byte(static_cast<uint8_t>(bytes.size() >> 8));
        }
        if (bytes.size() > 0xFFFF || mLength + bytes.size() > mCapacity) {
            mOverflow = true;
            return;
        }
        memcpy(mBuffer + mLength, bytes.data(), bytes.size());
        mLength += bytes.size();
    }

    // The encoded length, or CHIP_ERROR_BUFFER_TOO_SMALL when anything did not fit.
    CHIP_ERROR Finish(size_t& length) const {
        if (mOverflow) return CHIP_ERROR_BUFFER_TOO_SMALL;
        length = mLength;
        return CHIP_NO_ERROR;
    }

  private:
    void Control(uint8_t tagControl, uint8_t type, uint8_t tag) {
        Byte(static_cast<uint8_t>(tagControl | type));
        if (tagControl == 0x20) Byte(tag);
    }
    void Byte(uint8_t value) {
        if (mLength >= mCapacity) {
            mOverflow = true;
            return;
        }
        mBuffer[mLength++] = value;
    }

    uint8_t* mBuffer = nullptr;
    size_t mCapacity = 0;
    size_t mLength = 0;
    bool mOverflow = false;
};

}  // namespace TLV
}  // namespace chip
