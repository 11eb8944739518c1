// The crypto command as a provisioning script meets it over a command-line session: every subcommand's
// output byte for byte with its RET line, its usage errors, flash failures, and the signing request it
// makes.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "crypto_fixture.h"
#include "orvo/core/pubsub.h"
#include "orvo/core/record.h"
#include "orvo_hal_crypto_storage.h"
#include "shell_session.h"
#include "system/crypto/crypto.h"
#include "openssl_csr.h"

using test::CryptoTest;
using test::ShellSession;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// The prompt that follows every command's output in a session named "917". crypto() watches for it
// to know a command has finished, then cuts it off the returned text.
const std::string kPrompt = "\r\n917>: ";

// Printed whole for a bare "crypto" and for an unknown subcommand, whatever arguments follow it
// ("foo", "foo 0" in the Usage script).
const std::string kUsage =
    "Usage:\r\n"
    "crypto <cmd> <args>\r\n"
    "Cmd list:\r\n"
    "\tcrypto wipe <partition> Clear crypto storage.\r\n"
    "\tcrypto dump Dump crypto storage.\r\n"
    "\tcrypto read <partition> <type> <id: in HEX> Read key from NWP flash.\r\n"
    "\tcrypto write <partition> <type> <id: in HEX> <flags: in HEX> <size> <data: in Byte> Write key to NWP "
    "flash\r\n"
    "\tcrypto gen <partition> <type> <id: in HEX> <flags: in HEX> Generate key from NWP flash\r\n"
    "\tcrypto gen_csr <partition> <id: in HEX> <flags: in HEX> <subject_name> Generate CSR from NWP flash\r\n"
    "\tcrypto list <partition> List keys from NWP flash\r\n"
    "\t\t<partition> 0-partition_main, 1-partition_user.\r\n";

// The usage text for a partition other than 0 or 1, shared by every subcommand that takes a
// partition.
const std::string kPartitionText = "<partition> 0-partition_main, 1-partition_user\r\n";
const std::string kWriteText = "<partition> <type> <id: in HEX> <flags: in HEX> <size> <data: in byte>\r\n";
const std::string kCsrText =
    "<partition> <id: in HEX> <flags: in HEX> <subject_name> Generate CSR from NWP flash.\r\n";
// Printed first by every successful list, so an empty partition lists this line and then only the
// RET line.
const std::string kListHeader = "\t<part>\t<type>\t<id>\r\n";
// Every command's output ends with one RET line: 0 when it succeeded, 1 when it failed or was
// refused.
const std::string kOk = "RET: 0\r\n";
const std::string kFailed = "RET: 1\r\n";
// Printed before the gen_csr steps when no subject argument follows the flags.
const std::string kDefaultSubject =
    "Warning: Subject name is required for CSR generation\r\n"
    "Using default subject name: CN=Default Subject, O=Default Org, C=Default Country\r\n";

// The P-256 private key of the deterministic ECDSA example (RFC 6979, A.2.5).
const std::string kP256Private = "c9afa9d845ba75166b5c215767b1d6934e50c3db36e89b127b8a622b120f6721";

// Builds a refused argument's output. For example, usage("crypto wipe", kPartitionText, "2") gives
// "crypto wipe: illegal option -- 2", then "usage: crypto wipe <partition> 0-partition_main,
// 1-partition_user", then "RET: 1". When an argument is missing, `arg` is empty and the first line
// ends right after "-- ".
std::string usage(const std::string& cmd, const std::string& text, const std::string& arg) {
    return cmd + ": illegal option -- " + arg + "\r\nusage: " + cmd + " " + text + kFailed;
}

// `key` is "partition:type:id", with the id in the upper-case hex the command prints ("1f" typed
// shows as "1F"). status("0:8:10", "write") gives "Key 0:8:10 write SUCCESS" and RET: 0. With
// error "Duplicate key" it gives "... ERROR: Duplicate key" and RET: 1.
std::string status(const std::string& key, const std::string& name, const std::string& error = "") {
    if (error.empty()) return "Key " + key + " " + name + " SUCCESS\r\n" + kOk;
    return "Key " + key + " " + name + " ERROR: " + error + "\r\n" + kFailed;
}

// `size` bytes of a pattern, as hex digits.
std::string hex_pattern(size_t size, uint8_t seed) {
    // Byte i is seed + 7*i, kept modulo 256 by the cast. Seed 3 starts 03 0a 11 18. The same call
    // always gives the same bytes, so tests can rebuild expected outputs and flash contents from
    // it.
    std::vector<uint8_t> data(size);
    for (size_t i = 0; i < size; ++i)
        data[i] = static_cast<uint8_t>(seed + i * 7);
    return test::to_hex(data);
}

// Lines of "%08lx: " and "%02x " per byte, 32 bytes to a line.
std::string hex_lines(const uint8_t* data, size_t size, uint32_t address) {
    // Produces the command's key_data and dump layout. An empty `size` gives an empty string,
    // which is why a zero-size key shows "key_data:" followed directly by a blank line.
    std::string out;
    // Sixteen bytes hold the longest piece: eight hex digits, ": " and the terminator.
    char text[16];
    for (size_t i = 0; i < size; ++i) {
        if (i % 32 == 0) {
            // The offset is printed before bytes 0, 32, 64 and so on. For 40 bytes at address 0,
            // the second line starts "00000020: " and holds 8 bytes.
            snprintf(text, sizeof(text), "%08lx: ", static_cast<unsigned long>(address + i));
            out += text;
        }
        snprintf(text, sizeof(text), "%02x ", data[i]);
        out += text;
        // A line ends after each 32nd byte and after the last byte, so a short final line still
        // ends in CRLF.
        if (i % 32 == 31 || i + 1 == size) out += "\r\n";
    }
    return out;
}

// The reflected CRC-32 with polynomial 0xEDB88320. Because the value is inverted on entry and on
// exit, passing an earlier result as `crc` continues that checksum over more bytes. The read test
// chains two calls this way, over the header and then the data.
uint32_t crc32(uint32_t crc, const uint8_t* data, size_t size) {
    // Inverting here undoes the final inversion of an earlier call, so a chained call picks up the
    // same register.
    crc = ~crc;
    for (size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        // 0u - (crc & 1) is all ones when the low bit is set and zero otherwise, so the polynomial
        // is XORed in only for a set bit, without a branch.
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

class CryptoCommandTest : public CryptoTest {
  protected:
    // Publishes the record the command waits for, as the Wi-Fi service does once the processor started.
    static void start_network_processor() { orvo_record_create("wifi", orvo_pubsub_alloc()); }

    // The registry holds the crypto command alone, so the session can run nothing else.
    static CliRegistry* registry_with_crypto() {
        CliRegistry* registry = cli_registry_alloc();
        cli_registry_add_command_ex(registry, "crypto", CliCommandFlagDefault, crypto_command, nullptr, 4096);
        return registry;
    }

    // Types "crypto <args>" and returns what the command printed (without the echo and the next prompt).
    static std::string crypto(ShellSession& session, const std::string& args) {
        // Empty `args` types a bare "crypto", which prints kUsage.
        const std::string line = args.empty() ? "crypto" : "crypto " + args;
        std::string out;
        // Long lines go in pieces so the echo never fills the pipe back to us.
        for (size_t at = 0; at < line.size(); at += 256) {
            // After each piece, the echo is read back before the next piece is sent.
            session.send(line.substr(at, 256));
            out += session.output(5);
        }
        // The carriage return submits the line. Its echo comes back as CRLF, as the check below
        // expects.
        session.send("\r");
        // Polls for up to 3000 reads of output(10) until the prompt arrives. A full dump of 20
        // blocks needs many of these reads.
        for (int i = 0; i < 3000 && !ends_with_prompt(out); ++i)
            out += session.output(10);
        EXPECT_TRUE(ends_with_prompt(out)) << out;
        // The output must start with the typed line echoed back, followed by CRLF.
        EXPECT_EQ(out.substr(0, line.size() + 2), line + "\r\n");
        // When the prompt never came or the output is too short to hold echo and prompt, the raw
        // text is returned. The caller's EXPECT_EQ then shows everything, and the substr below is
        // never given a start past the end, which would throw std::out_of_range.
        if (!ends_with_prompt(out) || out.size() < line.size() + 2 + kPrompt.size()) return out;
        // Drops the echo (line plus 2) and the trailing prompt. For "crypto list 0", 15 characters
        // are skipped at the front.
        return out.substr(line.size() + 2, out.size() - line.size() - 2 - kPrompt.size());
    }

    static bool ends_with_prompt(const std::string& out) {
        return out.size() >= kPrompt.size() &&
               out.compare(out.size() - kPrompt.size(), kPrompt.size(), kPrompt) == 0;
    }
};

// ----- a table of scripts: each step a command and its whole output -----

struct Step {
    // Typed after "crypto "; empty types the bare command.
    std::string args;
    // The command's whole output, from the first line after the echo up to the RET line.
    std::string expected;
};

struct Script {
    const char* name;
    std::vector<Step> steps;
};

// gtest prints a parameter with this function, so a failing case is named by its script rather
// than dumped byte by byte.
void PrintTo(const Script& script, std::ostream* out) {
    *out << script.name;
}

// Writes the 32-byte P-256 private key as type 8. write_p256("0", "10") types "write 0 8 10 0 32
// c9af...". The id is hex, so it lists as 0x00000010.
std::string write_p256(const std::string& partition, const std::string& id, const std::string& flags = "0") {
    return "write " + partition + " 8 " + id + " " + flags + " 32 " + kP256Private;
}

// Four records of 28 + 996 bytes fill the 4 KiB User partition exactly.
std::vector<Step> fill_user_partition() {
    // Each of ids 1 to 4 gets its own pattern (seed = id) of type 13, and each write must succeed.
    std::vector<Step> steps;
    for (int id = 1; id <= 4; ++id)
        steps.push_back({"write 1 13 " + std::to_string(id) + " 0 996 " + hex_pattern(996, id),
                         status("1:13:" + std::to_string(id), "write")});
    return steps;
}

std::vector<Script> scripts() {
    // Each script becomes its own test case. Its steps run in order in one session, so a step sees
    // what the earlier steps stored.
    std::vector<Script> all;
    // Argument parsing: partitions outside 0 and 1 are refused, a non-hex id such as "1g" is
    // refused, and a missing argument is reported with an empty option.
    all.push_back(
        {"Usage",
         {{"", kUsage},
          {"foo", kUsage},
          {"foo 0", kUsage},
          {"wipe 2", usage("crypto wipe", kPartitionText, "2")},
          {"wipe", usage("crypto wipe", kPartitionText, "")},
          {"wipe x", usage("crypto wipe", kPartitionText, "x")},
          {"read 0 8",
           usage("crypto read", "<partition> <type> <id: in HEX> Read key from NWP flash.\r\n", "")},
          {"read 0 8 1g",
           usage("crypto read", "<partition> <type> <id: in HEX> Read key from NWP flash.\r\n", "1g")},
          {"read 2 8 10", usage("crypto read", kPartitionText, "2")},
          {"gen 0 8 1",
           usage("crypto gen",
                 "<partition> <type> <id: in HEX> <flags: in HEX> Generate key from NWP flash.\r\n", "")},
          {"gen 5 8 1 0", usage("crypto gen", kPartitionText, "5")},
          {"gen_csr 0", usage("crypto gen", kCsrText, "")},
          {"gen_csr 1 zz 0", usage("crypto gen", kCsrText, "zz")},
          {"gen_csr 2 1 0", usage("crypto gen", kPartitionText, "2")},
          {"list", usage("crypto list", "<partition> List keys from NWP flash.\r\n", "")},
          {"list 2", usage("crypto list", kPartitionText, "2")},
          {"list 0", kListHeader + kOk}}});

    // A wipe clears only the named partition. The record in partition 0 survives "wipe 1".
    all.push_back({"WipeErasesOnePartition",
                   {{write_p256("0", "10"), status("0:8:10", "write")},
                    {write_p256("1", "11"), status("1:8:11", "write")},
                    {"wipe 1", "Wipe NWP flash partition_user\r\n" + kOk},
                    {"list 1", kListHeader + kOk},
                    {"list 0", kListHeader + "key:\t0\t8\t0x00000010\r\n" + kOk},
                    {"wipe 0", "Wipe NWP flash partition_main\r\n" + kOk},
                    {"list 0", kListHeader + kOk},
                    // The space is usable again.
                    {write_p256("0", "10"), status("0:8:10", "write")}}});

    // A (type, id) pair may be stored once per partition, but the same pair is allowed in the
    // other partition. Sizes above 996 are refused. The data must hold exactly `size` bytes of
    // hex: 31 or 33 bytes, or a non-hex digit, are refused. Only the two successful partition-0
    // writes appear in the final list.
    all.push_back(
        {"WriteStoresOnceAndChecksItsArguments",
         {{write_p256("0", "10"), status("0:8:10", "write")},
          {write_p256("0", "10"), status("0:8:10", "write", "Duplicate key")},
          {write_p256("1", "10"), status("1:8:10", "write")},
          {"write 0 8 10 0 997 00", usage("crypto write", "<size> of range\r\n", "997")},
          // Wrapping rounds up to 16 bytes: 993 would need 1008 of the 996-byte record.
          {"write 0 12 20 1 993 " + hex_pattern(993, 1), usage("crypto write", "<size> of range\r\n", "993")},
          {"write 0 12 20 1 992 " + hex_pattern(992, 1), status("0:12:20", "write")},
          {"write 0 8 11 0 32 " + kP256Private.substr(2),
           usage("crypto write", kWriteText, kP256Private.substr(2))},
          {"write 0 8 11 0 32 " + kP256Private + "00",
           usage("crypto write", kWriteText, kP256Private + "00")},
          {"write 0 8 11 0 2 0g00", usage("crypto write", kWriteText, "0g00")},
          {"write 0 8 11 0 32", usage("crypto write", kWriteText, "")},
          {"write 0 8 11 0 x " + kP256Private, usage("crypto write", kWriteText, "x")},
          {"write 0 8 11", usage("crypto write", kWriteText, "")},
          {"write 0 eight 11 0 32 " + kP256Private, usage("crypto write", kWriteText, "eight")},
          {"write 2 8 11 0 32 " + kP256Private, usage("crypto write", kPartitionText, "2")},
          {"list 0", kListHeader + "key:\t0\t8\t0x00000010\r\nkey:\t0\t12\t0x00000020\r\n" + kOk}}});

    // Type 9 cannot be generated directly. Generating type 8 also stores a type-10 record with the
    // same id, and type 7 also stores a type-9 record, each listed before it. Types 0 and 6 store
    // only a private key. Repeating "gen 0 8 2 0" fails at the public key, so that key is written
    // first.
    all.push_back(
        {"GenDrawsKeysOfEachTypesSize",
         {{"gen 0 9 1 0", "Error: Unsupported key type: 9\r\n" + kFailed},
          {"gen 0 0 1 0", "Generated private key successfully\r\n" + status("0:0:1", "write")},
          {"gen 0 8 2 0", "Generated public key successfully\r\nGenerated private key successfully\r\n" +
                              status("0:8:2", "write")},
          {"gen 0 7 A3 1", "Generated public key successfully\r\nGenerated private key successfully\r\n" +
                               status("0:7:A3", "write")},
          {"gen 1 6 4 1", "Generated private key successfully\r\n" + status("1:6:4", "write")},
          {"gen 1 6 4 0",
           "Error: Failed to generate private key\r\n" + status("1:6:4", "write", "Duplicate key")},
          {"gen 0 8 2 0",
           "Error: Failed to generate public key\r\n" + status("0:8:2", "write", "Duplicate key")},
          {"list 0", kListHeader +
                         "key:\t0\t0\t0x00000001\r\n"
                         "key:\t0\t10\t0x00000002\r\n"
                         "key:\t0\t8\t0x00000002\r\n"
                         "key:\t0\t9\t0x000000A3\r\n"
                         "key:\t0\t7\t0x000000A3\r\n" +
                         kOk},
          {"list 1", kListHeader + "key:\t1\t6\t0x00000004\r\n" + kOk}}});

    // Each failed step ends the command: nothing after it is written, and the failure is its result.
    all.push_back(
        {"GenCsrStopsAtTheFirstFailedStep",
         {{"gen_csr 0 8 1 CN=x",
           "Error: <flags> must not set the wrap bit: the private key is always "
           "stored wrapped\r\n" +
               kFailed},
          {"write 0 10 5 0 1 00", status("0:10:5", "write")},
          {"gen_csr 0 5 0", kDefaultSubject + "Error: Failed to generate public key\r\n" +
                                status("0:8:5", "write", "Duplicate key")},
          {"write 0 11 6 0 1 00", status("0:11:6", "write")},
          {"gen_csr 0 6 0 CN=Six", "Generated public key successfully\r\nError: Failed to generate CSR\r\n" +
                                       status("0:8:6", "write", "Duplicate key")},
          {"write 0 8 7 0 1 00", status("0:8:7", "write")},
          {"gen_csr 0 7 0   CN=Seven, O=Velmo  ",
           "Generated public key successfully\r\nGenerated CSR successfully\r\n"
           "Error: Failed to generate private key\r\n" +
               status("0:8:7", "write", "Duplicate key")},
          {"list 0", kListHeader +
                         "key:\t0\t10\t0x00000005\r\n"
                         "key:\t0\t11\t0x00000006\r\n"
                         "key:\t0\t10\t0x00000006\r\n"
                         "key:\t0\t8\t0x00000007\r\n"
                         "key:\t0\t10\t0x00000007\r\n"
                         "key:\t0\t11\t0x00000007\r\n" +
                         kOk}}});

    // After four 996-byte records, "list 1" must stop at the partition's end, having shown all
    // four records in the order they were written.
    Script full{"ListEndsAtTheEndOfAFullPartition", fill_user_partition()};
    full.steps.push_back({"list 1", kListHeader +
                                        "key:\t1\t13\t0x00000001\r\n"
                                        "key:\t1\t13\t0x00000002\r\n"
                                        "key:\t1\t13\t0x00000003\r\n"
                                        "key:\t1\t13\t0x00000004\r\n" +
                                        kOk});
    // Even a 16-byte record no longer fits.
    full.steps.push_back(
        {"write 1 0 5 0 16 " + hex_pattern(16, 5), status("1:0:5", "write", "Storage full")});
    full.steps.push_back({"gen 1 0 5 0", "Error: Failed to generate private key\r\n" +
                                             status("1:0:5", "write", "Storage full")});
    // Filling the User partition leaves Main empty.
    full.steps.push_back({"list 0", kListHeader + kOk});
    all.push_back(full);
    return all;
}

class CryptoCommandScript : public CryptoCommandTest, public ::testing::WithParamInterface<Script> {};

// Each failing comparison names the step that produced it.
TEST_P(CryptoCommandScript, PrintsExactlyItsOutputAndRetLine) {
    const Script& script = GetParam();
    boot(
        [&] {
            start_network_processor();
            ShellSession session(registry_with_crypto(), "917");
            for (const Step& step : script.steps)
                EXPECT_EQ(crypto(session, step.args), step.expected) << "crypto " << step.args;
        },
        sim::seconds(600));
    expect_clean_end();
}

// Test names come from Script::name, such as
// Crypto/CryptoCommandScript.PrintsExactlyItsOutputAndRetLine/Usage.
INSTANTIATE_TEST_SUITE_P(Crypto, CryptoCommandScript, ::testing::ValuesIn(scripts()),
                         [](const auto& info) { return std::string(info.param.name); });

// ----- single behaviours -----

TEST_F(CryptoCommandTest, ReadShowsTheRecordAndItsDamage) {
    const std::string data_hex = hex_pattern(40, 3);
    // The raw bytes behind data_hex, needed for the CRC and the expected key_data lines.
    const std::vector<uint8_t> data = test::bytes(data_hex);
    boot(
        [&] {
            start_network_processor();
            ShellSession session(registry_with_crypto(), "917");
            EXPECT_EQ(crypto(session, "read 0 4 1f"), status("0:4:1F", "read", "Key not found"));
            // Writing the 32-byte key first places the HMAC record second in flash, so the
            // corruption below must find it at a non-zero address.
            EXPECT_EQ(crypto(session, write_p256("0", "10")), status("0:8:10", "write"));
            EXPECT_EQ(crypto(session, "write 0 4 1f 0 40 " + data_hex), status("0:4:1F", "write"));

            // The header as stored, its CRC over the header and the data padded to 996 bytes.
            const uint32_t address = 28 + 32;
            // The header fields in the order the read output shows them: magic, 0xFFFF, size 40,
            // type 4, flags 0, id 0x1f, 0xFFFFFFFF, and a zero in the last field.
            OrvoHalCryptoKeyHeader header{
                ORVO_HAL_CRYPTO_KEY_MAGIC_NUMBER, 0xFFFF, 40, 4, 0, 0x1f, 0xFFFFFFFF, 0};
            std::vector<uint8_t> padded(data);
            // resize fills with zeros, so the expected CRC assumes zero padding after the 40 data
            // bytes.
            padded.resize(ORVO_HAL_CRYPTO_KEY_DATA_SIZE);
            // Only the first 24 header bytes are hashed, then all 996 padded data bytes.
            const uint32_t crc =
                crc32(crc32(0, reinterpret_cast<const uint8_t*>(&header), 24), padded.data(), padded.size());
            char crc_text[16];
            // Upper case, eight digits, as printed after "key_crc32: 0x".
            snprintf(crc_text, sizeof(crc_text), "%08lX", static_cast<unsigned long>(crc));
            // The read output for a given data content. Data addresses count from 0 whatever the
            // record's place in flash, and a blank line follows the data. It takes the bytes as a
            // parameter so the damaged copy can reuse it.
            auto shown = [&](const std::vector<uint8_t>& bytes) {
                return std::string(
                           "partition: 0\r\nmagic_number: 0x56454c4d\r\nkey_reserved: 0xFFFF\r\n"
                           "key_size: 40\r\nkey_type: 4\r\nkey_type_name: OrvoHalCryptoKeyTypeHmacSha256\r\n"
                           "key_flags: 0x00000000\r\nkey_id: 0x0000001F\r\nkey_reserved1: 0xFFFFFFFF\r\n"
                           "key_crc32: 0x") +
                       crc_text + "\r\nkey_data:\r\n" + hex_lines(bytes.data(), bytes.size(), 0) + "\r\n";
            };
            EXPECT_EQ(crypto(session, "read 0 4 1f"), shown(data) + status("0:4:1F", "read"));
            // Numbers take a prefix of any base: "0x" before a hexadecimal id, "0x" before a decimal
            // partition or type, their digits read in the argument's own base.
            EXPECT_EQ(crypto(session, "read 0 0x4 0x1f"), shown(data) + status("0:4:1F", "read"));
            // "0x0" names partition 0. Records are listed in the order they were stored.
            EXPECT_EQ(crypto(session, "list 0x0"),
                      kListHeader + "key:\t0\t8\t0x00000010\r\nkey:\t0\t4\t0x0000001F\r\n" + kOk);
            EXPECT_EQ(crypto(session, "list 0x1"), kListHeader + kOk);
            // "0x10" and "10" name the same id.
            EXPECT_THAT(crypto(session, "read 0 8 0x10"), HasSubstr("key_id: 0x00000010\r\n"));

            // A byte altered in flash: the record is still shown, and the CRC check fails.
            std::vector<uint8_t> damaged(data);
            // Byte 33 falls on the second line of key_data, since the first line holds bytes 0 to
            // 31.
            damaged[33] ^= 0x5a;
            // The record's start plus its 28-byte header plus 33 is where that data byte sits in
            // flash.
            nwp().common_flash().corrupt(address + 28 + 33, damaged[33]);
            // The header, and with it the stored CRC, is unchanged, so the same CRC text appears
            // beside the altered bytes.
            EXPECT_EQ(crypto(session, "read 0 4 1f"), shown(damaged) + status("0:4:1F", "read", "CRC error"));

            // Types beyond the known ones are named as such.
            EXPECT_EQ(crypto(session, "write 1 99 1 0 0"), status("1:99:1", "write"));
            const std::string unknown = crypto(session, "read 1 99 1");
            EXPECT_THAT(unknown, HasSubstr("key_size: 0\r\nkey_type: 99\r\nkey_type_name: Unknown type\r\n"));
            EXPECT_THAT(unknown, HasSubstr("key_data:\r\n\r\n" + status("1:99:1", "read")));
        },
        sim::seconds(600));
    expect_clean_end();
    // Key bytes go to the session that asked for them, never to the system log.
    EXPECT_THAT(log, Not(HasSubstr(kP256Private)));
    // The first key bytes in the "%02x " spacing that hex_lines uses, so a dump in that layout
    // would be caught too.
    EXPECT_THAT(log, Not(HasSubstr("c9 af a9 d8")));
    EXPECT_THAT(log, Not(HasSubstr(data_hex)));
}

TEST_F(CryptoCommandTest, DumpShowsTheWholeAreaBlockByBlock) {
    boot(
        [&] {
            start_network_processor();
            ShellSession session(registry_with_crypto(), "917");
            EXPECT_EQ(crypto(session, write_p256("0", "10")), status("0:8:10", "write"));
            EXPECT_EQ(crypto(session, "write 1 13 2 0 100 " + hex_pattern(100, 9)),
                      status("1:13:2", "write"));

            const std::vector<uint8_t> flash = nwp().common_flash().contents();
            // 20480 bytes make 20 blocks of 1024, each with its own address line.
            ASSERT_EQ(flash.size(), 20480u);
            std::string expected;
            char line[64];
            for (uint32_t block = 0; block < 20480; block += 1024) {
                snprintf(line, sizeof(line), "Read data from NWP flash address:: 0x%08lx\r\n",
                         static_cast<unsigned long>(block));
                expected += line + hex_lines(flash.data() + block, 1024, block);
            }
            EXPECT_EQ(crypto(session, "dump"), expected + kOk);
            // Words after "dump" are ignored.
            EXPECT_EQ(crypto(session, "dump extra words"), expected + kOk);

            // A read that fails ends the dump there.
            nwp().common_flash().read_faults().set({.skip = 2, .count = 1, .status = 0x21});
            std::string partial;
            for (uint32_t block = 0; block < 2048; block += 1024) {
                snprintf(line, sizeof(line), "Read data from NWP flash address:: 0x%08lx\r\n",
                         static_cast<unsigned long>(block));
                partial += line + hex_lines(flash.data() + block, 1024, block);
            }
            EXPECT_EQ(crypto(session, "dump"), partial +
                                                   "Read data from NWP flash address:: 0x00000800\r\n"
                                                   "Error: Failed to read from NWP flash:: 0x00000021\r\n" +
                                                   kFailed);
        },
        sim::seconds(600));
    expect_clean_end();
}

TEST_F(CryptoCommandTest, FlashFailuresEndWithRet1) {
    boot(
        [&] {
            start_network_processor();
            ShellSession session(registry_with_crypto(), "917");
            // One record in the User partition, which the failed wipes must leave in place.
            EXPECT_EQ(crypto(session, write_p256("1", "10")), status("1:8:10", "write"));
            auto& flash = nwp().common_flash();

            // The failing status is printed in eight hex digits after the partition's name.
            flash.write_faults().set({.status = 0x33});
            EXPECT_EQ(crypto(session, "wipe 1"),
                      "Error: Failed to wipe NWP flash partition_user: 0x00000033\r\n" + kFailed);
            flash.write_faults().set({.status = 0x34});
            EXPECT_EQ(crypto(session, "wipe 0"),
                      "Error: Failed to wipe NWP flash partition_main: 0x00000034\r\n" + kFailed);
            EXPECT_EQ(crypto(session, "list 1"), kListHeader + "key:\t1\t8\t0x00000010\r\n" + kOk)
                << "a failed wipe left the keys";

            // The second record's header cannot be read: the list ends with the last record's status line.
            flash.read_faults().set({.skip = 2, .count = 1, .status = 0x35});
            EXPECT_EQ(crypto(session, "list 1"),
                      kListHeader + "key:\t1\t8\t0x00000010\r\n" + status("1:8:10", "read", "Fail"));
            flash.read_faults().set({.count = 1, .status = 0x36});
            // A failure on the first read of "read" is reported as "Fail".
            EXPECT_EQ(crypto(session, "read 1 8 10"), status("1:8:10", "read", "Fail"));
            // The write is lost on its way: what reads back differs.
            flash.write_faults().set({.skip = 1, .count = 1, .status = SL_STATUS_OK});
            // The write reads its record back, and the mismatch is reported as "Write error".
            EXPECT_EQ(crypto(session, "write 1 0 1 0 16 " + hex_pattern(16, 1)),
                      status("1:0:1", "write", "Write error"));
            flash.read_faults().set({.count = 1, .status = 0x37});
            // A read failing during a write also fails the write.
            EXPECT_EQ(crypto(session, "write 1 0 2 0 16 " + hex_pattern(16, 1)),
                      status("1:0:2", "write", "Fail"));
            nwp().trng().faults().set({.count = 1, .status = 0x38});
            EXPECT_EQ(crypto(session, "gen 1 0 3 0"),
                      "Error: Failed to generate random buffer:: 1\r\n" + kFailed);
            nwp().trng().faults().set({.count = 1, .status = 0x39});
            EXPECT_EQ(crypto(session, "gen_csr 1 4 0 CN=x"),
                      "Error: Failed to generate random buffer:: 1\r\n" + kFailed);
            // The record whose write was reported as a write error still lists. None of the later
            // records (ids 2 to 4) were stored.
            EXPECT_EQ(crypto(session, "list 1"),
                      kListHeader + "key:\t1\t8\t0x00000010\r\nkey:\t1\t0\t0x00000001\r\n" + kOk);
        },
        sim::seconds(600));
    expect_clean_end();
}

TEST_F(CryptoCommandTest, WaitsUntilTheNetworkProcessorWasStarted) {
    boot(
        [&] {
            ShellSession session(registry_with_crypto(), "917");
            // Only the echo arrives, because the command waits while the record "wifi" does not
            // exist.
            EXPECT_EQ(session.type("crypto list 0\r", 2000), "crypto list 0\r\n");
            start_network_processor();
            // Creating the record lets the waiting command finish: its list output and the prompt
            // arrive together.
            EXPECT_EQ(session.output(200), kListHeader + kOk + kPrompt);
            // The command let go of the record: it can be opened and closed as before.
            EXPECT_EQ(crypto(session, "list 1"), kListHeader + kOk);
        },
        sim::seconds(600));
    expect_clean_end();
}

TEST_F(CryptoCommandTest, GenCsrStoresARequestThatVerifiesWithTheStoredKey) {
    std::vector<uint8_t> csr;
    std::vector<uint8_t> public_key;
    OrvoHalCryptoKeyHeader private_header{};
    boot(
        [&] {
            start_network_processor();
            ShellSession session(registry_with_crypto(), "917");
            // The subject may hold commas and spaces; the whole rest of the line is used.
            EXPECT_EQ(crypto(session, "gen_csr 1 2a 0 CN=Tavibox 917, O=Velmo"),
                      "Generated public key successfully\r\nGenerated CSR successfully\r\n"
                      "Generated private key successfully\r\n" +
                          status("1:8:2A", "write"));
            EXPECT_EQ(crypto(session, "gen_csr 1 2b 0"),
                      kDefaultSubject +
                          "Generated public key successfully\r\nGenerated CSR successfully\r\n"
                          "Generated private key successfully\r\n" +
                          status("1:8:2B", "write"));

            // A storage handle on the User partition, used to read back the three records under id
            // 0x2a.
            OrvoHalCryptoKey* key = orvo_hal_crypto_storage_alloc(OrvoHalCryptoPartitionUser);
            ASSERT_EQ(orvo_hal_crypto_storage_read(key, OrvoHalCryptoKeyTypeCsrDerEcdsa256, 0x2a),
                      OrvoHalCryptoStatusOk);
            // The handle's buffer is reused by the next read, so the data is copied out first.
            csr.assign(key->data, key->data + key->header.size);
            ASSERT_EQ(orvo_hal_crypto_storage_read(key, OrvoHalCryptoKeyTypeEcdsaPub256, 0x2a),
                      OrvoHalCryptoStatusOk);
            public_key.assign(key->data, key->data + key->header.size);
            ASSERT_EQ(orvo_hal_crypto_storage_read(key, OrvoHalCryptoKeyTypeEcdsaPriv256, 0x2a),
                      OrvoHalCryptoStatusOk);
            // Only the private key's header is kept; its bytes are not copied.
            private_header = key->header;
            orvo_hal_crypto_storage_free(key);
        },
        sim::seconds(600));
    expect_clean_end();
    // The private key is kept wrapped.
    EXPECT_EQ(private_header.flags, static_cast<uint32_t>(OrvoHalCryptoKeyFlagWrap));
    EXPECT_EQ(private_header.size, 32u);
    // 65 bytes, the length of an uncompressed P-256 point.
    ASSERT_EQ(public_key.size(), 65u);
    EXPECT_NE(std::search(csr.begin(), csr.end(), public_key.begin(), public_key.end()), csr.end())
        << "the request carries the stored key's public key";

    // The openssl command line checks the request's signature against the public key it carries.
    const test::OpensslVerdict verdict = test::verify_csr_with_openssl(csr, state_dir.path());
    EXPECT_EQ(verdict.status, 0) << verdict.output;
    EXPECT_THAT(verdict.output, HasSubstr("verify OK"));
    // openssl prints the subject with " = " between names and values, which shows the typed string
    // was split into a CN and an O attribute.
    EXPECT_THAT(verdict.output, HasSubstr("CN = Tavibox 917, O = Velmo"));
}

}  // namespace
