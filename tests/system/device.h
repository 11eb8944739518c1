// The whole device for system tests: the real firmware booted on the simulated chip in virtual time, with
// the host microcontroller attached to the link and everything the device logs collected.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "chip.h"
#include "main.h"
#include "orvo/core/kernel.h"
#include "orvo/core/log.h"
#include "orvo/core/orvo.h"
#include "orvo/core/thread.h"
#include "orvo_hal.h"
#include "sim/host/link.h"

namespace test {

class DeviceTest : public ::testing::Test {
  protected:
    // Boots the firmware; `before_boot` may set the host up (e.g. silent) before anything runs.
    void boot(std::function<void(sim::host::Link&)> before_boot = nullptr) {
        attach([] { tavibox_firmware_main(); }, std::move(before_boot));
    }

    // Boots as the firmware's entry does, plus a Kernel thread "Test" that runs `body` beside the services.
    void boot_with_thread(std::function<void()> body,
                          std::function<void(sim::host::Link&)> before_boot = nullptr) {
        body_ = std::move(body);
        attach(
            [this] {
                orvo_init();
                orvo_log_set_level(OrvoLogLevelDebug);
                orvo_hal_init_early();
                orvo_thread_start(orvo_thread_alloc_ex("Init", 2048, init_task, nullptr));
                orvo_thread_start(orvo_thread_alloc_ex(
                    "Test", 8192,
                    [](void* self) -> int32_t {
                        static_cast<DeviceTest*>(self)->body_();
                        return 0;
                    },
                    this));
                orvo_run();
            },
            std::move(before_boot));
    }

    void attach(std::function<void()> entry, std::function<void(sim::host::Link&)> before_boot) {
        chip_ = std::make_unique<Chip>(std::move(entry));
        link_ = std::make_unique<sim::host::Link>(chip_->soc);
        auto& log_uart = chip_->soc.peer(sim::soc::UartPort::UlpUart);
        log_uart.keep_received(false);
        log_uart.on_byte = [this](const sim::soc::WireByte& byte) {
            uart_log_ += static_cast<char>(byte.value);
        };
        if (before_boot) before_boot(*link_);
    }

    sim::Simulation& sim() { return chip_->sim; }
    // Actor side: waits until the link is in sync.
    bool link_up(sim::Time timeout = sim::seconds(5)) {
        return sim::wait_until([this] { return link_->in_sync(); }, timeout);
    }
    sim::soc::Siwx917& soc() { return chip_->soc; }
    sim::host::Link& link() { return *link_; }
    // Everything the device logged: the debug output before the log UART is up, then the log UART.
    std::string log() const { return chip_->cpu.debug_text() + uart_log_; }
    size_t count_in_log(const std::string& text) const {
        const std::string all = log();
        size_t n = 0;
        for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1))
            ++n;
        return n;
    }

    // Runs `body` as the host (an actor) until it returns or `limit` of virtual time passes.
    void as_host(std::function<void()> body, sim::Time limit = sim::seconds(60)) {
        bool finished = false;
        sim().spawn("host", [&] {
            body();
            finished = true;
        });
        sim().run_actors(sim().now() + limit);
        EXPECT_TRUE(finished) << "the host's script did not finish";
        EXPECT_FALSE(sim().halted()) << sim().halt_reason();
    }

  private:
    std::function<void()> body_;
    std::unique_ptr<Chip> chip_;
    std::unique_ptr<sim::host::Link> link_;
    std::string uart_log_;
};

}  // namespace test
