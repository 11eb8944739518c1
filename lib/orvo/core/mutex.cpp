/*
 * Mutexes built in place in a heap block with an event-loop link, each remembering whether it is
 * normal or recursive so that acquire and release choose the matching scheduler calls. Acquire
 * notifies the link with Out and release with In, and both refuse interrupt context with
 * OrvoStatusErrorISR. MutexLock ties one acquire and one release to a scope.
 */
#include "orvo/core/mutex.h"

#include <stdlib.h>

#include "orvo/core/check.h"
#include "orvo/core/event_loop_link.h"
#include "orvo/core/kernel.h"
#include "semphr.h"

struct OrvoMutex {
    StaticSemaphore_t container;
    OrvoEventLoopLink event_loop_link;
    OrvoMutexType type;
};

namespace {

SemaphoreHandle_t handle(OrvoMutex* mutex) {
    return reinterpret_cast<SemaphoreHandle_t>(&mutex->container);
}

}  // namespace

namespace orvo {

MutexLock::MutexLock(OrvoMutex* mutex) : mutex_(mutex) {
    // Waiting forever means this check fails only when acquisition is refused outright, for
    // instance from an interrupt.
    orvo_check(orvo_mutex_acquire(mutex_, OrvoWaitForever) == OrvoStatusOk);
}

MutexLock::~MutexLock() {
    orvo_check(orvo_mutex_release(mutex_) == OrvoStatusOk);
}

}  // namespace orvo

extern "C" {

OrvoMutex* orvo_mutex_alloc(OrvoMutexType type) {
    orvo_check(!orvo::in_isr());
    // Any value other than the two types crashes before any memory is taken.
    if (type != OrvoMutexTypeNormal && type != OrvoMutexTypeRecursive) orvo_crash();
    auto* mutex = static_cast<OrvoMutex*>(malloc(sizeof(OrvoMutex)));
    mutex->type = type;
    SemaphoreHandle_t created = type == OrvoMutexTypeNormal
                                    ? xSemaphoreCreateMutexStatic(&mutex->container)
                                    : xSemaphoreCreateRecursiveMutexStatic(&mutex->container);
    // The static control block's address is the handle, so the creation call must return exactly
    // it.
    orvo_check(created == handle(mutex));
    return mutex;
}

void orvo_mutex_free(OrvoMutex* mutex) {
    orvo_check(!orvo::in_isr());
    orvo_check(mutex);
    // Freeing a mutex still attached to an event loop is a fatal check.
    orvo_check(orvo::event_loop_link_is_empty(mutex->event_loop_link));
    vSemaphoreDelete(handle(mutex));
    free(mutex);
}

OrvoStatus orvo_mutex_acquire(OrvoMutex* mutex, uint32_t timeout) {
    orvo_check(mutex);
    if (orvo::in_isr()) return OrvoStatusErrorISR;
    const BaseType_t taken = mutex->type == OrvoMutexTypeRecursive
                                 ? xSemaphoreTakeRecursive(handle(mutex), timeout)
                                 : xSemaphoreTake(handle(mutex), timeout);
    // With timeout 0 a held mutex gives OrvoStatusErrorResource; with a timeout,
    // OrvoStatusErrorTimeout.
    if (taken != pdPASS) return timeout ? OrvoStatusErrorTimeout : OrvoStatusErrorResource;
    orvo_event_loop_link_notify(&mutex->event_loop_link, OrvoEventLoopEventOut);
    return OrvoStatusOk;
}

OrvoStatus orvo_mutex_release(OrvoMutex* mutex) {
    orvo_check(mutex);
    if (orvo::in_isr()) return OrvoStatusErrorISR;
    const BaseType_t given = mutex->type == OrvoMutexTypeRecursive ? xSemaphoreGiveRecursive(handle(mutex))
                                                                   : xSemaphoreGive(handle(mutex));
    // A refused give returns OrvoStatusErrorResource without notifying the link.
    if (given != pdPASS) return OrvoStatusErrorResource;
    orvo_event_loop_link_notify(&mutex->event_loop_link, OrvoEventLoopEventIn);
    return OrvoStatusOk;
}

OrvoThreadId orvo_mutex_get_owner(OrvoMutex* mutex) {
    orvo_check(mutex);
    return orvo::in_isr() ? xSemaphoreGetMutexHolderFromISR(handle(mutex))
                          : xSemaphoreGetMutexHolder(handle(mutex));
}

}  // extern "C"
