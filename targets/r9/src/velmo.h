// The tables that define what runs at boot (services, on-start hooks, command-line commands), and the start
// of the services.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "cli/cli_registry.h"
#include "orvo/core/thread.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    OrvoThreadCallback app;  // the thread body; must never return
    const char* name;
    const char* appid;
    size_t stack_size;
} VelmoInternalApplication;

typedef void (*VelmoInternalOnStartHook)(void);

typedef struct {
    CliCommandExecuteCallback callback;
    const char* name;
    size_t stack_size;  // of the thread that runs the command
    CliCommandFlag flags;
} VelmoInternalCommandApplication;

extern const VelmoInternalApplication* const VELMO_SERVICES;
extern const size_t VELMO_SERVICES_COUNT;
extern const VelmoInternalOnStartHook* const VELMO_ON_SYSTEM_START;
extern const size_t VELMO_ON_SYSTEM_START_COUNT;
extern const VelmoInternalCommandApplication* const VELMO_CLI_COMMANDS;
extern const size_t VELMO_CLI_COMMANDS_COUNT;

// Starts every service thread in table order, then runs every on-start hook in order on the calling thread.
void velmo_init_services(void);
// The same over the given tables.
void velmo_init_services_from(const VelmoInternalApplication* services, size_t services_count,
                              const VelmoInternalOnStartHook* hooks, size_t hooks_count);

#ifdef __cplusplus
}
#endif
