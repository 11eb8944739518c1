// Completion of command names: Tab lists the commands that start with the word under the cursor in three
// columns; arrows and Tab move the selection; Enter takes it.
#pragma once

#include <stddef.h>

#include "cli/shell/cli_shell_i.h"

enum CliShellCompletionsAction : uint32_t {
    CliShellCompletionsActionOpen = 0,
    CliShellCompletionsActionClose = 1,
    CliShellCompletionsActionUp = 2,
    CliShellCompletionsActionDown = 3,
    CliShellCompletionsActionLeft = 4,
    CliShellCompletionsActionRight = 5,
    CliShellCompletionsActionSelect = 6,
    CliShellCompletionsActionSelectNoClose = 7,
    CliShellCompletionsActionFullRerender = 8,
};

enum CliShellCompletionSegmentType : uint32_t {
    CliShellCompletionSegmentTypeCommand = 0,
    CliShellCompletionSegmentTypeArguments = 1,
};

// The part of the line a completion replaces.
typedef struct {
    CliShellCompletionSegmentType type;
    size_t start;
    size_t length;
} CliShellCompletionSegment;

#define CLI_SHELL_COMPLETIONS_COLUMNS 3
#define CLI_SHELL_COMPLETIONS_COLUMN_WIDTH 30

CliShellCompletions* cli_shell_completions_alloc(CliRegistry** registries, CliShell* shell,
                                                 CliShellLine* line);
void cli_shell_completions_free(CliShellCompletions* completions);
// Redraws the list if it is on screen (after something was printed over it).
void cli_shell_completions_full_rerender(CliShellCompletions* completions);
CliShellCompletionSegment cli_shell_completions_segment(CliShellCompletions* completions);
void cli_shell_completions_render(CliShellCompletions* completions, CliShellCompletionsAction action);

extern const CliShellKeyComboSet cli_shell_completions_key_combo_set;
