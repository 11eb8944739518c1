/*
 * Maps buttons and switch positions to board pins and drives them active low, with contact bounce.
 * press and release each cancel a pending timed release of their button before changing its state;
 * hold schedules such a release, and the destructor cancels any left. Moving the switch opens the
 * old position and closes the new one after bounce plus travel time, except at power-up, where
 * both change at once.
 */
#include "sim/world/controls.h"

namespace sim::world {

using soc::Drive;
using soc::PinId;
namespace board = soc::board;

PinId pin_of(Button button) {
    switch (button) {
        case Button::Ok:
            return board::sw_ok;
        case Button::Back:
            return board::sw_back;
        case Button::Start:
            break;
    }
    // Start breaks out to here, so any value not listed also maps to sw_start_pause.
    return board::sw_start_pause;
}

PinId pin_of(SwitchPosition position) {
    switch (position) {
        case SwitchPosition::Kelo:
            return board::sw_kelo;
        case SwitchPosition::Status:
            return board::sw_status;
        case SwitchPosition::Off:
            return board::sw_off;
        case SwitchPosition::Apps:
            return board::sw_apps;
        case SwitchPosition::Settings:
            break;
    }
    return board::sw_settings;
}

Controls::Controls(soc::Siwx917& chip) : chip_(chip) {}

Controls::~Controls() {
    for (auto& id : pending_release_)
        if (id) chip_.sim().cancel(*id);
}

// One step settles the contact after `after`, then each bounce spacing within bounce_ adds an open
// and a settle half-spacing each. Example: bounce_ of four spacings gives t of 1, 2 and 3
// spacings, three pairs, seven steps ending settled. No bounce and no delay drives the pin
// directly.
void Controls::set_contact(PinId pin, bool closed, Time after) {
    // Every control is active low: a closed contact pulls its pin to ground.
    const Drive settle = closed ? Drive::Low : Drive::Released;
    const Drive open = closed ? Drive::Released : Drive::Low;
    std::vector<soc::Pins::Step> steps{{after, settle}};
    for (Time t = kBounceSpacing; t < bounce_; t += kBounceSpacing) {
        steps.push_back({kBounceSpacing / 2, open});
        steps.push_back({kBounceSpacing / 2, settle});
    }
    if (steps.size() == 1 && after == 0)
        chip_.pins().drive(pin, settle);
    else
        chip_.pins().drive_sequence(pin, steps);
}

void Controls::press(Button button) {
    const size_t i = index(button);
    if (pending_release_[i]) {
        chip_.sim().cancel(*pending_release_[i]);
        pending_release_[i].reset();
    }
    held_[i] = true;
    set_contact(pin_of(button), true);
}

void Controls::release(Button button) {
    const size_t i = index(button);
    if (pending_release_[i]) {
        chip_.sim().cancel(*pending_release_[i]);
        pending_release_[i].reset();
    }
    held_[i] = false;
    set_contact(pin_of(button), false);
}

void Controls::hold(Button button, Time duration) {
    press(button);
    pending_release_[index(button)] = chip_.sim().after(duration, [this, button] {
        // Reset first, so release does not cancel the event that is running.
        pending_release_[index(button)].reset();
        release(button);
    });
}

void Controls::move_switch(SwitchPosition position, bool at_power_up) {
    if (position_ == position) return;
    if (at_power_up) {
        if (position_) chip_.pins().drive(pin_of(*position_), Drive::Released);
        chip_.pins().drive(pin_of(position), Drive::Low);
    } else {
        if (position_) set_contact(pin_of(*position_), false);
        set_contact(pin_of(position), true, bounce_ + kSwitchTravel);
    }
    position_ = position;
}

void Controls::turn(int detents, Time interval) {
    // Zero detents leave the encoder alone.
    if (detents != 0) chip_.encoder().turn(detents, interval);
}

}  // namespace sim::world
