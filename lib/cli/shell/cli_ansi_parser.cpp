/*
 * A small state machine is fed one byte at a time. A plain byte comes back at once as its own key,
 * and ESC starts a sequence. ESC [ letter gives a cursor key, and ESC [ 1 ; digit letter gives a
 * cursor key with modifiers. ESC followed by another byte gives that byte with Alt. Each call
 * returns is_done false while a sequence is incomplete. A completed result resets the state, and
 * the timeout call settles a lone ESC.
 */
#include "cli/shell/cli_ansi_parser.h"

#include <stdlib.h>

#include "orvo/core/check.h"

namespace {

constexpr char kEsc = 0x1b;

// Returned for a byte inside an unfinished sequence; the key it carries is not meant to be read.
CliAnsiParserResult pending() {
    return {false, {CliModKeyNo, CliKeyUnrecognized}};
}

CliAnsiParserResult done(CliAnsiParser* parser, CliModKey modifiers, CliKey key) {
    parser->state = CliAnsiParserStateInitial;
    // Every finished result goes back to the initial state with no modifiers, so the next byte
    // starts fresh.
    parser->modifiers = CliModKeyNo;
    return {true, {modifiers, key}};
}

// The final letter of a cursor-key sequence.
CliKey cursor_key(char c) {
    switch (c) {
        case 'A':
            return CliKeyUp;
        case 'B':
            return CliKeyDown;
        case 'C':
            return CliKeyRight;
        case 'D':
            return CliKeyLeft;
        case 'F':
            return CliKeyEnd;
        case 'H':
            return CliKeyHome;
        default:
            return CliKeyUnrecognized;
    }
}

}  // namespace

extern "C" {

CliAnsiParser* cli_ansi_parser_alloc(void) {
    return static_cast<CliAnsiParser*>(malloc(sizeof(CliAnsiParser)));
}

void cli_ansi_parser_free(CliAnsiParser* parser) {
    orvo_check(parser);
    free(parser);
}

CliAnsiParserResult cli_ansi_parser_feed(CliAnsiParser* parser, char c) {
    orvo_check(parser);
    // Converted through uint8_t so that a byte above 127 keeps its value instead of being
    // sign-extended.
    const auto byte = static_cast<CliKey>(static_cast<uint8_t>(c));
    switch (parser->state) {
        case CliAnsiParserStateInitial:
            if (c == kEsc) {
                parser->state = CliAnsiParserStateEscape;
                return pending();
            }
            return done(parser, CliModKeyNo, byte);
        case CliAnsiParserStateEscape:
            // Two ESCs in a row are the Esc key itself; the second one does not start a new
            // sequence.
            if (c == kEsc) return done(parser, CliModKeyNo, CliKeyEsc);
            if (c == '[') {
                parser->state = CliAnsiParserStateEscapeBrace;
                return pending();
            }
            // Example: ESC then 'x' gives Alt+x.
            return done(parser, CliModKeyAlt, byte);
        case CliAnsiParserStateEscapeBrace:
            if (c == '1') {
                parser->state = CliAnsiParserStateEscapeBraceOne;
                return pending();
            }
            // Example: ESC [ A is Up. A final letter other than A, B, C, D, F or H is
            // unrecognized.
            return done(parser, CliModKeyNo, cursor_key(c));
        case CliAnsiParserStateEscapeBraceOne:
            if (c == ';') {
                parser->state = CliAnsiParserStateEscapeBraceOneSemicolon;
                return pending();
            }
            // Only ESC [ 1 ; is followed further; any other byte after the 1 ends the sequence as
            // unrecognized.
            return done(parser, CliModKeyNo, CliKeyUnrecognized);
        case CliAnsiParserStateEscapeBraceOneSemicolon:
            // xterm's modifier parameter is 1 + a bit set; bit 0 is dropped.
            parser->modifiers = static_cast<CliModKey>(static_cast<uint8_t>(c - '0') & ~1u);
            parser->state = CliAnsiParserStateEscapeBraceOneSemicolonModifiers;
            return pending();
        case CliAnsiParserStateEscapeBraceOneSemicolonModifiers:
            // The digit was stored one byte earlier, since the modifiers and the key arrive in
            // separate calls.
            return done(parser, parser->modifiers, cursor_key(c));
    }
    // Reached only when `state` holds a value outside the enum.
    return done(parser, CliModKeyNo, CliKeyUnrecognized);
}

CliAnsiParserResult cli_ansi_parser_feed_timeout(CliAnsiParser* parser) {
    orvo_check(parser);
    // Any other incomplete sequence is dropped without producing a key.
    const bool lone_escape = parser->state == CliAnsiParserStateEscape;
    parser->state = CliAnsiParserStateInitial;
    parser->modifiers = CliModKeyNo;
    if (lone_escape) return {true, {CliModKeyNo, CliKeyEsc}};
    return pending();
}

}  // extern "C"
