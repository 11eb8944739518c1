// The physical controls: three buttons, the five-position switch and the rotary encoder, debounced and
// reported as events on the record "input_events" and to the host on the Input channel. The current state
// of buttons and switch is kept and re-announced to the host after every link sync.
#pragma once

#include <stdint.h>

#include "orvo_hal_resources.h"  // InputDevice, InputButton, InputSwitchPosition and the input pin table

#ifdef __cplusplus
extern "C" {
#endif

enum InputButtonMask : uint8_t {
    InputButtonMaskOk = 1,
    InputButtonMaskBack = 2,
    InputButtonMaskStart = 4,
};

enum InputAction : uint8_t {
    InputActionPress = 0,
    InputActionRelease = 1,
};

// Published on "input_events" and sent to the host, 4 bytes.
typedef struct __attribute__((packed)) {
    uint8_t device;  // InputDevice
    uint8_t reserved;
    union {
        struct __attribute__((packed)) {
            uint8_t button;  // InputButton
            uint8_t action;  // InputAction
        };
        uint8_t switch_position;  // InputSwitchPosition
        int16_t encoder_delta;
    };
} InputCommonEvent;
static_assert(sizeof(InputCommonEvent) == 4);

typedef struct {
    uint8_t buttons;          // InputButtonMask bits of the buttons held
    uint8_t switch_position;  // InputSwitchPosition
} InputAbsoluteState;
static_assert(sizeof(InputAbsoluteState) == 2);

typedef struct Input Input;

// The buttons held and the switch position, as the service last reported them. Any thread but the service's.
InputAbsoluteState input_get_absolute_state(Input* instance);

// The service thread's entry.
int32_t input_srv(void* p);

#ifdef __cplusplus
}
#endif
