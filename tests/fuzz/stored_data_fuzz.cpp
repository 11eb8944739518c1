// Stored data read at start-up: one input is what the device finds in its storage when it boots. Its first
// byte holds flags (bit 0: the key storage's records get their right CRC after the rest is laid out, so that
// what lies behind the CRC check is reached as well as the check), then comes a short sequence of pieces
// (fuzz::split_pieces), each a kind byte, a 4-byte little-endian key or address, then data:
//   kind % 3 == 0: an NVM3 object (the BLE bond, the Matter configuration and key-value map, ...);
//   kind % 3 == 1: bytes of the network processor's common flash (the key storage's records) at the address;
//   kind % 3 == 2: an NVM3 counter (its value the data's first 4 bytes).
// The firmware reads its storage once, as it starts, and keeps its state in globals: every input needs a
// fresh boot in a fresh process (the chip's reset cannot give the firmware fresh globals). Each input runs in
// a child of a fork server (fork_server.h) that has booted the firmware up to its first load of stored data;
// the child's coverage counters are added to the fuzzer's, so that the search stays guided. The child boots
// on the stored data, lets its services start, asks for what the key storage holds, then exits; a halt, a
// crash, a chip that never comes up or a request never answered is a finding.
//
// With TAVIBOX_FUZZ_SEEDS=<directory> set, the harness boots a device and uses it as a customer would: the
// factory identity and attestation of the system tests, a phone paired (a BLE bond), a commissioner's fabric
// committed (the Matter key-value map), then writes what the device stored as seeds and exits.
#include <sys/wait.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fork_server.h"
#include "fuzz_device.h"
#include "fuzz_matter.h"
#include "matter_factory.h"
#include "sim/matter_commissioner.h"
#include "sim/matter_controller.h"
#include "sim/host/ble_messages.h"
#include "sim/host/matter_messages.h"
#include "sim/host/tls_messages.h"
#include "sim/nvm3/instance.h"
#include "sim/nwp/nwp.h"
#include "sim/world/ble.h"
#include "orvo_hal_crypto_storage.h"
#include "toolbox/crc32.h"

namespace {

using Bytes = std::vector<uint8_t>;
using sim::nwp::CommonFlash;

namespace tls = sim::host::tls;

constexpr size_t kMaxPieces = 64;
constexpr sim::Time kAnswerLimit = sim::seconds(5);
constexpr size_t kMaxPiece = 2048;
constexpr uint32_t kKeyLimit = 0x1000000;  // NVM3's keys are 20 bits wide; the firmware's map ends here

enum class Kind : uint8_t { Object = 0, CommonFlashBytes = 1, Counter = 2 };
constexpr uint8_t kFixRecordCrcs = 0x01;

uint32_t le32(const uint8_t* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// The key storage's partitions in the common flash, and where a record's CRC starts and how far it reaches
// (the device's own record layout).
constexpr std::pair<uint32_t, uint32_t> kKeyPartitions[] = {{0x0000, 0x4000}, {0x4000, 0x5000}};
constexpr size_t kCrcHeaderBytes = offsetof(OrvoHalCryptoKeyHeader, crc32);

// Gives every well-formed record of the key storage the CRC the device expects, walking each partition as the
// device does, up to erased or damaged flash.
void fix_record_crcs(Bytes& flash) {
    for (const auto& [first, end] : kKeyPartitions) {
        for (uint32_t at = first; at + sizeof(OrvoHalCryptoKeyHeader) <= end;) {
            OrvoHalCryptoKeyHeader header;
            memcpy(&header, flash.data() + at, sizeof header);
            const uint32_t data_at = at + sizeof header;
            if (header.magic_number != ORVO_HAL_CRYPTO_KEY_MAGIC_NUMBER ||
                header.size > ORVO_HAL_CRYPTO_KEY_DATA_SIZE || data_at + header.size > end)
                break;
            static const uint8_t kZeros[ORVO_HAL_CRYPTO_KEY_DATA_SIZE] = {};
            uint32_t crc = crc32_calc_buffer(0, &header, kCrcHeaderBytes);
            crc = crc32_calc_buffer(crc, flash.data() + data_at, header.size);
            crc = crc32_calc_buffer(crc, kZeros, ORVO_HAL_CRYPTO_KEY_DATA_SIZE - header.size);
            memcpy(flash.data() + at + kCrcHeaderBytes, &crc, sizeof crc);
            at = data_at + header.size;
        }
    }
}

// Lays the input out in `dir` as the chip's storage files.
void store(const std::string& dir, const uint8_t* data, size_t size) {
    Bytes flash(CommonFlash::kSize, 0xFF);
    sim::nvm3::Instance nvm(dir + "/" + sim::nvm3::kFlashFileName);
    if (nvm.engine.open() != NVM3_OK) abort();
    const uint8_t flags = size > 0 ? data[0] : 0;
    if (size > 0) ++data, --size;
    for (const Bytes& piece : fuzz::split_pieces(data, size, kMaxPiece, kMaxPieces)) {
        if (piece.size() < 5) continue;
        const uint32_t where = le32(piece.data() + 1);
        const uint8_t* bytes = piece.data() + 5;
        const size_t length = piece.size() - 5;
        switch (static_cast<Kind>(piece[0] % 3)) {
            case Kind::Object:
                (void)nvm.engine.write(where % kKeyLimit, bytes, length);
                break;
            case Kind::CommonFlashBytes: {
                const size_t at = where % CommonFlash::kSize;
                memcpy(flash.data() + at, bytes, std::min(length, flash.size() - at));
                break;
            }
            case Kind::Counter:
                (void)nvm.engine.write_counter(where % kKeyLimit, length >= 4 ? le32(bytes) : 0);
                break;
        }
    }
    if (flags & kFixRecordCrcs) fix_record_crcs(flash);
    std::ofstream(dir + "/" + CommonFlash::kFileName, std::ios::binary)
        .write(reinterpret_cast<const char*>(flash.data()), flash.size());
}

// The part every input shares runs once, in a fork server: the chip is constructed and the firmware boots
// until it first loads its stored data (the NVM3 store as the services start, about a quarter of a second
// in). There the server forks a child per input, which goes on booting on the storage files the fuzzer's
// process laid out (off the chip: writing them takes no time on the chip).
//
// Each child's life: the device finishes booting on the stored data and starts its services; the link in sync
// shows it alive. Then the host brings BLE up, which reads the bond back, and asks for a key slot's
// certificate and a signature with it, which reads the key storage's records (a shell session took longer
// than the boot).
void boot_and_query() {
    sim::nwp::set_state_dir(fuzz::fork_server::dir());
    sim::nwp::on_first_storage_load(fuzz::fork_server::serve);
    fuzz::Device& device = fuzz::Device::get();
    device.ensure_in_sync();
    // BLE comes up (the bond is read back), and a key slot is asked for.
    device.run_actor(
        [&] {
            sim::host::ble::Client host(device.link());
            if (!host.system(sim::host::ble::Command::Init) || !host.system(sim::host::ble::Command::Enable))
                device.fail("the BLE service does not come up");
        },
        kAnswerLimit, "bringing BLE up took too long");
    // One slot: the other's records are found by the same walk through the key storage, and asking for them
    // reached nothing more.
    constexpr uint8_t kSlot = 0;
    const Bytes digest(32, 0x5A);
    for (const Bytes& request :
         {tls::encode(tls::Type::CertRequest, kSlot), tls::encode(tls::Type::SignRequest, kSlot, digest)}) {
        auto& inbox = device.link().inbox(tls::kChannel);
        inbox.clear();
        device.link().send(tls::kChannel, request.data(), request.size());
        if (!device.run_until([&] { return !inbox.empty(); }, kAnswerLimit))
            device.fail("the device did not answer the host's key request");
    }
    device.check_heap();
}

void write_seed(const std::filesystem::path& dir, const std::string& name, const Bytes& pieces) {
    std::ofstream(dir / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(pieces.data()), pieces.size());
}

void add_piece(Bytes& input, Kind kind, uint32_t where, const uint8_t* data, size_t length) {
    const size_t piece = 5 + length;
    input.push_back(static_cast<uint8_t>(piece));
    input.push_back(static_cast<uint8_t>(piece >> 8));
    input.push_back(static_cast<uint8_t>(kind));
    for (int i = 0; i < 4; ++i)
        input.push_back(static_cast<uint8_t>(where >> (8 * i)));
    input.insert(input.end(), data, data + length);
}

// The host's BLE bring-up (Init, Enable: the device advertises), then a phone connects and pairs: the device
// keeps the bond.
void pair_phone(fuzz::Device& device) {
    sim::host::ble::Client host(device.link());
    sim::world::Phone phone;
    device.run_actor(
        [&] {
            if (!host.system(sim::host::ble::Command::Init) || !host.system(sim::host::ble::Command::Enable))
                device.fail("the BLE service does not come up");
            if (!phone.connect()) device.fail("the device takes no phone's connection");
            sim::wait(sim::ms(200));
            if (!phone.pair() || !phone.keys()) device.fail("the phone could not pair");
            sim::wait(sim::ms(200));
            phone.disconnect();
            sim::wait(sim::ms(200));
        },
        sim::seconds(30), "pairing a phone took too long");
}

// A device in use as seeds: every NVM3 object it wrote (the bond, the fabric, the key-value map), and the
// written stretches of its key storage (all together, and each on its own).
void write_seeds(const std::filesystem::path& dir) {
    fuzz::Device& device = fuzz::Device::get();
    device.run_shell(test::matter_setup_lines());
    pair_phone(device);
    sim::matter::InProcessTransport transport;
    sim::matter::Controller controller(transport);
    fuzz::commission_into_fabric(device, controller,
                                 sim::matter::CertificateAuthority(0x2906C908D115D362ull));
    std::filesystem::create_directories(dir);

    // Each seed starts with its flags: the key storage's seeds ask for their records' CRCs to be made right
    // after mutation.
    Bytes objects;
    sim::nvm3::Engine& nvm = sim::nvm3::default_instance().engine;
    for (const auto& object : nvm.objects()) {
        Bytes one{0};
        if (object.counter) {
            const uint8_t value[4] = {
                static_cast<uint8_t>(object.value), static_cast<uint8_t>(object.value >> 8),
                static_cast<uint8_t>(object.value >> 16), static_cast<uint8_t>(object.value >> 24)};
            add_piece(one, Kind::Counter, object.key, value, 4);
        } else {
            Bytes bytes(object.size);
            if (nvm.read(object.key, 0, bytes.data(), bytes.size()) != NVM3_OK) continue;
            add_piece(one, Kind::Object, object.key, bytes.data(), bytes.size());
        }
        char name[32];
        snprintf(name, sizeof name, "nvm3_%05x", object.key);
        write_seed(dir, name, one);
        objects.insert(objects.end(), one.begin() + 1, one.end());
    }
    Bytes flash(CommonFlash::kSize);
    std::ifstream(sim::nwp::state_dir() + "/" + CommonFlash::kFileName, std::ios::binary)
        .read(reinterpret_cast<char*>(flash.data()), flash.size());
    // Written stretches, in pieces of at most 1 KiB.
    Bytes records{kFixRecordCrcs};
    for (size_t at = 0; at < flash.size();) {
        if (flash[at] == 0xFF) {
            ++at;
            continue;
        }
        size_t end = at;
        while (end < flash.size() && end - at < 1024 &&
               !(flash[end] == 0xFF && end + 16 <= flash.size() &&
                 Bytes(flash.begin() + end, flash.begin() + end + 16) == Bytes(16, 0xFF)))
            ++end;
        add_piece(records, Kind::CommonFlashBytes, static_cast<uint32_t>(at), flash.data() + at, end - at);
        at = end;
    }
    write_seed(dir, "key_storage", records);
    Bytes all = records;
    all.insert(all.end(), objects.begin(), objects.end());
    write_seed(dir, "device_in_use", all);
    fprintf(stderr, "stored_data: seeds written to %s\n", dir.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (const char* dir = getenv("TAVIBOX_FUZZ_SEEDS")) {
        fuzz::Device::want_chip_thread();
        write_seeds(dir);
        exit(0);
    }
    fuzz::fork_server::start(boot_and_query);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    store(fuzz::fork_server::dir(), data, size);
    const int status = fuzz::fork_server::run();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fprintf(stderr, "==== finding: the device booted on this stored data did not finish (%s %d)\n",
                WIFEXITED(status) ? "exit status" : "signal",
                WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status));
        abort();
    }
    return 0;
}
