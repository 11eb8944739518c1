/*
 * Extracts an event's direction bits and crashes unless exactly one of In or Out is set; In|Once
 * (0x9) yields In.
 */
#include "orvo/core/event_loop_link.h"

#include "orvo/core/check.h"

namespace orvo {

OrvoEventLoopEvent event_loop_direction(OrvoEventLoopEvent event) {
    const auto direction = static_cast<OrvoEventLoopEvent>(event & OrvoEventLoopEventMask);
    if (direction != OrvoEventLoopEventIn && direction != OrvoEventLoopEventOut) orvo_crash();
    return direction;
}

}  // namespace orvo
