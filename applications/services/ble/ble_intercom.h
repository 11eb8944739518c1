// The frames of the Bluetooth LE channel: one 12-byte header, then the command's data.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define BLE_INTERCOM_FRAME_DATA_SIZE 500u
// A frame on the link is always shorter than this, header included.
#define BLE_INTERCOM_FRAME_LIMIT 500u

typedef enum : uint8_t {
    BleIntercomFrameSourceUnknown = 0,
    BleIntercomFrameSourceSystem = 1,
    BleIntercomFrameSourceService = 2,
} BleIntercomFrameSource;

typedef enum : uint8_t {
    BleIntercomFrameTypeUnknown = 0,
    BleIntercomFrameTypeRequest = 1,
    BleIntercomFrameTypeResponse = 2,
} BleIntercomFrameType;

typedef uint8_t BleCommandCode;

typedef struct __attribute__((packed)) {
    uint8_t source;
    uint8_t frame_type;
    BleCommandCode command;
    uint8_t reserved0;
    uint16_t service_index;
    uint8_t result;
    uint8_t reserved1;
    uint32_t data_size;
} BleIntercomFrameHeader;

typedef struct __attribute__((packed)) {
    BleIntercomFrameHeader header;
    uint8_t data[BLE_INTERCOM_FRAME_DATA_SIZE];
} BleIntercomFrameGeneric;

#ifdef __cplusplus
static_assert(sizeof(BleIntercomFrameHeader) == 12, "header as it crosses the link");
#endif

// Whether `size` received bytes form a frame of the protocol's shape: a whole header, a total below the
// limit and a data size that matches what follows the header.
bool ble_intercom_frame_is_complete(const uint8_t* data, size_t size);

#ifdef __cplusplus
}
#endif
