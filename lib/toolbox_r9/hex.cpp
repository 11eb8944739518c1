/*
 * Maps one hexadecimal digit of either case to 0..15 and returns false, leaving *nibble unchanged,
 * for any other character.
 */
#include "toolbox/hex.h"

#include "orvo/core/check.h"

bool hex_char_to_hex_nibble(char c, uint8_t* nibble) {
    orvo_check(nibble);
    if (c >= '0' && c <= '9')
        *nibble = static_cast<uint8_t>(c - '0');
    else if (c >= 'A' && c <= 'F')
        *nibble = static_cast<uint8_t>(c - 'A' + 10);
    else if (c >= 'a' && c <= 'f')
        *nibble = static_cast<uint8_t>(c - 'a' + 10);
    else
        return false;
    return true;
}
