// The link to the host microcontroller: 1024-byte check-summed frames on 16 channels over one UART, a
// synchronisation handshake over the UART and a shared open-drain line, and an error policy.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "orvo/core/pubsub.h"

#ifdef __cplusplus
extern "C" {
#endif

#define INTERCOM_FRAME_SIZE 1024u
#define INTERCOM_FRAME_DATA_SIZE 1019u

typedef struct __attribute__((packed)) {
    uint8_t channel;
    uint16_t data_size;  // meaningful bytes of `data`, 0 to 1019
    uint8_t data[INTERCOM_FRAME_DATA_SIZE];
    uint16_t check;  // over `channel`, `data_size` and the first `data_size` bytes of `data`
} IntercomFrame;

#ifdef __cplusplus
static_assert(sizeof(IntercomFrame) == INTERCOM_FRAME_SIZE, "a frame is exactly what crosses the wire");
static_assert(offsetof(IntercomFrame, data_size) == 1 && offsetof(IntercomFrame, data) == 3 &&
                  offsetof(IntercomFrame, check) == 1022,
              "frame layout on the wire");
#endif

enum IntercomChannel : uint8_t {
    IntercomChannelInput = 0,
    IntercomChannelWifi = 1,
    IntercomChannelWifiData = 2,
    IntercomChannelStatusLights = 3,
    IntercomChannelCli = 4,
    IntercomChannelBle = 5,
    IntercomChannelCryptoBackup = 6,
    IntercomChannelTlsCrypto = 7,
    IntercomChannelMatter = 8,
    IntercomChannelDebug = 15,
    IntercomChannelMax = 16,
};

enum IntercomError : uint32_t {
    IntercomErrorSync = 0,
    IntercomErrorFraming = 1,
    IntercomErrorTransmit = 2,
};

enum IntercomEventType : uint32_t {
    IntercomEventTypeError = 0,
    IntercomEventTypeSyncStateChanged = 1,
};

// Published on the link's hub.
typedef struct {
    IntercomEventType type;
    union {
        const char* message;  // Error
        bool is_in_sync;      // SyncStateChanged
    };
} IntercomEvent;

// Runs on the link's receive thread; `data` is valid only until it returns.
typedef void (*IntercomRxCallback)(const uint8_t* data, size_t size, void* context);

typedef struct Intercom Intercom;

// `channel` at most 15; a null callback removes the channel's.
void intercom_set_rx_callback(Intercom* instance, uint8_t channel, IntercomRxCallback callback,
                              void* context);
// Sends `data` in frames of at most 1019 bytes; returns the bytes handed to the link (whole frames only)
// before `timeout` (ms, from the call) ran out.
size_t intercom_tx(Intercom* instance, uint8_t channel, const void* data, size_t data_size, uint32_t timeout);
OrvoPubSub* intercom_get_pubsub(Intercom* instance);
bool intercom_is_in_sync(Intercom* instance);
void intercom_error_handling_enable(Intercom* instance);
void intercom_error_handling_disable(Intercom* instance);

// The service thread's entry.
int32_t intercom_srv(void* arg);

// The frame's check over its header and `data_size` payload bytes.
uint16_t intercom_frame_get_checksum(const IntercomFrame* frame);
// `data_size` within the payload and the check right.
bool intercom_frame_is_valid(const IntercomFrame* frame);

#ifdef __cplusplus
}
#endif
