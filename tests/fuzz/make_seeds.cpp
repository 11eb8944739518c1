// Writes the fuzz targets' seed corpora (tests/fuzz/corpus/<target>/) from the messages the system tests send
// to the device, built with the same host-side encoders. Run it from the fuzz build when a channel's messages
// change: make_seeds <corpus directory> <the device's Wi-Fi address> (wifi_radio_fuzz prints the address).
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "sim/host/backup_messages.h"
#include "sim/host/ble_messages.h"
#include "sim/host/cli_messages.h"
#include "sim/host/lights_messages.h"
#include "sim/host/link_frame.h"
#include "sim/host/matter_messages.h"
#include "sim/host/tls_messages.h"
#include "sim/host/wifi_messages.h"
#include "sim/world/packets.h"
#include "sim/world/world.h"

namespace {

using Bytes = std::vector<uint8_t>;
namespace host = sim::host;

// This is set from the first argument before any seed is written; every seed goes under it, in one
// subdirectory per target.
std::filesystem::path g_root;

void write(const std::string& target, const std::string& name, const Bytes& bytes) {
    const std::filesystem::path dir = g_root / target;
    // Directories are created on demand, so each target's corpus directory appears with its first
    // seed.
    std::filesystem::create_directories(dir);
    std::ofstream(dir / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

Bytes text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// The link_channels input: a channel byte, then each frame as a 2-byte little-endian length and its bytes.
Bytes pieces(const std::vector<Bytes>& frames);
// The first byte is the channel as it is stored; link_channels takes it modulo its channel count.
Bytes channel_input(uint8_t channel, const std::vector<Bytes>& frames) {
    Bytes input{channel};
    const Bytes rest = pieces(frames);
    input.insert(input.end(), rest.begin(), rest.end());
    return input;
}

Bytes cli_data(const std::string& keys) {
    // The length is ORed into the byte that holds kData, so the key text has to be short enough to
    // fit beside those bits. "echo hello\r" gives 11.
    Bytes message{static_cast<uint8_t>(host::cli::kData | keys.size())};
    message.insert(message.end(), keys.begin(), keys.end());
    return message;
}

// Each channel seed is a name, a link channel and its frames. The same list feeds both the
// link_channels seeds and the link_stream seeds.
struct Seed {
    const char* name;
    uint8_t channel;
    std::vector<Bytes> frames;
};

std::vector<Seed> channel_seeds() {
    namespace wifi = host::wifi;
    namespace ble = host::ble;
    namespace backup = host::backup;
    namespace tls = host::tls;
    namespace lights = host::lights;
    namespace matter = host::matter;
    // This fixed transcript is used as the payload of the TLS sign request.
    const Bytes transcript(32, 0x5A);
    // Most frames come from the host-side encoders the system tests use, so the seeds reach each
    // service's parser with input it accepts. Three seeds spell out raw bytes instead:
    // input_bytes, cli_malformed and wifi_data_ipv4.
    return {
        {"input_bytes", 0, {{0x01, 0x02, 0x03}}},
        {"wifi_init_scan",
         wifi::kChannel,
         {wifi::encode_request(wifi::Request::Init), wifi::encode_request(wifi::Request::Scan)}},
        {"wifi_connect",
         wifi::kChannel,
         {wifi::encode_connect("Home", "correct horse", static_cast<uint8_t>(wifi::Security::Wpa2))}},
        {"wifi_disconnect_info",
         wifi::kChannel,
         {wifi::encode_request(wifi::Request::Disconnect), wifi::encode_request(wifi::Request::BackendInfo)}},
        {"wifi_data_ipv4", wifi::kDataChannel, {{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x02, 0, 0,  0, 0,
                                                 1,    0x08, 0x00, 0x45, 0,    0,    28,   0, 1,  0, 0,
                                                 64,   1,    0,    0,    10,   0,    0,    2, 10, 0, 0,
                                                 1,    8,    0,    0xf7, 0xff, 0,    0,    0, 0}}},
        {"lights_blink", lights::kChannel, {lights::encode_run_preset(lights::Preset::Blink, 0xFF0000)}},
        {"lights_static_brightness",
         lights::kChannel,
         {lights::encode_run_preset(lights::Preset::StaticColor, 0xFF0000),
          lights::encode_set_brightness(0.5f)}},
        {"cli_session",
         host::cli::kChannel,
         {{host::cli::kSpawn}, cli_data("echo hello\r"), {host::cli::kDisconnect}}},
        {"cli_malformed", host::cli::kChannel, {{0x85, 'a', 'b'}, {0xC0}, {0x05}}},
        {"ble_status", ble::kChannel, {ble::encode_system(ble::Command::GetStatus)}},
        {"ble_name_enable",
         ble::kChannel,
         {ble::encode_system(ble::Command::SetDeviceName, text("Tavibox")),
          ble::encode_system(ble::Command::Enable)}},
        {"ble_service_init",
         ble::kChannel,
         {ble::encode(
             ble::Source::Service, ble::Type::Request, static_cast<uint8_t>(ble::ServiceCommand::Init),
             static_cast<uint16_t>(ble::Service::DeviceInfo), 1, ble::encode_pack({{0, text("SN-0002")}}))}},
        {"ble_service_update",
         ble::kChannel,
         {ble::encode(
             ble::Source::Service, ble::Type::Request, static_cast<uint8_t>(ble::ServiceCommand::Update),
             static_cast<uint16_t>(ble::Service::Hm10Uart), 1, ble::encode_pack({{1, text("hello")}}))}},
        {"backup_read",
         backup::kChannel,
         {backup::encode(static_cast<uint32_t>(backup::Cmd::NwpInit)),
          backup::encode(static_cast<uint32_t>(backup::Cmd::Read)),
          backup::encode(static_cast<uint32_t>(backup::Cmd::NwpDeinit))}},
        {"backup_write",
         backup::kChannel,
         {backup::encode(static_cast<uint32_t>(backup::Cmd::Write), 0x4000, Bytes(backup::kBlockSize, 0))}},
        {"tls_sign_cert",
         tls::kChannel,
         {tls::encode(tls::Type::SignRequest, 1, transcript), tls::encode(tls::Type::CertRequest, 0)}},
        {"matter_switch", matter::kChannel, {matter::encode_switch_state(1), matter::encode_startup_mode(2)}},
        {"matter_commission", matter::kChannel, {matter::encode_commission()}},
    };
}

// Each entry is a pair of name and keys. The shell target types the keys as they are, and each
// carriage return ends a command, so one seed can run several commands.
const char* const kShellSeeds[][2] = {
    {"echo", "echo hello\r"},
    {"help", "help\r"},
    {"uptime_free", "uptime\rfree\r"},
    {"log", "log debug\r"},
    {"device_info", "device_info\r"},
    {"nvm", "write 65537 abc\rread 65537\rdel 65537\r"},
    {"crypto", "crypto list 0\r"},
    {"wifi_rf", "set_channel 6\rset_power 10\rset_rate MCS7\rsl_calib_write 1 6 1 1 1\r"},
    {"ble_rf", "channel 17\rpayload_len 251\rphy_rate 3\rrx 2\rstop\r"},
    {"editing", "ecoh\x1b[D\x1b[D\x7f\x7fho\x1b[F x\x1b[H\x1b[C\r"},
    {"history", "echo one\r\x1b[A\x1b[A\x1b[B\r"},
    {"completion", "he\t\t\x1b[B\r"},
    {"control_keys", "top\r\x03"},
    {"exit", "echo bye\rexit\r"},
};

// A phone's ATT PDUs as the system tests' phone sends them: MTU exchange, discovery, reads and writes.
std::vector<std::pair<const char*, std::vector<Bytes>>> ble_seeds() {
    // Each inner list is the PDUs of one input. pieces() prefixes each one with its length, which
    // is the layout the ble_att target splits back apart.
    return {
        {"mtu", {{0x02, 0xF7, 0x00}}},
        {"discover_services",
         {{0x10, 0x01, 0x00, 0xFF, 0xFF, 0x00, 0x28}, {0x10, 0x10, 0x00, 0xFF, 0xFF, 0x00, 0x28}}},
        {"discover_characteristics",
         {{0x08, 0x01, 0x00, 0xFF, 0xFF, 0x03, 0x28}, {0x04, 0x01, 0x00, 0xFF, 0xFF}}},
        {"read", {{0x0A, 0x03, 0x00}, {0x0C, 0x03, 0x00, 0x02, 0x00}}},
        {"write_request", {{0x12, 0x10, 0x00, 'h', 'e', 'l', 'l', 'o'}}},
        {"write_command", {{0x52, 0x14, 0x00, 'h', 'i'}}},
        {"subscribe", {{0x12, 0x12, 0x00, 0x01, 0x00}, {0x12, 0x16, 0x00, 0x02, 0x00}}},
        {"prepared_write", {{0x16, 0x10, 0x00, 0x00, 0x00, 'a', 'b'}, {0x18, 0x01}}},
        {"confirmation", {{0x1E}}},
    };
}

// Frames a machine on the access point's wire sends the device: IPv6 neighbour discovery and echo to its
// link-local address, a fragment, ARP and an IPv4 echo.
std::vector<std::pair<const char*, std::vector<Bytes>>> radio_seeds(const sim::world::MacAddress& device) {
    namespace world = sim::world;
    // The sending machine's address comes from mac_from_name. Link-local IPv6 addresses for both
    // ends are derived from their MACs, and the IPv4 addresses are fixed.
    const world::MacAddress wire = world::mac_from_name("wire", 0x04);
    const world::Ipv6Address device_ip = world::link_local_from_mac(device);
    const world::Ipv6Address wire_ip = world::link_local_from_mac(wire);
    const world::Ipv4Address wire_v4{192, 0, 2, 10}, device_v4{192, 0, 2, 77};
    Bytes fragment = world::echo(wire, device, wire_ip, device_ip, true, 1, 1, Bytes(64, 0xA5));
    // Turn the echo into the first of two fragments: a fragment header before the ICMPv6 message.
    const Bytes header{58, 0, 0x00, 0x01, 0x12, 0x34, 0x56, 0x78};
    // The IPv6 header starts after the 14-byte Ethernet header. Its next-header field is pointed
    // at the inserted header, which goes after the 40-byte fixed IPv6 header.
    fragment[14 + 6] = 44;
    fragment.insert(fragment.begin() + 14 + 40, header.begin(), header.end());
    // The payload length's low byte grows by the 8 inserted bytes. For the 64-byte echo that is 72
    // to 80, with no carry into the high byte.
    fragment[14 + 5] = static_cast<uint8_t>(fragment[14 + 5] + header.size());
    return {
        {"neighbor_solicitation", {world::neighbor_solicitation(wire, wire_ip, device_ip)}},
        {"neighbor_advertisement",
         {world::neighbor_advertisement(wire, device, wire_ip, device_ip, wire_ip, true)}},
        {"echo_v6", {world::echo(wire, device, wire_ip, device_ip, true, 7, 1, text("ping"))}},
        {"fragment_v6", {fragment}},
        {"arp", {world::arp_request(wire, wire_v4, device_v4)}},
        {"echo_v4", {world::icmp_echo(wire, device, wire_v4, device_v4, true, 7, 1, text("ping"))}},
    };
}

// Each frame gets a 2-byte little-endian length, low byte first, which is the layout split_pieces
// reads back.
Bytes pieces(const std::vector<Bytes>& frames) {
    Bytes input;
    for (const Bytes& frame : frames) {
        input.push_back(static_cast<uint8_t>(frame.size()));
        input.push_back(static_cast<uint8_t>(frame.size() >> 8));
        input.insert(input.end(), frame.begin(), frame.end());
    }
    return input;
}

}  // namespace

int main(int argc, char** argv) {
    // A wrong argument count or an address that does not parse both lead to the usage message and
    // exit status 2, before anything is written.
    const auto device_mac = argc == 3 ? sim::world::parse_mac(argv[2]) : std::nullopt;
    if (!device_mac) {
        fprintf(stderr, "usage: make_seeds <corpus directory> <the device's Wi-Fi address>\n");
        return 2;
    }
    g_root = argv[1];

    // Each channel seed becomes one link_channels input.
    for (const Seed& seed : channel_seeds())
        write("link_channels", seed.name, channel_input(seed.channel, seed.frames));

    // The wire: whole frames as the host sends them, a torn frame before a whole one, sync leaders.
    Bytes wire;
    // Each message of every channel seed is framed alone as its own link_stream seed. The first
    // frame is also kept.
    for (const Seed& seed : channel_seeds()) {
        for (const Bytes& message : seed.frames) {
            const host::FrameBytes frame = host::encode_frame(seed.channel, message.data(), message.size());
            write("link_stream", std::string(seed.name) + "_frame", Bytes(frame.begin(), frame.end()));
            // Only the very first frame's first 300 bytes are kept, as the torn frame; `wire`
            // stays non-empty after that.
            if (wire.empty()) wire.assign(frame.begin(), frame.begin() + 300);
        }
    }
    const host::FrameBytes spawn = host::encode_frame(host::cli::kChannel, &host::cli::kSpawn, 1);
    // A whole spawn frame follows the torn bytes, so the receive path has to recover from the torn
    // frame to take it.
    wire.insert(wire.end(), spawn.begin(), spawn.end());
    write("link_stream", "torn_then_whole", wire);
    // This seed is a sync-leader sequence alone, with no frame after it.
    write("link_stream", "leaders", {0x55, 0x55, 0xAA, 0x55, 0xAA});

    for (const auto& [name, keys] : kShellSeeds)
        write("shell", name, text(keys));
    // BLE and radio seeds use the 2-byte length layout without a channel byte, unlike
    // link_channels.
    for (const auto& [name, pdus] : ble_seeds())
        write("ble_att", name, pieces(pdus));
    for (const auto& [name, frames] : radio_seeds(*device_mac))
        write("wifi_radio", name, pieces(frames));
    return 0;
}
