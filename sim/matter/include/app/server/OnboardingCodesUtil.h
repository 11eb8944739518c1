// The device's onboarding codes from its commissionable data and identity: the QR code text and the manual
// pairing code.
#pragma once

#include "platform/CommissionableDataProvider.h"
#include "platform/DeviceInstanceInfoProvider.h"
#include "setup_payload/SetupPayload.h"

namespace chip {

// Fills the setup payload with version 0, the caller's rendezvous flags, the passcode and
// discriminator from the commissionable data, and the vendor and product ids. If either provider
// is missing, it returns CHIP_ERROR_INCORRECT_STATE. Otherwise the first getter that fails returns
// its error and leaves the payload partly filled.
inline CHIP_ERROR GetPayloadContents(SetupPayload& payload, RendezvousInformationFlags rendezvousFlags) {
    DeviceLayer::CommissionableDataProvider* data = DeviceLayer::GetCommissionableDataProvider();
    DeviceLayer::DeviceInstanceInfoProvider* info = DeviceLayer::GetDeviceInstanceInfoProvider();
    if (data == nullptr || info == nullptr) return CHIP_ERROR_INCORRECT_STATE;
    payload.version = 0;
    payload.rendezvousInformation = rendezvousFlags;
    ReturnErrorOnFailure(data->GetSetupPasscode(payload.setUpPINCode));
    ReturnErrorOnFailure(data->GetSetupDiscriminator(payload.discriminator));
    ReturnErrorOnFailure(info->GetVendorId(payload.vendorID));
    ReturnErrorOnFailure(info->GetProductId(payload.productID));
    return CHIP_NO_ERROR;
}

// The QR code and the manual code both build their payload through GetPayloadContents. Both
// therefore carry the same passcode, discriminator and ids, and both fail the same way when a
// provider is missing.
inline CHIP_ERROR GetQRCode(MutableCharSpan& aQRCode, RendezvousInformationFlags aRendezvousFlags) {
    SetupPayload payload;
    ReturnErrorOnFailure(GetPayloadContents(payload, aRendezvousFlags));
    return QRCodeSetupPayloadGenerator(payload).payloadBase38Representation(aQRCode);
}

inline CHIP_ERROR GetManualPairingCode(MutableCharSpan& aManualPairingCode,
                                       RendezvousInformationFlags aRendezvousFlags) {
    SetupPayload payload;
    ReturnErrorOnFailure(GetPayloadContents(payload, aRendezvousFlags));
    return ManualSetupPayloadGenerator(payload).payloadDecimalStringRepresentation(aManualPairingCode);
}

}  // namespace chip

// The application's hook of the platform: `chip::Platform::MemoryInit`.
namespace chip {
namespace Platform {
inline CHIP_ERROR MemoryInit() {
    return CHIP_NO_ERROR;
}
}  // namespace Platform
}  // namespace chip
