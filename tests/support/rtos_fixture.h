// Boots a small firmware body on the scheduler and records what its tasks do.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "FreeRTOS.h"
#include "chip.h"
#include "sim/rtos.h"
#include "task.h"

namespace test {

// Statically allocated tasks, as the firmware creates them.
struct TaskSlot {
    StaticTask_t tcb;
    StackType_t stack[1024];
    std::function<void()> body;
    TaskHandle_t handle = nullptr;
};

class RtosTest : public ::testing::Test {
  protected:
    // Runs `setup` on the boot context, then starts the scheduler.
    void boot(std::function<void()> setup, sim::Simulation::Options options = {}) {
        chip_.reset();
        slots_.clear();
        setup_ = std::move(setup);
        chip_ = std::make_unique<Chip>(
            [this] {
                setup_();
                vTaskStartScheduler();
            },
            options);
    }

    TaskHandle_t spawn(const char* name, UBaseType_t priority, std::function<void()> body) {
        auto& slot = slots_.emplace_back(std::make_unique<TaskSlot>());
        slot->body = std::move(body);
        slot->handle = xTaskCreateStatic(
            [](void* p) {
                static_cast<TaskSlot*>(p)->body();
                vTaskSuspend(nullptr);
            },
            name, 1024, slot.get(), priority, slot->stack, &slot->tcb);
        return slot->handle;
    }

    void log(const std::string& event) { events.push_back(event); }
    // Log with the tick at which it happened.
    void log_at(const std::string& event) {
        events.push_back(event + "@" + std::to_string(xTaskGetTickCount()));
    }

    sim::StopReason run_for(sim::Time duration) { return chip_->sim.run_for(duration); }
    sim::Simulation& sim() { return chip_->sim; }
    sim::soc::Cpu& cpu() { return chip_->cpu; }

    std::vector<std::string> events;

  private:
    std::function<void()> setup_;
    std::vector<std::unique_ptr<TaskSlot>> slots_;
    std::unique_ptr<Chip> chip_;
};

}  // namespace test
