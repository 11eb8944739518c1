#include "system/crypto_test/crypto_test.h"

#include <stdio.h>

#include "orvo/core/log.h"
#include "orvo/core/record.h"

namespace {

constexpr const char* TAG = "CryptoTestApp";

void crypto_test_motd(void* context) {
    (void)context;
    printf(
        "+-------------------------------+\r\n"
        "| Welcome to crypto test shell! |\r\n"
        "+-------------------------------+\r\n");
}

struct SubCommand {
    const char* name;
    CliCommandExecuteCallback callback;
};

constexpr SubCommand kSubCommands[] = {
    {"aes", crypto_aes},
    {"ecdsa", crypto_ecdsa},
    {"hmac", crypto_hmac},
    {"sha", crypto_sha},
    {"mbedtls_edsa", crypto_mbedtls_edsa},
    {"csr", crypto_csr},
};

}  // namespace

extern "C" {

CryptoTestApp* crypto_test_app_instance = nullptr;

void crypto_test_command(PipeSide* pipe, OrvoString* args, void* context) {
    (void)args;
    (void)context;
    ORVO_LOG_I(TAG, "Starting");
    // The engine is the network processor's: it is usable once the Wi-Fi service has brought it up.
    orvo_record_open("wifi");
    CryptoTestApp app = {orvo_string_alloc(), nullptr};
    crypto_test_app_instance = &app;

    CliRegistry* registry = cli_registry_alloc();
    app.shell = cli_shell_alloc(crypto_test_motd, &app, pipe, registry, nullptr);
    cli_shell_set_prompt(app.shell, "crypto_test");
    for (const SubCommand& command : kSubCommands)
        cli_registry_add_command(registry, command.name, CliCommandFlagDefault, command.callback, &app);
    cli_shell_start(app.shell);
    cli_shell_join(app.shell);
    cli_shell_free(app.shell);
    cli_registry_free(registry);

    ORVO_LOG_I(TAG, "Stopping");
    crypto_test_app_instance = nullptr;
    orvo_string_free(app.msg);
    orvo_record_close("wifi");
}

}  // extern "C"
