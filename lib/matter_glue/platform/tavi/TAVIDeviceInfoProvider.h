// Labels, locales and calendar types: no fixed labels, user labels in the key-value store, three locales and
// the Gregorian calendar.
#pragma once

#include "platform/DeviceInfoProvider.h"

namespace chip {
namespace DeviceLayer {

class DeviceInfoProviderImpl final : public DeviceInfoProvider {
  public:
    FixedLabelIterator* IterateFixedLabel(EndpointId endpoint) override;
    UserLabelIterator* IterateUserLabel(EndpointId endpoint) override;
    SupportedLocalesIterator* IterateSupportedLocales() override;
    SupportedCalendarTypesIterator* IterateSupportedCalendarTypes() override;

    // The storage form of one user label: a TLV anonymous structure of two UTF-8 strings, the label
    // (context tag 0) and its value (context tag 1), of at most kUserLabelTLVMaxSize bytes.
    static constexpr size_t kUserLabelTLVMaxSize = 42;
    static CHIP_ERROR EncodeUserLabel(const UserLabelType& label, uint8_t* buffer, size_t size,
                                      size_t& written);
    // Exactly that structure, or false; the spans point into `data`.
    static bool DecodeUserLabel(const uint8_t* data, size_t size, CharSpan& label, CharSpan& value);

  protected:
    CHIP_ERROR SetUserLabelLength(EndpointId endpoint, size_t val) override;
    CHIP_ERROR GetUserLabelLength(EndpointId endpoint, size_t& val) override;
    CHIP_ERROR SetUserLabelAt(EndpointId endpoint, size_t index, const UserLabelType& userLabel) override;
    CHIP_ERROR DeleteUserLabelAt(EndpointId endpoint, size_t index) override;

  private:
    friend class UserLabelIteratorImpl;
};

namespace TAVI {
DeviceInfoProviderImpl* GetDeviceInfoProvider();
}

}  // namespace DeviceLayer
}  // namespace chip
