// What runs at boot. A row is added here when its service or hook is part of the build; the counts follow
// the tables. The command line's commands have a table of their own (cli_commands.cpp).
#include <array>

#include "services/ble/ble.h"
#include "services/cli_intercom/cli_intercom.h"
#include "services/intercom/intercom.h"
#include "services/matter/matter_r9.h"
#include "services/cli_r9/cli_r9.h"
#include "services/input/input.h"
#include "services/network/network.h"
#include "services/nvm/nvm.h"
#include "services/startup_dfu_hook/startup_dfu_hook.h"
#include "services/status_lights/status_lights.h"
#include "services/tls_crypto/tls_crypto_server.h"
#include "services/wifi/wifi_backend.h"
#include "system/crypto_backup/crypto_backup_server.h"
#include "velmo.h"

namespace {

constexpr std::array<VelmoInternalApplication, 8> services = {{
    {cli_intercom_srv, "CliIntercomSrv", "cli_intercom", 2048},
    {intercom_srv, "IntercomSrv", "intercom", 2048},
    {input_srv, "InputSrv", "input", 1024},
    {tls_crypto_server_init, "tls_crypto_server", "tls_crypto_server", 1024},
    {wifi_srv, "WifiSrv", "wifi", 4096},
    {status_lights_srv, "StatusLightsSrv", "status_lights", 1024},
    {ble_srv, "BleSrv", "ble", 4096},
    {matter_srv, "MatterSrv", "matter", 8192},
}};
constexpr std::array<VelmoInternalOnStartHook, 5> on_system_start = {
    cli_on_system_start, startup_dfu_hook_on_system_start, network_on_system_start, crypto_backup_server_init,
    nvm_on_system_start,
};

}  // namespace

extern "C" {

const VelmoInternalApplication* const VELMO_SERVICES = services.data();
const size_t VELMO_SERVICES_COUNT = services.size();
const VelmoInternalOnStartHook* const VELMO_ON_SYSTEM_START = on_system_start.data();
const size_t VELMO_ON_SYSTEM_START_COUNT = on_system_start.size();

}  // extern "C"
