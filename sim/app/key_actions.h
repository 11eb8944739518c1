// Host actions on the device's keys: TLS signatures and certificates (checked by the host itself), and
// copies of the key area out and back.
#pragma once

#include <string>
#include <vector>

#include "actions.h"

namespace sim::app {

// tls sign SLOT DATA | tls cert SLOT [FILE]
bool tls_action(ActionContext& context, const std::vector<std::string>& words, std::string& why);
// backup read FILE | backup write FILE | backup wipe
bool backup_action(ActionContext& context, const std::vector<std::string>& words, std::string& why);

}  // namespace sim::app
