/*
 * A hub keeps a singly linked list of subscriptions, newest at the head, guarded by a normal
 * mutex. Subscribe and unsubscribe change the list under the lock, and publish walks it under the
 * same lock, calling each callback in turn on the caller's thread.
 */
#include "orvo/core/pubsub.h"

#include <stdlib.h>

#include <new>

#include "orvo/core/check.h"
#include "orvo/core/mutex.h"

struct OrvoPubSubSubscription {
    OrvoPubSubCallback callback;
    void* callback_context;
    OrvoPubSubSubscription* next;
};

struct OrvoPubSub {
    OrvoPubSubSubscription* items;  // newest first
    OrvoMutex* mutex;
};

namespace {

// Holds the hub's mutex; every acquisition and release must succeed.
class HubLock {
  public:
    explicit HubLock(OrvoPubSub* hub) : hub_(hub) {
        orvo_check(orvo_mutex_acquire(hub_->mutex, OrvoWaitForever) == OrvoStatusOk);
    }
    ~HubLock() { orvo_check(orvo_mutex_release(hub_->mutex) == OrvoStatusOk); }
    HubLock(const HubLock&) = delete;
    HubLock& operator=(const HubLock&) = delete;

  private:
    OrvoPubSub* hub_;
};

}  // namespace

extern "C" {

OrvoPubSub* orvo_pubsub_alloc(void) {
    return new (malloc(sizeof(OrvoPubSub))) OrvoPubSub{nullptr, orvo_mutex_alloc(OrvoMutexTypeNormal)};
}

OrvoPubSubSubscription* orvo_pubsub_subscribe(OrvoPubSub* pubsub, OrvoPubSubCallback callback,
                                              void* callback_context) {
    orvo_check(pubsub);
    orvo_check(callback);
    // Allocated before taking the lock, so the lock is held only for the two-pointer splice.
    auto* subscription = new (malloc(sizeof(OrvoPubSubSubscription)))
        OrvoPubSubSubscription{callback, callback_context, nullptr};
    HubLock lock(pubsub);
    subscription->next = pubsub->items;
    pubsub->items = subscription;
    return subscription;
}

void orvo_pubsub_unsubscribe(OrvoPubSub* pubsub, OrvoPubSubSubscription* pubsub_subscription) {
    orvo_assert(pubsub);
    orvo_assert(pubsub_subscription);
    {
        HubLock lock(pubsub);
        // Walks the links themselves, so removing the head and removing an inner node are the same
        // assignment.
        OrvoPubSubSubscription** link = &pubsub->items;
        while (*link && *link != pubsub_subscription)
            link = &(*link)->next;
        // An unknown subscription is a fatal check.
        orvo_check(*link);
        *link = pubsub_subscription->next;
    }
    // Freed after the lock is dropped; once unlinked, no publish can reach it.
    free(pubsub_subscription);
}

void orvo_pubsub_publish(OrvoPubSub* pubsub, void* message) {
    orvo_check(pubsub);
    HubLock lock(pubsub);
    // The non-recursive lock stays held here, so a callback that subscribes, unsubscribes or
    // publishes on this hub would block on a mutex its own thread holds.
    for (OrvoPubSubSubscription* s = pubsub->items; s; s = s->next)
        s->callback(message, s->callback_context);
}

}  // extern "C"
