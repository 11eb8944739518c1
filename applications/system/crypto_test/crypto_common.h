// Printing shared by the crypto self-test cases.
#pragma once

#include <stddef.h>
#include <stdint.h>

// The tag, each byte as two hex digits, a line end.
void crypto_common_print_buffer_hex(const char* tag, const uint8_t* buffer, size_t length);
// The tag, each non-zero byte as a character and each zero byte as "[00]", a line end.
void crypto_common_print_buffer_char(const char* tag, const uint8_t* buffer, size_t length);
// "<tag> mode success" in green or "<tag> mode failed" in red; returns `ok`.
bool crypto_common_print_result(const char* tag, bool ok);
// Compares `length` bytes of the digest with the expected one and reports under `tag`, printing the input,
// the digest and the expectation first.
bool crypto_common_check_digest(const char* tag, const char* message_label, const uint8_t* message,
                                size_t message_length, const char* digest_label, const uint8_t* digest,
                                const uint8_t* expected, size_t length);
