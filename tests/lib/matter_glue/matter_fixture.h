// The Matter port on the booted Kernel: a store in a directory of the test, the NVM service started as the
// firmware starts it, and the stack started and its event loop run on a thread "Matter".
#pragma once

#include <atomic>
#include <iostream>

#include "kernel_fixture.h"
#include "state_dir.h"
#include "orvo/core/pubsub.h"
#include "orvo/core/record.h"
#include "orvo_hal_random.h"
#include "platform/PlatformManager.h"
#include "services/nvm/nvm.h"
#include "sim/nwp/nwp.h"

namespace test {

class MatterTest : public KernelTest {
  protected:
    void TearDown() override {
        if (HasFailure()) std::cerr << "firmware log:\n" << log << "\n";
    }

    // The NVM service as the firmware brings it up (it waits for the Wi-Fi record).
    static void start_nvm() {
        static bool started = false;  // once per boot (each boot has a process of its own)
        if (started) return;
        started = true;
        orvo_hal_random_init();  // the stack draws its random numbers from the chip's generator
        // The Wi-Fi service's hub (the test publishes states on it) and the IP stack's announcement.
        orvo_record_create("wifi", wifi_hub());
        static int network_stand_in = 0;
        orvo_record_create("network", &network_stand_in);
        nvm_on_system_start();
    }
    static Nvm* nvm() { return static_cast<Nvm*>(orvo_record_open("nvm")); }

    // Starts the NVM service and the stack on a thread "Matter", which then runs the event loop; returns the
    // start-up's result once it is known.
    static CHIP_ERROR start_matter() {
        start_nvm();
        static std::atomic<bool> started{false};
        static CHIP_ERROR result;
        started = false;
        OrvoThread* thread = orvo_thread_alloc_ex(
            "Matter", 8192,
            [](void*) -> int32_t {
                result = chip::DeviceLayer::PlatformMgr().InitChipStack();
                started = true;
                if (result == CHIP_NO_ERROR) chip::DeviceLayer::PlatformMgr().RunEventLoop();
                return 0;
            },
            nullptr);
        orvo_thread_start(thread);
        while (!started)
            orvo_delay_ms(1);
        return result;
    }

  public:
    // The stand-in of the Wi-Fi service's hub: tests publish link states on it.
    static OrvoPubSub* wifi_hub() {
        static OrvoPubSub* hub = orvo_pubsub_alloc();
        return hub;
    }

    // Runs `body` with the stack lock held, as a thread other than the Matter thread must.
    template <class Body>
    static auto locked(Body body) {
        chip::DeviceLayer::PlatformMgr().LockChipStack();
        auto result = body();
        chip::DeviceLayer::PlatformMgr().UnlockChipStack();
        return result;
    }

  protected:
    NwpStateDir state_dir_{"matter"};
};

}  // namespace test
