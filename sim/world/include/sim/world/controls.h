// A person at the device's controls: presses, releases and holds the three buttons, moves the
// five-position switch and turns the rotary encoder, acting on the chip's pins and quadrature decoder as
// the real contacts would, with contact bounce if asked for.
//
//   sim::world::Controls controls(chip);
//   controls.move_switch(SwitchPosition::Kelo, /*at_power_up=*/true);   // before the chip boots
//   controls.set_bounce(sim::ms(3));                                  // every later contact chatters 3 ms
//   controls.hold(Button::Ok, sim::ms(200));
//   controls.turn(+5, sim::ms(40));                                   // five detents, 40 ms apart
#pragma once

#include <array>
#include <optional>

#include "sim/soc/siwx917.h"

namespace sim::world {

// Numbered as the device numbers them in its events.
enum class Button { Ok = 0, Back = 1, Start = 2 };
enum class SwitchPosition { Kelo = 0, Status = 1, Off = 2, Apps = 3, Settings = 4 };

class Controls {
  public:
    // Between two switch positions no contact is closed for this long.
    static constexpr Time kSwitchTravel = ms(8);
    // One chatter (open, then closed again) of a bouncing contact.
    static constexpr Time kBounceSpacing = us(500);
    static constexpr Time kDefaultDetentInterval = ms(40);

    explicit Controls(soc::Siwx917& chip);
    ~Controls();
    Controls(const Controls&) = delete;
    Controls& operator=(const Controls&) = delete;

    // How long each later contact change chatters before it settles (0: clean contacts).
    void set_bounce(Time length) { bounce_ = length; }

    void press(Button button);
    void release(Button button);
    // Presses now and lets go after `duration`.
    void hold(Button button, Time duration);
    bool held(Button button) const { return held_[index(button)]; }

    // The current position opens, and the new one closes after the travel; at power-up it is simply closed.
    void move_switch(SwitchPosition position, bool at_power_up = false);
    std::optional<SwitchPosition> switch_position() const { return position_; }

    // `detents` steps of the knob (negative: the other way), one every `interval`, the first after one
    // interval.
    void turn(int detents, Time interval = kDefaultDetentInterval);

  private:
    static size_t index(Button button) { return static_cast<size_t>(button); }
    // Closes or opens the contact on `pin`, chattering for the bounce length first.
    void set_contact(soc::PinId pin, bool closed, Time after = 0);

    soc::Siwx917& chip_;
    Time bounce_ = 0;
    std::array<bool, 3> held_{};
    std::optional<SwitchPosition> position_;
    std::optional<Simulation::EventId> pending_release_[3];
};

soc::PinId pin_of(Button button);
soc::PinId pin_of(SwitchPosition position);

}  // namespace sim::world
