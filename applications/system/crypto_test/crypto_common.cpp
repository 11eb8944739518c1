/*
 * Console reporting helpers for the crypto self-tests: hex and character dumps of byte buffers,
 * and a coloured pass/fail line that hands back its verdict. crypto_common_check_digest chains
 * them, dumping the input, the computed digest and the expected digest, then comparing with memcmp
 * and returning the outcome so a caller can use it.
 */
#include "system/crypto_test/crypto_common.h"

#include <stdio.h>
#include <string.h>

void crypto_common_print_buffer_hex(const char* tag, const uint8_t* buffer, size_t length) {
    printf("%s", tag);
    for (size_t i = 0; i < length; i++)
        printf("%02X", buffer[i]);
    printf("\r\n");
}

void crypto_common_print_buffer_char(const char* tag, const uint8_t* buffer, size_t length) {
    printf("%s", tag);
    for (size_t i = 0; i < length; i++) {
        // A zero byte is written as the visible text [00] instead of a NUL character.
        if (buffer[i])
            printf("%c", buffer[i]);
        else
            printf("[00]");
    }
    printf("\r\n");
}

bool crypto_common_print_result(const char* tag, bool ok) {
    if (ok)
        printf("\e[32m%s mode success\e[0m\r\n", tag);
    else
        printf("\e[31m%s mode failed\e[0m\r\n", tag);
    return ok;
}

bool crypto_common_check_digest(const char* tag, const char* message_label, const uint8_t* message,
                                size_t message_length, const char* digest_label, const uint8_t* digest,
                                const uint8_t* expected, size_t length) {
    crypto_common_print_buffer_hex(message_label, message, message_length);
    crypto_common_print_buffer_hex(digest_label, digest, length);
    crypto_common_print_buffer_hex("Expected =\t", expected, length);
    // Only `length` bytes are compared, so a digest buffer larger than the expected value passes
    // as long as that prefix matches.
    return crypto_common_print_result(tag, memcmp(digest, expected, length) == 0);
}
