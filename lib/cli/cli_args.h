// Helpers that commands use to take their argument text apart and to report bad usage. To trim is to
// remove leading and trailing spaces, line feeds, carriage returns and tabs.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "containers/pipe.h"
#include "orvo/core/string.h"

#ifdef __cplusplus
extern "C" {
#endif

// The characters a trim removes.
#define CLI_ARGS_TRIM_CHARS " \n\r\t"

// Index of the first space, or the whole length when there is none.
size_t args_get_first_word_length(OrvoString* args);
// False for an empty first word; otherwise moves the first word into `word` and trims the rest.
bool args_read_string_and_trim(OrvoString* args, OrvoString* word);
// False, with `args` unchanged, unless the first word is a base-10 32-bit signed integer; otherwise
// stores it, drops it and trims the rest.
bool args_read_int_and_trim(OrvoString* args, int32_t* value);
// Both characters must be hexadecimal digits.
bool args_char_to_hex(char hi_nibble, char low_nibble, uint8_t* byte);
// The first word must be exactly 2 x `count` hexadecimal digits; bytes before a bad pair stay written.
// `args` is not consumed.
bool args_read_hex_bytes(OrvoString* args, uint8_t* bytes, size_t count);

// "<cmd>: illegal option -- <arg>", then "usage: <cmd> <usage>".
void cli_print_usage(const char* cmd, const char* usage, const char* arg);

// For long-running commands: true when the pipe broke or when the next character typed is Ctrl+C. A
// waiting character that is not Ctrl+C is consumed.
bool cli_is_pipe_broken_or_is_etx_next_char(PipeSide* pipe);

// For long-running commands that pause: sleeps up to `ms`, but returns true as soon as the pipe breaks or
// Ctrl+C is typed (checked every few milliseconds), so a long pause never outlives its session.
bool cli_sleep_unless_stopped(PipeSide* pipe, uint32_t ms);

#ifdef __cplusplus
}
#endif
