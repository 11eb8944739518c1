// Board support: the start-up, the status light's PWM, the encoder's decoder, the random generator, delays
// and the device properties.
#include <functional>
#include <numeric>

#include "chip_peripherals.h"
#include "hal_fixture.h"
#include "mmio.h"
#include "orvo/core/pubsub.h"
#include "orvo/core/record.h"
#include "orvo/core/thread.h"
#include "orvo/core/version.h"
#include "chip_memory.h"
#include "orvo_hal_cortex.h"
#include "orvo_hal_dma.h"
#include "orvo_hal_info.h"
#include "orvo_hal_pwm.h"
#include "orvo_hal_qei.h"
#include "orvo_hal_random.h"
#include "sim/nwp/boot_record.h"
#include "sim/nwp/wifi.h"

using namespace test;
using sim::ms;
using sim::us;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::Pair;

// The lambda handed to boot_hal runs on the simulated chip and only copies register values out
// through its reference captures; every check comes after expect_clean_end, so a failed boot is
// reported there first.
TEST_F(HalTest, StartUpRunsTheCoreFromThePllAndSetsUpEveryInterruptPriority) {
    uint32_t core_source = 0, qspi_source = 0;
    boot_hal([&] {
        // Masking with 7u keeps the low three bits, which the checks compare against the
        // clock-source constants; the QSPI clock is expected on the interface PLL, not on the
        // core's PLL.
        core_source = mmio_read32(CHIP_SOC_CLK_CORE_CONFIG) & 7u;
        qspi_source = mmio_read32(CHIP_SOC_CLK_QSPI_CONFIG) & 7u;
    });
    expect_clean_end();
    // 180 MHz agrees with the PWM test's period: 180000000 / 3000 Hz = 60000 counts.
    EXPECT_EQ(SystemCoreClock, 180000000u);
    EXPECT_EQ(core_source, CHIP_CLK_CORE_SOURCE_SOC_PLL);
    EXPECT_EQ(qspi_source, CHIP_CLK_QSPI_SOURCE_INTF_PLL);
    // Both pad-selection words are compared whole, so any pad the start-up claims or leaves alone
    // changes them.
    EXPECT_EQ(soc().pad_selection().value(0), 0x003FFDFEu);
    EXPECT_EQ(soc().pad_selection().value(1), 0x00000FCEu);

    sim::soc::Cpu& core = cpu();
    // Shifting the raw priority right by two gives the level the checks use: a raw 60 reads as 15,
    // a raw 20 as 5.
    auto priority = [&](int exception) { return core.priority(exception) >> 2; };
    // SVCall is expected at level 0, the most urgent on a Cortex-M, and PendSV and SysTick at 15,
    // the least urgent checked here.
    EXPECT_EQ(priority(sim::soc::kSvCall), 0);
    EXPECT_EQ(priority(sim::soc::kPendSv), 15);
    EXPECT_EQ(priority(sim::soc::kSysTick), 15);
    // Each listed interrupt is checked as exception 16 + irq, because exception numbers put
    // external interrupts after the 16 system exceptions; every one must sit at level 5 and be
    // enabled.
    for (int irq : {52, 53, 54, 55, 56, 57, 58, 59, CHIP_IRQ_ULP_GPIO, CHIP_IRQ_UULP_GPIO}) {
        EXPECT_EQ(priority(16 + irq), 5) << irq;
        EXPECT_TRUE(core.is_enabled(16 + irq)) << irq;
    }
    // At level 10 the uDMA handler can be preempted by the level-5 interrupts above and can itself
    // preempt PendSV and SysTick.
    EXPECT_EQ(priority(16 + CHIP_IRQ_UDMA), 10);
    EXPECT_TRUE(core.is_enabled(16 + CHIP_IRQ_UDMA));
    // With MemManage, BusFault and UsageFault enabled, each of these faults goes to its own
    // handler instead of escalating to HardFault.
    for (int fault : {sim::soc::kMemManage, sim::soc::kBusFault, sim::soc::kUsageFault})
        EXPECT_TRUE(core.is_enabled(fault)) << fault;
    // The input pins wait as inputs with their pulls: the buttons idle high.
    EXPECT_TRUE(soc().pins().level(sim::soc::board::sw_kelo));
    EXPECT_TRUE(soc().pins().level(sim::soc::board::sw_ok));

    // The escape sequences are ANSI colour codes: info lines start green, the debug line blue, and
    // each resets the colour before its text.
    const std::string info = "\x1b[0;32m[I]";
    // Comparing the whole log pins the order of the start-up steps, clock, random generator,
    // interrupts, then resources, so reordering them or adding a log line fails this test.
    EXPECT_EQ(log, "0 " + info + "[OrvoHalClock] \x1b[0mInit OK\r\n" +          //
                       "0 \x1b[0;34m[D][RNG] \x1b[0mInitializing RNG\r\n" +     //
                       "0 " + info + "[OrvoHalInterrupt] \x1b[0mInit OK\r\n" +  //
                       "0 " + info + "[OrvoHalResources] \x1b[0mInit OK\r\n");
}

// The light is sampled three times in one run: before start, right after the colour is set, and
// after stop.
TEST_F(HalTest, TheLightShowsEachColourAsItsShareOfA3kHzPeriod) {
    sim::soc::LightSample before, lit, stopped;
    boot_hal([&] {
        before = soc().light().now();
        orvo_hal_pwm_start();
        orvo_hal_pwm_set_rgb(255, 128, 0);
        lit = soc().light().now();
        orvo_hal_pwm_stop();
        stopped = soc().light().now();
    });
    expect_clean_end();
    EXPECT_THAT(before.levels(), ElementsAre(0.0, 0.0, 0.0));
    // A 60000-count period reading as 3000 Hz means counts of 1/180 MHz: 3000 × 60000 = 180000000.
    EXPECT_EQ(lit.red.pwm.period, 60000u);
    EXPECT_EQ(lit.red.pwm.duty, 59765u);  // 255/256 of the period
    // Each duty is period × value / 256 rounded down: 60000 × 128 / 256 = 30000 for green, 60000 ×
    // 255 / 256 = 59765.625 cut to 59765 for red, and 0 for blue.
    EXPECT_EQ(lit.green.pwm.duty, 30000u);
    EXPECT_EQ(lit.blue.pwm.duty, 0u);
    EXPECT_DOUBLE_EQ(lit.red.pwm.frequency_hz(), 3000.0);
    EXPECT_THAT(lit.levels(), ElementsAre(59765.0 / 60000.0, 0.5, 0.0));
    EXPECT_THAT(stopped.levels(), ElementsAre(0.0, 0.0, 0.0));
    // Stop both zeroes every level and takes the red pin off the PWM output.
    EXPECT_FALSE(stopped.red.routed);
}

TEST_F(HalTest, TheEncoderReportsSignedDeltasWhileTurningAndRestartsAfterAPause) {
    // The callback lambda captures nothing, so it can only reach the collected deltas through this
    // static.
    static std::vector<int> deltas;
    std::vector<int> first_turn, second_turn;
    // Starting at 1 makes the zero check below fail if the lambda never gets as far as the
    // register read.
    uint32_t window_timer_at_rest = 1;
    boot_hal([&] {
        orvo_hal_qei_init();
        orvo_hal_qei_set_delta_pos_callback([](int16_t delta, void*) { deltas.push_back(delta); }, nullptr);
        soc().encoder().turn(7, ms(3));
        // 100 ms is ten of the 10 ms velocity windows, time for the rest of the steps to be
        // reported and for the decoder to come to rest before the copy.
        orvo_delay_ms(100);
        first_turn = deltas;
        // Clearing between turns keeps the second list to the reverse turn alone.
        deltas.clear();
        soc().encoder().turn(-4, ms(3));
        orvo_delay_ms(100);
        second_turn = deltas;
        window_timer_at_rest = mmio_read32(CHIP_QEI_VELOCITY_CTRL);
    });
    expect_clean_end();
    // The first step starts a turn; the velocity windows (10 ms) report the rest as it comes.
    ASSERT_GE(first_turn.size(), 2u);
    EXPECT_EQ(first_turn.front(), 1);
    // The sums, 7 here and −4 below, show that no step is lost or counted twice however the
    // windows split the turn.
    EXPECT_EQ(std::accumulate(first_turn.begin(), first_turn.end(), 0), 7);
    for (int delta : first_turn)
        EXPECT_GT(delta, 0);
    ASSERT_GE(second_turn.size(), 2u);
    EXPECT_EQ(second_turn.front(), -1);
    EXPECT_EQ(std::accumulate(second_turn.begin(), second_turn.end(), 0), -4);
    // The counter is expected at 0 although the net turn is 7 − 4 = 3 steps, so the reported
    // deltas are not read off an absolute position.
    EXPECT_EQ(soc().encoder().position(), 0);
    // At rest the decoder waits for the next step, with its window timer stopped.
    EXPECT_EQ(window_timer_at_rest, 0u);
}

TEST_F(HalTest, RandomFillWritesExactlyTheBufferWithFreshValues) {
    // second starts zeroed by {} so the all-zero check below means something; first gets a 0xEE
    // guard pattern next.
    std::array<uint8_t, 16> first{}, second{};
    uint32_t running_after = 1;
    boot_hal([&] {
        first.fill(0xEE);
        orvo_hal_random_fill_buf(first.data(), 13);  // three words and one byte of a fourth
        orvo_hal_random_fill_buf(second.data(), second.size());
        running_after = mmio_read32(CHIP_HWRNG_CTRL);
    });
    expect_clean_end();
    // Bytes 13 to 15 must still be 0xEE: a fill that wrote the fourth word whole would overwrite
    // them.
    EXPECT_EQ(first[13], 0xEE);
    EXPECT_EQ(first[14], 0xEE);
    EXPECT_EQ(first[15], 0xEE);
    EXPECT_NE(std::vector<uint8_t>(first.begin(), first.begin() + 13),
              std::vector<uint8_t>(second.begin(), second.begin() + 13));
    EXPECT_NE(std::count(second.begin(), second.end(), 0), 16);
    // The control register reads 0 after the fills, so the generator is expected stopped between
    // requests.
    EXPECT_EQ(running_after, 0u);
}

TEST_F(HalTest, DmaOfWordsAddressesEachItemByItsWidth) {
    static std::array<uint32_t, 16> source, destination;
    static uint32_t done_in = 0;
    // Each word holds four equal bytes, 0x01010101 for item 0 up to 0x10101010 for item 15, so a
    // copy that stepped by the wrong width or dropped an item leaves a visible mismatch.
    for (size_t i = 0; i < source.size(); i++)
        source[i] = 0x01010101u * static_cast<uint32_t>(i + 1);
    uint32_t bus_error = 1;
    boot_hal([&] {
        // The callback records the active exception number from IPSR, nonzero only inside a
        // handler; the check below expects the uDMA interrupt's, 16 + CHIP_IRQ_UDMA.
        orvo_hal_dma_set_callback(
            0, [](void*) { done_in = __get_IPSR(); }, nullptr);
        // Both sides move and advance 32 bits per item and count is in items, so 16 items copy all
        // 64 bytes.
        const OrvoHalDmaTransfer transfer = {
            .src_address = chip_bus_address(source.data()),
            .dst_address = chip_bus_address(destination.data()),
            .count = static_cast<uint32_t>(source.size()),
            .type = OrvoHalDmaTransferTypeAuto,
            .src_width = OrvoHalDmaDataWidth32,
            .src_increment = OrvoHalDmaAddressIncrement32,
            .dst_width = OrvoHalDmaDataWidth32,
            .dst_increment = OrvoHalDmaAddressIncrement32,
        };
        orvo_hal_dma_init_channel(0, &transfer);
        mmio_write32(CHIP_UDMA_SW_REQUEST, 1u << 0);  // a memory transfer starts on software's request
        // On a timeout the ASSERT leaves the lambda before the error register is read, so
        // bus_error stays 1 and fails its check too.
        ASSERT_TRUE(wait_until([] { return done_in != 0; }, ms(10)));
        bus_error = mmio_read32(CHIP_UDMA_ERR_CLR);
    });
    expect_clean_end();
    EXPECT_EQ(destination, source);
    EXPECT_EQ(done_in, 16u + CHIP_IRQ_UDMA);
    EXPECT_EQ(bus_error, 0u);
}

// The delay must land less than one microsecond above 250 µs, and a timer of 1000 taken just
// before a 1000 µs delay must read unexpired at first and expired afterwards.
TEST_F(HalTest, DelaysAndTimersCountCoreCycles) {
    sim::Time delay = 0;
    bool expired_early = true, expired_late = false;
    boot_hal([&] {
        const sim::Time start = sim::now();
        orvo_hal_cortex_delay_us(250);
        delay = sim::now() - start;
        const OrvoHalCortexTimer timer = orvo_hal_cortex_timer_get(1000);
        expired_early = orvo_hal_cortex_timer_is_expired(timer);
        orvo_hal_cortex_delay_us(1000);
        expired_late = orvo_hal_cortex_timer_is_expired(timer);
    });
    expect_clean_end();
    EXPECT_GE(delay, us(250));
    EXPECT_LT(delay, us(251));
    EXPECT_FALSE(expired_early);
    EXPECT_TRUE(expired_late);
}

namespace {

using Properties = std::vector<std::pair<std::string, std::string>>;

// The device properties as the device_info command lists them.
Properties device_properties() {
    // Static because the callback lambda captures nothing; the clear keeps one call from returning
    // entries of an earlier one.
    static Properties properties;
    properties.clear();
    orvo_hal_info_get(
        [](const char* key, const char* value, bool last, void*) {
            // Every entry delivered is expected with last false.
            EXPECT_FALSE(last);
            properties.emplace_back(key, value);
        },
        '_', nullptr);
    // Returning by value hands back a copy, so the next call can clear the static freely.
    return properties;
}

// The Wi-Fi service publishes its record once it has tried to start the network processor.
void publish_wifi_record() {
    // device_properties waits for this record: the wait test below sees it block until another
    // thread creates it.
    orvo_record_create("wifi", orvo_pubsub_alloc());
}

std::string hex_address(const uint8_t* b) {
    // Six bytes as two hex digits each plus five colons make 17 characters; the terminator makes
    // 18.
    char text[18];
    snprintf(text, sizeof(text), "%02x:%02x:%02x:%02x:%02x:%02x", b[0], b[1], b[2], b[3], b[4], b[5]);
    return text;
}

// What a development board's boot record says, in the order it is listed.
const Properties kDevelopmentBoard = {
    {"sl_nwp_antirollback", "false"},  {"sl_nwp_signature", "false"}, {"sl_nwp_secureboot", "false"},
    {"sl_nwp_debug", "true"},          {"sl_nwp_encrypt", "none"},    {"sl_m4_antirollback", "false"},
    {"sl_m4_signature", "false"},      {"sl_m4_encrypt", "false"},    {"sl_m4_secureboot", "false"},
    {"sl_m4_accessfromtass", "false"}, {"sl_m4_debug", "true"},       {"sl_m4_encryptionmode", "none"},
    {"sl_mbr_variant", "01"}};

// These ten entries open the property list; the API numbers are fixed at "0" and the target is
// printed as a decimal number.
auto firmware_properties_of(const Version* v) {
    return std::vector<std::pair<std::string, std::string>>{
        {"sl_firmware_commit", v->git_hash},
        {"sl_firmware_commit_dirty", v->build_is_dirty ? "true" : "false"},
        {"sl_firmware_branch", v->git_branch},
        {"sl_firmware_version", v->version},
        {"sl_firmware_builddate", v->build_date},
        {"sl_firmware_target", std::to_string(v->target)},
        {"sl_firmware_api_major", "0"},
        {"sl_firmware_api_minor", "0"},
        {"sl_firmware_origin_fork", v->firmware_origin},
        {"sl_firmware_origin_git", v->git_origin}};
}

}  // namespace

TEST_F(HalTest, DeviceInformationNamesTheFirmwareAndTheNetworkProcessor) {
    Properties properties;
    std::string wifi_mac, ble_mac;
    boot_hal([&] {
        auto& radio = sim::nwp::WifiRadio::current();
        radio.boot();
        // The radio must report booted before the record is published, so the properties hold its
        // answers instead of unknown.
        ASSERT_TRUE(wait_until([&] { return radio.booted(); }));
        publish_wifi_record();
        properties = device_properties();
        wifi_mac = hex_address(radio.mac().octet);
        // The processor gives the Bluetooth address least significant byte first; it is shown the other way.
        const auto& bt = radio.bt_address();
        const uint8_t shown[6] = {bt[5], bt[4], bt[3], bt[2], bt[1], bt[0]};
        ble_mac = hex_address(shown);
    });
    expect_clean_end();
    // The expected order is the firmware entries, the Wi-Fi and Bluetooth addresses, the processor
    // firmware, then the 13 boot-record entries.
    Properties expected = firmware_properties_of(version_get());
    expected.emplace_back("sl_wifi_mac", wifi_mac);
    expected.emplace_back("sl_ble_mac", ble_mac);
    // Chip and ROM ids as hex bytes, then major, minor, security, patch, customer and build numbers.
    expected.emplace_back("sl_nwp_firmware", "170e.2.11.5.3.0.12");
    expected.insert(expected.end(), kDevelopmentBoard.begin(), kDevelopmentBoard.end());
    EXPECT_EQ(properties, expected);
    EXPECT_NE(wifi_mac, ble_mac);
    // A successful read logs nothing from the info module.
    EXPECT_THAT(log, Not(HasSubstr("OrvoHalInfo")));
}

TEST_F(HalTest, DeviceInformationWaitsForTheNetworkProcessorAndShowsWhatItCannotRead) {
    Properties properties;
    uint32_t waited = 0;
    boot_hal([&] {
        // The start of the processor failed: the record comes, but the processor answers nothing.
        OrvoThread* publisher = orvo_thread_alloc_ex(
            "WifiSrv", 1024,
            [](void*) -> int32_t {
                // This 100 ms delay before publishing is what the waited check measures against.
                orvo_delay_ms(100);
                publish_wifi_record();
                return 0;
            },
            nullptr);
        orvo_thread_start(publisher);
        // The tick is taken after the thread starts, so waited counts only the time
        // device_properties blocked for the record.
        const uint32_t start = orvo_get_tick();
        properties = device_properties();
        waited = orvo_get_tick() - start;
        // Joined before it is freed, so the thread has finished when its object goes away.
        orvo_thread_join(publisher);
        orvo_thread_free(publisher);
    });
    expect_clean_end();
    EXPECT_GE(waited, 100u);
    Properties expected = firmware_properties_of(version_get());
    expected.emplace_back("sl_wifi_mac", "unknown");
    expected.emplace_back("sl_ble_mac", "unknown");
    // Each value the processor leaves unanswered becomes "unknown" and logs its own error below,
    // while the boot-record entries still read as the development board's.
    expected.emplace_back("sl_nwp_firmware", "unknown");
    expected.insert(expected.end(), kDevelopmentBoard.begin(), kDevelopmentBoard.end());
    EXPECT_EQ(properties, expected);
    EXPECT_THAT(log, HasSubstr("[E][OrvoHalInfo] \x1b[0mFailed to get firmware version: 0x00000011\r\n"));
    EXPECT_THAT(log, HasSubstr("[E][OrvoHalInfo] \x1b[0mFailed to get local device address: 0x00000011\r\n"));
    EXPECT_THAT(log, HasSubstr("[E][OrvoHalInfo] \x1b[0mFailed to get WiFi MAC address: 0x00000011\r\n"));
}

namespace {

struct BootRecordCase {
    const char* name;
    std::function<void()> before;  // on the chip, before the properties are read
    std::vector<std::string> values;
    const char* logged;  // what the log says, or ""
};

// Restarting after the write makes the processor take up the new record before the properties are
// read.
void write_boot_record(const sim::nwp::BootRecord::Bytes& record) {
    sim::nwp::BootRecord::write(sim::nwp::state_dir(), record);
    sim::nwp::Nwp::restart();
}

sim::nwp::BootRecord::Bytes production_board() {
    sim::nwp::BootRecord::Bytes record = sim::nwp::BootRecord::development_board();
    // The encryption mode is a field above the flag bits: shifted left by 4 in the processor's
    // security byte and by 6 in the M4 byte.
    record[SL_SI91X_BOOT_RECORD_OFFSET_NWP_SECURITY] =
        SL_SI91X_BOOT_RECORD_NWP_ANTIROLLBACK | SL_SI91X_BOOT_RECORD_NWP_SIGNATURE |
        SL_SI91X_BOOT_RECORD_NWP_SECUREBOOT | SL_SI91X_BOOT_RECORD_ENCRYPTION_XTS << 4;
    record[SL_SI91X_BOOT_RECORD_OFFSET_M4_SECURITY] =
        SL_SI91X_BOOT_RECORD_M4_SIGNATURE | SL_SI91X_BOOT_RECORD_M4_ENCRYPT |
        SL_SI91X_BOOT_RECORD_M4_SECUREBOOT | SL_SI91X_BOOT_RECORD_M4_ACCESS_FROM_TA |
        SL_SI91X_BOOT_RECORD_ENCRYPTION_CTR << 6;
    // The variant prints as two hex digits, so 0x2a is listed as "2a", as the development board's
    // is "01".
    record[SL_SI91X_BOOT_RECORD_OFFSET_VARIANT] = 0x2a;
    return record;
}

// One "unknown" for each of the 13 boot-record entries.
const std::vector<std::string> kAllUnknown(13, "unknown");

class BootRecordTest : public HalTest, public ::testing::WithParamInterface<BootRecordCase> {};

}  // namespace

TEST_P(BootRecordTest, ItsFlagsAndVariantAreShownOrUnknownWhenItCannotBeRead) {
    Properties properties;
    boot_hal([&] {
        publish_wifi_record();
        // Publishing first keeps device_properties from waiting; then the case changes the record.
        GetParam().before();
        properties = device_properties();
    });
    expect_clean_end();
    // Guards the loop below, whose start properties.size() - 13 would wrap around as a size_t on a
    // shorter list.
    ASSERT_GE(properties.size(), 13u);
    std::vector<std::string> record;
    for (size_t i = properties.size() - 13; i < properties.size(); ++i)
        record.push_back(properties[i].second);
    EXPECT_EQ(record, GetParam().values);
    // An empty logged string skips the log check.
    if (*GetParam().logged) {
        EXPECT_THAT(log, HasSubstr(GetParam().logged));
    }
}

// Each case's name field becomes its test name; the ReadFailure case makes the record read fail
// through the simulator's fault injection, which turns all 13 entries unknown.
INSTANTIATE_TEST_SUITE_P(
    Records, BootRecordTest,
    ::testing::Values(BootRecordCase{"ProductionBoard",
                                     [] { write_boot_record(production_board()); },
                                     {"true", "true", "true", "false", "xts", "false", "true", "true", "true",
                                      "true", "false", "ctr", "2a"},
                                     ""},
                      BootRecordCase{"ReservedEncryptionMode",
                                     [] {
                                         auto record = sim::nwp::BootRecord::development_board();
                                         // Setting bits 4 and 5 of the processor's security byte
                                         // gives its encryption field a value listed as "unknown",
                                         // while every other entry keeps the development board's
                                         // value.
                                         record[SL_SI91X_BOOT_RECORD_OFFSET_NWP_SECURITY] |= 3u << 4;
                                         write_boot_record(record);
                                     },
                                     {"false", "false", "false", "true", "unknown", "false", "false", "false",
                                      "false", "false", "true", "none", "01"},
                                     ""},
                      BootRecordCase{"Erased",
                                     [] {
                                         // A record of all 0xFF bytes is reported as not
                                         // programmed, and every entry is unknown.
                                         sim::nwp::BootRecord::Bytes erased;
                                         erased.fill(0xFF);
                                         write_boot_record(erased);
                                     },
                                     kAllUnknown, "[E][OrvoHalInfo] \x1b[0mBoot record not programmed\r\n"},
                      BootRecordCase{
                          "ReadFailure", [] { sim::nwp::Nwp::current().boot_record().read_faults().set({}); },
                          kAllUnknown, "[E][OrvoHalInfo] \x1b[0mFailed to read boot record: 0x00000001\r\n"}),
    [](const ::testing::TestParamInfo<BootRecordCase>& info) { return std::string(info.param.name); });
