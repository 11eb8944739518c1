// nvm_test: a nested shell over the NVM service for the factory and the lab. Its sub-commands read, write
// and delete objects by key (decimal), erase the store and run a fixed write/read/delete/counter test.
#pragma once

#include "cli/cli_registry.h"
#include "services/nvm/nvm.h"

#ifdef __cplusplus
extern "C" {
#endif

// The keys the fixed test uses, in the first user range; the counter stays clear of the BLE bond.
enum NvmTestKey : uint32_t {
    NvmTestKeyData = NvmKeyRangeUser1Min,
    NvmTestKeyCounter = NvmKeyRangeUser1Min + 2,
};

typedef struct {
    Nvm* nvm;  // the record "nvm", open for the shell's lifetime
} NvmTestApp;

// nvm_test: opens the shell on `pipe` and returns when it is left.
void nvm_test_command(PipeSide* pipe, OrvoString* args, void* context);

#ifdef __cplusplus
}
#endif
