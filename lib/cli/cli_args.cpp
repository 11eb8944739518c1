/*
 * Takes a command's argument text apart one space-separated word at a time. Each reader measures
 * the first word with args_get_first_word_length. On success the string and int readers drop that
 * word and trim what remains, so the next reader starts at the next word; the hex reader only
 * inspects. The stop helpers let a long-running command poll its pipe for a break or a Ctrl+C byte
 * between bits of work.
 */
#include "cli/cli_args.h"

#include <stdio.h>

#include "orvo/core/check.h"
#include "orvo/core/kernel.h"
#include "toolbox/hex.h"
#include "toolbox/strint.h"

namespace {

// The byte a terminal sends for Ctrl+C.
constexpr char kEtx = 0x03;

// Drops the first `length` bytes (a word) and trims what is left.
void drop_word_and_trim(OrvoString* args, size_t length) {
    orvo_string_right(args, length);
    // Trimming also removes the separating space, and any run of them, so the following word
    // starts at index 0 for the next reader.
    orvo_string_trim(args, CLI_ARGS_TRIM_CHARS);
}

}  // namespace

extern "C" {

size_t args_get_first_word_length(OrvoString* args) {
    const size_t space = orvo_string_search_char(args, ' ', 0);
    // Example: "set 5" gives 3 and "reboot" gives 6. A leading space gives 0, which every reader
    // here treats as no word.
    return space == ORVO_STRING_FAILURE ? orvo_string_size(args) : space;
}

bool args_read_string_and_trim(OrvoString* args, OrvoString* word) {
    const size_t length = args_get_first_word_length(args);
    if (length == 0) return false;
    orvo_string_set_n(word, args, 0, length);
    drop_word_and_trim(args, length);
    return true;
}

bool args_read_int_and_trim(OrvoString* args, int32_t* value) {
    const size_t length = args_get_first_word_length(args);
    if (length == 0) return false;
    // The word is copied so the parser sees a C string ending exactly at the word, instead of
    // running on into the rest of `args`.
    OrvoString* word = orvo_string_alloc();
    orvo_string_set_n(word, args, 0, length);
    char* end = nullptr;
    int32_t parsed = 0;
    const char* text = orvo_string_get_cstr(word);
    // The whole word must be the number: "12abc" is not an integer.
    const bool ok = strint_to_int32(text, &end, &parsed, 10) == StrintParseNoError && end == text + length;
    orvo_string_free(word);
    // On failure `args` is left as it was, so the caller can try another reader on the same word.
    if (!ok) return false;
    *value = parsed;
    drop_word_and_trim(args, length);
    return true;
}

bool args_char_to_hex(char hi_nibble, char low_nibble, uint8_t* byte) {
    uint8_t hi = 0;
    uint8_t lo = 0;
    if (!hex_char_to_hex_nibble(hi_nibble, &hi) || !hex_char_to_hex_nibble(low_nibble, &lo)) return false;
    *byte = static_cast<uint8_t>(hi * 16 + lo);
    return true;
}

bool args_read_hex_bytes(OrvoString* args, uint8_t* bytes, size_t count) {
    // Example: with count 2 the first word must be exactly 4 characters, such as "0aff". Both
    // "0af" and "0aff1" fail before any byte is written.
    if (args_get_first_word_length(args) != count * 2) return false;
    const char* text = orvo_string_get_cstr(args);
    for (size_t i = 0; i < count; i++) {
        // The length check above keeps both indexes inside the first word.
        if (!args_char_to_hex(text[i * 2], text[i * 2 + 1], &bytes[i])) return false;
    }
    return true;
}

void cli_print_usage(const char* cmd, const char* usage, const char* arg) {
    orvo_check(cmd);
    orvo_check(usage);
    orvo_check(arg);
    // No line break follows the usage text.
    printf("%s: illegal option -- %s\r\nusage: %s %s", cmd, arg, cmd, usage);
}

bool cli_is_pipe_broken_or_is_etx_next_char(PipeSide* pipe) {
    if (pipe_state(pipe) == PipeStateBroken) return true;
    // Without this check getchar would block for input. With it, only a byte already waiting is
    // read, and that byte is consumed whether or not it is ETX.
    if (pipe_bytes_available(pipe) == 0) return false;
    return getchar() == kEtx;
}

bool cli_sleep_unless_stopped(PipeSide* pipe, uint32_t ms) {
    constexpr uint32_t kCheckPeriodMs = 10;
    for (uint32_t slept = 0; slept < ms;) {
        if (cli_is_pipe_broken_or_is_etx_next_char(pipe)) return true;
        // The last step is shortened so the total is exactly `ms`: for 25 the steps are 10, 10, 5.
        // With `ms` 0 the loop never runs and false comes back without looking at the pipe.
        const uint32_t step = ms - slept < kCheckPeriodMs ? ms - slept : kCheckPeriodMs;
        orvo_delay_ms(step);
        slept += step;
    }
    return false;
}

}  // extern "C"
