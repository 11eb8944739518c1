/*
 * Holds the electrical state of every HP, ULP and UULP pin and resolves each pin's level from
 * three inputs: the chip's setup, an external world drive and pulls. Peripherals edit setup
 * through chip and then call chip_changed, while test code uses drive, drive_sequence and
 * set_board_pull. Each of these paths ends in resolve, which records timestamped level changes and
 * traces contention. resolve also notifies the domain's edge listeners when the receiver-gated
 * input changes. Scheduled sequences are kept so the destructor can cancel them.
 */
#include "sim/soc/pins.h"

#include <cstdio>
#include <cstdlib>

#include "chip_peripherals.h"

namespace sim::soc {

std::string to_string(PinId pin) {
    static const char* const kDomains[] = {"HP", "ULP", "UULP"};
    return std::string(kDomains[static_cast<int>(pin.domain)]) + " " + std::to_string(pin.number);
}

Pins::Pins(Simulation& sim) : sim_(sim) {
    domains_[static_cast<int>(PinDomain::Hp)].resize(CHIP_HP_PIN_COUNT);
    domains_[static_cast<int>(PinDomain::Ulp)].resize(CHIP_ULP_PIN_COUNT);
    domains_[static_cast<int>(PinDomain::Uulp)].resize(CHIP_UULP_PIN_COUNT);
}

Pins::~Pins() {
    for (auto id : sequences_)
        sim_.cancel(id);
}

// An out-of-range pin number aborts the simulation instead of returning a pin.
Pins::Pin& Pins::at(PinId pin) {
    auto& domain = domains_[static_cast<int>(pin.domain)];
    if (pin.number >= domain.size()) {
        fprintf(stderr, "sim: no pin %s\n", to_string(pin).c_str());
        abort();
    }
    return domain[pin.number];
}

const Pins::Pin& Pins::at(PinId pin) const {
    // The const overload reuses the non-const lookup, including its abort.
    return const_cast<Pins*>(this)->at(pin);
}

void Pins::drive(PinId pin, Drive drive) {
    at(pin).world = drive;
    resolve(pin);
}

void Pins::drive_sequence(PinId pin, const std::vector<Step>& steps) {
    Time when = sim_.now();
    for (const Step& step : steps) {
        // Step delays accumulate: delays of 5 and 3 fire at now + 5 and now + 8.
        when += step.after;
        sequences_.push_back(sim_.at(when, [this, pin, drive = step.drive] { this->drive(pin, drive); }));
    }
}

std::vector<Pins::Step> Pins::bouncing(Time after, Drive settle, int bounces, Time spacing) {
    // The first step settles after `after`, and each bounce adds a release and a resettle spaced
    // by `spacing`. Two bounces give five steps.
    std::vector<Step> steps{{after, settle}};
    for (int i = 0; i < bounces; ++i) {
        steps.push_back({spacing, Drive::Released});
        steps.push_back({spacing, settle});
    }
    return steps;
}

void Pins::set_board_pull(PinId pin, Pull pull) {
    at(pin).board_pull = pull;
    resolve(pin);
}

Drive Pins::world_drive(PinId pin) const {
    return at(pin).world;
}
bool Pins::level(PinId pin) const {
    return at(pin).level;
}
const PinSetup& Pins::setup(PinId pin) const {
    return at(pin).setup;
}
const std::vector<LevelChange>& Pins::history(PinId pin) const {
    return at(pin).history;
}
bool Pins::contention(PinId pin) const {
    return at(pin).contention;
}
bool Pins::input(PinId pin) const {
    return at(pin).input;
}
PinSetup& Pins::chip(PinId pin) {
    return at(pin).setup;
}

void Pins::chip_changed(PinId pin) {
    // The level is resolved before listeners run, so they see the updated pin.
    resolve(pin);
    for (auto& listener : setup_listeners_)
        listener(pin);
}

void Pins::on_edge(PinDomain domain, EdgeListener listener) {
    edge_listeners_[static_cast<int>(domain)].push_back(std::move(listener));
}

void Pins::resolve(PinId id) {
    Pin& pin = at(id);
    const bool chip_low = pin.setup.drives_gpio() && !pin.setup.output_high;
    const bool chip_high = pin.setup.drives_gpio() && pin.setup.output_high;
    const bool any_low = chip_low || pin.world == Drive::Low;
    const bool any_high = chip_high || pin.world == Drive::High;

    const bool contention = any_low && any_high;
    if (contention && !pin.contention)
        sim_.trace("pin " + to_string(id) + ": chip and world drive opposite levels");
    pin.contention = contention;

    bool level = pin.level;  // a line nobody drives or pulls keeps its charge
    if (any_low) {
        level = false;  // the low side wins a fight (and always wins on a wired-AND line)
    } else if (any_high) {
        level = true;
    } else {
        const bool up = pin.setup.pull == Pull::Up || pin.board_pull == Pull::Up;
        const bool down = pin.setup.pull == Pull::Down || pin.board_pull == Pull::Down;
        // Equal pulls, both or neither, leave the held level; a chip pull-up and a board pull-down
        // cancel out.
        if (up != down) level = up;
    }
    if (level != pin.level) {
        pin.level = level;
        pin.history.push_back({sim_.now(), level});
    }

    // Input reads low whenever the receiver is off, so disabling the receiver on a high pin
    // reports a falling edge.
    const bool input = pin.setup.receiver && pin.level;
    if (input != pin.input) {
        pin.input = input;
        for (auto& listener : edge_listeners_[static_cast<int>(id.domain)])
            listener(id.number, input);
    }
}

}  // namespace sim::soc
