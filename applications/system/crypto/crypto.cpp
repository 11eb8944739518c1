/*
 * Dispatches the `crypto` CLI command to subcommands that wipe, dump, read, write, list and
 * generate keys in the network processor's key storage. crypto_command opens the "wifi" record and
 * reads the subcommand word. It hands the same argument string to an ArgReader, so each subcommand
 * pulls its partition, type, id and flags in order and leaves the remainder for write data or a
 * CSR subject. Key subcommands fill the header of one orvo_hal::ScopedCryptoKey record, call the
 * storage layer and report through crypto_command_show_status, which prints partition:type:id, the
 * outcome and the RET line. An unrecognised subcommand prints the usage listing, with no RET line.
 */
#include "crypto.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "cli/cli_args.h"
#include "orvo/core/record.h"
#include "orvo_hal_crypto_storage.h"
#include "toolbox/strint.h"

namespace {

// Shown both as wipe's own usage and, by ArgReader::partition, for any command whose partition
// number is out of range.
constexpr const char* kPartitionUsage = "<partition> 0-partition_main, 1-partition_user\r\n";
constexpr const char* kReadUsage = "<partition> <type> <id: in HEX> Read key from NWP flash.\r\n";
constexpr const char* kWriteUsage =
    "<partition> <type> <id: in HEX> <flags: in HEX> <size> <data: in byte>\r\n";
// Shown by write when the size is over the limit for the given flags.
constexpr const char* kSizeUsage = "<size> of range\r\n";
constexpr const char* kGenUsage =
    "<partition> <type> <id: in HEX> <flags: in HEX> Generate key from NWP flash.\r\n";
constexpr const char* kGenCsrUsage =
    "<partition> <id: in HEX> <flags: in HEX> <subject_name> Generate CSR from NWP flash.\r\n";
constexpr const char* kListUsage = "<partition> List keys from NWP flash.\r\n";
// Used by gen_csr when nothing follows the flags word.
constexpr const char* kDefaultSubject = "CN=Default Subject, O=Default Org, C=Default Country";

// dump reads and prints storage in 1024-byte steps, each printed as 32 lines of 32 bytes.
constexpr uint32_t kDumpBlock = 1024;
constexpr uint32_t kBytesPerLine = 32;
// Indexed only by partitions that ArgReader::partition has checked, so the names line up with the
// 0 and 1 of the usage text.
constexpr const char* kPartitionNames[OrvoHalCryptoPartitionMax] = {"partition_main", "partition_user"};

// Wrapping pads a key to a multiple of 16 bytes, which must still fit the record's data buffer.
constexpr uint32_t kMaxWrappedSize = ORVO_HAL_CRYPTO_KEY_DATA_SIZE / 16 * 16;
// The number of random bytes gen_csr takes as a P-256 private key, the same as kKeySizes gives
// type 8 in crypto gen.
constexpr uint32_t kPrivateP256Size = 32;

void print_ret(bool ok) {
    puts(ok ? "RET: 0\r" : "RET: 1\r");
}

// Prints the command's usage with the offending word, then "RET: 1".
void usage_error(const char* cmd, const char* usage, const char* arg) {
    cli_print_usage(cmd, usage, arg);
    print_ret(false);
}

// Takes the command's words one at a time; the last word read stays available for usage messages.
class ArgReader {
  public:
    // word_ is allocated once and reused by every read; args_ is only borrowed and is not freed
    // here.
    explicit ArgReader(OrvoString* args) : args_(args), word_(orvo_string_alloc()) {}
    ~ArgReader() { orvo_string_free(word_); }
    // Copying is deleted because the destructor frees word_, and two copies would free it twice.
    ArgReader(const ArgReader&) = delete;
    ArgReader& operator=(const ArgReader&) = delete;

    // The next word, which must be a whole number in `base`.
    bool number(uint32_t* value, uint8_t base) {
        // Cleared before each read, so a failed read does not leave the previous word for usage
        // messages.
        orvo_string_reset(word_);
        if (!args_read_string_and_trim(args_, word_)) return false;
        const char* text = orvo_string_get_cstr(word_);
        char* end = nullptr;
        // Besides a successful parse, end must reach the terminator, so a word such as "12x" is
        // refused whatever the parser makes of its prefix; "1a" in base 16 gives 26.
        return strint_to_uint32(text, &end, value, base) == StrintParseNoError && *end == '\0';
    }

    // Reads a partition number; prints the usage and returns false when there is none.
    bool partition(const char* cmd, const char* usage, OrvoHalCryptoPartition* partition) {
        uint32_t value = 0;
        // Partitions are given in decimal.
        if (!number(&value, 10)) {
            usage_error(cmd, usage, word());
            return false;
        }
        // A well-formed number at or past OrvoHalCryptoPartitionMax gets the partition usage
        // rather than the command's own.
        if (value >= OrvoHalCryptoPartitionMax) {
            usage_error(cmd, kPartitionUsage, word());
            return false;
        }
        *partition = static_cast<OrvoHalCryptoPartition>(value);
        return true;
    }

    // The word of the last read, valid until the next read replaces it.
    const char* word() const { return orvo_string_get_cstr(word_); }
    // The unread remainder is the same string the reader consumes, so anything read from it also
    // advances this reader.
    OrvoString* rest() { return args_; }

  private:
    OrvoString* args_;
    OrvoString* word_;
};

const char* crypto_command_show_type(uint32_t type) {
    static const char* const kNames[] = {
        "OrvoHalCryptoKeyTypeAes128",         "OrvoHalCryptoKeyTypeAes192",
        "OrvoHalCryptoKeyTypeAes256",         "OrvoHalCryptoKeyTypeHmacSha1",
        "OrvoHalCryptoKeyTypeHmacSha256",     "OrvoHalCryptoKeyTypeHmacSha384",
        "OrvoHalCryptoKeyTypeHmacSha512",     "OrvoHalCryptoKeyTypeEcdsaPriv224",
        "OrvoHalCryptoKeyTypeEcdsaPriv256",   "OrvoHalCryptoKeyTypeEcdsaPub224",
        "OrvoHalCryptoKeyTypeEcdsaPub256",    "OrvoHalCryptoKeyTypeCsrDerEcdsa256",
        "OrvoHalCryptoKeyTypeCrtDerEcdsa256", "OrvoHalCryptoKeyTypeMatterAttestation",
        "OrvoHalCryptoKeyTypeMatterSetup",    "OrvoHalCryptoKeyTypeMatterDeviceInfo",
    };
    // The type's numeric value indexes the 16 names; for example type 8 gives
    // "OrvoHalCryptoKeyTypeEcdsaPriv256", and 16 or more gives "Unknown type".
    return type < sizeof(kNames) / sizeof(kNames[0]) ? kNames[type] : "Unknown type";
}

// The status line of a key operation, with its RET line.
void crypto_command_show_status(OrvoHalCryptoStatus status, const OrvoHalCryptoKey* key, const char* name) {
    // Copied into int and unsigned long so they match the %d and %lX formats.
    const int partition = key->partition;
    const int type = static_cast<int>(key->header.type);
    const unsigned long id = key->header.id;
    if (status == OrvoHalCryptoStatusOk) {
        // On success the RET line is part of the same printf, so the function returns before the
        // error path.
        printf("Key %d:%d:%lX %s SUCCESS\r\nRET: 0\r\n", partition, type, id, name);
        return;
    }
    printf("Key %d:%d:%lX %s ERROR: ", partition, type, id, name);
    switch (status) {
        case OrvoHalCryptoStatusFail:
            puts("Fail\r");
            break;
        case OrvoHalCryptoStatusFailWrite:
            puts("Write error\r");
            break;
        case OrvoHalCryptoStatusStorageFull:
            puts("Storage full\r");
            break;
        case OrvoHalCryptoStatusDuplicate:
            puts("Duplicate key\r");
            break;
        case OrvoHalCryptoStatusNotFound:
            puts("Key not found\r");
            break;
        case OrvoHalCryptoStatusErrorCrc:
            puts("CRC error\r");
            break;
        default:
            puts("Unknown error\r");
            break;
    }
    // Each error status, known or not, ends with "RET: 1".
    print_ret(false);
}

// 32 bytes to a line, each line led by the address of its first byte.
void print_bytes(const uint8_t* data, size_t size, uint32_t address) {
    for (size_t i = 0; i < size; i++) {
        // Labels count on from the caller's address; for example, byte 32 of the block at 1024
        // starts a line labelled 00000420.
        if (i % kBytesPerLine == 0) printf("%08lx: ", static_cast<unsigned long>(address + i));
        printf("%02x ", data[i]);
        // A line also ends after the last byte, so a short final line is closed; a size of 0
        // prints nothing.
        if (i % kBytesPerLine == kBytesPerLine - 1 || i + 1 == size) puts("\r");
    }
}

void crypto_command_print_usage() {
    puts("Usage:\r");
    puts("crypto <cmd> <args>\r");
    puts("Cmd list:\r");
    puts("\tcrypto wipe <partition> Clear crypto storage.\r");
    puts("\tcrypto dump Dump crypto storage.\r");
    puts("\tcrypto read <partition> <type> <id: in HEX> Read key from NWP flash.\r");
    puts(
        "\tcrypto write <partition> <type> <id: in HEX> <flags: in HEX> <size> <data: in Byte> Write key to "
        "NWP "
        "flash\r");
    puts("\tcrypto gen <partition> <type> <id: in HEX> <flags: in HEX> Generate key from NWP flash\r");
    puts(
        "\tcrypto gen_csr <partition> <id: in HEX> <flags: in HEX> <subject_name> Generate CSR from NWP "
        "flash\r");
    puts("\tcrypto list <partition> List keys from NWP flash\r");
    puts("\t\t<partition> 0-partition_main, 1-partition_user.\r");
}

void crypto_command_wipe(ArgReader& args) {
    OrvoHalCryptoPartition partition;
    if (!args.partition("crypto wipe", kPartitionUsage, &partition)) return;
    // Wiping reports an sl_status_t rather than a key status, so it prints its own error and does
    // not use crypto_command_show_status.
    const sl_status_t status = orvo_hal_crypto_storage_wipe_partition(partition);
    if (status != SL_STATUS_OK) {
        printf("Error: Failed to wipe NWP flash %s: 0x%08lx\r\n", kPartitionNames[partition],
               static_cast<unsigned long>(status));
        print_ret(false);
        return;
    }
    printf("Wipe NWP flash %s\r\n", kPartitionNames[partition]);
    print_ret(true);
}

void crypto_command_dump() {
    // The key area: the Main partition, then the User partition.
    const uint32_t end = orvo_hal_crypto_storage_get_partition_area(OrvoHalCryptoPartitionUser).end;
    // One buffer is reused for every block and freed before the RET line.
    uint8_t* block = static_cast<uint8_t*>(malloc(kDumpBlock));
    bool ok = true;
    // Covers addresses from 0 up to end in whole 1024-byte blocks.
    for (uint32_t address = 0; address < end; address += kDumpBlock) {
        printf("Read data from NWP flash address:: 0x%08lx\r\n", static_cast<unsigned long>(address));
        const sl_status_t status = orvo_hal_crypto_storage_read_area(address, kDumpBlock, block);
        if (status != SL_STATUS_OK) {
            printf("Error: Failed to read from NWP flash:: 0x%08lx\r\n", static_cast<unsigned long>(status));
            ok = false;
            // Stops at the first failed block; blocks already printed stay on the screen and the
            // command ends with "RET: 1".
            break;
        }
        print_bytes(block, kDumpBlock, address);
    }
    free(block);
    print_ret(ok);
}

void crypto_command_read(ArgReader& args) {
    OrvoHalCryptoPartition partition;
    if (!args.partition("crypto read", kReadUsage, &partition)) return;
    uint32_t type = 0;
    uint32_t id = 0;
    // Type is decimal and id is hex. The || stops at the first bad word, so word() names that word
    // in the usage message.
    if (!args.number(&type, 10) || !args.number(&id, 16)) {
        usage_error("crypto read", kReadUsage, args.word());
        return;
    }
    // The key pointer is used only while record is in scope, which is to the end of the function.
    const orvo_hal::ScopedCryptoKey record(partition);
    OrvoHalCryptoKey* key = record.key;
    // The status line names the key asked for, whether or not it was found.
    key->header.type = type;
    key->header.id = id;
    // The lookup uses the type and id from the command; the partition comes with the record.
    const OrvoHalCryptoStatus status =
        orvo_hal_crypto_storage_read(key, static_cast<OrvoHalCryptoKeyType>(type), id);
    // A record that fails its CRC is shown too, so the damage can be inspected.
    if (status == OrvoHalCryptoStatusOk || status == OrvoHalCryptoStatusErrorCrc) {
        const OrvoHalCryptoKeyHeader& header = key->header;
        printf("partition: %d\r\n", static_cast<int>(key->partition));
        printf("magic_number: 0x%08lx\r\n", static_cast<unsigned long>(header.magic_number));
        printf("key_reserved: 0x%04X\r\n", static_cast<unsigned>(header.reserved));
        printf("key_size: %d\r\n", static_cast<int>(header.size));
        printf("key_type: %ld\r\n", static_cast<long>(header.type));
        printf("key_type_name: %s\r\n", crypto_command_show_type(header.type));
        printf("key_flags: 0x%08lX\r\n", static_cast<unsigned long>(header.flags));
        printf("key_id: 0x%08lX\r\n", static_cast<unsigned long>(header.id));
        printf("key_reserved1: 0x%08lX\r\n", static_cast<unsigned long>(header.reserved1));
        printf("key_crc32: 0x%08lX\r\n", static_cast<unsigned long>(header.crc32));
        puts("key_data:\r");
        // Prints header.size bytes of data, with addresses counted from 0 within the key.
        print_bytes(key->data, header.size, 0);
        puts("\r");
    }
    // Prints the status line and its RET line whether or not the header was shown.
    crypto_command_show_status(status, key, "read");
}

void crypto_command_write(ArgReader& args) {
    OrvoHalCryptoPartition partition;
    if (!args.partition("crypto write", kWriteUsage, &partition)) return;
    uint32_t type = 0;
    uint32_t id = 0;
    uint32_t flags = 0;
    // Same order as read, then flags in hex.
    if (!args.number(&type, 10) || !args.number(&id, 16) || !args.number(&flags, 16)) {
        usage_error("crypto write", kWriteUsage, args.word());
        return;
    }
    uint32_t size = 0;
    // The size word is read before its limit is worked out, because the limit depends on the wrap
    // flag; a missing or malformed size is still reported first.
    const bool size_read = args.number(&size, 10);
    // A wrapped key grows to a multiple of 16 bytes, which must still fit the record.
    const uint32_t max_size =
        (flags & OrvoHalCryptoKeyFlagWrap) ? kMaxWrappedSize : ORVO_HAL_CRYPTO_KEY_DATA_SIZE;
    if (!size_read) {
        usage_error("crypto write", kWriteUsage, args.word());
        return;
    }
    // The wrapped limit is the data size rounded down to 16; were ORVO_HAL_CRYPTO_KEY_DATA_SIZE
    // 100, a wrapped key could take 96 bytes and a size of 97 would be refused.
    if (size > max_size) {
        usage_error("crypto write", kSizeUsage, args.word());
        return;
    }

    const orvo_hal::ScopedCryptoKey record(partition);
    OrvoHalCryptoKey* key = record.key;
    key->header.type = type;
    key->header.id = id;
    key->header.flags = flags;
    key->header.size = static_cast<uint16_t>(size);
    // Reads exactly size bytes of hex data from the remaining words into the record.
    if (!args_read_hex_bytes(args.rest(), key->data, size)) {
        // The remainder is copied and cut to its first word, so the usage message shows only the
        // data word where reading stopped.
        OrvoString* data = orvo_string_alloc_set(args.rest());
        orvo_string_left(data, args_get_first_word_length(data));
        usage_error("crypto write", kWriteUsage, orvo_string_get_cstr(data));
        orvo_string_free(data);
        return;
    }
    // The record is stored with its type, id, flags and size as set above.
    crypto_command_show_status(orvo_hal_crypto_storage_write(key), key, "write");
}

// Fills the record with `size` random bytes; prints the error and returns false on failure.
bool fill_random(OrvoHalCryptoKey* key, uint16_t size) {
    // The size is set before the bytes are drawn, so the record's size always matches what was
    // generated.
    key->header.size = size;
    const OrvoHalCryptoStatus status = orvo_hal_crypto_storage_gen_random_buf(key->data, size);
    if (status != OrvoHalCryptoStatusOk) {
        printf("Error: Failed to generate random buffer:: %d\r\n", static_cast<int>(status));
        print_ret(false);
        return false;
    }
    return true;
}

// Writes the public key of the record's private key; prints the outcome and returns false on failure.
bool write_public_key(OrvoHalCryptoKey* key) {
    const OrvoHalCryptoStatus status = orvo_hal_crypto_storage_gen_asymmetric_pub_key(key);
    if (status != OrvoHalCryptoStatusOk) {
        puts("Error: Failed to generate public key\r");
        // The status line already carries "RET: 1", so a caller that gets false just returns.
        crypto_command_show_status(status, key, "write");
        return false;
    }
    // Success prints no RET line; the caller goes on to store the private key, which prints it.
    puts("Generated public key successfully\r");
    return true;
}

// Writes the private key record and prints the outcome with its status line.
void write_private_key(OrvoHalCryptoKey* key) {
    // Both outcomes go on to crypto_command_show_status, which prints the key line and RET.
    const OrvoHalCryptoStatus status = orvo_hal_crypto_storage_write(key);
    puts(status == OrvoHalCryptoStatusOk ? "Generated private key successfully\r"
                                         : "Error: Failed to generate private key\r");
    crypto_command_show_status(status, key, "write");
}

void crypto_command_gen(ArgReader& args) {
    // Byte lengths indexed by key type: AES 128/192/256 take 16, 24 and 32; HMAC SHA-1/256/384/512
    // take 20, 32, 48 and 64; ECDSA P-224 and P-256 private keys take 28 and 32.
    static const uint16_t kKeySizes[] = {16, 24, 32, 20, 32, 48, 64, 28, 32};
    OrvoHalCryptoPartition partition;
    if (!args.partition("crypto gen", kGenUsage, &partition)) return;
    uint32_t type = 0;
    uint32_t id = 0;
    uint32_t flags = 0;
    if (!args.number(&type, 10) || !args.number(&id, 16) || !args.number(&flags, 16)) {
        usage_error("crypto gen", kGenUsage, args.word());
        return;
    }
    // Types 9 and up, the public keys, CSR, certificate and Matter records, cannot be generated
    // here.
    if (type >= sizeof(kKeySizes) / sizeof(kKeySizes[0])) {
        printf("Error: Unsupported key type: %ld\r\n", static_cast<long>(type));
        print_ret(false);
        return;
    }

    const orvo_hal::ScopedCryptoKey record(partition);
    OrvoHalCryptoKey* key = record.key;
    key->header.type = type;
    key->header.id = id;
    // The key is raw random bytes of the type's length; for example type 6 (HMAC SHA-512) gets 64
    // bytes.
    if (!fill_random(key, kKeySizes[type])) return;
    // The public key is derived from the plain key, before the record is stored (and maybe wrapped).
    if (type == OrvoHalCryptoKeyTypeEcdsaPriv224 || type == OrvoHalCryptoKeyTypeEcdsaPriv256) {
        // For both ECDSA private types the public key is stored first; if that fails the private
        // key is never written.
        if (!write_public_key(key)) return;
    }
    // Flags are applied only after the public key has been made, so that step sees the record
    // without the flags given on the command line.
    key->header.flags = flags;
    write_private_key(key);
}

void crypto_command_gen_csr(ArgReader& args) {
    OrvoHalCryptoPartition partition;
    if (!args.partition("crypto gen", kGenCsrUsage, &partition)) return;
    uint32_t id = 0;
    uint32_t flags = 0;
    if (!args.number(&id, 16) || !args.number(&flags, 16)) {
        usage_error("crypto gen", kGenCsrUsage, args.word());
        return;
    }
    // The request is made from the plain key; the command wraps the private key itself when storing it.
    if (flags & OrvoHalCryptoKeyFlagWrap) {
        printf("Error: <flags> must not set the wrap bit: the private key is always stored wrapped\r\n");
        print_ret(false);
        return;
    }
    // The whole rest of the line, spaces and commas included, is the subject, for example "CN=a,
    // O=b".
    const char* subject = orvo_string_get_cstr(args.rest());
    if (*subject == '\0') {
        puts("Warning: Subject name is required for CSR generation\r");
        subject = kDefaultSubject;
        printf("Using default subject name: %s\r\n", subject);
    }

    const orvo_hal::ScopedCryptoKey record(partition);
    OrvoHalCryptoKey* key = record.key;
    // gen_csr always makes a P-256 private key, whatever was stored before under this id.
    key->header.type = OrvoHalCryptoKeyTypeEcdsaPriv256;
    key->header.id = id;
    key->header.flags = flags;
    if (!fill_random(key, kPrivateP256Size)) return;
    // The public key is stored before the CSR is built; a failure at either step leaves the
    // private key unwritten.
    if (!write_public_key(key)) return;
    // Builds a DER CSR signed by the private key in the record, for the chosen subject.
    const OrvoHalCryptoStatus status = orvo_hal_crypto_storage_gen_csr_der_ecdsa256(key, subject);
    if (status != OrvoHalCryptoStatusOk) {
        puts("Error: Failed to generate CSR\r");
        crypto_command_show_status(status, key, "write");
        return;
    }
    puts("Generated CSR successfully\r");
    // The wrap bit is set only now, after the public key and CSR have been made from the plain
    // key, and the record is then stored.
    key->header.flags |= OrvoHalCryptoKeyFlagWrap;
    write_private_key(key);
}

void crypto_command_list(ArgReader& args) {
    OrvoHalCryptoPartition partition;
    if (!args.partition("crypto list", kListUsage, &partition)) return;
    puts("\t<part>\t<type>\t<id>\r");
    const orvo_hal::ScopedCryptoKey record(partition);
    OrvoHalCryptoKey* key = record.key;
    // Each call to get_next_key moves on through the partition's keys in the same record; each key
    // found prints one line.
    for (;;) {
        const OrvoHalCryptoStatus status = orvo_hal_crypto_storage_get_next_key(key);
        if (status == OrvoHalCryptoStatusOk) {
            printf("key:\t%d\t%d\t0x%08lX\r\n", static_cast<int>(key->partition),
                   static_cast<int>(key->header.type), static_cast<unsigned long>(key->header.id));
            continue;
        }
        // NotFound and StorageFull both mark the end of the list and count as success; any other
        // status prints an error line with its RET.
        if (status == OrvoHalCryptoStatusNotFound || status == OrvoHalCryptoStatusStorageFull) {
            print_ret(true);
        } else {
            crypto_command_show_status(status, key, "read");
        }
        return;
    }
}

}  // namespace

extern "C" void crypto_command(PipeSide*, OrvoString* args, void*) {
    // The network processor answers storage commands only once it has been started.
    orvo_record_open("wifi");
    // The reader shares args with the subcommand read below, so it starts just after the
    // subcommand word.
    ArgReader reader(args);
    OrvoString* cmd = orvo_string_alloc();
    // An empty line leaves cmd empty, which matches no subcommand and shows the usage listing.
    args_read_string_and_trim(args, cmd);
    if (orvo_string_cmp_str(cmd, "dump") == 0) {
        crypto_command_dump();
    } else if (orvo_string_cmp_str(cmd, "wipe") == 0) {
        crypto_command_wipe(reader);
    } else if (orvo_string_cmp_str(cmd, "write") == 0) {
        crypto_command_write(reader);
    } else if (orvo_string_cmp_str(cmd, "read") == 0) {
        crypto_command_read(reader);
    } else if (orvo_string_cmp_str(cmd, "gen") == 0) {
        crypto_command_gen(reader);
    } else if (orvo_string_cmp_str(cmd, "gen_csr") == 0) {
        crypto_command_gen_csr(reader);
    } else if (orvo_string_cmp_str(cmd, "list") == 0) {
        crypto_command_list(reader);
    } else {
        crypto_command_print_usage();
    }
    orvo_string_free(cmd);
    // Closed only after the subcommand has finished with the storage.
    orvo_record_close("wifi");
}
