// The Matter service: the device as a Matter on/off plug on the Wi-Fi network, tied to the host over the
// link's Matter channel (switch state and its start-up behaviour, commissioning and its pairing codes,
// factory reset, fabric count), and the status light blinking while Matter asks the device to identify.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "matter_intercom.h"

#ifdef __cplusplus
extern "C" {
#endif

// The service thread's entry ("MatterSrv").
int32_t matter_srv(void* arg);

// The link's receive callback for the Matter channel.
void matter_handle_frame(const uint8_t* data, size_t data_size, void* context);

// Inserts hyphens into a manual pairing code of 11 or 21 digits (groups of 4, 3, 4, 3, ...); any other
// text becomes the empty code. `buf_size` at least 27.
void matter_hyphenate_manual_code(char* buffer, size_t buf_size);

#ifdef __cplusplus
}
#endif
