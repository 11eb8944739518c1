// The controller's half of certificate-authenticated session establishment, on OpenSSL: the destination
// identifier from the fabric's root key, fabric id, the device's node id and the identity protection key;
// an ephemeral ECDH key; S2K, S3K and the session keys from the shared secret and the transcript; the
// device's NOC checked against the fabric's root and its signature over both ephemeral keys; ours sent
// back the same way. The device's port computes the same with its own crypto, so each checks the other.
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "lib/core/TLVReader.h"
#include "lib/core/TLVWriter.h"
#include "sim/matter_controller.h"
#include "sim/matter_support.h"
#include "transport/raw/MessageHeader.h"

namespace sim::matter {

namespace {

using chip::Protocols::SecureChannel::MsgType;
using support::Bytes;

// Subject attribute OIDs that `subject_id` reads from the device's NOC.
constexpr char kNodeIdOid[] = "1.3.6.1.4.1.37244.1.1";
constexpr char kFabricIdOid[] = "1.3.6.1.4.1.37244.1.5";
// 13-byte CCM nonces for Sigma2's and Sigma3's encrypted parts.
constexpr uint8_t kSigma2Nonce[] = {'N', 'C', 'A', 'S', 'E', '_', 'S', 'i', 'g', 'm', 'a', '2', 'N'};
constexpr uint8_t kSigma3Nonce[] = {'N', 'C', 'A', 'S', 'E', '_', 'S', 'i', 'g', 'm', 'a', '3', 'N'};

struct X509Free {
    void operator()(X509* cert) const { X509_free(cert); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;

X509Ptr parse_certificate(const Bytes& der) {
    const unsigned char* p = der.data();
    X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
    // Trailing bytes after the DER certificate make it invalid.
    if (cert && p != der.data() + der.size()) cert.reset();
    return cert;
}

Bytes concat(std::initializer_list<const Bytes*> parts) {
    Bytes out;
    for (const Bytes* part : parts)
        out.insert(out.end(), part->begin(), part->end());
    return out;
}

Bytes little_endian(uint64_t value) {
    Bytes out(8);
    // Least significant byte first: 0x0102 gives 02 01 00 00 00 00 00 00.
    for (int i = 0; i < 8; ++i)
        out[i] = static_cast<uint8_t>(value >> (8 * i));
    return out;
}

// The fabric's identity protection key from the epoch key and the compressed fabric id.
Bytes operational_ipk(const Bytes& epoch_key, const Bytes& root_point, uint64_t fabric_id) {
    Bytes fabric(8);
    // The fabric id is big-endian here, unlike `little_endian`. The root point's first byte is
    // left out of the key material.
    for (int i = 0; i < 8; ++i)
        fabric[i] = static_cast<uint8_t>(fabric_id >> (8 * (7 - i)));
    const Bytes compressed =
        support::hkdf_sha256(root_point.data() + 1, root_point.size() - 1, fabric, "CompressedFabric", 8);
    return support::hkdf_sha256(epoch_key.data(), epoch_key.size(), compressed, "GroupKey v1.0", 16);
}

// The signed structure of Sigma2 and Sigma3: the signer's NOC, its ephemeral key, then the peer's.
Bytes signed_data(const Bytes& noc, const Bytes& signer_key, const Bytes& peer_key) {
    // Sigma2 and Sigma3 sign the same layout, so signer and peer keys swap places between the two.
    return support::encode([&](chip::TLV::TLVWriter& w) {
        w.PutBytes(1, chip::ByteSpan(noc.data(), noc.size()));
        w.PutBytes(3, chip::ByteSpan(signer_key.data(), signer_key.size()));
        w.PutBytes(4, chip::ByteSpan(peer_key.data(), peer_key.size()));
    });
}

// The octet strings and integers of one TLV structure by context tag (others skipped).
struct Members {
    // Indexed by context tag; tags 8 and above are ignored.
    Bytes bytes[8];
    std::optional<uint64_t> numbers[8];
};
bool read_members(const uint8_t* data, size_t size, Members& out) {
    chip::TLV::TLVReader reader;
    reader.Init(data, size);
    if (reader.Next() != CHIP_NO_ERROR || reader.GetType() != chip::TLV::TLVType::kStructure) return false;
    for (;;) {
        const CHIP_ERROR err = reader.Next();
        if (err == CHIP_END_OF_TLV) return reader.GetType() == chip::TLV::TLVType::kEndOfContainer;
        if (err != CHIP_NO_ERROR) return false;
        const uint32_t tag = reader.GetTag();
        if (reader.IsContainer() && reader.SkipContainer() != CHIP_NO_ERROR) return false;
        if (tag >= 8) continue;
        chip::ByteSpan bytes;
        uint64_t number = 0;
        // Both reads are tried; only the one matching the member's type succeeds.
        if (reader.Get(bytes) == CHIP_NO_ERROR) out.bytes[tag].assign(bytes.begin(), bytes.end());
        if (reader.Get(number) == CHIP_NO_ERROR) out.numbers[tag] = number;
    }
}

// The Matter id attribute `oid` of a certificate's subject.
std::optional<uint64_t> subject_id(X509* cert, const char* oid) {
    ASN1_OBJECT* object = OBJ_txt2obj(oid, 1);
    const int index = X509_NAME_get_index_by_OBJ(X509_get_subject_name(cert), object, -1);
    ASN1_OBJECT_free(object);
    if (index < 0) return std::nullopt;
    const ASN1_STRING* text =
        X509_NAME_ENTRY_get_data(X509_NAME_get_entry(X509_get_subject_name(cert), index));
    const std::string digits(reinterpret_cast<const char*>(ASN1_STRING_get0_data(text)),
                             static_cast<size_t>(ASN1_STRING_length(text)));
    // The attribute must be exactly 16 hex digits, parsed as one 64-bit id.
    if (digits.size() != 16) return std::nullopt;
    return std::stoull(digits, nullptr, 16);
}

}  // namespace

// Returns with `failure` set at the first step that fails; `established` and the session are set
// only after the device accepts Sigma3.
CaseOutcome Controller::establish_case(const OperationalIdentity& identity, const CaseOptions& options) {
    CaseOutcome outcome;
    const X509Ptr root = parse_certificate(identity.root);
    const Bytes root_point = root ? support::public_point(X509_get0_pubkey(root.get())) : Bytes{};
    // Needs the root's public point, our signing key and a 16-byte epoch key.
    if (root_point.empty() || !identity.key || identity.ipk_epoch_key.size() != 16) {
        outcome.failure = "an incomplete operational identity";
        return outcome;
    }
    RAND_bytes(reinterpret_cast<uint8_t*>(&node_id_), sizeof node_id_);  // unsecured messages' source
    RAND_bytes(reinterpret_cast<uint8_t*>(&exchange_id_), sizeof exchange_id_);
    // Advances the session id within 1 to 0xFFFE: 5 becomes 6, and 0xFFFE wraps to 1.
    session_id_ = static_cast<uint16_t>(session_id_ % 0xFFFE + 1);

    // Sigma1: our random, session id, the destination and our ephemeral key.
    const Bytes ipk = operational_ipk(identity.ipk_epoch_key, root_point, identity.fabric_id);
    Bytes initiator_random(32);
    RAND_bytes(initiator_random.data(), static_cast<int>(initiator_random.size()));
    const Bytes fabric_le = little_endian(identity.fabric_id), node_le = little_endian(identity.peer_node_id);
    // The destination id is HMAC-SHA256 keyed by the IPK over our random, the root point and both
    // ids as little-endian. `options` may replace it.
    const Bytes destination = options.destination_id.value_or(support::hmac_sha256(
        ipk.data(), ipk.size(), concat({&initiator_random, &root_point, &fabric_le, &node_le})));
    const Key ephemeral;
    // An override changes only the key sent; the shared secret below still uses `ephemeral`.
    const Bytes our_key = options.sigma1_key.value_or(support::public_point(ephemeral.native()));
    const Bytes sigma1 = support::encode([&](chip::TLV::TLVWriter& w) {
        w.PutBytes(1, chip::ByteSpan(initiator_random.data(), initiator_random.size()));
        w.PutUnsigned(2, session_id_);
        w.PutBytes(3, chip::ByteSpan(destination.data(), destination.size()));
        w.PutBytes(4, chip::ByteSpan(our_key.data(), our_key.size()));
    });
    uint8_t opcode = 0;
    const auto sigma2 =
        round_trip(static_cast<uint8_t>(MsgType::CASE_Sigma1), sigma1, opcode, outcome.failure);
    if (!sigma2) return outcome;
    Members s2;
    // Requires a 32-byte responder random, a session id, a 65-byte ephemeral key and an encrypted
    // part longer than its 16-byte tag.
    if (opcode != static_cast<uint8_t>(MsgType::CASE_Sigma2) ||
        !read_members(sigma2->data(), sigma2->size(), s2) || s2.bytes[1].size() != 32 || !s2.numbers[2] ||
        s2.bytes[3].size() != 65 || s2.bytes[4].size() <= 16) {
        // A StatusReport's protocol code is read little-endian from bytes 6 and 7.
        outcome.failure = opcode == static_cast<uint8_t>(MsgType::StatusReport) && sigma2->size() >= 8
                              ? "Sigma1 answered with StatusReport protocol code " +
                                    std::to_string((*sigma2)[6] | (*sigma2)[7] << 8)
                              : "a malformed Sigma2";
        return outcome;
    }
    const Bytes& responder_random = s2.bytes[1];
    const Bytes& device_key = s2.bytes[3];
    // Empty when the device's key is not a valid point.
    const Bytes secret = support::ecdh(ephemeral.native(), device_key);
    if (secret.empty()) {
        outcome.failure = "the device's ephemeral key is no P-256 point";
        return outcome;
    }

    // Sigma2's encrypted part: the device's NOC, checked against the fabric's root, and its signature.
    const Bytes th1 = support::sha256(sigma1);
    // S2K's salt is the IPK, the responder's random and ephemeral key, and the hash of Sigma1 as
    // sent.
    const Bytes s2k = support::hkdf_sha256(
        secret.data(), secret.size(), concat({&ipk, &responder_random, &device_key, &th1}), "Sigma2", 16);
    const Bytes& encrypted2 = s2.bytes[4];
    // The last 16 bytes are the CCM tag; the earlier size check keeps the ciphertext length
    // positive.
    Bytes tag2(encrypted2.end() - 16, encrypted2.end());
    const auto tbe2 = support::ccm(false, s2k, kSigma2Nonce, nullptr, 0, encrypted2.data(),
                                   encrypted2.size() - 16, tag2.data());
    Members device;
    if (!tbe2 || !read_members(tbe2->data(), tbe2->size(), device)) {
        outcome.failure = "Sigma2's encrypted part does not open";
        return outcome;
    }
    const X509Ptr noc = parse_certificate(device.bytes[1]);
    // The NOC must be signed directly by the root key and name the expected node and fabric ids.
    if (!noc || X509_verify(noc.get(), X509_get0_pubkey(root.get())) != 1 ||
        subject_id(noc.get(), kNodeIdOid) != identity.peer_node_id ||
        subject_id(noc.get(), kFabricIdOid) != identity.fabric_id) {
        outcome.failure = "the device's NOC does not chain to the fabric's root or names another node";
        return outcome;
    }
    // The device signs its NOC, its ephemeral key and the key we sent, which is the override when
    // one was given.
    if (!support::verify_raw_signature(X509_get0_pubkey(noc.get()),
                                       signed_data(device.bytes[1], device_key, our_key), device.bytes[3])) {
        outcome.failure = "the device's Sigma2 signature does not check out";
        return outcome;
    }

    // Sigma3: our NOC and our signature (or what the options give instead), encrypted under S3K.
    Bytes tbe3;
    if (options.sigma3_tbe) {
        // A supplied plaintext replaces our NOC and signature entirely.
        tbe3 = *options.sigma3_tbe;
    } else {
        Bytes signature =
            support::sign_raw(identity.key->native(), signed_data(identity.noc, our_key, device_key));
        if (signature.empty()) {
            outcome.failure = "our signature could not be made";
            return outcome;
        }
        // Flipping one bit makes the signature fail at the device.
        if (options.tamper_sigma3_signature) signature[10] ^= 0x01;
        tbe3 = support::encode([&](chip::TLV::TLVWriter& w) {
            w.PutBytes(1, chip::ByteSpan(identity.noc.data(), identity.noc.size()));
            w.PutBytes(3, chip::ByteSpan(signature.data(), signature.size()));
        });
    }
    // TH2 covers Sigma1 and Sigma2 as exchanged.
    const Bytes th2 = support::sha256(concat({&sigma1, &*sigma2}));
    const Bytes s3k = support::hkdf_sha256(secret.data(), secret.size(), concat({&ipk, &th2}), "Sigma3", 16);
    uint8_t tag3[16];
    auto encrypted3 = support::ccm(true, s3k, kSigma3Nonce, nullptr, 0, tbe3.data(), tbe3.size(), tag3);
    if (!encrypted3) {
        outcome.failure = "Sigma3 could not be encrypted";
        return outcome;
    }
    // Ciphertext followed by tag, the same layout split from Sigma2.
    encrypted3->insert(encrypted3->end(), tag3, tag3 + sizeof tag3);
    const Bytes sigma3 = support::encode([&](chip::TLV::TLVWriter& w) {
        w.PutBytes(1, chip::ByteSpan(encrypted3->data(), encrypted3->size()));
    });
    const auto status =
        round_trip(static_cast<uint8_t>(MsgType::CASE_Sigma3), sigma3, opcode, outcome.failure);
    if (!status) return outcome;
    // Success means an 8-byte StatusReport whose first two bytes and protocol code are zero; bytes
    // 2 to 5 are not checked.
    if (opcode != static_cast<uint8_t>(MsgType::StatusReport) || status->size() != 8 || (*status)[0] != 0 ||
        (*status)[1] != 0 || (*status)[6] != 0 || (*status)[7] != 0) {
        outcome.failure = "Sigma3 answered with a failure";
        return outcome;
    }

    const Bytes th3 = support::sha256(concat({&sigma1, &*sigma2, &sigma3}));
    // 48 bytes split into three 16-byte keys: initiator to responder, responder to initiator, then
    // the attestation challenge.
    const Bytes keys =
        support::hkdf_sha256(secret.data(), secret.size(), concat({&ipk, &th3}), "SessionKeys", 48);
    SessionKeys session;
    session.i2r.assign(keys.begin(), keys.begin() + 16);
    session.r2i.assign(keys.begin() + 16, keys.begin() + 32);
    session.attestation_challenge.assign(keys.begin() + 32, keys.end());
    // The device's session id from Sigma2 tag 2, kept to 16 bits.
    outcome.peer_session_id = static_cast<uint16_t>(*s2.numbers[2]);
    outcome.established = true;
    adopt_session(session, outcome.peer_session_id, identity.node_id, identity.peer_node_id);
    return outcome;
}

}  // namespace sim::matter
