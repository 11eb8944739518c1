/*
 * Keeps a list of command names that match the word before the cursor and draws it below the
 * edited line, in three columns of 30 characters, with the selected name in reverse video. Its key
 * handlers are asked before the line editor's. While the list is on screen they consume arrows,
 * Tab, Esc and Enter, and any other key closes the list and is passed on. Matching names are
 * gathered from the shell's registries into `variants`, `selected` indexes into that vector, and
 * `is_displaying` records whether the list is drawn. Choosing a name rewrites the line editor's
 * selected string and moves its cursor; each drawing step starts and ends with the terminal cursor
 * on the edited line.
 */
#include "cli/shell/cli_shell_completions.h"

#include <stdio.h>
#include <stdlib.h>

#include <new>
#include <vector>

#include "cli/shell/cli_shell_line.h"
#include "orvo/core/allocator.h"
#include "orvo/core/check.h"

// Per-shell completion state; `line` is the editor whose selected string supplies the prefix and
// receives the chosen name.
struct CliShellCompletions {
    CliRegistry** registries;  // the shell's, global first
    CliShell* shell;
    CliShellLine* line;
    // The registry's own name strings; commands are never removed, so the names outlive the list.
    std::vector<const CliRegistryName*, orvo::Allocator<const CliRegistryName*>> variants;
    // Index into `variants` of the highlighted name; reset to 0 each time the list opens.
    size_t selected;
    // True while the list is drawn below the line; Enter, arrows and Esc are taken by completion
    // only then.
    bool is_displaying;
};

namespace {

// Index i sits in row i / kColumns and column i % kColumns, so names fill each row left to right
// before the next row starts.
constexpr size_t kColumns = CLI_SHELL_COMPLETIONS_COLUMNS;
constexpr size_t kColumnWidth = CLI_SHELL_COMPLETIONS_COLUMN_WIDTH;

CliShellCompletions* as_completions(void* context) {
    return static_cast<CliShellCompletions*>(context);
}

const char* variant(CliShellCompletions* completions, size_t index) {
    return completions->variants[index]->c_str();
}

// Rebuilds `variants` from scratch. When the cursor is past the command word, the segment is of
// Arguments type and the list stays empty. Each registry is locked only while it is scanned, and
// global names come before built-in ones because registries are visited by id. An empty prefix,
// with the cursor at the start, keeps every command.
void fill_variants(CliShellCompletions* completions) {
    completions->variants.clear();
    const CliShellCompletionSegment segment = cli_shell_completions_segment(completions);
    if (segment.type != CliShellCompletionSegmentTypeCommand) return;
    const std::string_view prefix(
        orvo_string_get_cstr(cli_shell_line_get_selected(completions->line)) + segment.start, segment.length);
    for (size_t id = 0; id < CliShellRegistryIdMax; id++) {
        CliRegistry* registry = completions->registries[id];
        cli_registry_lock(registry);
        for (const auto& [name, command] : cli_registry_get_commands(registry)) {
            if (std::string_view(name).starts_with(prefix)) completions->variants.push_back(&name);
        }
        cli_registry_unlock(registry);
    }
}

// Draws the whole list and returns the cursor to the line. Every third name ends a row with \r\n,
// so the cursor finishes count / kColumns + 1 rows below the line. With 4 names it ends on the
// second list row, two rows down, and 4 / 3 + 1 = 2. With 0 names the notice sits on the first
// list row, and 0 / 3 + 1 = 1. ESC[0J erases whatever a longer earlier list left below.
void full_rerender(CliShellCompletions* completions) {
    printf("\n\r");
    const size_t count = completions->variants.size();
    for (size_t i = 0; i < count; i++) {
        if (i == completions->selected) {
            printf("\033[7m%-30s\033[0m", variant(completions, i));
        } else {
            printf("%-30s", variant(completions, i));
        }
        if ((i + 1) % kColumns == 0) printf("\r\n");
    }
    if (count == 0) printf("\033[31mno completions\033[0m");
    CliShellLine* line = completions->line;
    printf("\033[0J\033[%zuA\033[%zuG", count / kColumns + 1,
           cli_shell_line_column(line, line->line_position));
    completions->is_displaying = true;
}

// Erases from the end of the line's text to the end of the screen, which removes the list without
// touching the text, then puts the cursor back at `line_position`.
void close_list(CliShellCompletions* completions) {
    CliShellLine* line = completions->line;
    const size_t end = orvo_string_size(cli_shell_line_get_selected(line));
    printf("\033[%zuG\033[0J\033[%zuG", cli_shell_line_column(line, end),
           cli_shell_line_column(line, line->line_position));
    completions->is_displaying = false;
}

// Replaces the word covered by the segment with the selected name and reprints the line from just
// after the prompt; the list, if shown, stays open.
void select_no_close(CliShellCompletions* completions) {
    if (completions->variants.empty()) return;
    CliShellLine* line = completions->line;
    const CliShellCompletionSegment segment = cli_shell_completions_segment(completions);
    // The completed name goes into an editable line, never into a history entry.
    cli_shell_line_ensure_not_overwriting_history(line);
    OrvoString* shown = cli_shell_line_get_selected(line);
    const char* name = variant(completions, completions->selected);
    orvo_string_replace_at(shown, segment.start, segment.length, name);
    printf("\033[%zuG%s\033[0K", cli_shell_line_column(line, 0), orvo_string_get_cstr(shown));

    // The segment always ends at the cursor, so the cursor lands right after the inserted name.
    // For "he|lp x", the segment is {0, 2}; choosing "help" gives "helplp x", and the cursor moves
    // from 2 to 4.
    const ptrdiff_t moved = static_cast<ptrdiff_t>(completions->variants[completions->selected]->size()) -
                            static_cast<ptrdiff_t>(segment.length);
    const ptrdiff_t position = static_cast<ptrdiff_t>(line->line_position) + moved;
    line->line_position = position < 0 ? 0 : static_cast<size_t>(position);
    // The whole line was written: unless the cursor belongs at its end, put it back where it belongs.
    if (line->line_position != orvo_string_size(shown))
        printf("\033[%zuG", cli_shell_line_column(line, line->line_position));
}

// Redraws one cell of the list; the terminal cursor starts and ends on the first row of the list.
void draw_cell(CliShellCompletions* completions, size_t index, bool highlighted) {
    const size_t row = index / kColumns;
    const size_t column = index % kColumns;
    // Rows past the first only: a cursor-down sequence with argument 0 would still move one row.
    if (row) printf("\033[%zuB", row);
    // Terminal columns count from 1, so the second column's cell starts at column 31.
    printf("\033[%zuG", column * kColumnWidth + 1);
    if (highlighted) {
        printf("\033[7m%-30s\033[0m", variant(completions, index));
    } else {
        printf("%-30s", variant(completions, index));
    }
}

// Moves the highlight within the grid and repaints only the old and the new cell. Left and Right
// step through the linear order; Up and Down walk a column and continue in the neighbouring
// column.
void move_selection(CliShellCompletions* completions, CliShellCompletionsAction action) {
    const ptrdiff_t n = static_cast<ptrdiff_t>(completions->variants.size());
    if (n == 0) return;
    const ptrdiff_t columns = n < static_cast<ptrdiff_t>(kColumns) ? n : static_cast<ptrdiff_t>(kColumns);
    // Number of names in a column: with 5 names, columns 0 and 1 hold 2 each and column 2 holds 1.
    const auto rows = [n](ptrdiff_t column) {
        return n / static_cast<ptrdiff_t>(kColumns) + (column < n % static_cast<ptrdiff_t>(kColumns) ? 1 : 0);
    };
    const ptrdiff_t old_index = static_cast<ptrdiff_t>(completions->selected);
    ptrdiff_t x = old_index % static_cast<ptrdiff_t>(kColumns);
    ptrdiff_t y = old_index / static_cast<ptrdiff_t>(kColumns);
    ptrdiff_t index = old_index;
    switch (action) {
        case CliShellCompletionsActionLeft:
            index = old_index - 1;
            break;
        case CliShellCompletionsActionRight:
            index = old_index + 1;
            break;
        case CliShellCompletionsActionUp:
            y--;
            // Above the top row, go to the bottom of the previous column, wrapping from the first
            // column to the last. With 5 names, Up from index 0 goes to column 2, row 0, which is
            // index 2.
            if (y < 0) {
                x = x == 0 ? columns - 1 : x - 1;
                y = rows(x) - 1;
            }
            index = x + static_cast<ptrdiff_t>(kColumns) * y;
            break;
        case CliShellCompletionsActionDown:
            y++;
            // Past a column's last row, go to the top of the next column, wrapping to the first.
            // With 5 names and index 4 (column 1, row 1), Down gives column 2, row 0, which is
            // index 2.
            if (y > rows(x) - 1) {
                x = x == columns - 1 ? 0 : x + 1;
                y = 0;
            }
            index = x + static_cast<ptrdiff_t>(kColumns) * y;
            break;
        default:
            orvo_crash();
    }
    // Left from 0 and Right from the last name wrap around here; an unchanged index repaints
    // nothing.
    if (index > n - 1) index = 0;
    if (index < 0) index = n - 1;
    if (index == old_index) return;

    completions->selected = static_cast<size_t>(index);
    // From the line, step down to the first list row and repaint the old cell. Climb back to that
    // row and column 1, repaint the new cell highlighted, then climb back up to the line.
    printf("\n\r");
    draw_cell(completions, static_cast<size_t>(old_index), false);
    // Guarded for the same reason as the move down in draw_cell: an argument of 0 would still move
    // one row.
    if (old_index / static_cast<ptrdiff_t>(kColumns))
        printf("\033[%zuA", static_cast<size_t>(old_index) / kColumns);
    printf("\033[1G");
    draw_cell(completions, static_cast<size_t>(index), true);
    CliShellLine* line = completions->line;
    printf("\033[%zuA\033[%zuG", static_cast<size_t>(index) / kColumns + 1,
           cli_shell_line_column(line, orvo_string_size(cli_shell_line_get_selected(line))));
}

// Enter takes the selection only while the list is shown; otherwise returning false lets the line
// editor run the line.
bool key_cr(CliKeyCombo, void* context) {
    CliShellCompletions* completions = as_completions(context);
    if (!completions->is_displaying) return false;
    cli_shell_completions_render(completions, CliShellCompletionsActionSelect);
    return true;
}

// Shared by the arrows and Esc. They are consumed only while the list is shown, so the line
// editor's cursor and history keys work at all other times.
bool when_displayed(CliShellCompletions* completions, CliShellCompletionsAction action) {
    if (!completions->is_displaying) return false;
    cli_shell_completions_render(completions, action);
    return true;
}

bool key_up(CliKeyCombo, void* context) {
    return when_displayed(as_completions(context), CliShellCompletionsActionUp);
}
bool key_down(CliKeyCombo, void* context) {
    return when_displayed(as_completions(context), CliShellCompletionsActionDown);
}
bool key_left(CliKeyCombo, void* context) {
    return when_displayed(as_completions(context), CliShellCompletionsActionLeft);
}
bool key_right(CliKeyCombo, void* context) {
    return when_displayed(as_completions(context), CliShellCompletionsActionRight);
}
bool key_esc(CliKeyCombo, void* context) {
    return when_displayed(as_completions(context), CliShellCompletionsActionClose);
}

// Tab is always consumed. The first press opens the list, or completes directly when there is a
// single match; later presses step right.
bool key_tab(CliKeyCombo, void* context) {
    CliShellCompletions* completions = as_completions(context);
    cli_shell_completions_render(completions, completions->is_displaying ? CliShellCompletionsActionRight
                                                                         : CliShellCompletionsActionOpen);
    return true;
}

// Any other key closes the list and is left to the line editor.
bool key_other(CliKeyCombo, void* context) {
    CliShellCompletions* completions = as_completions(context);
    if (completions->is_displaying) cli_shell_completions_render(completions, CliShellCompletionsActionClose);
    return false;
}

constexpr CliKeyCombo plain(CliKey key) {
    return {CliModKeyNo, key};
}

// Only unmodified keys are bound, so Ctrl+Left and Ctrl+Right fall to key_other and close the
// list.
constexpr CliShellKeyComboRecord kRecords[] = {
    {plain(CliKeyCR), key_cr},     {plain(CliKeyUp), key_up},       {plain(CliKeyDown), key_down},
    {plain(CliKeyLeft), key_left}, {plain(CliKeyRight), key_right}, {plain(CliKeyTab), key_tab},
    {plain(CliKeyEsc), key_esc},
};

}  // namespace

const CliShellKeyComboSet cli_shell_completions_key_combo_set = {
    key_other, sizeof(kRecords) / sizeof(kRecords[0]), kRecords};

CliShellCompletions* cli_shell_completions_alloc(CliRegistry** registries, CliShell* shell,
                                                 CliShellLine* line) {
    // Placement new on malloc'd storage constructs the vector. The value-initializing () also
    // zeroes `selected` and `is_displaying`, so the list starts closed.
    auto* completions = new (malloc(sizeof(CliShellCompletions))) CliShellCompletions();
    completions->registries = registries;
    completions->shell = shell;
    completions->line = line;
    return completions;
}

void cli_shell_completions_free(CliShellCompletions* completions) {
    orvo_check(completions);
    // The explicit destructor call releases the vector's storage before the raw memory is freed.
    completions->~CliShellCompletions();
    free(completions);
}

void cli_shell_completions_full_rerender(CliShellCompletions* completions) {
    if (completions->is_displaying)
        cli_shell_completions_render(completions, CliShellCompletionsActionFullRerender);
}

// Only the first word is ever completed. Any space between the first non-space character and the
// cursor makes the segment Arguments, with an empty span. For "  he|lp" the segment is {Command,
// 2, 2}; with the cursor at 0 it is {Command, 0, 0}, an empty prefix.
CliShellCompletionSegment cli_shell_completions_segment(CliShellCompletions* completions) {
    CliShellLine* line = completions->line;
    const char* text = orvo_string_get_cstr(cli_shell_line_get_selected(line));
    const size_t cursor = line->line_position;
    // Leading spaces are not part of the command word.
    size_t start = 0;
    while (start < cursor && text[start] == ' ')
        start++;
    for (size_t i = start; i < cursor; i++) {
        if (text[i] == ' ') return {CliShellCompletionSegmentTypeArguments, 0, 0};
    }
    return {CliShellCompletionSegmentTypeCommand, start, cursor - start};
}

// Carries out one action and then flushes, since the escape sequences go through buffered stdout.
// Open with exactly one match completes in place and leaves the list closed. With no match or
// several matches it draws the list, so "no completions" stays on screen until a key closes it.
// Open requires the list closed, Close requires it open, and an unknown action crashes.
void cli_shell_completions_render(CliShellCompletions* completions, CliShellCompletionsAction action) {
    orvo_check(completions);
    switch (action) {
        case CliShellCompletionsActionOpen:
            orvo_check(!completions->is_displaying);
            fill_variants(completions);
            completions->selected = 0;
            if (completions->variants.size() == 1) {
                select_no_close(completions);
            } else {
                full_rerender(completions);
            }
            break;
        case CliShellCompletionsActionClose:
            orvo_check(completions->is_displaying);
            close_list(completions);
            break;
        case CliShellCompletionsActionUp:
        case CliShellCompletionsActionDown:
        case CliShellCompletionsActionLeft:
        case CliShellCompletionsActionRight:
            move_selection(completions, action);
            break;
        case CliShellCompletionsActionSelect:
            select_no_close(completions);
            // The name is inserted first so that close_list measures the line's new end.
            close_list(completions);
            break;
        case CliShellCompletionsActionSelectNoClose:
            select_no_close(completions);
            break;
        case CliShellCompletionsActionFullRerender:
            full_rerender(completions);
            break;
        default:
            orvo_crash();
    }
    fflush(stdout);
}
