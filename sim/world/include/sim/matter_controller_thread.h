// A thread of the chip beside the firmware for a Matter controller: the in-process transport hands its
// datagrams to the device's stack, which only a thread of the chip may do. The simulation's side (an actor,
// or the program that drives the simulation) hands it one job at a time and waits in virtual time.
#pragma once

#include <stdint.h>

#include <atomic>
#include <functional>

#include "sim/simulation.h"

namespace sim::matter {

class ControllerThread {
  public:
    // In the chip's entry, before the firmware's own: the thread starts once the scheduler runs, beside the
    // firmware's threads, without changing how the firmware boots.
    void create();

    // Runs `job` on the thread; false when it did not finish within `timeout` of virtual time.
    bool run(Simulation& simulation, std::function<void()> job, Time timeout);

  private:
    static void bootstrap(void* self);
    static int32_t loop(void* self);

    std::function<void()> job_;
    std::atomic<bool> pending_{false};
};

}  // namespace sim::matter
