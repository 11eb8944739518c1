// The console's view of the device itself: the status light drawn as a coloured block in the terminal's top
// right corner, and keys that work the buttons, the switch and the knob.
//
//   F1 F2 F3     click Ok, Back, Start (each held 150 ms)
//   F5 ... F9    switch to Kelo, Status, Off, Apps, Settings
//   PgUp PgDn    turn the knob one detent up or down
#pragma once

#include <deque>

#include "actions.h"

namespace sim::app {

// When `typed` starts with one of the keys above, acts on it, removes it and returns true.
bool take_control_key(ActionContext& context, std::deque<char>& typed);
// Redraws the light's block if what the LED shows changed since the last call.
void draw_light(ActionContext& context);

}  // namespace sim::app
