// What a synchronisation object carries so that an event loop can wait on it: the link to the loop's
// subscriptions, and the contract through which the loop finds the link and asks whether the object is
// ready.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// A subscription's event: exactly one direction, plus flags.
enum OrvoEventLoopEvent : uint32_t {
    OrvoEventLoopEventIn = 0x00000001u,    // something to take
    OrvoEventLoopEventOut = 0x00000002u,   // room to put
    OrvoEventLoopEventMask = 0x00000003u,  // the direction bits

    OrvoEventLoopEventFlagEdge = 0x00000004u,  // once per notification, the level is not consulted
    OrvoEventLoopEventFlagOnce = 0x00000008u,  // removed when delivered
    OrvoEventLoopEventFlagMask = 0xFFFFFFFCu,

    OrvoEventLoopEventReserved = 0xFFFFFFFFu,
};

typedef void OrvoEventLoopObject;
typedef struct OrvoEventLoopItem OrvoEventLoopItem;

// The subscriptions of one object, at most one per direction across the whole system. An object may be
// freed only while both are empty.
typedef struct {
    OrvoEventLoopItem* item_in;
    OrvoEventLoopItem* item_out;
} OrvoEventLoopLink;

typedef struct {
    OrvoEventLoopLink* (*get_link)(OrvoEventLoopObject* object);
    bool (*get_level)(OrvoEventLoopObject* object, OrvoEventLoopEvent event);
} OrvoEventLoopContract;

// Called by the objects whenever their In or Out side changed; any context.
void orvo_event_loop_link_notify(OrvoEventLoopLink* link, OrvoEventLoopEvent event);

#ifdef __cplusplus
}

namespace orvo {

inline bool event_loop_link_is_empty(const OrvoEventLoopLink& link) {
    return link.item_in == nullptr && link.item_out == nullptr;
}

// The direction of an event, or a "Fatal Error" crash when it has none or both.
OrvoEventLoopEvent event_loop_direction(OrvoEventLoopEvent event);

}  // namespace orvo
#endif
