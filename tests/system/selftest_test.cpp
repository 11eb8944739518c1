// The crypto and NVM self-test shells, driven as a person at the factory would through a host session.
#include <filesystem>
#include <sstream>

#include "device.h"
#include "openssl_csr.h"
#include "shell_tool.h"
#include "sim/nwp/nwp.h"

namespace {

using test::CliSession;
using test::count_of;
using test::ShellTool;
using ::testing::HasSubstr;
using ::testing::Not;

// The red colour code starts each failed step's line in the tools' output, so counting it counts
// failures; zero means every step passed.
constexpr const char* kRed = "\x1b[31m";

// Hands `command`, `prompt` and `limit` to ToolShellTest::with_tool; processor_up stays false and
// no `before` hook runs. The default limit of 120 s is twice ToolEntry's 60 s.
class SelfTestShell : public test::ToolShellTest {
  protected:
    // Boots, opens a session and enters `command`; then runs `body` with the tool and the session.
    void with_tool(const std::string& command, const std::string& prompt,
                   std::function<void(ShellTool&, CliSession&)> body, sim::Time limit = sim::seconds(120)) {
        ToolShellTest::with_tool({.command = command, .prompt = prompt, .limit = limit}, std::move(body));
    }
};

// --- crypto_test ---

struct CryptoCase {
    // The sub-command typed at the crypto_test prompt.
    const char* command;
    // Text counted in the output; its number of occurrences must equal `successes` exactly.
    const char* success_text;
    size_t successes;
    // Line the tool prints when the sub-command finishes; it is expected somewhere in the output.
    const char* done;
};

// Makes googletest name a failing parameter by its command instead of dumping the struct's bytes.
void PrintTo(const CryptoCase& c, std::ostream* os) {
    *os << c.command;
}

class CryptoTestCase : public SelfTestShell, public ::testing::WithParamInterface<CryptoCase> {};

// Each case passes only if the success count matches exactly, no red line appears and the closing
// line is printed.
TEST_P(CryptoTestCase, EveryVectorPassesOnTheEngine) {
    const CryptoCase& c = GetParam();
    with_tool("crypto_test", "crypto_test", [&](ShellTool& tool, CliSession&) {
        const std::string out = tool.run(c.command);
        EXPECT_EQ(count_of(out, c.success_text), c.successes) << out;
        EXPECT_EQ(count_of(out, kRed), 0u) << out;
        EXPECT_THAT(out, HasSubstr(c.done));
    });
}

// Test names come from `command`, so each command must be a valid test name (letters, digits,
// underscores). The counts follow the comments: aes is 3 sizes × 3 modes × 2 = 18, ecdsa is 1 + 2
// curves × 3 hashes × 2 = 13, and mbedtls_edsa is 1 + 4 + 3 + 3 = 11.
INSTANTIATE_TEST_SUITE_P(Cases, CryptoTestCase,
                         ::testing::Values(
                             // Three key sizes, three modes, plain and with the wrapped key.
                             CryptoCase{"aes", " mode success\r\n\x1b[0m", 18,
                                        "Crypto AES Encryption done\r\n"},
                             // The fixed signature, then two curves, three hashes, plain and wrapped.
                             CryptoCase{"ecdsa", "success", 13, "Crypto ECDSA done\r\n"},
                             CryptoCase{"hmac", "\x1b[32mHMAC_", 8, "Crypto HMAC done\r\n"},
                             CryptoCase{"sha", "\x1b[32mSHA", 5, "Crypto SHA done\r\n"},
                             // Initialisation; import, export, destroy and the public key check; the wrapped
                             // key's import, signature and destruction; the public key's import, the
                             // verification and destruction.
                             CryptoCase{"mbedtls_edsa", "\x1b[32m", 11, "Crypto MbedTLS ECDSA done\r\n"}),
                         [](const auto& info) { return std::string(info.param.command); });

// The main shell's commands are unreachable inside the tool, and the main shell works again once
// the tool is left.
TEST_F(SelfTestShell, CryptoTestShowsItsBannerAndLeavesTheMainShellUsable) {
    with_tool("crypto_test", "crypto_test", [&](ShellTool& tool, CliSession& cli) {
        EXPECT_THAT(tool.banner, HasSubstr("+-------------------------------+\r\n"
                                           "| Welcome to crypto test shell! |\r\n"
                                           "+-------------------------------+\r\n"));
        EXPECT_THAT(tool.run("sha"), HasSubstr("\x1b[32mSHA224 mode success\x1b[0m\r\n"));
        // The tool's sub-commands are its own: the main shell's are not reachable from here.
        EXPECT_THAT(tool.run("uptime"), Not(HasSubstr("Uptime")));
        ASSERT_TRUE(tool.leave());
        EXPECT_THAT(cli.run("uptime"), HasSubstr("Uptime"));
    });
    // Checked after with_tool returns, so the whole session is covered: the tool logs exactly one
    // Starting line and one Stopping line.
    EXPECT_EQ(count_in_log("[CryptoTestApp] \x1b[0mStarting"), 1u) << log();
    EXPECT_EQ(count_in_log("[CryptoTestApp] \x1b[0mStopping"), 1u) << log();
}

// Returns the text from the label, label included, up to the next CRLF, or to the end of the text
// if none follows. It returns an empty string when the label is absent.
std::string line_after(const std::string& text, const std::string& label) {
    const size_t at = text.find(label);
    return at == std::string::npos ? "" : text.substr(at, text.find("\r\n", at) - at);
}

// Both runs happen in one tool session, so the second sees whatever the first left behind.
TEST_F(SelfTestShell, ThePsaPathSignsWithTheWrappedKeyOnEveryRun) {
    std::string runs[2];
    with_tool("crypto_test", "crypto_test", [&](ShellTool& tool, CliSession&) {
        for (std::string& out : runs)
            out = tool.run("mbedtls_edsa");
    });
    for (const std::string& out : runs) {
        EXPECT_EQ(count_of(out, kRed), 0u) << out;
        EXPECT_THAT(out, HasSubstr("\x1b[32mImport Key success\r\n\x1b[0m"
                                   "\x1b[32mExport Public Key from Private Key Success\r\n\x1b[0m"
                                   "\x1b[32mDestroy Key Success\r\n"));
        EXPECT_THAT(out, HasSubstr("\x1b[32mPublic Key generated and Public Key Check match\r\n"));
        // The wrapped key in the processor's location signs; the plain key's public key verifies it.
        EXPECT_THAT(out, HasSubstr("\x1b[32mImport Key success\r\n\x1b[0m"
                                   "\x1b[32mSign Message with Private Key Success\r\n\x1b[0m"
                                   "\x1b[32mDestroy Key Success\r\n\x1b[0m"
                                   "\x1b[32mImport Public Key Success\r\n\x1b[0m"
                                   "\x1b[32mSignature Verification with Public Key Success\r\n\x1b[0m"
                                   "\x1b[32mDestroy Key Success\r\n\x1b[0m"
                                   "Crypto MbedTLS ECDSA done\r\n"));
    }
    // The test key stays plain: the second run wraps the same key and shows the same wrapped form.
    const std::string wrapped = line_after(runs[0], "Wrapped Key: ");
    // The label's 13 characters plus 32 groups of three characters: 13 + 96 = 109.
    EXPECT_EQ(wrapped.size(), 13u + 32u * 3u) << runs[0];
    // An identical wrapped line shows the second run wrapped the same plain key again.
    EXPECT_EQ(line_after(runs[1], "Wrapped Key: "), wrapped);
}

TEST_F(SelfTestShell, AFailedSignatureOnTheProcessorIsReportedAndTheShellGoesOn) {
    with_tool("crypto_test", "crypto_test", [&](ShellTool& tool, CliSession& cli) {
        // One digest signature, with none skipped, answers SL_STATUS_FAIL. Only the next
        // mbedtls_edsa run meets the fault.
        sim::nwp::Nwp::current().digest_sign_faults().set({.skip = 0, .count = 1, .status = SL_STATUS_FAIL});
        // As a 32-bit value, -147 prints as 0xFFFFFF6D, because 0x100000000 − 147 = 0xFFFFFF6D.
        const std::string out = tool.run("mbedtls_edsa");
        // The library reports the processor's failure as a hardware failure (-147); the verification of the
        // missing signature fails after it, and the remaining steps still run.
        EXPECT_THAT(out,
                    HasSubstr("\x1b[31mSign Message with Private key Failed with error: 0xFFFFFF6D\r\n\x1b[0m"
                              "\x1b[32mDestroy Key Success\r\n\x1b[0m"
                              "\x1b[32mImport Public Key Success\r\n\x1b[0m"
                              "\x1b[31mSignature Verification with Public Key failed with error: 0x"));
        EXPECT_THAT(out, HasSubstr("Crypto MbedTLS ECDSA done\r\n"));
        // The single-use fault is spent, so this run must show no red line.
        EXPECT_EQ(count_of(tool.run("mbedtls_edsa"), kRed), 0u) << "the next run signs again";
        ASSERT_TRUE(tool.leave());
        EXPECT_THAT(cli.run("uptime"), HasSubstr("Uptime"));
    });
    // Only the faulted run logs the signing error; the clean second run adds no log line.
    EXPECT_EQ(count_in_log("[E][Crypto] \x1b[0mFailed to sign data"), 1u) << log();
}

// The DER bytes the tool printed, as a certificate authority receives them.
std::vector<uint8_t> der_from(const std::string& out) {
    // Stays empty if the marker is missing, so the size comparison in the caller then fails.
    std::vector<uint8_t> der;
    // The marker is 9 characters ("bytes" plus two CRLFs), hence the offset of 9 below. The first
    // occurrence in the output is used.
    const size_t start = out.find("bytes\r\n\r\n");
    if (start == std::string::npos) return der;
    std::istringstream hex(out.substr(start + 9));
    std::string byte;
    // Reading stops at the first token that is not exactly two hex digits, such as the PEM header
    // line.
    while (hex >> byte && byte.size() == 2 && std::isxdigit(byte[0]) && std::isxdigit(byte[1]))
        der.push_back(static_cast<uint8_t>(std::stoul(byte, nullptr, 16)));
    return der;
}

TEST_F(SelfTestShell, TheSigningRequestVerifiesWithOpenssl) {
    std::string out;
    with_tool("crypto_test", "crypto_test", [&](ShellTool& tool, CliSession&) { out = tool.run("csr"); });
    EXPECT_EQ(count_of(out, kRed), 0u) << out;
    EXPECT_THAT(out, HasSubstr("Subject name: CN=Matter Light #1 Mvid:1049 Mpid:8005\r\n"));
    EXPECT_THAT(out, HasSubstr("-----BEGIN CERTIFICATE REQUEST-----"));
    const std::string size_label = "CSR in DER format, size: ";
    const size_t size_at = out.find(size_label);
    ASSERT_NE(size_at, std::string::npos) << out;
    const std::vector<uint8_t> der = der_from(out);
    // stoul parses the leading digits after the label and ignores the text that follows them.
    EXPECT_EQ(der.size(), std::stoul(out.substr(size_at + size_label.size())));
    // Naming the directory by process id keeps parallel test processes apart. It is removed before
    // the verdict is checked, so a failing check leaves nothing behind.
    const auto dir = std::filesystem::temp_directory_path() / ("tavibox-csr-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const test::OpensslVerdict verdict = test::verify_csr_with_openssl(der, dir.string());
    std::filesystem::remove_all(dir);
    EXPECT_EQ(verdict.status, 0) << verdict.output;
    EXPECT_THAT(verdict.output, HasSubstr("CN = Matter Light #1 Mvid:1049 Mpid:8005"));
}

// --- nvm_test ---

TEST_F(SelfTestShell, NvmTestWritesReadsAndDeletesByDecimalKey) {
    // Decimal keys are shown in hex: 70000 = 0x11170, and 70001 and 70002 follow as 0x11171 and
    // 0x11172.
    with_tool("nvm_test", "nvm_test", [&](ShellTool& tool, CliSession& cli) {
        EXPECT_THAT(tool.banner, HasSubstr("+----------------------------+\r\n"
                                           "| Welcome to nvm test shell! |\r\n"
                                           "+----------------------------+\r\n"));
        EXPECT_EQ(tool.run("write 70000 0A0B"), "Wrote 2 bytes to key 0x11170\r\n");
        // The test expects the bytes 0A 0B to read back as "AB".
        EXPECT_EQ(tool.run("read 70000"), "Read 2 bytes: AB\r\n");
        // 200 hex digits make 100 bytes, the largest write accepted (see the 101-byte case below).
        const std::string hundred(200, 'F');
        EXPECT_THAT(tool.run("write 70001 " + hundred), HasSubstr("Wrote 100 bytes to key 0x11171"));
        EXPECT_THAT(tool.run("read 70001"), HasSubstr("Read 100 bytes: " + hundred + "\r\n"));
        EXPECT_THAT(tool.run("read 70002"), HasSubstr("Failed to find key 0x11172\r\n"));
        EXPECT_THAT(tool.run("del 70000"), HasSubstr("Deleted key 0x11170\r\n"));
        EXPECT_THAT(tool.run("del 70000"), HasSubstr("Failed to find key 0x11170\r\n"));
        EXPECT_THAT(tool.run("read 70000"), HasSubstr("Failed to find key 0x11170\r\n"));
        // A key the store refuses is reported, not fatal.
        EXPECT_THAT(tool.run("write -1 00"), HasSubstr("Failed to write 1 bytes to key 0xFFFFFFFF\r\n"));
        // Erase removes every key, including the 100-byte one written earlier.
        EXPECT_THAT(tool.run("erase"),
                    HasSubstr("Erasing nvm storage...\r\nSuccessfully erased nvm storage\r\n"));
        EXPECT_THAT(tool.run("read 70001"), HasSubstr("Failed to find key 0x11171\r\n"));
        ASSERT_TRUE(tool.leave());
        EXPECT_THAT(cli.run("uptime"), HasSubstr("Uptime"));
    });
}

TEST_F(SelfTestShell, NvmTestRejectsBadArgumentsWithItsUsage) {
    struct BadLine {
        const char* line;
        const char* answer;
    };
    // 202 hex digits are 101 bytes, one over the limit of 100.
    const std::string too_long = "write 70000 " + std::string(202, 'a');
    // Each malformed line must produce exactly its usage or size message and nothing else: an odd
    // digit count, missing data or key, a non-hex digit, a non-numeric key, or a key with trailing
    // letters.
    const BadLine lines[] = {
        {"write 70000 0A0", "Usage: write <key> <hex data>\r\n"},
        {"write 70000", "Usage: write <key> <hex data>\r\n"},
        {"write", "Usage: write <key> <hex data>\r\n"},
        {"write 70000 0G", "Usage: write <key> <hex data>\r\n"},
        {"write seven 0A", "Usage: write <key> <hex data>\r\n"},
        {too_long.c_str(), "Data too long: 101 > 100\r\n"},
        {"read", "Usage: read <key>\r\n"},
        {"read 12abc", "Usage: read <key>\r\n"},
        {"del", "Usage: del <key>\r\n"},
    };
    with_tool("nvm_test", "nvm_test", [&](ShellTool& tool, CliSession&) {
        for (const BadLine& bad : lines)
            EXPECT_EQ(tool.run(bad.line), std::string(bad.answer)) << bad.line;
        // Nothing was written by any of them.
        EXPECT_THAT(tool.run("read 70000"), HasSubstr("Failed to find key 0x11170"));
    });
}

// 65537 is 0x10001, the key between the fixed test's data key 0x10000 and its counter 0x10002.
TEST_F(SelfTestShell, NvmTestsFixedTestPassesTwiceAndLeavesTheBondAlone) {
    with_tool("nvm_test", "nvm_test", [&](ShellTool& tool, CliSession&) {
        // The BLE bond's key (0x10001) holds something of its own.
        EXPECT_THAT(tool.run("write 65537 C0FFEE"), HasSubstr("Wrote 3 bytes to key 0x10001"));
        // A second pass shows the test copes with what the first one left, such as the counter
        // kept at 0x10002.
        for (int run = 0; run < 2; ++run)
            EXPECT_EQ(tool.run("test"),
                      "Write/read key 0x10000 OK\r\nDelete key 0x10000 OK\r\nCounter 0x10002 OK\r\n")
                << "run " << run;
        // The bond key keeps its own three bytes after both passes.
        EXPECT_EQ(tool.run("read 65537"), "Read 3 bytes: C0FFEE\r\n");
        // The data key is gone and the counter is left in place.
        EXPECT_THAT(tool.run("read 65536"), HasSubstr("Failed to find key 0x10000"));
        // A successful delete proves the counter key still existed after the test.
        EXPECT_THAT(tool.run("del 65538"), HasSubstr("Deleted key 0x10002"));
    });
}

}  // namespace
