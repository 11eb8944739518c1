// One fresh process per input without paying each time for what every input shares. The fuzzer's process
// starts a server once; the server does the shared part (constructing the chip, booting the firmware up to
// the moment the input matters) and then, at serve(), forks a child for each input. The fuzzer's process lays
// the input out where the child finds it (dir()); each child returns from serve() and does the rest; its exit
// status goes back to the fuzzer's process, and what its run reached is added to the fuzzer's coverage
// through shared memory, so that the search stays guided.
//
// The server and its children end when the fuzzer's process does.
#pragma once

#include <string>

namespace fuzz::fork_server {

// Starts the server, which runs `shared_part` in a process of its own and must reach serve() in it; returns
// once the server is ready. What follows serve() in `shared_part` is each child's: a child that returns from
// `shared_part` has finished its input, and ends with status 0.
// Call it while the process has a single thread (from LLVMFuzzerInitialize: libFuzzer starts its own threads
// after it): a thread inside the allocator when the process forks leaves the allocator's locks held in the
// copy for good.
void start(void (*shared_part)());

// A directory for the next child's files, in memory where there is such a place: empty when run() is
// called, emptied again once the child has ended, however it ended. The caller writes what the child is to
// find there; the child reads it there.
const std::string& dir();

// Runs one child and waits for it; its status as waitpid() gives it. A server that ended is a finding,
// reported here.
int run();

// In the server: forks a child for every run() and returns in each of them; the server itself never returns
// from here.
void serve();

}  // namespace fuzz::fork_server
