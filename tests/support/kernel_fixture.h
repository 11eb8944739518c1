// Boots the Kernel on a simulated chip, runs a test body on it and collects what the firmware logged.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "chip.h"
#include "chip_core.h"
#include "orvo/core/kernel.h"
#include "orvo/core/log.h"
#include "orvo/core/orvo.h"
#include "orvo/core/thread.h"
#include "orvo_hal.h"
#include "task.h"

// The firmware's C library, under the names the firmware archives are bound to.
extern "C" {
void* orvo_heap_malloc(size_t size);
void orvo_heap_free(void* pointer);
void* orvo_heap_calloc(size_t count, size_t size);
void* orvo_heap_realloc(void* pointer, size_t size);
char* orvo_heap_strdup(const char* text);
int orvo_printf(const char* format, ...);
int orvo_snprintf(char* buffer, size_t size, const char* format, ...);
int orvo_puts(const char* text);
int orvo_putchar(int c);
int orvo_fflush(FILE* stream);
int orvo_fgetc(FILE* stream);
int orvo_getchar(void);
void orvo_abort(void);
}

namespace test {

class KernelTest : public ::testing::Test {
  protected:
    // Runs `body` on the boot context once the Kernel is initialised, without starting the scheduler.
    void run_before_scheduler(std::function<void()> body) {
        body_ = std::move(body);
        chip_.reset();  // one simulated chip at a time
        log.clear();
        body_done = false;
        chip_ = std::make_unique<Chip>([this] {
            start_kernel();
            body_();
            body_done = true;
            chip_halt("done");
        });
        chip_->sim.run_for(sim::seconds(1));
    }

    // Boots the Kernel with the reclaim loop on "Init" and runs `body` on the Kernel thread "Test" (normal
    // priority, created after "Init").
    void boot(std::function<void()> body, sim::Time duration = sim::seconds(1)) {
        body_ = std::move(body);
        chip_.reset();  // one simulated chip at a time
        log.clear();
        body_done = false;
        chip_ = std::make_unique<Chip>([this] {
            start_kernel();
            orvo_thread_start(orvo_thread_alloc_ex("Init", 2048, init_body, nullptr));
            orvo_thread_start(orvo_thread_alloc_ex("Test", 4096, test_body, this));
            orvo_run();
        });
        chip_->sim.run_for(duration);
    }

    void run_for(sim::Time duration) { chip_->sim.run_for(duration); }
    bool halted() const { return chip_->sim.halted(); }
    const std::string& halt_reason() const { return chip_->sim.halt_reason(); }
    sim::soc::Cpu& cpu() { return chip_->cpu; }
    sim::Simulation& sim() { return chip_->sim; }
    sim::soc::Siwx917& soc() { return chip_->soc; }

    // The body ran to its end and nothing halted the chip (a finished pre-scheduler body halts with "done").
    void expect_clean_end() {
        EXPECT_TRUE(body_done);
        if (halted()) {
            EXPECT_EQ(halt_reason(), "done");
        }
    }

    void record(const std::string& event) { events.push_back(event); }

    // Everything the firmware logged, raw.
    std::string log;
    std::vector<std::string> events;
    bool body_done = false;

  private:
    void start_kernel() {
        orvo_init();
        orvo_log_set_level(OrvoLogLevelDebug);
        orvo_hal_init_early();
        orvo_log_add_handler({capture_log, this});
    }

    static void capture_log(const uint8_t* data, size_t size, void* context) {
        static_cast<KernelTest*>(context)->log.append(reinterpret_cast<const char*>(data), size);
    }

    static int32_t init_body(void*) { orvo_background(); }

    static int32_t test_body(void* context) {
        auto* self = static_cast<KernelTest*>(context);
        self->body_();
        self->body_done = true;
        return 0;
    }

    std::function<void()> body_;
    std::unique_ptr<Chip> chip_;
};

// Runs `handler` as the handler of a device interrupt that may use the Kernel, at once (from the caller's
// context).
inline void run_in_interrupt(std::function<void()> handler, int irq = 10) {
    static std::function<void()> pending;
    pending = std::move(handler);
    NVIC_SetVector(irq, [] { pending(); });
    NVIC_SetPriority(irq, 10);
    NVIC_EnableIRQ(irq);
    NVIC_SetPendingIRQ(irq);
}

}  // namespace test
