// Argument checks and value tables shared by the Wi-Fi radio test shells. Each check prints its own error
// text to standard output and returns false on bad input.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "orvo/core/string.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    const char* name;
    uint32_t value;
} WifiTestOption;

// Rate names to the processor's rate codes: the 21 common rows, then the aliases of wifi_rf_test.
extern const WifiTestOption wifi_rf_test_rate_options[];
extern const size_t wifi_rf_test_rate_options_count;
#define WIFI_TEST_COMMON_RATE_COUNT 21
extern const WifiTestOption wifi_rf_test_mode_options[];
extern const size_t wifi_rf_test_mode_options_count;

// "invalid state ..." unless `current` is `expected`.
bool wifi_test_args_check_state(int32_t current, int32_t expected);
// The next word as a number in [min, max]; "expected numeric argument" or "argument out of bounds ...".
bool wifi_test_args_read_number(OrvoString* args, int32_t min, int32_t max, int32_t* value);
// The next word as one of `options`; "expected string argument" or "unrecognized variant" with the list.
const WifiTestOption* wifi_test_args_read_variant(OrvoString* args, const WifiTestOption* options,
                                                  size_t count);

// Centre frequency of a 2.4 GHz channel (1 to 14) in MHz.
uint32_t wifi_test_channel_mhz(uint32_t channel);

#ifdef __cplusplus
}
#endif
