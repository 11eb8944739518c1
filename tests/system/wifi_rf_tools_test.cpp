// The Wi-Fi radio test shell with lab equipment around the device: a spectrum analyser that sees what the
// device transmits and a signal generator whose packets the device counts.
#include <filesystem>
#include <fstream>

#include "cli_session.h"
#include "device.h"
#include "shell_tool.h"
#include "sim/nwp/rf_test.h"
#include "sim/nwp/wifi.h"
#include "sim/world/lab.h"
#include "sim/world/world.h"

namespace {

using sim::nwp::Fault;
using sim::nwp::RfCall;
using sim::nwp::RfTest;
using test::CliSession;
using test::count_of;
using test::ShellTool;
using ::testing::HasSubstr;
using ::testing::Not;
namespace world = sim::world;

// Given to ToolShellTest as the tool's prompt, and handed to plain_notifications by statistics()
// together with the output.
constexpr const char* kPrompt = "wifi_rf_test";

// Fixture for the radio test tool; the calibration and wifi_cli_test fixtures below derive from it
// to reach the same world and lab. gtest builds a fresh fixture for each test, so generators and
// access points set in one test do not carry over to the next.
class WifiRfTestShell : public test::ToolShellTest {
  protected:
    // Boots, opens a session; `before` runs on the host before the tool is entered (to inject faults).
    void with_tool(std::function<void(ShellTool&, CliSession&)> body, std::function<void()> before = nullptr,
                   sim::Time limit = sim::seconds(600)) {
        // The default limit of 600 simulated seconds leaves room for the 260-report receive test,
        // which waits 60 s and then up to 240 s more.
        ToolShellTest::with_tool({.command = "wifi_rf_test",
                                  .prompt = kPrompt,
                                  .processor_up = true,
                                  .before = std::move(before),
                                  .limit = limit},
                                 std::move(body));
    }

    // Waits until the tool's start-up has notified `text`.
    static bool started(CliSession& cli, const std::string& text = "start_app: 1") {
        // The text may already sit in the output read so far, so that is checked first; only if it
        // is missing does read_until wait up to 5 s for more.
        return cli.output.find(text) != std::string::npos || cli.read_until(text, sim::seconds(5));
    }

    // Members are built in declaration order and destroyed in reverse, so air exists before lab
    // and outlives it.
    world::World air;  // declared first: the radio sees the latest world
    // Tests read lab.on_air() for the emission in progress (null when nothing transmits) and
    // lab.emissions() for every emission so far, each with a start and, once over, an end.
    world::Lab lab;
};

// Mode numbers follow the order of the set_mode variants (0 burst, 1 continuous, 2 cw, 3 cw_low, 4
// cw_high), matching the calibration tool's usage text.
TEST_F(WifiRfTestShell, StartsTheProcessorInTestModeAndTheAnalyserSeesABurst) {
    with_tool([&](ShellTool& tool, CliSession& cli) {
        EXPECT_THAT(tool.banner, HasSubstr("| Welcome to Wi-Fi RF test shell! |"));
        ASSERT_TRUE(started(cli)) << cli.output;
        EXPECT_THAT(cli.output, HasSubstr("[wifi_rf_test]\x1b[0m Wi-Fi initialization successful"));
        EXPECT_EQ(RfTest::current().oper_mode(), SL_SI91X_TRANSMIT_TEST_MODE);
        // Channels 1 to 13 lie 5 MHz apart from 2412 MHz, so channel 6 is 2412 + 5·5 = 2437 MHz;
        // channel 14 is the separate 2484 MHz.
        EXPECT_EQ(tool.run("set_channel 14"), "Channel set: 2484 MHz\r\n");
        EXPECT_EQ(tool.run("set_channel 6"), "Channel set: 2437 MHz\r\n");
        EXPECT_EQ(tool.run("set_power 5"), "Power set to 5\r\n");
        EXPECT_EQ(tool.run("set_rate 54"), "Rate set\r\n");
        // The emission reflects the settings made before the start: channel 6, 5 dBm, burst mode 0
        // and packets of 100 bytes.
        EXPECT_EQ(tool.run("tx_start"), "Transmit test start Success\r\n");
        ASSERT_NE(lab.on_air(), nullptr);
        const world::Emission on_air = *lab.on_air();
        EXPECT_EQ(on_air.channel, 6);
        EXPECT_EQ(on_air.rate, 140u);
        EXPECT_EQ(on_air.power_dbm, 5);
        EXPECT_EQ(on_air.mode, 0);
        EXPECT_EQ(on_air.length, 100);
        // Parameters are fixed while a test runs.
        EXPECT_EQ(tool.run("set_power 7"), "\x1b[31minvalid state 2; expected to be in state 0\r\n\x1b[0m");
        // One simulated second of sending, so the emission's packet count is close to one second's
        // rate when it is checked below.
        sim::wait(sim::seconds(1));
        EXPECT_EQ(tool.run("tx_stop"), "Transmit test stop Success\r\n");
        // A second stop finds nothing running and says so instead of reporting success again.
        EXPECT_EQ(tool.run("tx_stop"), "Transmit test not started\r\n");
        EXPECT_EQ(lab.on_air(), nullptr);
        // 100 bytes at 54 Mb/s: 20 us preamble, 14.8 us of data, 16 us gap: about 19 700 packets a second.
        EXPECT_GT(lab.emissions().back().packets, 19000u);
        EXPECT_LT(lab.emissions().back().packets, 21000u);
        ASSERT_TRUE(tool.leave());
        // The ordinary shell answers again once the tool has been left.
        EXPECT_THAT(cli.run("uptime"), HasSubstr("Uptime"));
    });
    // Checked after with_tool has returned, so the transmitter is off once the session is over.
    EXPECT_FALSE(RfTest::current().transmitting());
}

TEST_F(WifiRfTestShell, AContinuousWaveTestSettlesWith200MsOfContinuousTransmissionFirst) {
    with_tool([&](ShellTool& tool, CliSession& cli) {
        ASSERT_TRUE(started(cli));
        EXPECT_EQ(tool.run("set_mode cw_low"), "Mode set\r\n");
        EXPECT_EQ(tool.run("tx_start"), "Transmit test start Success\r\n");
        // A cw_low start yields two emissions: a continuous (mode 1) settling run followed by the
        // CW emission itself in mode 3.
        ASSERT_EQ(lab.emissions().size(), 2u);
        const world::Emission& settle = lab.emissions()[0];
        EXPECT_EQ(settle.mode, 1);
        // The settling emission has ended before the CW one began, so its end is set; it must last
        // 200 ms and at most 2 ms more.
        EXPECT_GE(*settle.end - settle.start, sim::ms(200));
        EXPECT_LT(*settle.end - settle.start, sim::ms(202));
        EXPECT_EQ(lab.emissions()[1].mode, 3);
        // Leaving the shell ends the test.
        ASSERT_TRUE(tool.leave());
        EXPECT_EQ(lab.on_air(), nullptr);
    });
}

TEST_F(WifiRfTestShell, BadArgumentsAreRefusedWithTheirTexts) {
    struct BadLine {
        const char* line;
        const char* answer;
    };
    // set_power takes 2 to 18 or exactly 127, so 1, 19 and 126 are out of bounds, while a word or
    // no argument gets the numeric-argument message.
    const BadLine lines[] = {
        {"set_power 1", "\x1b[31margument out of bounds; expected >= 2, <= 18, or 127\r\n\x1b[0m"},
        {"set_power 19", "\x1b[31margument out of bounds; expected >= 2, <= 18, or 127\r\n\x1b[0m"},
        {"set_power 126", "\x1b[31margument out of bounds; expected >= 2, <= 18, or 127\r\n\x1b[0m"},
        {"set_power high", "\x1b[31mexpected numeric argument\r\n\x1b[0m"},
        {"set_power", "\x1b[31mexpected numeric argument\r\n\x1b[0m"},
        {"set_channel 0", "\x1b[31margument out of bounds; expected >= 1, <= 14\r\n\x1b[0m"},
        {"set_channel 15", "\x1b[31margument out of bounds; expected >= 1, <= 14\r\n\x1b[0m"},
        {"set_mode", "\x1b[31mexpected string argument\r\n\x1b[0m"},
        {"set_mode pulse",
         "\x1b[31munrecognized variant\r\n\x1b[0mavailable "
         "variants:\r\nburst\r\ncontinuous\r\ncw\r\ncw_low\r\n"
         "cw_high\r\n"},
        {"rx 0", "\x1b[31margument out of bounds; expected >= 1, <= 65535\r\n\x1b[0m"},
    };
    // Every bad line is answered by the tool itself, so the session stays inside the tool for the
    // later accepted commands.
    with_tool([&](ShellTool& tool, CliSession& cli) {
        ASSERT_TRUE(started(cli));
        for (const BadLine& bad : lines)
            EXPECT_EQ(tool.run(bad.line), bad.answer) << bad.line;
        // An unknown rate name is answered with the list of rate variants; only a stretch of that
        // list is checked.
        const std::string rates = tool.run("set_rate MCS8");
        EXPECT_THAT(rates, HasSubstr("\r\nMCS7_SG\r\n802.11b_1\r\n802.11b_5.5\r\n802.11g\r\n802.11n\r\n"));
        // 127 is the one value above 18 that set_power accepts.
        EXPECT_EQ(tool.run("set_power 127"), "Power set to 127\r\n");
        EXPECT_EQ(tool.run("set_rate 802.11n"), "Rate set\r\n");
    });
}

// What the status thread notified, as plain lines.
std::string statistics(const std::string& output) {
    // Cuts the output at the first "Receive Statistics" so start-up notifications are left out; if
    // that text is absent, find gives npos and substr throws std::out_of_range.
    return test::plain_notifications(output.substr(output.find("Receive Statistics")), kPrompt);
}

TEST_F(WifiRfTestShell, ReceiveStatisticsCountTheGeneratorsPacketsAndAverageThem) {
    // Set before the tool starts: 1000 packets a second at 10 % errors make each one-second report
    // 900 passes and 100 failures at -40 dBm.
    lab.generator_on({.channel = 6, .packets_per_second = 1000, .error_rate = 0.1, .rssi_dbm = -40});
    sim::Time started_at = 0, finished_at = 0;
    with_tool([&](ShellTool& tool, CliSession& cli) {
        ASSERT_TRUE(started(cli));
        tool.run("set_channel 6");
        started_at = sim::now();
        // Asks for three reports; the tool answers at once and the reports arrive afterwards as
        // notifications.
        const std::string out = tool.run("rx 3");
        EXPECT_THAT(out, HasSubstr("Receive Statistics...\r\n"));
        EXPECT_THAT(out,
                    HasSubstr("NOTE: Receive stats testing should be done in a controlled environment (RF "
                              "shield box or chamber)."));
        // A second rx while reports are running is refused rather than restarted.
        EXPECT_EQ(tool.run("rx"), "Receive test already enabled\r\n");
        // This line follows the last report, so everything read up to it holds all three reports
        // and the totals.
        ASSERT_TRUE(cli.read_until("Start Statistic Report Success", sim::seconds(10))) << cli.output;
        finished_at = sim::now();
        const std::string stats = statistics(cli.output);
        // The same report three times, one per requested report.
        EXPECT_EQ(count_of(stats, "Rx Stats\r\ncrc_fail_cnt: 100\r\ncrc_pass_cnt: 900\r\nrssi: -40\r\n"), 3u)
            << stats;
        EXPECT_THAT(stats, HasSubstr("WIFI STATS Recieved packet# 3"));
        EXPECT_THAT(stats, Not(HasSubstr("packet# 4")));
        // 2700 passes of 3000 packets give 90 % and 300 failures give 10 %.
        EXPECT_THAT(stats, HasSubstr("CRC Average pass% = 90.000000,         CRC Average fail% = 10.000000"));
        // Three reports of 900 and 100 give 2700 and 300.
        EXPECT_THAT(stats, HasSubstr("Total : total_crc_pass 2700, total_crc_fail 300"));
        EXPECT_THAT(stats, HasSubstr("Stop Statistics Report"));
        // Reporting has ended once the summary is out.
        EXPECT_FALSE(RfTest::current().reporting());
        // Back in Idle: parameters can change again.
        EXPECT_EQ(tool.run("set_power 10"), "Power set to 10\r\n");
    });
    // The skipped first report, then three: four seconds.
    EXPECT_GE(finished_at - started_at, sim::seconds(4));
    // Bounded above too, so a run that waited an extra report would fail.
    EXPECT_LT(finished_at - started_at, sim::seconds(5));
}

TEST_F(WifiRfTestShell, ReportsWithoutPacketsAndMoreThan255ReportsAreCountedSoundly) {
    // Nothing on channel 1 for the first reports, then the generator starts.
    with_tool([&](ShellTool& tool, CliSession& cli) {
        ASSERT_TRUE(started(cli));
        // 260 reports are more than a single byte can count, so report numbers 256 and up show
        // whether the counter wraps.
        tool.run("rx 260");
        // A minute with nothing on channel 1 yields reports of zero packets before the generator
        // starts.
        sim::wait(sim::seconds(60));
        // 200 packets a second at 25 % errors give 150 passes and 50 failures per report.
        lab.generator_on({.channel = 1, .packets_per_second = 200, .error_rate = 0.25, .rssi_dbm = -60});
        // The roughly 200 remaining reports at one a second fit within the 240 s wait.
        ASSERT_TRUE(cli.read_until("Start Statistic Report Success", sim::seconds(240))) << cli.output.size();
        EXPECT_THAT(statistics(cli.output), HasSubstr("Total : total_crc_pass "));
        const std::string stats = statistics(cli.output);
        EXPECT_THAT(stats, HasSubstr("crc_fail_cnt: 0\r\ncrc_pass_cnt: 0\r\n"));
        EXPECT_THAT(stats, HasSubstr("WIFI STATS Recieved packet# 256\r\n"));
        EXPECT_THAT(stats, HasSubstr("WIFI STATS Recieved packet# 260\r\n"));
        // Only the seconds with packets make the averages.
        EXPECT_THAT(stats, HasSubstr("CRC Average pass% = 75.000000,         CRC Average fail% = 25.000000"));
        EXPECT_THAT(stats, Not(HasSubstr("nan")));
    });
}

// A start-up call to fail and the text the tool prints when it fails.
struct StartFault {
    RfCall call;
    const char* text;
};

// Lets gtest show the parameter by its text instead of its raw bytes.
void PrintTo(const StartFault& fault, std::ostream* os) {
    *os << fault.text;
}

// Parameterized by StartFault; each instance fails one start-up step.
class WifiRfTestStartFault : public WifiRfTestShell, public ::testing::WithParamInterface<StartFault> {};

TEST_P(WifiRfTestStartFault, IsShownAndTheShellStaysUsable) {
    with_tool(
        [&](ShellTool& tool, CliSession& cli) {
            // The failure text takes the place of "start_app: 1" as the sign that start-up is
            // over.
            ASSERT_TRUE(started(cli, GetParam().text)) << cli.output;
            EXPECT_THAT(cli.output, Not(HasSubstr("start_app: 1")));
            // Channel 3 is 2412 + 2·5 = 2422 MHz; the tool keeps taking settings after the failed
            // start.
            EXPECT_EQ(tool.run("set_channel 3"), "Channel set: 2422 MHz\r\n");
            ASSERT_TRUE(tool.leave());
            EXPECT_THAT(cli.run("uptime"), HasSubstr("Uptime"));
        },
        [] { RfTest::current().fail(GetParam().call, {.status = 0x21}); });
}

// Instances are named Init and Antenna by their index in the value list, so the list order must
// match.
INSTANTIATE_TEST_SUITE_P(
    Steps, WifiRfTestStartFault,
    ::testing::Values(StartFault{RfCall::Init, "Failed to start Wi-Fi client interface: 0x21"},
                      StartFault{RfCall::Antenna, "Failed to start set Antenna: 0x21"}),
    [](const auto& info) { return info.index == 0 ? std::string("Init") : std::string("Antenna"); });

TEST_F(WifiRfTestShell, AFailedTransmitStartIsReportedAndStopStillWorks) {
    with_tool([&](ShellTool& tool, CliSession& cli) {
        ASSERT_TRUE(started(cli));
        // Injected after start-up, so only the next transmit start sees the failure.
        RfTest::current().fail(RfCall::TransmitStart, {.status = 0x21});
        EXPECT_EQ(tool.run("tx_start"), "\x1b[31mTransmit test start failed 0x21\r\n\x1b[0m");
        EXPECT_EQ(lab.on_air(), nullptr);
        // Stop still reports success after a failed start, unlike the "not started" answer when
        // nothing was ever started.
        EXPECT_EQ(tool.run("tx_stop"), "Transmit test stop Success\r\n");
        RfTest::current().fail(RfCall::StatisticsStart, {.status = 0x21});
        // The statistics start fails the same way and is reported inside the rx output.
        EXPECT_THAT(tool.run("rx 2"), HasSubstr("Failed to start statistics report: 0x21"));
        // After both failures the tool accepts parameter changes, as it does only in state 0.
        EXPECT_EQ(tool.run("set_power 4"), "Power set to 4\r\n");
    });
}

}  // namespace

// --- wifi_calibration ---

namespace {

// Fixture for the calibration tool, using the same world and lab as the radio test fixture.
class WifiCalibrationShell : public WifiRfTestShell {
  protected:
    // A limit of 120 s unless a test passes its own; no `before` hook is offered.
    void with_calibration(std::function<void(ShellTool&, CliSession&)> body,
                          sim::Time limit = sim::seconds(120)) {
        // Unlike the radio test tool, no fault can be injected before this tool starts.
        ToolShellTest::with_tool({.command = "wifi_calibration",
                                  .prompt = "wifi_calibration",
                                  .processor_up = true,
                                  .limit = limit},
                                 [&](ShellTool& tool, CliSession& cli) {
                                     // The calibration tool starts transmitting by itself, so each
                                     // body runs only after "Transmit test started" appears.
                                     ASSERT_TRUE(started(cli, "Transmit test started")) << cli.output;
                                     body(tool, cli);
                                 });
    }
};

TEST_F(WifiCalibrationShell, StartsAContinuousWaveAndRestartsItOnEachSetting) {
    with_calibration([&](ShellTool& tool, CliSession&) {
        EXPECT_THAT(tool.banner, HasSubstr("| Welcome to Wi-Fi calibration shell! |"));
        // Start-up leaves a continuous settling run (mode 1) followed by a CW emission (mode 2) at
        // 12 dBm with a length of 30.
        ASSERT_EQ(lab.emissions().size(), 2u);
        EXPECT_EQ(lab.emissions()[0].mode, 1);
        ASSERT_NE(lab.on_air(), nullptr);
        EXPECT_EQ(lab.on_air()->mode, 2);
        EXPECT_EQ(lab.on_air()->power_dbm, 12);
        EXPECT_EQ(lab.on_air()->length, 30);
        // The time taken by set_channel is measured to confirm the restart sequence ran.
        const sim::Time before = sim::now();
        EXPECT_EQ(tool.run("set_channel 6"), "Transmit test started\r\n");
        // Stop, 200 ms, 200 ms of continuous transmission, stop, 200 ms, start.
        EXPECT_GE(sim::now() - before, sim::ms(600));
        ASSERT_NE(lab.on_air(), nullptr);
        EXPECT_EQ(lab.on_air()->channel, 6);
        // The second-to-last emission is the settling run of this restart; the last is the new CW
        // one on channel 6.
        EXPECT_EQ(lab.emissions()[lab.emissions().size() - 2].mode, 1);
        EXPECT_EQ(tool.run("set_power 127"), "Transmit test started\r\n");
        EXPECT_EQ(lab.on_air()->power_dbm, 127);
        EXPECT_EQ(tool.run("set_mode 0"), "Transmit test started\r\n");
        EXPECT_EQ(lab.on_air()->mode, 0);
        // The restart is printed before the rate confirmation.
        EXPECT_EQ(tool.run("set_rate MCS7"), "Transmit test started\r\nRate set\r\n");
        EXPECT_EQ(lab.on_air()->rate, 263u);
        // A frequency offset is applied without restarting the transmission, unlike the other
        // settings.
        EXPECT_EQ(tool.run("sl_freq_offset -12"), "Frequency offset correction successful\r\n");
        EXPECT_EQ(RfTest::current().carrier_correction_khz(), -12);
        EXPECT_EQ(tool.run("sl_evm_offset 1 12"),
                  "EVM offset correction successful\r\nTransmit test started\r\n");
        // The offset of 12 is recorded under index 1, the index given on the line.
        EXPECT_EQ(RfTest::current().applied_evm_offsets().at(1), 12);
        ASSERT_TRUE(tool.leave());
        EXPECT_EQ(lab.on_air(), nullptr);
    });
}

TEST_F(WifiCalibrationShell, ArgumentsOutsideTheirFieldsGetTheUsage) {
    struct BadLine {
        const char* line;
        const char* answer;
    };
    // Shared by every malformed sl_calib_write line below.
    const std::string calib_usage =
        "sl_calib_write <target> <flags> <gain_offset_low> <gain_offset_mid> <gain_offset_high> <xo_ctune> "
        "<gain_offset_ch14>\r\n";
    // Compared with lines accepted elsewhere in this file, the calib lines differ in argument
    // count, in target 2 or in a gain of 200; channel 14, accepted by the radio test tool, is
    // refused here.
    const BadLine lines[] = {
        {"set_channel", "set_channel <channel> 1-13, 1-2412Mhz, 6-2437Mhz, 13-2472Mhz\r\n"},
        {"set_channel 14", "Invalid channel number\r\n"},
        {"set_power", "set_power <power>  default=12, 2-18dBm, 127-max power\r\n"},
        {"set_power 19", "Invalid power value\r\n"},
        {"set_mode 5", "set_mode <index> 0-Burst, 1-Continuos, 2-CW, 3-CW-2,5, 4-CW+5\r\n"},
        {"sl_freq_offset", "sl_freq_offset <freq_offset_in_KHz>\r\n"},
        {"sl_calib_write 1 6", calib_usage.c_str()},
        {"sl_calib_write 2 6 1 1 1", calib_usage.c_str()},
        {"sl_calib_write 1 6 200 0 0", calib_usage.c_str()},
        {"sl_calib_write 1 6 0 0 0 0 0 0", calib_usage.c_str()},
        {"sl_evm_offset 1", "sl_evm_offset <index> <evm_offset>\r\n"},
    };
    with_calibration([&](ShellTool& tool, CliSession&) {
        // Taken before the bad lines so any restart they caused would show as extra emissions.
        const size_t emissions = lab.emissions().size();
        for (const BadLine& bad : lines)
            EXPECT_EQ(tool.run(bad.line), bad.answer) << bad.line;
        // sl_evm_write with too few offsets also gets its usage.
        EXPECT_THAT(tool.run("sl_evm_write 1 2 1 2 3"), HasSubstr("sl_evm_write <target> <flags>"));
        // Nothing was restarted or written.
        EXPECT_EQ(lab.emissions().size(), emissions);
        // Target 1's memory holds no write, so none of the malformed calibration lines got
        // through.
        EXPECT_EQ(RfTest::current().memory(1).written, 0);
    });
}

TEST_F(WifiCalibrationShell, CalibrationWritesReadBackAndStayInTheStateDirectory) {
    with_calibration([&](ShellTool& tool, CliSession&) {
        // The read-back shows every value of the first write: low 3, mid -2, high 5, crystal tune
        // 90 and channel-14 offset 4.
        EXPECT_EQ(tool.run("sl_calib_write 1 14 3 -2 5 90 4"),
                  "Calibration data write successful\r\nCalibration data read successful\r\n"
                  "target 1, gain_offset_low:3, gain_offset_2:-2, "
                  "gain_offset_3:5,xo_tune:90,gain_offset_ch14:4\r\n");
        // Without the crystal tune and channel 14 the record's values are used.
        EXPECT_THAT(tool.run("sl_calib_write 1 6 1 1 1"), HasSubstr("xo_tune:90,gain_offset_ch14:4\r\n"));
        // Target 1, flags 2, then five offsets; the third, 10, lands in evm_offset[2] checked
        // below.
        EXPECT_EQ(tool.run("sl_evm_write 1 2 0 0 10 0 0"), "EVM offset correction successful\r\n");
        // Only the read fails, so the write of 2 2 2 is stored.
        RfTest::current().fail(RfCall::CalibrationRead, {.status = 0x21});
        EXPECT_EQ(tool.run("sl_calib_write 1 6 2 2 2"),
                  "Calibration data write successful\r\nCalibration data read failed: 0x21\r\n");
        // The write itself fails, so 7 7 7 never reaches the stored record.
        RfTest::current().fail(RfCall::CalibrationWrite, {.status = 0x21});
        EXPECT_EQ(tool.run("sl_calib_write 1 6 7 7 7"), "Calibration data write failed: 0x21\r\n");
    });
    // What a restarted processor reads from its flash.
    std::ifstream file(std::filesystem::path(sim::nwp::state_dir()) / RfTest::kCalibrationFile,
                       std::ios::binary);
    // Reads two Calibration records raw from the file; index 1 holds what target 1 wrote.
    std::array<RfTest::Calibration, 2> stored{};
    ASSERT_TRUE(file.read(reinterpret_cast<char*>(stored.data()), sizeof stored));
    // 2 is from the last successful write; the failed write's 7 is absent.
    EXPECT_EQ(stored[1].gain_offset_low, 2);
    // 90 and 4 remain from the first write, since later lines left those fields out.
    EXPECT_EQ(stored[1].xo_ctune, 90);
    EXPECT_EQ(stored[1].gain_offset_ch14, 4);
    EXPECT_EQ(stored[1].evm_offset[2], 10);
    EXPECT_EQ(stored[0].written, 0) << "nothing went into the fuses";
}

TEST_F(WifiCalibrationShell, DpdRunsOverItsSixChannelsAndWritesTheResults) {
    sim::Time took = 0;
    with_calibration([&](ShellTool& tool, CliSession&) {
        const size_t first = lab.emissions().size();
        const sim::Time start = sim::now();
        // The run takes about 18 s, so the default read limit is raised to 30 s.
        const std::string out = tool.run("sl_process_dpd_calibration", sim::seconds(30));
        took = sim::now() - start;
        // Channel numbers print in hexadecimal: 11 and 13 appear as b and d.
        EXPECT_THAT(out,
                    HasSubstr("Transmit command stopped\r\nTransmit command started with channel num 1\r\n"
                              "calib val collect\r\nTransmit command started with channel num 3\r\n"));
        EXPECT_THAT(
            out, HasSubstr("channel num b\r\ncalib val collect\r\nTransmit command started with channel num "
                           "d\r\ncalib val collect\r\ncalib-write pass\r\nDPD calibration successful\r\n"));
        // One emission per DPD channel, six in all.
        ASSERT_EQ(lab.emissions().size(), first + 6);
        const uint8_t channels[] = {1, 3, 6, 8, 11, 13};
        uint16_t bits = 0;
        for (size_t i = 0; i < 6; ++i) {
            const world::Emission& e = lab.emissions()[first + i];
            EXPECT_EQ(e.channel, channels[i]);
            // Each channel transmits for 1 s to 1.01 s.
            EXPECT_GE(*e.end - e.start, sim::seconds(1));
            EXPECT_LT(*e.end - e.start, sim::ms(1010));
            // Bit (channel − 1) for channels 1, 3, 6, 8, 11 and 13 gives 1 + 4 + 32 + 128 + 1024 +
            // 4096 = 5285 (0x14A5).
            bits |= static_cast<uint16_t>(1u << (channels[i] - 1));
        }
        EXPECT_EQ(RfTest::current().memory(1).dpd_channels, bits);
        EXPECT_EQ(RfTest::current().dpd_power_index(), 127);
    });
    // Three seconds a channel.
    EXPECT_GE(took, sim::seconds(18));
    // 6 channels × 3 s = 18 s, with under a second to spare.
    EXPECT_LT(took, sim::seconds(19));
}

// A call to fail during DPD, the fault with how many calls pass first, and the line the tool
// prints for it.
struct DpdFault {
    RfCall call;
    Fault fault;
    const char* text;
};

// Only the text's first line, up to the carriage return, names the instance in gtest output.
void PrintTo(const DpdFault& fault, std::ostream* os) {
    const std::string text = fault.text;
    *os << text.substr(0, text.find('\r'));
}

class WifiCalibrationDpdFault : public WifiCalibrationShell,
                                public ::testing::WithParamInterface<DpdFault> {};

TEST_P(WifiCalibrationDpdFault, EndsTheRunWithItsTextAndWritesNothing) {
    with_calibration([&](ShellTool& tool, CliSession&) {
        // Injected after start-up, so the skip counts start from the DPD run's own calls.
        RfTest::current().fail(GetParam().call, GetParam().fault);
        const std::string out = tool.run("sl_process_dpd_calibration", sim::seconds(30));
        EXPECT_THAT(out, HasSubstr(GetParam().text));
        EXPECT_THAT(out, HasSubstr("DPD calibration failed: 0x21\r\n"));
        EXPECT_THAT(out, Not(HasSubstr("calib-write pass")));
        // No channel bits are written when the run fails part-way or at the final write.
        EXPECT_EQ(RfTest::current().memory(1).dpd_channels, 0);
    });
}

// skip 2 lets the starts on channels 1 and 3 through and fails the third, channel 6; the DPD texts
// print status 0x21 as plain 21. Instances are named by index.
INSTANTIATE_TEST_SUITE_P(
    Steps, WifiCalibrationDpdFault,
    ::testing::Values(
        DpdFault{
            RfCall::TransmitStart, {.skip = 2, .status = 0x21}, "Transmit failed with channel num 6\r\n"},
        DpdFault{RfCall::TransmitStop, {.skip = 1, .status = 0x21}, "Transmit failed to stop 21\r\n"},
        DpdFault{RfCall::Dpd, {.skip = 3, .status = 0x21}, "rsi_calibration_dpd_failed 21\r\n"},
        DpdFault{RfCall::CalibrationWrite, {.status = 0x21}, "rsi_calib_write failed with error 21\r\n"}),
    [](const auto& info) { return std::to_string(info.index); });

}  // namespace

// --- wifi_cli_test ---

namespace {

// Fixture for the wifi_cli_test command, run from the regular shell without entering a tool.
class WifiCliTest : public WifiRfTestShell {
  protected:
    // Boots, waits for the link, opens a shell session and brings the processor up before the body
    // runs.
    void with_session(std::function<void(CliSession&)> body) {
        boot();
        as_host([&] {
            ASSERT_TRUE(link_up());
            CliSession cli(link());
            ASSERT_TRUE(cli.open());
            processor_up();
            body(cli);
        });
    }
};

TEST_F(WifiCliTest, WithoutAKnownCommandItPrintsItsUsage) {
    with_session([&](CliSession& cli) {
        // Neither a bare command nor an unknown subcommand does anything but print the usage.
        for (const char* line : {"wifi_cli_test", "wifi_cli_test wifi_start"})
            EXPECT_THAT(cli.run(line),
                        HasSubstr("Usage:\r\nwifi_cli_test <cmd> <args>\r\nCmd list:\r\n\twifi_init"))
                << line;
    });
}

TEST_F(WifiCliTest, StartsEachModeOnceTheProcessorIsFree) {
    struct Mode {
        const char* line;
        const char* text;
        uint16_t oper_mode;
    };
    // wifi_init without a mode number starts STA + AP; each line is followed by the operating mode
    // the processor must then be in.
    const Mode modes[] = {
        {"wifi_cli_test wifi_init 0", "Started client mode\r\n", 0},
        {"wifi_cli_test wifi_init 1", "Started AP mode\r\n", 6},
        {"wifi_cli_test wifi_init", "Started STA + AP mode\r\n", 9},
        {"wifi_cli_test wifi_init 3", "Started enterprise client mode\r\n", 2},
        {"wifi_cli_test wifi_init 4", "Started BLE Coex mode\r\n", 0},
        {"wifi_cli_test wifi_init 6", "Started Transmit Test mode\r\n", 8},
    };
    with_session([&](CliSession& cli) {
        // The Wi-Fi service holds the processor from boot.
        EXPECT_THAT(cli.run("wifi_cli_test wifi_init 0"),
                    HasSubstr("Failed to start Wi-Fi interface: 0x12\r\n"));
        // The first deinit frees the processor; a second finds the interface already stopped and
        // fails with 0x11.
        EXPECT_THAT(cli.run("wifi_cli_test wifi_deinit"), Not(HasSubstr("Failed")));
        EXPECT_THAT(cli.run("wifi_cli_test wifi_deinit"),
                    HasSubstr("Failed to stop Wi-Fi interface: 0x11\r\n"));
        // Each mode is stopped again so the next init finds the processor free.
        for (const Mode& mode : modes) {
            EXPECT_THAT(cli.run(mode.line), HasSubstr(mode.text)) << mode.line;
            EXPECT_EQ(RfTest::current().oper_mode(), mode.oper_mode) << mode.line;
            cli.run("wifi_cli_test wifi_deinit");
        }
        // Mode 5 and a non-numeric mode are both refused with the same text.
        for (const char* line : {"wifi_cli_test wifi_init 5", "wifi_cli_test wifi_init client"})
            EXPECT_THAT(cli.run(line), HasSubstr("Selected Wi-Fi mode is not supported. Try 'help'")) << line;
    });
}

TEST_F(WifiCliTest, ScansTheNetworksAroundTheDevice) {
    // Both access points exist before boot, so the scan below finds exactly two.
    air.add_access_point("Lab AP", world::Security::Wpa2, "secret12", 11, -48);
    air.add_access_point("Open One", world::Security::Open, "", 1, -70);
    with_session([&](CliSession& cli) {
        cli.run("wifi_cli_test wifi_deinit");
        // With the interface stopped, a scan fails with the same 0x11 as a second deinit.
        EXPECT_THAT(cli.run("wifi_cli_test wifi_scan"), HasSubstr("Failed to scan Wi-Fi: 0x11\r\n"));
        cli.run("wifi_cli_test wifi_init 0");
        const std::string out = cli.run("wifi_cli_test wifi_scan");
        EXPECT_THAT(out, HasSubstr("Scanning...\r\n2 scan results:\r\nSSID"));
        // The BSSID column is 17 characters of upper-case hex digits and colons; the two rows are
        // checked separately, so their order is not fixed.
        EXPECT_THAT(out, ::testing::ContainsRegex("Open One +OPEN +INFRA +[0-9A-F:]{17} +1 +-70\r\n"));
        // Lab AP's row must be the last one, straight before "End".
        EXPECT_THAT(out, ::testing::ContainsRegex("Lab AP +WPA2 +INFRA +[0-9A-F:]{17} +11 +-48\r\nEnd\r\n"));
    });
}

}  // namespace
