// The device's identity as Basic Information reports it: names, ids, serial number, dates and versions.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "lib/core/CHIPErrorCodes.h"
#include "lib/support/Span.h"

namespace chip {
namespace DeviceLayer {

// A pure virtual interface for the identity fields a device reports: names, vendor and product
// ids, part number, product URL and label, serial number, manufacturing date, hardware version and
// rotating-id unique id. Text getters write into a caller buffer of bufSize bytes. Product finish
// and primary color have default bodies that report CHIP_ERROR_NOT_IMPLEMENTED. The installed
// provider lives in a function-local static slot that SetDeviceInstanceInfoProvider fills and
// GetDeviceInstanceInfoProvider reads, and it is null until first set.
class DeviceInstanceInfoProvider {
  public:
    virtual CHIP_ERROR GetVendorName(char* buf, size_t bufSize) = 0;
    virtual CHIP_ERROR GetVendorId(uint16_t& vendorId) = 0;
    virtual CHIP_ERROR GetProductName(char* buf, size_t bufSize) = 0;
    virtual CHIP_ERROR GetProductId(uint16_t& productId) = 0;
    virtual CHIP_ERROR GetPartNumber(char* buf, size_t bufSize) = 0;
    virtual CHIP_ERROR GetProductURL(char* buf, size_t bufSize) = 0;
    virtual CHIP_ERROR GetProductLabel(char* buf, size_t bufSize) = 0;
    virtual CHIP_ERROR GetSerialNumber(char* buf, size_t bufSize) = 0;
    virtual CHIP_ERROR GetManufacturingDate(uint16_t& year, uint8_t& month, uint8_t& day) = 0;
    virtual CHIP_ERROR GetHardwareVersion(uint16_t& hardwareVersion) = 0;
    virtual CHIP_ERROR GetHardwareVersionString(char* buf, size_t bufSize) = 0;
    // The caller's span gives the buffer; a well-formed MutableByteSpan implementation would
    // shrink it to the bytes written.
    virtual CHIP_ERROR GetRotatingDeviceIdUniqueId(MutableByteSpan& uniqueIdSpan) = 0;
    // The default leaves *finish untouched and reports not implemented, so the caller must check
    // the error before reading the value.
    virtual CHIP_ERROR GetProductFinish(uint8_t* finish) {
        (void)finish;
        return CHIP_ERROR_NOT_IMPLEMENTED;
    }
    virtual CHIP_ERROR GetProductPrimaryColor(uint8_t* primaryColor) {
        (void)primaryColor;
        return CHIP_ERROR_NOT_IMPLEMENTED;
    }

  protected:
    // Static objects on the chip, never deleted through this interface: no deleting destructor.
    ~DeviceInstanceInfoProvider() = default;
};

namespace Internal {
inline DeviceInstanceInfoProvider*& DeviceInstanceInfoProviderSlot() {
    static DeviceInstanceInfoProvider* provider = nullptr;
    return provider;
}
}  // namespace Internal

// A null argument is ignored; the previous provider stays.
inline void SetDeviceInstanceInfoProvider(DeviceInstanceInfoProvider* provider) {
    if (provider != nullptr) Internal::DeviceInstanceInfoProviderSlot() = provider;
}
inline DeviceInstanceInfoProvider* GetDeviceInstanceInfoProvider() {
    return Internal::DeviceInstanceInfoProviderSlot();
}

}  // namespace DeviceLayer
}  // namespace chip
