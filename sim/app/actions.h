// Scripted host actions: what a person or a script asks the simulated host to do, one line each.
#pragma once

#include <cstdio>
#include <string>

#include "sim/host/link.h"
#include "sim/simulation.h"
#include "sim/world/controls.h"
#include "sim/world/light_observer.h"
#include "sim/world/world.h"

namespace sim::app {

struct ActionContext {
    Simulation& sim;
    host::Link& link;
    world::World& world;
    FILE* out;                            // what the host receives, readable
    world::Controls* controls = nullptr;  // the person at the buttons, switch and knob
    world::LightObserver* eye = nullptr;  // the person looking at the status light
};

// Runs one action on an actor; false (with the reason) when it did not do what it asked.
bool run_action(ActionContext& context, const std::string& action, std::string& why);
// One line per action, for the usage text.
std::string action_help();
// Waits up to 10 s for the link to come up; false (with the reason) when it does not.
bool wait_for_link(ActionContext& context, std::string& why);

}  // namespace sim::app
