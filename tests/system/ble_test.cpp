// The Bluetooth LE service on the booted device, driven as the host over the Ble channel and as a phone in
// the air: system commands, the five GATT services, writes from the phone passed to the host and answered
// after its acknowledgement, notifications and indications in chunks, pairing and the bond, and bad input
// from both sides.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "ble_i.h"
#include "device.h"
#include "orvo/core/record.h"
#include "sim/host/ble_messages.h"
#include "sim/nwp/ble.h"
#include "sim/nwp/nwp.h"
#include "state_dir.h"
#include "sim/world/ble.h"

using sim::world::BleAir;

namespace ble = sim::host::ble;
namespace world = sim::world;
using sim::nwp::BleRadio;
using Bytes = std::vector<uint8_t>;

namespace {

// The 16-bit service UUIDs are kept low byte first, the same order air() produces for the 128-bit
// ones, so both kinds compare directly with the UUIDs that discovery reports.
const Bytes kDeviceInfoUuid{0x0A, 0x18};
const Bytes kBatteryUuid{0x0F, 0x18};
// Air order (least significant byte first) of the 128-bit UUIDs.
Bytes air(const char* text) {
    Bytes bytes;
    for (const char* p = text; *p; ++p) {
        if (*p == '-') continue;
        // Each pair of hex digits becomes one byte, and dashes are skipped. The extra ++p here,
        // together with the loop's own step, moves past both digits of a pair. For
        // "0000FFE0-0000-1000-8000-00805F9B34FB" the 32 digits give 16 bytes, read as 0x00, 0x00,
        // 0xFF, 0xE0 … 0xFB. After the reverse below, the result starts 0xFB, 0x34 and ends 0xE0,
        // 0xFF, 0x00, 0x00.
        bytes.push_back(static_cast<uint8_t>(std::stoi(std::string(p, 2), nullptr, 16)));
        ++p;
    }
    std::reverse(bytes.begin(), bytes.end());
    return bytes;
}
const Bytes kNordicUuid = air("6E400001-B5A3-F393-E0A9-E50E24DCCA9E");
const Bytes kHm10Uuid = air("0000FFE0-0000-1000-8000-00805F9B34FB");
const Bytes kEventsUuid = air("AF569D00-716A-452D-BE64-66E465766C29");

// Copies the characters only, with no terminating NUL; a test that needs the NUL on the wire
// pushes it itself, as the device-name test does.
Bytes text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}
Bytes filled(size_t size, uint8_t seed) {
    // Byte i is seed + 7·i, wrapped to 8 bits. filled(20, 3) gives 3, 10, 17 … 136. For
    // filled(300, 9), byte 36 is 9 + 252 = 261, which wraps to 5. The bytes never repeat within a
    // short run, so a lost, doubled or reordered chunk changes the bytes that are compared.
    Bytes out(size);
    for (size_t i = 0; i < size; ++i)
        out[i] = static_cast<uint8_t>(seed + i * 7);
    return out;
}

class BleTest : public test::DeviceTest {
  protected:
    // Boots and runs `body` as the host with a client and a phone.
    void run(std::function<void(ble::Client&, world::Phone&)> body, sim::Time limit = sim::seconds(120)) {
        // Each test boots a fresh device, then plays the host inside the simulation until the body
        // returns or `limit` of simulated time runs out.
        boot();
        as_host(
            [&] {
                ASSERT_TRUE(link_up());
                // The client and the phone exist only inside the host context. After the body, the
                // phone leaves and 50 ms pass so the device can handle the disconnection before
                // the host run ends.
                ble::Client client(link());
                world::Phone phone;
                body(client, phone);
                phone.disconnect();
                sim::wait(sim::ms(50));
            },
            limit);
        // The device log is printed only for a failed test, and only when BLE_TEST_LOG is set in
        // the environment.
        if (HasFailure() && std::getenv("BLE_TEST_LOG")) std::cout << log();
    }

    // Init, every service's Init, Enable: the device advertises.
    static void bring_up(ble::Client& host) {
        // An ASSERT that fails in this helper returns from bring_up only, not from the test body.
        // Callers that must stop there wrap the call in ASSERT_NO_FATAL_FAILURE, as the
        // random-frames test does.
        auto init = host.system(ble::Command::Init);
        ASSERT_TRUE(init);
        // Each entry is a characteristic index and its first value. The first value also fixes how
        // large that characteristic may later be: the 7-byte serial here is why a 12-byte update
        // is refused in the second-Init test.
        const std::vector<std::pair<ble::Service, std::vector<ble::Entry>>> services = {
            {ble::Service::DeviceInfo, {{0, text("SN-0001")}, {1, text("HW 1.2")}, {2, text("SW 3.4.5")}}},
            {ble::Service::Battery, {{0, {87}}, {1, {1, 2, 3}}}},
            {ble::Service::NordicUart, {{0, {0}}, {1, text("ready")}}},
            {ble::Service::Hm10Uart, {{0, text("rx")}, {1, text("tx")}}},
            {ble::Service::DeviceEvents, {{0, {0, 0, 0, 0}}}},
        };
        for (const auto& [service, entries] : services) {
            auto answer = host.init(service, entries);
            ASSERT_TRUE(answer) << ble::to_string(service);
            EXPECT_EQ(answer->result, 1) << ble::to_string(service);
        }
        // Enable comes only after all five services have answered result 1; this is the point from
        // which the phone's scans find the device.
        auto enable = host.system(ble::Command::Enable);
        ASSERT_TRUE(enable);
        EXPECT_EQ(enable->result, 1);
    }

    // The worker settles the link (data length, then a pause, then the PHY) before it turns to anything else.
    static constexpr sim::Time kSettle = sim::seconds(1);

    // Connects and waits for the SetStatus that follows.
    static std::optional<ble::Status> connect(ble::Client& host, world::Phone& phone,
                                              world::BleConnectOptions options = {}) {
        // This returns nullopt when the phone fails to connect, or when the first unsolicited
        // frame within 2 s is not a SetStatus. A leftover frame from an earlier disconnection
        // would be read first, so tests consume or clear such frames before they reconnect.
        if (!phone.connect(options)) return std::nullopt;
        auto frame = host.next_unsolicited(sim::seconds(2));
        if (!frame || frame->command != static_cast<uint8_t>(ble::Command::SetStatus)) return std::nullopt;
        return ble::decode_status(*frame);
    }

    // The directory for the chip's state of this suite. The restart test also keeps the phone's
    // keys file in it, so both of its lives see the same files.
    test::NwpStateDir state_dir_{"ble"};
};

TEST_F(BleTest, GetStatusInResetAndInitEchoedByteForByte) {
    run([](ble::Client& host, world::Phone&) {
        // Before any Init the device reports state 0, pairing 0 and an empty address.
        auto status = host.status();
        ASSERT_TRUE(status);
        EXPECT_EQ(status->state, 0);
        EXPECT_EQ(status->pairing, 0);
        EXPECT_TRUE(status->address.empty());

        // A system request with command 1, index 0x0203 and an arbitrary payload. The answer must
        // equal these bytes except the type byte at offset 1, which becomes Response.
        const Bytes request =
            ble::encode(ble::Source::System, ble::Type::Request, 1, 0x0203, 1, text("anything"));
        host.send_raw(request);
        // The answer is a response, not an unsolicited frame, so a short wait on the unsolicited
        // queue must find nothing; drain() collects it instead.
        auto answer = host.next_unsolicited(sim::ms(10));  // none: the answer is a response
        EXPECT_FALSE(answer);
        auto frames = host.drain();
        // The response may not have arrived yet, so drain is tried once more after 200 ms before
        // exactly one frame is required.
        if (frames.empty()) {
            sim::wait(sim::ms(200));
            frames = host.drain();
        }
        ASSERT_EQ(frames.size(), 1u);
        Bytes expected = request;
        expected[1] = static_cast<uint8_t>(ble::Type::Response);
        EXPECT_EQ(frames[0].raw, expected);
    });
}

TEST_F(BleTest, PhoneDiscoversTheFiveServicesAtTheRegisteredHandles) {
    run([](ble::Client& host, world::Phone& phone) {
        bring_up(host);
        ASSERT_TRUE(connect(host, phone));
        ASSERT_TRUE(phone.discover())
            << "error " << int(phone.error()) << ", services " << phone.services().size();
        // Each registered service with the UUID and property byte of each of its characteristics,
        // in the order discovery returns them.
        struct Expected {
            Bytes service;
            std::vector<std::pair<Bytes, uint8_t>> characteristics;
        };
        const std::vector<Expected> expected = {
            {kDeviceInfoUuid, {{{0x25, 0x2A}, 0x02}, {{0x27, 0x2A}, 0x02}, {{0x26, 0x2A}, 0x02}}},
            {kBatteryUuid, {{{0x19, 0x2A}, 0x12}, {{0xED, 0x2B}, 0x12}}},
            {kNordicUuid,
             {{air("6E400002-B5A3-F393-E0A9-E50E24DCCA9E"), 0x08},
              {air("6E400003-B5A3-F393-E0A9-E50E24DCCA9E"), 0x22}}},
            {kHm10Uuid,
             {{air("0000FFE2-0000-1000-8000-00805F9B34FB"), 0x0A},
              {air("0000FFE1-0000-1000-8000-00805F9B34FB"), 0x12}}},
            {kEventsUuid, {{air("AF569D01-716A-452D-BE64-66E465766C29"), 0x22}}},
        };
        const auto& found = phone.services();
        // The GAP service comes first, so expected service s is compared with found[s + 1].
        ASSERT_EQ(found.size(), 6u);  // GAP first
        EXPECT_EQ(found[0].uuid, (Bytes{0x00, 0x18}));
        for (size_t s = 0; s < expected.size(); ++s) {
            const auto& service = found[s + 1];
            EXPECT_EQ(service.uuid, expected[s].service) << s;
            ASSERT_EQ(service.characteristics.size(), expected[s].characteristics.size()) << s;
            // h holds the last handle used so far in the service. With a service start S, a
            // DeviceInfo characteristic (0x02, not subscribable) takes S+1 and S+2, and the next
            // one begins at S+3. A Battery characteristic (0x12) takes S+1, S+2 and its CCCD at
            // S+3.
            uint16_t h = service.start;
            for (size_t c = 0; c < service.characteristics.size(); ++c) {
                const auto& ch = service.characteristics[c];
                EXPECT_EQ(ch.uuid, expected[s].characteristics[c].first) << s << "/" << c;
                EXPECT_EQ(ch.properties, expected[s].characteristics[c].second) << s << "/" << c;
                // Declaration, value, then a CCCD for notify or indicate.
                EXPECT_EQ(ch.declaration, h + 1);
                EXPECT_EQ(ch.value_handle, h + 2);
                // The 0x30 mask picks the notify and indicate property bits; a characteristic gets
                // a CCCD exactly when one of them is set.
                const bool subscribable = ch.properties & 0x30;
                EXPECT_EQ(ch.cccd, subscribable ? h + 3 : 0);
                h = static_cast<uint16_t>(subscribable ? h + 3 : h + 2);
            }
        }
        // The host's initial values are what the phone reads.
        auto serial = phone.read(phone.find(kDeviceInfoUuid, 0)->value_handle);
        ASSERT_TRUE(serial);
        EXPECT_EQ(*serial, text("SN-0001"));
        // The appearance is read from a fixed handle in the radio's database, not from a host
        // service, and is two bytes long.
        auto appearance = phone.read(BleRadio::kAppearanceHandle);
        ASSERT_TRUE(appearance);
        EXPECT_EQ(*appearance, (Bytes{0xC0, 0x00}));
    });
}

TEST_F(BleTest, SetStatusOnConnectAndDisconnect) {
    run([](ble::Client& host, world::Phone& phone) {
        bring_up(host);
        auto connected = connect(host, phone);
        ASSERT_TRUE(connected);
        // In these tests the device reports state 4 while connected, 3 after a disconnection, 2
        // after Disable and 0 before Init. Pairing is 1 without a bond and 2 with one.
        EXPECT_EQ(connected->state, 4);
        EXPECT_EQ(connected->pairing, 1);
        EXPECT_EQ(connected->address, world::ble_address_text(phone.address()));
        auto status = host.status();
        ASSERT_TRUE(status);
        EXPECT_EQ(status->state, 4);
        // The literal pins the text format of the address (colon-separated uppercase pairs) for
        // the default phone, beyond matching ble_address_text.
        EXPECT_EQ(status->address, "66:55:44:33:22:11");

        phone.disconnect();
        auto frame = host.next_unsolicited(sim::seconds(2));
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->command, static_cast<uint8_t>(ble::Command::SetStatus));
        // The SetStatus for a disconnection always carries 20 data bytes: the state at offset 0,
        // the pairing at offset 1, and zeros from offset 2 on, so the address is cleared.
        ASSERT_EQ(frame->data.size(), 20u);
        EXPECT_EQ(frame->data[0], 3);
        EXPECT_TRUE(
            std::all_of(frame->data.begin() + 2, frame->data.end(), [](uint8_t b) { return b == 0; }));
        // scan() succeeds only if the device advertises again by itself after the phone leaves.
        EXPECT_TRUE(phone.scan()) << "advertising again";
    });
}

// A phone's write is passed to the host as an Update pack. The ATT write response is held until
// the host acknowledges that frame.
TEST_F(BleTest, UartRxWriteReachesTheHostAndIsAnsweredOnlyAfterItsAcknowledgement) {
    run([](ble::Client& host, world::Phone& phone) {
        bring_up(host);
        ASSERT_TRUE(connect(host, phone));
        ASSERT_TRUE(phone.discover())
            << "error " << int(phone.error()) << ", services " << phone.services().size();
        // find(uuid, n) picks the n-th characteristic of a discovered service. Characteristic 0 of
        // the Nordic service is the one with the write property (0x08).
        const auto* rx = phone.find(kNordicUuid, 0);
        ASSERT_TRUE(rx);
        const Bytes value = filled(20, 3);
        // The write is sent without waiting, so the test can check that its answer is held back.
        phone.write_async(rx->value_handle, value);
        auto update = host.next_unsolicited(sim::seconds(2));
        ASSERT_TRUE(update);
        // Frames from the service side carry source 2. Service index 2 is the Nordic UART service,
        // the third one in bring_up's order.
        EXPECT_EQ(update->source, 2);
        EXPECT_EQ(update->command, static_cast<uint8_t>(ble::ServiceCommand::Update));
        EXPECT_EQ(update->service_index, 2);
        // The pack holds a count, then for each entry an index, a size byte and the bytes. Here
        // 0x01 is one entry, 0x00 is characteristic 0, and 0x14 is the 20 bytes of the value.
        Bytes expected{0x01, 0x00, 0x14};
        expected.insert(expected.end(), value.begin(), value.end());
        EXPECT_EQ(update->data, expected);
        // Half a second without an acknowledgement must leave the phone's write unanswered.
        sim::wait(sim::ms(500));
        EXPECT_FALSE(phone.write_answered()) << "answered before the host acknowledged";
        // Acknowledging the Update frame releases the held write response, which must reach the
        // phone within a second and carry no ATT error.
        host.acknowledge(*update);
        EXPECT_TRUE(sim::wait_until([&] { return phone.write_answered(); }, sim::seconds(1)));
        EXPECT_EQ(phone.error(), 0);
    });
}

// exchange_mtu says whether the phone starts an MTU exchange, mtu is what it offers, and chunk is
// the largest indication payload the test accepts.
struct ChunkCase {
    const char* name;
    bool exchange_mtu;
    uint16_t mtu;
    size_t chunk;
};

// gtest uses this to print a parameter by its name instead of its bytes.
void PrintTo(const ChunkCase& c, std::ostream* os) {
    *os << c.name;
}

class BleChunkTest : public BleTest, public ::testing::WithParamInterface<ChunkCase> {};

TEST_P(BleChunkTest, IndicationsGoInChunksOfThePayloadSize) {
    run([](ble::Client& host, world::Phone& phone) {
        bring_up(host);
        world::BleConnectOptions options;
        options.exchange_mtu = GetParam().exchange_mtu;
        options.mtu = GetParam().mtu;
        ASSERT_TRUE(connect(host, phone, options));
        ASSERT_TRUE(phone.discover())
            << "error " << int(phone.error()) << ", services " << phone.services().size();
        const auto* tx = phone.find(kNordicUuid, 1);
        ASSERT_TRUE(tx);
        // true subscribes for indications; every received entry is then checked to be flagged as
        // an indication.
        ASSERT_TRUE(phone.subscribe(*tx, true));
        // The short wait lets the device take the CCCD write before the update arrives.
        sim::wait(sim::ms(100));
        const Bytes value = filled(300, 9);
        // An entry carries at most 255 bytes: two updates of the 237-byte characteristic in a row.
        auto answer = host.update(ble::Service::NordicUart, {{1, Bytes(value.begin(), value.begin() + 237)}});
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->result, 1);
        ASSERT_TRUE(sim::wait_until([&] { return !phone.received().empty(); }, sim::seconds(2)));
        Bytes got;
        for (const auto& r : phone.received()) {
            EXPECT_TRUE(r.indication);
            EXPECT_EQ(r.handle, tx->value_handle);
            // No chunk may exceed the payload size. In the PhoneOffers100 case, chunks of at most
            // 97 bytes split the 237 bytes into 97, 97 and 43.
            EXPECT_LE(r.value.size(), GetParam().chunk);
            got.insert(got.end(), r.value.begin(), r.value.end());
        }
        // The first chunk is as full as allowed: all 237 bytes in one indication in the first two
        // cases, and 97 bytes in the third.
        EXPECT_EQ(phone.received().front().value.size(), std::min<size_t>(237, GetParam().chunk));
        EXPECT_EQ(got, Bytes(value.begin(), value.begin() + 237));
    });
}

// In both phone-offer cases the chunk is three bytes less than the MTU: 247 − 3 = 244 and 100 − 3
// = 97. In DeviceAsks240 the phone starts no exchange and the expected chunk is 237.
INSTANTIATE_TEST_SUITE_P(Mtu, BleChunkTest,
                         ::testing::Values(ChunkCase{"DeviceAsks240", false, 247, 237},
                                           ChunkCase{"PhoneOffers247", true, 247, 244},
                                           ChunkCase{"PhoneOffers100", true, 100, 97}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// Used to make sure no key material ever reaches the device log.
bool log_has_hex(const std::string& log, const uint8_t* key, size_t size) {
    // Any rendering of the key as hex digits (upper or lower case, with or without separators).
    std::string upper, lower;
    // Two hex digits and a terminating NUL.
    char pair[3];
    for (size_t i = 0; i < size; ++i) {
        std::snprintf(pair, sizeof pair, "%02X", key[i]);
        upper += pair;
        std::snprintf(pair, sizeof pair, "%02x", key[i]);
        lower += pair;
    }
    // Every character that is not a hex digit is dropped first, so separators cannot hide a key.
    // Key bytes 0xAB, 0x01 become "AB01" and "ab01", and a log line showing "ab:01" squeezes to
    // "ab01" and matches. Only the first `size` bytes of the key are looked for.
    std::string squeezed;
    for (char c : log)
        if (std::isxdigit(static_cast<unsigned char>(c))) squeezed += c;
    return squeezed.find(upper) != std::string::npos || squeezed.find(lower) != std::string::npos;
}

TEST_F(BleTest, PairingStoresTheBondAdvertisesDirectedAndForgetPairingUndirected) {
    run([this](ble::Client& host, world::Phone& phone) {
        bring_up(host);
        auto connected = connect(host, phone);
        ASSERT_TRUE(connected);
        EXPECT_EQ(connected->pairing, 1);
        // The link settles first after each connection, so pairing and encryption start only after
        // kSettle.
        sim::wait(kSettle);
        ASSERT_TRUE(phone.pair());
        ASSERT_TRUE(phone.keys());
        sim::wait(sim::ms(200));
        auto status = host.status();
        ASSERT_TRUE(status);
        // After the pairing, 200 ms give the device time to store the bond before the status is
        // read; pairing 2 means bonded.
        EXPECT_EQ(status->pairing, 2);

        phone.disconnect();
        auto gone = host.next_unsolicited(sim::seconds(2));
        ASSERT_TRUE(gone);
        // Offset 1 of the disconnection SetStatus is the pairing, still 2 after the bonded phone
        // leaves.
        EXPECT_EQ(gone->data[1], 2) << "pairing reported with the bond";
        auto ad = phone.scan();
        ASSERT_TRUE(ad);
        // With a bond the device advertises with type 0x84, own address type 3 and a target equal
        // to the bonded phone's address. The test name calls this directed, and after
        // ForgetPairing the type is 0x80.
        EXPECT_EQ(ad->type, 0x84);
        EXPECT_EQ(ad->own_address_type, 3);
        EXPECT_EQ(ad->target, phone.address());
        // A phone with a different address must fail to connect while only the bonded phone is
        // targeted.
        world::Phone stranger({0x01, 0x02, 0x03, 0x04, 0x05, 0x06});
        EXPECT_FALSE(stranger.connect()) << "directed advertising admits the bonded phone only";

        // The bonded phone comes back and encrypts with its key.
        ASSERT_TRUE(connect(host, phone));
        sim::wait(kSettle);
        EXPECT_TRUE(phone.encrypt());
        phone.disconnect();
        // The disconnection SetStatus is consumed here so the next connect() reads its own
        // SetStatus.
        ASSERT_TRUE(host.next_unsolicited(sim::seconds(2)));

        // ForgetPairing is sent while no phone is connected; after it the device advertises with
        // the other type and reports pairing 1.
        auto forget = host.system(ble::Command::ForgetPairing);
        ASSERT_TRUE(forget);
        EXPECT_EQ(forget->result, 1);
        ad = phone.scan();
        ASSERT_TRUE(ad);
        EXPECT_EQ(ad->type, 0x80);
        status = host.status();
        ASSERT_TRUE(status);
        EXPECT_EQ(status->pairing, 1);
        // A phone with a forgotten key is refused.
        ASSERT_TRUE(connect(host, phone));
        sim::wait(kSettle);
        // The phone still holds the key from the first pairing, and the device now refuses to
        // encrypt with it.
        EXPECT_FALSE(phone.encrypt());

        // The keys are those of the one pairing in this test. The first 8 bytes of each are
        // searched for in the whole log, which must also record the removal.
        const world::BleKeys& keys = *phone.keys();
        const std::string all = log();
        EXPECT_FALSE(log_has_hex(all, keys.ltk.data(), 8)) << "the LTK reached the log";
        EXPECT_FALSE(log_has_hex(all, keys.device_irk.data(), 8)) << "the local IRK reached the log";
        EXPECT_FALSE(log_has_hex(all, keys.phone_irk.data(), 8)) << "the phone's IRK reached the log";
        EXPECT_NE(all.find("Security data removed"), std::string::npos);
    });
}

TEST_F(BleTest, APairingAbandonedMidwayKeepsThePreviousBond) {
    run([](ble::Client& host, world::Phone& phone) {
        bring_up(host);
        ASSERT_TRUE(connect(host, phone));
        sim::wait(kSettle);
        ASSERT_TRUE(phone.pair());
        sim::wait(sim::ms(200));
        phone.disconnect();
        ASSERT_TRUE(host.next_unsolicited(sim::seconds(2)));

        // The bonded phone pairs anew and leaves in the middle: its bond stays usable.
        ASSERT_TRUE(connect(host, phone));
        sim::wait(kSettle);
        // The phone starts a new pairing and drops the link partway through. The next unsolicited
        // frame is the disconnection SetStatus, and 300 ms more let the device finish with the
        // abandoned pairing.
        phone.pair_and_vanish();
        ASSERT_TRUE(host.next_unsolicited(sim::seconds(2)));
        sim::wait(sim::ms(300));
        auto status = host.status();
        ASSERT_TRUE(status);
        // The abandoned pairing must leave the bond in place: pairing 2, advertising type 0x84,
        // and encryption with the old key.
        EXPECT_EQ(status->pairing, 2);
        auto ad = phone.scan();
        ASSERT_TRUE(ad);
        EXPECT_EQ(ad->type, 0x84);
        ASSERT_TRUE(connect(host, phone));
        sim::wait(kSettle);
        EXPECT_TRUE(phone.encrypt()) << "the previous key still works";
    });
}

TEST_F(BleTest, LongNamesAreShortenedInTheAdvertisingData) {
    run([](ble::Client& host, world::Phone& phone) {
        bring_up(host);
        auto ad = phone.scan();
        ASSERT_TRUE(ad);
        // The first nine advertising bytes are fixed. Bytes 9 to 14 are not checked. The name
        // structure starts at offset 15, where length 0x08 counts the type byte 0x09 plus the
        // seven characters.
        const Bytes head{0x02, 0x01, 0x06, 0x03, 0x19, 0x80, 0x08, 0x03, 0xFF};
        EXPECT_TRUE(std::equal(head.begin(), head.end(), ad->data.begin()));
        Bytes name_tail{0x08, 0x09};
        const Bytes tavibox = text("Tavibox");
        name_tail.insert(name_tail.end(), tavibox.begin(), tavibox.end());
        EXPECT_EQ(Bytes(ad->data.begin() + 15, ad->data.end()), name_tail);

        // Twenty letters plus a NUL make 21 bytes of payload.
        Bytes name = text("ABCDEFGHIJKLMNOPQRST");
        name.push_back(0);
        auto answer = host.system(ble::Command::SetDeviceName, name);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->result, 1);
        // The answer echoes the request payload unchanged.
        EXPECT_EQ(answer->data, name) << "data returned unchanged";
        ad = phone.scan();
        ASSERT_TRUE(ad);
        // The shortened name fills the data to 31 bytes. The length and type bytes sit at offsets
        // 15 and 16, so the name has 31 − 17 = 14 bytes: the first 11 letters, then "...".
        EXPECT_EQ(ad->data.size(), 31u);
        EXPECT_EQ(std::string(ad->data.begin() + 17, ad->data.end()), "ABCDEFGHIJK...");
        // Only the advertising data changes; the GAP device name kept by the radio stays the
        // default.
        EXPECT_EQ(BleRadio::current().gap_name(), "Tavibox") << "the GAP name stays";

        // A name without its NUL inside the frame is bounded by the frame.
        answer = host.system(ble::Command::SetDeviceName, text("Short"));
        ASSERT_TRUE(answer);
        ad = phone.scan();
        ASSERT_TRUE(ad);
        // "Short" is five bytes with no NUL, so the name ends where the frame ends.
        EXPECT_EQ(std::string(ad->data.begin() + 17, ad->data.end()), "Short");
    });
}

// Whether the phone supports the longer data length and whether it supports the 2M PHY.
struct FeatureCase {
    const char* name;
    bool dle;
    bool phy_2m;
};
void PrintTo(const FeatureCase& c, std::ostream* os) {
    *os << c.name;
}

class BleFeatureTest : public BleTest, public ::testing::WithParamInterface<FeatureCase> {};

TEST_P(BleFeatureTest, DataLengthFirstAndNoPhyRequestWithout2M) {
    run([](ble::Client& host, world::Phone& phone) {
        bring_up(host);
        world::BleConnectOptions options;
        options.features = {GetParam().dle, GetParam().phy_2m};
        ASSERT_TRUE(connect(host, phone, options));
        // Two seconds cover the settle time, after which all link requests have been made.
        sim::wait(sim::seconds(2));
        const BleRadio& radio = BleRadio::current();
        // The device asks for the data length once only if the phone supports it, asks for the PHY
        // only if 2M is offered, and asks for new connection parameters exactly once in every
        // case.
        EXPECT_EQ(radio.data_length_requests(), GetParam().dle ? 1u : 0u);
        EXPECT_EQ(radio.phy_requests(), GetParam().phy_2m ? 1u : 0u);
        EXPECT_EQ(radio.connection_updates(), 1u) << "new parameters asked for once";
        auto* link = BleAir::peripheral() ? BleAir::peripheral()->ble_link() : nullptr;
        ASSERT_TRUE(link);
        EXPECT_EQ(link->interval_units, 8);
        // 251 bytes after the data length exchange, 27 without it.
        EXPECT_EQ(link->data_length, GetParam().dle ? 251 : 27);
        EXPECT_EQ(link->phy_2m, GetParam().phy_2m);
    });
}

INSTANTIATE_TEST_SUITE_P(Features, BleFeatureTest,
                         ::testing::Values(FeatureCase{"Both", true, true}, FeatureCase{"No2M", true, false},
                                           FeatureCase{"NoDle", false, true},
                                           FeatureCase{"Neither", false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(BleTest, DisconnectionClearsSubscriptionsAndAnUnsubscribedUpdateIsReadableWhole) {
    run([](ble::Client& host, world::Phone& phone) {
        bring_up(host);
        world::BleConnectOptions options;
        // MTU 23 leaves 20-byte payloads, so the 100-byte value below would need several
        // notifications if the subscription survived.
        options.mtu = 23;
        ASSERT_TRUE(connect(host, phone, options));
        ASSERT_TRUE(phone.discover());
        const auto* found = phone.find(kHm10Uuid, 1);
        ASSERT_TRUE(found);
        const world::Phone::Characteristic tx = *found;  // the phone forgets its discovery on reconnection
        // false subscribes for notifications rather than indications.
        ASSERT_TRUE(phone.subscribe(tx, false));
        auto answer = host.update(ble::Service::Hm10Uart, {{1, text("hello")}});
        ASSERT_TRUE(answer);
        ASSERT_TRUE(sim::wait_until([&] { return !phone.received().empty(); }, sim::seconds(1)));
        EXPECT_EQ(phone.received()[0].value, text("hello"));

        phone.disconnect();
        ASSERT_TRUE(host.next_unsolicited(sim::seconds(2)));
        ASSERT_TRUE(connect(host, phone, options));
        // Cleared after the reconnection so that only traffic from the new connection counts.
        phone.received().clear();
        const Bytes value = filled(100, 1);
        answer = host.update(ble::Service::Hm10Uart, {{1, value}});
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->result, 1);
        sim::wait(sim::ms(500));
        // The disconnection ended the subscription, so the update is accepted with result 1 yet
        // nothing is pushed during 500 ms.
        EXPECT_TRUE(phone.received().empty()) << "no notification after the subscription ended";
        auto read = phone.read(tx.value_handle);
        ASSERT_TRUE(read);
        // A read returns all 100 bytes stored by the update.
        EXPECT_EQ(*read, value) << "the whole value, not its last chunk";
    });
}

TEST_F(BleTest, SecondInitAppliesValuesWithoutRegisteringAgain) {
    run([](ble::Client& host, world::Phone& phone) {
        bring_up(host);
        // The number of attributes after the first registration; a second Init must not add any.
        const size_t attributes = BleRadio::current().database().size();
        // The new serial is 7 bytes, the same length as the first value, so it fits.
        auto again = host.init(ble::Service::DeviceInfo, {{0, text("SN-0002")}});
        ASSERT_TRUE(again);
        EXPECT_EQ(again->result, 1);
        EXPECT_EQ(BleRadio::current().database().size(), attributes);
        ASSERT_TRUE(connect(host, phone));
        ASSERT_TRUE(phone.discover());
        EXPECT_EQ(phone.services().size(), 6u);
        auto serial = phone.read(phone.find(kDeviceInfoUuid, 0)->value_handle);
        ASSERT_TRUE(serial);
        EXPECT_EQ(*serial, text("SN-0002"));
        // Longer than the buffer the first value sized: refused, the value stays.
        auto longer = host.update(ble::Service::DeviceInfo, {{0, text("SN-000000003")}});
        ASSERT_TRUE(longer);
        // "SN-000000003" is 12 bytes, more than the 7 bytes the first value sized. The answer has
        // result 0 and the text "Invalid data".
        EXPECT_EQ(longer->result, 0);
        EXPECT_EQ(std::string(longer->data.begin(), longer->data.end()), "Invalid data");
        serial = phone.read(phone.find(kDeviceInfoUuid, 0)->value_handle);
        ASSERT_TRUE(serial);
        EXPECT_EQ(*serial, text("SN-0002"));
    });
}

}  // namespace

namespace {

// Host frames outside the protocol: each is dropped without an answer, and the device goes on.
struct BadFrame {
    const char* name;
    Bytes bytes;
};
void PrintTo(const BadFrame& c, std::ostream* os) {
    *os << c.name;
}

// Overwrites the 32-bit size field at offsets 8 to 11, low byte first, after the header is built.
// For example, 400 becomes 0x90, 0x01, 0x00, 0x00. The header is 12 bytes long, as the
// random-frames test assumes.
Bytes with_size(Bytes frame, uint32_t size) {
    for (int i = 0; i < 4; ++i)
        frame[8 + i] = static_cast<uint8_t>(size >> (8 * i));
    return frame;
}

// A service request for the given service index and command, with the same header value 1 that the
// other frames use.
Bytes service_frame(uint16_t index, uint8_t command, const Bytes& data) {
    return ble::encode(ble::Source::Service, ble::Type::Request, command, index, 1, data);
}

std::vector<BadFrame> bad_frames() {
    // A well-formed GetStatus frame is the template for the cut and resized cases.
    // ShorterThanAHeader keeps 7 bytes. FiveHundredBytes is 488 bytes of payload plus 12 of
    // header. EntryPastTheFrame claims 200 bytes and carries 2. CountPastTheFrame claims three
    // entries and holds one. EntryTooLarge gives two bytes to the battery level that was sized at
    // one. IndexOutsideService and AckOutsideService name characteristics 1 and 7 in services that
    // registered fewer.
    const Bytes status = ble::encode_system(ble::Command::GetStatus);
    return {
        {"ShorterThanAHeader", Bytes(status.begin(), status.begin() + 7)},
        {"SizeLargerThanSent", with_size(ble::encode_system(ble::Command::SetDeviceName, text("abc")), 400)},
        {"SizeSmallerThanSent",
         with_size(ble::encode_system(ble::Command::SetDeviceName, text("abcdef")), 2)},
        {"HugeSize", with_size(status, 0xFFFFFFF0u)},
        {"FiveHundredBytes", ble::encode_system(ble::Command::SetDeviceName, Bytes(488, 'x'))},
        {"SourceZero", ble::encode(ble::Source::Unknown, ble::Type::Request, 4, 0, 1, {})},
        {"TypeZero", ble::encode(ble::Source::System, ble::Type::Unknown, 4, 0, 1, {})},
        {"CommandZero", ble::encode(ble::Source::System, ble::Type::Request, 0, 0, 1, {})},
        {"SetStatusFromHost", ble::encode(ble::Source::System, ble::Type::Request, 5, 0, 1, Bytes(20, 0))},
        {"CommandEight", ble::encode(ble::Source::System, ble::Type::Request, 8, 0, 1, {})},
        {"Command255", ble::encode(ble::Source::System, ble::Type::Request, 255, 0, 1, {})},
        {"ServiceIndexFive", service_frame(5, 3, {1, 0, 1, 9})},
        {"ServiceIndexHuge", service_frame(0xFFFF, 3, {1, 0, 1, 9})},
        {"EntryPastTheFrame", service_frame(2, 3, {1, 1, 200, 'a', 'b'})},
        {"CountPastTheFrame", service_frame(2, 3, {3, 1, 1, 'a'})},
        {"EntryOfSizeZero", service_frame(1, 3, {1, 0, 0})},
        {"EntryTooLarge", service_frame(1, 3, {1, 0, 2, 50, 60})},
        {"IndexOutsideService", service_frame(4, 3, {1, 1, 4, 1, 2, 3, 4})},
        {"AckOutsideService", ble::encode(ble::Source::Service, ble::Type::Response, 3, 2, 1, {1, 7, 0})},
        {"ServiceCommandZero", service_frame(2, 0, {1, 1, 1, 1})},
        {"ServiceCommand9", service_frame(2, 9, {1, 1, 1, 1})},
    };
}

class BleBadHostFrameTest : public BleTest, public ::testing::WithParamInterface<BadFrame> {};

TEST_P(BleBadHostFrameTest, IsRefusedAndAFullSessionWorksAfterwards) {
    run([this](ble::Client& host, world::Phone& phone) {
        bring_up(host);
        ASSERT_TRUE(connect(host, phone));
        ASSERT_TRUE(phone.discover());
        // The battery level is read before the bad frame; any change afterwards means the frame
        // was applied.
        const Bytes before = *phone.read(phone.find(kBatteryUuid, 0)->value_handle);
        host.send_raw(GetParam().bytes);
        sim::wait(sim::ms(300));
        // drain() returns whatever the device answered within the 300 ms.
        for (const auto& frame : host.drain()) {
            // A refused pack is answered with result 0; nothing else answers.
            EXPECT_EQ(frame.source, 2) << ble::describe(frame);
            EXPECT_EQ(frame.result, 0) << ble::describe(frame);
        }
        EXPECT_FALSE(sim().halted()) << sim().halt_reason();
        EXPECT_EQ(*phone.read(phone.find(kBatteryUuid, 0)->value_handle), before);
        // Everything still works.
        auto status = host.status();
        ASSERT_TRUE(status);
        // The phone must still be connected, and a normal update and read must work end to end.
        EXPECT_EQ(status->state, 4);
        auto update = host.update(ble::Service::Battery, {{0, {42}}});
        ASSERT_TRUE(update);
        EXPECT_EQ(update->result, 1);
        auto level = phone.read(phone.find(kBatteryUuid, 0)->value_handle);
        ASSERT_TRUE(level);
        EXPECT_EQ(*level, Bytes{42});
    });
}

INSTANTIATE_TEST_SUITE_P(Frames, BleBadHostFrameTest, ::testing::ValuesIn(bad_frames()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(BleTest, EmptyUpdatePackAnswersEmptyDataWithResultZero) {
    run([](ble::Client& host, world::Phone&) {
        bring_up(host);
        // An Update pack whose count is 0 and which carries no entries.
        host.send_raw(service_frame(2, 3, {0}));
        // The refusal arrives as a response, not as an unsolicited frame. It is drained after 200
        // ms and carries result 0 with the text "Empty data".
        auto answer = host.next_unsolicited(sim::ms(10));
        EXPECT_FALSE(answer);
        sim::wait(sim::ms(200));
        auto frames = host.drain();
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0].result, 0);
        EXPECT_EQ(std::string(frames[0].data.begin(), frames[0].data.end()), "Empty data");
    });
}

TEST_F(BleTest, RandomFramesOnTheChannelNeverHaltTheChip) {
    run([this](ble::Client& host, world::Phone& phone) {
        // The fixed seed 1234 sends the same 300 frames on every run.
        std::mt19937 random(1234);
        for (int i = 0; i < 300; ++i) {
            // Each frame is 12 to 51 bytes long, so it is never shorter than a header.
            Bytes frame(12 + random() % 40);
            for (auto& b : frame)
                b = static_cast<uint8_t>(random());
            // Half of them with a plausible header, so they get past the first checks.
            if (i % 2) {
                frame[0] = static_cast<uint8_t>(1 + random() % 2);
                frame[1] = static_cast<uint8_t>(1 + random() % 2);
                frame[2] = static_cast<uint8_t>(random() % 9);
                frame[4] = static_cast<uint8_t>(random() % 6);
                frame[5] = 0;
                frame[6] = 1;
                // The size field is set to the bytes after the 12-byte header; a 30-byte frame
                // declares 18.
                frame = with_size(frame, static_cast<uint32_t>(frame.size() - 12));
            }
            host.send_raw(frame);
            // A short pause after every tenth frame lets the device work through the frames in
            // batches rather than all at once.
            if (i % 10 == 0) sim::wait(sim::ms(20));
        }
        sim::wait(sim::seconds(3));
        ASSERT_FALSE(sim().halted()) << sim().halt_reason();
        // Answers and unsolicited frames left by the noise are discarded, so connect() reads its
        // own SetStatus.
        host.drain();
        host.unsolicited().clear();
        // A clean session afterwards.
        ASSERT_NO_FATAL_FAILURE(bring_up(host));
        ASSERT_TRUE(connect(host, phone));
        ASSERT_TRUE(phone.discover());
        EXPECT_EQ(phone.services().size(), 6u);
    });
}

TEST_F(BleTest, PhoneMisbehaviourIsAnsweredAndNeverHaltsTheChip) {
    run([this](ble::Client& host, world::Phone& phone) {
        bring_up(host);
        world::BleConnectOptions options;
        // No MTU exchange at connection, so the test can make its own exchange with 10.
        options.exchange_mtu = false;
        ASSERT_TRUE(connect(host, phone, options));
        sim::wait(kSettle);
        // An MTU below the minimum.
        auto mtu = phone.exchange_mtu(10);
        // An MTU below the minimum may be answered or refused; either way the phone must get an
        // answer.
        EXPECT_TRUE(mtu || phone.error());
        ASSERT_TRUE(phone.discover());
        const auto rx = *phone.find(kNordicUuid, 0);
        const auto hm10_tx = *phone.find(kHm10Uuid, 1);
        // Writes of 0 bytes and longer than the characteristic: an ATT error, nothing for the host.
        EXPECT_FALSE(phone.write(rx.value_handle, {}));
        EXPECT_EQ(phone.error(), world::att::kInvalidLength);
        EXPECT_FALSE(phone.write(rx.value_handle, filled(238, 1)));
        EXPECT_EQ(phone.error(), world::att::kInvalidLength);
        // No attribute is registered at 0x0300.
        EXPECT_FALSE(phone.write(0x0300, {1, 2}));
        EXPECT_EQ(phone.error(), world::att::kInvalidHandle);
        // The HM-10 characteristic at index 1 has properties 0x12, which lack a write bit.
        EXPECT_FALSE(phone.write(hm10_tx.value_handle, {1}));
        EXPECT_EQ(phone.error(), world::att::kWriteNotPermitted);
        sim::wait(sim::ms(200));
        // None of the refused writes may reach the host.
        EXPECT_TRUE(host.unsolicited().empty());
        // Notifications at the minimum payload still reach the phone whole.
        ASSERT_TRUE(phone.subscribe(hm10_tx, false));
        const Bytes value = filled(50, 4);
        ASSERT_TRUE(host.update(ble::Service::Hm10Uart, {{1, value}}));
        // With the MTU below the minimum, payloads stay at 20 bytes, so the 50 bytes come as at
        // least three notifications: 20, 20 and 10.
        ASSERT_TRUE(sim::wait_until([&] { return phone.received().size() >= 3; }, sim::seconds(2)));
        Bytes got;
        for (const auto& r : phone.received()) {
            EXPECT_LE(r.value.size(), 20u);
            got.insert(got.end(), r.value.begin(), r.value.end());
        }
        EXPECT_EQ(got, value);

        // A phone that never confirms an indication is let go.
        const auto uart_tx = *phone.find(kNordicUuid, 1);
        ASSERT_TRUE(phone.subscribe(uart_tx, true));
        // The indication is never confirmed, and the device must drop the phone within 5 s without
        // halting.
        phone.set_confirm_indications(false);
        ASSERT_TRUE(host.update(ble::Service::NordicUart, {{1, text("are you there")}}));
        EXPECT_TRUE(sim::wait_until([&] { return !phone.connected(); }, sim::seconds(5)));
        ASSERT_FALSE(sim().halted()) << sim().halt_reason();

        // And a clean session afterwards.
        world::Phone other({0x21, 0x22, 0x23, 0x24, 0x25, 0x26});
        host.unsolicited().clear();
        ASSERT_TRUE(connect(host, other));
        ASSERT_TRUE(other.discover());
        other.write_async(other.find(kNordicUuid, 0)->value_handle, text("hi"));
        auto update = host.next_unsolicited(sim::seconds(2));
        ASSERT_TRUE(update);
        host.acknowledge(*update);
        EXPECT_TRUE(sim::wait_until([&] { return other.write_answered(); }, sim::seconds(1)));
        EXPECT_EQ(other.error(), 0);
    });
}

TEST_F(BleTest, DisableAndForgetBeforeInitAnswerWithoutHaltingAndDisableWhileConnected) {
    run([this](ble::Client& host, world::Phone& phone) {
        // Each of the four commands, sent with the payload "x" before Init, is answered with
        // result 0.
        for (auto command : {ble::Command::Enable, ble::Command::Disable, ble::Command::ForgetPairing,
                             ble::Command::SetDeviceName}) {
            auto answer = host.system(command, text("x"));
            ASSERT_TRUE(answer);
            EXPECT_EQ(answer->result, 0) << "nothing to act on before Init";
        }
        auto status = host.status();
        ASSERT_TRUE(status);
        EXPECT_EQ(status->state, 0);

        bring_up(host);
        ASSERT_TRUE(connect(host, phone));
        // Disable while the phone connects and leaves.
        auto disable = host.system(ble::Command::Disable);
        ASSERT_TRUE(disable);
        EXPECT_EQ(disable->result, 1);
        EXPECT_TRUE(sim::wait_until([&] { return !phone.connected(); }, sim::seconds(1)));
        EXPECT_FALSE(phone.scan(sim::ms(300)));
        status = host.status();
        ASSERT_TRUE(status);
        EXPECT_EQ(status->state, 2);
        auto enable = host.system(ble::Command::Enable);
        ASSERT_TRUE(enable);
        // The disconnection SetStatus from the Disable is cleared before the new connection.
        host.unsolicited().clear();
        ASSERT_TRUE(connect(host, phone));
        EXPECT_FALSE(sim().halted());
    });
}

TEST_F(BleTest, ABondedPhoneReconnectsWithItsKeyAfterTheChipRestarts) {
    // The keys file lives in the state directory, so the second life reads what the first one
    // wrote.
    const std::string keys_file = state_dir_.file("phone-keys");
    // First life, in a process of its own: pair and keep the phone's keys beside the chip's state.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        run([&](ble::Client& host, world::Phone& phone) {
            bring_up(host);
            ASSERT_TRUE(connect(host, phone));
            sim::wait(kSettle);
            ASSERT_TRUE(phone.pair());
            sim::wait(sim::ms(200));
            phone.disconnect();
            ASSERT_TRUE(host.next_unsolicited(sim::seconds(2)));
            // This writes the raw bytes of BleKeys. The stream is a temporary, so it is flushed
            // and closed at the end of this statement, before _exit.
            std::ofstream(keys_file, std::ios::binary)
                .write(reinterpret_cast<const char*>(&*phone.keys()), sizeof(world::BleKeys));
        });
        // _exit ends the child without atexit handlers or normal teardown. Its exit code tells the
        // parent whether the first life failed or the chip halted.
        _exit(HasFailure() || sim().halted() ? 1 : 0);
    }
    int status = 0;
    // The parent goes on only if the child exited normally with status 0.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the first life failed";
    world::BleKeys kept{};
    // Exactly sizeof(BleKeys) bytes must be read back.
    ASSERT_TRUE(
        std::ifstream(keys_file, std::ios::binary).read(reinterpret_cast<char*>(&kept), sizeof kept).good());

    // Second life on the same state: the bond comes back from NVM.
    run([&](ble::Client& host, world::Phone& phone) {
        // The phone gets the kept keys before bring_up, so it scans, connects and encrypts as the
        // bonded phone.
        phone.remember_keys(kept);
        bring_up(host);
        auto after = host.status();
        ASSERT_TRUE(after);
        // Nothing is paired in this life, so pairing 2 right after bring_up can only come from the
        // stored state.
        EXPECT_EQ(after->pairing, 2) << "the bond read back";
        auto ad = phone.scan();
        ASSERT_TRUE(ad);
        EXPECT_EQ(ad->type, 0x84) << "directed towards the bonded phone";
        EXPECT_EQ(ad->target, phone.address());
        auto connected = connect(host, phone);
        ASSERT_TRUE(connected);
        EXPECT_EQ(connected->pairing, 2);
        sim::wait(kSettle);
        EXPECT_TRUE(phone.encrypt()) << "the LTK stored before the restart is accepted";
    });
    // The second life's log is checked for the first 8 bytes of the LTK.
    EXPECT_FALSE(log_has_hex(log(), kept.ltk.data(), 8)) << "the LTK reached the log";
}

TEST_F(BleTest, ASystemFrameArrivingWhileTheMailboxIsBusyIsDroppedAsPacketLost) {
    run([this](ble::Client& host, world::Phone& phone) {
        bring_up(host);
        ASSERT_TRUE(connect(host, phone));
        ASSERT_TRUE(phone.discover());
        const auto* tx = phone.find(kNordicUuid, 1);
        ASSERT_TRUE(tx);
        ASSERT_TRUE(phone.subscribe(*tx, true));
        // The service thread waits for a confirmation that never comes; meanwhile one system frame takes
        // the mailbox and the next one waits for it in vain.
        phone.set_confirm_indications(false);
        // An Update of Nordic characteristic 1 with "unconfirmed". The phone is subscribed for
        // indications and will not confirm, which keeps the service thread waiting.
        host.send_raw(ble::encode(ble::Source::Service, ble::Type::Request,
                                  static_cast<uint8_t>(ble::ServiceCommand::Update), 2, 1,
                                  ble::encode_pack({{1, text("unconfirmed")}})));
        // 50 ms let the service thread start its wait. The two GetStatus frames are then sent 20
        // ms apart.
        sim::wait(sim::ms(50));
        host.send_raw(ble::encode_system(ble::Command::GetStatus));
        sim::wait(sim::ms(20));
        host.send_raw(ble::encode_system(ble::Command::GetStatus));
        // Five seconds cover the device giving up on the silent phone, as in the misbehaviour
        // test.
        sim::wait(sim::seconds(5));
        // Exactly one "Packet lost!" line: the second GetStatus is dropped, and the first is not.
        EXPECT_EQ(count_in_log("Packet lost!"), 1u);
        size_t statuses = 0;
        for (const auto& frame : host.drain())
            statuses += frame.command == static_cast<uint8_t>(ble::Command::GetStatus);
        EXPECT_EQ(statuses, 1u) << "the first status request is answered, the second one lost";
        // The device gave up on the phone that never confirmed, and the mailbox is free again.
        EXPECT_FALSE(phone.connected());
        auto status = host.status();
        ASSERT_TRUE(status);
        // State 3 is the disconnected state once the device has let the phone go; the status
        // request is answered again.
        EXPECT_EQ(status->state, 3);
    });
}

TEST_F(BleTest, TwoCharacteristicsWrittenBeforeTheRunReachTheHostInOnePackInIndexOrder) {
    // No shipped service has two characteristics a phone may write, so a firmware thread records two values
    // as the worker records a phone's write (under the service's lock, then a Run queued), the higher
    // index first.
    boot_with_thread([] {
        // The firmware thread opens the "ble" record directly and reaches the Nordic UART service
        // object.
        auto* instance = static_cast<Ble*>(orvo_record_open("ble"));
        BleServiceObject* uart = instance->services[BleServiceIndexNordicUart];
        // If the lock cannot be taken, the thread records nothing and the host's wait below times
        // out.
        if (!ble_service_lock(uart)) return;
        const uint8_t tx[] = {'t', 'x'}, rx[] = {'r', 'x', '!'};
        // Characteristic 1 is set first and characteristic 0 second, each followed by a queued
        // Run, all under one lock.
        ble_characteristic_set_data(uart->chars[1], tx, sizeof tx);
        ble_service_enqueue_run(uart);
        ble_characteristic_set_data(uart->chars[0], rx, sizeof rx);
        ble_service_enqueue_run(uart);
        ble_service_unlock(uart);
    });
    as_host([this] {
        ASSERT_TRUE(link_up());
        ble::Client host(link());
        auto update = host.next_unsolicited(sim::seconds(2));
        ASSERT_TRUE(update);
        EXPECT_EQ(update->source, 2);
        EXPECT_EQ(update->command, static_cast<uint8_t>(ble::ServiceCommand::Update));
        EXPECT_EQ(update->service_index, 2);
        // One pack for both Runs, in index order: count 2, then index 0 with size 3 and "rx!",
        // then index 1 with size 2 and "tx".
        EXPECT_EQ(update->data, (Bytes{0x02, 0x00, 0x03, 'r', 'x', '!', 0x01, 0x02, 't', 'x'}));
    });
}

}  // namespace
