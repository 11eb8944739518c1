// The controls of the booted device: a person presses buttons, moves the switch and turns the knob on the
// simulated pins and decoder; the host receives the events on the Input channel and a firmware thread reads
// the absolute state and the events published on "input_events".
#include <numeric>

#include "input.h"
#include "intercom.h"
#include "orvo/core/kernel.h"
#include "orvo/core/pubsub.h"
#include "orvo/core/record.h"
#include "person_device.h"

namespace input = sim::host::input;
using input::Action;
using sim::ms;
using sim::seconds;
using sim::Time;
using sim::us;
using sim::world::Button;
using sim::world::SwitchPosition;

namespace {

// What a firmware thread saw: the absolute state every few milliseconds, and the published events.
struct StateSample {
    Time at;
    uint8_t buttons;
    uint8_t switch_position;
};
std::vector<StateSample> states;
std::vector<InputCommonEvent> published;

void on_published(const void* message, void*) {
    published.push_back(*static_cast<const InputCommonEvent*>(message));
}

class InputTest : public test::PersonDeviceTest {
  protected:
    // Boots with the switch at `position` and a thread that samples the absolute state every 5 ms.
    void boot_device(SwitchPosition position = SwitchPosition::Kelo) {
        boot_with_thread(
            [] {
                auto* instance = static_cast<Input*>(orvo_record_open("input"));
                orvo_pubsub_subscribe(static_cast<OrvoPubSub*>(orvo_record_open("input_events")),
                                      on_published, nullptr);
                for (;;) {
                    const InputAbsoluteState state = input_get_absolute_state(instance);
                    states.push_back({sim::now(), state.buttons, state.switch_position});
                    orvo_delay_ms(5);
                }
            },
            [this, position](sim::host::Link&) {
                arrive();
                controls().move_switch(position, true);
            });
    }

    // Host side: the link is up and the first announcement (the switch position) has arrived.
    void ready() {
        ASSERT_TRUE(link_up());
        ASSERT_TRUE(sim::wait_until([&] { return !received.empty(); }, seconds(1)));
    }

    uint8_t buttons_at(Time t) const {
        uint8_t buttons = 0xFF;
        for (const StateSample& s : states)
            if (s.at <= t) buttons = s.buttons;
        return buttons;
    }
};

double ms_between(Time from, Time to) {
    return static_cast<double>(to - from) / sim::kMillisecond;
}

}  // namespace

TEST_F(InputTest, HoldingOkGivesOnePressAndOneReleaseAbout22msAfterEachEdge) {
    boot_device();
    as_host([&] {
        ready();
        const size_t from = received.size();
        const Time pressed = sim::now();
        controls().press(Button::Ok);
        sim::wait(ms(300));
        const Time released = sim::now();
        controls().release(Button::Ok);
        sim::wait(ms(300));
        ASSERT_EQ(events_since(from),
                  (std::vector<input::Event>{input::button_event(input::Button::Ok, Action::Press),
                                             input::button_event(input::Button::Ok, Action::Release)}));
        EXPECT_NEAR(ms_between(pressed, received[from].at), 22.0, 3.0);
        EXPECT_NEAR(ms_between(released, received[from + 1].at), 22.0, 3.0);
        EXPECT_EQ(buttons_at(pressed + ms(150)), InputButtonMaskOk);
        EXPECT_EQ(buttons_at(released + ms(150)), 0);
    });
    // Local subscribers got the same events.
    ASSERT_GE(published.size(), 3u);
    EXPECT_EQ(published[published.size() - 2].button, InputButtonOk);
    EXPECT_EQ(published.back().action, InputActionRelease);
}

TEST_F(InputTest, BouncesAreSwallowedAndABouncingPressCountsOnce) {
    boot_device();
    as_host([&] {
        ready();
        const size_t from = received.size();
        // Closed for less than ten 2 ms readings: nothing.
        controls().hold(Button::Back, ms(12));
        sim::wait(ms(200));
        EXPECT_EQ(received.size(), from);
        // A press that chatters for 4 ms on the way down and up: one press, one release.
        controls().set_bounce(ms(4));
        controls().hold(Button::Back, ms(200));
        sim::wait(ms(400));
        EXPECT_EQ(events_since(from),
                  (std::vector<input::Event>{input::button_event(input::Button::Back, Action::Press),
                                             input::button_event(input::Button::Back, Action::Release)}));
    });
}

TEST_F(InputTest, MovingTheSwitchReportsOnlyTheNewPosition) {
    boot_device(SwitchPosition::Kelo);
    as_host([&] {
        ready();
        EXPECT_EQ(received.back().event, input::switch_event(input::SwitchPosition::Kelo));
        const size_t from = received.size();
        controls().set_bounce(ms(2));
        controls().move_switch(SwitchPosition::Apps);
        sim::wait(ms(300));
        EXPECT_EQ(events_since(from),
                  (std::vector<input::Event>{input::switch_event(input::SwitchPosition::Apps)}));
        EXPECT_EQ(states.back().switch_position, InputSwitchPositionApps);
    });
}

TEST_F(InputTest, AfterAResyncTheHostLearnsTheSwitchAndEveryHeldButton) {
    boot_device(SwitchPosition::Status);
    as_host([&] {
        ready();
        controls().press(Button::Back);
        controls().press(Button::Ok);
        sim::wait(ms(100));
        const size_t from = received.size();
        link().request_resync();
        sim::wait(ms(300));
        EXPECT_EQ(events_since(from),
                  (std::vector<input::Event>{input::button_event(input::Button::Ok, Action::Press),
                                             input::button_event(input::Button::Back, Action::Press),
                                             input::switch_event(input::SwitchPosition::Status)}));
    });
}

namespace {

// Presses Ok from inside the link's announcement of a re-sync, before the input service hears of it: the
// pin's interrupt and the sync reach the service in one wake-up.
int syncs_seen = 0;
sim::soc::Siwx917* the_chip = nullptr;
void press_ok_on_resync(const void* message, void*) {
    const auto* event = static_cast<const IntercomEvent*>(message);
    if (event->type != IntercomEventTypeSyncStateChanged || !event->is_in_sync) return;
    if (++syncs_seen == 2) the_chip->pins().drive(sim::world::pin_of(Button::Ok), sim::soc::Drive::Low);
}

}  // namespace

TEST_F(InputTest, AResyncArrivingWithAPressStillAnnouncesTheSwitch) {
    boot_with_thread(
        [] {
            // Subscribed after the input service, so called before it.
            orvo_record_open("input");
            auto* intercom = static_cast<Intercom*>(orvo_record_open("intercom"));
            orvo_pubsub_subscribe(intercom_get_pubsub(intercom), press_ok_on_resync, nullptr);
        },
        [this](sim::host::Link&) {
            the_chip = &soc();
            arrive();
            controls().move_switch(SwitchPosition::Settings, true);
        });
    as_host([&] {
        ready();
        sim::wait(ms(50));
        const size_t from = received.size();
        link().request_resync();
        sim::wait(ms(300));
        EXPECT_EQ(syncs_seen, 2);
        EXPECT_EQ(events_since(from),
                  (std::vector<input::Event>{input::switch_event(input::SwitchPosition::Settings),
                                             input::button_event(input::Button::Ok, Action::Press)}));
    });
}

TEST_F(InputTest, TurningTheKnobReportsSignedDeltasThatAddUpToTheDetents) {
    boot_device();
    auto turned = [&](size_t from) {
        int sum = 0;
        for (const auto& e : events_since(from)) {
            EXPECT_EQ(e.device, static_cast<uint8_t>(input::Device::Encoder));
            sum += e.encoder_delta;
        }
        return sum;
    };
    as_host([&] {
        ready();
        size_t from = received.size();
        controls().turn(+5, ms(40));
        sim::wait(ms(400));
        EXPECT_EQ(turned(from), 5);
        from = received.size();
        controls().turn(-3, ms(5));
        sim::wait(ms(300));
        EXPECT_EQ(turned(from), -3);
    });
}

TEST_F(InputTest, AStormOfTurnsWhileTheHostStallsLosesNoMovementAndNoButton) {
    boot_device();
    as_host([&] {
        ready();
        const size_t from = received.size();
        // The host holds the line for most of a second at a time while the knob spins in bursts (each below
        // the decoder's position limit). Start goes down just before the last stall ends, while the queue is
        // full of turns. (The service samples the buttons on the thread that sends, so a click that begins
        // and ends within a stall is not seen at all.)
        for (int burst = 0; burst < 4; ++burst) {
            link().hold_cts(ms(900));
            controls().turn(+400, ms(2));
            if (burst == 3) {
                sim::wait(ms(850));
                controls().hold(Button::Start, ms(100));
                sim::wait(ms(100));
            } else {
                sim::wait(ms(950));
            }
        }
        sim::wait(seconds(2));
        int sum = 0;
        std::vector<input::Event> buttons;
        for (const auto& e : events_since(from)) {
            if (e.device == static_cast<uint8_t>(input::Device::Encoder))
                sum += e.encoder_delta;
            else
                buttons.push_back(e);
        }
        EXPECT_EQ(sum, 1600);
        EXPECT_EQ(buttons,
                  (std::vector<input::Event>{input::button_event(input::Button::Start, Action::Press),
                                             input::button_event(input::Button::Start, Action::Release)}));
        EXPECT_TRUE(link().in_sync());
    });
}
