// The link service seen from a firmware thread on one side and the host on the other: how data is split
// into frames, the order of deliveries, sends before the first handshake, and a failed re-synchronisation.
#include <vector>

#include "device.h"
#include "intercom.h"
#include "orvo/core/pubsub.h"
#include "orvo/core/record.h"
#include "sim/soc/board.h"

using test::DeviceTest;

namespace {

constexpr uint8_t kTestChannel = 9;  // unassigned: no service listens there
std::vector<std::vector<uint8_t>> delivered;
std::vector<std::string> link_events;

void on_frame(const uint8_t* data, size_t size, void*) {
    delivered.emplace_back(data, data + size);
}

void on_link_event(const void* message, void*) {
    const auto* event = static_cast<const IntercomEvent*>(message);
    link_events.push_back(event->type == IntercomEventTypeError
                              ? std::string("error: ") + event->message
                              : std::string("in sync: ") + (event->is_in_sync ? "yes" : "no"));
}

}  // namespace

namespace {

std::vector<uint8_t> numbered(size_t size, uint8_t seed) {
    std::vector<uint8_t> data(size);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(seed + i * 7);
    return data;
}

}  // namespace

TEST_F(DeviceTest, DataIsSplitIntoFramesOf1019BytesAndDeliveredInOrder) {
    static size_t sent_small, sent_large;
    boot_with_thread([] {
        auto* intercom = static_cast<Intercom*>(orvo_record_open("intercom"));
        intercom_set_rx_callback(intercom, kTestChannel, on_frame, nullptr);
        const std::vector<uint8_t> small = numbered(1019, 1), large = numbered(1020, 2);
        sent_small = intercom_tx(intercom, kTestChannel, small.data(), small.size(), OrvoWaitForever);
        sent_large = intercom_tx(intercom, kTestChannel, large.data(), large.size(), OrvoWaitForever);
    });
    as_host([&] {
        std::vector<std::vector<uint8_t>> frames;
        for (int i = 0; i < 3; ++i) {
            const auto frame = link().wait_frame(kTestChannel, sim::seconds(5));
            ASSERT_TRUE(frame);
            frames.push_back(frame->data);
        }
        const std::vector<uint8_t> large = numbered(1020, 2);
        EXPECT_EQ(frames, (std::vector<std::vector<uint8_t>>{
                              numbered(1019, 1), {large.begin(), large.begin() + 1019}, {large.back()}}));
        // The host's frames, the largest one included, arrive whole and in order.
        const std::vector<uint8_t> full = numbered(1019, 3);
        link().send(kTestChannel, full.data(), full.size());
        for (uint8_t n : {1, 2, 3})
            link().send(kTestChannel, std::vector<uint8_t>(n, n).data(), n);
        ASSERT_TRUE(sim::wait_until([] { return delivered.size() == 4; }, sim::seconds(1)));
    });
    EXPECT_EQ(sent_small, 1019u);
    EXPECT_EQ(sent_large, 1020u);
    EXPECT_EQ(delivered, (std::vector<std::vector<uint8_t>>{numbered(1019, 3), {1}, {2, 2}, {3, 3, 3}}));
}

TEST_F(DeviceTest, BeforeTheFirstHandshakeASendGivesUpAtItsTimeout) {
    static size_t sent = 99;
    static uint32_t waited = 0;
    boot_with_thread(
        [] {
            auto* intercom = static_cast<Intercom*>(orvo_record_open("intercom"));
            const uint32_t start = orvo_get_tick();
            sent = intercom_tx(intercom, kTestChannel, "x", 1, 100);
            waited = orvo_get_tick() - start;
        },
        [](sim::host::Link& link) { link.set_silent(true); });
    as_host([] { sim::wait(sim::seconds(1)); });
    EXPECT_EQ(sent, 0u);
    EXPECT_GE(waited, 100u);
    EXPECT_LE(waited, 102u);
}

TEST_F(DeviceTest, AFailedResyncKillsTheLinkAndIsAnnouncedOnce) {
    boot_with_thread([] {
        auto* intercom = static_cast<Intercom*>(orvo_record_open("intercom"));
        orvo_pubsub_subscribe(intercom_get_pubsub(intercom), on_link_event, nullptr);
    });
    as_host([&] {
        ASSERT_TRUE(link_up());
        sim::wait(sim::ms(200));
        // Pull the line as a host would, then never answer the handshake.
        link().set_silent(true);
        soc().pins().drive(sim::soc::board::u5_irq, sim::soc::Drive::Low);
        sim::wait(sim::us(10));
        soc().pins().drive(sim::soc::board::u5_irq, sim::soc::Drive::Released);
        sim::wait(sim::seconds(12));
    });
    // The record exists before the first handshake, so the subscriber sees it; then the loss, once, and the
    // error every five seconds.
    EXPECT_EQ(link_events,
              (std::vector<std::string>{
                  "in sync: yes", "in sync: no", "error: Externally requested sync failed",
                  "error: Externally requested sync failed", "error: Externally requested sync failed"}));
}

TEST_F(DeviceTest, OnlyTheSizeAndTheCheckedBytesDecideWhetherAFrameIsValid) {
    boot_with_thread([] {
        auto* intercom = static_cast<Intercom*>(orvo_record_open("intercom"));
        intercom_set_rx_callback(intercom, kTestChannel, on_frame, nullptr);
    });
    as_host([&] {
        ASSERT_TRUE(link_up());
        sim::wait(sim::ms(200));
        // Bytes past the size are whatever the sender's buffer held: they do not matter.
        sim::host::FrameBytes frame = sim::host::encode_frame(kTestChannel, "ok", 2);
        for (size_t i = 5; i < 1022; ++i)
            frame[i] = static_cast<uint8_t>(i * 7);
        link().send_raw_frame(frame);
        ASSERT_TRUE(sim::wait_until([] { return delivered.size() == 1; }, sim::seconds(1)));
        // A size beyond the payload is corrupt even when the check agrees with the bytes it would cover.
        sim::host::FrameBytes oversized{};
        oversized[0] = kTestChannel;
        oversized[1] = 1020 & 0xFF;
        oversized[2] = 1020 >> 8;
        const uint16_t check = sim::host::frame_checksum(oversized.data(), 1022);
        oversized[1022] = static_cast<uint8_t>(check);
        oversized[1023] = static_cast<uint8_t>(check >> 8);
        link().send_raw_frame(oversized);
        sim::wait(sim::seconds(1));
    });
    EXPECT_EQ(delivered, (std::vector<std::vector<uint8_t>>{{'o', 'k'}}));
    EXPECT_EQ(count_in_log("Corrupted frame received"), 1u);
    EXPECT_THAT(log(), ::testing::HasSubstr("chan : 9\r\nsize : 1020\r\n"));
}
