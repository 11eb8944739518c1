#include "fault_signals.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "sim/soc/cpu.h"

// The chip handles its own faults; the sanitizers must leave these signals to it.
extern "C" const char* __asan_default_options() {
    return "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:allow_user_segv_handler=1:"
           "detect_stack_use_after_return=0";
}

namespace sim::soc {
namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};
constexpr size_t kAltStackSize = 256 * 1024;

Cpu* g_cpu = nullptr;
std::vector<char> g_alt_stack;
struct sigaction g_previous[4];

[[noreturn]] void not_on_chip(int signal) {
    fprintf(stderr, "sim: fatal signal %d outside the simulated chip\n", signal);
    ::signal(signal, SIG_DFL);
    raise(signal);
    _exit(128 + signal);
}

void on_fault_signal(int signal, siginfo_t* info, void*) {
    if (!g_cpu || !g_cpu->on_chip()) not_on_chip(signal);
    const auto address = reinterpret_cast<uintptr_t>(info->si_addr);
    FaultKind kind = FaultKind::BusError;
    switch (signal) {
        case SIGSEGV:
            if (Fiber::current().in_guard_page(address))
                kind = FaultKind::StackOverflow;
            else if (address < 0x100000)
                kind = FaultKind::NullAccess;
            else
                kind = FaultKind::BusError;
            break;
        case SIGBUS:
            kind = FaultKind::Unaligned;
            break;
        case SIGFPE:
            kind = FaultKind::DivideByZero;
            break;
        case SIGILL:
            kind = FaultKind::Undefined;
            break;
    }
    // Never returns: the fault is handled on a context of its own and the chip halts.
    g_cpu->fault(kind, address);
}

}  // namespace

void install_fault_signals(Cpu& cpu) {
    g_cpu = &cpu;
    g_alt_stack.resize(kAltStackSize);
    stack_t alt{};
    alt.ss_sp = g_alt_stack.data();
    alt.ss_size = g_alt_stack.size();
    sigaltstack(&alt, nullptr);
    struct sigaction action {};
    action.sa_sigaction = on_fault_signal;
    // SA_NODEFER: the handler leaves by switching contexts, never by returning, so nothing stays blocked.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < 4; ++i)
        sigaction(kSignals[i], &action, &g_previous[i]);
}

void remove_fault_signals() {
    if (!g_cpu) return;
    for (size_t i = 0; i < 4; ++i)
        sigaction(kSignals[i], &g_previous[i], nullptr);
    g_cpu = nullptr;
}

}  // namespace sim::soc
