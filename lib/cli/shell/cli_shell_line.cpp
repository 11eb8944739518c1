/*
 * Edits one command line on the terminal and keeps a history of the commands run. `history` holds
 * strings, with slot 0 as the editable draft; `history_position` picks the string that is shown
 * and edited, and `line_position` is the cursor's offset in it. Handlers that change text first
 * call cli_shell_line_ensure_not_overwriting_history, so a stored entry is copied into slot 0
 * rather than changed. Keys arrive here after completion declines them: the table binds control
 * and cursor keys, and unbound printable ASCII falls to input_printable. Screen columns come from
 * cli_shell_line_column.
 */
#include "cli/shell/cli_shell_line.h"

#include <stdio.h>
#include <stdlib.h>

#include "cli/cli_args.h"
#include "orvo/core/check.h"

namespace {

// Printed on a new line the prompt fits a small buffer; redrawn in place it gets a larger one.
constexpr size_t kPromptNewLineSize = 32;
constexpr size_t kPromptRedrawSize = 64;
constexpr char kBell = 0x07;

enum class CharClass { Word, Space, Other };

// Word characters are ASCII letters, digits and underscore. Everything else except a space is
// Other, so "a.b" makes three runs.
CharClass char_class(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')
        return CharClass::Word;
    if (c == ' ') return CharClass::Space;
    return CharClass::Other;
}

CliShellLine* as_line(void* context) {
    return static_cast<CliShellLine*>(context);
}

const char* text(CliShellLine* line) {
    return orvo_string_get_cstr(cli_shell_line_get_selected(line));
}

size_t length(CliShellLine* line) {
    return orvo_string_size(cli_shell_line_get_selected(line));
}

// Start of the run of same-class characters that ends at `position`.
size_t run_start(CliShellLine* line, size_t position) {
    // Requires position > 0, as the class is taken from the character before it. In "cd  foo" with
    // the cursor at 4, the run is the two spaces and the result is 2, so Ctrl+Left and Ctrl+W stop
    // at the gap rather than at the previous word.
    const char* s = text(line);
    const CharClass run = char_class(s[position - 1]);
    while (position > 0 && char_class(s[position - 1]) == run)
        position--;
    return position;
}

// End of the run of same-class characters that begins at `position`.
size_t run_end(CliShellLine* line, size_t position) {
    // Requires position < length. In "foo.bar" with the cursor at 0, it returns 3, stopping before
    // the dot.
    const char* s = text(line);
    const size_t end = length(line);
    const CharClass run = char_class(s[position]);
    while (position < end && char_class(s[position]) == run)
        position++;
    return position;
}

void flush() {
    fflush(stdout);
}

// Fallback for keys without a record: only unmodified printable ASCII, 0x20 to 0x7E, is taken, and
// other keys are not consumed. Mid-line, the character is echoed with the terminal's insert mode
// on (ESC[4h), so the text right of the cursor shifts instead of being overwritten; the mode is
// switched off again at once.
bool input_printable(CliKeyCombo combo, void* context) {
    if (combo.modifiers != CliModKeyNo || combo.key < 0x20 || combo.key > 0x7E) return false;
    CliShellLine* line = as_line(context);
    cli_shell_line_ensure_not_overwriting_history(line);
    OrvoString* shown = cli_shell_line_get_selected(line);
    const char c = static_cast<char>(combo.key);
    if (line->line_position == orvo_string_size(shown)) {
        orvo_string_push_back(shown, c);
        putchar(c);
    } else {
        const char inserted[2] = {c, '\0'};
        orvo_string_replace_at(shown, line->line_position, 0, inserted);
        printf("\033[4h%c\033[4l", c);
    }
    line->line_position++;
    flush();
    return true;
}

// Ctrl+C discards the draft in slot 0 and returns to it, leaving stored entries untouched, then
// starts a fresh prompt line.
bool input_etx(CliKeyCombo, void* context) {
    CliShellLine* line = as_line(context);
    orvo_string_reset(line->history[0]);
    line->line_position = 0;
    line->history_position = 0;
    printf("^C");
    cli_shell_line_prompt(line);
    flush();
    return true;
}

// Ctrl+D runs "exit" through the shell as if it had been typed, without touching the line's text.
bool input_eot(CliKeyCombo, void* context) {
    CliShellLine* line = as_line(context);
    // "exit" leaves no prompt behind.
    line->about_to_exit = true;
    printf("^D");
    flush();
    OrvoString* exit = orvo_string_alloc_set_str("exit");
    cli_shell_execute_command(line->shell, exit);
    orvo_string_free(exit);
    return true;
}

// Enter trims the shown string; if nothing is left, it only prints a new prompt.
bool input_cr(CliKeyCombo, void* context) {
    CliShellLine* line = as_line(context);
    OrvoString* shown = cli_shell_line_get_selected(line);
    orvo_string_trim(shown, CLI_ARGS_TRIM_CHARS);
    if (orvo_string_empty(shown)) {
        line->line_position = 0;
        cli_shell_line_prompt(line);
        flush();
        return true;
    }

    // The command is copied out first because the history reshuffle below moves strings between
    // slots and frees one; the copy runs only after the history is updated.
    OrvoString* command = orvo_string_alloc_set(shown);

    // A line equal to one in the history is that entry brought forward, so no duplicates stay.
    if (line->history_position == 0) {
        for (size_t i = 1; i < line->history_entries; i++) {
            if (orvo_string_equal(line->history[i], line->history[0])) {
                line->history_position = i;
                break;
            }
        }
    }
    // Removes the chosen entry from its slot, closing the gap, and moves its text into slot 0 so
    // the command appears once. With ["ls", "help", "ls"], where the first "ls" is the draft, the
    // match at 2 is dropped, leaving 2 entries with "ls" in slot 0.
    if (line->history_position != 0) {
        OrvoString* entry = line->history[line->history_position];
        for (size_t i = line->history_position; i + 1 < line->history_entries; i++)
            line->history[i] = line->history[i + 1];
        line->history_entries--;
        line->history[line->history_entries] = nullptr;
        orvo_string_move(line->history[0], entry);
    }
    // Slot 0 counts as an entry, so at most nine earlier commands are kept.
    if (line->history_entries == CLI_SHELL_LINE_HISTORY_SIZE) {
        line->history_entries--;
        orvo_string_free(line->history[line->history_entries]);
        line->history[line->history_entries] = nullptr;
    }
    // Shifts every string one slot older and puts a new empty draft in slot 0; the example becomes
    // ["", "ls", "help"] with 3 entries.
    for (size_t i = line->history_entries; i > 0; i--)
        line->history[i] = line->history[i - 1];
    line->history[0] = orvo_string_alloc();
    line->history_entries++;
    line->line_position = 0;
    line->history_position = 0;

    printf("\r\n");
    cli_shell_execute_command(line->shell, command);
    orvo_string_free(command);
    // about_to_exit, once set while the command runs, suppresses the prompt.
    if (!line->about_to_exit) cli_shell_line_prompt(line);
    flush();
    return true;
}

// Shows another stored string: the whole line is redrawn from column 1 and cleared to its end,
// with the cursor at the end of the text. The entry is only displayed; it is copied to slot 0 once
// it is edited.
void show_history(CliShellLine* line, size_t position) {
    if (position == line->history_position) return;
    line->history_position = position;
    char prompt[kPromptRedrawSize];
    cli_shell_format_prompt(line->shell, prompt, sizeof(prompt));
    printf("\033[1G%s%s\033[0K", prompt, text(line));
    line->line_position = length(line);
    flush();
}

// Up goes to older entries (higher indexes) and stops at the oldest; Down goes back toward the
// draft in slot 0. Both consume the key even when nothing moves.
bool input_up(CliKeyCombo, void* context) {
    CliShellLine* line = as_line(context);
    if (line->history_position + 1 < line->history_entries) show_history(line, line->history_position + 1);
    return true;
}

bool input_down(CliKeyCombo, void* context) {
    CliShellLine* line = as_line(context);
    if (line->history_position > 0) show_history(line, line->history_position - 1);
    return true;
}

bool input_left(CliKeyCombo, void* context) {
    CliShellLine* line = as_line(context);
    if (line->line_position > 0) {
        line->line_position--;
        printf("\033[1D");
        flush();
    }
    return true;
}

bool input_right(CliKeyCombo, void* context) {
    CliShellLine* line = as_line(context);
    if (line->line_position < length(line)) {
        line->line_position++;
        printf("\033[1C");
        flush();
    }
    return true;
}

// An absolute column is used, so the result does not depend on where the terminal cursor was.
void move_cursor(CliShellLine* line, size_t position) {
    line->line_position = position;
    printf("\033[%zuG", cli_shell_line_column(line, position));
    flush();
}

bool input_home(CliKeyCombo, void* context) {
    move_cursor(as_line(context), 0);
    return true;
}

bool input_end(CliKeyCombo, void* context) {
    CliShellLine* line = as_line(context);
    move_cursor(line, length(line));
    return true;
}

// At offset 0 this only rings the bell. Otherwise it deletes the character before the cursor,
// reprints the rest of the line one column left and clears the leftover cell, then moves back over
// the reprinted characters. In "abcd" with the cursor at 2, this gives "acd"; two characters are
// reprinted and the cursor moves left 2, to offset 1.
bool input_backspace(CliKeyCombo, void* context) {
    CliShellLine* line = as_line(context);
    cli_shell_line_ensure_not_overwriting_history(line);
    if (line->line_position == 0) {
        putchar(kBell);
        flush();
        return true;
    }
    OrvoString* shown = cli_shell_line_get_selected(line);
    line->line_position--;
    orvo_string_replace_at(shown, line->line_position, 1, "");
    printf("\033[1D%s\033[0K", text(line) + line->line_position);
    const size_t remaining = length(line) - line->line_position;
    // Skipped at zero because a cursor-left sequence with argument 0 still moves one column.
    if (remaining) printf("\033[%zuD", remaining);
    flush();
    return true;
}

// Ctrl+L clears the screen and the scrollback, homes the cursor, then redraws the prompt and text
// and restores the cursor column.
bool input_ff(CliKeyCombo, void* context) {
    CliShellLine* line = as_line(context);
    char prompt[kPromptRedrawSize];
    cli_shell_format_prompt(line->shell, prompt, sizeof(prompt));
    printf("\033[2J\033[3J\033[1;1H%s%s\033[%zuG", prompt, text(line),
           cli_shell_line_column(line, line->line_position));
    flush();
    return true;
}

bool input_ctrl_left(CliKeyCombo, void* context) {
    CliShellLine* line = as_line(context);
    // The guards here and in input_ctrl_right keep the run helpers within their preconditions.
    if (line->line_position > 0) move_cursor(line, run_start(line, line->line_position));
    return true;
}

bool input_ctrl_right(CliKeyCombo, void* context) {
    CliShellLine* line = as_line(context);
    if (line->line_position < length(line)) move_cursor(line, run_end(line, line->line_position));
    return true;
}

// Ctrl+W deletes the run of same-class characters before the cursor, so "git commit" with the
// cursor at its end becomes "git ". A shown history entry is copied to slot 0 even when nothing is
// deleted.
bool input_etb(CliKeyCombo, void* context) {
    CliShellLine* line = as_line(context);
    cli_shell_line_ensure_not_overwriting_history(line);
    if (line->line_position == 0) return true;
    const size_t start = run_start(line, line->line_position);
    orvo_string_replace_at(cli_shell_line_get_selected(line), start, line->line_position - start, "");
    line->line_position = start;
    const size_t column = cli_shell_line_column(line, start);
    // Reprints the text from the deletion point, clears what the shorter line leaves behind, and
    // returns to that point.
    printf("\033[%zuG%s\033[0K\033[%zuG", column, text(line) + start, column);
    flush();
    return true;
}

constexpr CliKeyCombo plain(CliKey key) {
    return {CliModKeyNo, key};
}

// Backspace and DEL both delete backward; only Ctrl+Left and Ctrl+Right need a modifier.
constexpr CliShellKeyComboRecord kRecords[] = {
    {plain(CliKeyETX), input_etx},
    {plain(CliKeyEOT), input_eot},
    {plain(CliKeyCR), input_cr},
    {plain(CliKeyUp), input_up},
    {plain(CliKeyDown), input_down},
    {plain(CliKeyLeft), input_left},
    {plain(CliKeyRight), input_right},
    {plain(CliKeyHome), input_home},
    {plain(CliKeyEnd), input_end},
    {plain(CliKeyBackspace), input_backspace},
    {plain(CliKeyDEL), input_backspace},
    {plain(CliKeyFF), input_ff},
    {{CliModKeyCtrl, CliKeyLeft}, input_ctrl_left},
    {{CliModKeyCtrl, CliKeyRight}, input_ctrl_right},
    {plain(CliKeyETB), input_etb},
};

}  // namespace

const CliShellKeyComboSet cli_shell_line_key_combo_set = {input_printable,
                                                          sizeof(kRecords) / sizeof(kRecords[0]), kRecords};

// Slot 0 starts as the empty draft and counts as the single entry.
CliShellLine* cli_shell_line_alloc(CliShell* shell) {
    auto* line = static_cast<CliShellLine*>(malloc(sizeof(CliShellLine)));
    line->shell = shell;
    line->history[0] = orvo_string_alloc();
    line->history_entries = 1;
    return line;
}

void cli_shell_line_free(CliShellLine* line) {
    orvo_check(line);
    // Frees every string below history_entries, the draft included.
    for (size_t i = 0; i < line->history_entries; i++)
        orvo_string_free(line->history[i]);
    free(line);
}

OrvoString* cli_shell_line_get_selected(CliShellLine* line) {
    return line->history[line->history_position];
}

// Makes the shown string safe to edit. A selected older entry is copied into slot 0 and slot 0 is
// selected, so the stored entry keeps its text and stays in the history.
void cli_shell_line_ensure_not_overwriting_history(CliShellLine* line) {
    if (line->history_position == 0) return;
    orvo_string_set(line->history[0], line->history[line->history_position]);
    line->history_position = 0;
}

// Starts a new terminal line for the prompt and leaves the cursor right after it.
void cli_shell_line_prompt(CliShellLine* line) {
    char prompt[kPromptNewLineSize];
    cli_shell_format_prompt(line->shell, prompt, sizeof(prompt));
    printf("\r\n%s", prompt);
}

// Redraws the prompt and text in place on the current terminal row and restores the cursor to
// `line_position`.
void cli_shell_line_redraw(CliShellLine* line) {
    char prompt[kPromptRedrawSize];
    cli_shell_format_prompt(line->shell, prompt, sizeof(prompt));
    printf("\033[1G%s%s\033[0K\033[%zuG", prompt, text(line),
           cli_shell_line_column(line, line->line_position));
}

// Formats the prompt into a scratch buffer only to learn its length. This runs on every call, so a
// changed prompt is taken into account.
size_t cli_shell_line_prompt_length(CliShellLine* line) {
    char prompt[kPromptRedrawSize];
    return cli_shell_format_prompt(line->shell, prompt, sizeof(prompt));
}

// Terminal columns count from 1: with the prompt "cli>: " (6 characters), offset 0 is column 7,
// the first cell after the prompt.
size_t cli_shell_line_column(CliShellLine* line, size_t position) {
    return cli_shell_line_prompt_length(line) + position + 1;
}

// Makes input_cr skip the prompt it would otherwise print after the command.
void cli_shell_line_set_about_to_exit(CliShellLine* line) {
    line->about_to_exit = true;
}
