// Hexadecimal digits.
#pragma once

#include <stdint.h>

// '0'-'9', 'A'-'F', 'a'-'f' give 0 to 15; anything else returns false and leaves `nibble` unchanged.
bool hex_char_to_hex_nibble(char c, uint8_t* nibble);
