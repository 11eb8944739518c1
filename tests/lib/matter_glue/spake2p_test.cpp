// SPAKE2+ against matter.js, an independent Matter implementation run as an oracle (a node process talking
// over a pipe): the verifier (w0, w1, L) from the passcode, and whole exchanges with the port on either
// side, for the right and a wrong passcode. Then the refusals that need no oracle: shares that are not
// points of the group or that would make the shared point the identity, and steps out of order.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "crypto/CHIPCryptoPAL.h"
#include "kernel_fixture.h"
#include "orvo_hal_random.h"

// The parent's environment, copied into the child's environment list before MATTERJS_DIR is added.
extern char** environ;

namespace {

using namespace chip::Crypto;
using Bytes = std::vector<uint8_t>;

// Reads two hex digits per byte and ignores an odd trailing digit: "0a1" gives {0x0a} and "" gives
// an empty vector. std::stoul throws on non-hex text.
Bytes from_hex(const std::string& text) {
    Bytes out;
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
    return out;
}

// Lowercase, two digits per byte, high nibble first: 0xAB gives "ab". Results are compared with
// the oracle's fields as plain strings, so case and zero padding must match.
std::string to_hex(const uint8_t* data, size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < size; ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 0xF];
    }
    return out;
}
std::string to_hex(const Bytes& data) {
    return to_hex(data.data(), data.size());
}

// True only for a regular file; a missing path or a directory gives false.
bool is_file(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Where `./tavibox setup` installs matter.js (same rule as the script).
std::string matterjs_dir() {
    // Precedence: explicit directory variable, then XDG_CACHE_HOME, then HOME; with no HOME the
    // result is the relative-to-root "/.cache/tavibox/matterjs".
    if (const char* dir = getenv("TAVIBOX_MATTERJS_DIR")) return dir;
    if (const char* cache = getenv("XDG_CACHE_HOME")) return std::string(cache) + "/tavibox/matterjs";
    const char* home = getenv("HOME");
    return std::string(home != nullptr ? home : "") + "/.cache/tavibox/matterjs";
}

// Tries each PATH entry in order and returns the first executable node; an empty string means none
// was found.
std::string find_node() {
    const char* path = getenv("PATH");
    std::stringstream dirs(path != nullptr ? path : "");
    std::string dir;
    while (std::getline(dirs, dir, ':'))
        if (access((dir + "/node").c_str(), X_OK) == 0) return dir + "/node";
    return "";
}

// The oracle process: one request line in, one answer line of name=hex fields out.
class Oracle {
  public:
    // Empty when the oracle can run, else why not.
    std::string Start() {
        // Each prerequisite is checked in turn, so the skip message names the first one that is
        // absent.
        const std::string node = find_node();
        if (node.empty()) return "node is not installed (./tavibox setup installs it)";
        const std::string dir = matterjs_dir();
        if (!is_file(dir + "/node_modules/@matter/general/package.json"))
            return "matter.js is not installed in " + dir + " (./tavibox setup installs it)";
        // to_child carries requests into the child's stdin; from_child carries its answers out of
        // its stdout.
        int to_child[2], from_child[2];
        if (pipe(to_child) != 0 || pipe(from_child) != 0) return "no pipe";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // In the child, the pipe ends become stdin and stdout, and the parent's ends are closed
        // there. Otherwise the child would hold the write end of its own input and never see EOF
        // on stdin.
        posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
        posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
        posix_spawn_file_actions_addclose(&actions, to_child[1]);
        posix_spawn_file_actions_addclose(&actions, from_child[0]);
        // env_storage owns the added string and env points into it, so it must stay alive until
        // posix_spawn returns.
        std::vector<std::string> env_storage{"MATTERJS_DIR=" + dir};
        std::vector<char*> env;
        // posix_spawn needs a null-terminated list: the inherited variables, then MATTERJS_DIR,
        // then nullptr.
        for (char** e = environ; *e != nullptr; ++e)
            env.push_back(*e);
        env.push_back(env_storage[0].data());
        env.push_back(nullptr);
        // Copied because argv entries must be non-const char*.
        std::string script = TAVIBOX_SPAKE2P_ORACLE;
        char* argv[] = {const_cast<char*>(node.c_str()), script.data(), nullptr};
        // posix_spawn returns an error number instead of setting errno, and fills pid_ only on
        // success.
        const int result = posix_spawn(&pid_, node.c_str(), &actions, nullptr, argv, env.data());
        posix_spawn_file_actions_destroy(&actions);
        // The parent drops the child's ends so that reads from from_ reach EOF once the child
        // exits.
        close(to_child[0]);
        close(from_child[1]);
        if (result != 0) return "cannot start node";
        // The remaining ends become stdio streams, which the destructor closes.
        to_ = fdopen(to_child[1], "w");
        from_ = fdopen(from_child[0], "r");
        return "";
    }

    // Closing to_ first gives the child EOF on its input before waitpid reaps it; waiting first
    // could block on a child still reading.
    ~Oracle() {
        if (to_ != nullptr) fclose(to_);
        if (from_ != nullptr) fclose(from_);
        // pid_ stays -1 when Start returned before spawning, so nothing is waited for.
        if (pid_ > 0) waitpid(pid_, nullptr, 0);
    }

    // Sends one line and reads one answer line, up to a newline or EOF. Words without '=' are
    // skipped, and a repeated name keeps its last value: "w0=ab L=cd" gives {w0: "ab", L: "cd"}.
    // If the child has gone, the map is empty, and callers that look up with [] get "".
    std::map<std::string, std::string> Ask(const std::string& request) {
        fprintf(to_, "%s\n", request.c_str());
        // Without the flush the request would sit in the stdio buffer and fgetc would wait
        // forever.
        fflush(to_);
        std::string line;
        for (int c; (c = fgetc(from_)) != EOF && c != '\n';)
            line += static_cast<char>(c);
        std::map<std::string, std::string> fields;
        std::stringstream words(line);
        std::string word;
        while (words >> word) {
            const size_t equals = word.find('=');
            if (equals != std::string::npos) fields[word.substr(0, equals)] = word.substr(equals + 1);
        }
        // An "error" field marks a failed request; it is reported as a non-fatal failure naming
        // the request.
        EXPECT_EQ(fields.count("error"), 0u) << "oracle failed on: " << request;
        return fields;
    }

  private:
    pid_t pid_ = -1;
    FILE* to_ = nullptr;
    FILE* from_ = nullptr;
};

const Bytes kSalt16 = from_hex("5350414b453250204b65792053616c74");  // "SPAKE2P Key Salt"
// A second salt, 32 bytes long, so the verifier is also checked on a longer salt.
const Bytes kSalt32 = from_hex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
// The device side's passcode in every exchange.
constexpr uint32_t kPasscode = 20202021;

// The "passcode salt-hex iterations" argument layout all oracle requests share, e.g. "20202021
// <salt hex> 1000".
std::string pbkdf_args(uint32_t passcode, const Bytes& salt, uint32_t iterations) {
    return std::to_string(passcode) + " " + to_hex(salt) + " " + std::to_string(iterations);
}

class Spake2pTest : public test::KernelTest {
  protected:
    // Inside the booted kernel the random HAL is set up before the test body runs; 60 simulated
    // seconds leave room for PBKDF2 iterations.
    void run(std::function<void()> body) {
        boot(
            [body] {
                orvo_hal_random_init();
                body();
            },
            sim::seconds(60));
        expect_clean_end();
    }
};

class Spake2pOracleTest : public Spake2pTest {
  protected:
    // Starts the oracle before the body; when node or matter.js is absent, the test is skipped,
    // not failed.
    void SetUp() override {
        const std::string missing = oracle.Start();
        if (!missing.empty()) GTEST_SKIP() << "SPAKE2+ oracle absent: " << missing;
    }
    // Lives for the whole test; its destructor reaps the child at teardown.
    Oracle oracle;
};

struct VerifierCase {
    uint32_t passcode;
    Bytes salt;
    uint32_t iterations;
};

TEST_F(Spake2pOracleTest, VerifierFromThePasscodeMatchesMatterJs) {
    // The second and third cases each change one input of the first: the salt and iteration count,
    // or the passcode.
    const VerifierCase cases[] = {
        {kPasscode, kSalt16, 1000}, {kPasscode, kSalt32, 2000}, {12345679, kSalt16, 1000}};
    run([&] {
        for (const VerifierCase& c : cases) {
            // Every failure in this iteration is labelled with its case's arguments.
            SCOPED_TRACE(pbkdf_args(c.passcode, c.salt, c.iterations));
            auto expected = oracle.Ask("verifier " + pbkdf_args(c.passcode, c.salt, c.iterations));
            const chip::ByteSpan salt(c.salt.data(), c.salt.size());
            Spake2pVerifier verifier;
            ASSERT_EQ(verifier.Generate(c.iterations, salt, c.passcode), CHIP_NO_ERROR);
            // The whole fixed-size arrays are compared in hex, so every byte counts.
            EXPECT_EQ(to_hex(verifier.mW0, sizeof verifier.mW0), expected["w0"]);
            EXPECT_EQ(to_hex(verifier.mL, sizeof verifier.mL), expected["L"]);

            // w1 (the prover's second secret) from the same PBKDF2 output.
            uint8_t ws[2 * kSpake2p_WS_Length];
            // ComputeWS yields two halves of kSpake2p_WS_Length each; FELoad turns the second half
            // into the field element w1 compared below.
            ASSERT_EQ(Spake2pVerifier::ComputeWS(c.iterations, salt, c.passcode, ws, sizeof ws),
                      CHIP_NO_ERROR);
            Spake2p_P256_SHA256_HKDF_HMAC spake2p;
            uint8_t w1[kP256_FE_Length];
            ASSERT_EQ(spake2p.FELoad(ws + kSpake2p_WS_Length, kSpake2p_WS_Length, w1), CHIP_NO_ERROR);
            EXPECT_EQ(to_hex(w1, sizeof w1), expected["w1"]);
        }
    });
}

struct ExchangeCase {
    const char* name;
    bool device_is_verifier;
    uint32_t commissioner_passcode;  // the device's is always kPasscode
};
void PrintTo(const ExchangeCase& c, std::ostream* out) {
    *out << c.name;
}

class Spake2pExchangeTest : public Spake2pOracleTest, public ::testing::WithParamInterface<ExchangeCase> {};

TEST_P(Spake2pExchangeTest, ConfirmsBothWaysOnlyWithTheSamePasscode) {
    const ExchangeCase& c = GetParam();
    // Decides every expected outcome below: confirmation and keys only when both sides share the
    // passcode.
    const bool same_passcode = c.commissioner_passcode == kPasscode;
    // Both sides must use the same context bytes; the same hex goes to the oracle.
    const Bytes context = from_hex("8f5c0e6ad7e1f0b54a7a3d0c9b6e1f2a3b4c5d6e7f8091a2b3c4d5e6f708192a");
    constexpr uint32_t kIterations = 1000;
    const chip::ByteSpan salt(kSalt16.data(), kSalt16.size());
    // Chooses which SPAKE2+ role the port plays; the oracle plays the other.
    if (c.device_is_verifier) {
        // matter.js commissions: X from it, Y and cB from the device, cA back.
        auto round_one = oracle.Ask("prover " + pbkdf_args(c.commissioner_passcode, kSalt16, kIterations) +
                                    " " + to_hex(context));
        const Bytes X = from_hex(round_one["X"]);
        // Sized to the exact outputs; the lengths are passed in and checked again after each call.
        Bytes Y(kP256_Point_Length), cB(kSHA256_Hash_Length);
        run([&] {
            Spake2p_P256_SHA256_HKDF_HMAC device;
            Spake2pVerifier verifier;
            ASSERT_EQ(verifier.Generate(kIterations, salt, kPasscode), CHIP_NO_ERROR);
            ASSERT_EQ(device.Init(context.data(), context.size()), CHIP_NO_ERROR);
            // No identities (null, 0); w0 and L come from a verifier made from the device's
            // passcode.
            ASSERT_EQ(device.BeginVerifier(nullptr, 0, nullptr, 0, verifier.mW0, sizeof verifier.mW0,
                                           verifier.mL, sizeof verifier.mL),
                      CHIP_NO_ERROR);
            size_t length = Y.size();
            // The verifier's round one takes X and writes Y; round two takes X again and writes
            // cB, so the calls must come in this order.
            ASSERT_EQ(device.ComputeRoundOne(X.data(), X.size(), Y.data(), &length), CHIP_NO_ERROR);
            EXPECT_EQ(length, kP256_Point_Length);
            length = cB.size();
            ASSERT_EQ(device.ComputeRoundTwo(X.data(), X.size(), cB.data(), &length), CHIP_NO_ERROR);
            EXPECT_EQ(length, kSHA256_Hash_Length);

            // The oracle receives Y and cB and answers whether it confirmed cB, along with its cA
            // and Ke.
            auto round_two = oracle.Ask("prover-finish " + to_hex(Y) + " " + to_hex(cB));
            EXPECT_EQ(round_two["confirmed"], same_passcode ? "1" : "0");
            const Bytes cA = from_hex(round_two["cA"]);
            if (same_passcode) {
                // Only after KeyConfirm accepts cA does GetKeys give the 16-byte Ke, which must
                // equal the oracle's.
                ASSERT_EQ(device.KeyConfirm(cA.data(), cA.size()), CHIP_NO_ERROR);
                uint8_t ke[16];
                size_t ke_length = sizeof ke;
                ASSERT_EQ(device.GetKeys(ke, &ke_length), CHIP_NO_ERROR);
                EXPECT_EQ(to_hex(ke, ke_length), round_two["Ke"]);
            } else {
                EXPECT_NE(device.KeyConfirm(cA.data(), cA.size()), CHIP_NO_ERROR);
                uint8_t ke[16];
                size_t ke_length = sizeof ke;
                // After a refused confirmation, keys stay unavailable and GetKeys reports a state
                // error.
                EXPECT_EQ(device.GetKeys(ke, &ke_length), CHIP_ERROR_INCORRECT_STATE);
            }
        });
    } else {
        // The port commissions matter.js: Y from it, X and cA from the port, cB back.
        auto round_one =
            oracle.Ask("verifier-start " + pbkdf_args(c.commissioner_passcode, kSalt16, kIterations) + " " +
                       to_hex(context));
        // The oracle plays verifier with the case's passcode; the port proves with kPasscode.
        const Bytes Y = from_hex(round_one["Y"]);
        Bytes X(kP256_Point_Length), cA(kSHA256_Hash_Length);
        run([&] {
            Spake2p_P256_SHA256_HKDF_HMAC prover;
            uint8_t ws[2 * kSpake2p_WS_Length];
            ASSERT_EQ(Spake2pVerifier::ComputeWS(kIterations, salt, kPasscode, ws, sizeof ws), CHIP_NO_ERROR);
            ASSERT_EQ(prover.Init(context.data(), context.size()), CHIP_NO_ERROR);
            // BeginProver takes the two halves of ws, for w0 and w1.
            ASSERT_EQ(prover.BeginProver(nullptr, 0, nullptr, 0, ws, kSpake2p_WS_Length,
                                         ws + kSpake2p_WS_Length, kSpake2p_WS_Length),
                      CHIP_NO_ERROR);
            size_t length = X.size();
            // The prover's round one needs no peer input and writes X.
            ASSERT_EQ(prover.ComputeRoundOne(nullptr, 0, X.data(), &length), CHIP_NO_ERROR);
            length = cA.size();
            // Round two consumes the oracle's Y and writes cA.
            ASSERT_EQ(prover.ComputeRoundTwo(Y.data(), Y.size(), cA.data(), &length), CHIP_NO_ERROR);

            auto round_two = oracle.Ask("verifier-finish " + to_hex(X));
            // The port's cA equals the oracle's only when the passcodes match.
            EXPECT_EQ(to_hex(cA) == round_two["cA"], same_passcode);
            const Bytes cB = from_hex(round_two["cB"]);
            // The oracle's cB is checked by the port; only a matching passcode confirms.
            const CHIP_ERROR confirmed = prover.KeyConfirm(cB.data(), cB.size());
            if (same_passcode) {
                ASSERT_EQ(confirmed, CHIP_NO_ERROR);
                uint8_t ke[16];
                size_t ke_length = sizeof ke;
                ASSERT_EQ(prover.GetKeys(ke, &ke_length), CHIP_NO_ERROR);
                EXPECT_EQ(to_hex(ke, ke_length), round_two["Ke"]);
            } else {
                EXPECT_NE(confirmed, CHIP_NO_ERROR);
            }
        });
    }
}

// Each role with the right passcode and with 20202022, one more than kPasscode; the name field
// becomes the test name.
INSTANTIATE_TEST_SUITE_P(Exchanges, Spake2pExchangeTest,
                         ::testing::Values(ExchangeCase{"DeviceVerifierRightPasscode", true, kPasscode},
                                           ExchangeCase{"DeviceVerifierWrongPasscode", true, 20202022},
                                           ExchangeCase{"PortProverRightPasscode", false, kPasscode},
                                           ExchangeCase{"PortProverWrongPasscode", false, 20202022}),
                         [](const auto& info) { return std::string(info.param.name); });

// The device side ready for the commissioner's share.
void begin_device(Spake2p_P256_SHA256_HKDF_HMAC& device, Spake2pVerifier& verifier) {
    // First byte 1, the rest zero, the same context as the commissioner in the next test, so its
    // valid share can go through.
    const uint8_t context[32] = {1};
    // A failing ASSERT here returns only from this helper, not from the calling test.
    ASSERT_EQ(verifier.Generate(1000, chip::ByteSpan(kSalt16.data(), kSalt16.size()), kPasscode),
              CHIP_NO_ERROR);
    ASSERT_EQ(device.Init(context, sizeof context), CHIP_NO_ERROR);
    ASSERT_EQ(device.BeginVerifier(nullptr, 0, nullptr, 0, verifier.mW0, sizeof verifier.mW0, verifier.mL,
                                   sizeof verifier.mL),
              CHIP_NO_ERROR);
    uint8_t Y[kP256_Point_Length];
    size_t length = sizeof Y;
    // Round one with no input moves the device to await the commissioner's share in round two; its
    // Y is not needed.
    ASSERT_EQ(device.ComputeRoundOne(nullptr, 0, Y, &length), CHIP_NO_ERROR);
}

// The published SPAKE2+ point M, uncompressed.
const Bytes kM = from_hex(
    "04886e2f97ace46e55ba9dd7242579f2993b64e16ef3dcab95afd497333d8fa12f"
    "5ff355163e43ce224e0b0e65ff02ac8e5c7be09419c785e0ca547d55a12e2d20");

TEST_F(Spake2pTest, SharesThatAreNoPointOfTheGroupOrCancelTheBlindAreRefused) {
    run([] {
        // A real commissioner share to damage, and w0*M: a share that makes X - w0*M the identity.
        const uint8_t context[32] = {1};
        // ComputeWS from the same passcode and salt as begin_device, so the valid share matches
        // the device's verifier.
        uint8_t ws[2 * kSpake2p_WS_Length];
        ASSERT_EQ(Spake2pVerifier::ComputeWS(1000, chip::ByteSpan(kSalt16.data(), kSalt16.size()), kPasscode,
                                             ws, sizeof ws),
                  CHIP_NO_ERROR);
        Spake2p_P256_SHA256_HKDF_HMAC commissioner;
        ASSERT_EQ(commissioner.Init(context, sizeof context), CHIP_NO_ERROR);
        ASSERT_EQ(commissioner.BeginProver(nullptr, 0, nullptr, 0, ws, 40, ws + 40, 40), CHIP_NO_ERROR);
        Bytes valid(kP256_Point_Length);
        size_t length = valid.size();
        // An undamaged share X from a real prover, the base for the damaged ones below.
        ASSERT_EQ(commissioner.ComputeRoundOne(nullptr, 0, valid.data(), &length), CHIP_NO_ERROR);

        uint8_t w0[kP256_FE_Length], m[kP256_Point_Length], w0m[kP256_Point_Length];
        ASSERT_EQ(commissioner.FELoad(ws, 40, w0), CHIP_NO_ERROR);
        ASSERT_EQ(commissioner.PointLoad(kM.data(), kM.size(), m), CHIP_NO_ERROR);
        ASSERT_EQ(commissioner.PointMul(w0m, m, w0), CHIP_NO_ERROR);
        Bytes cancelling(kP256_Point_Length);
        // Writes w0*M in the same encoding as a share, so it can be fed to the device.
        ASSERT_EQ(commissioner.PointWrite(w0m, cancelling.data(), cancelling.size()), CHIP_NO_ERROR);

        Bytes off_curve = valid;
        // Changes the last bit of y, so the share's y no longer goes with its x.
        off_curve.back() ^= 0x01;
        // x with a 0x02 prefix, a compressed encoding, which the device must refuse.
        Bytes compressed(valid.begin(), valid.begin() + 1 + kP256_FE_Length);
        compressed[0] = 0x02;
        const struct {
            const char* name;
            Bytes share;
        } bad_shares[] = {
            {"off the curve", off_curve},
            {"compressed", compressed},
            {"one byte short", Bytes(valid.begin(), valid.end() - 1)},
            {"identity", Bytes(kP256_Point_Length, 0)},
            {"x beyond the field", from_hex("04" + std::string(128, 'f'))},
            {"cancels the blind", cancelling},
        };
        // Each bad share gets a fresh device, so one refusal cannot affect the next.
        for (const auto& bad : bad_shares) {
            SCOPED_TRACE(bad.name);
            Spake2p_P256_SHA256_HKDF_HMAC device;
            Spake2pVerifier verifier;
            begin_device(device, verifier);
            uint8_t confirmation[kSHA256_Hash_Length];
            size_t confirmation_length = sizeof confirmation;
            // The device first reads the commissioner's share in round two, so the refusals show
            // up there.
            EXPECT_NE(device.ComputeRoundTwo(bad.share.data(), bad.share.size(), confirmation,
                                             &confirmation_length),
                      CHIP_NO_ERROR);
            // The failed exchange cannot be carried on.
            EXPECT_EQ(device.KeyConfirm(confirmation, sizeof confirmation), CHIP_ERROR_INCORRECT_STATE);
        }

        // The undamaged share goes through.
        Spake2p_P256_SHA256_HKDF_HMAC device;
        Spake2pVerifier verifier;
        begin_device(device, verifier);
        uint8_t confirmation[kSHA256_Hash_Length];
        size_t confirmation_length = sizeof confirmation;
        EXPECT_EQ(device.ComputeRoundTwo(valid.data(), valid.size(), confirmation, &confirmation_length),
                  CHIP_NO_ERROR);
    });
}

TEST_F(Spake2pTest, StepsOutOfOrderAndShortBuffersAreRefused) {
    run([] {
        Spake2p_P256_SHA256_HKDF_HMAC device;
        Spake2pVerifier verifier;
        // One 65-byte buffer serves as both input and output throughout.
        uint8_t buffer[kP256_Point_Length] = {};
        size_t length = sizeof buffer;
        ASSERT_EQ(verifier.Generate(1000, chip::ByteSpan(kSalt16.data(), kSalt16.size()), kPasscode),
                  CHIP_NO_ERROR);
        // Both sizes are right here; the call is refused only because Init has not run.
        EXPECT_EQ(device.BeginVerifier(nullptr, 0, nullptr, 0, verifier.mW0, 32, verifier.mL, 65),
                  CHIP_ERROR_INCORRECT_STATE);
        const uint8_t context[32] = {};
        ASSERT_EQ(device.Init(context, sizeof context), CHIP_NO_ERROR);
        EXPECT_EQ(device.ComputeRoundOne(nullptr, 0, buffer, &length), CHIP_ERROR_INCORRECT_STATE);
        // An L of 64 bytes is refused as an argument; the failed call still lets the next
        // BeginVerifier succeed.
        EXPECT_EQ(device.BeginVerifier(nullptr, 0, nullptr, 0, verifier.mW0, 32, verifier.mL, 64),
                  CHIP_ERROR_INVALID_ARGUMENT);
        ASSERT_EQ(device.BeginVerifier(nullptr, 0, nullptr, 0, verifier.mW0, 32, verifier.mL, 65),
                  CHIP_NO_ERROR);
        EXPECT_EQ(device.ComputeRoundTwo(buffer, sizeof buffer, buffer, &length), CHIP_ERROR_INCORRECT_STATE);
        length = kP256_Point_Length - 1;
        // One byte too small is refused; the call that follows shows round one was left available.
        EXPECT_EQ(device.ComputeRoundOne(nullptr, 0, buffer, &length), CHIP_ERROR_BUFFER_TOO_SMALL);
        length = sizeof buffer;
        ASSERT_EQ(device.ComputeRoundOne(nullptr, 0, buffer, &length), CHIP_NO_ERROR);
        // Confirmation before round two is refused, and so are keys before confirmation.
        EXPECT_EQ(device.KeyConfirm(buffer, 32), CHIP_ERROR_INCORRECT_STATE);
        size_t key_length = sizeof buffer;
        EXPECT_EQ(device.GetKeys(buffer, &key_length), CHIP_ERROR_INCORRECT_STATE);
    });
}

}  // namespace
