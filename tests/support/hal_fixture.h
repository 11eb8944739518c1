// Boots the Kernel with the board layer started, runs a test body on a Kernel thread, and reaches the
// chip's world side (pins, UART far ends, the light, the encoder).
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "kernel_fixture.h"
#include "chip_core.h"
#include "orvo/core/kernel.h"
#include "orvo_hal.h"
#include "sim/soc/board.h"
#include "sim/soc/siwx917.h"

namespace test {

class HalTest : public KernelTest {
  protected:
    // Like boot(), with the board's late start-up (orvo_hal_init) done first on the test thread.
    void boot_hal(std::function<void()> body, sim::Time duration = sim::seconds(1)) {
        body_ = std::move(body);
        boot(
            [this] {
                orvo_hal_init();
                body_();
            },
            duration);
    }

    // Runs the simulation until `condition` holds; false when `limit` of simulated time passes first.
    static bool wait_until(const std::function<bool()>& condition, sim::Time limit = sim::seconds(1)) {
        const sim::Time end = sim::now() + limit;
        while (!condition()) {
            if (sim::now() >= end) return false;
            orvo_delay_tick(1);
        }
        return true;
    }

    static std::string text(const std::vector<uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

  private:
    std::function<void()> body_;
};

}  // namespace test
