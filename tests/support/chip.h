// A simulated chip for tests: a simulation in virtual time with the application core attached.
#pragma once

#include <functional>
#include <memory>

#include "sim/simulation.h"
#include "sim/soc/cpu.h"

namespace test {

struct Chip {
    explicit Chip(std::function<void()> reset, sim::Simulation::Options options = {})
        : sim(options), cpu(sim, std::move(reset)) {}
    sim::Simulation sim;
    sim::soc::Cpu cpu;
};

}  // namespace test
