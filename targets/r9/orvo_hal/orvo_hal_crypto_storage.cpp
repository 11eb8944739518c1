/*
 * Stores key records in the network processor's common flash, split into two fixed partitions.
 * Each partition is an append-only run of records packed back to back: a header, then `size` data
 * bytes. The first header whose magic field is erased marks the end. Every walk starts at the
 * partition's first address and steps from record to record, stopping at damage rather than
 * guessing past it. A write locks the shared flash, finds the end, checks that the space is
 * erased, wraps the key if asked, adds a CRC, writes, and reads back to compare. Reads search by
 * type and id and check the CRC. Public keys and signing requests are produced through PSA from a
 * stored plain private key and stored as new records in the same partition.
 */
#include "orvo_hal_crypto_storage.h"

#include <stdlib.h>
#include <string.h>

#include "mbedtls/pk.h"
#include "mbedtls/platform_util.h"
// This header of the library has no C++ guard of its own.
extern "C" {
#include "mbedtls/psa_util.h"
}
#include "mbedtls/x509_csr.h"
#include "orvo/core/check.h"
#include "orvo/core/log.h"
#include "orvo_hal_common_flash_lock.h"
#include "orvo_hal_crypto.h"
#include "orvo_hal_crypto_settings.h"
#include "psa/crypto.h"
#include "sl_si91x_common_flash.h"
#include "sl_si91x_crypto.h"
#include "toolbox/crc32.h"

constexpr const char* kTag = "OrvoHalCryptoStorage";

// Records are read and written as they lie in memory: flash and core are both little-endian.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__);

namespace {

// Records are packed with no padding: a record takes kHeaderSize plus its data size.
constexpr uint32_t kHeaderSize = sizeof(OrvoHalCryptoKeyHeader);
// Erased flash reads as all ones, so a magic field with this value marks the first unused
// position.
constexpr uint32_t kErased = 0xFFFFFFFF;
constexpr size_t kCrcHeaderBytes = 24;  // the header up to the CRC field
// The signing request writer fills this buffer from its end.
constexpr size_t kCsrBufferSize = 2048;

using Partition = OrvoHalCryptoPartitionArea;
// Partition 0 covers 0x0000 to 0x3FFF (16 KiB) and partition 1 covers 0x4000 to 0x4FFF (4 KiB).
// `end` is exclusive.
constexpr Partition kPartitions[OrvoHalCryptoPartitionMax] = {{0x0000, 0x4000}, {0x4000, 0x5000}};

const Partition& partition_of(const OrvoHalCryptoKey* key) {
    orvo_check(key->partition < OrvoHalCryptoPartitionMax);
    return kPartitions[key->partition];
}

bool fits(const Partition& partition, uint32_t address, uint32_t length) {
    // The sum is 64-bit so it cannot wrap. For example, a 0x20-byte span at 0x4FF0 reaches 0x5010,
    // which is past 0x5000 and is refused.
    return static_cast<uint64_t>(address) + length <= partition.end;
}

constexpr uint32_t round_up_16(uint32_t size) {
    return (size + 15) / 16 * 16;
}

// The HMAC key types must stay contiguous and in the order of OrvoHalCryptoHmacShaMode: wrap_data
// turns `type - HmacSha1` into that mode.
bool is_hmac(uint32_t type) {
    return type >= OrvoHalCryptoKeyTypeHmacSha1 && type <= OrvoHalCryptoKeyTypeHmacSha512;
}

// Over the header up to the CRC field, then the record's own data padded with zeros to the buffer's
// capacity: whatever an object held past `size` does not count.
uint32_t record_crc(const OrvoHalCryptoKeyHeader& header, const uint8_t* data) {
    static constexpr uint8_t kZeros[64] = {};
    // The CRC field itself is left out, so the stored value does not feed into its own
    // computation.
    uint32_t crc = crc32_calc_buffer(0, &header, kCrcHeaderBytes);
    crc = crc32_calc_buffer(crc, data, header.size);
    // The padding needs header.size within the data buffer. inspect and write check that before
    // any CRC is taken. The zeros are fed in chunks of up to 64 bytes.
    for (size_t left = ORVO_HAL_CRYPTO_KEY_DATA_SIZE - header.size; left > 0;) {
        const size_t chunk = left < sizeof(kZeros) ? left : sizeof(kZeros);
        crc = crc32_calc_buffer(crc, kZeros, chunk);
        left -= chunk;
    }
    return crc;
}

bool flash_read(uint32_t address, void* buffer, size_t length) {
    const sl_status_t status =
        sl_si91x_command_to_read_common_flash(address, length, static_cast<uint8_t*>(buffer));
    if (status != SL_STATUS_OK) {
        ORVO_LOG_E(kTag, "Failed to read from NWP flash: 0x%08lx\r\n", static_cast<unsigned long>(status));
        return false;
    }
    return true;
}

bool flash_write(uint32_t address, const void* data, uint32_t length) {
    const sl_status_t status =
        sl_si91x_command_to_write_common_flash(address, static_cast<const uint8_t*>(data), length, 0);
    if (status != SL_STATUS_OK) {
        ORVO_LOG_E(kTag, "Failed to write to NWP flash: 0x%08lx\r\n", static_cast<unsigned long>(status));
        return false;
    }
    return true;
}

// What a walk meets at one position.
enum class Slot { Record, End, Damaged, ReadFailed, PastPartition };

// Reads the header at `address`. A header that is neither a record nor erased flash, or a record that
// cannot be whole (its size past the data buffer or the partition), is damage: never stepped over.
Slot inspect(const Partition& partition, uint32_t address, OrvoHalCryptoKeyHeader& header) {
    // A header that would cross the partition end means the walk ran out of space without finding
    // erased flash.
    if (!fits(partition, address, kHeaderSize)) return Slot::PastPartition;
    if (!flash_read(address, &header, kHeaderSize)) return Slot::ReadFailed;
    if (header.magic_number == kErased) return Slot::End;
    // A non-erased, foreign magic or a size that cannot fit is treated as damage. Stepping by that
    // size would land on arbitrary bytes.
    if (header.magic_number != ORVO_HAL_CRYPTO_KEY_MAGIC_NUMBER ||
        header.size > ORVO_HAL_CRYPTO_KEY_DATA_SIZE || !fits(partition, address + kHeaderSize, header.size)) {
        ORVO_LOG_E(kTag, "Damaged key storage at 0x%08lx", static_cast<unsigned long>(address));
        return Slot::Damaged;
    }
    return Slot::Record;
}

uint32_t next_position(uint32_t address, const OrvoHalCryptoKeyHeader& header) {
    // For example, a record at 0x0000 with 32 data bytes is followed by the next header at
    // kHeaderSize + 32.
    return address + kHeaderSize + header.size;
}

// Loads the record whose header was read at `address` into `key`: the header, then its data, the rest of
// the buffer zeroed.
bool load_record(OrvoHalCryptoKey* key, uint32_t address, const OrvoHalCryptoKeyHeader& header) {
    key->header = header;
    // The bytes past `size` are zeroed to match the zero padding in record_crc and the comparison
    // after a write.
    memset(key->data, 0, sizeof(key->data));
    // A zero-size record needs no data read.
    return header.size == 0 || flash_read(address + kHeaderSize, key->data, header.size);
}

OrvoHalCryptoStatus orvo_hal_crypto_storage_check_key_slot_is_free(const Partition& partition,
                                                                   uint32_t address, uint32_t size) {
    // The whole span of header plus data is checked, not just the header, so the record lands only
    // on erased flash.
    const uint32_t total = kHeaderSize + size;
    if (!fits(partition, address, total)) {
        ORVO_LOG_E(kTag, "Key exceeds storage limits");
        return OrvoHalCryptoStatusStorageFull;
    }
    // One read covers the whole span, which is at most kHeaderSize plus the data buffer, as
    // bounded by the write.
    auto* bytes = static_cast<uint8_t*>(malloc(total));
    OrvoHalCryptoStatus status = OrvoHalCryptoStatusOk;
    if (!flash_read(address, bytes, total)) {
        status = OrvoHalCryptoStatusFail;
    } else {
        for (uint32_t i = 0; i < total; ++i) {
            if (bytes[i] != 0xFF) {
                ORVO_LOG_E(kTag, "Failed to find a clean place for key storage: %d",
                           static_cast<int>(address));
                status = OrvoHalCryptoStatusFail;
                break;
            }
        }
    }
    free(bytes);
    return status;
}

// Finds where a record of `size` stored bytes goes: after the last record, on erased flash.
OrvoHalCryptoStatus orvo_hal_crypto_storage_find_empty_slot(const Partition& partition, uint32_t type,
                                                            uint32_t id, uint32_t size, uint32_t* slot) {
    OrvoHalCryptoKeyHeader header;
    // Every record before the end is compared, which keeps each type and id pair unique within a
    // partition.
    for (uint32_t address = partition.first;;) {
        switch (inspect(partition, address, header)) {
            case Slot::Record:
                if (header.type == type && header.id == id) {
                    ORVO_LOG_E(kTag, "Key with type %d and id 0x%08lx already exists", static_cast<int>(type),
                               static_cast<unsigned long>(id));
                    return OrvoHalCryptoStatusDuplicate;
                }
                address = next_position(address, header);
                break;
            case Slot::End: {
                // The position after the last record is the candidate; it is used only if the span
                // it needs is erased.
                const OrvoHalCryptoStatus status =
                    orvo_hal_crypto_storage_check_key_slot_is_free(partition, address, size);
                if (status == OrvoHalCryptoStatusOk) *slot = address;
                return status;
            }
            case Slot::PastPartition:
                ORVO_LOG_E(kTag, "No free space for key storage");
                return OrvoHalCryptoStatusStorageFull;
            case Slot::ReadFailed:
            // Neither an unreadable position nor damage leads to an append, so a new record is
            // never written after content of unknown length.
            case Slot::Damaged:
                return OrvoHalCryptoStatusFail;
        }
    }
}

// Replaces the data by its wrapped form, which must stay within `room` bytes.
OrvoHalCryptoStatus wrap_data(OrvoHalCryptoKey* key, uint32_t room) {
    OrvoHalCryptoKeyHeader& header = key->header;
    // `wrapped_size` starts at `room`. The non-HMAC path reports no size, so the stored size
    // becomes the rounded size: a 28-byte P-224 key becomes 32 bytes.
    auto* wrapped = static_cast<uint8_t*>(malloc(room));
    size_t wrapped_size = room;
    if (is_hmac(header.type)) {
        // The HMAC mode is the key type's offset from HmacSha1.
        orvo_hal_crypto_hmac_wrap_key(
            header.size, key->data,
            static_cast<OrvoHalCryptoHmacShaMode>(header.type - OrvoHalCryptoKeyTypeHmacSha1), wrapped,
            &wrapped_size);
    } else {
        orvo_hal_crypto_wrap_key(header.size, key->data, wrapped);
    }
    OrvoHalCryptoStatus status = OrvoHalCryptoStatusOk;
    // Only the HMAC path can report more than the slot that was reserved for it.
    if (wrapped_size > room) {
        ORVO_LOG_E(kTag, "Wrapped key exceeds its slot: %d", static_cast<int>(wrapped_size));
        status = OrvoHalCryptoStatusFail;
    } else {
        memcpy(key->data, wrapped, wrapped_size);
        header.size = static_cast<uint16_t>(wrapped_size);
    }
    // The temporary wrapped copy is wiped before free.
    mbedtls_platform_zeroize(wrapped, room);
    free(wrapped);
    return status;
}

// PSA key handling with the texts of this module.
bool psa_start() {
    // Called before each PSA use; the PSA API accepts repeated initialisation.
    const psa_status_t status = psa_crypto_init();
    if (status != PSA_SUCCESS) {
        ORVO_LOG_E(kTag, "PSA crypto library initialization failed with error: %ld",
                   static_cast<long>(status));
        return false;
    }
    ORVO_LOG_D(kTag, "PSA crypto library initialization Success");
    return true;
}

// An ECDSA private key imported into PSA, destroyed with the scope.
class PsaKey {
  public:
    // Imports the record's raw bytes as a SECP-R1 key pair of `bits` for ECDSA with SHA-256. If
    // the import fails, id_ stays 0, so valid() is false and the destructor does nothing.
    PsaKey(const OrvoHalCryptoKey* key, size_t bits) {
        psa_key_attributes_t attributes = PSA_KEY_ATTRIBUTES_INIT;
        psa_set_key_type(&attributes, PSA_KEY_TYPE_ECC_KEY_PAIR(PSA_ECC_FAMILY_SECP_R1));
        psa_set_key_bits(&attributes, bits);
        psa_set_key_usage_flags(&attributes, PSA_KEY_USAGE_SIGN_MESSAGE | PSA_KEY_USAGE_VERIFY_MESSAGE |
                                                 PSA_KEY_USAGE_SIGN_HASH | PSA_KEY_USAGE_VERIFY_HASH);
        psa_set_key_algorithm(&attributes, PSA_ALG_ECDSA(PSA_ALG_SHA_256));
        const psa_status_t status = psa_import_key(&attributes, key->data, key->header.size, &id_);
        // The attributes are reset whether or not the import succeeded.
        psa_reset_key_attributes(&attributes);
        if (status != PSA_SUCCESS) {
            ORVO_LOG_E(kTag, "Import Key failed with error: status %ld", static_cast<long>(status));
            id_ = 0;
            return;
        }
        ORVO_LOG_D(kTag, "Import Key success");
    }
    ~PsaKey() {
        if (id_) destroy();
    }
    PsaKey(const PsaKey&) = delete;
    PsaKey& operator=(const PsaKey&) = delete;

    bool valid() const { return id_ != 0; }
    psa_key_id_t id() const { return id_; }
    // id_ is cleared even when destroy fails, so the destructor never destroys the same key a
    // second time.
    bool destroy() {
        const psa_status_t status = psa_destroy_key(id_);
        id_ = 0;
        if (status != PSA_SUCCESS) {
            ORVO_LOG_E(kTag, "Destroy Key failed with error : %ld", static_cast<long>(status));
            return false;
        }
        ORVO_LOG_D(kTag, "Destroy Key Success");
        return true;
    }

  private:
    psa_key_id_t id_ = 0;
};

// A record object in the same partition as `key`, released (and wiped) with the scope.
orvo_hal::ScopedCryptoKey sibling_of(const OrvoHalCryptoKey* key) {
    return orvo_hal::ScopedCryptoKey(static_cast<OrvoHalCryptoPartition>(key->partition));
}

// The signing request writer and its opaque key context, released with the scope.
struct CsrWriter {
    // Initialised in the constructor and freed in the destructor, so every early return in
    // write_csr releases both contexts.
    CsrWriter() {
        mbedtls_x509write_csr_init(&request);
        mbedtls_pk_init(&key);
    }
    ~CsrWriter() {
        mbedtls_x509write_csr_free(&request);
        mbedtls_pk_free(&key);
    }
    CsrWriter(const CsrWriter&) = delete;
    CsrWriter& operator=(const CsrWriter&) = delete;
    mbedtls_x509write_csr request;
    mbedtls_pk_context key;
};

// Writes the DER request for `psa_key` into the end of `buffer`; its length, or a negative error.
int write_csr(psa_key_id_t psa_key, const char* subject_name, uint8_t* buffer) {
    CsrWriter writer;
    int ret = mbedtls_x509write_csr_set_subject_name(&writer.request, subject_name);
    if (ret != 0) {
        ORVO_LOG_E(kTag, "Failed to set subject name for CSR: %d", ret);
        return ret;
    }
    ORVO_LOG_D(kTag, "Subject name set for CSR: %s", subject_name);
    mbedtls_x509write_csr_set_md_alg(&writer.request, MBEDTLS_MD_SHA256);
    // The key context refers to the PSA key by its id; the writer never receives the private key
    // bytes.
    ret = mbedtls_pk_setup_opaque(&writer.key, psa_key);
    if (ret != 0) {
        ORVO_LOG_E(kTag, "Failed to setup key context for CSR: %d", ret);
        // A positive code is mapped to -1, so callers can read any negative value as an error and
        // any other value as a length.
        return ret < 0 ? ret : -1;
    }
    ORVO_LOG_D(kTag, "Key context setup for CSR");
    mbedtls_x509write_csr_set_key(&writer.request, &writer.key);
    // mbedtls writes the DER at the end of the buffer and returns its length. The caller copies it
    // from `buffer + kCsrBufferSize - length`.
    ret = mbedtls_x509write_csr_der(&writer.request, buffer, kCsrBufferSize, mbedtls_psa_get_random,
                                    MBEDTLS_PSA_RANDOM_STATE);
    if (ret < 0) {
        ORVO_LOG_E(kTag, "Failed to generate CSR DER: %d", ret);
        return ret;
    }
    ORVO_LOG_D(kTag, "CSR DER generated successfully");
    return ret;
}

}  // namespace

OrvoHalCryptoPartitionArea orvo_hal_crypto_storage_get_partition_area(OrvoHalCryptoPartition partition) {
    // Fatal check on an out-of-range partition index.
    orvo_check(partition < OrvoHalCryptoPartitionMax);
    return kPartitions[partition];
}

OrvoHalCryptoKey* orvo_hal_crypto_storage_alloc(OrvoHalCryptoPartition partition) {
    orvo_check(partition < OrvoHalCryptoPartitionMax);
    auto* key = static_cast<OrvoHalCryptoKey*>(malloc(sizeof(OrvoHalCryptoKey)));  // zeroed
    // The magic value lets write accept the object. Capacity is the full data buffer. ADDRESS_NONE
    // makes get_next_key start at the partition's first record.
    key->header.magic_number = ORVO_HAL_CRYPTO_KEY_MAGIC_NUMBER;
    key->header.reserved = 0xFFFF;
    key->header.reserved1 = 0xFFFFFFFF;
    key->length = ORVO_HAL_CRYPTO_KEY_DATA_SIZE;
    key->partition = partition;
    key->address = ORVO_HAL_CRYPTO_ADDRESS_NONE;
    return key;
}

void orvo_hal_crypto_storage_free(OrvoHalCryptoKey* key) {
    // A null key is ignored; otherwise the whole object, key bytes included, is wiped before free.
    if (!key) return;
    mbedtls_platform_zeroize(key, sizeof(*key));
    free(key);
}

OrvoHalCryptoStatus orvo_hal_crypto_storage_write(OrvoHalCryptoKey* key) {
    orvo_check(key && key->header.magic_number == ORVO_HAL_CRYPTO_KEY_MAGIC_NUMBER);
    orvo_check(key->length <= ORVO_HAL_CRYPTO_KEY_DATA_SIZE && key->header.size <= key->length);
    const Partition& partition = partition_of(key);
    OrvoHalCryptoKeyHeader& header = key->header;
    // The place found must still be free when the record goes there: no other writer of the area meanwhile.
    const orvo_hal::CommonFlashLock lock;

    // The slot is sought for the size the record will take in flash, and a wrapped key that would not fit
    // the data buffer is refused before anything is written.
    const bool wrap = header.flags & OrvoHalCryptoKeyFlagWrap;
    // This is the size the record will take in flash. A 24-byte key to be wrapped needs 32 bytes;
    // a zero-size key cannot be wrapped.
    uint32_t stored_size = header.size;
    if (wrap) {
        stored_size = round_up_16(header.size);
        if (header.size == 0 || stored_size > key->length) {
            ORVO_LOG_E(kTag, "Key of %d bytes cannot be wrapped into a record",
                       static_cast<int>(header.size));
            return OrvoHalCryptoStatusFail;
        }
    }
    uint32_t slot = 0;
    // The slot is found before wrapping, so a full, duplicate or damaged partition returns with
    // the key data still plain.
    OrvoHalCryptoStatus status =
        orvo_hal_crypto_storage_find_empty_slot(partition, header.type, header.id, stored_size, &slot);
    if (status != OrvoHalCryptoStatusOk) return status;
    if (wrap) {
        // wrap_data replaces the data and sets header.size to the wrapped size, which is what gets
        // written.
        status = wrap_data(key, stored_size);
        if (status != OrvoHalCryptoStatusOk) return status;
    }

    header.crc32 = 0;
    // The CRC covers the data as stored, in wrapped form if wrapped.
    header.crc32 = record_crc(header, key->data);
    // The header is written first, then the data; a zero-size record writes only the header.
    if (!flash_write(slot, &header, kHeaderSize) ||
        (header.size > 0 && !flash_write(slot + kHeaderSize, key->data, header.size)))
        return OrvoHalCryptoStatusFail;

    // Read back: the header and the record's own data must be what was meant.
    auto check = sibling_of(key);
    OrvoHalCryptoKeyHeader written;
    if (!flash_read(slot, &written, kHeaderSize)) return OrvoHalCryptoStatusFail;
    // The size read back is bounded before it sets how much load_record reads into the check
    // buffer.
    if (written.size > ORVO_HAL_CRYPTO_KEY_DATA_SIZE || !load_record(check.key, slot, written))
        return OrvoHalCryptoStatusFail;
    status = OrvoHalCryptoStatusOk;
    // The header is compared byte for byte, and the data up to the written size.
    if (memcmp(&written, &header, kHeaderSize) != 0 || memcmp(check.key->data, key->data, header.size) != 0) {
        ORVO_LOG_E(kTag, "Failed to write key\r\n");
        status = OrvoHalCryptoStatusFailWrite;
    }
    // The address is recorded even on a failed comparison, so the caller knows where the record
    // landed.
    key->address = slot;
    return status;
}

OrvoHalCryptoStatus orvo_hal_crypto_storage_read(OrvoHalCryptoKey* key, OrvoHalCryptoKeyType type,
                                                 uint32_t id) {
    orvo_check(key);
    const Partition& partition = partition_of(key);
    OrvoHalCryptoKeyHeader header;
    // A linear walk returns the first record matching both type and id; write keeps that pair
    // unique.
    for (uint32_t address = partition.first;;) {
        switch (inspect(partition, address, header)) {
            case Slot::Record:
                if (header.type != type || header.id != id) {
                    address = next_position(address, header);
                    continue;
                }
                if (!load_record(key, address, header)) return OrvoHalCryptoStatusFail;
                // The address and contents are kept even when the CRC check below fails, so the
                // caller can still see which record failed.
                key->address = address;
                if (record_crc(key->header, key->data) != key->header.crc32) {
                    ORVO_LOG_E(kTag, "Error: Key CRC32 mismatch for read key\r\n");
                    return OrvoHalCryptoStatusErrorCrc;
                }
                return OrvoHalCryptoStatusOk;
            case Slot::ReadFailed:
                return OrvoHalCryptoStatusFail;
            // Nothing past damage can be found.
            case Slot::End:
            case Slot::PastPartition:
            case Slot::Damaged:
                return OrvoHalCryptoStatusNotFound;
        }
    }
}

OrvoHalCryptoStatus orvo_hal_crypto_storage_get_next_key(OrvoHalCryptoKey* key) {
    orvo_check(key);
    const Partition& partition = partition_of(key);
    uint32_t position = partition.first;
    // Continuing needs the header as it was loaded, because the next position comes from its size.
    if (key->address != ORVO_HAL_CRYPTO_ADDRESS_NONE) {
        orvo_check(key->address >= partition.first && key->address < partition.end);
        position = next_position(key->address, key->header);
    }
    // The partition ends here: the next partition's records are not this one's.
    OrvoHalCryptoKeyHeader header;
    switch (inspect(partition, position, header)) {
        case Slot::Record:
            // Unlike read, this hands back the record without checking its CRC.
            if (!load_record(key, position, header)) return OrvoHalCryptoStatusFail;
            key->address = position;
            return OrvoHalCryptoStatusOk;
        case Slot::End:
            return OrvoHalCryptoStatusNotFound;
        case Slot::PastPartition:
            // Running off the partition without finding erased flash means records fill it to the
            // end.
            return OrvoHalCryptoStatusStorageFull;
        case Slot::ReadFailed:
        case Slot::Damaged:
            return OrvoHalCryptoStatusFail;
    }
    return OrvoHalCryptoStatusFail;
}

OrvoHalCryptoStatus orvo_hal_crypto_storage_gen_asymmetric_pub_key(OrvoHalCryptoKey* key) {
    orvo_check(key);
    const uint32_t type = key->header.type;
    // Only plain private keys can be imported, and only for the two supported curves.
    orvo_check(type == OrvoHalCryptoKeyTypeEcdsaPriv224 || type == OrvoHalCryptoKeyTypeEcdsaPriv256);
    // PSA needs the raw key: a wrapped one would import as some other key.
    orvo_check(!(key->header.flags & OrvoHalCryptoKeyFlagWrap));
    const bool p256 = type == OrvoHalCryptoKeyTypeEcdsaPriv256;
    // Uncompressed points: 1 + 2 × 32 = 65 bytes for P-256, and 1 + 2 × 28 = 57 bytes for P-224.
    const size_t public_size = p256 ? 65 : 57;

    auto public_key = sibling_of(key);
    OrvoHalCryptoKeyHeader& header = public_key.key->header;
    header.type = p256 ? OrvoHalCryptoKeyTypeEcdsaPub256 : OrvoHalCryptoKeyTypeEcdsaPub224;
    header.size = static_cast<uint16_t>(public_size);
    header.id = key->header.id;
    // The public key is stored plain, so it inherits the private key's flags without the wrap
    // flag.
    header.flags = key->header.flags & ~static_cast<uint32_t>(OrvoHalCryptoKeyFlagWrap);

    if (!psa_start()) return OrvoHalCryptoStatusFail;
    PsaKey psa_key(key, p256 ? 256 : 224);
    if (!psa_key.valid()) return OrvoHalCryptoStatusFail;
    size_t exported = 0;
    const psa_status_t status =
        psa_export_public_key(psa_key.id(), public_key.key->data, public_key.key->length, &exported);
    if (status != PSA_SUCCESS) {
        ORVO_LOG_E(kTag, "Exporting a Public Key from Private key Failed with error: %ld",
                   static_cast<long>(status));
        return OrvoHalCryptoStatusFail;
    }
    ORVO_LOG_D(kTag, "Export Public Key from Private Key Success");
    // The key is destroyed here so that a failed destroy fails the call. The record is then stored
    // under the private key's id with the public type; a second call finds it and returns
    // Duplicate.
    if (exported != public_size || !psa_key.destroy()) return OrvoHalCryptoStatusFail;
    return orvo_hal_crypto_storage_write(public_key.key);
}

OrvoHalCryptoStatus orvo_hal_crypto_storage_gen_csr_der_ecdsa256(OrvoHalCryptoKey* key,
                                                                 const char* subject_name) {
    orvo_check(key && subject_name);
    // Only a raw 32-byte P-256 private key can back a request.
    orvo_check(key->header.type == OrvoHalCryptoKeyTypeEcdsaPriv256 && key->header.size == 32);
    orvo_check(!(key->header.flags & OrvoHalCryptoKeyFlagWrap));

    if (!psa_start()) return OrvoHalCryptoStatusFail;
    PsaKey psa_key(key, 256);
    if (!psa_key.valid()) return OrvoHalCryptoStatusFail;
    auto* buffer = static_cast<uint8_t*>(malloc(kCsrBufferSize));
    const int length = write_csr(psa_key.id(), subject_name, buffer);
    OrvoHalCryptoStatus status = OrvoHalCryptoStatusFail;
    // A negative result from write_csr fails this check and the next one, so the status stays
    // Fail.
    if (length > ORVO_HAL_CRYPTO_KEY_DATA_SIZE) {
        // A request longer than a record cannot be stored whole.
        ORVO_LOG_E(kTag, "CSR DER of %d bytes exceeds the key record", length);
    } else if (length >= 0) {
        auto csr = sibling_of(key);
        csr.key->header.type = OrvoHalCryptoKeyTypeCsrDerEcdsa256;
        csr.key->header.id = key->header.id;
        csr.key->header.size = static_cast<uint16_t>(length);
        // The DER occupies the last `length` bytes of the buffer.
        memcpy(csr.key->data, buffer + kCsrBufferSize - length, length);
        status = orvo_hal_crypto_storage_write(csr.key);
    }
    // Freed on every path after the allocation, including failures.
    free(buffer);
    return status;
}

sl_status_t orvo_hal_crypto_storage_wipe_partition(OrvoHalCryptoPartition partition) {
    const Partition area = orvo_hal_crypto_storage_get_partition_area(partition);
    // Not while a record is being appended there.
    const orvo_hal::CommonFlashLock lock;
    // The span covers the whole partition, for example 0x4000 bytes for partition 0.
    return sl_si91x_command_to_write_common_flash(area.first, nullptr, area.end - area.first, 1);
}

sl_status_t orvo_hal_crypto_storage_read_area(uint32_t address, uint32_t length, uint8_t* buffer) {
    // A raw read of any address: no partition bound and no flash lock.
    return sl_si91x_command_to_read_common_flash(address, length, buffer);
}
