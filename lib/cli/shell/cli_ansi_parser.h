// Turns the raw bytes of a terminal into key combinations: printable characters, control keys, arrows,
// Home/End, and their Ctrl and Alt forms.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The ASCII control values it names, printable characters as themselves, and the special keys from 128.
enum CliKey : uint8_t {
    CliKeyUnrecognized = 0,
    CliKeySOH = 1,
    CliKeyETX = 3,
    CliKeyEOT = 4,
    CliKeyBell = 7,
    CliKeyBackspace = 8,
    CliKeyTab = 9,
    CliKeyLF = 10,
    CliKeyFF = 12,
    CliKeyCR = 13,
    CliKeyETB = 23,
    CliKeyEsc = 27,
    CliKeyUS = 31,
    CliKeySpace = 32,
    CliKeyDEL = 127,

    CliKeySpecial = 128,
    CliKeyLeft = 129,
    CliKeyRight = 130,
    CliKeyUp = 131,
    CliKeyDown = 132,
    CliKeyHome = 133,
    CliKeyEnd = 134,
};

enum CliModKey : uint8_t {
    CliModKeyNo = 0,
    CliModKeyAlt = 2,
    CliModKeyCtrl = 4,
    CliModKeyMeta = 8,
};

typedef struct {
    CliModKey modifiers;
    CliKey key;
} CliKeyCombo;

enum CliAnsiParserState : uint8_t {
    CliAnsiParserStateInitial = 0,
    CliAnsiParserStateEscape = 1,
    CliAnsiParserStateEscapeBrace = 2,
    CliAnsiParserStateEscapeBraceOne = 3,
    CliAnsiParserStateEscapeBraceOneSemicolon = 4,
    CliAnsiParserStateEscapeBraceOneSemicolonModifiers = 5,
};

typedef struct {
    CliAnsiParserState state;
    CliModKey modifiers;
} CliAnsiParser;

typedef struct {
    bool is_done;
    CliKeyCombo result;
} CliAnsiParserResult;

CliAnsiParser* cli_ansi_parser_alloc(void);
void cli_ansi_parser_free(CliAnsiParser* parser);
CliAnsiParserResult cli_ansi_parser_feed(CliAnsiParser* parser, char c);
// No byte followed for a while: a pending lone ESC is the Esc key.
CliAnsiParserResult cli_ansi_parser_feed_timeout(CliAnsiParser* parser);

#ifdef __cplusplus
}

constexpr bool operator==(CliKeyCombo a, CliKeyCombo b) {
    return a.modifiers == b.modifiers && a.key == b.key;
}
#endif
