// Publish/subscribe: one module announces events to any number of listeners, synchronously, on the
// publishing thread.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*OrvoPubSubCallback)(const void* message, void* context);

typedef struct OrvoPubSubSubscription OrvoPubSubSubscription;
typedef struct OrvoPubSub OrvoPubSub;

// Hubs live as long as the system.
OrvoPubSub* orvo_pubsub_alloc(void);
OrvoPubSubSubscription* orvo_pubsub_subscribe(OrvoPubSub* pubsub, OrvoPubSubCallback callback,
                                              void* callback_context);
void orvo_pubsub_unsubscribe(OrvoPubSub* pubsub, OrvoPubSubSubscription* pubsub_subscription);
// Calls every subscriber, newest first, with the hub's mutex held: callbacks must be short and must not
// use the same hub.
void orvo_pubsub_publish(OrvoPubSub* pubsub, void* message);

#ifdef __cplusplus
}
#endif
