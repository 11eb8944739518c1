// The device with a person in front of it: at its controls (buttons, switch, knob) and looking at its status
// light, while the host records every input event it receives with its arrival time.
#pragma once

#include <memory>
#include <optional>
#include <ostream>
#include <vector>

#include "device.h"
#include "sim/host/input_messages.h"
#include "sim/host/lights_messages.h"
#include "sim/world/controls.h"
#include "sim/world/light_observer.h"

// Readable failures.
namespace sim::host::input {
inline void PrintTo(const Event& event, std::ostream* out) {
    *out << describe(event);
}
}  // namespace sim::host::input
namespace sim::world {
inline void PrintTo(const SeenColour& colour, std::ostream* out) {
    *out << "#" << colour.hex();
}
}  // namespace sim::world

namespace test {

class PersonDeviceTest : public DeviceTest {
  protected:
    struct Received {
        sim::Time at;
        sim::host::input::Event event;
    };

    // Call from the boot's `before_boot`: the person arrives before power-up.
    void arrive() {
        controls_ = std::make_unique<sim::world::Controls>(soc());
        eye_ = std::make_unique<sim::world::LightObserver>(soc().light());
        link().on_frame = [this](const sim::host::Frame& frame) {
            if (frame.channel != sim::host::input::kChannel) return false;
            const auto event = sim::host::input::decode_event(frame);
            if (!event)
                ADD_FAILURE() << "an Input message of " << frame.data.size() << " bytes";
            else
                received.push_back({sim::now(), *event});
            return true;
        };
    }

    // Actor side: the link is up and past the pause after its handshake, so the host's frames get through.
    bool link_ready() {
        if (!link_up()) return false;
        sim::wait(sim::ms(150));
        return true;
    }

    sim::world::Controls& controls() { return *controls_; }
    sim::world::LightObserver& eye() { return *eye_; }

    void send_lights(const std::vector<uint8_t>& command) {
        link().send(sim::host::lights::kChannel, command.data(), command.size());
    }

    // The events received from index `from` on.
    std::vector<sim::host::input::Event> events_since(size_t from) const {
        std::vector<sim::host::input::Event> out;
        for (size_t i = from; i < received.size(); ++i)
            out.push_back(received[i].event);
        return out;
    }

    // When the LED first showed `colour` at or after `from`.
    std::optional<sim::Time> first_shown(const sim::world::SeenColour& colour, sim::Time from) const {
        for (const auto& shown : eye_->since(from))
            if (shown.colour == colour) return shown.since;
        return std::nullopt;
    }

    std::vector<Received> received;

  private:
    std::unique_ptr<sim::world::Controls> controls_;
    std::unique_ptr<sim::world::LightObserver> eye_;
};

}  // namespace test
