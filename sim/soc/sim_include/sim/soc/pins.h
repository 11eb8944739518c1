// The chip's pins as wires: what the chip's pad and port registers make of each pin, what the world around
// the chip does to it, and the level that results. Port models see edges; tests and actors drive and watch.
#pragma once

#include <compare>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sim/simulation.h"

namespace sim::soc {

enum class PinDomain : uint8_t { Hp, Ulp, Uulp };

struct PinId {
    PinDomain domain;
    uint8_t number;
    auto operator<=>(const PinId&) const = default;
};
std::string to_string(PinId pin);

enum class Pull : uint8_t { None = 0, Up = 1, Down = 2 };
// What the world does to a pin: nothing, or pull it strongly low or high. An open-drain peer uses Low
// and Released.
enum class Drive : uint8_t { Released, Low, High };

// The chip's side of a pin, as its registers set it.
struct PinSetup {
    bool output = false;       // GPIO output driver on
    bool output_high = false;  // the value it drives
    uint8_t function =
        0;  // pad multiplexer function; 0 = GPIO (only then does the GPIO driver reach the pad)
    Pull pull = Pull::None;
    bool receiver = false;  // input buffer on; off, the chip reads 0 and sees no edges
    bool high_speed = false;
    uint8_t drive_strength = 0;

    bool drives_gpio() const { return output && function == 0; }
};

struct LevelChange {
    Time time;
    bool level;
};

class Pins {
  public:
    explicit Pins(Simulation& sim);
    ~Pins();

    // --- The world's side ---
    void drive(PinId pin, Drive drive);
    // Steps run one after another; `after` counts from the previous step (the first from now). Bounce is
    // a quick alternation of Low and Released before the line settles.
    struct Step {
        Time after;
        Drive drive;
    };
    void drive_sequence(PinId pin, const std::vector<Step>& steps);
    // A contact that closes `after` from the previous step and chatters `bounces` times (open, closed again,
    // `spacing` apart) before it settles on `settle`.
    static std::vector<Step> bouncing(Time after, Drive settle, int bounces, Time spacing);
    // A resistor on the board (the pull that holds an open-drain line or an unpulled button high).
    void set_board_pull(PinId pin, Pull pull);
    Drive world_drive(PinId pin) const;

    // --- Observation ---
    bool level(PinId pin) const;
    const PinSetup& setup(PinId pin) const;
    // Every level change, with its time (the first entry is the level at power-up).
    const std::vector<LevelChange>& history(PinId pin) const;
    // The chip and the world drive opposite levels right now.
    bool contention(PinId pin) const;

    // --- The chip's side (the pad and port models) ---
    PinSetup& chip(PinId pin);
    // Re-evaluates the pin after its setup changed.
    void chip_changed(PinId pin);
    // The level the chip's receiver passes on.
    bool input(PinId pin) const;
    using EdgeListener = std::function<void(uint8_t number, bool rising)>;
    void on_edge(PinDomain domain, EdgeListener listener);
    void on_setup_change(std::function<void(PinId)> listener) {
        setup_listeners_.push_back(std::move(listener));
    }

  private:
    struct Pin {
        PinSetup setup;
        Drive world = Drive::Released;
        Pull board_pull = Pull::None;
        bool level = false;
        bool input = false;
        bool contention = false;
        std::vector<LevelChange> history{{0, false}};
    };

    Pin& at(PinId pin);
    const Pin& at(PinId pin) const;
    void resolve(PinId pin);

    Simulation& sim_;
    std::vector<Pin> domains_[3];
    std::vector<EdgeListener> edge_listeners_[3];
    std::vector<std::function<void(PinId)>> setup_listeners_;
    std::vector<Simulation::EventId> sequences_;
};

}  // namespace sim::soc
