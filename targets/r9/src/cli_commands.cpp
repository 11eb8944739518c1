// The commands of the command line. A row is added here when its command is part of the build; the count
// follows the table. The command line builds its registry from it, so this table has a library of its own
// beneath the command line, apart from the image's other tables.
#include <array>

#include "services/cli_commands_common/cli_commands_common.h"
#include "system/ble_ibeacon/ble_ibeacon.h"
#include "system/ble_per_test/ble_per_test.h"
#include "system/ble_test/ble_test.h"
#include "system/ble_usart_echo/ble_usart_echo.h"
#include "system/crypto/crypto.h"
#include "system/crypto_test/crypto_test.h"
#include "system/nvm_test/nvm_test.h"
#include "system/wifi_calibration/wifi_calibration.h"
#include "system/wifi_cli_test/wifi_cli_test.h"
#include "system/wifi_rf_test/wifi_rf_test.h"
#include "velmo.h"

namespace {

constexpr std::array<VelmoInternalCommandApplication, 16> cli_commands = {{
    {wifi_cli_test_command, "wifi_cli_test", 2048, CliCommandFlagDefault},
    {wifi_calibration_command, "wifi_calibration", 2048, CliCommandFlagDefault},
    {crypto_command, "crypto", 4096, CliCommandFlagDefault},
    {ble_per_test_command, "ble_per_test", 2048, CliCommandFlagDefault},
    {cli_command_top, "top", 2048, CliCommandFlagDefault},
    {cli_command_free_blocks, "free_blocks", 2048, CliCommandFlagDefault},
    {cli_command_log, "log", 2048, CliCommandFlagDefault},
    {cli_command_uptime, "uptime", 2048, CliCommandFlagDefault},
    {wifi_rf_test_command, "wifi_rf_test", 2048, CliCommandFlagDefault},
    {ble_usart_echo_command, "ble_usart_echo", 2048, CliCommandFlagDefault},
    {cli_command_free, "free", 2048, CliCommandFlagDefault},
    {crypto_test_command, "crypto_test", 4096, CliCommandFlagDefault},
    {nvm_test_command, "nvm_test", 2048, CliCommandFlagDefault},
    {ble_ibeacon_command, "ble_ibeacon", 2048, CliCommandFlagDefault},
    {ble_test_command, "ble_test", 2048, CliCommandFlagDefault},
    {cli_command_echo, "echo", 2048, CliCommandFlagDefault},
}};

}  // namespace

extern "C" {

const VelmoInternalCommandApplication* const VELMO_CLI_COMMANDS = cli_commands.data();
const size_t VELMO_CLI_COMMANDS_COUNT = cli_commands.size();

}  // extern "C"
