// The line editor of the shell: cursor movement, editing, a history of ten lines, and Enter.
#pragma once

#include <stddef.h>

#include "cli/shell/cli_shell_i.h"
#include "orvo/core/string.h"

#define CLI_SHELL_LINE_HISTORY_SIZE 10

struct CliShellLine {
    size_t history_position;  // the line being shown: 0 is the line being edited, 1... earlier commands
    size_t line_position;     // cursor within the shown line
    OrvoString* history[CLI_SHELL_LINE_HISTORY_SIZE];  // most recent first after slot 0
    size_t history_entries;                            // 1 to 10, slot 0 included
    CliShell* shell;
    bool about_to_exit;
};

CliShellLine* cli_shell_line_alloc(CliShell* shell);
void cli_shell_line_free(CliShellLine* line);

extern const CliShellKeyComboSet cli_shell_line_key_combo_set;

// The line on screen.
OrvoString* cli_shell_line_get_selected(CliShellLine* line);
// Before a recalled line is changed, it is copied into slot 0 and slot 0 is shown: history stays as it was.
void cli_shell_line_ensure_not_overwriting_history(CliShellLine* line);
// Prints "\r\n" and the prompt (not flushed).
void cli_shell_line_prompt(CliShellLine* line);
// Redraws prompt and line in place and puts the cursor back (not flushed).
void cli_shell_line_redraw(CliShellLine* line);
// The prompt's length, and the terminal column of a cursor position.
size_t cli_shell_line_prompt_length(CliShellLine* line);
size_t cli_shell_line_column(CliShellLine* line, size_t position);
void cli_shell_line_set_about_to_exit(CliShellLine* line);
