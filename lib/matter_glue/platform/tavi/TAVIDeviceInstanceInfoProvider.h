// The device's identity texts and numbers from the key storage.
#pragma once

#include "platform/DeviceInstanceInfoProvider.h"

namespace chip {
namespace DeviceLayer {
namespace TAVI {

// Final implementation of the platform's DeviceInstanceInfoProvider. Every getter reads storage on
// each call, and the class keeps no fields.
class DeviceInstanceInfoProviderImpl final : public DeviceInstanceInfoProvider {
  public:
    // Text getters write into the caller's buf of bufSize bytes; number getters write through
    // their reference argument.
    CHIP_ERROR GetVendorName(char* buf, size_t bufSize) override;
    CHIP_ERROR GetVendorId(uint16_t& vendorId) override;
    CHIP_ERROR GetProductName(char* buf, size_t bufSize) override;
    CHIP_ERROR GetProductId(uint16_t& productId) override;
    CHIP_ERROR GetPartNumber(char* buf, size_t bufSize) override;
    CHIP_ERROR GetProductURL(char* buf, size_t bufSize) override;
    CHIP_ERROR GetProductLabel(char* buf, size_t bufSize) override;
    CHIP_ERROR GetSerialNumber(char* buf, size_t bufSize) override;
    // All three parts come from one stored record read in a single load.
    CHIP_ERROR GetManufacturingDate(uint16_t& year, uint8_t& month, uint8_t& day) override;
    CHIP_ERROR GetHardwareVersion(uint16_t& hardwareVersion) override;
    CHIP_ERROR GetHardwareVersionString(char* buf, size_t bufSize) override;
    // Always gives an empty span.
    CHIP_ERROR GetRotatingDeviceIdUniqueId(MutableByteSpan& uniqueIdSpan) override;
};

DeviceInstanceInfoProvider* GetDeviceInstanceInfoProvider();

}  // namespace TAVI
}  // namespace DeviceLayer
}  // namespace chip
