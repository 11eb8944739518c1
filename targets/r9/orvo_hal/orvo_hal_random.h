// The application core's hardware random generator.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

void orvo_hal_random_init(void);
void orvo_hal_random_fill_buf(uint8_t* buf, size_t len);

#ifdef __cplusplus
}
#endif
