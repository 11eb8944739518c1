// Device information beyond identity: fixed and user labels per endpoint, supported locales and calendar
// types. User labels live in the stack's persistent storage, given to the provider as its delegate.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "app/util/af-types.h"
#include "lib/core/CHIPErrorCodes.h"
#include "lib/core/CHIPPersistentStorageDelegate.h"
#include "lib/support/Span.h"

namespace chip {
namespace DeviceLayer {

// Supplies per-endpoint fixed and user labels, supported locales and calendar types through
// iterators the provider allocates and the caller hands back with Release. User labels are written
// only through SetUserLabelList, which drives four protected hooks a subclass implements,
// presumably over the storage delegate given by SetStorageDelegate. One provider sits in a
// function-local static slot: SetDeviceInfoProvider fills it and GetDeviceInfoProvider reads it,
// returning null until a provider is set.
class DeviceInfoProvider {
  public:
    struct FixedLabelType {
        CharSpan label;
        CharSpan value;
    };
    using UserLabelType = FixedLabelType;
    enum class CalendarTypeEnum : uint8_t {
        kBuddhist = 0,
        kChinese = 1,
        kCoptic = 2,
        kEthiopian = 3,
        kGregorian = 4,
        kHebrew = 5,
        kIndian = 6,
        kIslamic = 7,
        kJapanese = 8,
        kKorean = 9,
        kPersian = 10,
        kTaiwanese = 11,
    };

    // An iterator the provider allocates; the caller gives it back with Release.
    template <class T>
    class Iterator {
      public:
        // The number of items the iterator yields. Next returns false when none are left.
        virtual size_t Count() = 0;
        virtual bool Next(T& item) = 0;
        virtual void Release() = 0;

      protected:
        ~Iterator() = default;
    };
    using FixedLabelIterator = Iterator<FixedLabelType>;
    using UserLabelIterator = Iterator<UserLabelType>;
    using SupportedLocalesIterator = Iterator<CharSpan>;
    using SupportedCalendarTypesIterator = Iterator<CalendarTypeEnum>;

    // Only the pointer is kept; the provider does not own the storage. It stays null until this is
    // called.
    void SetStorageDelegate(PersistentStorageDelegate* storage) { mStorage = storage; }

    // Replaces the endpoint's user labels with `labels`.
    CHIP_ERROR SetUserLabelList(EndpointId endpoint, const UserLabelType* labels, size_t count) {
        // If the old length can't be read it counts as zero, so no stale entries are deleted.
        size_t previous = 0;
        if (GetUserLabelLength(endpoint, previous) != CHIP_NO_ERROR) previous = 0;
        // Stops at the first failed write. Earlier indexes are already overwritten, and the stored
        // length is left as it was.
        for (size_t i = 0; i < count; ++i)
            ReturnErrorOnFailure(SetUserLabelAt(endpoint, i, labels[i]));
        // Deletes the old entries past the new end. For example, with 5 stored and 2 given,
        // indexes 2, 3 and 4 go. Delete errors are ignored.
        for (size_t i = count; i < previous; ++i)
            (void)DeleteUserLabelAt(endpoint, i);
        // The length is written last, after the entries it covers. Count 0 deletes every old entry
        // and stores 0.
        return SetUserLabelLength(endpoint, count);
    }

    virtual FixedLabelIterator* IterateFixedLabel(EndpointId endpoint) = 0;
    virtual UserLabelIterator* IterateUserLabel(EndpointId endpoint) = 0;
    virtual SupportedLocalesIterator* IterateSupportedLocales() = 0;
    virtual SupportedCalendarTypesIterator* IterateSupportedCalendarTypes() = 0;

  protected:
    ~DeviceInfoProvider() = default;

    virtual CHIP_ERROR SetUserLabelLength(EndpointId endpoint, size_t val) = 0;
    virtual CHIP_ERROR GetUserLabelLength(EndpointId endpoint, size_t& val) = 0;
    virtual CHIP_ERROR SetUserLabelAt(EndpointId endpoint, size_t index, const UserLabelType& userLabel) = 0;
    virtual CHIP_ERROR DeleteUserLabelAt(EndpointId endpoint, size_t index) = 0;

    // Null until SetStorageDelegate; the hooks that use it run with whatever was set.
    PersistentStorageDelegate* mStorage = nullptr;
};

namespace Internal {
// An inline function's static is a single object across translation units, so every caller shares
// this slot.
inline DeviceInfoProvider*& DeviceInfoProviderSlot() {
    static DeviceInfoProvider* provider = nullptr;
    return provider;
}
}  // namespace Internal

// A null argument is ignored, so once a provider is installed the slot cannot be cleared through
// this call.
inline void SetDeviceInfoProvider(DeviceInfoProvider* provider) {
    if (provider != nullptr) Internal::DeviceInfoProviderSlot() = provider;
}
inline DeviceInfoProvider* GetDeviceInfoProvider() {
    return Internal::DeviceInfoProviderSlot();
}

}  // namespace DeviceLayer
}  // namespace chip
