/*
 * Serves the device identity from the crypto key storage. Numbers are loaded under the Matter
 * device-info key type, and texts go through LoadCryptoStorageText with their key id into the
 * caller's buffer. The manufacturing date is one stored ManufacturingDate record, split into year,
 * month and day. The rotating device id unique id is always reported as empty, and one static
 * instance is handed out.
 */
#include "TAVIDeviceInstanceInfoProvider.h"

#include <string.h>

#include "CryptoStorage.h"

namespace chip {
namespace DeviceLayer {
namespace TAVI {

namespace {
// Shorthand for the key type used for every number and for the date below.
constexpr OrvoHalCryptoKeyType kInfo = OrvoHalCryptoKeyTypeMatterDeviceInfo;
}

CHIP_ERROR DeviceInstanceInfoProviderImpl::GetVendorName(char* buf, size_t bufSize) {
    return LoadCryptoStorageText(KeyId::VendorName, buf, bufSize);
}
CHIP_ERROR DeviceInstanceInfoProviderImpl::GetVendorId(uint16_t& vendorId) {
    return LoadCryptoStorageNumber(kInfo, KeyId::VendorId, vendorId);
}
CHIP_ERROR DeviceInstanceInfoProviderImpl::GetProductName(char* buf, size_t bufSize) {
    return LoadCryptoStorageText(KeyId::ProductName, buf, bufSize);
}
CHIP_ERROR DeviceInstanceInfoProviderImpl::GetProductId(uint16_t& productId) {
    return LoadCryptoStorageNumber(kInfo, KeyId::ProductId, productId);
}
CHIP_ERROR DeviceInstanceInfoProviderImpl::GetPartNumber(char* buf, size_t bufSize) {
    return LoadCryptoStorageText(KeyId::PartNumber, buf, bufSize);
}
CHIP_ERROR DeviceInstanceInfoProviderImpl::GetProductURL(char* buf, size_t bufSize) {
    return LoadCryptoStorageText(KeyId::ProductUrl, buf, bufSize);
}
CHIP_ERROR DeviceInstanceInfoProviderImpl::GetProductLabel(char* buf, size_t bufSize) {
    return LoadCryptoStorageText(KeyId::ProductLabel, buf, bufSize);
}
CHIP_ERROR DeviceInstanceInfoProviderImpl::GetSerialNumber(char* buf, size_t bufSize) {
    return LoadCryptoStorageText(KeyId::SerialNumber, buf, bufSize);
}
// Loads the raw bytes of the record into a zeroed ManufacturingDate. A load that leaves the span
// at any other size is refused with CHIP_ERROR_PERSISTED_STORAGE_FAILED, so the outputs are never
// filled from a partial record.
CHIP_ERROR DeviceInstanceInfoProviderImpl::GetManufacturingDate(uint16_t& year, uint8_t& month,
                                                                uint8_t& day) {
    ManufacturingDate date{};
    MutableByteSpan span(reinterpret_cast<uint8_t*>(&date), sizeof date);
    ReturnErrorOnFailure(LoadCryptoStorageKey(kInfo, KeyId::ManufacturingDate, span));
    if (span.size() != sizeof date) return CHIP_ERROR_PERSISTED_STORAGE_FAILED;
    year = date.year;
    month = date.month;
    day = date.day;
    return CHIP_NO_ERROR;
}
CHIP_ERROR DeviceInstanceInfoProviderImpl::GetHardwareVersion(uint16_t& hardwareVersion) {
    return LoadCryptoStorageNumber(kInfo, KeyId::HardwareVersion, hardwareVersion);
}
CHIP_ERROR DeviceInstanceInfoProviderImpl::GetHardwareVersionString(char* buf, size_t bufSize) {
    return LoadCryptoStorageText(KeyId::HardwareVersionString, buf, bufSize);
}
CHIP_ERROR DeviceInstanceInfoProviderImpl::GetRotatingDeviceIdUniqueId(MutableByteSpan& uniqueIdSpan) {
    // An empty span means no unique id is provided, and the call still succeeds.
    uniqueIdSpan.reduce_size(0);
    return CHIP_NO_ERROR;
}

DeviceInstanceInfoProvider* GetDeviceInstanceInfoProvider() {
    static DeviceInstanceInfoProviderImpl provider;
    return &provider;
}

}  // namespace TAVI
}  // namespace DeviceLayer
}  // namespace chip
