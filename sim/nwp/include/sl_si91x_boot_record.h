// The master boot record: the factory-written block at the start of the chip's flash that says how each
// processor boots (its security settings) and which board variant this is. The network processor reads
// it for the application.
//
// Layout (bytes):
//   0..3  magic, SL_SI91X_BOOT_RECORD_MAGIC little-endian, when the record is programmed
//   4     security of the network processor: bit 0 anti-rollback, 1 image signature check, 2 secure boot,
//         3 debug port open, bits 4-5 image encryption (SL_SI91X_BOOT_RECORD_ENCRYPTION_*)
//   5     security of the application core: bit 0 anti-rollback, 1 image signature check, 2 image
//         encryption, 3 secure boot, 4 flash access from the trusted side, 5 debug port open, bits 6-7
//         encryption mode (SL_SI91X_BOOT_RECORD_ENCRYPTION_*)
//   6     board variant
//   7..   reserved
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "sl_status.h"

#define SL_SI91X_BOOT_RECORD_SIZE 64u
#define SL_SI91X_BOOT_RECORD_MAGIC 0x4D425231u

#define SL_SI91X_BOOT_RECORD_OFFSET_MAGIC 0u
#define SL_SI91X_BOOT_RECORD_OFFSET_NWP_SECURITY 4u
#define SL_SI91X_BOOT_RECORD_OFFSET_M4_SECURITY 5u
#define SL_SI91X_BOOT_RECORD_OFFSET_VARIANT 6u

#define SL_SI91X_BOOT_RECORD_NWP_ANTIROLLBACK (1u << 0)
#define SL_SI91X_BOOT_RECORD_NWP_SIGNATURE (1u << 1)
#define SL_SI91X_BOOT_RECORD_NWP_SECUREBOOT (1u << 2)
#define SL_SI91X_BOOT_RECORD_NWP_DEBUG (1u << 3)
#define SL_SI91X_BOOT_RECORD_NWP_ENCRYPTION_SHIFT 4u

#define SL_SI91X_BOOT_RECORD_M4_ANTIROLLBACK (1u << 0)
#define SL_SI91X_BOOT_RECORD_M4_SIGNATURE (1u << 1)
#define SL_SI91X_BOOT_RECORD_M4_ENCRYPT (1u << 2)
#define SL_SI91X_BOOT_RECORD_M4_SECUREBOOT (1u << 3)
#define SL_SI91X_BOOT_RECORD_M4_ACCESS_FROM_TA (1u << 4)
#define SL_SI91X_BOOT_RECORD_M4_DEBUG (1u << 5)
#define SL_SI91X_BOOT_RECORD_M4_ENCRYPTION_SHIFT 6u

// Two-bit encryption modes.
#define SL_SI91X_BOOT_RECORD_ENCRYPTION_NONE 0u
#define SL_SI91X_BOOT_RECORD_ENCRYPTION_CTR 1u
#define SL_SI91X_BOOT_RECORD_ENCRYPTION_XTS 2u

#ifdef __cplusplus
extern "C" {
#endif

// Reads `length` bytes of the boot record from `offset`. SL_STATUS_INVALID_PARAMETER outside the record.
sl_status_t sl_si91x_read_boot_record(uint32_t offset, size_t length, uint8_t* output_buffer);

#ifdef __cplusplus
}
#endif
