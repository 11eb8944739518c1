/*
 * Builds the board's command registry and prints the main shell's greeting and the device
 * properties. cli_on_system_start allocates a registry, fills it through cli_commands_init and
 * publishes it as the record "cli". The greeting adds the firmware version line only when version
 * information is available.
 */
#include "services/cli_r9/cli_r9.h"

#include <stdio.h>

#include "orvo/core/record.h"
#include "orvo/core/version.h"
#include "orvo_hal_info.h"
#include "velmo.h"

namespace {

// Line printer for the property query: the key is left-aligned and padded to 30 columns so the
// values line up; last and context are ignored.
void print_property(const char* key, const char* value, bool last, void* context) {
    (void)last;
    (void)context;
    printf("%-30s: %s\r\n", key, value);
}

}  // namespace

extern "C" {

void cli_on_system_start(void) {
    CliRegistry* registry = cli_registry_alloc();
    cli_commands_init(registry);
    orvo_record_create("cli", registry);
}

void cli_commands_init(CliRegistry* registry) {
    cli_registry_add_command(registry, "device_info", CliCommandFlagParallelSafe, cli_command_device_info,
                             nullptr);
    // Table rows follow device_info in table order, each registered with its own stack size
    // through the _ex variant.
    for (size_t i = 0; i < VELMO_CLI_COMMANDS_COUNT; i++) {
        const VelmoInternalCommandApplication& row = VELMO_CLI_COMMANDS[i];
        cli_registry_add_command_ex(registry, row.name, row.flags, row.callback, nullptr, row.stack_size);
    }
}

void cli_main_motd(void* context) {
    (void)context;
    printf(
        "\033[38;2;255;130;0m\r\n\033[97mWelcome to Tavibox \033[93m917\033[97m Command Line Interface!\r\n"
        "Read the manual: [insert docs link here]\r\n"
        "Run `help` or `?` to list available commands\r\n\r\n\033[0m");
    const Version* version = version_get();
    // With no version information, only the greeting is printed.
    if (version) {
        printf("Firmware version: %s %s (%s%s built on %s)\r\n", version_get_gitbranch(version),
               version_get_version(version), version_get_githash(version),
               version_get_dirty_flag(version) ? "-dirty" : "", version_get_builddate(version));
    }
}

void cli_command_device_info(PipeSide* pipe, OrvoString* args, void* context) {
    (void)pipe;
    (void)args;
    (void)context;
    // The properties reported by the info query are printed through print_property, with no
    // context.
    orvo_hal_info_get(print_property, '_', nullptr);
}

}  // extern "C"
