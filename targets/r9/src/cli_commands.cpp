// The commands of the command line. A row is added here when its command is part of the build; the count
// follows the table. The command line builds its registry from it, so this table has a library of its own
// beneath the command line, apart from the image's other tables.
#include <array>

#include "services/cli_commands_common/cli_commands_common.h"
#include "system/crypto/crypto.h"
#include "velmo.h"

namespace {

constexpr std::array<VelmoInternalCommandApplication, 7> cli_commands = {{
    {crypto_command, "crypto", 4096, CliCommandFlagDefault},
    {cli_command_top, "top", 2048, CliCommandFlagDefault},
    {cli_command_free_blocks, "free_blocks", 2048, CliCommandFlagDefault},
    {cli_command_log, "log", 2048, CliCommandFlagDefault},
    {cli_command_uptime, "uptime", 2048, CliCommandFlagDefault},
    {cli_command_free, "free", 2048, CliCommandFlagDefault},
    {cli_command_echo, "echo", 2048, CliCommandFlagDefault},
}};

}  // namespace

extern "C" {

const VelmoInternalCommandApplication* const VELMO_CLI_COMMANDS = cli_commands.data();
const size_t VELMO_CLI_COMMANDS_COUNT = cli_commands.size();

}  // extern "C"
