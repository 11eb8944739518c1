/*
 * Checks and lookups behind the Wi-Fi test shell's arguments: each reader takes the next word from
 * the argument string, prints a red error on failure and leaves its output untouched, and the name
 * tables map shell words to the processor's numeric codes for rate and mode.
 */
#include "system/wifi_rf_test/wifi_test_args.h"

#include <stdio.h>

#include "cli/cli_args.h"

extern "C" {

const WifiTestOption wifi_rf_test_rate_options[] = {
    {"1", 0},         {"2", 2},         {"5.5", 4},         {"11", 6},        {"6", 139},
    {"9", 143},       {"12", 138},      {"18", 142},        {"24", 137},      {"36", 141},
    {"48", 136},      {"54", 140},      {"MCS0", 256},      {"MCS1", 257},    {"MCS2", 258},
    {"MCS3", 259},    {"MCS4", 260},    {"MCS5", 261},      {"MCS6", 262},    {"MCS7", 263},
    {"MCS7_SG", 775}, {"802.11b_1", 0}, {"802.11b_5.5", 4}, {"802.11g", 139}, {"802.11n", 256},
};
const size_t wifi_rf_test_rate_options_count = sizeof(wifi_rf_test_rate_options) / sizeof(WifiTestOption);
// The table must have exactly 21 common rows plus 4 aliases (25 in all), so adding a row without
// updating WIFI_TEST_COMMON_RATE_COUNT fails to compile.
static_assert(sizeof(wifi_rf_test_rate_options) / sizeof(WifiTestOption) == WIFI_TEST_COMMON_RATE_COUNT + 4);

const WifiTestOption wifi_rf_test_mode_options[] = {
    {"burst", 0}, {"continuous", 1}, {"cw", 2}, {"cw_low", 3}, {"cw_high", 4},
};
const size_t wifi_rf_test_mode_options_count = sizeof(wifi_rf_test_mode_options) / sizeof(WifiTestOption);

bool wifi_test_args_check_state(int32_t current, int32_t expected) {
    if (current == expected) return true;
    // The \e[31m and \e[0m escapes turn the message red and then reset the colour.
    printf("\e[31minvalid state %d; expected to be in state %d\r\n\e[0m", static_cast<int>(current),
           static_cast<int>(expected));
    return false;
}

bool wifi_test_args_read_number(OrvoString* args, int32_t min, int32_t max, int32_t* value) {
    int32_t number = 0;
    if (!args_read_int_and_trim(args, &number)) {
        printf("\e[31mexpected numeric argument\r\n\e[0m");
        return false;
    }
    // Both bounds are inclusive; on failure *value keeps its previous contents.
    if (number < min || number > max) {
        printf("\e[31margument out of bounds; expected >= %d, <= %d\r\n\e[0m", static_cast<int>(min),
               static_cast<int>(max));
        return false;
    }
    *value = number;
    return true;
}

const WifiTestOption* wifi_test_args_read_variant(OrvoString* args, const WifiTestOption* options,
                                                  size_t count) {
    // The scratch word is freed on every path, so the result points into `options`, never into
    // this string.
    OrvoString* word = orvo_string_alloc();
    const WifiTestOption* found = nullptr;
    if (!args_read_string_and_trim(args, word)) {
        printf("\e[31mexpected string argument\r\n\e[0m");
    } else {
        // The first matching row wins, so an alias sharing a code with another row (as "802.11b_1"
        // and "1" both give 0) still resolves to its own row.
        for (size_t i = 0; i < count && !found; i++)
            if (orvo_string_cmp_str(word, options[i].name) == 0) found = &options[i];
        if (!found) {
            printf("\e[31munrecognized variant\r\n\e[0m");
            puts("available variants:\r");
            for (size_t i = 0; i < count; i++)
                printf("%s\r\n", options[i].name);
        }
    }
    orvo_string_free(word);
    return found;
}

uint32_t wifi_test_channel_mhz(uint32_t channel) {
    // Channel 14 sits apart from the 5 MHz raster.
    return channel == 14 ? 2484 : 2407 + 5 * channel;
}

}  // extern "C"
