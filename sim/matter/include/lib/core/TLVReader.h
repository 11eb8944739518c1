// A reader of Matter TLV as messages and command fields arrive: anonymous or context-tagged elements
// (integers, booleans, null, UTF-8 and octet strings with 1- or 2-byte lengths, structures, arrays and
// lists). It walks the elements in order, nested ones included: Next() steps into a container, and
// CHIP_END_OF_TLV with GetType() kEndOfContainer marks a container's end. SkipContainer() passes over the
// container just read; a copy of the reader taken before Next() reads that element again.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <type_traits>

#include "lib/core/CHIPErrorCodes.h"
#include "lib/support/Span.h"

#ifndef CHIP_END_OF_TLV
#define CHIP_END_OF_TLV CHIP_CORE_ERROR(0x21)
#endif
#ifndef CHIP_ERROR_WRONG_TLV_TYPE
#define CHIP_ERROR_WRONG_TLV_TYPE CHIP_CORE_ERROR(0x26)
#endif
#ifndef CHIP_ERROR_TLV_UNDERRUN
#define CHIP_ERROR_TLV_UNDERRUN CHIP_CORE_ERROR(0x23)
#endif

namespace chip {
namespace TLV {

enum class TLVType : uint8_t {
    kNotSpecified,
    kSignedInteger,
    kUnsignedInteger,
    kBoolean,
    kNull,
    kUTF8String,
    kByteString,
    kStructure,
    kArray,
    kList,
    kEndOfContainer
};

inline constexpr uint32_t kAnonymousTag = 0xFFFFFFFF;

class TLVReader {
  public:
    void Init(const uint8_t* data, size_t length) {
        mData = data;
        mLength = length;
        mAt = 0;
        mType = TLVType::kNotSpecified;
    }

    // The next element; CHIP_END_OF_TLV at the end of the data or of the current structure.
    CHIP_ERROR Next() {
        if (mAt >= mLength) {
            mType = TLVType::kNotSpecified;  // the data ended, not a container
            return CHIP_END_OF_TLV;
        }
        const uint8_t control = mData[mAt++];
        const uint8_t tagControl = control & 0xE0, type = control & 0x1F;
        if (type == 0x18) {
            mType = TLVType::kEndOfContainer;
            return CHIP_END_OF_TLV;
        }
        if (tagControl == 0x00) {
            mTag = kAnonymousTag;
        } else if (tagControl == 0x20) {
            if (mAt >= mLength) return CHIP_ERROR_TLV_UNDERRUN;
            mTag = mData[mAt++];
        } else {
            return CHIP_ERROR_INVALID_TLV_ELEMENT;  // profile tags do not occur in command fields
        }
        mValue = 0;
        mValueLength = 0;
        if (type <= 0x07) {
            const size_t width = size_t{1} << (type & 0x03);
            if (mAt + width > mLength) return CHIP_ERROR_TLV_UNDERRUN;
            for (size_t i = 0; i < width; ++i)
                mValue |= static_cast<uint64_t>(mData[mAt + i]) << (8 * i);
            mAt += width;
            mWidth = width;
            mType = type <= 0x03 ? TLVType::kSignedInteger : TLVType::kUnsignedInteger;
        } else if (type == 0x08 || type == 0x09) {
            mType = TLVType::kBoolean;
            mValue = type == 0x09;
        } else if (type == 0x14) {
            mType = TLVType::kNull;
        } else if (type >= 0x15 && type <= 0x17) {
            mType = type == 0x15 ? TLVType::kStructure : type == 0x16 ? TLVType::kArray : TLVType::kList;
        } else if (type >= 0x0C && type <= 0x11) {
            const size_t width = type == 0x0C || type == 0x10 ? 1 : type == 0x0D || type == 0x11 ? 2 : 0;
            if (width == 0 || mAt + width > mLength) return CHIP_ERROR_TLV_UNDERRUN;
            size_t length = mData[mAt];
            if (width == 2) length |= static_cast<size_t>(mData[mAt + 1]) << 8;
            mAt += width;
            if (mAt + length > mLength) return CHIP_ERROR_TLV_UNDERRUN;
            mType = type <= 0x0D ? TLVType::kUTF8String : TLVType::kByteString;
            mString = mData + mAt;
            mValueLength = length;
            mAt += length;
        } else {
            return CHIP_ERROR_INVALID_TLV_ELEMENT;
        }
        return CHIP_NO_ERROR;
    }

    TLVType GetType() const { return mType; }
    size_t GetLengthRead() const { return mAt; }
    uint32_t GetTag() const { return mTag; }
    bool IsContainer() const {
        return mType == TLVType::kStructure || mType == TLVType::kArray || mType == TLVType::kList;
    }

    // Past the end of the container Next() just stepped into, nested ones included.
    CHIP_ERROR SkipContainer() {
        if (!IsContainer()) return CHIP_ERROR_WRONG_TLV_TYPE;
        for (size_t depth = 1; depth > 0;) {
            if (mAt >= mLength) return CHIP_ERROR_TLV_UNDERRUN;
            const CHIP_ERROR err = Next();
            if (err == CHIP_END_OF_TLV) {
                --depth;
            } else if (err != CHIP_NO_ERROR) {
                return err;
            } else if (IsContainer()) {
                ++depth;
            }
        }
        return CHIP_NO_ERROR;
    }

    // The current element as an integer that must fit `T` (a boolean for one-byte types).
    template <class T>
    CHIP_ERROR Get(T& out) const {
        if (mType == TLVType::kBoolean && sizeof(T) == 1) {
            out = static_cast<T>(mValue);
            return CHIP_NO_ERROR;
        }
        if constexpr (std::is_signed_v<T>) {
            int64_t value = static_cast<int64_t>(mValue);
            if (mType == TLVType::kSignedInteger) {
                if (mWidth < 8)
                    value = static_cast<int64_t>(mValue << (64 - 8 * mWidth)) >> (64 - 8 * mWidth);
            } else if (mType != TLVType::kUnsignedInteger || value < 0) {
                return mType == TLVType::kUnsignedInteger ? CHIP_ERROR_INVALID_INTEGER_VALUE
                                                          : CHIP_ERROR_WRONG_TLV_TYPE;
            }
            if constexpr (sizeof(T) < 8) {
                constexpr int64_t kMax = (int64_t{1} << (8 * sizeof(T) - 1)) - 1;
                if (value > kMax || value < -kMax - 1) return CHIP_ERROR_INVALID_INTEGER_VALUE;
            }
            out = static_cast<T>(value);
        } else {
            if (mType != TLVType::kUnsignedInteger) return CHIP_ERROR_WRONG_TLV_TYPE;
            if constexpr (sizeof(T) < 8)
                if (mValue > (uint64_t{1} << (8 * sizeof(T))) - 1) return CHIP_ERROR_INVALID_INTEGER_VALUE;
            out = static_cast<T>(mValue);
        }
        return CHIP_NO_ERROR;
    }
    CHIP_ERROR Get(ByteSpan& out) const {
        if (mType != TLVType::kByteString) return CHIP_ERROR_WRONG_TLV_TYPE;
        out = ByteSpan(mString, mValueLength);
        return CHIP_NO_ERROR;
    }
    CHIP_ERROR Get(CharSpan& out) const {
        if (mType != TLVType::kUTF8String) return CHIP_ERROR_WRONG_TLV_TYPE;
        out = CharSpan(reinterpret_cast<const char*>(mString), mValueLength);
        return CHIP_NO_ERROR;
    }

  private:
    const uint8_t* mData = nullptr;
    size_t mLength = 0;
    size_t mAt = 0;
    TLVType mType = TLVType::kNotSpecified;
    uint32_t mTag = kAnonymousTag;
    uint64_t mValue = 0;
    size_t mWidth = 0;
    const uint8_t* mString = nullptr;
    size_t mValueLength = 0;
};

inline constexpr uint32_t ContextTag(uint8_t tag) {
    return tag;
}

}  // namespace TLV
}  // namespace chip
