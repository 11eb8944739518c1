// crypto_test: a nested shell that runs built-in test vectors through the crypto engine (AES, ECDSA, HMAC,
// SHA, key wrapping) and the TLS library's PSA key path (import, export, signing with a wrapped key,
// certificate signing requests), reporting each case as success or failure.
#pragma once

#include "cli/cli_registry.h"
#include "cli/shell/cli_shell.h"
#include "orvo/core/string.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    OrvoString* msg;
    CliShell* shell;
} CryptoTestApp;

// The running tool, while its shell is open.
extern CryptoTestApp* crypto_test_app_instance;

// crypto_test: waits until the network processor is up, opens the shell on `pipe` and returns when it is
// left.
void crypto_test_command(PipeSide* pipe, OrvoString* args, void* context);

// The sub-commands; none takes arguments.
void crypto_aes(PipeSide* pipe, OrvoString* args, void* context);
void crypto_ecdsa(PipeSide* pipe, OrvoString* args, void* context);
void crypto_hmac(PipeSide* pipe, OrvoString* args, void* context);
void crypto_sha(PipeSide* pipe, OrvoString* args, void* context);
void crypto_mbedtls_edsa(PipeSide* pipe, OrvoString* args, void* context);
void crypto_csr(PipeSide* pipe, OrvoString* args, void* context);

#ifdef __cplusplus
}
#endif
