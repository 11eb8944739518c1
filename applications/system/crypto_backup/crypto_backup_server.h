// The crypto backup server: the host keeps a copy of the key area of the network processor's flash (both
// key partitions, 20480 bytes from address 0) and can write it back or wipe it. Commands arrive on the
// CryptoBackup channel; each runs in a short-lived thread "CryptoBackup", strictly one after another.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum CryptoBackupCmd : uint32_t {
    CryptoBackupCmdRead = 0,
    CryptoBackupCmdWrite = 1,
    CryptoBackupCmdNwpInit = 2,
    CryptoBackupCmdNwpDeinit = 3,
    CryptoBackupCmdUserDataWipe = 4,
    CryptoBackupCmdAsk = 5,  // acknowledge
    CryptoBackupCmdNack = 6,
    CryptoBackupCmdMax = 7,
    CryptoBackupCmdError = 0xFFFFFFFF,
};

#define CRYPTO_BACKUP_BLOCK_SIZE 512
#define CRYPTO_BACKUP_AREA_SIZE 20480

// Wire format (little-endian); every event the device sends is exactly 524 bytes.
typedef struct __attribute__((packed)) {
    uint32_t cmd;        // CryptoBackupCmd
    uint32_t address;    // common-flash address (Write)
    uint32_t data_size;  // meaningful bytes of data, at most 512
    uint8_t data[CRYPTO_BACKUP_BLOCK_SIZE];
} CryptoBackupEvent;

#ifdef __cplusplus
static_assert(sizeof(CryptoBackupEvent) == 524, "a backup event is 524 bytes");
#endif

// On-start hook: registers the channel's receive callback.
void crypto_backup_server_init(void);

#ifdef __cplusplus
}
#endif
