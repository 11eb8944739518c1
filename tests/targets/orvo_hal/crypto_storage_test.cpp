// Key storage in the network processor's common flash: the record format and where records go, duplicates,
// full partitions, wrapped records, CRC checks, iteration, damaged storage and flash failures, public keys
// and signing requests, random bytes, and keys that outlive the chip.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "crypto_fixture.h"
#include "orvo_hal_crypto.h"
#include "orvo_hal_crypto_storage.h"
#include "openssl_csr.h"

using test::bytes;
using test::CryptoTest;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// Tests the key storage on the simulated network processor's common flash through the CryptoTest
// fixture's boot, nwp and log members. The helpers put, get and list each allocate a fresh key
// object, make one storage call, copy out the status, header, data and address, and free the
// object, so each test reads as a series of single-record operations. Flash bytes are compared
// against layouts and CRCs computed here, and damage or flash faults are injected through the
// simulated flash between calls. A parameterized suite at the end checks that calls breaking the
// storage's rules halt the chip.
class CryptoStorageTest : public CryptoTest {};

// The main partition runs from address 0 up to this bound: 16 KiB, room for sixteen full 1024-byte
// records.
constexpr uint32_t kMainEnd = 0x4000;
// The user partition begins where main ends; the exact-fit test shows it ends at 0x5000, so it
// holds four full records.
constexpr uint32_t kUserStart = 0x4000;
// 24 bytes of header fields covered by the CRC, then the 4-byte CRC itself, as the flash layout
// check in the first test builds them.
constexpr uint32_t kRecord = 28;  // header bytes
// The tests treat this as 996 bytes, so a record filled to the buffer takes 28 + 996 = 1024 bytes
// and full records sit 0x400 apart.
constexpr uint16_t kFullData = ORVO_HAL_CRYPTO_KEY_DATA_SIZE;

// The P-256 and P-224 key pairs of the deterministic ECDSA examples (RFC 6979, A.2.5 and A.2.4).
const char* const kP256Private = "C9AFA9D845BA75166B5C215767B1D6934E50C3DB36E89B127B8A622B120F6721";
const char* const kP256Public =
    "04 60FED4BA255A9D31C961EB74C6356D68C049B8923B61FA6CE669622E60F29FB6"
    "7903FE1008B8BC99A41AE9E95628BC64F2F1B20C2D7E9F5177A3C294D4462299";
const char* const kP224Private = "F220266E1105BFE3083E03EC7A3A654651F45E37167E88600BF257C1";
const char* const kP224Public =
    "04 00CF08DA5AD719E42707FA431292DEA11244D64FC51610D94B130D6C"
    "EEAB6F3DEBE455E3DBF85416F7030CBD94F34F2D6F232C69F3C1385A";

// Deterministic filler that differs by seed, e.g. pattern(3, 1) is {1, 14, 27}; values wrap modulo
// 256.
std::vector<uint8_t> pattern(size_t size, uint8_t seed) {
    std::vector<uint8_t> data(size);
    for (size_t i = 0; i < size; ++i)
        data[i] = static_cast<uint8_t>(seed + i * 13);
    return data;
}

// Status, address and header size read from the object after the write, so a wrapped record
// reports its stored size rather than the size asked for.
struct Put {
    OrvoHalCryptoStatus status;
    uint32_t address;
    uint16_t size;
};

// Writes one record through a fresh object.
Put put(OrvoHalCryptoPartition partition, uint32_t type, uint32_t id, const std::vector<uint8_t>& data,
        uint32_t flags = 0) {
    OrvoHalCryptoKey* key = orvo_hal_crypto_storage_alloc(partition);
    key->header.type = type;
    key->header.id = id;
    key->header.flags = flags;
    key->header.size = static_cast<uint16_t>(data.size());
    std::copy(data.begin(), data.end(), key->data);
    const OrvoHalCryptoStatus status = orvo_hal_crypto_storage_write(key);
    // Copied before the free because the object is gone afterwards.
    const Put result{status, key->address, key->header.size};
    orvo_hal_crypto_storage_free(key);
    return result;
}

// A read's outcome; data holds exactly header.size bytes even when the status is not Ok, which
// lets the CRC test inspect a damaged record's bytes.
struct Got {
    OrvoHalCryptoStatus status;
    OrvoHalCryptoKeyHeader header;
    std::vector<uint8_t> data;
    uint32_t address;
};

Got get(OrvoHalCryptoPartition partition, uint32_t type, uint32_t id) {
    OrvoHalCryptoKey* key = orvo_hal_crypto_storage_alloc(partition);
    const OrvoHalCryptoStatus status =
        orvo_hal_crypto_storage_read(key, static_cast<OrvoHalCryptoKeyType>(type), id);
    // The data is cut to the header's size, so bytes the object holds past it never show up in
    // comparisons.
    Got result{status, key->header, bytes(key->data, key->header.size), key->address};
    orvo_hal_crypto_storage_free(key);
    return result;
}

// Each record the iteration yielded, in flash order, plus the status that ended it.
struct Listing {
    std::vector<std::pair<uint32_t, uint32_t>> records;  // (type, id)
    std::vector<uint32_t> addresses;
    OrvoHalCryptoStatus end;
};

// Walks a partition with one object until get_next_key stops returning Ok; the tests expect
// NotFound after the last record or on an empty partition, StorageFull when records reach the
// partition's end, and Fail when storage is damaged or a read fails.
Listing list(OrvoHalCryptoPartition partition) {
    Listing listing;
    OrvoHalCryptoKey* key = orvo_hal_crypto_storage_alloc(partition);
    while ((listing.end = orvo_hal_crypto_storage_get_next_key(key)) == OrvoHalCryptoStatusOk) {
        listing.records.emplace_back(uint32_t{key->header.type}, uint32_t{key->header.id});
        listing.addresses.push_back(key->address);
    }
    orvo_hal_crypto_storage_free(key);
    return listing;
}

// Records of certificate type with ids from `first_id`, each taking 28 + `size` bytes.
void fill(OrvoHalCryptoPartition partition, int count, uint16_t size, uint32_t first_id = 1) {
    // Each record gets seed i, so records of one fill differ; ASSERT inside a void helper only
    // returns from the helper, so the calling test keeps running after a failed put.
    for (int i = 0; i < count; ++i)
        ASSERT_EQ(put(partition, OrvoHalCryptoKeyTypeCrtDerEcdsa256, first_id + i, pattern(size, i)).status,
                  OrvoHalCryptoStatusOk);
}

// True when every byte in [from, to) is 0xFF, the erased state of flash, i.e. nothing was
// programmed there.
bool erased(const std::vector<uint8_t>& flash, uint32_t from, uint32_t to) {
    return std::all_of(flash.begin() + from, flash.begin() + to, [](uint8_t b) { return b == 0xFF; });
}

// The zlib CRC-32, bit by bit (independent of the firmware's table-driven one).
uint32_t reference_crc32(const std::vector<uint8_t>& data) {
    // Reflected polynomial 0xEDB88320 with all-ones start value and a final inversion, one bit per
    // step.
    uint32_t crc = 0xFFFFFFFF;
    for (uint8_t byte : data) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (crc & 1 ? 0xEDB88320 : 0);
    }
    return ~crc;
}

// Little-endian byte order, e.g. 0x11223344 gives {0x44, 0x33, 0x22, 0x11}, matching how the CRC
// lies in flash.
std::vector<uint8_t> le32(uint32_t value) {
    return {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
}

}  // namespace

// Records go back to back from each partition's start, reads and iteration see only their own
// partition, and the first record's flash bytes match an independently built header, CRC and data.
TEST_F(CryptoStorageTest, RecordsArePackedFromThePartitionStartInTheFlashFormat) {
    const std::vector<uint8_t> key = pattern(32, 1);
    boot([&] {
        EXPECT_EQ(list(OrvoHalCryptoPartitionMain).end, OrvoHalCryptoStatusNotFound) << "empty";
        EXPECT_EQ(list(OrvoHalCryptoPartitionUser).end, OrvoHalCryptoStatusNotFound) << "empty";
        Put first = put(OrvoHalCryptoPartitionMain, OrvoHalCryptoKeyTypeEcdsaPriv256, 0x10, key);
        Put second =
            put(OrvoHalCryptoPartitionMain, OrvoHalCryptoKeyTypeCrtDerEcdsa256, 0x11, pattern(10, 2));
        Put user = put(OrvoHalCryptoPartitionUser, OrvoHalCryptoKeyTypeHmacSha256, 1, pattern(5, 3));
        EXPECT_EQ(first.status, OrvoHalCryptoStatusOk);
        // The first record starts at the main partition's first address; the second at 28 + 32 =
        // 60, right after it.
        EXPECT_EQ(first.address, 0x0000u);
        EXPECT_EQ(second.status, OrvoHalCryptoStatusOk);
        EXPECT_EQ(second.address, kRecord + 32);
        EXPECT_EQ(user.status, OrvoHalCryptoStatusOk);
        // The user partition's first record sits at its own start, not after the main records.
        EXPECT_EQ(user.address, kUserStart);

        Got got = get(OrvoHalCryptoPartitionMain, OrvoHalCryptoKeyTypeEcdsaPriv256, 0x10);
        EXPECT_EQ(got.status, OrvoHalCryptoStatusOk);
        EXPECT_EQ(got.data, key);
        EXPECT_EQ(got.address, 0u);
        got = get(OrvoHalCryptoPartitionUser, OrvoHalCryptoKeyTypeHmacSha256, 1);
        EXPECT_EQ(got.status, OrvoHalCryptoStatusOk);
        EXPECT_EQ(got.data, pattern(5, 3));
        EXPECT_EQ(get(OrvoHalCryptoPartitionUser, OrvoHalCryptoKeyTypeHmacSha256, 2).status,
                  OrvoHalCryptoStatusNotFound);
        EXPECT_EQ(get(OrvoHalCryptoPartitionMain, OrvoHalCryptoKeyTypeHmacSha256, 1).status,
                  OrvoHalCryptoStatusNotFound)
            << "partitions are separate";

        const Listing main = list(OrvoHalCryptoPartitionMain);
        // Iteration reports raw type numbers, so 8 and 12 here are the values of the private key
        // type and certificate type written above.
        EXPECT_EQ(main.records, (std::vector<std::pair<uint32_t, uint32_t>>{{8, 0x10}, {12, 0x11}}));
        EXPECT_EQ(main.addresses, (std::vector<uint32_t>{0, kRecord + 32}));
        EXPECT_EQ(main.end, OrvoHalCryptoStatusNotFound);
    });
    expect_clean_end();

    // The first record as it lies in flash.
    std::vector<uint8_t> header = bytes("4D4C4556 FFFF 2000 08000000 00000000 10000000 FFFFFFFF");
    // The CRC covers the 24 header bytes before it plus the whole data buffer, the unused tail as
    // zeros; a CRC over just the 32 key bytes would not match.
    std::vector<uint8_t> covered = header;
    covered.insert(covered.end(), key.begin(), key.end());
    covered.resize(24 + ORVO_HAL_CRYPTO_KEY_DATA_SIZE, 0);
    const std::vector<uint8_t> crc = le32(reference_crc32(covered));
    // The header gets its CRC appended, making it 28 bytes; then the data follows, 60 bytes in all
    // for the first record.
    header.insert(header.end(), crc.begin(), crc.end());
    header.insert(header.end(), key.begin(), key.end());
    const std::vector<uint8_t>& flash = nwp().common_flash().contents();
    EXPECT_EQ(std::vector<uint8_t>(flash.begin(), flash.begin() + 60), header);
    // The second record spans 60 to 98; every byte after it up to the partition's end must still
    // be erased.
    EXPECT_TRUE(erased(flash, 60 + kRecord + 10, kMainEnd));
    // The key's hex form must not appear anywhere in the log captured during the run.
    EXPECT_THAT(log, Not(HasSubstr(test::to_hex(key)))) << "no key material in the log";
}

// A record with a type and id already in the same partition is refused; type and partition each
// take part in the match.
TEST_F(CryptoStorageTest, ASecondRecordWithTheSameTypeAndIdIsADuplicate) {
    boot([&] {
        EXPECT_EQ(
            put(OrvoHalCryptoPartitionMain, OrvoHalCryptoKeyTypeEcdsaPriv256, 0x10, pattern(32, 1)).status,
            OrvoHalCryptoStatusOk);
        // The refused write leaves the first record's data in place, as the read at the end shows.
        EXPECT_EQ(
            put(OrvoHalCryptoPartitionMain, OrvoHalCryptoKeyTypeEcdsaPriv256, 0x10, pattern(32, 9)).status,
            OrvoHalCryptoStatusDuplicate);
        EXPECT_EQ(
            put(OrvoHalCryptoPartitionMain, OrvoHalCryptoKeyTypeEcdsaPub256, 0x10, pattern(65, 1)).status,
            OrvoHalCryptoStatusOk)
            << "another type, same id";
        EXPECT_EQ(
            put(OrvoHalCryptoPartitionUser, OrvoHalCryptoKeyTypeEcdsaPriv256, 0x10, pattern(32, 1)).status,
            OrvoHalCryptoStatusOk)
            << "another partition";
        const Listing main = list(OrvoHalCryptoPartitionMain);
        // 10 is the public key type's number, stored at the next address with the same id.
        EXPECT_EQ(main.records, (std::vector<std::pair<uint32_t, uint32_t>>{{8, 0x10}, {10, 0x10}}));
        EXPECT_EQ(get(OrvoHalCryptoPartitionMain, OrvoHalCryptoKeyTypeEcdsaPriv256, 0x10).data,
                  pattern(32, 1));
    });
    expect_clean_end();
    // The log line includes the type number and the id as eight hex digits.
    EXPECT_THAT(
        log, HasSubstr("[E][OrvoHalCryptoStorage] \x1b[0mKey with type 8 and id 0x00000010 already exists"));
}

// A full partition refuses even a one-byte record, and iteration over it ends with StorageFull
// instead of NotFound.
TEST_F(CryptoStorageTest, AFullPartitionRefusesTheNextRecordAndIteratesToItsEnd) {
    boot([&] {
        // Four records of 28 + 996 bytes fill the 4 KiB user partition exactly.
        fill(OrvoHalCryptoPartitionUser, 4, kFullData);
        EXPECT_EQ(put(OrvoHalCryptoPartitionUser, OrvoHalCryptoKeyTypeAes128, 1, pattern(1, 0)).status,
                  OrvoHalCryptoStatusStorageFull);
        const Listing user = list(OrvoHalCryptoPartitionUser);
        // Four records 0x400 apart, the last ending exactly at 0x5000.
        EXPECT_EQ(user.addresses, (std::vector<uint32_t>{0x4000, 0x4400, 0x4800, 0x4C00}));
        EXPECT_EQ(user.end, OrvoHalCryptoStatusStorageFull) << "the end of the partition";
    });
    expect_clean_end();
    EXPECT_THAT(log, HasSubstr("No free space for key storage"));
}

// Three full records take 3072 bytes and a 900-byte one 928 more, so 4096 - 4000 = 96 bytes
// remain.
TEST_F(CryptoStorageTest, ARecordThatWouldEndPastThePartitionIsRefused) {
    boot([&] {
        fill(OrvoHalCryptoPartitionUser, 3, kFullData);
        fill(OrvoHalCryptoPartitionUser, 1, 900, 10);  // 96 bytes left
        // 28 + 69 = 97 bytes, one more than is left.
        EXPECT_EQ(put(OrvoHalCryptoPartitionUser, OrvoHalCryptoKeyTypeAes128, 1, pattern(69, 0)).status,
                  OrvoHalCryptoStatusStorageFull);
        const Put last = put(OrvoHalCryptoPartitionUser, OrvoHalCryptoKeyTypeAes128, 1, pattern(68, 0));
        EXPECT_EQ(last.status, OrvoHalCryptoStatusOk) << "exactly to the last address";
        // 28 + 68 = 96 bytes fills the remainder, ending at the partition's last address plus one.
        EXPECT_EQ(last.address + kRecord + 68, 0x5000u);
    });
    expect_clean_end();
    EXPECT_THAT(log, HasSubstr("Key exceeds storage limits"));
}

// Wrapping stores more bytes than the plain key: 20 bytes become 32, and the layout, read-back and
// next address all use the 32.
TEST_F(CryptoStorageTest, AWrappedRecordIsStoredAtItsWrappedSize) {
    const std::vector<uint8_t> plain = pattern(20, 5);
    boot([&] {
        const Put wrapped =
            put(OrvoHalCryptoPartitionMain, OrvoHalCryptoKeyTypeAes128, 1, plain, OrvoHalCryptoKeyFlagWrap);
        EXPECT_EQ(wrapped.status, OrvoHalCryptoStatusOk);
        EXPECT_EQ(wrapped.size, 32);
        const Got got = get(OrvoHalCryptoPartitionMain, OrvoHalCryptoKeyTypeAes128, 1);
        EXPECT_EQ(got.status, OrvoHalCryptoStatusOk);
        EXPECT_EQ(got.header.size, 32);
        EXPECT_EQ(got.header.flags, uint32_t{OrvoHalCryptoKeyFlagWrap});
        // The first 20 stored bytes differ from the plain key.
        EXPECT_NE(std::vector<uint8_t>(got.data.begin(), got.data.begin() + 20), plain);
        // The plain record starts at 28 + 32 = 60, after the wrapped record's stored size.
        EXPECT_EQ(put(OrvoHalCryptoPartitionMain, OrvoHalCryptoKeyTypeAes128, 2, plain).address, kRecord + 32)
            << "the next record follows the wrapped size";
    });
    expect_clean_end();
    const std::vector<uint8_t>& flash = nwp().common_flash().contents();
    // Searching the first record's 60 bytes of flash for the plain key must find nothing, i.e.
    // return the range's end.
    EXPECT_EQ(std::search(flash.begin(), flash.begin() + kRecord + 32, plain.begin(), plain.end()),
              flash.begin() + kRecord + 32)
        << "the wrapped record does not hold the key in the clear";
}

// A wrapped HMAC key and a wrapped P-256 key are stored, read back, and handed to the crypto
// engine in wrapping mode; both must still give correct results.
TEST_F(CryptoStorageTest, StoredWrappedKeysWorkWithTheEngine) {
    boot([&] {
        // An HMAC key wraps with its own mode and reports its wrapped length (RFC 2202 test case 1).
        ASSERT_EQ(put(OrvoHalCryptoPartitionMain, OrvoHalCryptoKeyTypeHmacSha1, 1,
                      std::vector<uint8_t>(20, 0x0b), OrvoHalCryptoKeyFlagWrap)
                      .status,
                  OrvoHalCryptoStatusOk);
        Got hmac_key = get(OrvoHalCryptoPartitionMain, OrvoHalCryptoKeyTypeHmacSha1, 1);
        ASSERT_EQ(hmac_key.status, OrvoHalCryptoStatusOk);
        // 20 key bytes are stored as 32 after wrapping.
        EXPECT_EQ(hmac_key.header.size, 32);
        OrvoHalCryptoHmac* hmac =
            orvo_hal_crypto_hmac_init(OrvoHalCryptoHmacShaModeSha1, hmac_key.data.data(),
                                      hmac_key.data.size(), OrvoHalCryptoWrappingModeOn);
        uint8_t message[] = "Hi There";
        uint8_t digest[20];
        ASSERT_TRUE(orvo_hal_crypto_hmac_digest(hmac, message, 8, digest, 20));
        orvo_hal_crypto_hmac_deinit(hmac);
        // The digest must equal the known answer for a key of twenty 0x0b bytes and "Hi There",
        // which only works if the engine unwraps the stored bytes.
        EXPECT_EQ(bytes(digest, 20), bytes("b617318655057264e28bc0b6fb378c8ef146be00"));

        // A P-256 key: its public key first (from the plain key), then the key itself wrapped; signing
        // with the stored wrapped key verifies with the stored public key.
        OrvoHalCryptoKey* key = orvo_hal_crypto_storage_alloc(OrvoHalCryptoPartitionMain);
        key->header.type = OrvoHalCryptoKeyTypeEcdsaPriv256;
        key->header.id = 0x20;
        key->header.size = 32;
        const std::vector<uint8_t> private_key = bytes(kP256Private);
        std::copy(private_key.begin(), private_key.end(), key->data);
        // Besides returning Ok, this stores a public key record of the public type under the same
        // id, which the read below finds.
        ASSERT_EQ(orvo_hal_crypto_storage_gen_asymmetric_pub_key(key), OrvoHalCryptoStatusOk);
        key->header.flags = OrvoHalCryptoKeyFlagWrap;
        // The same object, now flagged for wrapping, writes the private key after its public key
        // record.
        ASSERT_EQ(orvo_hal_crypto_storage_write(key), OrvoHalCryptoStatusOk);
        orvo_hal_crypto_storage_free(key);

        Got stored = get(OrvoHalCryptoPartitionMain, OrvoHalCryptoKeyTypeEcdsaPriv256, 0x20);
        Got public_key = get(OrvoHalCryptoPartitionMain, OrvoHalCryptoKeyTypeEcdsaPub256, 0x20);
        ASSERT_EQ(stored.status, OrvoHalCryptoStatusOk);
        ASSERT_EQ(public_key.status, OrvoHalCryptoStatusOk);
        // The 65-byte public key must equal the known one for this private key.
        EXPECT_EQ(public_key.data, bytes(kP256Public));
        OrvoHalCryptoEcdsa* signer = orvo_hal_crypto_ecdsa_sign_init(
            OrvoHalCryptoEcdsaModeSha256, stored.data.data(), 32, OrvoHalCryptoWrappingModeOn);
        uint8_t signature[ORVO_HAL_CRYPTO_ECDSA_SIGNATURE_MAX];
        size_t length = sizeof(signature);
        ASSERT_TRUE(orvo_hal_crypto_ecdsa_sign(signer, message, 8, signature, &length));
        orvo_hal_crypto_ecdsa_deinit(signer);
        OrvoHalCryptoEcdsa* verifier =
            orvo_hal_crypto_ecdsa_verify_init(OrvoHalCryptoEcdsaModeSha256, public_key.data.data(), 65);
        EXPECT_TRUE(
            orvo_hal_crypto_ecdsa_verify(verifier, message, 8, signature, static_cast<uint16_t>(length)));
        orvo_hal_crypto_ecdsa_deinit(verifier);
    });
    expect_clean_end();
}

// For both curves, the public key record derived from a private key matches the known key pair and
// carries no flags.
TEST_F(CryptoStorageTest, PublicKeysAreDerivedFromStoredPrivateKeys) {
    struct Case {
        OrvoHalCryptoKeyType type;
        const char* private_key;
        OrvoHalCryptoKeyType public_type;
        const char* public_key;
    };
    boot([&] {
        // Each case stores under id 7 in the user partition; the two types differ, so the second
        // is no duplicate of the first.
        for (const Case& c : {Case{OrvoHalCryptoKeyTypeEcdsaPriv256, kP256Private,
                                   OrvoHalCryptoKeyTypeEcdsaPub256, kP256Public},
                              Case{OrvoHalCryptoKeyTypeEcdsaPriv224, kP224Private,
                                   OrvoHalCryptoKeyTypeEcdsaPub224, kP224Public}}) {
            OrvoHalCryptoKey* key = orvo_hal_crypto_storage_alloc(OrvoHalCryptoPartitionUser);
            const std::vector<uint8_t> private_key = bytes(c.private_key);
            key->header.type = c.type;
            key->header.id = 7;
            key->header.size = static_cast<uint16_t>(private_key.size());
            std::copy(private_key.begin(), private_key.end(), key->data);
            EXPECT_EQ(orvo_hal_crypto_storage_gen_asymmetric_pub_key(key), OrvoHalCryptoStatusOk);
            orvo_hal_crypto_storage_free(key);
            const Got got = get(OrvoHalCryptoPartitionUser, c.public_type, 7);
            EXPECT_EQ(got.status, OrvoHalCryptoStatusOk);
            EXPECT_EQ(got.data, bytes(c.public_key)) << "type " << c.type;
            EXPECT_EQ(got.header.flags, 0u);
        }
        // A key that is not a valid scalar does not import.
        OrvoHalCryptoKey* key = orvo_hal_crypto_storage_alloc(OrvoHalCryptoPartitionUser);
        key->header.type = OrvoHalCryptoKeyTypeEcdsaPriv256;
        key->header.id = 8;
        key->header.size = 32;
        // The object's data is never set here, and the existing note calls it all zeros; deriving
        // a public key from it fails.
        EXPECT_EQ(orvo_hal_crypto_storage_gen_asymmetric_pub_key(key), OrvoHalCryptoStatusFail)
            << "all zeros";
        orvo_hal_crypto_storage_free(key);
        // The failed derivation stores nothing.
        EXPECT_EQ(get(OrvoHalCryptoPartitionUser, OrvoHalCryptoKeyTypeEcdsaPub256, 8).status,
                  OrvoHalCryptoStatusNotFound);
    });
    expect_clean_end();
    EXPECT_THAT(log,
                HasSubstr("[D][OrvoHalCryptoStorage] \x1b[0mExport Public Key from Private Key Success"));
    // The import failure is logged with the library's status number.
    EXPECT_THAT(log, HasSubstr("[E][OrvoHalCryptoStorage] \x1b[0mImport Key failed with error: status -135"));
    // Not even the first 16 hex digits of the private key may appear in the log.
    EXPECT_THAT(log, Not(HasSubstr(std::string(kP256Private).substr(0, 16))));
}

// A byte changed after writing makes the read report a CRC error, in data or in header fields
// alike, while iteration still lists the record.
TEST_F(CryptoStorageTest, AChangedByteInFlashReadsAsACrcError) {
    boot([&] {
        ASSERT_EQ(put(OrvoHalCryptoPartitionMain, OrvoHalCryptoKeyTypeAes256, 1, pattern(32, 1)).status,
                  OrvoHalCryptoStatusOk);
        ASSERT_EQ(put(OrvoHalCryptoPartitionMain, OrvoHalCryptoKeyTypeAes256, 2, pattern(32, 2)).status,
                  OrvoHalCryptoStatusOk);
        const uint32_t second = kRecord + 32;
        // A data byte of the first record, the flags of the second.
        nwp().common_flash().corrupt(kRecord + 5, 0x00);
        // The second record starts at 60, so this is offset 12 of its header.
        nwp().common_flash().corrupt(second + 12, 0x80);
        Got got = get(OrvoHalCryptoPartitionMain, OrvoHalCryptoKeyTypeAes256, 1);
        EXPECT_EQ(got.status, OrvoHalCryptoStatusErrorCrc);
        // The damaged byte is visible in the returned data despite the error status.
        EXPECT_EQ(got.data[5], 0x00) << "the data is still handed over";
        EXPECT_EQ(get(OrvoHalCryptoPartitionMain, OrvoHalCryptoKeyTypeAes256, 2).status,
                  OrvoHalCryptoStatusErrorCrc);
        // Both records are still listed, so get_next_key does not check the CRC.
        EXPECT_EQ(list(OrvoHalCryptoPartitionMain).records.size(), 2u) << "iteration does not check the CRC";
    });
    expect_clean_end();
    EXPECT_THAT(log,
                HasSubstr("[E][OrvoHalCryptoStorage] \x1b[0mError: Key CRC32 mismatch for read key\r\n"));
}

// Before writing, the free space the new record would occupy is checked for erased flash; a
// programmed byte there refuses only records that would cover it.
TEST_F(CryptoStorageTest, AProgrammedByteInTheFreeAreaRefusesARecordThatWouldCoverIt) {
    boot([&] {
        ASSERT_EQ(put(OrvoHalCryptoPartitionMain, OrvoHalCryptoKeyTypeAes256, 1, pattern(32, 1)).status,
                  OrvoHalCryptoStatusOk);
        const uint32_t next = kRecord + 32;
        // Damage past the last record, inside the data of where the next one goes.
        nwp().common_flash().corrupt(next + kRecord + 20, 0x00);
        const std::vector<uint8_t> before = nwp().common_flash().contents();
        // A 32-byte record would span 60 to 120 and cover byte 108.
        EXPECT_EQ(put(OrvoHalCryptoPartitionMain, OrvoHalCryptoKeyTypeAes256, 2, pattern(32, 2)).status,
                  OrvoHalCryptoStatusFail);
        // The refusal comes before any programming: the whole flash is unchanged.
        EXPECT_EQ(nwp().common_flash().contents(), before) << "nothing is written";
        EXPECT_EQ(get(OrvoHalCryptoPartitionMain, OrvoHalCryptoKeyTypeAes256, 2).status,
                  OrvoHalCryptoStatusNotFound);
        // A record that ends before the damage still fits, and reads back whole.
        EXPECT_EQ(put(OrvoHalCryptoPartitionMain, OrvoHalCryptoKeyTypeAes128, 3, pattern(16, 3)).status,
                  OrvoHalCryptoStatusOk);
        // A 16-byte record spans 60 to 104, ending before byte 108, so it is written at 60 and
        // reads back with a good CRC.
        const Got got = get(OrvoHalCryptoPartitionMain, OrvoHalCryptoKeyTypeAes128, 3);
        EXPECT_EQ(got.status, OrvoHalCryptoStatusOk);
        EXPECT_EQ(got.data, pattern(16, 3));
        EXPECT_EQ(get(OrvoHalCryptoPartitionMain, OrvoHalCryptoKeyTypeAes256, 1).status,
                  OrvoHalCryptoStatusOk);
    });
    expect_clean_end();
    // The log names the address where the record would have gone, 60.
    EXPECT_THAT(log, HasSubstr("Failed to find a clean place for key storage: 60"));
}

// Free space is checked against the wrapped size, not the size asked for, and a refused record
// does not spill into the next partition.
TEST_F(CryptoStorageTest, TheSlotIsSoughtForTheWrappedSize) {
    boot([&] {
        ASSERT_EQ(put(OrvoHalCryptoPartitionUser, OrvoHalCryptoKeyTypeAes128, 1, pattern(16, 1)).status,
                  OrvoHalCryptoStatusOk);
        // Main keeps 48 bytes: room for a 20-byte record, not for one wrapped to 32.
        fill(OrvoHalCryptoPartitionMain, 15, kFullData);
        // Fifteen full records take 15360 bytes; this one takes 1024 - 48 = 976, leaving 16384 -
        // 16336 = 48 bytes.
        fill(OrvoHalCryptoPartitionMain, 1, 1024 - 48 - kRecord, 100);
        // 20 bytes wrap to 32, so 28 + 32 = 60 bytes are needed but only 48 remain.
        EXPECT_EQ(put(OrvoHalCryptoPartitionMain, OrvoHalCryptoKeyTypeAes128, 2, pattern(20, 2),
                      OrvoHalCryptoKeyFlagWrap)
                      .status,
                  OrvoHalCryptoStatusStorageFull);
        EXPECT_EQ(get(OrvoHalCryptoPartitionUser, OrvoHalCryptoKeyTypeAes128, 1).status,
                  OrvoHalCryptoStatusOk)
            << "the next partition's first record is intact";
        // 28 + 20 = 48 bytes fills the remainder exactly.
        EXPECT_EQ(put(OrvoHalCryptoPartitionMain, OrvoHalCryptoKeyTypeAes128, 2, pattern(20, 2)).status,
                  OrvoHalCryptoStatusOk)
            << "unwrapped it fits exactly";
    });
    expect_clean_end();
}

// A record whose wrapped form would not fit the data buffer is refused without any flash write, as
// is an empty key flagged for wrapping.
TEST_F(CryptoStorageTest, AWrappedRecordTooLargeForTheBufferIsRefusedBeforeAnythingIsWritten) {
    boot([&] {
        // 993 and 996 bytes are refused while 992 is stored unchanged in size.
        for (size_t size : {993, 996}) {
            EXPECT_EQ(put(OrvoHalCryptoPartitionMain, OrvoHalCryptoKeyTypeCrtDerEcdsa256, 1, pattern(size, 1),
                          OrvoHalCryptoKeyFlagWrap)
                          .status,
                      OrvoHalCryptoStatusFail)
                << size;
        }
        EXPECT_EQ(put(OrvoHalCryptoPartitionMain, OrvoHalCryptoKeyTypeAes128, 1, {}, OrvoHalCryptoKeyFlagWrap)
                      .status,
                  OrvoHalCryptoStatusFail)
            << "an empty key has nothing to wrap";
        // None of the three refused writes left a record behind.
        EXPECT_EQ(list(OrvoHalCryptoPartitionMain).end, OrvoHalCryptoStatusNotFound) << "nothing written";
        const Put largest = put(OrvoHalCryptoPartitionMain, OrvoHalCryptoKeyTypeCrtDerEcdsa256, 1,
                                pattern(992, 1), OrvoHalCryptoKeyFlagWrap);
        EXPECT_EQ(largest.status, OrvoHalCryptoStatusOk);
        EXPECT_EQ(largest.size, 992);
    });
    expect_clean_end();
    // Only the single 992-byte record was programmed; the rest of main is still erased.
    EXPECT_TRUE(erased(nwp().common_flash().contents(), kRecord + 992, kMainEnd));
}

// Sixteen full records end exactly at the main partition's bound; iteration stops there with
// StorageFull and does not walk on into the user partition.
TEST_F(CryptoStorageTest, IterationStopsAtThePartitionsEnd) {
    boot([&] {
        fill(OrvoHalCryptoPartitionMain, 16, kFullData);  // exactly to 0x3FFF
        ASSERT_EQ(put(OrvoHalCryptoPartitionUser, OrvoHalCryptoKeyTypeAes128, 0x99, pattern(16, 1)).status,
                  OrvoHalCryptoStatusOk);
        const Listing main = list(OrvoHalCryptoPartitionMain);
        EXPECT_EQ(main.records.size(), 16u);
        // The last main record sits at 0x4000 - 0x400 = 0x3C00.
        EXPECT_EQ(main.addresses.back(), kMainEnd - 1024);
        EXPECT_EQ(main.end, OrvoHalCryptoStatusStorageFull);
        // The user record is not reachable through the main partition.
        EXPECT_EQ(get(OrvoHalCryptoPartitionMain, OrvoHalCryptoKeyTypeAes128, 0x99).status,
                  OrvoHalCryptoStatusNotFound);
    });
    expect_clean_end();
}

// Reading into an object that held a longer record clears the old tail, and a write uses only
// header.size bytes of whatever the object holds.
TEST_F(CryptoStorageTest, AReusedRecordObjectReadsAndWritesOnlyItsOwnBytes) {
    boot([&] {
        ASSERT_EQ(
            put(OrvoHalCryptoPartitionMain, OrvoHalCryptoKeyTypeCrtDerEcdsa256, 1, pattern(500, 1)).status,
            OrvoHalCryptoStatusOk);
        ASSERT_EQ(put(OrvoHalCryptoPartitionMain, OrvoHalCryptoKeyTypeAes128, 2, pattern(16, 2)).status,
                  OrvoHalCryptoStatusOk);
        OrvoHalCryptoKey* key = orvo_hal_crypto_storage_alloc(OrvoHalCryptoPartitionMain);
        ASSERT_EQ(orvo_hal_crypto_storage_read(key, OrvoHalCryptoKeyTypeCrtDerEcdsa256, 1),
                  OrvoHalCryptoStatusOk);
        EXPECT_EQ(orvo_hal_crypto_storage_read(key, OrvoHalCryptoKeyTypeAes128, 2), OrvoHalCryptoStatusOk)
            << "a shorter record into an object that held a longer one";
        EXPECT_EQ(bytes(key->data, 16), pattern(16, 2));
        // The byte right after the 16-byte record must be zero, not byte 16 of the 500-byte
        // record.
        EXPECT_EQ(key->data[16], 0) << "the rest is zeros, not the earlier record";

        // The object still holds 500 bytes of an earlier record past the new size.
        ASSERT_EQ(orvo_hal_crypto_storage_read(key, OrvoHalCryptoKeyTypeCrtDerEcdsa256, 1),
                  OrvoHalCryptoStatusOk);
        // Type, id and size are changed in place; the data buffer still holds all 500 bytes of the
        // certificate.
        key->header.type = OrvoHalCryptoKeyTypeAes256;
        key->header.id = 3;
        key->header.size = 32;
        EXPECT_EQ(orvo_hal_crypto_storage_write(key), OrvoHalCryptoStatusOk);
        orvo_hal_crypto_storage_free(key);
        const Got got = get(OrvoHalCryptoPartitionMain, OrvoHalCryptoKeyTypeAes256, 3);
        EXPECT_EQ(got.status, OrvoHalCryptoStatusOk);
        // Only the first 32 bytes were written, and pattern(500, 1) starts with the same bytes as
        // pattern(32, 1).
        EXPECT_EQ(got.data, pattern(32, 1));
    });
    expect_clean_end();
}

// Records with a broken magic number or an impossible size stop reads, iteration and writes with
// an error and a log line naming the address, but do not halt.
TEST_F(CryptoStorageTest, DamagedStorageIsReportedWithoutHaltingTheChip) {
    boot([&] {
        fill(OrvoHalCryptoPartitionMain, 3, 40);
        // Each record takes 28 + 40 = 68 bytes, so the second starts at 68 and the third at 136.
        const uint32_t second = kRecord + 40;
        const uint32_t third = 2 * (kRecord + 40);
        // The third record's size beyond the buffer, then the second's magic number broken.
        nwp().common_flash().corrupt(third + 6, 0xFF);
        nwp().common_flash().corrupt(third + 7, 0x7F);
        // The damaged third record is not found, while the two before it still are.
        EXPECT_EQ(get(OrvoHalCryptoPartitionMain, OrvoHalCryptoKeyTypeCrtDerEcdsa256, 3).status,
                  OrvoHalCryptoStatusNotFound);
        Listing listing = list(OrvoHalCryptoPartitionMain);
        EXPECT_EQ(listing.records.size(), 2u);
        // Iteration yields the two good records, then ends with Fail at the damaged one.
        EXPECT_EQ(listing.end, OrvoHalCryptoStatusFail);

        // The second record's first byte, part of its magic number, is changed.
        nwp().common_flash().corrupt(second, 0x00);
        EXPECT_EQ(get(OrvoHalCryptoPartitionMain, OrvoHalCryptoKeyTypeCrtDerEcdsa256, 1).status,
                  OrvoHalCryptoStatusOk);
        EXPECT_EQ(get(OrvoHalCryptoPartitionMain, OrvoHalCryptoKeyTypeCrtDerEcdsa256, 2).status,
                  OrvoHalCryptoStatusNotFound);
        // Writing needs to walk past every record to the free space, so damage in the way refuses
        // the write.
        EXPECT_EQ(put(OrvoHalCryptoPartitionMain, OrvoHalCryptoKeyTypeAes128, 9, pattern(16, 0)).status,
                  OrvoHalCryptoStatusFail);
        listing = list(OrvoHalCryptoPartitionMain);
        // Only the first record remains reachable by iteration.
        EXPECT_EQ(listing.records.size(), 1u);
        EXPECT_EQ(listing.end, OrvoHalCryptoStatusFail);
    });
    expect_clean_end();
    // 0x44 is 68 and 0x88 is 136, the second and third records' addresses.
    EXPECT_THAT(log, HasSubstr("Damaged key storage at 0x00000044"));
    EXPECT_THAT(log, HasSubstr("Damaged key storage at 0x00000088"));
}

// Read and write failures from the simulated flash surface as status codes and log lines, and a
// write whose data is lost is caught by reading the record back.
TEST_F(CryptoStorageTest, FlashFailuresAreReported) {
    boot([&] {
        auto& flash = nwp().common_flash();
        // The next flash read fails once with the given status; the write fails, so writing reads
        // flash before it programs anything.
        flash.read_faults().set({.count = 1, .status = 0x55});
        EXPECT_EQ(put(OrvoHalCryptoPartitionMain, OrvoHalCryptoKeyTypeAes128, 1, pattern(16, 1)).status,
                  OrvoHalCryptoStatusFail);
        flash.write_faults().set({.count = 1, .status = 0x66});
        // A failing program also leaves no record, as the listing below shows.
        EXPECT_EQ(put(OrvoHalCryptoPartitionMain, OrvoHalCryptoKeyTypeAes128, 1, pattern(16, 1)).status,
                  OrvoHalCryptoStatusFail);
        EXPECT_EQ(list(OrvoHalCryptoPartitionMain).end, OrvoHalCryptoStatusNotFound) << "nothing written";

        // The header is programmed, the data lost on the way: the read-back shows it, and the record
        // stays (the next one goes after it).
        flash.write_faults().set({.skip = 1, .count = 1, .status = SL_STATUS_OK});
        const Put lost = put(OrvoHalCryptoPartitionMain, OrvoHalCryptoKeyTypeAes128, 1, pattern(16, 1));
        EXPECT_EQ(lost.status, OrvoHalCryptoStatusFailWrite);
        EXPECT_EQ(lost.address, 0u);
        // The header is in flash but its data is not, so the stored CRC does not match the data
        // read back.
        EXPECT_EQ(get(OrvoHalCryptoPartitionMain, OrvoHalCryptoKeyTypeAes128, 1).status,
                  OrvoHalCryptoStatusErrorCrc);
        // The half-written record still takes its 28 + 16 = 44 bytes; the next record starts after
        // it.
        EXPECT_EQ(put(OrvoHalCryptoPartitionMain, OrvoHalCryptoKeyTypeAes128, 2, pattern(16, 2)).address,
                  kRecord + 16);

        // One failing read makes a read fail with Fail.
        flash.read_faults().set({.count = 1, .status = 0x77});
        EXPECT_EQ(get(OrvoHalCryptoPartitionMain, OrvoHalCryptoKeyTypeAes128, 2).status,
                  OrvoHalCryptoStatusFail);
        // The fault is armed again because the previous one was used up; iteration then ends with
        // Fail.
        flash.read_faults().set({.count = 1, .status = 0x77});
        EXPECT_EQ(list(OrvoHalCryptoPartitionMain).end, OrvoHalCryptoStatusFail);
    });
    expect_clean_end();
    EXPECT_THAT(
        log, HasSubstr("[E][OrvoHalCryptoStorage] \x1b[0mFailed to read from NWP flash: 0x00000055\r\n\r\n"));
    EXPECT_THAT(
        log, HasSubstr("[E][OrvoHalCryptoStorage] \x1b[0mFailed to write to NWP flash: 0x00000066\r\n\r\n"));
    EXPECT_THAT(log, HasSubstr("[E][OrvoHalCryptoStorage] \x1b[0mFailed to write key\r\n\r\n"));
}

// A signing request built from a random private key is stored under its own type and id, carries
// the stored public key, and passes an outside OpenSSL check of its signature and subject.
TEST_F(CryptoStorageTest, SigningRequestsAreStoredAndVerify) {
    std::vector<uint8_t> csr;
    std::vector<uint8_t> public_key;
    boot([&] {
        OrvoHalCryptoKey* key = orvo_hal_crypto_storage_alloc(OrvoHalCryptoPartitionMain);
        key->header.type = OrvoHalCryptoKeyTypeEcdsaPriv256;
        key->header.id = 0x30;
        key->header.size = 32;
        // The private key is 32 random bytes straight into the object's data.
        ASSERT_EQ(orvo_hal_crypto_storage_gen_random_buf(key->data, 32), OrvoHalCryptoStatusOk);
        ASSERT_EQ(orvo_hal_crypto_storage_gen_asymmetric_pub_key(key), OrvoHalCryptoStatusOk);
        // The request is stored as a record of the signing-request type with the private key's id
        // 0x30.
        ASSERT_EQ(orvo_hal_crypto_storage_gen_csr_der_ecdsa256(key, "CN=Tavibox Test, O=Velmo"),
                  OrvoHalCryptoStatusOk);
        // The default subject of the provisioning command is accepted too.
        key->header.id = 0x31;
        // The id is changed first so this second request is stored under 0x31 and is not refused
        // as a duplicate of 0x30.
        EXPECT_EQ(orvo_hal_crypto_storage_gen_csr_der_ecdsa256(
                      key, "CN=Default Subject, O=Default Org, C=Default Country"),
                  OrvoHalCryptoStatusOk);
        orvo_hal_crypto_storage_free(key);
        const Got request = get(OrvoHalCryptoPartitionMain, OrvoHalCryptoKeyTypeCsrDerEcdsa256, 0x30);
        ASSERT_EQ(request.status, OrvoHalCryptoStatusOk);
        // Data is copied out inside boot; the OpenSSL check runs after the run has ended.
        csr = request.data;
        public_key = get(OrvoHalCryptoPartitionMain, OrvoHalCryptoKeyTypeEcdsaPub256, 0x30).data;
    });
    expect_clean_end();
    EXPECT_THAT(
        log,
        HasSubstr("[D][OrvoHalCryptoStorage] \x1b[0mSubject name set for CSR: CN=Tavibox Test, O=Velmo"));
    EXPECT_THAT(log, HasSubstr("[D][OrvoHalCryptoStorage] \x1b[0mCSR DER generated successfully"));
    ASSERT_EQ(public_key.size(), 65u);
    // The 65 public key bytes must appear in the request as one run.
    EXPECT_NE(std::search(csr.begin(), csr.end(), public_key.begin(), public_key.end()), csr.end())
        << "the request carries the stored key's public key";

    // The request is handed to OpenSSL with a work directory; a status of 0 and "verify OK" mean
    // its self-signature checks out.
    const test::OpensslVerdict verdict = test::verify_csr_with_openssl(csr, state_dir.path());
    EXPECT_EQ(verdict.status, 0) << verdict.output;
    EXPECT_THAT(verdict.output, HasSubstr("verify OK"));
    // OpenSSL prints the subject with spaces around each "=".
    EXPECT_THAT(verdict.output, HasSubstr("CN = Tavibox Test, O = Velmo"));
}

// Five attributes of 200 characters each give a request larger than a record's data buffer; it is
// refused, nothing is stored, and the imported key is still released.
TEST_F(CryptoStorageTest, ASigningRequestLongerThanARecordIsRefused) {
    std::string subject;
    // Attributes are joined with ", " into one subject over a thousand characters long.
    for (const char* attribute : {"CN", "O", "OU", "L", "ST"}) {
        if (!subject.empty()) subject += ", ";
        subject += std::string(attribute) + "=" + std::string(200, 'x');
    }
    boot([&] {
        OrvoHalCryptoKey* key = orvo_hal_crypto_storage_alloc(OrvoHalCryptoPartitionMain);
        key->header.type = OrvoHalCryptoKeyTypeEcdsaPriv256;
        key->header.id = 0x30;
        key->header.size = 32;
        const std::vector<uint8_t> private_key = bytes(kP256Private);
        std::copy(private_key.begin(), private_key.end(), key->data);
        // Nothing is written before the size check fails, as the listing below shows.
        EXPECT_EQ(orvo_hal_crypto_storage_gen_csr_der_ecdsa256(key, subject.c_str()),
                  OrvoHalCryptoStatusFail);
        orvo_hal_crypto_storage_free(key);
        EXPECT_EQ(list(OrvoHalCryptoPartitionMain).end, OrvoHalCryptoStatusNotFound) << "nothing written";
    });
    expect_clean_end();
    EXPECT_THAT(log, HasSubstr("exceeds the key record"));
    EXPECT_THAT(log, HasSubstr("Destroy Key Success")) << "the imported key is released";
}

// Random bytes come from the simulated generator, which may answer busy; the call retries and
// gives up after ten attempts in all, or at once on another error.
TEST_F(CryptoStorageTest, RandomBytesComeFromTheGeneratorWithRetriesWhileItIsBusy) {
    boot([&] {
        std::vector<uint8_t> first(1024), second(1024);
        EXPECT_EQ(orvo_hal_crypto_storage_gen_random_buf(first.data(), 1024), OrvoHalCryptoStatusOk);
        EXPECT_EQ(orvo_hal_crypto_storage_gen_random_buf(second.data(), 1024), OrvoHalCryptoStatusOk);
        EXPECT_NE(first, second);
        // Not all 1024 bytes equal the first one.
        EXPECT_NE(std::count(first.begin(), first.end(), first[0]), 1024);

        auto& trng = nwp().trng();
        // Nine busy answers before the numbers: the tenth request succeeds.
        trng.set_busy(9);
        uint32_t before = trng.requests();
        EXPECT_EQ(orvo_hal_crypto_storage_gen_random_buf(first.data(), 1), OrvoHalCryptoStatusOk);
        EXPECT_EQ(trng.requests() - before, 10u) << "nine busy answers, then the numbers";
        // Ten busy answers use up all ten attempts, so the call fails.
        trng.set_busy(10);
        before = trng.requests();
        EXPECT_EQ(orvo_hal_crypto_storage_gen_random_buf(first.data(), 1), OrvoHalCryptoStatusFail);
        EXPECT_EQ(trng.requests() - before, 10u) << "ten attempts in all";
        // A non-busy error fails the call and is logged with its status.
        trng.faults().set({.count = 1, .status = 0x99});
        EXPECT_EQ(orvo_hal_crypto_storage_gen_random_buf(first.data(), 1), OrvoHalCryptoStatusFail);
    });
    expect_clean_end();
    EXPECT_THAT(log, HasSubstr("Failed to get random numbers: 0x00000b62\r\n"));
    EXPECT_THAT(log, HasSubstr("Failed to get random numbers: 0x00000099\r\n"));
}

// Keys stored in one run, including a wrapped private key, are found, unwrap and sign correctly in
// a later run started from the same storage.
TEST_F(CryptoStorageTest, KeysSurviveARestartOfTheChip) {
    const std::vector<uint8_t> certificate = pattern(700, 3);
    // The device's first life, in a process of its own.
    const pid_t child = fork();
    // The child runs the first life; the parent waits for it and only then boots the second life
    // in its own process.
    ASSERT_GE(child, 0);
    if (child == 0) {
        bool stored = false;
        boot([&] {
            OrvoHalCryptoKey* key = orvo_hal_crypto_storage_alloc(OrvoHalCryptoPartitionMain);
            key->header.type = OrvoHalCryptoKeyTypeEcdsaPriv256;
            key->header.id = 0x10;
            key->header.size = 32;
            const std::vector<uint8_t> private_key = bytes(kP256Private);
            std::copy(private_key.begin(), private_key.end(), key->data);
            stored = orvo_hal_crypto_storage_gen_asymmetric_pub_key(key) == OrvoHalCryptoStatusOk;
            key->header.flags = OrvoHalCryptoKeyFlagWrap;
            stored = stored && orvo_hal_crypto_storage_write(key) == OrvoHalCryptoStatusOk;
            orvo_hal_crypto_storage_free(key);
            stored = stored &&
                     put(OrvoHalCryptoPartitionUser, OrvoHalCryptoKeyTypeCrtDerEcdsa256, 0x10, certificate)
                             .status == OrvoHalCryptoStatusOk;
        });
        // _exit skips atexit handlers and stdio flushing, so the child does not run the test
        // framework's teardown; its result goes only through the exit code.
        _exit(stored && body_done ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A child that crashed or failed to store its keys stops the test before the second boot.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the first life stored its keys";

    // The second boot must find what the child stored.
    boot([&] {
        EXPECT_EQ(get(OrvoHalCryptoPartitionUser, OrvoHalCryptoKeyTypeCrtDerEcdsa256, 0x10).data,
                  certificate);
        Got stored = get(OrvoHalCryptoPartitionMain, OrvoHalCryptoKeyTypeEcdsaPriv256, 0x10);
        ASSERT_EQ(stored.status, OrvoHalCryptoStatusOk);
        // The wrapped key still unwraps on this device: its signature verifies with the stored public key.
        OrvoHalCryptoEcdsa* signer = orvo_hal_crypto_ecdsa_sign_init(
            OrvoHalCryptoEcdsaModeSha256, stored.data.data(), 32, OrvoHalCryptoWrappingModeOn);
        uint8_t message[] = "after the restart";
        uint8_t signature[ORVO_HAL_CRYPTO_ECDSA_SIGNATURE_MAX];
        size_t length = 0;
        ASSERT_TRUE(orvo_hal_crypto_ecdsa_sign(signer, message, sizeof(message), signature, &length));
        orvo_hal_crypto_ecdsa_deinit(signer);
        Got public_key = get(OrvoHalCryptoPartitionMain, OrvoHalCryptoKeyTypeEcdsaPub256, 0x10);
        ASSERT_EQ(public_key.status, OrvoHalCryptoStatusOk);
        OrvoHalCryptoEcdsa* verifier =
            orvo_hal_crypto_ecdsa_verify_init(OrvoHalCryptoEcdsaModeSha256, public_key.data.data(), 65);
        EXPECT_TRUE(orvo_hal_crypto_ecdsa_verify(verifier, message, sizeof(message), signature,
                                                 static_cast<uint16_t>(length)));
        orvo_hal_crypto_ecdsa_deinit(verifier);
        // The old private key still blocks a new one with the same type and id.
        EXPECT_EQ(
            put(OrvoHalCryptoPartitionMain, OrvoHalCryptoKeyTypeEcdsaPriv256, 0x10, pattern(32, 0)).status,
            OrvoHalCryptoStatusDuplicate);
    });
    expect_clean_end();
}

// Calls that break the storage's rules halt the chip.
struct StorageMisuseCase {
    // Shown as the test's parameter name and suffix.
    const char* name;
    // A captureless lambda, so it converts to a plain function pointer and can be handed straight
    // to boot.
    void (*call)();
};

// Lets the test framework print a case by its name instead of its raw bytes.
void PrintTo(const StorageMisuseCase& c, std::ostream* os) {
    *os << c.name;
}

class StorageMisuseTest : public CryptoTest, public ::testing::WithParamInterface<StorageMisuseCase> {};

TEST_P(StorageMisuseTest, HaltsTheChip) {
    // The misusing call runs in place of a test body; boot must return with the chip halted.
    boot(GetParam().call);
    ASSERT_TRUE(halted());
    // The halt must come from the storage's own check, not from some other failure.
    EXPECT_EQ(halt_reason(), "orvo_check failed");
}

INSTANTIATE_TEST_SUITE_P(
    Storage, StorageMisuseTest,
    ::testing::Values(StorageMisuseCase{"MoreThan1024RandomBytes",
                                        [] {
                                            // Static so the 1025-byte buffer does not need stack
                                            // space; 1025 is one more than the largest count the
                                            // tests request successfully.
                                            static uint8_t buffer[1025];
                                            orvo_hal_crypto_storage_gen_random_buf(buffer, 1025);
                                        }},
                      StorageMisuseCase{"SizeBeyondTheBuffer",
                                        [] {
                                            OrvoHalCryptoKey* key =
                                                orvo_hal_crypto_storage_alloc(OrvoHalCryptoPartitionMain);
                                            // 997 is one byte more than the data buffer.
                                            key->header.size = 997;
                                            orvo_hal_crypto_storage_write(key);
                                        }},
                      StorageMisuseCase{"CsrFromAWrappedKey",
                                        [] {
                                            OrvoHalCryptoKey* key =
                                                orvo_hal_crypto_storage_alloc(OrvoHalCryptoPartitionMain);
                                            key->header.type = OrvoHalCryptoKeyTypeEcdsaPriv256;
                                            key->header.size = 32;
                                            // A signing request needs the plain private key, so a
                                            // wrapped one breaks the rule.
                                            key->header.flags = OrvoHalCryptoKeyFlagWrap;
                                            orvo_hal_crypto_storage_gen_csr_der_ecdsa256(key, "CN=x");
                                        }},
                      StorageMisuseCase{"PublicKeyOfAnAesKey",
                                        [] {
                                            OrvoHalCryptoKey* key =
                                                orvo_hal_crypto_storage_alloc(OrvoHalCryptoPartitionMain);
                                            // A public key can be derived only from an asymmetric
                                            // private key, not from an AES key.
                                            key->header.type = OrvoHalCryptoKeyTypeAes128;
                                            orvo_hal_crypto_storage_gen_asymmetric_pub_key(key);
                                        }}),
    [](const auto& info) { return std::string(info.param.name); });
