/*
 * Provides the crypto_test command. It opens the Wi-Fi record so the network processor's crypto
 * engine is up, publishes a CryptoTestApp that lives on the stack through
 * crypto_test_app_instance, and runs a nested shell with six sub-commands until the user leaves.
 * Teardown reverses setup and clears the global before the app goes out of scope.
 */
#include "system/crypto_test/crypto_test.h"

#include <stdio.h>

#include "cli/cli_nested_shell.h"
#include "orvo/core/log.h"
#include "orvo/core/record.h"

namespace {

constexpr const char* kTag = "CryptoTestApp";

void crypto_test_motd(void* context) {
    (void)context;
    printf(
        "+-------------------------------+\r\n"
        "| Welcome to crypto test shell! |\r\n"
        "+-------------------------------+\r\n");
}

constexpr CliNestedShellCommand kSubCommands[] = {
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
    ORVO_LOG_I(kTag, "Starting");
    // The engine is the network processor's: it is usable once the Wi-Fi service has brought it up.
    orvo_record_open("wifi");
    CryptoTestApp app = {orvo_string_alloc(), nullptr};
    // The global points at a stack object, so it is valid only while the shell below is running.
    crypto_test_app_instance = &app;

    cli_nested_shell_run({.motd = crypto_test_motd,
                          .prompt = "crypto_test",
                          .context = &app,
                          .commands = kSubCommands,
                          .shell_slot = &app.shell},
                         pipe);

    ORVO_LOG_I(kTag, "Stopping");
    crypto_test_app_instance = nullptr;
    orvo_string_free(app.msg);
    orvo_record_close("wifi");
}

}  // extern "C"
