// A writer of Matter TLV into a caller's buffer: context-tagged integers, booleans, null, UTF-8 and octet
// strings, and structures, arrays and lists (anonymous or context-tagged). Any overflow sticks: Finish
// reports it.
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
    void StartArray(uint8_t tag) { Control(0x20, 0x16, tag); }
    void StartList() { Control(0x00, 0x17, 0); }
    void StartList(uint8_t tag) { Control(0x20, 0x17, tag); }
    void EndContainer() { Byte(0x18); }

    void PutUnsigned(uint8_t tag, uint64_t value) {
        const uint8_t width = value <= 0xFF ? 0 : value <= 0xFFFF ? 1 : value <= 0xFFFFFFFFu ? 2 : 3;
        Control(0x20, static_cast<uint8_t>(0x04 + width), tag);
        Integer(value, width);
    }
    // An anonymous integer: a member of an array.
    void PutUnsigned(uint64_t value) {
        const uint8_t width = value <= 0xFF ? 0 : value <= 0xFFFF ? 1 : value <= 0xFFFFFFFFu ? 2 : 3;
        Control(0x00, static_cast<uint8_t>(0x04 + width), 0);
        Integer(value, width);
    }
    void PutSigned(uint8_t tag, int64_t value) {
        const uint8_t width = Fits(value, 8) ? 0 : Fits(value, 16) ? 1 : Fits(value, 32) ? 2 : 3;
        Control(0x20, width, tag);
        Integer(static_cast<uint64_t>(value), width);
    }
    void PutBoolean(uint8_t tag, bool value) { Control(0x20, value ? 0x09 : 0x08, tag); }
    void PutNull(uint8_t tag) { Control(0x20, 0x14, tag); }
    void PutBytes(uint8_t tag, ByteSpan bytes) { String(0x10, tag, bytes.data(), bytes.size()); }
    void PutString(uint8_t tag, CharSpan text) {
        String(0x0C, tag, reinterpret_cast<const uint8_t*>(text.data()), text.size());
    }

    // An anonymous container as encoded elsewhere (e.g. a command's fields), written with context tag
    // `tag`: its first control byte is re-tagged, the rest copied as it is.
    void PutPreEncodedContainer(uint8_t tag, ByteSpan container) {
        if (container.empty() || (container[0] & 0xE0) != 0x00 || (container[0] & 0x1F) < 0x15 ||
            (container[0] & 0x1F) > 0x17) {
            mOverflow = true;  // not an anonymous container: the encoding fails as a whole
            return;
        }
        Control(0x20, static_cast<uint8_t>(container[0] & 0x1F), tag);
        Raw(container.data() + 1, container.size() - 1);
    }

    // Any anonymous element as encoded elsewhere (an attribute's value), written with context tag `tag`.
    void PutPreEncoded(uint8_t tag, ByteSpan element) {
        if (element.empty() || (element[0] & 0xE0) != 0x00) {
            mOverflow = true;  // not an anonymous element: the encoding fails as a whole
            return;
        }
        Control(0x20, static_cast<uint8_t>(element[0] & 0x1F), tag);
        Raw(element.data() + 1, element.size() - 1);
    }

    // Back to an earlier length (one `Finish` gave while nothing had overflowed): drops what came after.
    void Rewind(size_t length) {
        if (length > mLength) return;
        mLength = length;
        mOverflow = false;
    }

    // Elements encoded elsewhere with their tags, copied as they are.
    void PutEncoded(ByteSpan elements) { Raw(elements.data(), elements.size()); }

    // The encoded length, or CHIP_ERROR_BUFFER_TOO_SMALL when anything did not fit.
    CHIP_ERROR Finish(size_t& length) const {
        if (mOverflow) return CHIP_ERROR_BUFFER_TOO_SMALL;
        length = mLength;
        return CHIP_NO_ERROR;
    }

  private:
    static bool Fits(int64_t value, unsigned bits) {
        const int64_t limit = int64_t{1} << (bits - 1);
        return value >= -limit && value < limit;
    }
    void Integer(uint64_t value, uint8_t width) {
        for (size_t i = 0; i < (size_t{1} << width); ++i)
            Byte(static_cast<uint8_t>(value >> (8 * i)));
    }
    void String(uint8_t type, uint8_t tag, const uint8_t* data, size_t size) {
        if (size > 0xFFFF) {
            mOverflow = true;
            return;
        }
        const bool wide = size > 0xFF;
        Control(0x20, static_cast<uint8_t>(type + (wide ? 1 : 0)), tag);
        Byte(static_cast<uint8_t>(size));
        if (wide) Byte(static_cast<uint8_t>(size >> 8));
        Raw(data, size);
    }
    void Raw(const uint8_t* data, size_t size) {
        if (size > mCapacity - mLength || mLength > mCapacity) {
            mOverflow = true;
            return;
        }
        if (size > 0) memcpy(mBuffer + mLength, data, size);
        mLength += size;
    }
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
