/*
 * Runs the radio's LE transmit and receive test modes from a nested shell. The start hook
 * allocates a BLETestApp, re-initialises the processor with this file's configuration, and reads
 * the firmware version and the device address. If that start fails, the app is freed and the
 * tool's pointer is left null, so every command and the stop hook find it gone. Setting commands
 * change the channel, PHY and payload only while Idle. `tx` or `rx` moves the state out of Idle,
 * and `stop` ends the processor's test mode and returns to Idle.
 */
#include "system/ble_test/ble_test.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "cli/cli_nested_shell.h"
#include "orvo/core/log.h"
#include "rsi_ble_test_apis.h"
#include "rsi_bt_common_apis.h"
#include "sl_wifi.h"
#include "system/wifi_rf_test/wifi_test_args.h"

namespace {

constexpr const char* kTag = "BLETestApp";

const sl_wifi_device_configuration_t config = {
    0x31,
    nullptr,
    SL_WIFI_BAND_MODE_2_4GHZ,
    SL_WIFI_REGION_US,
    {0, 12, 0xB0, 0x80000004, 0x80000000, 0xA0480000, 0xC0000000, 0x80000000, 0xE81E1A50, 0x4A02, 0x1},
    {0, 0, 0},
    0,
    0,
};

struct Named {
    const char* name;
    uint8_t code;
};

// Maps the shell's index to the processor's code: indices 0..3 give codes 1..4, so `phy_rate 2`
// stores 3, which name_of later prints as "125Kbps".
constexpr Named ble_test_phy_rate[] = {{"1Mbps", 1}, {"2Mbps", 2}, {"125Kbps", 3}, {"500Kbps", 4}};
// Each payload code equals the index that `payload_type` accepts, so the stored number is looked
// up here unchanged when printed.
constexpr Named ble_test_payload_type[] = {
    {"PRBS9", 0},     {"Four Ones Four Zeros", 1}, {"Alt Ones and Zeros", 2}, {"PRBS15", 3}, {"All Ones", 4},
    {"All Zeros", 5}, {"Four Zeros Four Ones", 6}, {"Alt Zero Alt One", 7},
};

// Searches the table row by row; a code found in no row, such as a PHY of 0, gives "?".
template <size_t N>
const char* name_of(const Named (&table)[N], uint8_t code) {
    for (const Named& row : table)
        if (row.code == code) return row.name;
    return "?";
}

// The shell's context: the app while the tool runs, null once a failed start has stopped it.
struct BLETestTool {
    BLETestApp* app;
};

void ble_test_motd(void* context) {
    (void)context;
    printf(
        "+----------------------------+\r\n"
        "| Welcome to BLE Test shell! |\r\n"
        "+----------------------------+\r\n"
        "Tests the BLE GAP peripheral role.\r\n");
}

// Formats into the app's one message string, which every call reuses, and shows it as a shell
// notification rather than as command output.
void notify(BLETestApp* app, const char* format, ...) __attribute__((format(printf, 2, 3)));
void notify(BLETestApp* app, const char* format, ...) {
    va_list args;
    va_start(args, format);
    orvo_string_vprintf(app->msg, format, args);
    va_end(args);
    cli_shell_notification_print(app->shell, app->msg);
}

// Clears the tool's pointer before freeing, so later commands and the shell's stop hook see null
// instead of freeing twice; then it releases the processor.
void ble_test_stop(BLETestTool* tool) {
    ORVO_LOG_I(kTag, "Stopping");
    BLETestApp* app = tool->app;
    tool->app = nullptr;
    orvo_string_free(app->msg);
    free(app);
    sl_wifi_deinit();
}

// Brings the processor up with this tool's configuration; the Wi-Fi service holds it from boot, so the
// tool takes it over. A failed start stops the tool.
void ble_test_start(BLETestTool* tool, CliShell* shell) {
    ORVO_LOG_I(kTag, "Starting");
    // Defaults until a setting command runs: channel 16 (2434 MHz), PHY code 1 ("1Mbps"), a
    // 32-byte payload and payload type 0 ("PRBS9").
    auto* app = static_cast<BLETestApp*>(malloc(sizeof(BLETestApp)));
    app->msg = orvo_string_alloc();
    app->shell = shell;
    app->state = BLETestStateIdle;
    app->channel = 16;
    app->phy = 1;
    app->payload_len = 32;
    app->payload_type = 0;
    tool->app = app;

    sl_status_t status = sl_wifi_init(&config, nullptr, sl_wifi_default_event_handler);
    // An already-initialised processor is deinitialised and initialised once more; any failure of
    // that second try ends the start.
    if (status == SL_STATUS_ALREADY_INITIALIZED) {
        sl_wifi_deinit();
        status = sl_wifi_init(&config, nullptr, sl_wifi_default_event_handler);
    }
    if (status != SL_STATUS_OK) {
        notify(app, "Wi-Fi Initialization Failed, Error Code : 0x%lX", static_cast<unsigned long>(status));
        ble_test_stop(tool);
        return;
    }
    notify(app, "Wi-Fi initialization is successful");
    // A failed version read is only reported, and the start goes on.
    status = sl_wifi_get_firmware_version(&app->fw_version);
    if (status == SL_STATUS_OK) {
        const sl_wifi_firmware_version_t& v = app->fw_version;
        notify(app, "Firmware version is: %x%x.%d.%d.%d.%d.%d.%d", v.chip_id, v.rom_id, v.major, v.minor,
               v.security_version, v.patch_num, v.customer_id, v.build_num);
    } else {
        notify(app, "Firmware version Failed, Error Code : 0x%lX", static_cast<unsigned long>(status));
    }
    // Unlike the version, the address is required: without it the tool stops and the shell keeps
    // running with no app.
    const int32_t result = rsi_bt_get_local_device_address(app->rsi_app_resp_get_dev_addr);
    if (result != 0) {
        notify(app, "Get local device address failed = %lx", static_cast<unsigned long>(result));
        ble_test_stop(tool);
        return;
    }
    // Writes the six address bytes as text into local_dev_addr for the notification below.
    rsi_6byte_dev_address_to_ascii(reinterpret_cast<uint8_t*>(app->local_dev_addr),
                                   app->rsi_app_resp_get_dev_addr);
    notify(app, "Local device address %s", app->local_dev_addr);
}

// The app, or null with "not running" printed.
BLETestApp* running(void* context) {
    BLETestApp* app = static_cast<BLETestTool*>(context)->app;
    // Every command calls this first, so after a failed start or a stop each one prints this in
    // red and does nothing else.
    if (!app) printf("\e[31mBLE test is not running\r\n\e[0m");
    return app;
}

// The setters' guard: Idle and a number in range; a rejection prints the usage too.
bool read_setting(BLETestApp* app, OrvoString* args, int32_t min, int32_t max, const char* usage,
                  int32_t* value) {
    // A wrong state, or a missing or out-of-range number, prints the command's usage; the caller
    // then leaves its setting unchanged.
    if (wifi_test_args_check_state(app->state, BLETestStateIdle) &&
        wifi_test_args_read_number(args, min, max, value))
        return true;
    printf("%s\r\n", usage);
    return false;
}

void cmd_channel(PipeSide*, OrvoString* args, void* context) {
    BLETestApp* app = running(context);
    int32_t value = 0;
    // An index n from 0 to 39 stands for 2402 + 2·n MHz, as mhz computes for printing.
    if (app &&
        read_setting(app, args, 0, 39,
                     "Usage: channel <0..39>\r\n  BLE channels 2402MHz to 2480MHz with 2MHz spacing", &value))
        app->channel = static_cast<uint8_t>(value);
}

void cmd_phy_rate(PipeSide*, OrvoString* args, void* context) {
    BLETestApp* app = running(context);
    int32_t value = 0;
    // The user types the table index, and the processor's code from that row is stored.
    if (app &&
        read_setting(app, args, 0, 3,
                     "Usage: phy_rate <0..3>\r\n  PHY 0: 1Mbps, 1: 2Mbps, 2: 125Kbps, 3: 500Kbps", &value))
        app->phy = ble_test_phy_rate[value].code;
}

void cmd_payload_len(PipeSide*, OrvoString* args, void* context) {
    BLETestApp* app = running(context);
    int32_t value = 0;
    if (app && read_setting(app, args, 1, 251, "Usage: payload_len <1..251>\r\n  Payload length", &value))
        app->payload_len = static_cast<uint8_t>(value);
}

void cmd_payload_type(PipeSide*, OrvoString* args, void* context) {
    BLETestApp* app = running(context);
    int32_t value = 0;
    if (app && read_setting(
                   app, args, 0, 7,
                   "Usage: payload_type <0..7>\r\n  Payload type\r\n  0: PRBS9, 1: 11110000, 2: 10101010, 3: "
                   "PRBS15, 4: 11111111, 5: 00000000, 6: 00001111, 7: 01010101",
                   &value))
        app->payload_type = static_cast<uint8_t>(value);
}

// Centre frequency of a channel index: 16 gives 2402 + 32 = 2434, and 39 gives 2480.
unsigned mhz(uint8_t channel) {
    return 2402u + 2u * channel;
}

void cmd_tx(PipeSide*, OrvoString*, void* context) {
    BLETestApp* app = running(context);
    if (!app) return;
    if (app->state != BLETestStateIdle) {
        printf("\e[31mInvalid state\e[0m\r\n");
        return;
    }
    // The state becomes Tx before the call and stays Tx even when the call fails, so `stop` must
    // run before another test or any setting change.
    app->state = BLETestStateTx;
    if (rsi_ble_tx_test_mode(app->channel, app->phy, app->payload_len, app->payload_type) == 0)
        printf("Tx test mode started. Channel:%dMhz, Phy:%s, Payload_len:%d, Payload_type:%s\r\n",
               mhz(app->channel), name_of(ble_test_phy_rate, app->phy), app->payload_len,
               name_of(ble_test_payload_type, app->payload_type));
    else
        printf("\e[31mFailed to start Tx test mode\e[0m\r\n");
}

void cmd_rx(PipeSide*, OrvoString*, void* context) {
    BLETestApp* app = running(context);
    if (!app) return;
    if (app->state != BLETestStateIdle) {
        printf("\e[31mInvalid state\e[0m\r\n");
        return;
    }
    app->state = BLETestStateRx;
    // Only the channel and PHY are used here; payload length and type matter only to `tx`.
    if (rsi_ble_rx_test_mode(app->channel, app->phy, 0) == 0)
        printf("Rx test mode started. Channel:%dMhz, Phy:%s\r\n", mhz(app->channel),
               name_of(ble_test_phy_rate, app->phy));
    else
        printf("\e[31mFailed to start Rx test mode\e[0m\r\n");
}

void cmd_stop(PipeSide*, OrvoString*, void* context) {
    BLETestApp* app = running(context);
    if (!app) return;
    if (app->state == BLETestStateIdle) {
        printf("\e[31mInvalid state\e[0m\r\n");
        return;
    }
    uint16_t packets = 0;
    // `packets` receives the processor's count, which is printed only when a receive test ends.
    if (rsi_ble_end_test_mode(&packets) != 0)
        printf("\e[31mFailed to stop test mode\e[0m\r\n");
    else if (app->state == BLETestStateTx)
        printf("Tx mode stopped\r\n");
    else
        printf("Rx mode stopped, number of packets: %d\r\n", packets);
    // Returns to Idle even when ending the test mode failed, so settings and new tests are
    // accepted again.
    app->state = BLETestStateIdle;
}

// The commands the nested shell looks up by name; each one gets the BLETestTool as its context.
constexpr CliNestedShellCommand kSubCommands[] = {
    {"channel", cmd_channel},
    {"phy_rate", cmd_phy_rate},
    {"payload_len", cmd_payload_len},
    {"payload_type", cmd_payload_type},
    {"tx", cmd_tx},
    {"rx", cmd_rx},
    {"stop", cmd_stop},
};

}  // namespace

extern "C" void ble_test_command(PipeSide* pipe, OrvoString* args, void* context) {
    (void)args;
    (void)context;
    // The tool lives in this stack frame for the whole shell run, which returns only once the
    // shell is left, so its address stays valid for every command and hook.
    BLETestTool tool = {nullptr};
    cli_nested_shell_run(
        {
            .motd = ble_test_motd,
            .prompt = "ble_per",
            .context = &tool,
            .commands = kSubCommands,
            .start = [](CliShell* shell,
                        void* context) { ble_test_start(static_cast<BLETestTool*>(context), shell); },
            .stop =
                [](void* context) {
                    // After a failed start the tool is already stopped.
                    auto* running = static_cast<BLETestTool*>(context);
                    if (running->app) ble_test_stop(running);
                },
            // Offered once the radio's start has finished or failed.
            .commands_once_started = true,
        },
        pipe);
}
