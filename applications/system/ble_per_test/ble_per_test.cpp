/*
 * Runs a nested shell for BLE packet-error-rate (PER) tests. The start hook allocates the app,
 * loads default transmit and receive parameters, and brings the processor up for BLE with its WLAN
 * radio disabled. Setter sub-commands change those parameter structs only while the app is Idle.
 * The tx and rx commands send a struct to the processor and move the app to Tx or Rx. They also
 * start a status thread that polls the statistics every 500 ms and shows them as notifications.
 * The stop sub-command joins that thread, sends the same struct with its enable flag cleared and
 * returns the app to Idle. Leaving the shell frees everything and releases the processor.
 */
#include "system/ble_per_test/ble_per_test.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "cli/cli_nested_shell.h"
#include "orvo/core/log.h"
#include "rsi_bt_common_apis.h"
#include "sl_wifi.h"
#include "system/wifi_rf_test/wifi_test_args.h"

namespace {

constexpr const char* kTag = "BLEPerTestApp";
// The status thread's poll period. It also bounds how long a stop request can wait before the
// thread checks exit.
constexpr uint32_t kStatsIntervalMs = 500;
// The only flag the status thread waits for; setting it ends the thread's wait early.
constexpr uint32_t kFlagExit = 1;
constexpr uint8_t kBand24GHz = 1;
constexpr uint8_t kClientMode = 0;
constexpr const char* kLocalName = "BLE_PERIPHERAL";
// The same access address is given to both the transmit and the receive parameters.
constexpr uint8_t kAccessAddress[4] = {0x29, 0x41, 0x76, 0x71};  // 0x71764129

// Passed to sl_wifi_init on both the first try and the retry after a takeover.
const sl_wifi_device_configuration_t config = {
    0x31,
    nullptr,
    SL_WIFI_BAND_MODE_2_4GHZ,
    SL_WIFI_REGION_US,
    {0, 13, 0xB0, 0x80000000, 0x80000000, 0xA0480000, 0xC0000000, 0x80000000, 0xE81E1A50, 0x4A02, 0x1},
    {0, 0, 0},
    0,
    0,
};

// Maps the phy_rate argument 0 to 3 onto the value sent to the processor. For example, argument 2
// sends 4.
constexpr uint8_t ble_per_test_phy_rate[] = {1, 2, 4, 8};
// An identity table: arguments 0 to 2 send the same numbers.
constexpr uint8_t ble_per_test_transmit_mode[] = {0, 1, 2};
// An identity table, as for the transmit modes.
constexpr uint8_t ble_per_test_hopping_mode[] = {0, 1, 2};

// Zeroes both structs first, so every field not set here is sent as 0. Both directions start with
// the same access address, phy_rate, channel and RF settings. For example, phy_rate 2 is entry 1
// of ble_per_test_phy_rate, which the phy_rate usage text lists as 2Mbps.
void set_defaults(BLEPerTestApp* app) {
    rsi_ble_per_transmit_t& tx = app->rsi_ble_per_tx;
    tx = {};
    tx.cmd_ix = RSI_BLE_PER_TRANSMIT_CMD_ID;
    tx.transmit_enable = 1;
    memcpy(tx.access_addr, kAccessAddress, 4);
    tx.phy_rate = 2;
    tx.rx_chnl_num = tx.tx_chnl_num = 10;
    tx.le_chnl_type = 1;
    tx.ant_sel = 2;
    tx.rf_type = 1;
    tx.rf_chain = 2;
    // Only the low length byte is set; pkt_len[1] stays 0, so the printed packet length is 32.
    tx.pkt_len[0] = 32;
    tx.tx_power = 127;
    rsi_ble_per_receive_t& rx = app->rsi_ble_per_rx;
    rx = {};
    rx.cmd_ix = RSI_BLE_PER_RECEIVE_CMD_ID;
    rx.receive_enable = 1;
    memcpy(rx.access_addr, kAccessAddress, 4);
    rx.phy_rate = 2;
    rx.rx_chnl_num = rx.tx_chnl_num = 10;
    rx.le_chnl_type = 1;
    rx.ant_sel = 2;
    rx.rf_type = 1;
    rx.rf_chain = 2;
    rx.ext_data_len_indication = 1;
}

void ble_per_test_motd(void* context) {
    (void)context;
    printf(
        "+---------------------------+\r\n"
        "| Welcome to BLE PER shell! |\r\n"
        "+---------------------------+\r\n"
        "Tests the BLE PER peripheral role.\r\n"
        "See the chip vendor's application note on BLE PER testing for the set-up.\r\n");
}

void notify(BLEPerTestApp* app, const char* format, ...) __attribute__((format(printf, 2, 3)));
// All notifications share app->msg. The status thread builds its own text string and does not
// touch msg.
void notify(BLEPerTestApp* app, const char* format, ...) {
    va_list args;
    va_start(args, format);
    orvo_string_vprintf(app->msg, format, args);
    va_end(args);
    cli_shell_notification_print(app->shell, app->msg);
}

// Truncates to 32 bits before printing, so -1 shows as 0xFFFFFFFF.
unsigned long code(int64_t status) {
    return static_cast<uint32_t>(status);
}

// --- status thread ---

int32_t show_status_thread(void* context) {
    auto* app = static_cast<BLEPerTestApp*>(context);
    OrvoString* text = orvo_string_alloc();
    // The exit flag is checked both before and after each wait, so a stop request that arrives
    // while a round is running is seen within one period.
    while (!app->exit) {
        const uint32_t flags = orvo_thread_flags_wait(kFlagExit, OrvoFlagWaitAny, kStatsIntervalMs);
        // A result carrying OrvoFlagError, such as one from a wait that timed out, is not taken as
        // the exit flag.
        if (app->exit || (!(flags & OrvoFlagError) && (flags & kFlagExit))) break;
        // A failed statistics query skips that round silently.
        if (rsi_bt_per_stats(RSI_BT_PER_STATS_CMD_ID, &app->per_stats) != 0) continue;
        // The state decides which counters to print. The state only changes while this thread is
        // stopped, so it is stable here.
        if (app->state == BLEPerTestStateTx)
            orvo_string_printf(text, "Tx Stats\r\ntx_dones: %d", app->per_stats.tx_dones);
        else
            orvo_string_printf(text, "Rx Stats\r\ncrc_fail_cnt: %d\r\ncrc_pass_cnt: %d\r\nrssi: %d",
                               app->per_stats.crc_fail_cnt, app->per_stats.crc_pass_cnt, app->per_stats.rssi);
        cli_shell_notification_print(app->shell, text);
    }
    orvo_string_free(text);
    return 0;
}

void start_status(BLEPerTestApp* app) {
    // Must be reset before the thread starts, because a previous stop_status left it true.
    app->exit = false;
    // The handle is kept in the app so that stop_status can signal, join and free this thread.
    app->thread = orvo_thread_alloc_ex("BLEPerTestShowStatus", 2048, show_status_thread, app);
    orvo_thread_start(app->thread);
}

void stop_status(BLEPerTestApp* app) {
    // Nothing to do when no thread is running, as after a continuous-mode Tx or a second call.
    if (!app->thread) return;
    app->exit = true;
    // The flag cuts the thread's 500 ms wait short. The join then waits until the thread has left
    // its loop before the thread is freed.
    orvo_thread_flags_set(orvo_thread_get_id(app->thread), kFlagExit);
    orvo_thread_join(app->thread);
    orvo_thread_free(app->thread);
    // Clearing the handle makes a later call a no-op.
    app->thread = nullptr;
}

// --- lifecycle ---

// The shell's context: the app while the tool runs, null once a failed start has stopped it.
struct BLEPerTestTool {
    // Set to null by ble_per_test_stop, which is how both running() and the shell's stop hook know
    // the tool has stopped.
    BLEPerTestApp* app;
};

void ble_per_test_stop(BLEPerTestTool* tool) {
    ORVO_LOG_I(kTag, "Stopping");
    BLEPerTestApp* app = tool->app;
    // The app is detached before it is freed, so no later sub-command can reach it.
    tool->app = nullptr;
    // The status thread reads the app, so it is joined before the app is freed.
    stop_status(app);
    orvo_string_free(app->msg);
    free(app);
    // The processor is released last; its status is only logged.
    const sl_status_t status = sl_wifi_deinit();
    ORVO_LOG_I(kTag, "Wi-Fi deinit status: 0x%08lX", code(status));
}

// Runs the start-up steps; false after notifying the failed one.
bool ble_per_test_steps(BLEPerTestApp* app) {
    // Start-up runs in a fixed order: init, region, WLAN radio off, firmware version, device
    // address, then set the name and read it back. Unlike the beacon tool, a failed version read
    // is fatal here.
    sl_status_t status = sl_wifi_init(&config, nullptr, sl_wifi_default_event_handler);
    // An already initialised driver is deinited and initialised again with this tool's
    // configuration.
    if (status == SL_STATUS_ALREADY_INITIALIZED) {
        // The Wi-Fi service holds the processor from boot: the tool takes it over.
        sl_wifi_deinit();
        status = sl_wifi_init(&config, nullptr, sl_wifi_default_event_handler);
    }
    if (status != SL_STATUS_OK) {
        notify(app, "Wireless initialization failed, error code: 0x%08lX", code(status));
        return false;
    }
    notify(app, "Wireless Initialization Success");
    status = sl_si91x_set_device_region(kClientMode, kBand24GHz, SL_WIFI_REGION_US);
    if (status != SL_STATUS_OK) {
        notify(app, "Failed to set region, error code: 0x%08lX", code(status));
        return false;
    }
    notify(app, "Set Region Success");
    // Disables the WLAN radio once the region has been set.
    status = sl_si91x_disable_radio();
    if (status != SL_STATUS_OK) {
        notify(app, "Failed to disable WLAN radio, error code: 0x%08lX", code(status));
        return false;
    }
    notify(app, "Disable WLAN radio success");
    sl_wifi_firmware_version_t v = {};
    status = sl_wifi_get_firmware_version(&v);
    if (status != SL_STATUS_OK) {
        notify(app, "Failed to fetch firmware version, error code: 0x%08lX", code(status));
        return false;
    }
    notify(app, "Firmware version is: %x%x.%d.%d.%d.%d.%d.%d", v.chip_id, v.rom_id, v.major, v.minor,
           v.security_version, v.patch_num, v.customer_id, v.build_num);
    int32_t result = rsi_bt_get_local_device_address(app->rsi_app_resp_get_dev_addr);
    if (result != 0) {
        notify(app, "Failed to get local device address, error code: 0x%08lX", code(result));
        return false;
    }
    uint8_t text[18] = {};
    rsi_6byte_dev_address_to_ascii(text, app->rsi_app_resp_get_dev_addr);
    notify(app, "Local device address : %s", reinterpret_cast<const char*>(text));
    result = rsi_bt_set_local_name(reinterpret_cast<const uint8_t*>(kLocalName));
    if (result != 0) {
        notify(app, "Failed to set local name, error code: 0x%08lX", code(result));
        return false;
    }
    result = rsi_bt_get_local_name(&app->rsi_app_resp_get_local_name);
    if (result != 0) {
        notify(app, "Failed to get local name, error code: 0x%08lX", code(result));
        return false;
    }
    // The name comes from the processor: bounded by its own length and the buffer.
    const rsi_bt_resp_get_local_name_t& name = app->rsi_app_resp_get_local_name;
    // A reported name_len larger than the buffer is clamped to sizeof(name.name).
    const int length =
        name.name_len < sizeof(name.name) ? name.name_len : static_cast<int>(sizeof(name.name));
    // The %.*s form prints exactly that many bytes, so the name need not be null-terminated.
    notify(app, "Local name set to: %.*s", length, reinterpret_cast<const char*>(name.name));
    notify(app, "start_app: 1");
    return true;
}

void ble_per_test_start(BLEPerTestTool* tool, CliShell* shell) {
    ORVO_LOG_I(kTag, "Starting");
    // Fields not set below, such as thread and exit, are not zeroed by malloc; start_status and
    // stop_status set them.
    auto* app = static_cast<BLEPerTestApp*>(malloc(sizeof(BLEPerTestApp)));
    app->msg = orvo_string_alloc();
    app->shell = shell;
    app->state = BLEPerTestStateIdle;
    set_defaults(app);
    // Stored before the steps run, so that ble_per_test_stop can find the app to free if a step
    // fails.
    tool->app = app;
    if (!ble_per_test_steps(app)) {
        notify(app, "Failed to start BLE PER test");
        // After a failed start tool->app is null, so later sub-commands print "not running" and
        // leaving the shell does nothing more.
        ble_per_test_stop(tool);
    }
}

// --- sub-commands ---

BLEPerTestApp* running(void* context) {
    // The context is the BLEPerTestTool that ble_per_test_command put on its stack.
    BLEPerTestApp* app = static_cast<BLEPerTestTool*>(context)->app;
    if (!app) printf("\e[31mBLE PER test is not running\r\n\e[0m");
    return app;
}

// The setters' guard: Idle and a number in range; a rejection prints the usage too.
bool read_setting(BLEPerTestApp* app, OrvoString* args, int32_t min, int32_t max, const char* usage,
                  int32_t* value) {
    // The number is only parsed when the state check passes, so a running test rejects the setting
    // with the usage text.
    if (wifi_test_args_check_state(app->state, BLEPerTestStateIdle) &&
        wifi_test_args_read_number(args, min, max, value))
        return true;
    printf("%s\r\n", usage);
    return false;
}

constexpr const char* kTxPowerUsage =
    "Usage: tx_power <1..10 | 127>\r\n  Transmit power\r\n  1..10: 1dBm..10dBm, 127: Max Power Supported by "
    "Country "
    "region";

void cmd_tx_power(PipeSide*, OrvoString* args, void* context) {
    BLEPerTestApp* app = running(context);
    int32_t value = 0;
    if (!app || !read_setting(app, args, 1, 127, kTxPowerUsage, &value)) return;
    // The parse accepts 1 to 127, and this check then rejects 11 to 126. For example, 50 is
    // rejected, while 10 and 127 are stored.
    if (value > 10 && value != 127) {
        printf("%s\r\n", kTxPowerUsage);
        return;
    }
    app->rsi_ble_per_tx.tx_power = static_cast<uint8_t>(value);
    printf("Tx power set to %d\r\n", static_cast<int>(value));
}

void cmd_hopping(PipeSide*, OrvoString* args, void* context) {
    BLEPerTestApp* app = running(context);
    int32_t value = 0;
    if (!app ||
        !read_setting(app, args, 0, 2,
                      "Usage: hopping <0..2>\r\n  Frequency hopping\r\n  0: No hopping, 1: Fixed Hopping, 2: "
                      "Random Hopping",
                      &value))
        return;
    // Only the transmit parameters carry a hopping setting.
    app->rsi_ble_per_tx.freq_hop_en = ble_per_test_hopping_mode[value];
    printf("Hopping set to %d\r\n", static_cast<int>(value));
}

void cmd_mode(PipeSide*, OrvoString* args, void* context) {
    BLEPerTestApp* app = running(context);
    int32_t value = 0;
    if (!app ||
        !read_setting(app, args, 0, 2,
                      "Usage: mode <0..2>\r\n  Transmit mode\r\n  0: Burst, 1: Continuous, 2: CW", &value))
        return;
    app->rsi_ble_per_tx.transmit_mode = ble_per_test_transmit_mode[value];
    printf("Transmit mode set to %d\r\n", static_cast<int>(value));
}

void cmd_payload_type(PipeSide*, OrvoString* args, void* context) {
    BLEPerTestApp* app = running(context);
    int32_t value = 0;
    if (!app ||
        !read_setting(
            app, args, 0, 7,
            "Usage: payload_type <0..7>\r\n  Payload type\r\n  0: PRBS9, 1: 11110000, 2: 10101010, 3: "
            "PRBS15, 4: 11111111, 5: 00000000, 6: 00001111, 7: 01010101",
            &value))
        return;
    // Any value from 0 to 7 is stored directly.
    app->rsi_ble_per_tx.payload_type = static_cast<uint8_t>(value);
    printf("Payload type set to %d\r\n", static_cast<int>(value));
}

void cmd_payload_len(PipeSide*, OrvoString* args, void* context) {
    BLEPerTestApp* app = running(context);
    int32_t value = 0;
    if (!app || !read_setting(app, args, 1, 255, "Usage: payload_len <1..255>\r\n  Payload length", &value))
        return;
    // The largest value, 255, still fits in the low byte, so pkt_len[1] stays 0.
    app->rsi_ble_per_tx.pkt_len[0] = static_cast<uint8_t>(value);
    printf("Payload length set to %d\r\n", static_cast<int>(value));
}

void cmd_phy_rate(PipeSide*, OrvoString* args, void* context) {
    BLEPerTestApp* app = running(context);
    int32_t value = 0;
    if (!app ||
        !read_setting(app, args, 0, 3,
                      "Usage: phy_rate <0..3>\r\n  PHY 0: 1Mbps, 1: 2Mbps, 2: 125Kbps, 3: 500Kbps", &value))
        return;
    // The rate is written to both directions so that Tx and Rx tests use the same PHY.
    app->rsi_ble_per_tx.phy_rate = app->rsi_ble_per_rx.phy_rate = ble_per_test_phy_rate[value];
    printf("PHY rate set to %d\r\n", static_cast<int>(value));
}

void cmd_channel(PipeSide*, OrvoString* args, void* context) {
    BLEPerTestApp* app = running(context);
    int32_t value = 0;
    if (!app || !read_setting(app, args, 0, 39,
                              "Usage: channel <0..39>\r\n  BLE channels 2402MHz to 2480MHz with 2MHz spacing",
                              &value))
        return;
    const uint8_t channel = static_cast<uint8_t>(value);
    // All four channel fields get the same value, so the Tx and Rx tests run on one channel.
    app->rsi_ble_per_tx.rx_chnl_num = app->rsi_ble_per_tx.tx_chnl_num = channel;
    app->rsi_ble_per_rx.rx_chnl_num = app->rsi_ble_per_rx.tx_chnl_num = channel;
    printf("BLE channel set to %d\r\n", static_cast<int>(value));
}

// Assembles the address with bytes[0] as the lowest byte. For example, kAccessAddress gives
// 0x71764129.
unsigned long access_address(const uint8_t* bytes) {
    return static_cast<unsigned long>(bytes[0]) | static_cast<unsigned long>(bytes[1]) << 8 |
           static_cast<unsigned long>(bytes[2]) << 16 | static_cast<unsigned long>(bytes[3]) << 24;
}

void cmd_tx(PipeSide*, OrvoString*, void* context) {
    BLEPerTestApp* app = running(context);
    if (!app) return;
    if (app->state != BLEPerTestStateIdle) {
        printf("\e[31mInvalid state\r\n\e[0m");
        return;
    }
    rsi_ble_per_transmit_t& tx = app->rsi_ble_per_tx;
    // Enable is set again because a previous stop cleared it.
    tx.transmit_enable = 1;
    const int32_t status = rsi_ble_per_transmit(&tx);
    if (status != 0) {
        printf("\e[31mFailed to start BLE PER TX test, error code: 0x%08lX\e[0m\r\n", code(status));
        return;
    }
    // The state only changes after the processor has accepted the command; on failure the app
    // stays Idle.
    app->state = BLEPerTestStateTx;
    // A status thread is started only in burst mode, which reports tx_dones. Continuous and CW
    // transmissions run with no statistics.
    if (tx.transmit_mode == 0) start_status(app);
    printf(
        "BLE PER test Tx started\r\ncmd id: 0x%X\r\nenable: %d\r\naccess_addr: 0x%lX\r\npkt_len: "
        "%d\r\nphy_rate: "
        "%d\r\nrx_chnl_num: %d\r\ntx_chnl_num: %d\r\nscrambler_seed: %d\r\npayload_type: %d\r\nle_chnl_type: "
        "%d\r\ntx_power: %d\r\ntransmit_mode: %d\r\nfreq_hop_en: %d\r\nant_sel: %d\r\ninter_pkt_gap: "
        "%d\r\npll_mode: "
        "%d\r\nrf_type: %d\r\nrf_chain: %d\r\n",
        tx.cmd_ix, tx.transmit_enable, access_address(tx.access_addr), tx.pkt_len[0] | tx.pkt_len[1] << 8,
        tx.phy_rate, tx.rx_chnl_num, tx.tx_chnl_num, tx.scrambler_seed, tx.payload_type, tx.le_chnl_type,
        tx.tx_power, tx.transmit_mode, tx.freq_hop_en, tx.ant_sel, tx.inter_pkt_gap, tx.pll_mode, tx.rf_type,
        tx.rf_chain);
}

// Mirrors cmd_tx, except that a status thread always starts, because the Rx counters are
// meaningful in every mode.
void cmd_rx(PipeSide*, OrvoString*, void* context) {
    BLEPerTestApp* app = running(context);
    if (!app) return;
    if (app->state != BLEPerTestStateIdle) {
        printf("\e[31mInvalid state\r\n\e[0m");
        return;
    }
    rsi_ble_per_receive_t& rx = app->rsi_ble_per_rx;
    // Enable is set again because a previous stop cleared it.
    rx.receive_enable = 1;
    const int32_t status = rsi_ble_per_receive(&rx);
    if (status != 0) {
        printf("\e[31mFailed to start BLE PER RX test, error code: 0x%08lX\r\n\e[0m", code(status));
        return;
    }
    app->state = BLEPerTestStateRx;
    start_status(app);
    printf(
        "BLE PER test Rx started\r\ncmd id: 0x%X\r\nenable: %d\r\naccess_addr: "
        "0x%lX\r\next_data_len_indication: "
        "%d\r\nphy_rate: %d\r\nrx_chnl_num: %d\r\ntx_chnl_num: %d\r\nscrambler_seed: %d\r\nle_chnl_type: "
        "%d\r\nloop_back_mode: %d\r\nfreq_hop_en: %d\r\nant_sel: %d\r\nduty_cycling_en: %d\r\npll_mode: "
        "%d\r\nrf_type: "
        "%d\r\nrf_chain: %d\r\n",
        rx.cmd_ix, rx.receive_enable, access_address(rx.access_addr), rx.ext_data_len_indication, rx.phy_rate,
        rx.rx_chnl_num, rx.tx_chnl_num, rx.scrambler_seed, rx.le_chnl_type, rx.loop_back_mode, rx.freq_hop_en,
        rx.ant_sel, rx.duty_cycling_en, rx.pll_mode, rx.rf_type, rx.rf_chain);
}

void cmd_stop(PipeSide*, OrvoString*, void* context) {
    BLEPerTestApp* app = running(context);
    if (!app) return;
    if (app->state == BLEPerTestStateIdle) {
        puts("Invalid state\r");
        return;
    }
    // Joins the status thread first, so it stops polling statistics before the test is disabled. A
    // Tx test that never started a thread passes through here with no effect.
    stop_status(app);
    if (app->state == BLEPerTestStateTx) {
        // Disabling sends the same parameters with the enable flag set to 0.
        app->rsi_ble_per_tx.transmit_enable = 0;
        const int32_t status = rsi_ble_per_transmit(&app->rsi_ble_per_tx);
        if (status == 0)
            puts("BLE PER test Tx stopped\r");
        else
            printf("\e[31mFailed to stop BLE PER TX test, error code: 0x%08lX\r\n\e[0m", code(status));
    } else {
        app->rsi_ble_per_rx.receive_enable = 0;
        const int32_t status = rsi_ble_per_receive(&app->rsi_ble_per_rx);
        if (status == 0)
            puts("BLE PER test Rx stopped\r");
        else
            printf("\e[31mFailed to stop BLE PER RX test, error code: 0x%08lX\r\n\e[0m", code(status));
    }
    // Returns to Idle even when the disable call fails, which unlocks the setters again.
    app->state = BLEPerTestStateIdle;
}

// Maps each sub-command name to its handler. The shell passes each handler the BLEPerTestTool
// context.
constexpr CliNestedShellCommand kSubCommands[] = {
    {"tx_power", cmd_tx_power},
    {"hopping", cmd_hopping},
    {"mode", cmd_mode},
    {"payload_type", cmd_payload_type},
    {"payload_len", cmd_payload_len},
    {"phy_rate", cmd_phy_rate},
    {"channel", cmd_channel},
    {"tx", cmd_tx},
    {"rx", cmd_rx},
    {"stop", cmd_stop},
};

}  // namespace

extern "C" void ble_per_test_command(PipeSide* pipe, OrvoString* args, void* context) {
    (void)args;
    (void)context;
    // The tool lives on this stack frame for as long as cli_nested_shell_run runs, which covers
    // every hook and sub-command.
    BLEPerTestTool tool = {nullptr};
    cli_nested_shell_run(
        {
            .motd = ble_per_test_motd,
            .prompt = "ble_per",
            .context = &tool,
            .commands = kSubCommands,
            .start = [](CliShell* shell,
                        void* context) { ble_per_test_start(static_cast<BLEPerTestTool*>(context), shell); },
            .stop =
                [](void* context) {
                    // After a failed start the tool is already stopped.
                    auto* running = static_cast<BLEPerTestTool*>(context);
                    // This check and the null set by ble_per_test_stop together keep the app from
                    // being freed twice.
                    if (running->app) ble_per_test_stop(running);
                },
            // Offered once the radio's start has finished or failed.
            .commands_once_started = true,
        },
        pipe);
}
