// The SDK's error type: a 32-bit value whose top byte is the range (the SDK's own errors, or an OS or stack
// code passed through) and whose low 24 bits are the value. SDK errors carry their part in bits 8..10.
#pragma once

#include <stdint.h>
#include <stdio.h>

namespace chip {

class ChipError {
  public:
    using StorageType = uint32_t;
    using ValueType = uint32_t;

    enum class Range : uint8_t {
        kSDK = 0x0,
        kOS = 0x1,
        kPOSIX = 0x2,
        kLwIP = 0x3,
        kOpenThread = 0x4,
        kPlatform = 0x5
    };
    enum class SdkPart : uint8_t { kCore = 0, kInet = 1, kDevice = 2, kASN1 = 3, kBLE = 4, kApplication = 7 };

    constexpr ChipError() = default;
    explicit constexpr ChipError(StorageType error) : mError(error) {}
    constexpr ChipError(Range range, ValueType value)
        : mError((static_cast<StorageType>(range) << kRangeShift) | (value & kValueMask)) {}
    constexpr ChipError(SdkPart part, uint8_t code)
        : mError((static_cast<StorageType>(part) << kSdkPartShift) | code) {}

    constexpr bool operator==(const ChipError& other) const { return mError == other.mError; }
    constexpr bool operator!=(const ChipError& other) const { return mError != other.mError; }

    constexpr StorageType AsInteger() const { return mError; }
    constexpr Range GetRange() const { return static_cast<Range>(mError >> kRangeShift); }
    constexpr ValueType GetValue() const { return mError & kValueMask; }
    constexpr bool IsSuccess() const { return mError == 0; }
    // "0x" and eight hex digits, in a buffer of the caller's.
    const char* Format(char (&buffer)[11]) const {
        snprintf(buffer, sizeof buffer, "0x%08lx", static_cast<unsigned long>(mError));
        return buffer;
    }

  private:
    static constexpr unsigned kRangeShift = 24;
    static constexpr unsigned kSdkPartShift = 8;
    static constexpr StorageType kValueMask = 0xFFFFFF;
    StorageType mError = 0;
};

// The error's text for a log line (one static buffer: for logging on one thread at a time).
inline const char* ErrorStr(ChipError error) {
    static char buffer[24];
    snprintf(buffer, sizeof buffer, "CHIP Error 0x%08lX", static_cast<unsigned long>(error.AsInteger()));
    return buffer;
}

}  // namespace chip

using CHIP_ERROR = ::chip::ChipError;

#define CHIP_CORE_ERROR(code) ::chip::ChipError(::chip::ChipError::SdkPart::kCore, (code))
#define CHIP_DEVICE_ERROR(code) ::chip::ChipError(::chip::ChipError::SdkPart::kDevice, (code))

#define CHIP_NO_ERROR ::chip::ChipError(0)
#define CHIP_ERROR_INCORRECT_STATE CHIP_CORE_ERROR(0x03)
#define CHIP_ERROR_NO_MEMORY CHIP_CORE_ERROR(0x0B)
#define CHIP_ERROR_INVALID_SIGNATURE CHIP_CORE_ERROR(0x14)
#define CHIP_ERROR_BUFFER_TOO_SMALL CHIP_CORE_ERROR(0x19)
#define CHIP_ERROR_UNINITIALIZED CHIP_CORE_ERROR(0x1C)
#define CHIP_ERROR_INVALID_STRING_LENGTH CHIP_CORE_ERROR(0x1E)
#define CHIP_ERROR_INVALID_ARGUMENT CHIP_CORE_ERROR(0x2F)
#define CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE CHIP_CORE_ERROR(0x6C)
#define CHIP_ERROR_PERSISTED_STORAGE_FAILED CHIP_CORE_ERROR(0x9F)
#define CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND CHIP_CORE_ERROR(0xA0)
#define CHIP_ERROR_INTERNAL CHIP_CORE_ERROR(0xAC)
#define CHIP_ERROR_REAL_TIME_NOT_SYNCED CHIP_CORE_ERROR(0xBF)
#define CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND CHIP_DEVICE_ERROR(0x01)

#define ReturnErrorOnFailure(expr)                \
    do {                                          \
        ::chip::ChipError __err = (expr);         \
        if (__err != CHIP_NO_ERROR) return __err; \
    } while (false)
