// lwIP's operating-system layer on the Kernel: the protection lock, time, mutexes, semaphores, mailboxes
// and threads, plus the platform hooks of arch/cc.h.
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>

#include "lwip/err.h"
#include "lwip/sys.h"
#include "lwip/tcpip.h"
#include "orvo/core/check.h"
#include "orvo/core/kernel.h"
#include "orvo/core/log.h"
#include "orvo/core/message_queue.h"
#include "orvo/core/mutex.h"
#include "orvo/core/semaphore.h"
#include "orvo/core/thread.h"
#include "orvo_hal_random.h"

constexpr const char* kTag = "lwIP";

namespace {

// lwIP's SYS_ARCH_PROTECT sections nest, so the lock is recursive.
OrvoMutex* protection_mutex = nullptr;

// What a thread made by sys_thread_new runs; it frees itself and its thread once the function returns.
struct ThreadWrapper {
    OrvoThread* thread;
    lwip_thread_fn function;
    void* argument;
};

int32_t thread_body(void* context) {
    auto* wrapper = static_cast<ThreadWrapper*>(context);
    wrapper->function(wrapper->argument);
    return 0;
}

// Stopped is reported by the reclaim loop once the task is gone: the thread object may be freed there.
void thread_state_changed(OrvoThread* thread, OrvoThreadState state, void* context) {
    if (state != OrvoThreadStateStopped) return;
    auto* wrapper = static_cast<ThreadWrapper*>(context);
    orvo_thread_free(thread);
    free(wrapper);
}

uint32_t fetch(sys_mbox_t* mbox, void** msg, uint32_t timeout) {
    orvo_check(mbox && *mbox);
    void* received = nullptr;
    const OrvoStatus status = orvo_message_queue_get(*mbox, &received, timeout);
    if (status == OrvoStatusOk) {
        if (msg) *msg = received;
        return 1;
    }
    if (status == OrvoStatusErrorTimeout || (timeout == 0 && status == OrvoStatusErrorResource)) {
        if (msg) *msg = nullptr;
        return SYS_ARCH_TIMEOUT;
    }
    orvo_crash("sys_arch_mbox_fetch: unexpected error");
}

}  // namespace

extern "C" {

void sys_init(void) {
    orvo_check(protection_mutex == nullptr);
    protection_mutex = orvo_mutex_alloc(OrvoMutexTypeRecursive);
}

u32_t sys_now(void) {
    return orvo_get_tick();
}

sys_prot_t sys_arch_protect(void) {
    orvo_check(orvo_mutex_acquire(protection_mutex, OrvoWaitForever) == OrvoStatusOk);
    return 1;
}

void sys_arch_unprotect(sys_prot_t pval) {
    (void)pval;
    orvo_check(orvo_mutex_release(protection_mutex) == OrvoStatusOk);
}

// --- mutexes ---
err_t sys_mutex_new(sys_mutex_t* mutex) {
    *mutex = orvo_mutex_alloc(OrvoMutexTypeNormal);
    return ERR_OK;
}

void sys_mutex_lock(sys_mutex_t* mutex) {
    orvo_check(orvo_mutex_acquire(*mutex, OrvoWaitForever) == OrvoStatusOk);
}

void sys_mutex_unlock(sys_mutex_t* mutex) {
    orvo_check(orvo_mutex_release(*mutex) == OrvoStatusOk);
}

void sys_mutex_free(sys_mutex_t* mutex) {
    orvo_mutex_free(*mutex);
    *mutex = nullptr;
}

// --- semaphores (binary) ---
err_t sys_sem_new(sys_sem_t* sem, u8_t count) {
    orvo_check(count <= 1);
    *sem = orvo_semaphore_alloc(1, count);
    return ERR_OK;
}

void sys_sem_signal(sys_sem_t* sem) {
    // Signalling a semaphore that is already free leaves it free.
    const OrvoStatus status = orvo_semaphore_release(*sem);
    orvo_check(status == OrvoStatusOk || status == OrvoStatusErrorResource);
}

u32_t sys_arch_sem_wait(sys_sem_t* sem, u32_t timeout) {
    const OrvoStatus status = orvo_semaphore_acquire(*sem, timeout == 0 ? OrvoWaitForever : timeout);
    if (status == OrvoStatusOk) return 1;
    orvo_check(status == OrvoStatusErrorTimeout);
    return SYS_ARCH_TIMEOUT;
}

void sys_sem_free(sys_sem_t* sem) {
    orvo_semaphore_free(*sem);
    *sem = nullptr;
}

// --- mailboxes: queues of pointers ---
err_t sys_mbox_new(sys_mbox_t* mbox, int size) {
    orvo_check(size > 0);
    *mbox = orvo_message_queue_alloc(static_cast<uint32_t>(size), sizeof(void*));
    return ERR_OK;
}

void sys_mbox_free(sys_mbox_t* mbox) {
    orvo_message_queue_free(*mbox);
    *mbox = nullptr;
}

// Waits for room without limit: a failure here cannot be reported to lwIP, whose callers would then wait for
// an answer that never comes.
void sys_mbox_post(sys_mbox_t* mbox, void* msg) {
    orvo_check(orvo_message_queue_put(*mbox, &msg, OrvoWaitForever) == OrvoStatusOk);
}

err_t sys_mbox_trypost(sys_mbox_t* mbox, void* msg) {
    return orvo_message_queue_put(*mbox, &msg, 0) == OrvoStatusOk ? ERR_OK : ERR_MEM;
}

err_t sys_mbox_trypost_fromisr(sys_mbox_t* mbox, void* msg) {
    return sys_mbox_trypost(mbox, msg);
}

u32_t sys_arch_mbox_fetch(sys_mbox_t* mbox, void** msg, u32_t timeout) {
    return fetch(mbox, msg, timeout == 0 ? OrvoWaitForever : timeout);
}

u32_t sys_arch_mbox_tryfetch(sys_mbox_t* mbox, void** msg) {
    const u32_t result = fetch(mbox, msg, 0);
    return result == SYS_ARCH_TIMEOUT ? SYS_MBOX_EMPTY : 0;
}

// --- threads ---
sys_thread_t sys_thread_new(const char* name, lwip_thread_fn thread, void* arg, int stacksize, int prio) {
    (void)prio;
    orvo_check(stacksize > 0);
    auto* wrapper = static_cast<ThreadWrapper*>(malloc(sizeof(ThreadWrapper)));
    wrapper->function = thread;
    wrapper->argument = arg;
    wrapper->thread = orvo_thread_alloc_ex(name, static_cast<uint32_t>(stacksize), thread_body, wrapper);
    orvo_thread_set_state_callback(wrapper->thread, thread_state_changed);
    orvo_thread_set_state_context(wrapper->thread, wrapper);
    orvo_thread_start(wrapper->thread);
    return wrapper->thread;
}

// --- platform hooks ---
void lwip_port_assert_core_locked(void) {
    // Before tcpip_init has made the lock, lwIP is being set up on one thread.
    if (!sys_mutex_valid(&lock_tcpip_core)) return;
    orvo_check(orvo_mutex_get_owner(lock_tcpip_core) == orvo_thread_get_current_id());
}

void lwip_port_diag(const char* format, ...) {
    char text[128];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    ORVO_LOG_D(kTag, "%s", text);
}

void lwip_port_assert(const char* message, const char* file, int line) {
    ORVO_LOG_E(kTag, "%s at %s:%d", message, file, line);
    orvo_crash(message);
}

uint32_t lwip_port_rand(void) {
    uint32_t value = 0;
    orvo_hal_random_fill_buf(reinterpret_cast<uint8_t*>(&value), sizeof(value));
    return value;
}

}  // extern "C"
