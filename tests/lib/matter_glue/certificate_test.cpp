// The port's checks of a commissioner's certificates (Mbed TLS), against certificates made with OpenSSL:
// a root and a NOC that chains to it, and what must be refused.
#include "credentials/CHIPCert.h"
#include "kernel_fixture.h"
#include "sim/matter_commissioner.h"

namespace {

using chip::ByteSpan;
using chip::Credentials::OperationalCertificateInfo;
using Bytes = std::vector<uint8_t>;
namespace mc = sim::matter;

// These dotted strings are used as subject attribute keys when issuing certificates, one for the
// node id and one for the fabric id.
constexpr char kNodeIdOid[] = "1.3.6.1.4.1.37244.1.1";
constexpr char kFabricIdOid[] = "1.3.6.1.4.1.37244.1.5";

// Wraps the vector without copying it, so the vector must outlive the span.
ByteSpan span(const Bytes& bytes) {
    return ByteSpan(bytes.data(), bytes.size());
}

// The uncompressed public key of an OpenSSL key, as the device reads it from a certificate of it.
Bytes public_key_of(const Bytes& certificate) {
    chip::Crypto::P256PublicKey key;
    // Returns an empty vector if extraction fails, and an empty vector can never equal a real
    // 65-byte key.
    if (chip::Credentials::ExtractPubkeyFromX509Cert(span(certificate), key) != CHIP_NO_ERROR) return {};
    return Bytes(key.ConstBytes(), key.ConstBytes() + key.Length());
}

class CertificateTest : public test::KernelTest {};

TEST_F(CertificateTest, ANocOfTheRootGivesItsIdsAndKeyAndAnythingElseIsRefused) {
    // other is built with the same argument as ca, yet the NOC it issues must still be refused
    // against ca's root.
    mc::CertificateAuthority ca(0x1234), other(0x1234);
    mc::Key node, intermediate_key;
    const Bytes noc = ca.issue_noc(node, 0xABCD);
    const Bytes foreign = other.issue_noc(node, 0xABCD);
    const Bytes self_signed_leaf =
        mc::make_certificate({{kNodeIdOid, "000000000000ABCD"}}, node, {}, node, false);
    const Bytes no_node_id = ca.issue({{kFabricIdOid, "0000000000001234"}}, node);
    // The id value is the same, but in lowercase hex; the check below expects it to be refused as
    // a wrong DN.
    const Bytes lowercase_id =
        ca.issue({{kNodeIdOid, "000000000000abcd"}, {kFabricIdOid, "0000000000001234"}}, node);
    // Checked before boot, so a failed OpenSSL generation stops the test before any device-side
    // check runs.
    ASSERT_FALSE(noc.empty());
    boot([&] {
        EXPECT_EQ(chip::Credentials::VerifyRootCertificate(span(ca.root())), CHIP_NO_ERROR);
        EXPECT_EQ(chip::Credentials::VerifyRootCertificate(span(noc)), CHIP_ERROR_CERT_NOT_TRUSTED)
            << "not a CA";
        EXPECT_EQ(chip::Credentials::VerifyRootCertificate(span(self_signed_leaf)),
                  CHIP_ERROR_CERT_NOT_TRUSTED);
        Bytes cut = ca.root();
        cut.resize(cut.size() - 10);
        // A truncated certificate is a format error, not a trust error.
        EXPECT_EQ(chip::Credentials::VerifyRootCertificate(span(cut)), CHIP_ERROR_UNSUPPORTED_CERT_FORMAT);
        Bytes tampered = ca.root();
        tampered[tampered.size() - 5] ^= 0x01;  // inside the signature
        // Only "not accepted" is required here, because the exact error code for a bad signature
        // is not pinned.
        EXPECT_NE(chip::Credentials::VerifyRootCertificate(span(tampered)), CHIP_NO_ERROR);

        OperationalCertificateInfo info;
        // The empty second argument means no intermediate certificate, so the NOC has to chain
        // straight to the root.
        ASSERT_EQ(chip::Credentials::VerifyOperationalCertificate(span(ca.root()), {}, span(noc), info),
                  CHIP_NO_ERROR);
        EXPECT_EQ(info.nodeId, 0xABCDu);
        EXPECT_EQ(info.fabricId, 0x1234u);
        // 65 bytes is the length of an uncompressed P-256 public key.
        EXPECT_EQ(Bytes(info.publicKey.ConstBytes(), info.publicKey.ConstBytes() + 65), public_key_of(noc));

        EXPECT_EQ(chip::Credentials::VerifyOperationalCertificate(span(ca.root()), {}, span(foreign), info),
                  CHIP_ERROR_CERT_NOT_TRUSTED);
        EXPECT_EQ(chip::Credentials::VerifyOperationalCertificate(span(ca.root()), {}, span(ca.root()), info),
                  CHIP_ERROR_CERT_NOT_TRUSTED)
            << "a CA certificate as the NOC";
        for (const Bytes* unnamed : {&no_node_id, &lowercase_id})
            EXPECT_EQ(
                chip::Credentials::VerifyOperationalCertificate(span(ca.root()), {}, span(*unnamed), info),
                CHIP_ERROR_WRONG_CERT_DN);
    });
}

}  // namespace
