// What runs at boot. A row is added here when its service, hook or command is part of the build; the counts
// follow the tables.
#include <array>

#include "services/ble/ble.h"
#include "services/cli_commands_common/cli_commands_common.h"
#include "services/cli_intercom/cli_intercom.h"
#include "services/intercom/intercom.h"
#include "services/cli_r9/cli_r9.h"
#include "services/input/input.h"
#include "services/network/network.h"
#include "services/nvm/nvm.h"
#include "services/startup_dfu_hook/startup_dfu_hook.h"
#include "services/status_lights/status_lights.h"
#include "services/tls_crypto/tls_crypto_server.h"
#include "services/wifi/wifi_backend.h"
#include "system/ble_ibeacon/ble_ibeacon.h"
#include "system/ble_per_test/ble_per_test.h"
#include "system/ble_test/ble_test.h"
#include "system/ble_usart_echo/ble_usart_echo.h"
#include "system/crypto/crypto.h"
#include "system/crypto_backup/crypto_backup_server.h"
#include "system/crypto_test/crypto_test.h"
#include "system/nvm_test/nvm_test.h"
#include "system/wifi_calibration/wifi_calibration.h"
#include "system/wifi_cli_test/wifi_cli_test.h"
#include "system/wifi_rf_test/wifi_rf_test.h"
#include "velmo.h"

namespace {

// Service threads. velmo_init_services starts them one at a time in this order, before any hook
// runs. Each row gives the thread body, the thread name, the app id and the stack size; the stack
// size is cast to uint32_t when the thread is allocated. A length above the row count still
// compiles, and the extra rows are zero-filled, with a null body and a null name that
// velmo_init_services_from would start like any other. More rows than the length fail to compile.
constexpr std::array<VelmoInternalApplication, 7> services = {{
    {cli_intercom_srv, "CliIntercomSrv", "cli_intercom", 2048},
    {intercom_srv, "IntercomSrv", "intercom", 2048},
    {input_srv, "InputSrv", "input", 1024},
    {tls_crypto_server_init, "tls_crypto_server", "tls_crypto_server", 1024},
    {wifi_srv, "WifiSrv", "wifi", 4096},
    {status_lights_srv, "StatusLightsSrv", "status_lights", 1024},
    {ble_srv, "BleSrv", "ble", 4096},
}};
// Start-up hooks. They run in this order on the thread that calls velmo_init_services, and only
// after every service thread above has been started. cli_on_system_start is the hook that
// publishes the command registry under the "cli" record.
constexpr std::array<VelmoInternalOnStartHook, 5> on_system_start = {
    cli_on_system_start, startup_dfu_hook_on_system_start, network_on_system_start, crypto_backup_server_init,
    nvm_on_system_start,
};
// Command rows: callback, name, stack size of the thread that runs the command, and flags. As with
// the other tables, the 16 has to equal the number of rows.
constexpr std::array<VelmoInternalCommandApplication, 16> cli_commands = {{
    {crypto_command, "crypto", 4096, CliCommandFlagDefault},
    {cli_command_top, "top", 2048, CliCommandFlagDefault},
    {cli_command_free_blocks, "free_blocks", 2048, CliCommandFlagDefault},
    {cli_command_log, "log", 2048, CliCommandFlagDefault},
    {cli_command_uptime, "uptime", 2048, CliCommandFlagDefault},
    {cli_command_free, "free", 2048, CliCommandFlagDefault},
    {cli_command_echo, "echo", 2048, CliCommandFlagDefault},
    {crypto_test_command, "crypto_test", 4096, CliCommandFlagDefault},
    {nvm_test_command, "nvm_test", 4096, CliCommandFlagDefault},
    {wifi_rf_test_command, "wifi_rf_test", 4096, CliCommandFlagDefault},
    {wifi_calibration_command, "wifi_calibration", 4096, CliCommandFlagDefault},
    {wifi_cli_test_command, "wifi_cli_test", 4096, CliCommandFlagDefault},
    {ble_per_test_command, "ble_per_test", 4096, CliCommandFlagDefault},
    {ble_test_command, "ble_test", 4096, CliCommandFlagDefault},
    {ble_ibeacon_command, "ble_ibeacon", 2048, CliCommandFlagDefault},
    {ble_usart_echo_command, "ble_usart_echo", 2048, CliCommandFlagDefault},
}};

}  // namespace

extern "C" {

// Each table is handed to C-linkage code as a plain pointer and a count, so velmo.cpp reads it
// without std::array. The count comes from size(), so it is the array's declared length.
const VelmoInternalApplication* const VELMO_SERVICES = services.data();
const size_t VELMO_SERVICES_COUNT = services.size();
// The hooks are reached the same way; velmo_init_services_from calls each one through this
// pointer.
const VelmoInternalOnStartHook* const VELMO_ON_SYSTEM_START = on_system_start.data();
const size_t VELMO_ON_SYSTEM_START_COUNT = on_system_start.size();
// The command table is exported under the same pattern, as a pointer to its first row and its
// length.
const VelmoInternalCommandApplication* const VELMO_CLI_COMMANDS = cli_commands.data();
const size_t VELMO_CLI_COMMANDS_COUNT = cli_commands.size();

}  // extern "C"
