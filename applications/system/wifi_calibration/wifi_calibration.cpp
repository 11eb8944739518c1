/*
 * Runs an interactive shell that keeps the network processor transmitting a test signal while
 * crystal tune, frequency, gain, EVM and DPD corrections are applied and burned into its
 * calibration memory. A CalibrationApp on the command's stack holds the last transmit,
 * calibration-write, frequency, EVM and DPD records between commands. The shell's start hook
 * reinitialises the processor in transmit-test mode and starts a DC continuous wave. Each set_
 * command edits the transmit record and restarts transmission through transmit_tx, the sl_
 * commands push their record to the processor, and the stop hook halts transmission and
 * deinitialises the interface.
 */
#include "system/wifi_calibration/wifi_calibration.h"

#include <stdio.h>

#include "cli/cli_args.h"
#include "cli/shell/cli_shell.h"
#include "cli/cli_nested_shell.h"
#include "orvo/core/kernel.h"
#include "orvo/core/log.h"
#include "sl_net.h"
#include "sl_si91x_rf_test.h"
#include "sl_wifi.h"
#include "system/wifi_rf_test/wifi_test_args.h"

namespace {

constexpr const char* kTag = "WifiCalibrationApp";
// Pause after each stop or start around the settling runs in transmit_tx and in the start hook.
constexpr uint32_t kSettleMs = 200;
// Pause between the steps for each channel in process_dpd; with three pauses per channel and six
// channels, a DPD run waits at least 18 seconds.
constexpr uint32_t kDpdStepMs = 1000;
// Channels visited in order by process_dpd; each gets one transmit run and one DPD collection
// before the single write at the end.
constexpr uint8_t kDpdChannels[] = {1, 3, 6, 8, 11, 13};
constexpr int32_t kDefaultPower = 12;

// Boot configuration given to sl_net_init in the start hook; it puts the processor in
// transmit-test mode instead of the configuration it had before.
const sl_wifi_device_configuration_t calibration_configuration = {
    0x31,
    nullptr,
    SL_WIFI_BAND_MODE_2_4GHZ,
    SL_WIFI_REGION_WORLD_DOMAIN,
    {SL_SI91X_TRANSMIT_TEST_MODE, 0, 0x6, 0x4, 0x80000000, 0x28440000, 0, 0x80000000, 0, 0, 0},
    {0, 0, 0},
    0,
    0,
};

// Records are kept between commands, so a later command reuses earlier settings: set_power changes
// only the power, and transmit_tx still sends the stored channel, rate and mode. shell is filled
// in by the nested shell through shell_slot and is used for notifications from the start hook.
struct CalibrationApp {
    CliShell* shell;
    sl_si91x_request_tx_test_info_t tx_test_info;
    sl_si91x_calibration_write_t calib_write;
    sl_si91x_freq_offset_t freq_offset;
    sl_si91x_evm_offset_t evm_offset;
    sl_si91x_evm_write_t evm_write;
    sl_si91x_get_dpd_calib_data_t dpd;
};

// The records' starting values: continuous 30-byte packets at 6 Mb/s, 12 dBm, channel 1; gain offsets and
// crystal tune into flash; 30 kHz; EVM offset 12 on index 1; EVM of the 6-24 Mb/s group 10 into flash;
// DPD at the highest power index.
void set_defaults(CalibrationApp& app) {
    // Zeroing first leaves every field not set below at 0.
    app.tx_test_info = {};
    app.tx_test_info.enable = 1;
    app.tx_test_info.power = kDefaultPower;
    app.tx_test_info.rate = 139;
    app.tx_test_info.length = 30;
    app.tx_test_info.mode = SL_SI91X_CONTINUOUS_MODE;
    app.tx_test_info.channel = 1;
    app.calib_write = {};
    app.calib_write.target = SL_SI91X_BURN_INTO_FLASH;
    app.calib_write.flags = SL_SI91X_BURN_GAIN_OFFSET | SL_SI91X_BURN_XO_FAST_CTUNE;
    app.calib_write.xo_ctune = 80;
    app.freq_offset.frequency_offset_in_khz = 30;
    app.evm_offset = {1, 12};
    app.evm_write = {};
    app.evm_write.target = SL_SI91X_BURN_INTO_FLASH;
    app.evm_write.flags = 2;
    app.evm_write.evm_offset_11G_6M_24M_11N_MCS0_MCS2 = 10;
    app.dpd.dpd_power_inx = 127;
}

void wifi_calibration_motd(void* context) {
    (void)context;
    printf(
        "----------------------------------------\r\n"
        "| Welcome to Wi-Fi calibration shell! |\r\n"
        "----------------------------------------\r\n"
        "See the chip vendor's application notes on RF test and calibration for the set-up.\r\n");
}

// Widens a status for the %lx conversions, which expect unsigned long.
unsigned long hex(sl_status_t status) {
    return static_cast<unsigned long>(status);
}

// Starts the record's transmission ("Transmit test started") after a stop and a settling run.
sl_status_t transmit_tx(CalibrationApp& app) {
    // Stopping first ends whatever test is running, so both the settling run and the real start
    // begin from an idle transmitter. Only the settle copy is forced to continuous mode, so the
    // record keeps the user's mode. The real start comes after three settle periods, 600 ms in
    // all.
    sl_si91x_transmit_test_stop();
    orvo_delay_ms(kSettleMs);
    sl_si91x_request_tx_test_info_t settle = app.tx_test_info;
    settle.mode = SL_SI91X_CONTINUOUS_MODE;
    sl_si91x_transmit_test_start(&settle);
    orvo_delay_ms(kSettleMs);
    sl_si91x_transmit_test_stop();
    orvo_delay_ms(kSettleMs);
    // Only the final start's status is reported and returned; the settle run's results are
    // ignored.
    const sl_status_t status = sl_si91x_transmit_test_start(&app.tx_test_info);
    if (status == SL_STATUS_OK)
        puts("Transmit test started\r");
    else
        printf("Transmit test start failed: 0x%lx\r\n", hex(status));
    return status;
}

// The next word as a number in [min, max].
bool read_number(OrvoString* args, int32_t min, int32_t max, int32_t* value) {
    int32_t number = 0;
    // A missing or non-numeric word and an out-of-range number both return false and leave *value
    // untouched, so the caller's preset survives; for example, 200 against the range -128 to 127
    // fails.
    if (!args_read_int_and_trim(args, &number) || number < min || number > max) return false;
    *value = number;
    return true;
}

CalibrationApp& app_of(void* context) {
    return *static_cast<CalibrationApp*>(context);
}

void cmd_set_channel(PipeSide*, OrvoString* args, void* context) {
    CalibrationApp& app = app_of(context);
    int32_t channel = 0;
    // A missing or non-numeric argument prints the usage line, and a number outside 1-13 prints a
    // different message; in both cases the record and the transmission stay as they were.
    if (!args_read_int_and_trim(args, &channel)) {
        puts("set_channel <channel> 1-13, 1-2412Mhz, 6-2437Mhz, 13-2472Mhz\r");
        return;
    }
    if (channel < 1 || channel > 13) {
        puts("Invalid channel number\r");
        return;
    }
    // The record changes only for a valid channel; transmit_tx then restarts on it with the stored
    // power, rate and mode.
    app.tx_test_info.channel = static_cast<uint16_t>(channel);
    transmit_tx(app);
}

void cmd_set_power(PipeSide*, OrvoString* args, void* context) {
    CalibrationApp& app = app_of(context);
    int32_t power = 0;
    if (!args_read_int_and_trim(args, &power)) {
        printf("set_power <power>  default=%d, 2-18dBm, 127-max power\r\n", static_cast<int>(kDefaultPower));
        return;
    }
    // Besides 2-18, only the max-power constant passes; for example, 1 and 19 are rejected and 18
    // is accepted.
    if (power != SL_SI91X_TX_TEST_MAX_POWER && (power < 2 || power > 18)) {
        puts("Invalid power value\r");
        return;
    }
    app.tx_test_info.power = static_cast<uint16_t>(power);
    transmit_tx(app);
}

void cmd_set_mode(PipeSide*, OrvoString* args, void* context) {
    CalibrationApp& app = app_of(context);
    int32_t mode = 0;
    // The accepted range runs from the burst-mode constant to the high single-tone CW constant; it
    // is read through read_number, so bad input and out-of-range values both print the usage line.
    if (!read_number(args, SL_SI91X_BURST_MODE, SL_SI91X_CONTINUOUS_WAVE_MODE_SINGLE_TONE_HIGH, &mode)) {
        printf("set_mode <index> %d-Burst, %d-Continuos, %d-CW, %d-CW-2,5, %d-CW+5\r\n", 0, 1, 2, 3, 4);
        return;
    }
    app.tx_test_info.mode = static_cast<uint16_t>(mode);
    transmit_tx(app);
}

void cmd_set_rate(PipeSide*, OrvoString* args, void* context) {
    CalibrationApp& app = app_of(context);
    const WifiTestOption* rate =
        wifi_test_args_read_variant(args, wifi_rf_test_rate_options, WIFI_TEST_COMMON_RATE_COUNT);
    // On unknown input the record is untouched and transmission is not restarted.
    if (!rate) return;
    app.tx_test_info.rate = rate->value;
    transmit_tx(app);
    // Printed after transmit_tx whatever status it returned.
    puts("Rate set\r");
}

void cmd_freq_offset(PipeSide*, OrvoString* args, void* context) {
    CalibrationApp& app = app_of(context);
    int32_t khz = 0;
    if (!args_read_int_and_trim(args, &khz)) {
        puts("sl_freq_offset <freq_offset_in_KHz>\r");
        return;
    }
    // The record keeps the new offset even if the processor rejects it.
    app.freq_offset.frequency_offset_in_khz = khz;
    const sl_status_t status = sl_si91x_frequency_offset(&app.freq_offset);
    if (status == SL_STATUS_OK)
        puts("Frequency offset correction successful\r");
    else
        printf("Frequency offset correction failed: 0x%lx\r\n", hex(status));
}

void cmd_calib_write(PipeSide*, OrvoString* args, void* context) {
    CalibrationApp& app = app_of(context);
    // Works on a copy preloaded from the record, so the two optional trailing values fall back to
    // the ones last written; after set_defaults, a line with five numbers leaves xo_ctune at 80.
    sl_si91x_calibration_write_t write = app.calib_write;
    int32_t target = 0, flags = 0, low = 0, mid = 0, high = 0, xo = write.xo_ctune,
            ch14 = write.gain_offset_ch14;
    // Each value must fit its field in the processor's record.
    const bool ok =
        read_number(args, SL_SI91X_BURN_INTO_EFUSE, SL_SI91X_BURN_INTO_FLASH, &target) &&
        read_number(args, 0, INT32_MAX, &flags) && read_number(args, INT8_MIN, INT8_MAX, &low) &&
        read_number(args, INT8_MIN, INT8_MAX, &mid) && read_number(args, INT8_MIN, INT8_MAX, &high) &&
        (orvo_string_empty(args) || read_number(args, INT8_MIN, INT8_MAX, &xo)) &&
        (orvo_string_empty(args) || read_number(args, INT8_MIN, INT8_MAX, &ch14)) && orvo_string_empty(args);
    if (!ok) {
        puts(
            "sl_calib_write <target> <flags> <gain_offset_low> <gain_offset_mid> <gain_offset_high> "
            "<xo_ctune> "
            "<gain_offset_ch14>\r");
        return;
    }
    write.target = static_cast<uint8_t>(target);
    write.flags = static_cast<uint32_t>(flags);
    write.gain_offset_low = static_cast<int8_t>(low);
    write.gain_offset_mid = static_cast<int8_t>(mid);
    write.gain_offset_high = static_cast<int8_t>(high);
    write.xo_ctune = static_cast<int8_t>(xo);
    write.gain_offset_ch14 = static_cast<int8_t>(ch14);
    // The record is updated before the write, so it keeps the new values even when the write
    // fails.
    app.calib_write = write;
    sl_status_t status = sl_si91x_calibration_write(write);
    if (status != SL_STATUS_OK) {
        printf("Calibration data write failed: 0x%lx\r\n", hex(status));
        return;
    }
    puts("Calibration data write successful\r");
    // Reads back from the target just written, so the values printed are those the processor
    // stored, not the ones typed.
    sl_si91x_calibration_read_t target_record = {};
    target_record.target = write.target;
    sl_si91x_calibration_read_t read = {};
    status = sl_si91x_calibration_read(target_record, &read);
    if (status != SL_STATUS_OK) {
        printf("Calibration data read failed: 0x%lx\r\n", hex(status));
        return;
    }
    puts("Calibration data read successful\r");
    printf(
        "target %d, gain_offset_low:%d, gain_offset_2:%d, "
        "gain_offset_3:%d,xo_tune:%d,gain_offset_ch14:%d\r\n",
        read.target, read.gain_offset[0], read.gain_offset[1], read.gain_offset[2], read.xo_ctune,
        read.gain_offset_ch14);
}

void cmd_evm_offset(PipeSide*, OrvoString* args, void* context) {
    CalibrationApp& app = app_of(context);
    int32_t index = 0, offset = 0;
    // Both arguments are required: the index must fit 0-255 and the offset -128 to 127.
    if (!read_number(args, 0, UINT8_MAX, &index) || !read_number(args, INT8_MIN, INT8_MAX, &offset)) {
        puts("sl_evm_offset <index> <evm_offset>\r");
        return;
    }
    app.evm_offset.evm_offset_val = static_cast<uint8_t>(index);
    app.evm_offset.evm_offset = static_cast<int8_t>(offset);
    // Transmission is stopped while the offset is applied, and transmit_tx restarts it afterwards
    // whether or not the correction succeeded.
    sl_si91x_transmit_test_stop();
    const sl_status_t status = sl_si91x_evm_offset(&app.evm_offset);
    if (status == SL_STATUS_OK)
        puts("EVM offset correction successful\r");
    else
        printf("EVM offset correction failed: 0x%lx\r\n", hex(status));
    transmit_tx(app);
}

void cmd_evm_write(PipeSide*, OrvoString* args, void* context) {
    CalibrationApp& app = app_of(context);
    int32_t target = 0, flags = 0, offsets[5] = {};
    bool ok = read_number(args, SL_SI91X_BURN_INTO_EFUSE, SL_SI91X_BURN_INTO_FLASH, &target) &&
              read_number(args, 0, INT32_MAX, &flags);
    // Exactly five offsets must follow target and flags. Once a read fails, ok stays false and
    // later reads are skipped; leftover words fail the empty check below.
    for (int32_t& offset : offsets)
        ok = ok && read_number(args, INT8_MIN, INT8_MAX, &offset);
    if (!ok || !orvo_string_empty(args)) {
        puts(
            "sl_evm_write <target> <flags> <evm_offset_11B> <evm_offset_11G_36M_54M_11N_MCS3_MCS7> "
            "<evm_offset_11G_6M_24M_11N_MCS0_MCS2> <evm_offset_11N_MCS0>,<evm_offset_11N_MCS7>\r");
        return;
    }
    // A reference into the record: its fields change only after the whole line has validated, and
    // they stay changed if the write fails.
    sl_si91x_evm_write_t& write = app.evm_write;
    write.target = static_cast<uint8_t>(target);
    write.flags = static_cast<uint32_t>(flags);
    write.evm_offset_11B = static_cast<int8_t>(offsets[0]);
    write.evm_offset_11G_36M_54M_11N_MCS3_MCS7 = static_cast<int8_t>(offsets[1]);
    write.evm_offset_11G_6M_24M_11N_MCS0_MCS2 = static_cast<int8_t>(offsets[2]);
    write.evm_offset_11N_MCS0 = static_cast<int8_t>(offsets[3]);
    write.evm_offset_11N_MCS7 = static_cast<int8_t>(offsets[4]);
    const sl_status_t status = sl_si91x_evm_write(&write);
    if (status == SL_STATUS_OK)
        puts("EVM offset correction successful\r");
    else
        printf("EVM offset correction failed: 0x%lx\r\n", hex(status));
}

// Collects DPD values on each calibration channel and writes them; the first failure ends it.
sl_status_t process_dpd(CalibrationApp& app) {
    sl_status_t status = sl_si91x_transmit_test_stop();
    if (status != SL_STATUS_OK) {
        printf("Transmit failed to stop %lx\r\n", hex(status));
        return status;
    }
    puts("Transmit command stopped\r");
    // The copy overrides only the channel, so the loop runs with the stored power, rate and mode
    // and the record's channel is unchanged. A failing step returns at once and leaves
    // transmission stopped.
    sl_si91x_request_tx_test_info_t info = app.tx_test_info;
    for (uint8_t channel : kDpdChannels) {
        info.channel = channel;
        status = sl_si91x_transmit_test_start(&info);
        if (status != SL_STATUS_OK) {
            printf("Transmit failed with channel num %lx\r\n", static_cast<unsigned long>(channel));
            return status;
        }
        printf("Transmit command started with channel num %x\r\n", channel);
        orvo_delay_ms(kDpdStepMs);
        status = sl_si91x_transmit_test_stop();
        if (status != SL_STATUS_OK) {
            printf("Transmit failed to stop %lx\r\n", hex(status));
            return status;
        }
        orvo_delay_ms(kDpdStepMs);
        status = sl_si91x_dpd_calibration(&app.dpd);
        if (status != SL_STATUS_OK) {
            printf("rsi_calibration_dpd_failed %lx\r\n", hex(status));
            return status;
        }
        puts("calib val collect\r");
        orvo_delay_ms(kDpdStepMs);
    }
    // A fresh record carrying only the flash target and the DPD-coefficient flag, so the gain
    // offsets and crystal tune from sl_calib_write are not written again here.
    sl_si91x_calibration_write_t write = {};
    write.target = SL_SI91X_BURN_INTO_FLASH;
    write.flags = SL_SI91X_BURN_DPD_COEFFICIENTS;
    status = sl_si91x_calibration_write(write);
    if (status != SL_STATUS_OK) {
        printf("rsi_calib_write failed with error %lx\r\n", hex(status));
        return status;
    }
    puts("calib-write pass\r");
    return SL_STATUS_OK;
}

void cmd_dpd(PipeSide*, OrvoString*, void* context) {
    // Nothing restarts transmission afterwards; a set_ command or sl_evm_offset brings it back.
    const sl_status_t status = process_dpd(app_of(context));
    if (status == SL_STATUS_OK)
        puts("DPD calibration successful\r");
    else
        printf("DPD calibration failed: 0x%lx\r\n", hex(status));
}

// Notifications go through the shell rather than printf because the start hook runs outside a
// command; status defaults to 0 for formats without a conversion.
void notify(CalibrationApp& app, const char* format, unsigned long status = 0) {
    OrvoString* text = orvo_string_alloc();
    orvo_string_printf(text, format, status);
    cli_shell_notification_print(app.shell, text);
    orvo_string_free(text);
}

// Brings the processor up for calibration (taking it over from the Wi-Fi service, which holds it from
// boot) and puts a continuous wave on the air.
void wifi_calibration_start(CalibrationApp& app) {
    ORVO_LOG_I(kTag, "Starting");
    sl_status_t status =
        sl_net_init(SL_NET_WIFI_CLIENT_1_INTERFACE, &calibration_configuration, nullptr, nullptr);
    // If the interface is already up, it is torn down and brought up again with the calibration
    // configuration; a failure of the second attempt is reported below.
    if (status == SL_STATUS_ALREADY_INITIALIZED) {
        sl_net_deinit(SL_NET_WIFI_CLIENT_1_INTERFACE);
        status = sl_net_init(SL_NET_WIFI_CLIENT_1_INTERFACE, &calibration_configuration, nullptr, nullptr);
    }
    if (status != SL_STATUS_OK) {
        notify(app, "\e[31mFailed to start Wi-Fi client interface: 0x%lx\e[0m", hex(status));
        return;
    }
    // Settling run in the record's starting mode, which is continuous after set_defaults, before
    // switching to the DC continuous wave.
    sl_si91x_request_tx_test_info_t settle = app.tx_test_info;
    sl_si91x_transmit_test_start(&settle);
    orvo_delay_ms(kSettleMs);
    sl_si91x_transmit_test_stop();
    // The record's mode changes here, so later set_ commands keep transmitting a DC wave until
    // set_mode picks another mode.
    app.tx_test_info.mode = SL_SI91X_CONTINUOUS_WAVE_MODE_DC;
    status = sl_si91x_transmit_test_start(&app.tx_test_info);
    if (status == SL_STATUS_OK)
        notify(app, "Transmit test started");
    else
        notify(app, "Transmit test start failed: 0x%lx", hex(status));
}

// Needs no record: it stops transmission and deinitialises the interface brought up in the start
// hook.
void wifi_calibration_stop() {
    ORVO_LOG_I(kTag, "Stopping");
    sl_si91x_transmit_test_stop();
    sl_net_deinit(SL_NET_WIFI_CLIENT_1_INTERFACE);
}

// Command names as typed in the shell, each mapped to its handler, which receives the
// CalibrationApp as context.
constexpr CliNestedShellCommand kSubCommands[] = {
    {"set_channel", cmd_set_channel},
    {"set_power", cmd_set_power},
    {"set_mode", cmd_set_mode},
    {"set_rate", cmd_set_rate},
    {"sl_freq_offset", cmd_freq_offset},
    {"sl_calib_write", cmd_calib_write},
    {"sl_evm_offset", cmd_evm_offset},
    {"sl_evm_write", cmd_evm_write},
    {"sl_process_dpd_calibration", cmd_dpd},
};

}  // namespace

extern "C" void wifi_calibration_command(PipeSide* pipe, OrvoString* args, void* context) {
    (void)args;
    (void)context;
    // The app lives in this stack frame and is valid only while cli_nested_shell_run runs. The
    // lambdas capture nothing, so they convert to plain function pointers and recover the app from
    // context.
    CalibrationApp app = {};
    set_defaults(app);
    cli_nested_shell_run(
        {
            .motd = wifi_calibration_motd,
            .prompt = "wifi_calibration",
            .context = &app,
            .commands = kSubCommands,
            .shell_slot = &app.shell,
            .start = [](CliShell*,
                        void* context) { wifi_calibration_start(*static_cast<CalibrationApp*>(context)); },
            .stop = [](void*) { wifi_calibration_stop(); },
        },
        pipe);
}
