// One device per fuzz process: the real firmware booted once on the simulated chip in virtual time, with the
// host's end of the link attached, so that every input is fed to the running firmware (persistent mode).
//
// A finding ends the process through abort(), which libFuzzer records with the input that caused it: the
// chip halted (a fatal check or a fault), the chip stopped answering the host, or the firmware's heap kept
// shrinking across inputs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sim/host/link.h"
#include "sim/simulation.h"

namespace fuzz {

class Device {
  public:
    // This process's device, booted and in sync with the host on first use.
    static Device& get();
    // Boots the device with a Kernel thread beside the services, on which run_on_chip's jobs run (what must
    // run on a thread of the chip, such as a Matter controller's calls into the stack). Call before get().
    static void want_chip_thread();

    sim::Simulation& sim();
    sim::host::Link& link();

    // Lets `duration` of virtual time pass so the firmware handles what was fed; a halt is a finding.
    void run_for(sim::Time duration);
    // Runs until `done` holds (true) or `limit` of virtual time has passed (false).
    bool run_until(const std::function<bool()>& done, sim::Time limit);
    // Runs `body` as an actor (it may wait on virtual time) until it returns; a body that does not return
    // within `limit` is a finding named `what`.
    void run_actor(const std::function<void()>& body, sim::Time limit, const std::string& what);
    // Runs `job` on the chip's thread (see want_chip_thread) until it returns; a job that does not return
    // within `limit` is a finding named `what`.
    void run_on_chip(std::function<void()> job, sim::Time limit, const std::string& what);
    // The link in sync again after input that may have broken it; a chip that never answers is a finding.
    void ensure_in_sync();
    // Types each of `lines` into a new shell session over the link; a command that does not finish, or with
    // `must_succeed` one that does not report success ("RET: 0"), is a finding.
    void run_shell(const std::vector<std::string>& lines, bool must_succeed = true);
    // Checks the firmware heap after an input: a heap nearly used up by input that should have left nothing
    // behind is a finding (a leak across inputs).
    void check_heap();

    // Keeps `data` as the latest input fed to this device. A target whose device keeps its state from one
    // input to the next calls it first: its finding may need what came before, so fail() writes the last
    // kTrailInputs inputs as numbered files (oldest first), which `TARGET_fuzz DIR/*` feeds again in order.
    void remember_input(const uint8_t* data, size_t size);
    static constexpr size_t kTrailInputs = 20000;

    // Bytes the device has logged since it booted (it is busy while this grows).
    uint64_t log_bytes() const;

    // Reports a finding with the tail of the device's log and ends the process.
    [[noreturn]] void fail(const std::string& what);

  private:
    Device();
    struct Parts;
    std::unique_ptr<Parts> parts_;
};

// Reads an input as a short sequence of pieces: each a 2-byte little-endian length, then that many bytes
// (clamped to what is left and to `max_piece`).
std::vector<std::vector<uint8_t>> split_pieces(const uint8_t* data, size_t size, size_t max_piece,
                                               size_t max_pieces);

}  // namespace fuzz
