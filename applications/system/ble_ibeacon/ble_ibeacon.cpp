/*
 * Runs a nested shell that turns the network processor's LE stack into a connectable iBeacon
 * advertiser. The shell's start hook spawns a worker through the nested-shell helpers, which
 * receive ble_ibeacon_app_instance by address. The worker brings the processor up, registers the
 * GAP callbacks, sets the name, advertising data and scan response, and starts advertising. It
 * then sleeps on thread flags. The callbacks run on the driver's thread: they copy event data into
 * the shared app and raise a flag for the worker, which reports the connection or re-advertises
 * after a disconnect. The shell's stop hook sends the Exit flag, and the worker always releases
 * the processor before it returns.
 */
#include "system/ble_ibeacon/ble_ibeacon.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "cli/cli_nested_shell.h"
#include "orvo/core/log.h"
#include "rsi_bt_common_apis.h"
#include "sl_wifi.h"

// Shared between the worker and the driver callbacks. Each callback returns without effect while
// it is null.
BLETiBeaconApp* ble_ibeacon_app_instance = nullptr;

namespace {

constexpr const char* kTag = "BLEiBeaconApp";
constexpr const char* kLocalName = "iBeaconTAVI";
constexpr uint32_t kWorkerStack = 2048;
// The worker waits on any of the three flags at once, so a single wake-up can carry several of
// them.
constexpr uint32_t kAllEvents = BLEiBeaconEvtConnected | BLEiBeaconEvtDisconnected | BLEiBeaconEvtExit;
// Pause between two refused advertising starts, so that the retry loop leaves the processor time.
constexpr uint32_t kAdvertiseRetryMs = 100;

// Passed to sl_wifi_init on every bring-up, including the second attempt after taking the
// processor over.
const sl_wifi_device_configuration_t config = {
    0x31,
    nullptr,
    SL_WIFI_BAND_MODE_2_4GHZ,
    SL_WIFI_REGION_US,
    {0, 13, 0xB0, 0x80000004, 0x80000000, 0xA0480000, 0xC0000000, 0x80000000, 0xE81E1A50, 0x4A02, 0x4000001},
    {0, 0, 0},
    0,
    0,
};

// Flags (LE general discoverable), then Apple's manufacturer data: iBeacon type and length, the beacon
// UUID, major 0x1122, minor 0x3344 and the measured power.
constexpr uint8_t kAdvertiseData[30] = {
    0x02, 0x01, 0x02, 0x1A, 0xFF, 0x4C, 0x00, 0x02, 0x15, 0xFB, 0x0B, 0x57, 0xA2, 0x82, 0x28,
    0x44, 0xCD, 0x91, 0x3A, 0x94, 0xA1, 0x22, 0xBA, 0x12, 0x06, 0x11, 0x22, 0x33, 0x44, 0x33,
};
// Size of the whole scan response buffer. The bytes after the name stay zero and are still sent.
constexpr size_t kScanResponseSize = 31;

// Error codes are printed as 32-bit hex. A negative int32 such as -1 wraps to 0xFFFFFFFF instead
// of sign-extending to 64 bits.
unsigned long code(int64_t status) {
    return static_cast<uint32_t>(status);
}

void ble_ibeacon_motd(void* context) {
    (void)context;
    printf(
        "+-------------------------------+\r\n"
        "| Welcome to BLE iBeacon shell! |\r\n"
        "+-------------------------------+\r\n"
        "This application emulates an iBeacon beacon named \"iBeaconTAVI\" with the ability to connect to "
        "it\r\n");
}

// Formats into the app's single msg string and shows it as a shell notification. Only the worker
// thread calls it, so the buffer is not shared.
void notify(BLETiBeaconApp* app, const char* format, ...) __attribute__((format(printf, 2, 3)));
void notify(BLETiBeaconApp* app, const char* format, ...) {
    va_list args;
    va_start(args, format);
    orvo_string_vprintf(app->msg, format, args);
    va_end(args);
    cli_shell_notification_print(app->shell, app->msg);
}

// Drops the event when no app or worker thread exists yet, for example when a callback fires
// before start-up has finished.
void raise(uint32_t event) {
    BLETiBeaconApp* app = ble_ibeacon_app_instance;
    if (app && app->thread) orvo_thread_flags_set(orvo_thread_get_id(app->thread), event);
}

// --- the processor's callbacks (its driver thread) ---

void on_connect(rsi_ble_event_conn_status_t* event) {
    // Copies the whole event into the app because the driver's event storage belongs to the
    // driver. The worker reads the copy later.
    BLETiBeaconApp* app = ble_ibeacon_app_instance;
    if (!app) return;
    app->rsi_app_connected_device = *event;
    raise(BLEiBeaconEvtConnected);
}

// Fills only the address type, address and status of the same struct that on_connect fills, so
// handle_connected works the same for either kind of connect event.
void on_enhance_connect(rsi_ble_event_enhance_conn_status_t* event) {
    BLETiBeaconApp* app = ble_ibeacon_app_instance;
    if (!app) return;
    app->rsi_app_connected_device.dev_addr_type = event->dev_addr_type;
    memcpy(app->rsi_app_connected_device.dev_addr, event->dev_addr, RSI_DEV_ADDR_LEN);
    app->rsi_app_connected_device.status = event->status;
    raise(BLEiBeaconEvtConnected);
}

// Keeps the peer's address and type; the disconnect reason is not used.
void on_disconnect(rsi_ble_event_disconnect_t* event, uint16_t reason) {
    (void)reason;
    BLETiBeaconApp* app = ble_ibeacon_app_instance;
    if (!app) return;
    memcpy(app->rsi_app_disconnected_device.dev_addr, event->dev_addr, RSI_DEV_ADDR_LEN);
    app->rsi_app_disconnected_device.dev_type = event->dev_type;
    raise(BLEiBeaconEvtDisconnected);
}

// --- the worker ---

sl_status_t bring_up_processor() {
    // Uses the driver's default event handler; LE events reach this code only through the GAP
    // callbacks registered later.
    sl_status_t status = sl_wifi_init(&config, nullptr, sl_wifi_default_event_handler);
    if (status == SL_STATUS_ALREADY_INITIALIZED) {
        // The Wi-Fi service holds the processor from boot: the tool takes it over.
        sl_wifi_deinit();
        status = sl_wifi_init(&config, nullptr, sl_wifi_default_event_handler);
    }
    return status;
}

// The start-up steps up to advertising; false after notifying a fatal failure.
bool start_beacon(BLETiBeaconApp* app) {
    // Every fatal step returns false after one notification. The caller then skips the event loop
    // and goes straight to deinit.
    const sl_status_t status = bring_up_processor();
    if (status != SL_STATUS_OK) {
        notify(app, "Wi-Fi Initialization Failed, Error Code : 0x%lX", code(status));
        return false;
    }
    notify(app, "Wi-Fi coex mode initialization is successful");
    sl_wifi_firmware_version_t v = {};
    // A failed version query is only reported and does not stop start-up.
    const sl_status_t version = sl_wifi_get_firmware_version(&v);
    if (version == SL_STATUS_OK)
        notify(app, "Firmware version is: %x%x.%d.%d.%d.%d.%d.%d", v.chip_id, v.rom_id, v.major, v.minor,
               v.security_version, v.patch_num, v.customer_id, v.build_num);
    else
        notify(app, "Firmware version Failed, Error Code : 0x%lX", code(version));

    // Registered before advertising starts, so the first connection cannot arrive before its
    // handler exists.
    rsi_ble_gap_register_callbacks(nullptr, on_connect, on_disconnect, nullptr, nullptr, on_enhance_connect);

    int32_t result = rsi_bt_get_local_device_address(app->rsi_app_resp_get_dev_addr);
    if (result != 0) {
        notify(app, "Get local device address failed = %lx", code(result));
        return false;
    }
    char address[18] = {};
    rsi_6byte_dev_address_to_ascii(reinterpret_cast<uint8_t*>(address), app->rsi_app_resp_get_dev_addr);
    notify(app, "Local device address %s", address);
    result = rsi_bt_set_local_name(reinterpret_cast<const uint8_t*>(kLocalName));
    if (result != 0) {
        notify(app, "Failed to set local name, error code : %lx", code(result));
        return false;
    }
    result = rsi_bt_get_local_name(&app->rsi_app_resp_get_local_name);
    if (result != 0) {
        notify(app, "Failed to get local name, error code : %lx", code(result));
        return false;
    }
    // The name comes from the processor: bounded by its length and the buffer.
    const rsi_bt_resp_get_local_name_t& name = app->rsi_app_resp_get_local_name;
    // For example, a reported name_len larger than the buffer is cut to sizeof(name.name). The
    // %.*s form prints that many bytes without needing a terminator.
    const int name_length =
        name.name_len < sizeof(name.name) ? name.name_len : static_cast<int>(sizeof(name.name));
    notify(app, "Local name set to: %.*s", name_length, reinterpret_cast<const char*>(name.name));

    notify(app, "Start advertising ...");
    rsi_ble_set_advertise_data(kAdvertiseData, sizeof kAdvertiseData);
    notify(app, "Set Advertise Data Success");
    // The response opens with a flags structure: length 2, type 0x01, value 0x06.
    uint8_t scan_response[kScanResponseSize] = {0x02, 0x01, 0x06};
    const size_t local_name_length = strlen(kLocalName);
    // The length byte counts the type byte plus the name. For "iBeaconTAVI" that is 1 + 11 = 12,
    // and the name fills bytes 5 to 15 of the 31.
    scan_response[3] = static_cast<uint8_t>(1 + local_name_length);
    scan_response[4] = 0x09;  // complete local name
    memcpy(scan_response + 5, kLocalName, local_name_length);
    result = rsi_ble_set_scan_response_data(scan_response, sizeof scan_response);
    if (result != 0) {
        notify(app, "Set Scan Response Data Failed, error code : %lx", code(result));
        return false;
    }
    notify(app, "Set Scan Response Data Success");
    // Once advertising is running, connections show up only as callbacks, which wake the worker
    // loop.
    result = rsi_ble_start_advertising();
    if (result != 0) {
        notify(app, "Failed to start advertising, error code : %lx", code(result));
        return false;
    }
    notify(app, "Start advertising ...");
    return true;
}

bool handle_connected(BLETiBeaconApp* app) {
    // Stores the text form in the app, so it stays readable after this handler returns.
    rsi_6byte_dev_address_to_ascii(reinterpret_cast<uint8_t*>(app->str_remote_address),
                                   app->rsi_app_connected_device.dev_addr);
    // A failed RSSI read is treated as fatal and ends the worker.
    const int32_t result = rsi_bt_get_rssi(app->rsi_app_connected_device.dev_addr, &app->rsi_app_resp_rssi);
    if (result != 0) {
        notify(app, "Failed to get RSSI, error code : %lx", code(result));
        return false;
    }
    notify(app, "Connected to address : %s RSSI : %d", app->str_remote_address, app->rsi_app_resp_rssi);
    return true;
}

bool handle_disconnected(BLETiBeaconApp* app) {
    notify(app, "Disconnected");
    const int32_t state = rsi_ble_get_device_state(&app->rsi_app_resp_device_state);
    if (state != 0) {
        notify(app, "Failed to get device state, error code : %lx", code(state));
        return false;
    }
    // Advertise again, retrying until the processor accepts or the tool is left.
    for (;;) {
        // Advertising is restarted by hand after each disconnect.
        const int32_t result = rsi_ble_start_advertising();
        if (result == 0) break;
        notify(app, "Failed to start advertising, error code : %lx", code(result));
        // Waits only for Exit, for at most kAdvertiseRetryMs. A timeout or error result simply
        // leads to another attempt.
        const uint32_t flags = orvo_thread_flags_wait(BLEiBeaconEvtExit, OrvoFlagWaitAny, kAdvertiseRetryMs);
        // Returning false makes the worker leave its loop and release the processor. It does not
        // try again.
        if (app->exit || (!(flags & OrvoFlagError) && (flags & BLEiBeaconEvtExit))) return false;
    }
    notify(app, "Start advertising ...");
    return true;
}

int32_t ble_ibeacon_worker(void* context) {
    // The context is the app that the nested-shell helper passed when it started the thread.
    auto* app = static_cast<BLETiBeaconApp*>(context);
    if (start_beacon(app)) {
        ORVO_LOG_D(kTag, "Worker Start");
        while (!app->exit) {
            const uint32_t flags = orvo_thread_flags_wait(kAllEvents, OrvoFlagWaitAny, OrvoWaitForever);
            // An error result carries no events, so the loop goes back to check exit and wait
            // again.
            if (flags & OrvoFlagError) continue;
            // Connected is handled before Disconnected when both arrive in one wake-up, and both
            // are handled before Exit ends the loop.
            if ((flags & BLEiBeaconEvtConnected) && !handle_connected(app)) break;
            if ((flags & BLEiBeaconEvtDisconnected) && !handle_disconnected(app)) break;
            if (flags & BLEiBeaconEvtExit) break;
        }
    }
    // After a fatal step the worker ends here too: the shell stays usable until it is left.
    sl_wifi_deinit();
    // Returns 0 even after a failed start; failures are reported only through notifications.
    ORVO_LOG_D(kTag, "Worker Stop");
    return 0;
}

void ble_ibeacon_start(CliShell* shell, void*) {
    ORVO_LOG_I(kTag, "Starting");
    // The worker gets a stack of kWorkerStack bytes.
    cli_nested_shell_worker_start(&ble_ibeacon_app_instance, shell, "BLEiBeaconAppWorker", kWorkerStack,
                                  ble_ibeacon_worker);
}

void ble_ibeacon_stop(void*) {
    ORVO_LOG_I(kTag, "Stopping");
    // Delivers the Exit flag to the worker through the helper. The worker then finishes its
    // current step and deinits the processor.
    cli_nested_shell_worker_stop(&ble_ibeacon_app_instance, BLEiBeaconEvtExit);
}

}  // namespace

// The shell has no sub-commands; everything happens in the worker between the start and stop
// hooks.
extern "C" void ble_ibeacon_command(PipeSide* pipe, OrvoString* args, void* context) {
    (void)args;
    (void)context;
    cli_nested_shell_run(
        {.motd = ble_ibeacon_motd, .prompt = "ibeacon", .start = ble_ibeacon_start, .stop = ble_ibeacon_stop},
        pipe);
}
