// The device's identity and attestation providers over the key storage: numbers, texts and blobs read as
// stored, their bounds, missing and damaged records, and attestation signatures checked with OpenSSL.
#include <openssl/ecdsa.h>
#include <openssl/x509.h>

#include <cstring>
#include <string>
#include <vector>

#include "CryptoStorage.h"
#include "crypto/CHIPCryptoPAL.h"
#include "TAVICommissionableDataProvider.h"
#include "TAVIDeviceAttestationCredsProvider.h"
#include "TAVIDeviceInfoProvider.h"
#include "app/server/Server.h"
#include "TAVIDeviceInstanceInfoProvider.h"
#include "matter_fixture.h"
#include "orvo_hal_crypto_storage.h"
#include "tls_credentials.h"

namespace {

using Bytes = std::vector<uint8_t>;
using namespace chip::DeviceLayer::TAVI;

// Writes one record to the main partition. The header's size is narrowed to uint16_t, and the data
// is copied in from the start of the record's data field. The allocated record is freed once the
// write has been checked.
void put(uint32_t type, uint32_t id, const Bytes& data, uint32_t flags = 0) {
    OrvoHalCryptoKey* key = orvo_hal_crypto_storage_alloc(OrvoHalCryptoPartitionMain);
    key->header.type = type;
    key->header.id = id;
    key->header.flags = flags;
    key->header.size = static_cast<uint16_t>(data.size());
    memcpy(key->data, data.data(), data.size());
    ASSERT_EQ(orvo_hal_crypto_storage_write(key), OrvoHalCryptoStatusOk);
    orvo_hal_crypto_storage_free(key);
}

// The bytes of the string with no terminator added. A terminator is stored only if the string
// itself contains one.
Bytes text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// Like the crypto fixture, but over the Matter fixture: the random generator starts before the
// body, and the end of the run is checked after boot returns.
class IdentityTest : public test::MatterTest {
  protected:
    void run(std::function<void()> body) {
        boot([body] {
            orvo_hal_random_init();
            body();
        });
        expect_clean_end();
    }
};

TEST_F(IdentityTest, CommissioningNumbersAreReadAsStoredAndShortOrLongRecordsAreRefused) {
    run([] {
        auto* provider = GetCommissionableDataProvider();
        uint32_t passcode = 7;
        // A missing record leaves the output untouched: passcode stays 7.
        EXPECT_EQ(provider->GetSetupPasscode(passcode), CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND);
        EXPECT_EQ(passcode, 7u);

        // Numbers are stored little-endian: {0x00, 0x0F} reads as 0x0F00 = 3840, and {0x25, 0x42,
        // 0x34, 0x01} reads as 0x01344225 = 20202021.
        put(OrvoHalCryptoKeyTypeMatterSetup, KeyId::SetupDiscriminator, {0x00, 0x0F});
        put(OrvoHalCryptoKeyTypeMatterSetup, KeyId::SetupPasscode, {0x25, 0x42, 0x34, 0x01});
        // A record shorter than the number gives CHIP_ERROR_PERSISTED_STORAGE_FAILED. A record
        // longer than the number gives CHIP_ERROR_BUFFER_TOO_SMALL.
        put(OrvoHalCryptoKeyTypeMatterSetup, KeyId::SPAKE2PIterCount, {0xE8, 0x03});     // 2 of 4 bytes
        put(OrvoHalCryptoKeyTypeMatterDeviceInfo, KeyId::VendorId, {0xF1, 0xFF, 0x00});  // 3 of 2 bytes
        uint16_t discriminator = 0;
        EXPECT_EQ(provider->GetSetupDiscriminator(discriminator), CHIP_NO_ERROR);
        EXPECT_EQ(discriminator, 3840);
        EXPECT_EQ(provider->GetSetupPasscode(passcode), CHIP_NO_ERROR);
        EXPECT_EQ(passcode, 20202021u);

        uint32_t iterations = 0xAAAAAAAA;
        EXPECT_EQ(provider->GetSpake2pIterationCount(iterations), CHIP_ERROR_PERSISTED_STORAGE_FAILED);
        EXPECT_EQ(iterations, 0xAAAAAAAAu) << "a short record must not leave a half-written number";
        uint16_t vendor = 0;
        EXPECT_EQ(GetDeviceInstanceInfoProvider()->GetVendorId(vendor), CHIP_ERROR_BUFFER_TOO_SMALL);

        // The setup passcode and discriminator can only be read; setting either is not
        // implemented.
        EXPECT_EQ(provider->SetSetupPasscode(1), CHIP_ERROR_NOT_IMPLEMENTED);
        EXPECT_EQ(provider->SetSetupDiscriminator(1), CHIP_ERROR_NOT_IMPLEMENTED);
    });
}

TEST_F(IdentityTest, BlobsFillTheSpanOrReportItTooSmall) {
    run([] {
        const Bytes salt(32, 0x5A), verifier(97, 0x3C);
        put(OrvoHalCryptoKeyTypeMatterSetup, KeyId::SPAKE2PSalt, salt);
        put(OrvoHalCryptoKeyTypeMatterSetup, KeyId::SPAKE2PVerifier, verifier);
        auto* provider = GetCommissionableDataProvider();
        uint8_t buffer[128];
        chip::MutableByteSpan span(buffer);
        // The 128-byte span shrinks to the 32 bytes stored.
        ASSERT_EQ(provider->GetSpake2pSalt(span), CHIP_NO_ERROR);
        EXPECT_EQ(Bytes(span.begin(), span.end()), salt);

        // The 96-byte span is one short of the 97-byte verifier. The reported length is the span's
        // size, 96, not the stored size.
        chip::MutableByteSpan small(buffer, 96);
        size_t length = 1234;
        EXPECT_EQ(provider->GetSpake2pVerifier(small, length), CHIP_ERROR_BUFFER_TOO_SMALL);
        EXPECT_EQ(length, 96u);
        chip::MutableByteSpan whole(buffer);
        ASSERT_EQ(provider->GetSpake2pVerifier(whole, length), CHIP_NO_ERROR);
        EXPECT_EQ(length, 97u);
        EXPECT_EQ(Bytes(whole.begin(), whole.end()), verifier);

        // With no firmware-information record, the call still succeeds and leaves the span empty.
        uint8_t empty[8];
        chip::MutableByteSpan info(empty);
        EXPECT_EQ(
            chip::Credentials::TAVI::GetDeviceAttestationCredentialsProvider()->GetFirmwareInformation(info),
            CHIP_NO_ERROR);
        EXPECT_EQ(info.size(), 0u);
    });
}

TEST_F(IdentityTest, TextsAreCopiedAsStoredAndAlwaysEndWithinTheBuffer) {
    run([] {
        auto* provider = GetDeviceInstanceInfoProvider();
        put(OrvoHalCryptoKeyTypeMatterDeviceInfo, KeyId::VendorName, text("Tavib"));  // no terminator
        put(OrvoHalCryptoKeyTypeMatterDeviceInfo, KeyId::ProductName,
            text(std::string("Box\0", 4)));  // with one
        // The year is little-endian, 0x07EA = 2026, followed by a month byte and a day byte.
        put(OrvoHalCryptoKeyTypeMatterDeviceInfo, KeyId::ManufacturingDate, {0xEA, 0x07, 12, 16});
        // One byte, where the version is a 16-bit number, so reading it fails as a damaged record.
        put(OrvoHalCryptoKeyTypeMatterDeviceInfo, KeyId::HardwareVersion, {0x02});  // short

        struct Case {
            const char* what;
            // A pointer to a member function, so one loop can call each getter with its own buffer
            // size.
            CHIP_ERROR (chip::DeviceLayer::DeviceInstanceInfoProvider::*get)(char*, size_t);
            size_t buffer;
            CHIP_ERROR result;
            std::string value;
        };
        using P = chip::DeviceLayer::DeviceInstanceInfoProvider;
        // "Tavib" has 5 bytes and no stored terminator, so it needs a 6-byte buffer to add one.
        // "Box\0" already carries its terminator, so 4 bytes are enough.
        const Case cases[] = {
            {"5 bytes into 8", &P::GetVendorName, 8, CHIP_NO_ERROR, "Tavib"},
            {"5 bytes into 6", &P::GetVendorName, 6, CHIP_NO_ERROR, "Tavib"},
            {"5 bytes into 5: no room to end it", &P::GetVendorName, 5, CHIP_ERROR_BUFFER_TOO_SMALL, ""},
            {"5 bytes into 4", &P::GetVendorName, 4, CHIP_ERROR_BUFFER_TOO_SMALL, ""},
            {"stored terminator", &P::GetProductName, 4, CHIP_NO_ERROR, "Box"},
            {"missing", &P::GetSerialNumber, 33, CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND, ""},
        };
        for (const Case& c : cases) {
            // The buffer starts filled with '#'. Only c.buffer bytes are passed to the getter, so
            // the extra last byte must still be '#' afterwards.
            std::vector<char> buffer(c.buffer + 1, '#');  // one guard byte past the caller's buffer
            EXPECT_EQ((provider->*c.get)(buffer.data(), c.buffer), c.result) << c.what;
            if (c.result == CHIP_NO_ERROR) {
                EXPECT_EQ(std::string(buffer.data()), c.value) << c.what;
            }
            EXPECT_EQ(buffer.back(), '#') << c.what << ": wrote past the buffer";
        }

        uint16_t year = 0, version = 0;
        uint8_t month = 0, day = 0;
        ASSERT_EQ(provider->GetManufacturingDate(year, month, day), CHIP_NO_ERROR);
        EXPECT_EQ(year, 2026);
        EXPECT_EQ(month, 12);
        EXPECT_EQ(day, 16);
        EXPECT_EQ(provider->GetHardwareVersion(version), CHIP_ERROR_PERSISTED_STORAGE_FAILED);
        uint8_t finish = 0;
        EXPECT_EQ(provider->GetProductFinish(&finish), CHIP_ERROR_NOT_IMPLEMENTED);
    });
}

// Whether `raw` (r then s) is a valid signature of `message` by `key`, by OpenSSL.
bool verifies(EVP_PKEY* key, const Bytes& message, const Bytes& raw) {
    // Only a 64-byte r-then-s signature is accepted. It is turned into DER because
    // EVP_DigestVerify takes DER-encoded ECDSA signatures.
    if (raw.size() != 64) return false;
    ECDSA_SIG* sig = ECDSA_SIG_new();
    // ECDSA_SIG_set0 takes ownership of both numbers, so ECDSA_SIG_free releases them together
    // with the signature.
    ECDSA_SIG_set0(sig, BN_bin2bn(raw.data(), 32, nullptr), BN_bin2bn(raw.data() + 32, 32, nullptr));
    unsigned char* der = nullptr;
    // With a null output pointer, i2d_ECDSA_SIG allocates the DER buffer, which OPENSSL_free
    // releases.
    const int der_length = i2d_ECDSA_SIG(sig, &der);
    ECDSA_SIG_free(sig);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // EVP_DigestVerify hashes the message with SHA-256 itself, so the raw message is passed, not a
    // digest.
    const bool ok = EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, key) == 1 &&
                    EVP_DigestVerify(ctx, der, der_length, message.data(), message.size()) == 1;
    EVP_MD_CTX_free(ctx);
    OPENSSL_free(der);
    return ok;
}

// Parameterised on the record flags, so the same checks run with and without the wrap flag.
class AttestationSignatureTest : public IdentityTest, public ::testing::WithParamInterface<uint32_t> {};

// The key is made with OpenSSL on the host, and its raw scalar is stored in the key storage.
// Results are kept in outer variables and checked after run() returns.
TEST_P(AttestationSignatureTest, VerifiesWithTheKeysPublicHalfAndIsNeverCut) {
    const uint32_t flags = GetParam();
    const test::openssl::Key key = test::openssl::new_p256_key();
    const Bytes scalar = test::openssl::raw_private_key(key.get());
    Bytes signature, second;
    CHIP_ERROR small_result = CHIP_NO_ERROR, missing_result = CHIP_NO_ERROR;
    run([&] {
        auto* provider = chip::Credentials::TAVI::GetDeviceAttestationCredentialsProvider();
        const Bytes message = text("attestation elements and challenge");
        uint8_t out[64];
        chip::MutableByteSpan none(out);
        // This call is made before any attestation key is stored, so it must report the record as
        // missing.
        missing_result =
            provider->SignWithDeviceAttestationKey(chip::ByteSpan(message.data(), message.size()), none);

        put(OrvoHalCryptoKeyTypeMatterAttestation, KeyId::PK, scalar, flags);
        chip::MutableByteSpan span(out);
        ASSERT_EQ(
            provider->SignWithDeviceAttestationKey(chip::ByteSpan(message.data(), message.size()), span),
            CHIP_NO_ERROR);
        signature.assign(span.begin(), span.end());
        // 63 bytes is one short of the 64-byte signature. The signature must be refused, never
        // cut.
        uint8_t short_out[63];
        chip::MutableByteSpan small(short_out);
        small_result =
            provider->SignWithDeviceAttestationKey(chip::ByteSpan(message.data(), message.size()), small);
    });
    EXPECT_EQ(missing_result, CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND);
    EXPECT_TRUE(verifies(key.get(), text("attestation elements and challenge"), signature));
    // The same message with its last letter in a different case must fail to verify.
    EXPECT_FALSE(verifies(key.get(), text("attestation elements and challengE"), signature));
    EXPECT_EQ(small_result, CHIP_ERROR_BUFFER_TOO_SMALL);
    // The warning about an unwrapped private key must appear exactly when the record was stored
    // with flags 0.
    const bool warned = log.find("WARNING: Using unwrapped private key") != std::string::npos;
    EXPECT_EQ(warned, flags == 0);
}

INSTANTIATE_TEST_SUITE_P(WrappedOrNot, AttestationSignatureTest,
                         ::testing::Values(uint32_t{OrvoHalCryptoKeyFlagWrap}, uint32_t{0}));

}  // namespace

namespace {

using chip::DeviceLayer::DeviceInfoProvider;
using chip::DeviceLayer::DeviceInfoProviderImpl;

// Copies by size, since a CharSpan need not end in a terminator.
std::string text_of(chip::CharSpan span) {
    return std::string(span.data(), span.size());
}

class DeviceInfoTest : public test::MatterTest {};

TEST_F(DeviceInfoTest, UserLabelsAreStoredUnderTheirKeysAndIteratedBackCutTo16Characters) {
    std::vector<std::pair<std::string, std::string>> seen;
    CHIP_ERROR too_long = CHIP_NO_ERROR;
    bool stored_under_key = false;
    boot([&] {
        ASSERT_EQ(start_matter(), CHIP_NO_ERROR);
        // The provider keeps a pointer to the storage, so the storage is static and outlives the
        // lambda.
        static chip::KvsPersistentStorageDelegate storage;
        DeviceInfoProviderImpl* provider = chip::DeviceLayer::TAVI::GetDeviceInfoProvider();
        provider->SetStorageDelegate(&storage);
        const DeviceInfoProvider::UserLabelType labels[] = {
            {chip::CharSpan("room", 4), chip::CharSpan("study", 5)},
            {chip::CharSpan("a-label-of-16+ch", 16), chip::CharSpan("value-of-17-chars", 17)},
        };
        locked([&] { return provider->SetUserLabelList(1, labels, 2); });
        uint16_t size = 64;
        uint8_t raw[64];
        // The first label of endpoint 1 must be stored under the key "g/userlbl/1/0".
        stored_under_key = storage.SyncGetKeyValue("g/userlbl/1/0", raw, size) == CHIP_NO_ERROR;
        const DeviceInfoProvider::UserLabelType big = {chip::CharSpan("twenty-characters-xx", 20),
                                                       chip::CharSpan("twenty-characters-yy", 20)};
        // A single 20-character label and value is refused as too small. The iteration that
        // follows still finds the two labels stored earlier.
        too_long = locked([&] { return provider->SetUserLabelList(1, &big, 1); });

        auto* iterator = provider->IterateUserLabel(1);
        EXPECT_EQ(iterator->Count(), 2u);
        DeviceInfoProvider::UserLabelType label;
        while (iterator->Next(label))
            seen.push_back({text_of(label.label), text_of(label.value)});
        iterator->Release();
        // Endpoint 2 has no labels, so its iterator counts 0 and yields nothing.
        auto* none = provider->IterateUserLabel(2);
        EXPECT_EQ(none->Count(), 0u);
        EXPECT_FALSE(none->Next(label));
        none->Release();
    });
    EXPECT_TRUE(stored_under_key);
    EXPECT_EQ(too_long, CHIP_ERROR_BUFFER_TOO_SMALL);
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::string>>{
                        {"room", "study"}, {"a-label-of-16+ch", "value-of-17-char"}}));
}

TEST_F(DeviceInfoTest, LocalesCalendarAndFixedLabelsAreFixed) {
    std::vector<std::string> locales;
    std::vector<int> calendars;
    size_t fixed = 99;
    boot([&] {
        auto* provider = chip::DeviceLayer::TAVI::GetDeviceInfoProvider();
        auto* locale_iterator = provider->IterateSupportedLocales();
        chip::CharSpan locale;
        while (locale_iterator->Next(locale))
            locales.push_back(text_of(locale));
        locale_iterator->Release();
        auto* calendar_iterator = provider->IterateSupportedCalendarTypes();
        DeviceInfoProvider::CalendarTypeEnum calendar;
        while (calendar_iterator->Next(calendar))
            calendars.push_back(static_cast<int>(calendar));
        calendar_iterator->Release();
        auto* fixed_iterator = provider->IterateFixedLabel(1);
        DeviceInfoProvider::FixedLabelType label;
        // The result is 0 only if Count() is 0 and Next gives no label. It starts at 99, so the
        // assignment must happen for the test to pass.
        fixed = fixed_iterator->Count() + (fixed_iterator->Next(label) ? 1 : 0);
        fixed_iterator->Release();
    });
    EXPECT_EQ(locales, (std::vector<std::string>{"en-US", "zh-CN", "ru-RU"}));
    // The provider reports a single calendar type, value 4.
    EXPECT_EQ(calendars, std::vector<int>{4});
    EXPECT_EQ(fixed, 0u);
}

TEST(UserLabelEncoding, DecodesOnlyTheExactStructure) {
    uint8_t buffer[DeviceInfoProviderImpl::kUserLabelTLVMaxSize];
    size_t written = 0;
    // The encoding is tag 0 with a one-byte length 1 and "k", then tag 1 with length 2 and "vv",
    // then a closing byte.
    ASSERT_EQ(DeviceInfoProviderImpl::EncodeUserLabel({chip::CharSpan("k", 1), chip::CharSpan("vv", 2)},
                                                      buffer, sizeof buffer, written),
              CHIP_NO_ERROR);
    EXPECT_EQ(Bytes(buffer, buffer + written),
              (Bytes{0x15, 0x2C, 0x00, 1, 'k', 0x2C, 0x01, 2, 'v', 'v', 0x18}));
    chip::CharSpan label, value;
    // The decoder accepts its own encoding but refuses each damaged variant. Any change in tags,
    // lengths, ending or trailing bytes fails.
    EXPECT_TRUE(DeviceInfoProviderImpl::DecodeUserLabel(buffer, written, label, value));
    const Bytes broken[] = {
        Bytes(buffer, buffer + written - 1),                           // no end of container
        {0x15, 0x2C, 0x01, 1, 'k', 0x2C, 0x00, 2, 'v', 'v', 0x18},     // tags swapped
        {0x15, 0x2C, 0x00, 9, 'k', 0x2C, 0x01, 2, 'v', 'v', 0x18},     // length past the end
        {0x15, 0x2C, 0x00, 1, 'k', 0x18},                              // value missing
        {0x15, 0x2C, 0x00, 1, 'k', 0x2C, 0x01, 2, 'v', 'v', 0x18, 0},  // trailing byte
    };
    for (const Bytes& b : broken)
        EXPECT_FALSE(DeviceInfoProviderImpl::DecodeUserLabel(b.data(), b.size(), label, value));
}

}  // namespace

namespace {

// The factory script's SPAKE2+ verifier for a passcode is the one the stack derives from it.
class ProvisioningVerifier : public IdentityTest {};

TEST_F(ProvisioningVerifier, TheScriptsVerifierIsTheStacksForTheSamePasscodeAndSalt) {
    // 48 hexadecimal characters, so a 24-byte salt, inside the 16..32 range that PBKDF2 accepts.
    const std::string salt = "53504132502b2076312e3020536574757020536563726574";
    // The script takes the passcode, the iteration count and the salt. It must print three lines:
    // the salt, the count and the verifier in hexadecimal.
    const std::string command = std::string("python3 ") + TAVIBOX_MATTER_VERIFIER + " 20202021 1000 " + salt;
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char line[512];
    std::vector<std::string> lines;
    while (fgets(line, sizeof line, pipe) != nullptr)
        lines.push_back(std::string(line, strcspn(line, "\n")));
    // pclose returns the script's exit status, which must be 0.
    ASSERT_EQ(pclose(pipe), 0);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], salt);
    EXPECT_EQ(lines[1], "1000");

    // Decodes the salt two characters at a time into the bytes the stack's verifier is made from.
    Bytes salt_bytes;
    for (size_t i = 0; i < salt.size(); i += 2)
        salt_bytes.push_back(static_cast<uint8_t>(std::stoul(salt.substr(i, 2), nullptr, 16)));
    Bytes stack;
    run([&] {
        chip::Crypto::Spake2pVerifier verifier;
        ASSERT_EQ(verifier.Generate(1000, chip::ByteSpan(salt_bytes.data(), salt_bytes.size()), 20202021),
                  CHIP_NO_ERROR);
        uint8_t serialized[chip::Crypto::Spake2pVerifier::kSerializedLength];
        chip::MutableByteSpan span(serialized);
        ASSERT_EQ(verifier.Serialize(span), CHIP_NO_ERROR);
        stack.assign(span.begin(), span.end());
    });
    // The verifiers are compared as text, so the script's hexadecimal must match hex_of's output
    // character for character.
    EXPECT_EQ(lines[2], test::hex_of(stack));
}

}  // namespace
