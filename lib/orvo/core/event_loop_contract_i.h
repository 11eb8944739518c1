// The event-loop contract of a synchronisation object: the loop finds the object's link in its
// `event_loop_link` member and asks the object whether it has something to take (In) or room to put (Out).
#pragma once

#include "orvo/core/check.h"
#include "orvo/core/event_loop_link.h"

namespace orvo {

template <typename Object, bool (*HasSomethingToTake)(Object*), bool (*HasRoomToPut)(Object*)>
constexpr OrvoEventLoopContract event_loop_contract() {
    return {
        [](OrvoEventLoopObject* object) -> OrvoEventLoopLink* {
            auto* typed = static_cast<Object*>(object);
            orvo_check(typed);
            return &typed->event_loop_link;
        },
        [](OrvoEventLoopObject* object, OrvoEventLoopEvent event) -> bool {
            auto* typed = static_cast<Object*>(object);
            orvo_check(typed);
            return event_loop_direction(event) == OrvoEventLoopEventIn ? HasSomethingToTake(typed)
                                                                       : HasRoomToPut(typed);
        },
    };
}

}  // namespace orvo
