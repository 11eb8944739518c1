// The Matter channel's frames, both ways: 284 bytes, packed, little-endian, unused bytes zero.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Messages of the link's Matter channel: a one-byte type followed by a union whose member that
// type selects, always sent as the whole 284-byte frame. The device acts on types 0 to 3 from the
// host (switch state, start-up mode, reset, commission). It sends switch state and types 4 to 6
// (pairing codes, commissioning status, fabric count). Each sender zeroes the frame first, so any
// bytes the chosen member leaves unused go out as zero.
enum MatterIntercomFrameType : uint8_t {
    MatterIntercomFrameTypeSwitchState = 0,
    MatterIntercomFrameTypeSwitchStartupMode = 1,
    MatterIntercomFrameTypeReset = 2,
    MatterIntercomFrameTypeCommission = 3,
    MatterIntercomFrameTypePairingCodes = 4,
    MatterIntercomFrameTypeCommissionStatus = 5,
    MatterIntercomFrameTypeFabricCountUpdate = 6,
};

// Sent in a CommissionStatus frame: Started when a PASE session opens, Failed when the fail-safe
// expires, Complete when commissioning completes; MAX is one past the last status.
enum MatterCommissioningStatus : uint8_t {
    MatterCommissioningStatusStarted = 0,
    MatterCommissioningStatusComplete = 1,
    MatterCommissioningStatusFailed = 2,
    MatterCommissioningStatusMAX = 3,
};

#define MATTER_QR_CODE_SIZE 256
// 27 fits the longest hyphenated manual code: 21 digits in groups 4-3-4-3-4-3 take 5 hyphens, 26
// characters, plus the terminating zero.
#define MATTER_MANUAL_CODE_SIZE 27

typedef struct __attribute__((packed)) {
    uint8_t value;  // bool: 0 off, 1 on
} MatterIntercomSwitchStateFrame;

typedef struct __attribute__((packed)) {
    uint8_t mode;  // 0 off, 1 on, 2 toggle, other: null
} MatterIntercomStartupModeFrame;

typedef struct __attribute__((packed)) {
    uint8_t unused;
} MatterIntercomResetFrame;

typedef struct __attribute__((packed)) {
    uint8_t unused;
} MatterIntercomCommissionFrame;

// The largest member, so it fixes the frame size: 1 type byte + 256 + 27 = 284. A code that could
// not be made is sent as all zeros.
typedef struct __attribute__((packed)) {
    char qr_code[MATTER_QR_CODE_SIZE];
    char manual_code[MATTER_MANUAL_CODE_SIZE];
} MatterIntercomPairingCodesFrame;

typedef struct __attribute__((packed)) {
    uint8_t status;  // MatterCommissioningStatus
} MatterIntercomCommissionStatusFrame;

typedef struct __attribute__((packed)) {
    uint8_t fabric_count;
} MatterIntercomFabricCountUpdateFrame;

typedef struct __attribute__((packed)) {
    uint8_t type;  // MatterIntercomFrameType
    union __attribute__((packed)) {
        MatterIntercomSwitchStateFrame switch_state;
        MatterIntercomStartupModeFrame startup;
        MatterIntercomResetFrame reset;
        MatterIntercomCommissionFrame commission;
        MatterIntercomPairingCodesFrame codes;
        MatterIntercomCommissionStatusFrame commission_status;
        MatterIntercomFabricCountUpdateFrame fabric_count;
        uint8_t frame_of_any_type;
    };
} MatterIntercomFrame;

#ifdef __cplusplus
static_assert(sizeof(MatterIntercomFrame) == 284, "the Matter channel's frames are 284 bytes");
// 257 is the type byte plus the 256-byte QR field before it.
static_assert(offsetof(MatterIntercomFrame, codes.manual_code) == 257, "manual code at byte 257");
#endif
