/*
 * Implements the device info provider. Fixed labels are always empty, the supported locales are
 * three fixed strings, and the only calendar type is Gregorian. User labels live in the key-value
 * store reached through mStorage: each endpoint keeps a label count under "g/userlbl/<endpoint>",
 * and each label, encoded by EncodeUserLabel, under "g/userlbl/<endpoint>/<index>", both numbers
 * in hex. Iterators are allocated with malloc and placement new, and they must be given back
 * through Release, which destroys and frees them. UserLabelIteratorImpl reads the count once when
 * it is built, then loads and decodes one stored label per Next.
 */
#include "TAVIDeviceInfoProvider.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <new>

namespace chip {
namespace DeviceLayer {

namespace {

constexpr size_t kLabelBufferSize = 17;  // 16 characters and a terminator
// Room for the longest label key: "g/userlbl/" plus a 16-bit endpoint in hex, a slash and even a
// 16-hex-digit index is 10 + 4 + 1 + 16 = 31 characters plus the terminator.
constexpr size_t kKeyBufferSize = 33;
// The locales reported by SupportedLocalesIteratorImpl, in this order; its Count is the length of
// this array.
constexpr const char* locales[] = {"en-US", "zh-CN", "ru-RU"};

// TLV control bytes: an anonymous structure, its end, and a context-tagged UTF-8 string with a 1- or 2-byte
// length.
constexpr uint8_t kAnonymousStructure = 0x15;
constexpr uint8_t kEndOfContainer = 0x18;
constexpr uint8_t kContextUtf8Length8 = 0x2C;
constexpr uint8_t kContextUtf8Length16 = 0x2D;

// Allocates with malloc and constructs in place, forwarding the arguments. Objects made here must
// be freed only through destroy, never with delete.
template <class T, class... Args>
T* make(Args&&... args) {
    return new (malloc(sizeof(T))) T(static_cast<Args&&>(args)...);
}
template <class T>
void destroy(T* object) {
    // The destructor runs before free, the reverse of make. Release calls this on the iterator
    // itself, so the object must not be touched afterwards.
    object->~T();
    free(object);
}

// The key of an endpoint's label count, with the endpoint in hex: endpoint 1 gives "g/userlbl/1".
void count_key(char (&key)[kKeyBufferSize], EndpointId endpoint) {
    snprintf(key, sizeof key, "g/userlbl/%x", static_cast<unsigned>(endpoint));
}
// The key of one label: endpoint 1 with index 10 gives "g/userlbl/1/a".
void label_key(char (&key)[kKeyBufferSize], EndpointId endpoint, size_t index) {
    snprintf(key, sizeof key, "g/userlbl/%x/%lx", static_cast<unsigned>(endpoint),
             static_cast<unsigned long>(index));
}

// Copies at most 16 bytes of text into buffer, terminates it, and points out at the copy, so the
// span stays valid after the stored record it came from is gone. A 20-character label comes out as
// its first 16.
void copy_cut(char (&buffer)[kLabelBufferSize], CharSpan text, CharSpan& out) {
    const size_t length = text.size() < kLabelBufferSize - 1 ? text.size() : kLabelBufferSize - 1;
    memcpy(buffer, text.data(), length);
    buffer[length] = '\0';
    out = CharSpan(buffer, length);
}

// Reports no fixed labels: Count is 0 and Next never yields one.
class FixedLabelIteratorImpl final : public DeviceInfoProvider::FixedLabelIterator {
  public:
    explicit FixedLabelIteratorImpl(EndpointId endpoint) : mEndpoint(endpoint) {}
    size_t Count() override { return 0; }
    bool Next(DeviceInfoProvider::FixedLabelType&) override { return false; }
    void Release() override { destroy(this); }

  private:
    EndpointId mEndpoint;
    size_t mIndex = 0;
    char mFixedLabelNameBuf[kLabelBufferSize] = {};
    char mFixedLabelValueBuf[kLabelBufferSize] = {};
};

class SupportedLocalesIteratorImpl final : public DeviceInfoProvider::SupportedLocalesIterator {
  public:
    // The number of entries in locales, which is 3.
    size_t Count() override { return sizeof locales / sizeof locales[0]; }
    // Copies the next locale, with its terminator, into the 36-byte mActiveLocaleBuf, so each
    // locale string must stay shorter than that. The output span excludes the terminator.
    bool Next(CharSpan& output) override {
        if (mIndex >= Count()) return false;
        const size_t length = strlen(locales[mIndex]);
        memcpy(mActiveLocaleBuf, locales[mIndex], length + 1);
        output = CharSpan(mActiveLocaleBuf, length);
        ++mIndex;
        return true;
    }
    void Release() override { destroy(this); }

  private:
    size_t mIndex = 0;
    char mActiveLocaleBuf[36] = {};
};

class SupportedCalendarTypesIteratorImpl final : public DeviceInfoProvider::SupportedCalendarTypesIterator {
  public:
    // Gregorian is the one calendar type: Next yields it once and then returns false.
    size_t Count() override { return 1; }
    bool Next(DeviceInfoProvider::CalendarTypeEnum& output) override {
        if (mIndex >= Count()) return false;
        output = DeviceInfoProvider::CalendarTypeEnum::kGregorian;
        ++mIndex;
        return true;
    }
    void Release() override { destroy(this); }

  private:
    size_t mIndex = 0;
};

}  // namespace

// Walks an endpoint's stored user labels in index order, from 0 up to the count read at
// construction.
class UserLabelIteratorImpl final : public DeviceInfoProvider::UserLabelIterator {
  public:
    UserLabelIteratorImpl(DeviceInfoProviderImpl& provider, EndpointId endpoint)
        : mProvider(provider), mEndpoint(endpoint) {
        size_t total = 0;
        // A storage error, or a missing mStorage, leaves mTotal at 0, so Count reports no labels
        // instead of an error.
        mTotal = provider.GetUserLabelLength(endpoint, total) == CHIP_NO_ERROR ? total : 0;
    }
    size_t Count() override { return mTotal; }
    // Loads record mIndex, decodes it, and copies the label and value into the iterator's own
    // buffers; the output spans stay valid until the next call or Release. A missing or malformed
    // record ends the walk without advancing mIndex.
    bool Next(DeviceInfoProvider::UserLabelType& output) override {
        if (mIndex >= mTotal || mProvider.mStorage == nullptr) return false;
        char key[kKeyBufferSize];
        label_key(key, mEndpoint, mIndex);
        // Sized to the largest record SetUserLabelAt writes. size starts as this capacity and is
        // then handed to DecodeUserLabel as the stored length.
        uint8_t stored[DeviceInfoProviderImpl::kUserLabelTLVMaxSize];
        uint16_t size = sizeof stored;
        const CHIP_ERROR err = mProvider.mStorage->SyncGetKeyValue(key, stored, size);
        // The key is wiped from the stack right after use, and each storage method below does the
        // same.
        memset(key, 0, sizeof key);
        CharSpan label, value;
        if (err != CHIP_NO_ERROR || !DeviceInfoProviderImpl::DecodeUserLabel(stored, size, label, value))
            return false;
        copy_cut(mUserLabelNameBuf, label, output.label);
        copy_cut(mUserLabelValueBuf, value, output.value);
        ++mIndex;
        return true;
    }
    void Release() override { destroy(this); }

  private:
    DeviceInfoProviderImpl& mProvider;
    EndpointId mEndpoint;
    size_t mIndex = 0;
    size_t mTotal = 0;
    char mUserLabelNameBuf[kLabelBufferSize] = {};
    char mUserLabelValueBuf[kLabelBufferSize] = {};
};

// Writes the fixed form: 0x15, then for each string the bytes 0x2C, tag and length followed by the
// text, then 0x18. A label "on" with value "1" takes 1 + (3+2) + (3+1) + 1 = 11 bytes. A piece
// that does not fit, or a string over 255 bytes, gives CHIP_ERROR_BUFFER_TOO_SMALL, and then
// written is left unchanged.
CHIP_ERROR DeviceInfoProviderImpl::EncodeUserLabel(const UserLabelType& label, uint8_t* buffer, size_t size,
                                                   size_t& written) {
    size_t at = 0;
    auto put = [&](const void* bytes, size_t length) {
        // Each copy is bounds-checked first, and at only advances on success, so at never passes
        // size.
        if (at + length > size) return false;
        memcpy(buffer + at, bytes, length);
        at += length;
        return true;
    };
    auto put_string = [&](uint8_t tag, CharSpan text) {
        if (text.size() > UINT8_MAX) return false;
        const uint8_t head[3] = {kContextUtf8Length8, tag, static_cast<uint8_t>(text.size())};
        return put(head, sizeof head) && put(text.data(), text.size());
    };
    const uint8_t start = kAnonymousStructure, end = kEndOfContainer;
    if (!put(&start, 1) || !put_string(0, label.label) || !put_string(1, label.value) || !put(&end, 1))
        return CHIP_ERROR_BUFFER_TOO_SMALL;
    written = at;
    return CHIP_NO_ERROR;
}

// Reads back what EncodeUserLabel writes and also accepts a two-byte length. The structure must
// end exactly at size, so trailing bytes are rejected.
bool DeviceInfoProviderImpl::DecodeUserLabel(const uint8_t* data, size_t size, CharSpan& label,
                                             CharSpan& value) {
    size_t at = 0;
    auto get_string = [&](uint8_t tag, CharSpan& out) {
        // The header bytes are read only once at + 3 <= size is known. The tag must match its
        // position: 0 for the label, then 1 for the value.
        if (at + 3 > size || data[at + 1] != tag) return false;
        size_t length;
        if (data[at] == kContextUtf8Length8) {
            length = data[at + 2];
            at += 3;
        } else if (data[at] == kContextUtf8Length16 && at + 4 <= size) {
            // The length is little-endian: bytes 0x10 0x01 give 272.
            length = static_cast<size_t>(data[at + 2] | (data[at + 3] << 8));
            at += 4;
        } else {
            return false;
        }
        if (at + length > size) return false;
        out = CharSpan(reinterpret_cast<const char*>(data + at), length);
        at += length;
        return true;
    };
    // Needs at least the start and end bytes, and the first byte must open an anonymous structure.
    if (size < 2 || data[at++] != kAnonymousStructure) return false;
    if (!get_string(0, label) || !get_string(1, value)) return false;
    // Exactly one byte may remain, and it must close the structure.
    return at + 1 == size && data[at] == kEndOfContainer;
}

// Each Iterate call allocates a fresh iterator, which the caller must give back with Release.
DeviceInfoProvider::FixedLabelIterator* DeviceInfoProviderImpl::IterateFixedLabel(EndpointId endpoint) {
    return make<FixedLabelIteratorImpl>(endpoint);
}
DeviceInfoProvider::UserLabelIterator* DeviceInfoProviderImpl::IterateUserLabel(EndpointId endpoint) {
    // The iterator keeps a reference to this provider, so the provider must outlive it; the static
    // instance from GetDeviceInfoProvider does.
    return make<UserLabelIteratorImpl>(*this, endpoint);
}
DeviceInfoProvider::SupportedLocalesIterator* DeviceInfoProviderImpl::IterateSupportedLocales() {
    return make<SupportedLocalesIteratorImpl>();
}
DeviceInfoProvider::SupportedCalendarTypesIterator* DeviceInfoProviderImpl::IterateSupportedCalendarTypes() {
    return make<SupportedCalendarTypesIteratorImpl>();
}

CHIP_ERROR DeviceInfoProviderImpl::SetUserLabelLength(EndpointId endpoint, size_t val) {
    if (mStorage == nullptr) return CHIP_ERROR_INCORRECT_STATE;
    char key[kKeyBufferSize];
    count_key(key, endpoint);
    // The count is stored as the 4 raw bytes of a uint32_t in native byte order. A larger val is
    // cut to its low 32 bits.
    const uint32_t count = static_cast<uint32_t>(val);
    const CHIP_ERROR err = mStorage->SyncSetKeyValue(key, &count, sizeof count);
    memset(key, 0, sizeof key);
    return err;
}

// Reads back the count that SetUserLabelLength wrote. A stored size other than 4 bytes gives
// CHIP_ERROR_PERSISTED_STORAGE_FAILED.
CHIP_ERROR DeviceInfoProviderImpl::GetUserLabelLength(EndpointId endpoint, size_t& val) {
    if (mStorage == nullptr) return CHIP_ERROR_INCORRECT_STATE;
    char key[kKeyBufferSize];
    count_key(key, endpoint);
    uint32_t count = 0;
    uint16_t size = sizeof count;
    const CHIP_ERROR err = mStorage->SyncGetKeyValue(key, &count, size);
    memset(key, 0, sizeof key);
    ReturnErrorOnFailure(err);
    if (size != sizeof count) return CHIP_ERROR_PERSISTED_STORAGE_FAILED;
    val = count;
    return CHIP_NO_ERROR;
}

// Encodes into a kUserLabelTLVMaxSize buffer first, so a label too large to encode is refused
// before storage is touched.
CHIP_ERROR DeviceInfoProviderImpl::SetUserLabelAt(EndpointId endpoint, size_t index,
                                                  const UserLabelType& userLabel) {
    if (mStorage == nullptr) return CHIP_ERROR_INCORRECT_STATE;
    uint8_t encoded[kUserLabelTLVMaxSize];
    size_t written = 0;
    ReturnErrorOnFailure(EncodeUserLabel(userLabel, encoded, sizeof encoded, written));
    char key[kKeyBufferSize];
    label_key(key, endpoint, index);
    const CHIP_ERROR err = mStorage->SyncSetKeyValue(key, encoded, static_cast<uint16_t>(written));
    memset(key, 0, sizeof key);
    return err;
}

// Removes only the label record; the stored count is not changed here.
CHIP_ERROR DeviceInfoProviderImpl::DeleteUserLabelAt(EndpointId endpoint, size_t index) {
    if (mStorage == nullptr) return CHIP_ERROR_INCORRECT_STATE;
    char key[kKeyBufferSize];
    label_key(key, endpoint, index);
    const CHIP_ERROR err = mStorage->SyncDeleteKeyValue(key);
    memset(key, 0, sizeof key);
    return err;
}

namespace TAVI {
// One static provider shared by every caller. Its mStorage must be set before user labels can be
// read or written; otherwise each storage method returns CHIP_ERROR_INCORRECT_STATE.
DeviceInfoProviderImpl* GetDeviceInfoProvider() {
    static DeviceInfoProviderImpl provider;
    return &provider;
}
}  // namespace TAVI

}  // namespace DeviceLayer
}  // namespace chip
