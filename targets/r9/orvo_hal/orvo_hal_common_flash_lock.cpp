#include "orvo_hal_common_flash_lock.h"

#include <atomic>

#include "orvo/core/check.h"
#include "orvo/core/mutex.h"

namespace {

std::atomic<OrvoMutex*> common_flash_mutex{nullptr};

// Made on first use, so that no start-up order is needed: of two threads that race to make it, the one
// that loses frees its own.
OrvoMutex* mutex() {
    OrvoMutex* existing = common_flash_mutex.load(std::memory_order_acquire);
    if (existing) return existing;
    OrvoMutex* made = orvo_mutex_alloc(OrvoMutexTypeRecursive);
    if (common_flash_mutex.compare_exchange_strong(existing, made, std::memory_order_acq_rel)) return made;
    orvo_mutex_free(made);
    return existing;
}

}  // namespace

extern "C" void orvo_hal_common_flash_lock(void) {
    orvo_check(orvo_mutex_acquire(mutex(), OrvoWaitForever) == OrvoStatusOk);
}

extern "C" void orvo_hal_common_flash_unlock(void) {
    orvo_check(orvo_mutex_release(mutex()) == OrvoStatusOk);
}
