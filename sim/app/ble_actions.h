// Both ends of Bluetooth LE from a script: the host's Ble channel (`ble ...`) and the scenario's phone
// (`phone ...`), each printing what it receives. Update requests the device sends while a phone writes are
// acknowledged by the host, as a real host would, so the phone gets its answer.
#pragma once

#include <string>
#include <vector>

#include "actions.h"

namespace sim::app {

// ble init|enable|disable|status|forget | ble name TEXT | ble service init SERVICE [CHAR=VALUE...] |
// ble update SERVICE CHAR VALUE
bool ble_action(ActionContext& context, const std::vector<std::string>& words, std::string& why);
// phone scan|pair|disconnect | phone connect [mtu N] [no-dle] [no-2m] | phone read SERVICE CHAR |
// phone write SERVICE CHAR VALUE | phone subscribe SERVICE CHAR notify|indicate
bool phone_action(ActionContext& context, const std::vector<std::string>& words, std::string& why);
const char* ble_action_help();

}  // namespace sim::app
