#include "sim/fiber.h"

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SIM_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define SIM_ASAN 1
#endif

#ifdef SIM_ASAN
extern "C" {
void __sanitizer_start_switch_fiber(void** fake_stack_save, const void* bottom, size_t size);
void __sanitizer_finish_switch_fiber(void* fake_stack_save, const void** bottom_old, size_t* size_old);
void __asan_unpoison_memory_region(void const volatile* addr, size_t size);
}
#endif

// Switching saves the callee-saved registers and the floating-point control words on the old stack and
// takes them from the new one. ucontext's swap also saves the signal mask with two system calls per switch,
// which cost more than everything else a switch does; fibers never change the mask.
#if defined(__x86_64__)
#define SIM_FIBER_ASM 1
extern "C" void sim_fiber_switch(void** save_sp, void* next_sp);
asm(R"(
    .text
    .globl sim_fiber_switch
    .type sim_fiber_switch, @function
sim_fiber_switch:
    pushq %rbp
    pushq %rbx
    pushq %r12
    pushq %r13
    pushq %r14
    pushq %r15
    subq $8, %rsp
    stmxcsr (%rsp)
    fnstcw 4(%rsp)
    movq %rsp, (%rdi)
    movq %rsi, %rsp
    ldmxcsr (%rsp)
    fldcw 4(%rsp)
    addq $8, %rsp
    popq %r15
    popq %r14
    popq %r13
    popq %r12
    popq %rbx
    popq %rbp
    ret
    .size sim_fiber_switch, .-sim_fiber_switch
)");
#endif

namespace sim {
namespace {

Fiber* g_current = nullptr;

size_t page_size() {
    static const size_t size = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return size;
}

size_t round_up(size_t value, size_t to) {
    return (value + to - 1) / to * to;
}

}  // namespace

Fiber::Fiber() : name_("host") {
    started_ = true;
    // The sanitizer needs the bounds of the host thread's own stack when switching back to it.
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        void* addr = nullptr;
        size_t size = 0;
        pthread_attr_getstack(&attr, &addr, &size);
        host_stack_low_ = reinterpret_cast<uintptr_t>(addr);
        host_stack_size_ = size;
        pthread_attr_destroy(&attr);
    }
}

Fiber& Fiber::host() {
    static Fiber host_fiber;
    return host_fiber;
}

Fiber& Fiber::current() {
    if (!g_current) g_current = &host();
    return *g_current;
}

Fiber::Fiber(std::string name, size_t stack_size, std::function<void()> entry)
    : name_(std::move(name)), entry_(std::move(entry)) {
    stack_size_ = round_up(stack_size, page_size());
    mapping_size_ = stack_size_ + page_size();
    // Untouched pages cost nothing; the lowest page is the guard that catches an overflow.
    mapping_ = mmap(nullptr, mapping_size_, PROT_READ | PROT_WRITE,
                    MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (mapping_ == MAP_FAILED) {
        perror("sim: fiber stack");
        abort();
    }
    mprotect(mapping_, page_size(), PROT_NONE);
#ifdef SIM_ASAN
    // A stack mapped where an ended fiber's was would inherit the sanitizer's marks of its frames.
    __asan_unpoison_memory_region(reinterpret_cast<void*>(stack_low()), stack_size_);
#endif

#ifdef SIM_FIBER_ASM
    // The first switch here "returns" into entry(), as if it had been called (the stack 16-byte
    // aligned before the call's return address), with zeroed registers and the default control words.
    auto* top = reinterpret_cast<uint64_t*>(stack_high() & ~uintptr_t{15});
    *--top = 0;  // entry()'s return address: it never returns
    *--top = reinterpret_cast<uint64_t>(&Fiber::entry);
    for (int i = 0; i < 6; ++i)
        *--top = 0;                              // rbp, rbx, r12-r15
    *--top = 0x1F80u | uint64_t{0x037Fu} << 32;  // MXCSR, x87 control word
    sp_ = top;
#else
    getcontext(&context_);
    context_.uc_stack.ss_sp = static_cast<char*>(mapping_) + page_size();
    context_.uc_stack.ss_size = stack_size_;
    context_.uc_link = nullptr;
    makecontext(&context_, &Fiber::entry, 0);
#endif
}

Fiber::~Fiber() {
    if (g_current == this && mapping_) {
        fprintf(stderr, "sim: fiber %s destroyed while running\n", name_.c_str());
        abort();
    }
    if (mapping_) munmap(mapping_, mapping_size_);
}

uintptr_t Fiber::stack_low() const {
    return mapping_ ? reinterpret_cast<uintptr_t>(mapping_) + page_size() : 0;
}

uintptr_t Fiber::stack_high() const {
    return mapping_ ? stack_low() + stack_size_ : 0;
}

// Reads another context's stack, whose frames the address sanitizer may still mark.
__attribute__((no_sanitize("address"))) size_t Fiber::stack_never_used() const {
    if (!mapping_) return 0;
    // Fresh anonymous pages read as zero; the first non-zero word from the bottom is the deepest use.
    auto* word = reinterpret_cast<const uint64_t*>(stack_low());
    const auto* end = reinterpret_cast<const uint64_t*>(stack_high());
    const auto* p = word;
    while (p < end && *p == 0)
        ++p;
    return static_cast<size_t>(reinterpret_cast<uintptr_t>(p) - stack_low());
}

bool Fiber::in_guard_page(uintptr_t address) const {
    const auto base = reinterpret_cast<uintptr_t>(mapping_);
    return mapping_ && address >= base && address < base + page_size();
}

void Fiber::finish_switch() {
#ifdef SIM_ASAN
    __sanitizer_finish_switch_fiber(fake_stack_, nullptr, nullptr);
#endif
}

void Fiber::switch_to(Fiber& next) {
    Fiber& self = current();
    if (&next == &self) return;
    if (next.finished_) {
        fprintf(stderr, "sim: switch to finished fiber %s\n", next.name_.c_str());
        abort();
    }
    g_current = &next;
    next.started_ = true;
#ifdef SIM_ASAN
    // A finished fiber never comes back: let the sanitizer drop its fake stack.
    const bool to_host = next.mapping_ == nullptr;
    __sanitizer_start_switch_fiber(self.finished_ ? nullptr : &self.fake_stack_,
                                   reinterpret_cast<void*>(to_host ? next.host_stack_low_ : next.stack_low()),
                                   to_host ? next.host_stack_size_ : next.stack_size_);
#endif
#ifdef SIM_FIBER_ASM
    sim_fiber_switch(&self.sp_, next.sp_);
#else
    swapcontext(&self.context_, &next.context_);
#endif
    // Back on `self`.
    self.finish_switch();
}

// A new fiber starts here, switched to by switch_to (which made it the current one).
void Fiber::entry() {
    Fiber* self = g_current;
    self->finish_switch();
    self->entry_();
    self->entry_ = nullptr;
    self->finished_ = true;
    Fiber* back = self->return_to_ ? self->return_to_ : &host();
    switch_to(*back);
    fprintf(stderr, "sim: finished fiber %s resumed\n", self->name_.c_str());
    abort();
}

}  // namespace sim
