// The host asks for a re-synchronisation whenever it had a hiccup, often while frames are flowing. Every
// such moment must end with a working link and nothing lost; only a host that stops answering its own
// request ends the link for good.
#include <functional>
#include <string>
#include <vector>

#include "cli_session.h"
#include "device.h"
#include "intercom.h"
#include "orvo/core/record.h"
#include "sim/host/wifi_messages.h"

using test::CliSession;
namespace wifi = sim::host::wifi;

namespace {

constexpr uint8_t kTestChannel = 9;  // unassigned: only this test listens there
constexpr size_t kFloodFrames = 40;
// A global, because on_frame is a plain callback with no captured state. boot_device clears it for
// every test.
std::vector<std::vector<uint8_t>> delivered;

// Copies each frame that arrives on the test channel, in arrival order.
void on_frame(const uint8_t* data, size_t size, void*) {
    delivered.emplace_back(data, data + size);
}

// A payload full of both handshake leaders, numbered so that a loss or a repeat shows.
std::vector<uint8_t> flood_payload(size_t number) {
    // Bytes alternate 0x55 at even indices and 0xAA at odd ones. Byte 0 is then overwritten with
    // the frame number, which stays unique because no test sends more than 40 frames.
    std::vector<uint8_t> payload(1019);
    for (size_t i = 0; i < payload.size(); ++i)
        payload[i] = i % 2 ? 0xAA : 0x55;
    payload[0] = static_cast<uint8_t>(number);
    return payload;
}

class ResyncTest : public test::DeviceTest {
  public:
    using test::DeviceTest::link;

    void boot_device() {
        delivered.clear();
        boot_with_thread([] {
            auto* intercom = static_cast<Intercom*>(orvo_record_open("intercom"));
            // Registers on_frame for kTestChannel, so the host's flood frames end up in
            // `delivered`.
            intercom_set_rx_callback(intercom, kTestChannel, on_frame, nullptr);
        });
    }

    // Host side: asks and waits until a handshake completed after the request.
    bool resync() {
        // The completed-sync count is taken before the request, so only a handshake that completes
        // after it counts. resync returns false if none completes within 5 s.
        const uint64_t before = link().syncs_completed();
        link().request_resync();
        return sim::wait_until([&] { return link().syncs_completed() > before && link().in_sync(); },
                               sim::seconds(5));
    }

    // Queues every frame back to back without waiting for delivery.
    void flood(size_t frames) {
        for (size_t n = 0; n < frames; ++n) {
            const std::vector<uint8_t> payload = flood_payload(n);
            link().send(kTestChannel, payload.data(), payload.size());
        }
    }

    // Waits until the chip is sending a frame of the session and is about half-way through it.
    void wait_for_chip_mid_frame() {
        // Waits at most 2 s for a new frame of the shell session and ignores whether one came,
        // then waits 450 us more.
        const size_t before = link().inbox(CliSession::kChannel).size();
        sim::wait_until([&] { return link().inbox(CliSession::kChannel).size() > before; }, sim::seconds(2));
        sim::wait(sim::us(450));
    }

    // The link works both ways: a fresh shell session answers, and so does the Wi-Fi service.
    void expect_link_works() {
        // Pauses before using the link.
        sim::wait(sim::ms(150));
        CliSession cli(link());
        // Disconnects any session left open by the moment under test. The inbox is then cleared,
        // so that stale shell output cannot satisfy open().
        cli.disconnect();
        sim::wait(sim::ms(50));
        link().inbox(CliSession::kChannel).clear();
        ASSERT_TRUE(cli.open());
        EXPECT_THAT(cli.run("echo ok"), ::testing::HasSubstr("ok"));
        // A Wi-Fi Init request must get a decodable response with status Ok within 5 s.
        const std::vector<uint8_t> init = wifi::encode_request(wifi::Request::Init);
        link().inbox(wifi::kChannel).clear();
        link().send(wifi::kChannel, init.data(), init.size());
        const auto frame = link().wait_frame(wifi::kChannel, sim::seconds(5));
        ASSERT_TRUE(frame);
        const auto response = wifi::decode_response(*frame);
        ASSERT_TRUE(response);
        EXPECT_EQ(response->status, static_cast<uint8_t>(wifi::Status::Ok));
    }

    void expect_flood_delivered_once_in_order(size_t frames) {
        // Waits at most 3 s for the expected number of frames, then 20 ms more, so that a repeated
        // frame would arrive before the exact count is checked.
        ASSERT_TRUE(sim::wait_until([&] { return delivered.size() >= frames; }, sim::seconds(3)));
        sim::wait(sim::ms(20));
        ASSERT_EQ(delivered.size(), frames);
        for (size_t n = 0; n < frames; ++n)
            EXPECT_EQ(delivered[n], flood_payload(n)) << "frame " << n;
    }

    void expect_no_link_error() {
        EXPECT_EQ(count_in_log("Externally requested sync failed"), 0u);
        EXPECT_EQ(count_in_log("Corrupted frame received"), 0u);
        EXPECT_EQ(count_in_log("Other side has died"), 0u);
        // The host side of the link must also have seen no corrupt frame.
        EXPECT_EQ(link().corrupt_frames(), 0u);
    }
};

struct Moment {
    const char* name;
    // Runs on the host side after link_up. Its name is filled in by `named`.
    std::function<void(ResyncTest&)> host;
};

class ResyncMomentTest : public ResyncTest, public ::testing::WithParamInterface<Moment> {
  public:
    // The cases reach the fixture's helpers through this.
    ResyncTest& fixture() { return *this; }
};

sim::Time from_us(double us) {
    // Converts microseconds to sim::Time as us × 1000. The callers pass milliseconds × 1000, so
    // 0.1 ms becomes 100 us, which becomes 100000.
    return static_cast<sim::Time>(us * 1000.0);
}

Moment after_first_sync(double delay_ms) {
    return {"", [delay_ms](ResyncTest& t) {
                // Requests a resync `delay_ms` after the link first came up.
                sim::wait(from_us(delay_ms * 1000.0));
                ASSERT_TRUE(t.resync());
            }};
}

Moment after_previous_resync(double delay_ms) {
    return {"", [delay_ms](ResyncTest& t) {
                // A first resync after 200 ms, then a second one `delay_ms` after the first has
                // completed.
                sim::wait(sim::ms(200));
                ASSERT_TRUE(t.resync());
                sim::wait(from_us(delay_ms * 1000.0));
                ASSERT_TRUE(t.resync());
            }};
}

Moment storm(double spacing_ms) {
    return {"", [spacing_ms](ResyncTest& t) {
                sim::wait(sim::ms(200));
                const uint64_t before = t.link().syncs_completed();
                // Twenty requests are sent, spaced by `spacing_ms`. A spacing of 0 sends them all
                // at the same simulated instant.
                for (int i = 0; i < 20; ++i) {
                    t.link().request_resync();
                    sim::wait(from_us(spacing_ms * 1000.0));
                }
                // Success means at least one sync completed after the first request and no request
                // is still pending, not one sync per request.
                ASSERT_TRUE(sim::wait_until(
                    [&] { return t.link().syncs_completed() > before && !t.link().resync_pending(); },
                    sim::seconds(5)));
            }};
}

Moment named(const char* name, Moment moment) {
    moment.name = name;
    return moment;
}

const Moment kMoments[] = {
    named("At0msAfterTheFirstSync", after_first_sync(0)),
    named("At1msAfterTheFirstSync", after_first_sync(1)),
    named("At2msAfterTheFirstSync", after_first_sync(2)),
    named("At5msAfterTheFirstSync", after_first_sync(5)),
    named("At10msAfterTheFirstSync", after_first_sync(10)),
    named("At50msAfterTheFirstSync", after_first_sync(50)),
    named("At0msAfterAResync", after_previous_resync(0)),
    named("At1msAfterAResync", after_previous_resync(1)),
    named("At2msAfterAResync", after_previous_resync(2)),
    named("At5msAfterAResync", after_previous_resync(5)),
    named("At10msAfterAResync", after_previous_resync(10)),
    named("At50msAfterAResync", after_previous_resync(50)),
    named("StormEvery0ms", storm(0)),
    named("StormEvery100us", storm(0.1)),
    named("StormEvery1ms", storm(1)),
    named("StormEvery5ms", storm(5)),
    named("StormEvery10ms", storm(10)),
    named("DuringAHostFlood", {"",
                               [](ResyncTest& t) {
                                   // The resync is requested 7 ms after the 40 frames were queued.
                                   // Each frame must then have been delivered exactly once, in
                                   // order.
                                   sim::wait(sim::ms(200));
                                   t.flood(kFloodFrames);
                                   sim::wait(sim::ms(7));
                                   ASSERT_TRUE(t.resync());
                                   t.expect_flood_delivered_once_in_order(kFloodFrames);
                               }}),
    named("WithAHostFrameQueued", {"",
                                   [](ResyncTest& t) {
                                       sim::wait(sim::ms(200));
                                       // The resync is requested right after three frames were
                                       // queued, without any wait.
                                       t.flood(3);
                                       ASSERT_TRUE(t.resync());
                                       t.expect_flood_delivered_once_in_order(3);
                                   }}),
    named("WithAHostFrameHalfOnTheWire", {"",
                                          [](ResyncTest& t) {
                                              sim::wait(sim::ms(200));
                                              t.flood(1);
                                              // The resync is requested 450 us after a single
                                              // frame was queued.
                                              sim::wait(sim::us(450));
                                              ASSERT_TRUE(t.resync());
                                              t.expect_flood_delivered_once_in_order(1);
                                          }}),
    named("RightAfterAHostFrameWasDelivered",
          {"",
           [](ResyncTest& t) {
               sim::wait(sim::ms(200));
               t.flood(1);
               // The frame has already reached the chip's callback, so the resync must not cause
               // it to be delivered a second time.
               ASSERT_TRUE(sim::wait_until([] { return delivered.size() == 1; }, sim::seconds(1)));
               ASSERT_TRUE(t.resync());
               t.expect_flood_delivered_once_in_order(1);
           }}),
    named("WithAChipFrameHalfOnTheWire", {"",
                                          [](ResyncTest& t) {
                                              sim::wait(sim::ms(200));
                                              CliSession cli(t.link());
                                              cli.spawn();
                                              t.wait_for_chip_mid_frame();
                                              // The shell's prompt must still arrive after the
                                              // resync.
                                              ASSERT_TRUE(t.resync());
                                              EXPECT_TRUE(cli.read_until(CliSession::kPrompt));
                                          }}),
    named("DuringShellOutput", {"",
                                [](ResyncTest& t) {
                                    sim::wait(sim::ms(200));
                                    CliSession cli(t.link());
                                    ASSERT_TRUE(cli.open());
                                    // A first "help" gives the reference output to compare
                                    // against.
                                    const std::string expected = cli.run("help");
                                    ASSERT_NE(expected, "<no prompt>");
                                    cli.drain();
                                    const size_t from = cli.output.size();
                                    cli.type("help\r");
                                    for (int i = 0; i < 3; ++i)
                                        t.wait_for_chip_mid_frame();
                                    ASSERT_TRUE(t.resync());
                                    ASSERT_TRUE(cli.read_until(CliSession::kPrompt, sim::seconds(5)));
                                    const std::string during =
                                        cli.output.substr(from, cli.output.rfind(CliSession::kPrompt) - from);
                                    EXPECT_EQ(during, expected);
                                }}),
};

TEST_P(ResyncMomentTest, EndsWithAWorkingLinkAndNothingLost) {
    boot_device();
    as_host([&] {
        // Every moment starts once the link is up.
        ASSERT_TRUE(link_up());
        GetParam().host(fixture());
        expect_link_works();
    });
    // Checked after the host side has finished.
    expect_no_link_error();
}

INSTANTIATE_TEST_SUITE_P(Moments, ResyncMomentTest, ::testing::ValuesIn(kMoments),
                         [](const ::testing::TestParamInfo<Moment>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(ResyncTest, AHostThatAsksAndThenDoesNotAnswerEndsTheLinkForGood) {
    boot_device();
    as_host([&] {
        ASSERT_TRUE(link_up());
        sim::wait(sim::ms(200));
        // The host stops answering while it asks for a resync.
        link().set_silent(true);
        link().request_resync();
        sim::wait(sim::seconds(2));
        // The chip gave up: a later, answered request is never served.
        link().set_silent(false);
        // Once the host answers again, a new request must complete no sync within 5 s, and the
        // host must count at least kResyncAttempts unanswered attempts.
        const uint64_t before = link().syncs_completed();
        link().request_resync();
        sim::wait(sim::seconds(5));
        EXPECT_EQ(link().syncs_completed(), before);
        EXPECT_GE(link().syncs_unanswered(), sim::host::Link::kResyncAttempts);
        EXPECT_FALSE(link().in_sync());
    });
    EXPECT_EQ(count_in_log("Externally requested sync failed"), 2u);  // at once, and again 5 s later
}

}  // namespace
