/*
 * Typed access to the "nvm" record store that Init opens: numbers, booleans, strings, binary
 * values and counters, each under a numeric key. Every call goes through mNvmInstance, so Init
 * must run first. Numbers are stored at their exact size, and strings without a terminator, with a
 * lone zero byte standing for the empty string. Value reads and writes first check the key against
 * the allowed ranges; counter, clear and existence calls do not. Any failure inside the store
 * becomes CHIP_ERROR_INTERNAL.
 */
#include "SilabsConfig.h"

#include <string.h>

#include "orvo/core/record.h"

namespace chip {
namespace DeviceLayer {
namespace Internal {

// Null until Init runs.
Nvm* SilabsConfig::mNvmInstance = nullptr;

namespace {

// The store gives only success or failure, so the cause is lost here.
CHIP_ERROR FromNvm(bool ok) {
    return ok ? CHIP_NO_ERROR : CHIP_ERROR_INTERNAL;
}

}  // namespace

CHIP_ERROR SilabsConfig::Init() {
    mNvmInstance = static_cast<Nvm*>(orvo_record_open("nvm"));
    return CHIP_NO_ERROR;
}

bool SilabsConfig::ValidConfigKey(Key key) {
    return (key >= kMinConfigKey_MatterFactory && key <= kMaxConfigKey_MatterKvs) || key < 0x10000;
}

// Numbers are stored little-endian with exactly their own size.
template <class T>
CHIP_ERROR SilabsConfig::ReadNumber(Key key, T& val) {
    size_t length = 0;
    if (!ValidConfigKey(key) || !nvm_exists(mNvmInstance, key, &length))
        return CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND;
    // The size must match exactly: reading a 4-byte record as uint16_t fails rather than
    // truncating it.
    if (length != sizeof(T)) return CHIP_ERROR_INVALID_ARGUMENT;
    uint8_t bytes[sizeof(T)];
    ReturnErrorOnFailure(FromNvm(nvm_read(mNvmInstance, key, bytes, sizeof bytes)));
    uint64_t value = 0;
    // Shifts in from the highest index: bytes 0x34 0x12 read as uint16_t give 0x1234.
    for (size_t i = sizeof(T); i-- > 0;)
        value = (value << 8) | bytes[i];
    val = static_cast<T>(value);
    return CHIP_NO_ERROR;
}

template <class T>
CHIP_ERROR SilabsConfig::WriteNumber(Key key, T val) {
    if (!ValidConfigKey(key)) return CHIP_ERROR_INVALID_ARGUMENT;
    uint8_t bytes[sizeof(T)];
    uint64_t value = static_cast<uint64_t>(val);
    // Lowest byte first: 0x1234 is stored as 0x34, 0x12.
    for (size_t i = 0; i < sizeof(T); ++i, value >>= 8)
        bytes[i] = static_cast<uint8_t>(value);
    return FromNvm(nvm_write(mNvmInstance, key, bytes, sizeof bytes));
}

CHIP_ERROR SilabsConfig::ReadConfigValue(Key key, bool& val) {
    // A bool is a 1-byte record, and any nonzero byte reads as true.
    uint8_t stored = 0;
    ReturnErrorOnFailure(ReadNumber(key, stored));
    val = stored != 0;
    return CHIP_NO_ERROR;
}
CHIP_ERROR SilabsConfig::ReadConfigValue(Key key, uint16_t& val) {
    return ReadNumber(key, val);
}
CHIP_ERROR SilabsConfig::ReadConfigValue(Key key, uint32_t& val) {
    return ReadNumber(key, val);
}
CHIP_ERROR SilabsConfig::ReadConfigValue(Key key, uint64_t& val) {
    return ReadNumber(key, val);
}
CHIP_ERROR SilabsConfig::WriteConfigValue(Key key, bool val) {
    return WriteNumber(key, static_cast<uint8_t>(val ? 1 : 0));
}
CHIP_ERROR SilabsConfig::WriteConfigValue(Key key, uint16_t val) {
    return WriteNumber(key, val);
}
CHIP_ERROR SilabsConfig::WriteConfigValue(Key key, uint32_t val) {
    return WriteNumber(key, val);
}
CHIP_ERROR SilabsConfig::WriteConfigValue(Key key, uint64_t val) {
    return WriteNumber(key, val);
}

CHIP_ERROR SilabsConfig::ReadConfigValueStr(Key key, char* buf, size_t bufSize, size_t& outLen) {
    outLen = 0;
    size_t length = 0;
    if (!ValidConfigKey(key) || !nvm_exists(mNvmInstance, key, &length))
        return CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND;
    // A zero-length record is not a valid string, since the empty string is stored as one zero
    // byte.
    if (length == 0) return CHIP_ERROR_INVALID_STRING_LENGTH;
    // With a null buf only the length is reported: the stored length, or 0 for the empty-string
    // marker.
    if (buf == nullptr) {
        // A single zero byte is the empty string.
        uint8_t first = 0xFF;
        if (length == 1) ReturnErrorOnFailure(FromNvm(nvm_read(mNvmInstance, key, &first, 1)));
        outLen = (length == 1 && first == 0) ? 0 : length;
        return CHIP_NO_ERROR;
    }
    // The text needs room for its terminator.
    if (length >= bufSize) return CHIP_ERROR_BUFFER_TOO_SMALL;
    ReturnErrorOnFailure(FromNvm(nvm_read(mNvmInstance, key, buf, length)));
    // The empty-string marker comes back as "" with outLen 0. A stored "abc" (length 3) needs a
    // bufSize of at least 4.
    if (length == 1 && buf[0] == '\0') length = 0;
    outLen = length;
    buf[length] = '\0';
    return CHIP_NO_ERROR;
}

CHIP_ERROR SilabsConfig::ReadConfigValueBin(Key key, uint8_t* buf, size_t bufSize, size_t& outLen,
                                            size_t offset) {
    outLen = 0;
    size_t length = 0;
    if (!ValidConfigKey(key) || !nvm_exists(mNvmInstance, key, &length))
        return CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND;
    // A null buf only tests existence; outLen stays 0, not the value's length.
    if (buf == nullptr) return CHIP_NO_ERROR;
    // An offset past the value's end has nothing to read (and must not wrap the length below).
    if (offset > length) return CHIP_ERROR_INVALID_ARGUMENT;
    const size_t available = length - offset;
    // Example: a 10-byte value, offset 4 and bufSize 4 give available 6 and count 4. Four bytes
    // are read and BUFFER_TOO_SMALL is returned, so the caller can continue from offset 8.
    const size_t count = available < bufSize ? available : bufSize;
    if (count > 0) ReturnErrorOnFailure(FromNvm(nvm_read_partial(mNvmInstance, key, buf, offset, count)));
    outLen = count;
    return available > bufSize ? CHIP_ERROR_BUFFER_TOO_SMALL : CHIP_NO_ERROR;
}

CHIP_ERROR SilabsConfig::ReadConfigValueCounter(uint8_t counterIdx, uint32_t& val) {
    // Counters are addressed by index from their own key base, with no range check.
    const Key key = SilabsConfigKey(kMatterCounter_KeyBase, counterIdx);
    if (!nvm_exists(mNvmInstance, key, nullptr)) return CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND;
    return FromNvm(nvm_read_counter(mNvmInstance, key, &val));
}

CHIP_ERROR SilabsConfig::WriteConfigValueCounter(uint8_t counterIdx, uint32_t val) {
    const Key key = SilabsConfigKey(kMatterCounter_KeyBase, counterIdx);
    return FromNvm(nvm_write_counter(mNvmInstance, key, val));
}

CHIP_ERROR SilabsConfig::WriteConfigValueStr(Key key, const char* str) {
    return WriteConfigValueStr(key, str, 0);
}

CHIP_ERROR SilabsConfig::WriteConfigValueStr(Key key, const char* str, size_t strLen) {
    // Unlike the number writers, an invalid key reports not-found here.
    if (!ValidConfigKey(key)) return CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND;
    // A null string writes nothing and reports success.
    if (str == nullptr) return CHIP_NO_ERROR;
    if (strLen == 0) strLen = strlen(str);
    // The empty string is stored as one zero byte, which the readers turn back into "".
    if (strLen == 0) {
        const uint8_t empty = 0;
        return FromNvm(nvm_write(mNvmInstance, key, &empty, 1));
    }
    return FromNvm(nvm_write(mNvmInstance, key, str, strLen));
}

CHIP_ERROR SilabsConfig::WriteConfigValueBin(Key key, const uint8_t* data, size_t dataLen) {
    if (!ValidConfigKey(key)) return CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND;
    if (data == nullptr && dataLen != 0) return CHIP_ERROR_INVALID_ARGUMENT;
    static const uint8_t kNothing = 0;
    // A null pointer with length 0 writes an empty record through a dummy pointer, so the store
    // never receives null.
    return FromNvm(nvm_write(mNvmInstance, key, data != nullptr ? data : &kNothing, dataLen));
}

CHIP_ERROR SilabsConfig::ClearConfigValue(Key key) {
    // Clearing an absent key succeeds, so clears can be repeated.
    if (!nvm_exists(mNvmInstance, key, nullptr)) return CHIP_NO_ERROR;
    return FromNvm(nvm_delete(mNvmInstance, key));
}

bool SilabsConfig::ConfigValueExists(Key key) {
    return nvm_exists(mNvmInstance, key, nullptr);
}

bool SilabsConfig::ConfigValueExists(Key key, size_t& dataLen) {
    return nvm_exists(mNvmInstance, key, &dataLen);
}

CHIP_ERROR SilabsConfig::FactoryResetConfig() {
    // Clears each key in the config range one at a time and stops at the first failure; keys
    // outside this range are kept.
    for (Key key = kMinConfigKey_MatterConfig; key <= kMaxConfigKey_MatterConfig; ++key)
        ReturnErrorOnFailure(ClearConfigValue(key));
    return CHIP_NO_ERROR;
}

}  // namespace Internal
}  // namespace DeviceLayer
}  // namespace chip
