// Mutexes: normal or recursive, owned by the thread that acquired them.
#pragma once

#include "orvo/core/base.h"

#ifdef __cplusplus
extern "C" {
#endif

enum OrvoMutexType : uint32_t {
    OrvoMutexTypeNormal = 0,
    OrvoMutexTypeRecursive = 1,
};

typedef struct OrvoMutex OrvoMutex;

OrvoMutex* orvo_mutex_alloc(OrvoMutexType type);
void orvo_mutex_free(OrvoMutex* mutex);
// A recursive mutex may be acquired again by its owner. From an interrupt: OrvoStatusErrorISR.
OrvoStatus orvo_mutex_acquire(OrvoMutex* mutex, uint32_t timeout);
OrvoStatus orvo_mutex_release(OrvoMutex* mutex);
// The owner, or null; usable in interrupts.
OrvoThreadId orvo_mutex_get_owner(OrvoMutex* mutex);

#ifdef __cplusplus
}

namespace orvo {

// Scope guard: acquires without limit (fatal check on failure) and releases at the end of the scope.
class MutexLock {
  public:
    explicit MutexLock(OrvoMutex* mutex);
    ~MutexLock();
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

  private:
    OrvoMutex* mutex_;
};

}  // namespace orvo
#endif
