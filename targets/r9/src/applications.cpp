// What runs at boot. A row is added here when its service, hook or command is part of the build; the counts
// follow the tables.
#include <array>

#include "velmo.h"

namespace {

constexpr std::array<VelmoInternalApplication, 0> services = {};
constexpr std::array<VelmoInternalOnStartHook, 0> on_system_start = {};
constexpr std::array<VelmoInternalCommandApplication, 0> cli_commands = {};

}  // namespace

extern "C" {

const VelmoInternalApplication* const VELMO_SERVICES = services.data();
const size_t VELMO_SERVICES_COUNT = services.size();
const VelmoInternalOnStartHook* const VELMO_ON_SYSTEM_START = on_system_start.data();
const size_t VELMO_ON_SYSTEM_START_COUNT = on_system_start.size();
const VelmoInternalCommandApplication* const VELMO_CLI_COMMANDS = cli_commands.data();
const size_t VELMO_CLI_COMMANDS_COUNT = cli_commands.size();

}  // extern "C"
