/*
 * Runs an interactive RF test shell with the network processor in transmit-test mode. set_
 * commands edit a pending transmit record that tx_start applies, and rx starts the processor's
 * receive-statistics report. One heap WifiRfTestApp is shared by the shell's commands, the
 * driver's event thread (stats_callback) and a status thread; its mutex guards the counters and
 * the message passed from the callback to the thread. stats_callback formats each report and
 * raises kFlagMessage, show_status_thread prints it through the shell and ends the report after
 * the requested count, and stop_receive joins that thread before any new test or shutdown.
 */
#include "system/wifi_rf_test/wifi_rf_test.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "cli/cli_nested_shell.h"
#include "orvo/core/kernel.h"
#include "orvo/core/log.h"
#include "sl_net.h"
#include "sl_wifi.h"
#include "system/wifi_rf_test/wifi_test_args.h"

namespace {

constexpr const char* kTag = "WifiRfTestApp";
constexpr uint32_t kSettleMs = 200;
constexpr uint16_t kDefaultReports = 10;
// Thread-flag bits for the status thread: kFlagMessage means a new report is waiting in msg, and
// kFlagExit asks the thread to end.
constexpr uint32_t kFlagMessage = 1;
constexpr uint32_t kFlagExit = 2;

const sl_wifi_device_configuration_t wifi_rf_test_configuration = {
    0x31,
    nullptr,
    SL_WIFI_BAND_MODE_2_4GHZ,
    SL_WIFI_REGION_WORLD_DOMAIN,
    {SL_SI91X_TRANSMIT_TEST_MODE, 0, 0x81, 0x80000004, 0x80000000, 0x20000000, 0x40000000, 0x80000000, 0, 0,
     0x1},
    {0, 0, 0},
    0,
    0,
};

// Burst of 100-byte packets at 6 Mb/s on channel 1 with the highest power allowed; the rest 0.
constexpr sl_si91x_request_tx_test_info_t make_tx_test_info_default() {
    sl_si91x_request_tx_test_info_t info{};
    info.enable = 1;
    info.power = SL_SI91X_TX_TEST_MAX_POWER;
    info.rate = 139;
    info.length = 100;
    info.mode = SL_SI91X_BURST_MODE;
    info.channel = 1;
    return info;
}

// Computed at compile time and copied into each new app.
constexpr sl_si91x_request_tx_test_info_t tx_test_info_default = make_tx_test_info_default();

void wifi_rf_test_motd(void* context) {
    (void)context;
    printf(
        "------------------------------------\r\n"
        "| Welcome to Wi-Fi RF test shell! |\r\n"
        "------------------------------------\r\n"
        "See the chip vendor's application note on RF test utilities for the test set-up.\r\n");
}

// Prints through the shell's notification path, which the start hook uses because it runs outside
// a command.
void notify(WifiRfTestApp* app, const char* format, unsigned long status) {
    OrvoString* text = orvo_string_alloc();
    orvo_string_printf(text, format, status);
    cli_shell_notification_print(app->shell, text);
    orvo_string_free(text);
}

void notify_text(WifiRfTestApp* app, const char* text) {
    OrvoString* string = orvo_string_alloc_set_str(text);
    cli_shell_notification_print(app->shell, string);
    orvo_string_free(string);
}

// --- statistics ---

// On the driver's event thread: one report of the processor's receive counters.
sl_status_t stats_callback(sl_wifi_event_t event, void* data, uint32_t data_length, void* arg) {
    auto* app = static_cast<WifiRfTestApp*>(arg);
    // Masking the fail bit lets a failed statistics event reach the check below; any other event
    // is ignored and returns OK.
    if ((event & ~SL_WIFI_EVENT_FAIL_INDICATION) != SL_WIFI_STATS_AYSNC_EVENT) return SL_STATUS_OK;
    // A failed event, or a payload shorter than the response struct, records the failure in
    // callback_status and is not counted.
    if (event & SL_WIFI_EVENT_FAIL_INDICATION || !data ||
        data_length < sizeof(sl_si91x_async_stats_response_t)) {
        app->callback_status = SL_STATUS_FAIL;
        return SL_STATUS_FAIL;
    }
    sl_si91x_async_stats_response_t stats;
    // The report is copied out before the lock is taken, so the driver's buffer is read only once.
    memcpy(&stats, data, sizeof stats);
    orvo_mutex_acquire(app->lock, OrvoWaitForever);
    // The first report covers the time before the receiver settled: it is dropped.
    const bool counted = app->state == WifiTestStateReceive && app->first_skipped &&
                         app->stats_count < app->max_receive_stats_count;
    // The first report in receive state only sets first_skipped, so 10 requested reports need 11
    // from the processor. Reports past the count, or arriving outside receive state, are ignored.
    if (app->state == WifiTestStateReceive && !app->first_skipped) app->first_skipped = true;
    if (counted) {
        app->stats_count++;
        const uint32_t pass = stats.crc_pass, fail = stats.crc_fail;
        // A second without packets has no error rate: it takes no part in the averages.
        if (pass + fail > 0) {
            // Each report adds its own percentages, which are later divided by averaged_count; for
            // example, 90 passes and 10 fails add 90 and 10.
            app->pass_avg += static_cast<float>(pass) * 100.0f / static_cast<float>(pass + fail);
            app->fail_avg += static_cast<float>(fail) * 100.0f / static_cast<float>(pass + fail);
            app->averaged_count++;
        }
        app->total_crc_pass += pass;
        app->total_crc_fail += fail;
        orvo_string_printf(app->msg, "WIFI STATS Recieved packet# %d\r\n", app->stats_count);
        orvo_string_cat_printf(app->msg, "Rx Stats\r\ncrc_fail_cnt: %d\r\ncrc_pass_cnt: %d\r\nrssi: -%d",
                               static_cast<int>(fail), static_cast<int>(pass),
                               static_cast<int>(stats.cal_rssi));
        if (app->stats_count == app->max_receive_stats_count) {
            // If no counted report had packets, the divisor is 1 and both averages print as 0.
            const float divisor = app->averaged_count ? static_cast<float>(app->averaged_count) : 1.0f;
            orvo_string_cat_printf(
                app->msg, "\r\nCRC Average pass%% = %.6f,         CRC Average fail%% = %.6f\r\n",
                static_cast<double>(app->pass_avg / divisor), static_cast<double>(app->fail_avg / divisor));
            orvo_string_cat_printf(app->msg, "Total : total_crc_pass %lu, total_crc_fail %lu",
                                   static_cast<unsigned long>(app->total_crc_pass),
                                   static_cast<unsigned long>(app->total_crc_fail));
        }
        // Each report overwrites msg; msg_send tells the thread there is a message to print.
        app->msg_send = true;
    }
    orvo_mutex_release(app->lock);
    // The flag is raised after the lock is released, so the woken thread can take the lock at
    // once.
    if (counted && app->thread) orvo_thread_flags_set(orvo_thread_get_id(app->thread), kFlagMessage);
    return SL_STATUS_OK;
}

// Locked because the callback may still be running on the event thread.
void reset_statistics(WifiRfTestApp* app) {
    orvo_mutex_acquire(app->lock, OrvoWaitForever);
    app->pass_avg = app->fail_avg = 0;
    app->stats_count = app->averaged_count = 0;
    app->total_crc_pass = app->total_crc_fail = 0;
    app->first_skipped = false;
    app->msg_send = false;
    orvo_mutex_release(app->lock);
}

int32_t show_status_thread(void* context) {
    auto* app = static_cast<WifiRfTestApp*>(context);
    OrvoString* text = orvo_string_alloc();
    for (;;) {
        const uint32_t flags =
            orvo_thread_flags_wait(kFlagMessage | kFlagExit, OrvoFlagWaitAny, OrvoWaitForever);
        // app->exit is checked as well, so a wake-up after shutdown has begun ends the loop.
        if ((flags & OrvoFlagError) || (flags & kFlagExit) || app->exit) break;
        orvo_mutex_acquire(app->lock, OrvoWaitForever);
        const bool have = app->msg_send;
        // The message is copied under the lock and printed after the lock is released, so printing
        // never blocks the callback.
        if (have) orvo_string_set(text, app->msg);
        app->msg_send = false;
        const bool last = app->stats_count >= app->max_receive_stats_count;
        orvo_mutex_release(app->lock);
        if (have) cli_shell_notification_print(app->shell, text);
        // Once the requested count is reached, the thread stops the report itself, returns the
        // state to idle and ends; its thread object stays in app->thread until stop_receive joins
        // it.
        if (last) {
            notify_text(app, "Stop Statistics Report\r");
            sl_wifi_stop_statistic_report(SL_WIFI_CLIENT_INTERFACE);
            notify_text(app, "Start Statistic Report Success\r");
            app->state = WifiTestStateIdle;
            break;
        }
    }
    orvo_string_free(text);
    return 0;
}

// Ends the status thread, if any; with `stop_report` the processor's report too.
void stop_receive(WifiRfTestApp* app) {
    // Raising the exit flag and then joining means no status thread touches app after this point;
    // a thread that has already ended is simply joined and freed.
    if (app->thread) {
        orvo_thread_flags_set(orvo_thread_get_id(app->thread), kFlagExit);
        orvo_thread_join(app->thread);
        orvo_thread_free(app->thread);
        app->thread = nullptr;
    }
    // The report is stopped here only if the status thread has not already stopped it and set the
    // state to idle.
    if (app->state == WifiTestStateReceive) {
        sl_wifi_stop_statistic_report(SL_WIFI_CLIENT_INTERFACE);
        app->state = WifiTestStateIdle;
    }
}

// --- sub-commands ---

WifiRfTestApp* app_of(void* context) {
    return static_cast<WifiRfTestApp*>(context);
}

void cmd_set_power(PipeSide*, OrvoString* args, void* context) {
    WifiRfTestApp* app = app_of(context);
    // Settings change only while idle; the value is stored and takes effect at the next tx_start.
    if (!wifi_test_args_check_state(app->state, WifiTestStateIdle)) return;
    int32_t power = 0;
    if (!wifi_test_args_read_number(args, INT32_MIN, INT32_MAX, &power)) return;
    // Outside 2-18, only the max-power constant passes.
    if (power != SL_SI91X_TX_TEST_MAX_POWER && (power < 2 || power > 18)) {
        printf("\e[31margument out of bounds; expected >= 2, <= 18, or 127\r\n\e[0m");
        return;
    }
    app->tx_test_info.power = static_cast<uint16_t>(power);
    printf("Power set to %d\r\n", static_cast<int>(power));
}

void cmd_set_channel(PipeSide*, OrvoString* args, void* context) {
    WifiRfTestApp* app = app_of(context);
    if (!wifi_test_args_check_state(app->state, WifiTestStateIdle)) return;
    int32_t channel = 0;
    // Channels 1-14 are accepted here; the reply shows the centre frequency given by
    // wifi_test_channel_mhz.
    if (!wifi_test_args_read_number(args, 1, 14, &channel)) return;
    app->tx_test_info.channel = static_cast<uint16_t>(channel);
    printf("Channel set: %zu MHz\r\n", static_cast<size_t>(wifi_test_channel_mhz(channel)));
}

void cmd_set_mode(PipeSide*, OrvoString* args, void* context) {
    WifiRfTestApp* app = app_of(context);
    if (!wifi_test_args_check_state(app->state, WifiTestStateIdle)) return;
    const WifiTestOption* mode =
        wifi_test_args_read_variant(args, wifi_rf_test_mode_options, wifi_rf_test_mode_options_count);
    if (!mode) return;
    app->tx_test_info.mode = static_cast<uint16_t>(mode->value);
    puts("Mode set\r");
}

void cmd_set_rate(PipeSide*, OrvoString* args, void* context) {
    WifiRfTestApp* app = app_of(context);
    if (!wifi_test_args_check_state(app->state, WifiTestStateIdle)) return;
    const WifiTestOption* rate =
        wifi_test_args_read_variant(args, wifi_rf_test_rate_options, wifi_rf_test_rate_options_count);
    if (!rate) return;
    app->tx_test_info.rate = rate->value;
    puts("Rate set\r");
}

void cmd_tx_start(PipeSide*, OrvoString*, void* context) {
    WifiRfTestApp* app = app_of(context);
    // Any receive test and its status thread are ended first, so no statistics are printed during
    // transmission.
    stop_receive(app);
    app->state = WifiTestStateTransmit;
    // Burst mode skips the settle run and starts directly.
    if (app->tx_test_info.mode != SL_SI91X_BURST_MODE) {
        // The power amplifier settles on a short continuous run before a continuous or CW test.
        sl_si91x_request_tx_test_info_t settle = app->tx_test_info;
        settle.mode = SL_SI91X_CONTINUOUS_MODE;
        sl_si91x_transmit_test_start(&settle);
        orvo_delay_ms(kSettleMs);
        sl_si91x_transmit_test_stop();
    }
    // The state is already Transmit even if this start fails, so tx_stop will still issue a stop.
    const sl_status_t status = sl_si91x_transmit_test_start(&app->tx_test_info);
    if (status == SL_STATUS_OK)
        puts("Transmit test start Success\r");
    else
        printf("\e[31mTransmit test start failed 0x%lX\r\n\e[0m", static_cast<unsigned long>(status));
}

void cmd_tx_stop(PipeSide*, OrvoString*, void* context) {
    WifiRfTestApp* app = app_of(context);
    if (app->state != WifiTestStateTransmit) {
        puts("Transmit test not started\r");
        return;
    }
    const sl_status_t status = sl_si91x_transmit_test_stop();
    if (status == SL_STATUS_OK)
        puts("Transmit test stop Success\r");
    else
        printf("\e[31mTransmit test stop failed 0x%lX\r\n\e[0m", static_cast<unsigned long>(status));
    // The state returns to idle even when the stop fails.
    app->state = WifiTestStateIdle;
}

void cmd_rx(PipeSide*, OrvoString* args, void* context) {
    WifiRfTestApp* app = app_of(context);
    if (app->state == WifiTestStateReceive) {
        puts("Receive test already enabled\r");
        return;
    }
    int32_t reports = kDefaultReports;
    // Without an argument, 10 reports are requested rather than the previous count; a given count
    // must be 1-65535.
    if (orvo_string_size(args) > 0 && !wifi_test_args_read_number(args, 1, UINT16_MAX, &reports)) return;
    // A running transmit test is stopped before receiving starts.
    if (app->state == WifiTestStateTransmit) {
        sl_si91x_transmit_test_stop();
        app->state = WifiTestStateIdle;
    }
    stop_receive(app);  // a finished status thread is collected
    reset_statistics(app);
    app->max_receive_stats_count = static_cast<uint16_t>(reports);
    // The receive state is set before the report starts, so the callback counts from the
    // processor's first report.
    app->state = WifiTestStateReceive;
    const sl_status_t status =
        sl_wifi_start_statistic_report(SL_WIFI_CLIENT_INTERFACE, app->tx_test_info.channel);
    if (status == SL_STATUS_IN_PROGRESS) {
        puts("Receive Statistics...\r");
        // The status thread, with a 2048-byte stack, is created only when the report is running.
        app->thread = orvo_thread_alloc_ex("WifiRfTestShowStatus", 2048, show_status_thread, app);
        orvo_thread_start(app->thread);
    } else {
        // Nothing will report: the test is not running.
        printf("\e[31mFailed to start statistics report: 0x%lx\r\n\e[0m", static_cast<unsigned long>(status));
        app->state = WifiTestStateIdle;
    }
    puts(
        "NOTE: Receive stats testing should be done in a controlled environment (RF shield box or chamber).");
}

// --- lifecycle ---

// Brings the processor up in transmit-test mode. The Wi-Fi service holds it from boot: the tool takes it
// over for the shell's lifetime.
void wifi_rf_test_start(WifiRfTestApp* app) {
    ORVO_LOG_I(kTag, "Starting");
    sl_status_t status =
        sl_net_init(SL_NET_WIFI_CLIENT_1_INTERFACE, &wifi_rf_test_configuration, nullptr, nullptr);
    // If the interface is already up, it is torn down and brought up again with the RF test
    // configuration.
    if (status == SL_STATUS_ALREADY_INITIALIZED) {
        sl_net_deinit(SL_NET_WIFI_CLIENT_1_INTERFACE);
        status = sl_net_init(SL_NET_WIFI_CLIENT_1_INTERFACE, &wifi_rf_test_configuration, nullptr, nullptr);
    }
    if (status != SL_STATUS_OK) {
        notify(app, "\e[31mFailed to start Wi-Fi client interface: 0x%lx\e[0m", status);
        return;
    }
    notify_text(app, "Wi-Fi initialization successful");
    // The app is the callback's argument, so it must outlive the registration; wifi_rf_test_stop
    // clears the callback.
    status = sl_wifi_set_callback(SL_WIFI_STATS_RESPONSE_EVENTS, stats_callback, app);
    if (status != SL_STATUS_OK) {
        notify(app, "\e[31mFailed to set stats callback: 0x%lx\e[0m", status);
        return;
    }
    status = sl_wifi_set_antenna(SL_WIFI_CLIENT_2_4GHZ_INTERFACE, SL_WIFI_ANTENNA_INTERNAL);
    if (status != SL_STATUS_OK) {
        notify(app, "\e[31mFailed to start set Antenna: 0x%lx\e[0m", status);
        return;
    }
    notify_text(app, "start_app: 1");
}

void wifi_rf_test_stop(WifiRfTestApp* app) {
    ORVO_LOG_I(kTag, "Stopping");
    // Set before stop_receive, so a status thread woken at this moment leaves its loop.
    app->exit = true;
    stop_receive(app);
    if (app->state == WifiTestStateTransmit) sl_si91x_transmit_test_stop();
    // The callback is unregistered before deinit, so no statistics event reaches the app after the
    // command frees it.
    sl_wifi_set_callback(SL_WIFI_STATS_RESPONSE_EVENTS, nullptr, nullptr);
    sl_net_deinit(SL_NET_WIFI_CLIENT_1_INTERFACE);
}

constexpr CliNestedShellCommand kSubCommands[] = {
    {"set_power", cmd_set_power},
    {"set_channel", cmd_set_channel},
    {"set_mode", cmd_set_mode},
    {"set_rate", cmd_set_rate},
    {"tx_start", cmd_tx_start},
    {"tx_stop", cmd_tx_stop},
    {"rx", cmd_rx},
};

}  // namespace

extern "C" void wifi_rf_test_command(PipeSide* pipe, OrvoString* args, void* context) {
    (void)args;
    (void)context;
    // Zeroed: no status thread yet, nothing counted.
    auto* app = static_cast<WifiRfTestApp*>(calloc(1, sizeof(WifiRfTestApp)));
    app->msg = orvo_string_alloc();
    app->lock = orvo_mutex_alloc(OrvoMutexTypeNormal);
    app->state = WifiTestStateIdle;
    app->max_receive_stats_count = kDefaultReports;
    app->tx_test_info = tx_test_info_default;

    cli_nested_shell_run(
        {
            .motd = wifi_rf_test_motd,
            .prompt = "wifi_rf_test",
            .context = app,
            .commands = kSubCommands,
            .shell_slot = &app->shell,
            .start = [](CliShell*,
                        void* context) { wifi_rf_test_start(static_cast<WifiRfTestApp*>(context)); },
            .stop = [](void* context) { wifi_rf_test_stop(static_cast<WifiRfTestApp*>(context)); },
        },
        pipe);
    // These are freed only after the shell returns, because the status thread and the callback,
    // which the stop hook ends and unregisters, use the lock and msg.
    orvo_mutex_free(app->lock);
    orvo_string_free(app->msg);
    free(app);
}
