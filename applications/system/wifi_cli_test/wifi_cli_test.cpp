/*
 * Dispatches a one-shot wifi_cli_test line: the first word is looked up in a fixed table and its
 * handler gets the remaining arguments. An empty or unknown word prints the table as usage.
 */
#include "system/wifi_cli_test/wifi_cli_test.h"

#include <stdio.h>

#include "cli/cli_args.h"

namespace {

struct Command {
    const char* name;
    const char* help;
    void (*run)(OrvoString* args);
};

constexpr Command kCommands[] = {
    {"wifi_init",
     "[mode] start Wi-Fi: 0 client, 1 AP, 2 STA + AP (default), 3 enterprise client, 4 BLE coex, "
     "6 transmit test",
     wifi_cli_wifi_init},
    {"wifi_deinit", "stop Wi-Fi", wifi_cli_wifi_deinit},
    {"wifi_scan", "scan every 2.4 GHz channel", wifi_cli_wifi_scan},
};

void print_usage() {
    puts("Usage:\r");
    puts("wifi_cli_test <cmd> <args>\r");
    puts("Cmd list:\r");
    for (const Command& command : kCommands)
        printf("\t%s %s\r\n", command.name, command.help);
}

}  // namespace

extern "C" void wifi_cli_test_command(PipeSide* pipe, OrvoString* args, void* context) {
    (void)pipe;
    (void)context;
    OrvoString* name = orvo_string_alloc();
    const Command* found = nullptr;
    // With no first word, or a name that matches no entry, found stays null and the usage is
    // printed.
    if (args_read_string_and_trim(args, name))
        for (const Command& command : kCommands)
            if (orvo_string_cmp_str(name, command.name) == 0) found = &command;
    if (found)
        found->run(args);
    else
        print_usage();
    orvo_string_free(name);
}
