// The `crypto` command: provisions and inspects the key storage in the network processor's flash (wipe,
// dump, read, write, list, key and signing-request generation). Every subcommand ends with "RET: 0" or
// "RET: 1", which the host's scripts read.
#pragma once

#include "cli/cli_registry.h"

#ifdef __cplusplus
extern "C" {
#endif

// crypto <cmd> <args>. Waits until the network processor has been started (the "wifi" record exists).
void crypto_command(PipeSide* pipe, OrvoString* args, void* context);

#ifdef __cplusplus
}
#endif
