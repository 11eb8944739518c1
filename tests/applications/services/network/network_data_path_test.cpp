// The network data path with lwIP really running on the Kernel: frames from the processor split between
// the IP stack and the host, host frames to the station, the interface's link-local address through
// duplicate-address detection, answers to neighbour solicitations and echo requests, and the station hooks.
// The processor's SDK calls and the link's send are stood in for here and capture what they are given.
#include <string.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "kernel_fixture.h"
#include "lwip/pbuf.h"
#include "lwip/tcpip.h"
#include "network.h"
#include "orvo/core/semaphore.h"
#include "orvo_hal_random.h"
#include "sl_net.h"
#include "sl_status.h"
#include "sim/world/packets.h"
#include "sl_wifi.h"
#include "wifi_backend_i.h"
#include "wifi_backend_net.h"

using test::KernelTest;
using ::testing::HasSubstr;
using Bytes = std::vector<uint8_t>;

// --- stand-ins for the processor's SDK and the link ---

struct sl_wifi_buffer {
    Bytes bytes;
};

namespace {

struct LinkSend {
    uint8_t channel;
    Bytes data;
};

std::vector<LinkSend> link_sends;
std::vector<Bytes> station_frames;  // handed to sl_wifi_send_raw_data_frame
sl_status_t station_send_status = SL_STATUS_OK;
std::vector<std::string> sdk_calls;
sl_status_t get_profile_status = SL_STATUS_OK;
sl_status_t connect_status = SL_STATUS_OK;
sl_status_t disconnect_status = SL_STATUS_OK;
uint32_t connect_timeout = 0;
int link_marker;

}  // namespace

extern "C" {

// Stands in for the link to the host: checks that it was handed wifi.intercom (the address of
// link_marker) and asked to wait forever, records the channel and a copy of the bytes, and reports
// every byte as sent.
size_t intercom_tx(Intercom* instance, uint8_t channel, const void* data, size_t data_size,
                   uint32_t timeout) {
    EXPECT_EQ(instance, reinterpret_cast<Intercom*>(&link_marker));
    EXPECT_EQ(timeout, OrvoWaitForever);
    const auto* bytes = static_cast<const uint8_t*>(data);
    link_sends.push_back({channel, Bytes(bytes, bytes + data_size)});
    return data_size;
}

// Copies the frame before returning the configured status, so a send that reports failure still
// appears in station_frames; the host-frame and chained-packet tests rely on this.
sl_status_t sl_wifi_send_raw_data_frame(sl_wifi_interface_t interface, const void* data,
                                        uint16_t data_length) {
    EXPECT_EQ(interface, SL_WIFI_CLIENT_INTERFACE);
    const auto* bytes = static_cast<const uint8_t*>(data);
    station_frames.emplace_back(bytes, bytes + data_length);
    return station_send_status;
}

// The length it reports is whatever the buffer holds past `offset`, not the descriptor's length
// word. For example, offset 16 in a buffer of 16 + 1600 bytes gives 1600 whatever the word claims.
void* sl_si91x_host_get_buffer_data(sl_wifi_buffer_t* buffer, uint16_t offset, uint16_t* data_length) {
    if (data_length) *data_length = static_cast<uint16_t>(buffer->bytes.size() - offset);
    return buffer->bytes.data() + offset;
}

sl_status_t sl_wifi_default_event_handler(sl_wifi_event_t, void*, uint32_t) {
    return SL_STATUS_OK;
}

// Records which arguments were given, so the expected line "init config default-handler" means a
// configuration, no device context and the default event handler.
sl_status_t sl_wifi_init(const sl_wifi_device_configuration_t* configuration, const void* device_context,
                         sl_wifi_event_handler_t event_handler) {
    sdk_calls.push_back(std::string("init ") + (configuration ? "config" : "none") +
                        (device_context ? " context" : "") +
                        (event_handler == sl_wifi_default_event_handler ? " default-handler" : ""));
    return SL_STATUS_OK;
}

sl_status_t sl_wifi_deinit(void) {
    sdk_calls.push_back("deinit");
    return SL_STATUS_OK;
}

// Fills a zeroed profile whose SSID is the six bytes "Office" even when it returns a failure
// status, so the failure path is tested with a profile that is otherwise complete.
sl_status_t sl_net_get_profile(sl_net_interface_t interface, sl_net_profile_id_t id,
                               sl_net_profile_t* profile) {
    sdk_calls.push_back("get_profile " + std::to_string(interface) + " " + std::to_string(id));
    memset(profile, 0, sizeof(*profile));
    memcpy(profile->config.ssid.value, "Office", 6);
    profile->config.ssid.length = 6;
    return get_profile_status;
}

// Builds the SSID from its explicit length, so no terminator is needed in the profile. Keeps the
// timeout for the check that it is 120000 ms.
sl_status_t sl_wifi_connect(sl_wifi_interface_t interface, const sl_wifi_client_configuration_t* access_point,
                            uint32_t timeout_ms) {
    sdk_calls.push_back(
        "connect " + std::to_string(interface) + " " +
        std::string(reinterpret_cast<const char*>(access_point->ssid.value), access_point->ssid.length));
    connect_timeout = timeout_ms;
    return connect_status;
}

sl_status_t sl_wifi_disconnect(sl_wifi_interface_t interface) {
    sdk_calls.push_back("disconnect " + std::to_string(interface));
    return disconnect_status;
}

}  // extern "C"

namespace {

using Mac = std::array<uint8_t, 6>;
using Ip6 = std::array<uint8_t, 16>;

constexpr Mac kDeviceMac = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
constexpr Mac kPeerMac = {0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE};
// The link-local address derived from the device's MAC (EUI-64, universal/local bit flipped).
constexpr Ip6 kDeviceLinkLocal = {0xFE, 0x80, 0,    0,    0,    0,    0,    0,
                                  0x00, 0x11, 0x22, 0xFF, 0xFE, 0x33, 0x44, 0x55};
constexpr Ip6 kPeerLinkLocal = {0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0x00, 0xAA, 0xBB, 0xFF, 0xFE, 0xCC, 0xDD, 0xEE};
constexpr Ip6 kUnspecified = {};
constexpr uint8_t kIcmp6 = 58;
constexpr uint8_t kEchoRequest = 128, kEchoReply = 129, kNeighbourSolicitation = 135, kNeighbourAdvert = 136;

// The one Wifi shared by every test body. start_data_path fills it, and a second
// wifi_net_tcpip_init on it halts the Kernel.
Wifi wifi;

// Starts the stack as the hook does and adds the interface as the Wi-Fi service does once the driver runs.
void start_data_path() {
    // The generator is started before the stack because lwIP draws its random numbers from it.
    orvo_hal_random_init();
    network_on_system_start();
    // Only the address of link_marker matters: intercom_tx compares the instance it is given
    // against it.
    wifi.intercom = reinterpret_cast<Intercom*>(&link_marker);
    wifi.tcpip_lock = orvo_semaphore_alloc(1, 0);
    wifi.ip6_addr_valid = orvo_semaphore_alloc(1, 0);
    sl_mac_address_t mac;
    memcpy(mac.octet, kDeviceMac.data(), 6);
    // The interface takes kDeviceMac, from which the expected link-local address
    // FE80::11:22FF:FE33:4455 follows.
    wifi_net_tcpip_init(&wifi, &mac);
}

// A buffer as the processor's receive path fills it: descriptor with the length word, then the frame, then
// whatever the buffer held before (0xEE here).
void receive(const Bytes& frame, uint16_t length_word, size_t buffer_frame_bytes) {
    // 16 descriptor bytes, then room for buffer_frame_bytes, all 0xEE at first. The length word
    // goes little-endian into bytes 0 and 1.
    sl_wifi_buffer buffer;
    buffer.bytes.assign(16 + buffer_frame_bytes, 0xEE);
    buffer.bytes[0] = static_cast<uint8_t>(length_word);
    buffer.bytes[1] = static_cast<uint8_t>(length_word >> 8);
    // A frame longer than the room is cut. For example, a 60-byte frame with 20 bytes of room
    // copies 20 bytes and the other 40 stay 0xEE.
    std::copy_n(frame.begin(), std::min(frame.size(), buffer_frame_bytes), buffer.bytes.begin() + 16);
    EXPECT_EQ(sl_si91x_host_process_data_frame(SL_WIFI_CLIENT_INTERFACE, &buffer), SL_STATUS_OK);
}

void receive(const Bytes& frame) {
    // The length word matches the frame and the room is the largest frame, so the frame arrives
    // whole and exactly as built.
    receive(frame, static_cast<uint16_t>(frame.size()), SL_WIFI_MAX_FRAME_SIZE);
}

// A 14-byte header with the ethertype big-endian, then `payload_size` bytes of a varying pattern,
// so the whole frame is 14 + payload_size bytes.
Bytes ethernet(const Mac& destination, const Mac& source, uint16_t ethertype, size_t payload_size) {
    Bytes frame(destination.begin(), destination.end());
    frame.insert(frame.end(), source.begin(), source.end());
    frame.push_back(static_cast<uint8_t>(ethertype >> 8));
    frame.push_back(static_cast<uint8_t>(ethertype));
    for (size_t i = 0; i < payload_size; ++i)
        frame.push_back(static_cast<uint8_t>(i * 7 + 1));
    return frame;
}

// An ICMPv6 message (type, code, checksum field, body) in an IPv6 packet in an Ethernet frame, with its
// checksum.
Bytes icmp6_frame(const Mac& destination_mac, const Mac& source_mac, const Ip6& source,
                  const Ip6& destination, const Bytes& icmp) {
    namespace world = sim::world;
    // Only the type and code (icmp[0], icmp[1]) and the body from byte 4 on are taken. The
    // checksum bytes 2 and 3 are ignored and computed by the packet builder. The hop limit of 255
    // is what neighbour discovery requires.
    return world::ethernet_frame(destination_mac, source_mac, world::kEthertypeIpv6,
                                 world::icmpv6_packet(source, destination, 255, icmp[0], icmp[1],
                                                      Bytes(icmp.begin() + 4, icmp.end())));
}

Bytes neighbour_solicitation(const Ip6& target, const Mac& source_mac) {
    // Four header bytes and four reserved bytes put the target at message offset 8, where the
    // checks later look. The option after it has type 1 and length 1 (eight bytes) and carries the
    // sender's MAC.
    Bytes icmp = {kNeighbourSolicitation, 0, 0, 0, 0, 0, 0, 0};
    icmp.insert(icmp.end(), target.begin(), target.end());
    icmp.insert(icmp.end(), {1, 1});  // source link-layer address option
    icmp.insert(icmp.end(), source_mac.begin(), source_mac.end());
    return icmp;
}

// Another node's advertisement of `target` (override and solicited flags clear: unsolicited).
Bytes neighbour_advert(const Ip6& target, const Mac& target_mac) {
    Bytes icmp = {kNeighbourAdvert, 0, 0, 0, 0x20, 0, 0, 0};
    icmp.insert(icmp.end(), target.begin(), target.end());
    // Option type 2 with length 1 (eight bytes), carrying the MAC that claims the target.
    icmp.insert(icmp.end(), {2, 1});  // target link-layer address option
    icmp.insert(icmp.end(), target_mac.begin(), target_mac.end());
    return icmp;
}

struct Icmp6Seen {
    Mac destination_mac;
    Ip6 source, destination;
    Bytes message;
};

// The ICMPv6 messages (without extension headers) among the frames the device sent to the station.
std::vector<Icmp6Seen> icmp6_sent() {
    std::vector<Icmp6Seen> seen;
    for (const Bytes& f : station_frames) {
        if (f.size() < 14 + 40 + 4 || f[12] != 0x86 || f[13] != 0xDD || f[14 + 6] != kIcmp6) continue;
        Icmp6Seen s;
        std::copy_n(f.begin(), 6, s.destination_mac.begin());
        std::copy_n(f.begin() + 14 + 8, 16, s.source.begin());
        std::copy_n(f.begin() + 14 + 24, 16, s.destination.begin());
        const size_t length = (f[14 + 4] << 8) | f[14 + 5];
        s.message.assign(f.begin() + 14 + 40, f.begin() + 14 + 40 + length);
        seen.push_back(s);
    }
    return seen;
}

// Each search restarts one byte past the last hit, so overlapping matches count; "aa" in "aaa"
// gives 2.
size_t occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// Runs `body` on a Kernel thread of its own (the Wi-Fi service's part) while the test thread acts as the
// network; `done` is set when it returns.
void run_beside(void (*body)(), bool* done) {
    struct Job {
        void (*body)();
        bool* done;
    };
    // The thread entry is a captureless lambda started with a null argument, so it reaches the
    // body and the flag through this static. Only one run_beside can be pending at a time.
    static Job job;
    job = {body, done};
    orvo_thread_start(orvo_thread_alloc_ex(
        "Service", 4096,
        [](void*) -> int32_t {
            job.body();
            *job.done = true;
            return 0;
        },
        nullptr));
}

}  // namespace

// --- frames from the processor ---

struct RxCase {
    // Used by PrintTo and as the generated test name.
    const char* name;
    uint16_t ethertype;
    size_t frame_size;     // the frame the sender built
    uint16_t length_word;  // what the descriptor claims
    size_t buffer_bytes;   // frame bytes the buffer holds
    size_t forwarded;      // bytes sent to the host on the WifiData channel (0: none)
};

void PrintTo(const RxCase& c, std::ostream* os) {
    *os << c.name;
}

class ReceivedFrameTest : public KernelTest, public ::testing::WithParamInterface<RxCase> {};

TEST_P(ReceivedFrameTest, GoesToTheHostWholeUnlessIpv6) {
    // The lambda given to boot captures nothing, so the case and the frame live in statics it can
    // reach.
    static RxCase c;
    static Bytes frame;
    c = GetParam();
    // The payload is frame_size - 14 bytes, so the built frame is exactly frame_size bytes, sent
    // to broadcast.
    frame = ethernet({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, kPeerMac, c.ethertype, c.frame_size - 14);
    boot([] {
        start_data_path();
        receive(frame, c.length_word, c.buffer_bytes);
    });
    expect_clean_end();
    // Zero forwarded bytes means the frame must not reach the host at all.
    if (c.forwarded == 0) {
        EXPECT_TRUE(link_sends.empty());
        return;
    }
    ASSERT_EQ(link_sends.size(), 1u);
    EXPECT_EQ(link_sends[0].channel, IntercomChannelWifiData);
    const Bytes& sent = link_sends[0].data;
    ASSERT_EQ(sent.size(), c.forwarded);
    // The bytes the processor really delivered: the frame as far as both the buffer and the length word go.
    const size_t real = std::min({frame.size(), sent.size(), c.buffer_bytes, size_t{c.length_word}});
    EXPECT_TRUE(std::equal(sent.begin(), sent.begin() + real, frame.begin()));
    // Padding up to the minimum is zeros, not what the buffer held before.
    EXPECT_TRUE(std::all_of(sent.begin() + real, sent.end(), [](uint8_t b) { return b == 0; }));
}

// The length-word cases: 0xFFFF claimed over 200 held bytes forwards 200, and 1700 claimed and
// held forwards only SL_WIFI_MAX_FRAME_SIZE. IPv6 is never forwarded, even at 54 bytes.
INSTANTIATE_TEST_SUITE_P(Frames, ReceivedFrameTest,
                         ::testing::Values(RxCase{"Arp42IsRaisedTo60WithZeros", 0x0806, 42, 42, 1600, 60},
                                           RxCase{"Ipv4FullSize", 0x0800, 1514, 1514, 1600, 1514},
                                           RxCase{"Ipv6StaysOnTheDevice", 0x86DD, 1514, 1514, 1600, 0},
                                           RxCase{"ShortIpv6IsNotForwardedEither", 0x86DD, 54, 54, 1600, 0},
                                           RxCase{"LengthWordBeyondTheBufferIsBounded", 0x0800, 200, 0xFFFF,
                                                  200, 200},
                                           RxCase{"LengthWordBeyondTheLargestFrameIsBounded", 0x0800, 1700,
                                                  1700, 1700, SL_WIFI_MAX_FRAME_SIZE},
                                           RxCase{"TruncatedRuntIsPaddedWithZeros", 0x0800, 60, 60, 20, 60}),
                         [](const auto& info) { return std::string(info.param.name); });

// The host's frame goes to the station byte for byte. A not-connected status on the first send is
// absorbed: the second send still happens and boot ends cleanly.
TEST_F(KernelTest, HostFramesGoToTheStationUnchangedAndFailuresAreIgnored) {
    boot([] {
        start_data_path();
        const Bytes frame = ethernet(kPeerMac, kDeviceMac, 0x0800, 1005);
        station_send_status = SL_STATUS_SI91X_NOT_CONNECTED;
        wifi_net_intercom_rx_callback(frame.data(), frame.size(), nullptr);
        station_send_status = SL_STATUS_OK;
        wifi_net_intercom_rx_callback(frame.data(), frame.size(), nullptr);
        ASSERT_EQ(station_frames.size(), 2u);
        EXPECT_EQ(station_frames[0], frame);
        EXPECT_EQ(station_frames[1], frame);
    });
    expect_clean_end();
}

// --- the interface on the running stack ---

TEST_F(KernelTest, InterfaceGetsItsLinkLocalAddressAndAnswersNeighboursAndPings) {
    static bool up;
    static uint32_t took;
    boot(
        [] {
            start_data_path();
            EXPECT_EQ(memcmp(wifi.netif.name, "WL", 2), 0);
            EXPECT_EQ(wifi.netif.mtu, 1500);
            // The flags are checked before the interface is brought up, while it is still down.
            EXPECT_EQ(wifi.netif.flags, 0x6A);  // added down: broadcast, ARP-capable Ethernet, IGMP, MLD
            EXPECT_EQ(wifi.netif.hwaddr_len, 6);
            EXPECT_EQ(memcmp(wifi.netif.hwaddr, kDeviceMac.data(), 6), 0);
            EXPECT_EQ(netif_default, &wifi.netif);
            const uint32_t start = orvo_get_tick();
            // Blocks until the address is usable. took is the tick count it spent, expected
            // between 0 and 5000.
            up = wifi_net_tcpip_netif_up(&wifi);
            took = orvo_get_tick() - start;
            if (!up) return;

            // Duplicate-address detection: a solicitation for the tentative address from the unspecified one.
            const auto seen = icmp6_sent();
            // The probe sent during duplicate-address detection has the unspecified source and the
            // tentative address as its target at offset 8.
            const auto dad = std::find_if(seen.begin(), seen.end(), [](const Icmp6Seen& s) {
                return s.message[0] == kNeighbourSolicitation && s.source == kUnspecified;
            });
            ASSERT_NE(dad, seen.end());
            EXPECT_TRUE(
                std::equal(kDeviceLinkLocal.begin(), kDeviceLinkLocal.end(), dad->message.begin() + 8));
            // Solicited-node multicast: FF02::1:FF33:4455 maps to 33:33 followed by its last four
            // bytes, FF:33:44:55.
            EXPECT_EQ(dad->destination_mac, (Mac{0x33, 0x33, 0xFF, 0x33, 0x44, 0x55}));

            // Cleared so that the search below only finds answers to the two frames received next.
            station_frames.clear();
            receive(icmp6_frame(kDeviceMac, kPeerMac, kPeerLinkLocal, kDeviceLinkLocal,
                                neighbour_solicitation(kDeviceLinkLocal, kPeerMac)));
            Bytes echo = {kEchoRequest, 0, 0, 0, 0x12, 0x34, 0, 1, 'p', 'i', 'n', 'g'};
            receive(icmp6_frame(kDeviceMac, kPeerMac, kPeerLinkLocal, kDeviceLinkLocal, echo));
            // Gives the IP thread time to process both queued frames and send its answers.
            orvo_delay_ms(50);

            const auto replies = icmp6_sent();
            const auto advert = std::find_if(replies.begin(), replies.end(), [](const Icmp6Seen& s) {
                return s.message[0] == kNeighbourAdvert;
            });
            ASSERT_NE(advert, replies.end());
            // The advertisement is unicast back to the MAC that the solicitation's link-layer
            // option named.
            EXPECT_EQ(advert->destination_mac, kPeerMac);
            EXPECT_EQ(advert->source, kDeviceLinkLocal);
            EXPECT_TRUE(
                std::equal(kDeviceLinkLocal.begin(), kDeviceLinkLocal.end(), advert->message.begin() + 8));
            const auto pong = std::find_if(replies.begin(), replies.end(),
                                           [](const Icmp6Seen& s) { return s.message[0] == kEchoReply; });
            ASSERT_NE(pong, replies.end());
            EXPECT_EQ(pong->destination, kPeerLinkLocal);
            // From byte 4 on (identifier, sequence and data) the reply must equal the request;
            // only the type and checksum differ.
            EXPECT_EQ(Bytes(pong->message.begin() + 4, pong->message.end()),
                      Bytes(echo.begin() + 4, echo.end()));
        },
        sim::seconds(10));
    expect_clean_end();
    ASSERT_TRUE(up) << log;
    EXPECT_GT(took, 0u);
    EXPECT_LT(took, 5000u);
    EXPECT_THAT(log, HasSubstr("IPv6 link-local addr: FE80::11:22FF:FE33:4455"));
    // 0x30 is lwIP's preferred address state, reached once detection finishes.
    EXPECT_THAT(log, HasSubstr("netif ipv6 addr status changed: 0x30"));
}

// The processor echoes the device's own multicast back. Taken as another node's solicitation, the device's
// own duplicate-address probe would make it give its address up.
TEST_F(KernelTest, OwnMulticastEchoedDuringDadIsDroppedAndAcceptedOnceTheAddressIsPreferred) {
    static bool done, up;
    static size_t dropped_while_tentative;
    static const std::string* logged;
    // The captureless body cannot reach the fixture's log directly, so it reads it through this
    // static pointer.
    logged = &log;
    boot(
        [] {
            start_data_path();
            // The interface is brought up on a thread of its own, so this thread stays free to
            // echo the probe while that thread waits.
            run_beside([] { up = wifi_net_tcpip_netif_up(&wifi); }, &done);
            // Echo the probe back as soon as it is sent.
            Bytes probe;
            // Polls every 5 ms, for up to 3000 ms, for a frame carrying a neighbour solicitation.
            for (int waited = 0; waited < 3000 && probe.empty(); waited += 5) {
                orvo_delay_ms(5);
                for (const Bytes& f : station_frames)
                    if (f.size() > 14 + 40 && f[14 + 6] == kIcmp6 && f[14 + 40] == kNeighbourSolicitation)
                        probe = f;
            }
            ASSERT_FALSE(probe.empty());
            // Echoed while the address is tentative, the probe must be dropped (one "Dropping
            // packet" line) and must not cost the address.
            receive(probe);
            while (!done)
                orvo_delay_ms(10);
            // Counted once the interface is up, which is after the first echo and before the
            // second.
            dropped_while_tentative = occurrences(*logged, "Dropping packet");
            // If this echo were also dropped, the final count would be 2 rather than 1.
            receive(probe);  // preferred now: no longer dropped
        },
        sim::seconds(10));
    expect_clean_end();
    EXPECT_TRUE(up);
    EXPECT_EQ(dropped_while_tentative, 1u);
    EXPECT_EQ(occurrences(log, "Dropping packet"), 1u);
}

// During detection another node advertises the device's own address, so the station bring-up fails
// with a timeout after the 5000 ms wait.
TEST_F(KernelTest, AnotherNodeHoldingTheAddressFailsTheStationUpWithTimeout) {
    static bool done;
    static sl_status_t status;
    static uint32_t took;
    boot(
        [] {
            start_data_path();
            const uint32_t start = orvo_get_tick();
            run_beside(
                [] { status = sl_net_wifi_client_up(SL_NET_WIFI_CLIENT_1_INTERFACE, SL_NET_PROFILE_ID_0); },
                &done);
            orvo_delay_ms(1);
            // Sent to all nodes (FF02::1 at 33:33:00:00:00:01) with the device's address as both
            // source and target, claimed by kPeerMac.
            receive(icmp6_frame({0x33, 0x33, 0, 0, 0, 1}, kPeerMac, kDeviceLinkLocal,
                                {0xFF, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1},
                                neighbour_advert(kDeviceLinkLocal, kPeerMac)));
            while (!done)
                orvo_delay_ms(10);
            took = orvo_get_tick() - start;
        },
        sim::seconds(10));
    expect_clean_end();
    EXPECT_EQ(status, SL_STATUS_TIMEOUT);
    // The wait is bounded at 5000 ms plus scheduling slack under 100 ms.
    EXPECT_GE(took, 5000u);
    EXPECT_LT(took, 5100u);
    EXPECT_THAT(log, HasSubstr("IPv6 DAD resolution failed in 5000 ms"));
    // Only the lookup and the association happen: the failed detection leads to no further SDK
    // call such as a disconnect.
    EXPECT_EQ(sdk_calls, (std::vector<std::string>{"get_profile 1 0", "connect 1 Office"}));
    EXPECT_EQ(connect_timeout, 120000u);
}

// A burst larger than the IP thread's mailbox: what does not fit is dropped, and every packet buffer comes
// back to the pool.
TEST_F(KernelTest, FramesBeyondTheMailboxAreDroppedWithoutLosingBuffers) {
    static int pool_buffers;
    boot([] {
        start_data_path();
        Bytes echo = {kEchoRequest, 0, 0, 0, 0x12, 0x34, 0, 1};
        // A 1000-byte echo request, received 100 times in a row, is more than the IP thread's
        // mailbox holds.
        echo.resize(1000, 0x5A);
        const Bytes frame = icmp6_frame(kDeviceMac, kPeerMac, kPeerLinkLocal, kDeviceLinkLocal, echo);
        for (int i = 0; i < 100; ++i)
            receive(frame);
        // Lets the IP thread drain what it accepted before the pool is counted.
        orvo_delay_ms(100);

        LOCK_TCPIP_CORE();
        std::vector<struct pbuf*> taken;
        // Allocates pool buffers under the core lock until none is left. The count equals
        // PBUF_POOL_SIZE only if every buffer used by the burst came back, and all are freed again
        // afterwards.
        for (struct pbuf* p; (p = pbuf_alloc(PBUF_RAW, PBUF_POOL_BUFSIZE, PBUF_POOL)) != nullptr;)
            taken.push_back(p);
        pool_buffers = static_cast<int>(taken.size());
        for (struct pbuf* p : taken)
            pbuf_free(p);
        UNLOCK_TCPIP_CORE();
    });
    expect_clean_end();
    EXPECT_EQ(pool_buffers, PBUF_POOL_SIZE);
}

// A packet built from several buffers leaves as one frame; a refused send is an interface error to lwIP.
TEST_F(KernelTest, ChainedPacketIsSentWhole) {
    static err_t sent, refused;
    static Bytes expected;
    boot([] {
        start_data_path();
        const Bytes header = ethernet(kPeerMac, kDeviceMac, 0x86DD, 0);
        Bytes body(600);
        for (size_t i = 0; i < body.size(); ++i)
            body[i] = static_cast<uint8_t>(i);
        expected = header;
        expected.insert(expected.end(), body.begin(), body.end());

        LOCK_TCPIP_CORE();
        // The header goes in a RAM buffer and the 600-byte body in a pool buffer. After pbuf_cat
        // they form one chain of two that p owns.
        struct pbuf* p = pbuf_alloc(PBUF_RAW, static_cast<u16_t>(header.size()), PBUF_RAM);
        pbuf_take(p, header.data(), static_cast<u16_t>(header.size()));
        struct pbuf* rest = pbuf_alloc(PBUF_RAW, static_cast<u16_t>(body.size()), PBUF_POOL);
        pbuf_take(rest, body.data(), static_cast<u16_t>(body.size()));
        pbuf_cat(p, rest);
        // Calls the driver's output directly, under the core lock as the IP thread would.
        sent = wifi.netif.linkoutput(&wifi.netif, p);
        station_send_status = SL_STATUS_FAIL;
        refused = wifi.netif.linkoutput(&wifi.netif, p);
        // The chain is freed once, after both sends.
        pbuf_free(p);
        UNLOCK_TCPIP_CORE();
    });
    expect_clean_end();
    EXPECT_EQ(sent, ERR_OK);
    EXPECT_EQ(refused, ERR_IF);
    // Only the first frame is compared, since the refused send is recorded too.
    ASSERT_GE(station_frames.size(), 1u);
    EXPECT_EQ(station_frames[0], expected);
}

// --- the station hooks ---

TEST_F(KernelTest, StationHooksCallTheDriverAndReportItsStatus) {
    static sl_status_t init, deinit, no_profile, no_association, down;
    static std::vector<sl_status_t> access_point;
    boot([] {
        start_data_path();
        // &init only serves as a non-null configuration. The call must reach sl_wifi_init as "init
        // config default-handler".
        init = sl_net_wifi_client_init(SL_NET_WIFI_CLIENT_1_INTERFACE, &init, nullptr, nullptr);
        deinit = sl_net_wifi_client_deinit(SL_NET_WIFI_CLIENT_1_INTERFACE);
        get_profile_status = SL_STATUS_NOT_FOUND;
        // A failed profile lookup is returned as is, with no connect attempt: the recorded calls
        // show a lookup with no connect after it.
        no_profile = sl_net_wifi_client_up(SL_NET_WIFI_CLIENT_1_INTERFACE, SL_NET_PROFILE_ID_0);
        get_profile_status = SL_STATUS_OK;
        connect_status = SL_STATUS_SI91X_NO_AP_FOUND;
        no_association = sl_net_wifi_client_up(SL_NET_WIFI_CLIENT_1_INTERFACE, SL_NET_PROFILE_ID_0);
        disconnect_status = SL_STATUS_SI91X_NOT_CONNECTED;
        // Down passes on the driver's disconnect status.
        down = sl_net_wifi_client_down(SL_NET_WIFI_CLIENT_1_INTERFACE);
        // Each of the four access-point hooks returns not-supported and records no SDK call.
        access_point = {sl_net_wifi_ap_init(SL_NET_WIFI_AP_1_INTERFACE, nullptr, nullptr, nullptr),
                        sl_net_wifi_ap_deinit(SL_NET_WIFI_AP_1_INTERFACE),
                        sl_net_wifi_ap_up(SL_NET_WIFI_AP_1_INTERFACE, SL_NET_PROFILE_ID_0),
                        sl_net_wifi_ap_down(SL_NET_WIFI_AP_1_INTERFACE)};
    });
    expect_clean_end();
    EXPECT_EQ(init, SL_STATUS_OK);
    EXPECT_EQ(deinit, SL_STATUS_OK);
    EXPECT_EQ(no_profile, SL_STATUS_NOT_FOUND);
    EXPECT_EQ(no_association, SL_STATUS_SI91X_NO_AP_FOUND);
    EXPECT_EQ(down, SL_STATUS_SI91X_NOT_CONNECTED);
    EXPECT_EQ(access_point, std::vector<sl_status_t>(4, SL_STATUS_NOT_SUPPORTED));
    EXPECT_EQ(sdk_calls, (std::vector<std::string>{"init config default-handler", "deinit", "get_profile 1 0",
                                                   "get_profile 1 0", "connect 1 Office", "disconnect 1"}));
    // After these failures the interface is still down.
    EXPECT_FALSE(netif_is_up(&wifi.netif));
}

// wifi is already initialised by start_data_path, so the second wifi_net_tcpip_init fails an
// orvo_check and halts the Kernel.
TEST_F(KernelTest, ASecondInitOfTheDataPathIsFatal) {
    boot([] {
        start_data_path();
        sl_mac_address_t mac = {};
        wifi_net_tcpip_init(&wifi, &mac);
    });
    ASSERT_TRUE(halted());
    EXPECT_EQ(halt_reason(), "orvo_check failed");
}
