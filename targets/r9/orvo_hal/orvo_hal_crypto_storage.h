// Key storage in the network processor's common flash: typed records in two append-only partitions, each a
// 28-byte header (magic number, type, id, flags, CRC-32) followed by its data, optionally a key wrapped by
// the network processor. Also derives public keys and signing requests from stored private keys, and draws
// random bytes from the processor's true random number generator.
//
// Writing a record holds the common flash's lock (orvo_hal_common_flash_lock.h) from finding its place to
// reading it back, so writers wait for each other and for the area's other writers; reads take no lock.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "sl_status.h"

#ifdef __cplusplus
extern "C" {
#endif

enum OrvoHalCryptoPartition : uint8_t {
    OrvoHalCryptoPartitionMain = 0,  // 0x0000 to 0x3FFF
    OrvoHalCryptoPartitionUser = 1,  // 0x4000 to 0x4FFF
    OrvoHalCryptoPartitionMax = 2,
};

enum OrvoHalCryptoKeyType : uint32_t {
    OrvoHalCryptoKeyTypeAes128 = 0,
    OrvoHalCryptoKeyTypeAes192 = 1,
    OrvoHalCryptoKeyTypeAes256 = 2,
    OrvoHalCryptoKeyTypeHmacSha1 = 3,
    OrvoHalCryptoKeyTypeHmacSha256 = 4,
    OrvoHalCryptoKeyTypeHmacSha384 = 5,
    OrvoHalCryptoKeyTypeHmacSha512 = 6,
    OrvoHalCryptoKeyTypeEcdsaPriv224 = 7,
    OrvoHalCryptoKeyTypeEcdsaPriv256 = 8,
    OrvoHalCryptoKeyTypeEcdsaPub224 = 9,
    OrvoHalCryptoKeyTypeEcdsaPub256 = 10,
    OrvoHalCryptoKeyTypeCsrDerEcdsa256 = 11,
    OrvoHalCryptoKeyTypeCrtDerEcdsa256 = 12,
    OrvoHalCryptoKeyTypeMatterAttestation = 13,
    OrvoHalCryptoKeyTypeMatterSetup = 14,
    OrvoHalCryptoKeyTypeMatterDeviceInfo = 15,
    OrvoHalCryptoKeyTypeNone = 0xFFFFFFFF,
};

enum OrvoHalCryptoKeyFlag : uint32_t {
    OrvoHalCryptoKeyFlagWrap = 1,  // the data is a key wrapped by the network processor
    OrvoHalCryptoKeyFlagNone = 0xFFFFFFFF,
};

enum OrvoHalCryptoStatus : uint32_t {
    OrvoHalCryptoStatusOk = 0,
    OrvoHalCryptoStatusFail = 1,
    OrvoHalCryptoStatusFailWrite = 2,
    OrvoHalCryptoStatusStorageFull = 3,
    OrvoHalCryptoStatusDuplicate = 4,
    OrvoHalCryptoStatusNotFound = 5,
    OrvoHalCryptoStatusErrorCrc = 6,
};

#define ORVO_HAL_CRYPTO_KEY_MAGIC_NUMBER 0x56454C4Du  // "VELM"
#define ORVO_HAL_CRYPTO_KEY_DATA_SIZE 996
#define ORVO_HAL_CRYPTO_ADDRESS_NONE 0xFFFFFFFFu

// A record's header in flash (little-endian).
typedef struct __attribute__((packed)) {
    uint32_t magic_number;  // ORVO_HAL_CRYPTO_KEY_MAGIC_NUMBER
    uint16_t reserved;      // 0xFFFF
    uint16_t size;          // data bytes after the header
    uint32_t type;          // OrvoHalCryptoKeyType
    uint32_t flags;         // OrvoHalCryptoKeyFlagWrap or 0
    uint32_t id;            // (type, id) is unique in a partition
    uint32_t reserved1;     // 0xFFFFFFFF
    uint32_t crc32;         // over bytes 0 to 23, then the data padded with zeros to 996 bytes
} OrvoHalCryptoKeyHeader;

#ifdef __cplusplus
static_assert(sizeof(OrvoHalCryptoKeyHeader) == 28, "record header is 28 bytes in flash");
static_assert(offsetof(OrvoHalCryptoKeyHeader, reserved) == 4 &&
                  offsetof(OrvoHalCryptoKeyHeader, size) == 6 &&
                  offsetof(OrvoHalCryptoKeyHeader, type) == 8 &&
                  offsetof(OrvoHalCryptoKeyHeader, flags) == 12 &&
                  offsetof(OrvoHalCryptoKeyHeader, id) == 16 &&
                  offsetof(OrvoHalCryptoKeyHeader, reserved1) == 20 &&
                  offsetof(OrvoHalCryptoKeyHeader, crc32) == 24,
              "record header layout in flash");
#endif

// A record in memory: a short-lived buffer (allocate, fill or read, use, free, which wipes it).
typedef struct {
    OrvoHalCryptoKeyHeader header;
    uint16_t length;  // capacity of data: ORVO_HAL_CRYPTO_KEY_DATA_SIZE
    uint8_t data[ORVO_HAL_CRYPTO_KEY_DATA_SIZE];
    uint8_t partition;  // OrvoHalCryptoPartition
    uint32_t address;   // where the record was last read or written; ORVO_HAL_CRYPTO_ADDRESS_NONE for none
} OrvoHalCryptoKey;

// A partition's addresses in the common flash; `end` is one past its last address.
typedef struct {
    uint32_t first;
    uint32_t end;
} OrvoHalCryptoPartitionArea;

// Where the partition lies in the common flash (both partitions together fill the key area).
OrvoHalCryptoPartitionArea orvo_hal_crypto_storage_get_partition_area(OrvoHalCryptoPartition partition);

// A new record object: magic number and reserved fields set, flags 0, no address; the caller sets type,
// id, flags, size and data.
OrvoHalCryptoKey* orvo_hal_crypto_storage_alloc(OrvoHalCryptoPartition partition);
// Wipes the object and releases it.
void orvo_hal_crypto_storage_free(OrvoHalCryptoKey* key);

// Appends the record (wrapping its data first when the Wrap flag is set: the object then holds the wrapped
// form) and reads it back; on success `key->address` is where it went.
OrvoHalCryptoStatus orvo_hal_crypto_storage_write(OrvoHalCryptoKey* key);
// Fills `key` from the record with that type and id in its partition. On ErrorCrc the data is in the
// object but must not be used.
OrvoHalCryptoStatus orvo_hal_crypto_storage_read(OrvoHalCryptoKey* key, OrvoHalCryptoKeyType type,
                                                 uint32_t id);
// Iteration: with no address, the partition's first record, otherwise the one after the record at
// `key->address`; NotFound at the end of the list, StorageFull at the end of the partition.
OrvoHalCryptoStatus orvo_hal_crypto_storage_get_next_key(OrvoHalCryptoKey* key);

// From a stored, unwrapped private key (P-224 or P-256) writes the matching public-key record.
OrvoHalCryptoStatus orvo_hal_crypto_storage_gen_asymmetric_pub_key(OrvoHalCryptoKey* key);
// From an unwrapped P-256 private key writes a certificate signing request record (DER).
OrvoHalCryptoStatus orvo_hal_crypto_storage_gen_csr_der_ecdsa256(OrvoHalCryptoKey* key,
                                                                 const char* subject_name);
// 1 to 1024 random bytes from the network processor's generator.
OrvoHalCryptoStatus orvo_hal_crypto_storage_gen_random_buf(uint8_t* buf, size_t size);

// Erases the whole partition with one erasing write, holding the common flash's lock so that no record is
// appended there meanwhile. The network processor's status (SL_STATUS_OK on success).
sl_status_t orvo_hal_crypto_storage_wipe_partition(OrvoHalCryptoPartition partition);
// Reads `length` bytes of the key area at `address` as they lie in flash, records or not. The network
// processor's status (SL_STATUS_OK on success).
sl_status_t orvo_hal_crypto_storage_read_area(uint32_t address, uint32_t length, uint8_t* buffer);

#ifdef __cplusplus
}

namespace orvo_hal {

// A record object released (and so wiped) with the scope.
class ScopedCryptoKey {
  public:
    explicit ScopedCryptoKey(OrvoHalCryptoPartition partition)
        : key(orvo_hal_crypto_storage_alloc(partition)) {}
    ~ScopedCryptoKey() { orvo_hal_crypto_storage_free(key); }
    ScopedCryptoKey(const ScopedCryptoKey&) = delete;
    ScopedCryptoKey& operator=(const ScopedCryptoKey&) = delete;
    OrvoHalCryptoKey* const key;
};

}  // namespace orvo_hal
#endif
