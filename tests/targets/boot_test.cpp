// The firmware image: boot from the entry point, the service and hook tables, and the version record.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "chip.h"
#include "main.h"
#include "orvo/core/kernel.h"
#include "orvo/core/log.h"
#include "orvo/core/memmgr.h"
#include "orvo/core/orvo.h"
#include "orvo/core/record.h"
#include "orvo/core/version.h"
#include "orvo_hal.h"
#include "task.h"
#include "velmo.h"

using ::testing::ElementsAre;

namespace {

const std::string kInfo = "\x1b[0;32m[I][SvcStartup] \x1b[0m";
const std::string kDebug = "\x1b[0;34m[D][SvcStartup] \x1b[0m";

}  // namespace

TEST(Boot, TheFirmwareBootsStartsItsServicesAndKeepsReclaiming) {
    test::Chip chip([] { tavibox_firmware_main(); });
    sim::soc::UartPeer& log_uart = chip.soc.peer(sim::soc::UartPort::UlpUart);
    log_uart.set_baud_rate(230400);
    EXPECT_EQ(chip.sim.run_for(sim::seconds(2)), sim::StopReason::TimeLimit);
    ASSERT_FALSE(chip.sim.halted()) << chip.sim.halt_reason();
    // The board's start-up logs to the debug output; from then on the log leaves through the low-power UART
    // at 230400 baud. The services start in table order, then the hooks of the command line, the start-up
    // update, the IP stack, the key backup and the NVM run (the NVM's once Wi-Fi has started); with no host
    // on the link, the link keeps asking for a handshake.
    EXPECT_EQ(chip.cpu.debug_text(),
              "0 \x1b[0;32m[I][OrvoHalClock] \x1b[0mInit OK\r\n"
              "0 \x1b[0;34m[D][RNG] \x1b[0mInitializing RNG\r\n"
              "0 \x1b[0;32m[I][OrvoHalInterrupt] \x1b[0mInit OK\r\n"
              "0 \x1b[0;32m[I][OrvoHalResources] \x1b[0mInit OK\r\n");
    // Writing waits for room in the UART's FIFO: the second line is stamped once the first has gone out.
    const std::vector<uint8_t> wire = log_uart.received_bytes();
    EXPECT_EQ(std::string(wire.begin(), wire.end()),
              "0 " + kInfo + "Starting 8 services\r\n1 " + kDebug + "Starting service CliIntercomSrv\r\n4 " +
                  kDebug + "Starting service IntercomSrv\r\n6 " + kDebug + "Starting service InputSrv\r\n9 " +
                  kDebug + "Starting service tls_crypto_server\r\n12 " + kDebug +
                  "Starting service WifiSrv\r\n14 " + kDebug + "Starting service StatusLightsSrv\r\n17 " +
                  kDebug + "Starting service BleSrv\r\n19 " + kDebug + "Starting service MatterSrv\r\n22 " +
                  kInfo + "Running 5 startup hooks\r\n24 " +
                  "\x1b[0;33m[W][BleDevInfo] \x1b[0mdevice_info_init_917\r\n26 " +
                  "\x1b[0;32m[I][TlsCryptoServer] \x1b[0mStart\r\n28 " +
                  "\x1b[0;32m[I][CryptoBackupServer] \x1b[0mServer Init\r\n278 " +
                  "\x1b[0;32m[I][Nvm] \x1b[0mInit OK\r\n1011 " +
                  "\x1b[0;31m[E][IntercomSrv] \x1b[0mInitial sync failed, retrying in 500 ms\r\n");
    for (const sim::soc::WireByte& byte : log_uart.received())
        EXPECT_TRUE(byte.intact);
    // Idle, timer, the serial control, Init waiting for finished threads, the eight services, the link's
    // receive thread, the IP thread, the network processor driver's event and receive threads, and the
    // Matter store's one-off key map cleanup.
    EXPECT_EQ(uxTaskGetNumberOfTasks(), 17u);
    const size_t peak = memmgr_get_total_heap() - memmgr_get_minimum_free_heap();
    RecordProperty("heap_peak_bytes", std::to_string(peak));
    EXPECT_LT(peak, memmgr_get_total_heap() / 4);
}

namespace {

std::vector<std::string> events;
std::string boot_log;
int cli_registry = 1;

[[noreturn]] void idle_forever() {
    for (;;)
        orvo_delay_tick(1000);
}

int32_t service_a(void*) {
    events.push_back("A runs");
    idle_forever();
}

int32_t service_b(void*) {
    events.push_back("B waits for cli");
    void* cli = orvo_record_open("cli");
    events.push_back(cli == &cli_registry ? "B got cli" : "B got something else");
    idle_forever();
}

int32_t service_c(void*) {
    events.push_back(std::string("C runs as ") + orvo_thread_get_appid(orvo_thread_get_current_id()));
    idle_forever();
}

void hook_one() {
    // Every service thread exists already: idle, timer, Init and the three services.
    events.push_back("hook one with " + std::to_string(uxTaskGetNumberOfTasks()) + " tasks");
    orvo_delay_tick(5);
}

void hook_two() {
    events.push_back("hook two publishes cli");
    orvo_record_create("cli", &cli_registry);
}

const VelmoInternalApplication services[] = {
    {service_a, "SvcA", "a", 1024},
    {service_b, "SvcB", "b", 2048},
    {service_c, "SvcC", "c", 1024},
};
const VelmoInternalOnStartHook hooks[] = {hook_one, hook_two};

void capture(const uint8_t* data, size_t size, void*) {
    boot_log.append(reinterpret_cast<const char*>(data), size);
}

}  // namespace

TEST(Boot, ServicesStartInTableOrderBeforeTheHooksAndMayWaitForWhatAHookPublishes) {
    test::Chip chip([] {
        orvo_init();
        orvo_log_set_level(OrvoLogLevelDebug);
        orvo_hal_init_early();
        orvo_thread_start(orvo_thread_alloc_ex(
            "Init", 2048,
            [](void*) -> int32_t {
                orvo_log_add_handler({capture, nullptr});
                velmo_init_services_from(services, 3, hooks, 2);
                orvo_background();
            },
            nullptr));
        orvo_run();
    });
    chip.sim.run_for(sim::seconds(1));
    ASSERT_FALSE(chip.sim.halted()) << chip.sim.halt_reason();
    EXPECT_EQ(boot_log, "0 " + kInfo + "Starting 3 services\r\n" +         //
                            "0 " + kDebug + "Starting service SvcA\r\n" +  //
                            "0 " + kDebug + "Starting service SvcB\r\n" +  //
                            "0 " + kDebug + "Starting service SvcC\r\n" +  //
                            "0 " + kInfo + "Running 2 startup hooks\r\n");
    // Services and hooks share the processor: while the first hook waits, the services run.
    EXPECT_THAT(events, ElementsAre("hook one with 6 tasks", "A runs", "B waits for cli", "C runs as c",
                                    "hook two publishes cli", "B got cli"));
}

TEST(Version, TheRecordIsFilledByTheBuild) {
    const Version* v = version_get();
    EXPECT_EQ(v->magic, 0xBE40);
    EXPECT_EQ(v->major, 1);
    EXPECT_EQ(v->minor, 1);
    const std::string hash = version_get_githash(v);
    EXPECT_EQ(hash.size(), 8u);
    EXPECT_TRUE(std::all_of(hash.begin(), hash.end(), [](char c) { return std::isxdigit(c); })) << hash;
    const std::string date = version_get_builddate(v);
    ASSERT_EQ(date.size(), 10u) << date;
    EXPECT_EQ(date[4], '-');
    EXPECT_EQ(date[7], '-');
    EXPECT_STREQ(version_get_firmware_origin(v), "Official");
    EXPECT_STRNE(version_get_gitbranch(v), "");
    EXPECT_STRNE(version_get_git_origin(v), "");
    EXPECT_STRNE(version_get_version(v), "");
    // A null record means the running build's.
    EXPECT_EQ(version_get_version(nullptr), version_get_version(v));
    EXPECT_EQ(version_get_githash(nullptr), version_get_githash(v));
    EXPECT_EQ(version_get_target(nullptr), v->target);
    EXPECT_EQ(version_get_dirty_flag(nullptr), v->build_is_dirty);
}
