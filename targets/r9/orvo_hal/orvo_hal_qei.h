// The quadrature decoder of the rotary encoder: signed position deltas while the knob turns.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum OrvoHalQeiState : uint32_t {
    HalQeiStateIDLE = 0,
    HalQeiStateStart = 1,
    HalQeiStateRotation = 2,
    HalQeiStateStop = 3,
};

// Called in interrupt context with each non-zero change of position.
typedef void (*OrvoHalQeiDeltaPosCallback)(int16_t delta, void* context);

typedef struct {
    OrvoHalQeiState state;
    uint16_t pos;  // last reported position
    OrvoHalQeiDeltaPosCallback delta_pos_callback;
    void* context;
} OrvoHalQei;

void orvo_hal_qei_init(void);
void orvo_hal_qei_set_delta_pos_callback(OrvoHalQeiDeltaPosCallback callback, void* context);
// Reports the change from the last reported position (nothing while idle, which restarts from 0).
void orvo_hal_qei_process(uint16_t position);

#ifdef __cplusplus
}
#endif
