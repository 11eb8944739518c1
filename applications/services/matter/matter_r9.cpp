/*
 * Runs the Matter stack as an on/off plug and bridges it to the host over the link's Matter
 * channel. matter_srv builds one MatterSrv and stores it in a global for the stack callbacks that
 * get no context. It then calls init, which, under the stack lock, installs the providers, starts
 * the server, and registers the event handler, the fabric delegate and the link callback before
 * reporting state. Host frames arrive on the link's receive thread and are queued as jobs on the
 * Matter thread. Stack changes return as frames from the event handler, the fabric delegate and
 * the attribute-change callback.
 */
#include "matter_r9.h"

#include <stdlib.h>
#include <string.h>

#include <new>

#include "ConnectivityManagerImpl.h"
#include "TAVICommissionableDataProvider.h"
#include "TAVIDeviceAttestationCredsProvider.h"
#include "TAVIDeviceInfoProvider.h"
#include "TAVIDeviceInstanceInfoProvider.h"
#include "app/clusters/identify-server/identify-server.h"
#include "app/clusters/on-off-server/on-off-server.h"
#include "app/server/OnboardingCodesUtil.h"
#include "app/server/Server.h"
#include "orvo/core/check.h"
#include "orvo/core/log.h"
#include "orvo/core/record.h"
#include "orvo/core/thread.h"
#include "platform/PlatformManager.h"
#include "services/intercom/intercom.h"
#include "services/status_lights/status_lights.h"
#include "zap-generated/Accessors.h"

namespace {

constexpr const char* kTag = "MatterSrv";
// The one endpoint used for the Identify object and for every OnOff read, write and StartUpOnOff
// change.
constexpr chip::EndpointId onOffEndpointId = 1;
// How long the basic commissioning window stays open after a Commission frame: 900 s, 15 minutes.
constexpr uint16_t kCommissioningWindowSeconds = 900;
// Amber, as the status light's colour (b, g, r, a).
constexpr status_lights::Color kIdentifyColor{0x00, 0xAA, 0xFF, 0xFF};

// Declared ahead of MatterSrv because its constructor hands them to the Identify object.
void matter_start_blinking(Identify* identify);
void matter_stop_blinking(Identify* identify);

// Added to the fabric table in init, so that removing a fabric restarts DNS-SD advertising and
// reports the new count to the host.
class TaviFabricTableDelegate : public chip::FabricTable::Delegate {
  public:
    void OnFabricRemoved(const chip::FabricTable& fabricTable, chip::FabricIndex fabricIndex) override;
};

}  // namespace

struct MatterSrv {
    // Opens the two records it sends through and builds the Identify object with the blink
    // callbacks; no stack call is made until init.
    MatterSrv()
        : m_intercom(static_cast<Intercom*>(orvo_record_open("intercom"))),
          m_status_lights(static_cast<StatusLights*>(orvo_record_open("status_lights"))),
          m_identify(onOffEndpointId, matter_start_blinking, matter_stop_blinking,
                     chip::app::Clusters::Identify::IdentifyTypeEnum::kVisibleIndicator, nullptr,
                     chip::app::Clusters::Identify::EffectIdentifierEnum::kBlink,
                     chip::app::Clusters::Identify::EffectVariantEnum::kDefault) {}

    CHIP_ERROR init();

    Intercom* m_intercom;
    StatusLights* m_status_lights;
    // Filled by InitializeStaticResourcesBeforeServerInit in init, then handed to Server::Init.
    chip::CommonCaseDeviceServerInitParams m_server_init_params;
    TaviFabricTableDelegate m_fabric_delegate;
    Identify m_identify;
};

namespace {

// Written once before the stack starts; read by the callbacks the stack calls without a context.
MatterSrv* matter_global_srv = nullptr;

// Each frame goes out whole: the send waits without limit, and the check fails unless the link
// took all 284 bytes.
void matter_send_frame(MatterSrv* srv, const MatterIntercomFrame* frame) {
    orvo_check(intercom_tx(srv->m_intercom, IntercomChannelMatter, frame, sizeof *frame, OrvoWaitForever) ==
               sizeof *frame);
}

void matter_send_state_update(MatterSrv* srv, bool state) {
    // Zeroing first leaves every byte after the switch value zero on the wire.
    MatterIntercomFrame frame;
    memset(&frame, 0, sizeof frame);
    frame.type = MatterIntercomFrameTypeSwitchState;
    frame.switch_state.value = state ? 1 : 0;
    matter_send_frame(srv, &frame);
}

void matter_send_current_state(MatterSrv* srv) {
    bool state = false;
    // Nothing is sent when the attribute can't be read.
    if (OnOffServer::Instance().getOnOffValue(onOffEndpointId, &state) ==
        chip::Protocols::InteractionModel::Status::Success)
        matter_send_state_update(srv, state);
}

void matter_send_fabric_count_update(MatterSrv* srv) {
    MatterIntercomFrame frame;
    memset(&frame, 0, sizeof frame);
    frame.type = MatterIntercomFrameTypeFabricCountUpdate;
    frame.fabric_count.fabric_count = chip::Server::GetInstance().GetFabricTable().FabricCount();
    matter_send_frame(srv, &frame);
}

void matter_send_commission_status(MatterSrv* srv, MatterCommissioningStatus status) {
    MatterIntercomFrame frame;
    memset(&frame, 0, sizeof frame);
    frame.type = MatterIntercomFrameTypeCommissionStatus;
    frame.commission_status.status = status;
    matter_send_frame(srv, &frame);
}

// Only posts the request onto the stack's event queue; the restart is carried out later on the
// event loop.
void matter_restart_dnssd() {
    chip::DeviceLayer::ChipDeviceEvent event{};
    event.Type = chip::DeviceLayer::DeviceEventType::kDnssdRestartNeeded;
    chip::DeviceLayer::PlatformMgr().PostEventOrDie(&event);
}

// Runs on the Matter thread for each platform event. `arg` is the MatterSrv pointer given to
// AddEventHandler in init.
void matter_device_event(const chip::DeviceLayer::ChipDeviceEvent* event, intptr_t arg) {
    using namespace chip::DeviceLayer;
    auto* srv = reinterpret_cast<MatterSrv*>(arg);
    switch (event->Type) {
        case DeviceEventType::kSecureSessionEstablished:
            // Only a PASE session, the one a commissioner opens with the setup code, counts as
            // commissioning started; other secure sessions send nothing.
            if (event->SecureSessionEstablished.SecureSessionType !=
                chip::Transport::SecureSessionType::kPASE)
                return;
            ORVO_LOG_D(kTag, "PASE established");
            matter_send_commission_status(srv, MatterCommissioningStatusStarted);
            break;
        case DeviceEventType::kFailSafeTimerExpired:
            ORVO_LOG_D(kTag, "Fail-safe expired");
            matter_send_commission_status(srv, MatterCommissioningStatusFailed);
            break;
        case DeviceEventType::kCommissioningComplete:
            ORVO_LOG_D(kTag, "Commissioning complete");
            // On completion the host first hears Complete and then the fabric count, which now
            // includes the new fabric.
            matter_restart_dnssd();
            matter_send_commission_status(srv, MatterCommissioningStatusComplete);
            matter_send_fabric_count_update(srv);
            break;
        default:
            break;
    }
}

// The stack passes no context here, so the global is used; it is set before init registers this
// delegate.
void TaviFabricTableDelegate::OnFabricRemoved(const chip::FabricTable&, chip::FabricIndex) {
    matter_restart_dnssd();
    matter_send_fabric_count_update(matter_global_srv);
}

// Both callbacks ignore which Identify asked, since MatterSrv holds the only one; the assert only
// requires a non-null pointer.
void matter_start_blinking(Identify* identify) {
    orvo_assert(identify != nullptr);
    status_lights_run_preset(matter_global_srv->m_status_lights, StatusLightsPresetBlink, kIdentifyColor);
}

void matter_stop_blinking(Identify* identify) {
    orvo_assert(identify != nullptr);
    status_lights_run_preset(matter_global_srv->m_status_lights, StatusLightsPresetOff, kIdentifyColor);
}

// Jobs queued from the link's receive thread, run on the Matter thread.
void matter_switch_state_job(intptr_t value) {
    namespace Commands = chip::app::Clusters::OnOff::Commands;
    (void)OnOffServer::Instance().setOnOffValue(onOffEndpointId, value ? Commands::On::Id : Commands::Off::Id,
                                                false);
}

// The frame's byte arrives as 0 to 255. Values 0, 1 and 2 are cast to StartUpOnOffEnum; any other
// value, say 7, clears the attribute to null.
void matter_startup_mode_job(intptr_t mode) {
    namespace StartUpOnOff = chip::app::Clusters::OnOff::Attributes::StartUpOnOff;
    if (mode <= 2)
        (void)StartUpOnOff::Set(onOffEndpointId,
                                static_cast<chip::app::Clusters::OnOff::StartUpOnOffEnum>(mode));
    else
        (void)StartUpOnOff::SetNull(onOffEndpointId);
}

// Advertised over every supported way; the result is discarded.
void matter_open_window_job(intptr_t) {
    (void)chip::Server::GetInstance().GetCommissioningWindowManager().OpenBasicCommissioningWindow(
        kCommissioningWindowSeconds, chip::CommissioningWindowAdvertisement::kAllSupported);
}

// The pairing codes are made and sent on the Matter thread (which holds the stack lock), not on the link's
// receive thread: a receive thread waiting for the stack lock while the Matter thread waits for the link
// to take a frame could otherwise stall reception for every channel.
void matter_pairing_codes_job(intptr_t) {
    MatterIntercomFrame frame;
    memset(&frame, 0, sizeof frame);
    frame.type = MatterIntercomFrameTypePairingCodes;
    // Both codes are made for on-network discovery only.
    const chip::RendezvousInformationFlags on_network(chip::RendezvousInformationFlag::kOnNetwork);
    chip::MutableCharSpan qr(frame.codes.qr_code, sizeof frame.codes.qr_code);
    // A failed code is zeroed whole rather than left partly written.
    if (chip::GetQRCode(qr, on_network) != CHIP_NO_ERROR)
        memset(frame.codes.qr_code, 0, sizeof frame.codes.qr_code);
    chip::MutableCharSpan manual(frame.codes.manual_code, sizeof frame.codes.manual_code);
    if (chip::GetManualPairingCode(manual, on_network) != CHIP_NO_ERROR)
        memset(frame.codes.manual_code, 0, sizeof frame.codes.manual_code);
    // Hyphenating also empties anything that is not a whole 11- or 21-digit code, such as a code
    // zeroed above.
    matter_hyphenate_manual_code(frame.codes.manual_code, sizeof frame.codes.manual_code);
    // ScheduleWork's argument is unused here, so the frame goes out through the global.
    matter_send_frame(matter_global_srv, &frame);
}

}  // namespace

// Memory and stack set-up run before the lock is taken; everything touching the server runs inside
// it. The lambda lets each ReturnErrorOnFailure leave early while the unlock after it still runs.
CHIP_ERROR MatterSrv::init() {
    using namespace chip::DeviceLayer;
    ReturnErrorOnFailure(chip::Platform::MemoryInit());
    ReturnErrorOnFailure(PlatformMgr().InitChipStack());

    PlatformMgr().LockChipStack();
    CHIP_ERROR err = [this]() -> CHIP_ERROR {
        SetDeviceInfoProvider(TAVI::GetDeviceInfoProvider());
        SetDeviceInstanceInfoProvider(TAVI::GetDeviceInstanceInfoProvider());
        SetCommissionableDataProvider(TAVI::GetCommissionableDataProvider());
        chip::Credentials::SetDeviceAttestationCredentialsProvider(
            chip::Credentials::TAVI::GetDeviceAttestationCredentialsProvider());
        ReturnErrorOnFailure(m_server_init_params.InitializeStaticResourcesBeforeServerInit());
        ReturnErrorOnFailure(chip::Server::GetInstance().Init(m_server_init_params));
        // The provider is given the server's persistent storage, so this comes after Server::Init.
        TAVI::GetDeviceInfoProvider()->SetStorageDelegate(
            &chip::Server::GetInstance().GetPersistentStorage());
        ReturnErrorOnFailure(
            PlatformMgr().AddEventHandler(matter_device_event, reinterpret_cast<intptr_t>(this)));
        ReturnErrorOnFailure(
            chip::Server::GetInstance().GetFabricTable().AddFabricDelegate(&m_fabric_delegate));
        // Host frames can reach the service only from here on, once the server and handlers exist.
        // The current switch state and fabric count then go out so the host starts in step.
        intercom_set_rx_callback(m_intercom, IntercomChannelMatter, matter_handle_frame, this);
        matter_send_current_state(this);
        matter_send_fabric_count_update(this);
        return CHIP_NO_ERROR;
    }();
    PlatformMgr().UnlockChipStack();
    return err;
}

extern "C" {

// Counts the leading digits, then requires a terminator right after them. For example,
// "12345678901" (11 digits) becomes "1234-567-8901": a hyphen after 4, then after 3 more, and none
// after the last digit.
void matter_hyphenate_manual_code(char* buffer, size_t buf_size) {
    orvo_check(buffer != nullptr && buf_size >= MATTER_MANUAL_CODE_SIZE);
    size_t digits = 0;
    while (digits < buf_size && buffer[digits] >= '0' && buffer[digits] <= '9')
        ++digits;
    // Only a whole code is shown: anything else (no setup data, a damaged code) goes out empty.
    if ((digits != 11 && digits != 21) || buffer[digits] != '\0') {
        memset(buffer, 0, buf_size);
        return;
    }
    // Zero-filled, so the characters after the code end it. Only the first 27 bytes of `buffer`
    // are rewritten.
    char out[MATTER_MANUAL_CODE_SIZE] = {};
    size_t at = 0, group = 0, in_group = 0;
    for (size_t i = 0; i < digits; ++i) {
        out[at++] = buffer[i];
        // Groups alternate 4 and 3, starting with 4; `i + 1 < digits` keeps a hyphen off the end.
        const size_t group_size = group % 2 == 0 ? 4 : 3;
        if (++in_group == group_size && i + 1 < digits) {
            out[at++] = '-';
            ++group;
            in_group = 0;
        }
    }
    memcpy(buffer, out, sizeof out);
}

// Runs on the link's receive thread. The frame is copied because `data` lasts only until return.
// Switch, start-up mode and commission work is queued onto the Matter thread instead of done here.
// Reset calls ScheduleFactoryReset directly. Types the host should not send fall to default and
// are ignored.
void matter_handle_frame(const uint8_t* data, size_t data_size, void* context) {
    orvo_check(data != nullptr && context != nullptr);
    // Outside the protocol: not acted on.
    if (data_size != sizeof(MatterIntercomFrame)) return;
    MatterIntercomFrame frame;
    memcpy(&frame, data, sizeof frame);
    using chip::DeviceLayer::PlatformMgr;
    switch (frame.type) {
        case MatterIntercomFrameTypeSwitchState:
            ORVO_LOG_D(kTag, "SwitchState frame");
            // Any nonzero byte means on.
            (void)PlatformMgr().ScheduleWork(matter_switch_state_job, frame.switch_state.value != 0);
            break;
        case MatterIntercomFrameTypeSwitchStartupMode:
            ORVO_LOG_D(kTag, "SwitchStartupMode frame");
            (void)PlatformMgr().ScheduleWork(matter_startup_mode_job, frame.startup.mode);
            break;
        case MatterIntercomFrameTypeReset:
            ORVO_LOG_D(kTag, "Reset frame");
            chip::Server::GetInstance().ScheduleFactoryReset();
            break;
        // Queued in order, so the window opens before the pairing codes are made and sent.
        case MatterIntercomFrameTypeCommission:
            ORVO_LOG_D(kTag, "Commission frame");
            (void)PlatformMgr().ScheduleWork(matter_open_window_job, 0);
            (void)PlatformMgr().ScheduleWork(matter_pairing_codes_job, 0);
            break;
        default:
            break;
    }
}

int32_t matter_srv(void*) {
    // Placement-constructed in malloc'd memory; nothing here destroys it.
    auto* srv = new (malloc(sizeof(MatterSrv))) MatterSrv();
    // Set before init, because the fabric delegate, the identify callbacks and the attribute
    // callback read the global once init has registered them.
    matter_global_srv = srv;
    CHIP_ERROR err = srv->init();
    if (err != CHIP_NO_ERROR) {
        ORVO_LOG_E(kTag, "Failed to start: 0x%lx", static_cast<unsigned long>(err.AsInteger()));
        // Nothing will drain the stack's events: stop following the Wi-Fi state before going quiet.
        chip::DeviceLayer::ConnectivityMgrImpl()._Shutdown();
        // The thread suspends itself, so the return below is reached only if something resumes it.
        orvo_thread_suspend(orvo_thread_get_current_id());
        return 0;
    }
    // Blocks here: this thread runs the queued jobs and event handlers from now on.
    chip::DeviceLayer::PlatformMgr().RunEventLoop();
    return 0;
}

}  // extern "C"

// Every change of the plug's OnOff attribute, whatever caused it, reaches the host once.
void MatterPostAttributeChangeCallback(const chip::app::ConcreteAttributePath& attributePath, uint8_t,
                                       uint16_t size, uint8_t* value) {
    // Only the OnOff attribute of the OnOff cluster is reported; every other attribute change is
    // ignored.
    if (attributePath.mClusterId != chip::app::Clusters::OnOff::Id ||
        attributePath.mAttributeId != chip::app::Clusters::OnOff::Attributes::OnOff::Id)
        return;
    // Before matter_srv sets the global, or with no value bytes, nothing is sent; any nonzero
    // first byte is sent as on.
    if (matter_global_srv == nullptr || size == 0 || value == nullptr) return;
    matter_send_state_update(matter_global_srv, value[0] != 0);
}
