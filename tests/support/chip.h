// A simulated chip for tests: a simulation in virtual time with the application core and its peripherals.
#pragma once

#include <functional>
#include <memory>

#include "sim/simulation.h"
#include "sim/soc/cpu.h"
#include "sim/soc/siwx917.h"

namespace test {

struct Chip {
    explicit Chip(std::function<void()> reset, sim::Simulation::Options options = {})
        : sim(options), soc(sim, std::move(reset)), cpu(soc.cpu()) {}
    sim::Simulation sim;
    sim::soc::Siwx917 soc;
    sim::soc::Cpu& cpu;
};

}  // namespace test
