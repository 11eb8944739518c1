// Stored data read at start-up: one input is what the device finds in its storage when it boots, as a short
// sequence of pieces (fuzz::split_pieces), each a kind byte, a 4-byte little-endian key or address, then
// data:
//   kind % 3 == 0: an NVM3 object (the BLE bond, the Matter configuration and key-value map, ...);
//   kind % 3 == 1: bytes of the network processor's common flash (the key storage's records) at the address;
//   kind % 3 == 2: an NVM3 counter (its value the data's first 4 bytes).
// The firmware reads its storage once, as it starts, and keeps its state in globals: every input needs a
// fresh boot in a fresh process. Each input runs in a child process forked from a harness that never booted
// (the chip's reset cannot give the firmware fresh globals); the child's coverage counters are added to the
// fuzzer's through shared memory, so that the search stays guided. The child boots the firmware on the stored
// data, lets its services start, and opens a shell, then exits; a halt, a crash or a chip that never comes
// up is a finding.
//
// With TAVIBOX_FUZZ_SEEDS=<directory> set, the harness boots a device, gives it the factory identity of the
// system tests and opens its commissioning window, then writes what the device stored as seeds and exits.
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <errno.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz_device.h"
#include "matter_factory.h"
#include "sim/host/matter_messages.h"
#include "sim/nvm3/instance.h"
#include "sim/nwp/nwp.h"

// libFuzzer's coverage counters of this program (inline 8-bit counters), bounded by the linker.
extern "C" uint8_t __start___sancov_cntrs[];
extern "C" uint8_t __stop___sancov_cntrs[];

namespace {

using Bytes = std::vector<uint8_t>;
using sim::nwp::CommonFlash;

constexpr size_t kMaxPieces = 16;
constexpr size_t kMaxPiece = 2048;
constexpr uint32_t kKeyLimit = 0x1000000;  // NVM3's keys are 20 bits wide; the firmware's map ends here

enum class Kind : uint8_t { Object = 0, CommonFlashBytes = 1, Counter = 2 };

uint32_t le32(const uint8_t* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Lays the input out in `dir` as the chip's storage files.
void store(const std::string& dir, const uint8_t* data, size_t size) {
    Bytes flash(CommonFlash::kSize, 0xFF);
    sim::nvm3::Instance nvm(dir + "/" + sim::nvm3::kFlashFileName);
    if (nvm.engine.open() != NVM3_OK) abort();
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
    std::ofstream(dir + "/" + CommonFlash::kFileName, std::ios::binary)
        .write(reinterpret_cast<const char*>(flash.data()), flash.size());
}

// The child's life: the device boots on the stored data, starts its services and answers a shell.
[[noreturn]] void boot_on(const uint8_t* data, size_t size, uint8_t* coverage) {
    char pattern[] = "/tmp/tavibox-stored-XXXXXX";
    if (mkdtemp(pattern) == nullptr) abort();
    const std::string dir = pattern;
    store(dir, data, size);
    sim::nwp::set_state_dir(dir);
    fuzz::Device& device = fuzz::Device::get();
    device.run_for(sim::seconds(1));
    // The shell answers, and reads the key storage's records back.
    device.run_shell({"free", "crypto read 0 14 4", "crypto read 0 13 1"}, false);
    device.check_heap();
    std::filesystem::remove_all(dir);
    memcpy(coverage, __start___sancov_cntrs, __stop___sancov_cntrs - __start___sancov_cntrs);
    _exit(0);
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

// A provisioned device's storage as seeds: every NVM3 object it wrote, and the written stretches of its key
// storage (all together, and each on its own).
void write_seeds(const std::filesystem::path& dir) {
    fuzz::Device& device = fuzz::Device::get();
    device.run_shell(test::matter_setup_lines());
    const Bytes open = sim::host::matter::encode_commission();
    device.link().send(sim::host::matter::kChannel, open.data(), open.size());
    device.run_for(sim::seconds(1));
    std::filesystem::create_directories(dir);

    Bytes all;
    sim::nvm3::Engine& nvm = sim::nvm3::default_instance().engine;
    for (const auto& object : nvm.objects()) {
        Bytes one;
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
        all.insert(all.end(), one.begin(), one.end());
    }
    Bytes flash(CommonFlash::kSize);
    std::ifstream(sim::nwp::state_dir() + "/" + CommonFlash::kFileName, std::ios::binary)
        .read(reinterpret_cast<char*>(flash.data()), flash.size());
    // Written stretches, in pieces of at most 1 KiB.
    Bytes records;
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
    all.insert(all.end(), records.begin(), records.end());
    write_seed(dir, "provisioned_device", all);
    fprintf(stderr, "stored_data: seeds written to %s\n", dir.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (const char* dir = getenv("TAVIBOX_FUZZ_SEEDS")) {
        write_seeds(dir);
        exit(0);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const size_t counters = __stop___sancov_cntrs - __start___sancov_cntrs;
    static uint8_t* coverage = static_cast<uint8_t*>(
        mmap(nullptr, counters, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    if (coverage == MAP_FAILED) abort();
    memset(coverage, 0, counters);
    fflush(nullptr);
    const pid_t child = fork();
    if (child < 0) abort();
    if (child == 0) boot_on(data, size, coverage);
    int status = 0;
    // libFuzzer's timer interrupts the wait once a second.
    pid_t waited;
    while ((waited = waitpid(child, &status, 0)) < 0 && errno == EINTR) {
    }
    if (waited != child) abort();
    // What the child reached counts as reached here.
    for (size_t i = 0; i < counters; ++i)
        if (coverage[i] && !__start___sancov_cntrs[i]) __start___sancov_cntrs[i] = coverage[i];
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fprintf(stderr, "==== finding: the device booted on this stored data did not finish (%s %d)\n",
                WIFEXITED(status) ? "exit status" : "signal",
                WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status));
        abort();
    }
    return 0;
}
