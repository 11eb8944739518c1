// The commissioner's side of commissioning, with OpenSSL for every check and every certificate it makes.
#include "sim/matter_commissioner.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstring>

#include "lib/core/TLVReader.h"
#include "lib/core/TLVWriter.h"
#include "sim/matter_support.h"

namespace sim::matter {

namespace {

// Cluster ids passed as the `cluster` argument of `invoke_` in `commission`.
constexpr uint32_t kGeneralCommissioning = 0x0030;
constexpr uint32_t kOperationalCredentials = 0x003E;
// Sent in AddNOC's field 4 as the vendor of the admin that the new fabric entry names.
constexpr uint16_t kAdminVendorId = 0xFFF1;
// Dotted OIDs that `sign_certificate` turns into ASN.1 objects with OBJ_txt2obj. The node, RCAC
// and fabric ones form operational subjects; the vendor and product ones form attestation
// subjects.
constexpr char kNodeIdOid[] = "1.3.6.1.4.1.37244.1.1";
constexpr char kRcacIdOid[] = "1.3.6.1.4.1.37244.1.4";
constexpr char kFabricIdOid[] = "1.3.6.1.4.1.37244.1.5";
constexpr char kVendorIdOid[] = "1.3.6.1.4.1.37244.2.1";
constexpr char kProductIdOid[] = "1.3.6.1.4.1.37244.2.2";

// Adapts an OpenSSL free function into a unique_ptr deleter, so X509Ptr and ReqPtr release their
// objects on every early return below.
template <class T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const { Free(p); }
};
using X509Ptr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using ReqPtr = std::unique_ptr<X509_REQ, Deleter<X509_REQ, X509_REQ_free>>;

// Formats an id as exactly 16 uppercase hex digits, zero padded: 0x2A gives "000000000000002A".
// `commission` keeps only the last two characters to print a one-byte status, so 0x7E shows as
// "7E".
std::string hex16(uint64_t id) {
    char text[17];
    snprintf(text, sizeof text, "%016llX", static_cast<unsigned long long>(id));
    return text;
}

// Decodes one DER certificate and returns null unless the decoder consumed every byte. Trailing
// data after a valid certificate therefore counts as a failure, and so does an empty vector.
X509Ptr parse(const std::vector<uint8_t>& der) {
    const unsigned char* p = der.data();
    X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
    if (cert && p != der.data() + der.size()) cert.reset();
    return cert;
}

// Two-pass encoding: the first i2d_X509 call, with no output pointer, only measures the length;
// the second writes into a buffer of exactly that size. A nonpositive length gives an empty
// vector.
std::vector<uint8_t> to_der(X509* cert) {
    const int length = i2d_X509(cert, nullptr);
    if (length <= 0) return {};
    std::vector<uint8_t> der(static_cast<size_t>(length));
    unsigned char* p = der.data();
    i2d_X509(cert, &p);
    return der;
}

// Builds one X.509v3 extension from a config string such as "critical,CA:TRUE" and appends it at
// the end. Both issuer and subject are set in the context because the key identifier extensions
// are computed from their keys. The local extension object is freed whether or not adding it
// succeeded.
bool add_extension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_nconf_nid(nullptr, &ctx, nid, value);
    if (ext == nullptr) return false;
    const bool added = X509_add_ext(cert, ext, -1) == 1;
    X509_EXTENSION_free(ext);
    return added;
}

// A certificate for `subject_key` (EVP_PKEY) named `subject`, signed by `issuer_key` under `issuer`'s name.
std::vector<uint8_t> sign_certificate(const std::vector<NameEntry>& subject, EVP_PKEY* subject_key,
                                      X509* issuer, EVP_PKEY* issuer_key, bool ca) {
    X509Ptr cert(X509_new());
    // The version field is zero-based, so 2 means X.509 v3, which the extensions added below
    // require.
    X509_set_version(cert.get(), 2);
    // A random 64-bit serial with the top bit cleared, so the DER INTEGER is always positive and
    // never needs a sign byte.
    uint8_t serial[8];
    RAND_bytes(serial, sizeof serial);
    serial[0] &= 0x7F;
    BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
    BN_free(bn);
    // Validity runs from one hour before now to ten years after now.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 10L * 365 * 24 * 3600);
    X509_NAME* name = X509_get_subject_name(cert.get());
    // Each NameEntry becomes one RDN, in the given order. An OID text that does not parse, or an
    // entry that cannot be added, abandons the whole certificate with an empty result; the OID
    // object is freed on both paths.
    for (const NameEntry& entry : subject) {
        ASN1_OBJECT* oid = OBJ_txt2obj(entry.oid.c_str(), 1);
        const bool added = oid != nullptr &&
                           X509_NAME_add_entry_by_OBJ(
                               name, oid, MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(entry.value.c_str()), -1, -1, 0) == 1;
        ASN1_OBJECT_free(oid);
        if (!added) return {};
    }
    // With no issuer the certificate is self-signed. Its issuer name is its own subject name, and
    // add_extension receives the certificate itself as issuer, so the authority key identifier
    // matches its own subject key identifier.
    X509_set_issuer_name(cert.get(), issuer != nullptr ? X509_get_subject_name(issuer) : name);
    X509_set_pubkey(cert.get(), subject_key);
    X509* issuer_cert = issuer != nullptr ? issuer : cert.get();
    // The extensions short-circuit in order. CA certificates get keyCertSign and cRLSign, leaf
    // certificates only digitalSignature, and both constraints are critical.
    const bool extended =
        add_extension(cert.get(), issuer_cert, NID_basic_constraints,
                      ca ? "critical,CA:TRUE" : "critical,CA:FALSE") &&
        add_extension(cert.get(), issuer_cert, NID_key_usage,
                      ca ? "critical,keyCertSign,cRLSign" : "critical,digitalSignature") &&
        add_extension(cert.get(), issuer_cert, NID_subject_key_identifier, "hash") &&
        add_extension(cert.get(), issuer_cert, NID_authority_key_identifier, "keyid:always");
    // The certificate is signed with SHA-256 by issuer_key, which for a self-signed certificate
    // has to be the subject's own key. A failed extension or a failed signature yields an empty
    // vector, the failure value used throughout this file.
    if (!extended || X509_sign(cert.get(), issuer_key, EVP_sha256()) <= 0) return {};
    return to_der(cert.get());
}

// n bytes from OpenSSL's generator, used for the attestation and CSR nonces and for the IPK epoch
// key.
std::vector<uint8_t> random_bytes(size_t n) {
    std::vector<uint8_t> out(n);
    RAND_bytes(out.data(), static_cast<int>(n));
    return out;
}

// Shifting right by 4 clears the top four bits, and OR-ing in 1 makes the id odd, so it is never
// zero. For example, an all-ones draw becomes 0x0FFFFFFFFFFFFFFF.
uint64_t random_id() {
    uint64_t id = 0;
    RAND_bytes(reinterpret_cast<unsigned char*>(&id), sizeof id);
    return (id >> 4) | 1;  // a valid, nonzero id
}

// The octet strings of a TLV structure by context tag (other elements skipped).
bool read_octets(const std::vector<uint8_t>& tlv, std::vector<std::vector<uint8_t>>& by_tag,
                 std::vector<uint64_t>* integers = nullptr) {
    chip::TLV::TLVReader reader;
    reader.Init(tlv.data(), tlv.size());
    // When the outer element is not a structure, the function returns false before the reset
    // below, so by_tag and integers keep whatever they held before.
    if (reader.Next() != CHIP_NO_ERROR || reader.GetType() != chip::TLV::TLVType::kStructure) return false;
    // Eight empty slots and eight UINT64_MAX markers let callers index tags 0–7 without bounds
    // checks and tell an absent integer from a zero one. A repeated tag overwrites the earlier
    // value.
    by_tag.assign(8, {});
    if (integers) integers->assign(8, UINT64_MAX);
    for (;;) {
        const CHIP_ERROR err = reader.Next();
        // Reaching the end counts as success only when the reader reports the structure's
        // end-of-container.
        if (err == CHIP_END_OF_TLV) return reader.GetType() == chip::TLV::TLVType::kEndOfContainer;
        if (err != CHIP_NO_ERROR) return false;
        const uint32_t tag = reader.GetTag();
        // Tags 8 and above have no slot and are skipped.
        if (tag >= 8) continue;
        chip::ByteSpan bytes;
        uint64_t value = 0;
        // A byte string is stored as bytes. Only when the element is not a byte string, and
        // integers were requested, is it tried as an unsigned integer; elements of any other type
        // leave their slots at the defaults.
        if (reader.Get(bytes) == CHIP_NO_ERROR)
            by_tag[tag].assign(bytes.data(), bytes.data() + bytes.size());
        else if (integers && reader.Get(value) == CHIP_NO_ERROR)
            (*integers)[tag] = value;
    }
}

// Builds one anonymous TLV structure of context-tagged members in a fixed 2048-byte buffer. The
// constructor opens the structure and done() closes it, so done() must be called once and last, as
// in Fields().u(0, x).done(). Writer errors from u and bytes are only seen through Finish, which
// makes done() return an empty vector.
class Fields {
  public:
    Fields() {
        writer_.Init(buffer_, sizeof buffer_);
        writer_.StartStructure();
    }
    Fields& u(uint8_t tag, uint64_t value) {
        writer_.PutUnsigned(tag, value);
        return *this;
    }
    Fields& bytes(uint8_t tag, const std::vector<uint8_t>& value) {
        writer_.PutBytes(tag, chip::ByteSpan(value.data(), value.size()));
        return *this;
    }
    std::vector<uint8_t> done() {
        writer_.EndContainer();
        size_t length = 0;
        if (writer_.Finish(length) != CHIP_NO_ERROR) return {};
        return std::vector<uint8_t>(buffer_, buffer_ + length);
    }

  private:
    uint8_t buffer_[2048];
    chip::TLV::TLVWriter writer_;
};

}  // namespace

// Generates a fresh P-256 key. If any step fails, pkey_ is left untouched, and the context is
// freed either way.
Key::Key() {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_EC, nullptr);
    EVP_PKEY* pkey = nullptr;
    if (ctx && EVP_PKEY_keygen_init(ctx) == 1 &&
        EVP_PKEY_CTX_set_ec_paramgen_curve_nid(ctx, NID_X9_62_prime256v1) == 1 &&
        EVP_PKEY_keygen(ctx, &pkey) == 1)
        pkey_ = pkey;
    EVP_PKEY_CTX_free(ctx);
}
// Rebuilds a P-256 key pair from a 32-byte big-endian private scalar. The public point is
// recomputed as d·G, serialised uncompressed in 65 bytes, and handed to EVP_PKEY_fromdata together
// with d as a full keypair. Any other length, or any failed step, leaves pkey_ untouched. Every
// temporary is freed on every path, and d is cleared before it is released.
Key::Key(const std::vector<uint8_t>& private_scalar) {
    if (private_scalar.size() != 32) return;
    BIGNUM* d = BN_bin2bn(private_scalar.data(), 32, nullptr);
    EC_GROUP* group = EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1);
    EC_POINT* point = group ? EC_POINT_new(group) : nullptr;
    std::vector<uint8_t> pub(65);
    const bool have_point = d && point && EC_POINT_mul(group, point, d, nullptr, nullptr, nullptr) == 1 &&
                            EC_POINT_point2oct(group, point, POINT_CONVERSION_UNCOMPRESSED, pub.data(),
                                               pub.size(), nullptr) == pub.size();
    OSSL_PARAM_BLD* build = OSSL_PARAM_BLD_new();
    OSSL_PARAM* params = nullptr;
    if (have_point && build &&
        OSSL_PARAM_BLD_push_utf8_string(build, OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0) &&
        OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_PRIV_KEY, d) &&
        OSSL_PARAM_BLD_push_octet_string(build, OSSL_PKEY_PARAM_PUB_KEY, pub.data(), pub.size()))
        params = OSSL_PARAM_BLD_to_param(build);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
    EVP_PKEY* pkey = nullptr;
    if (params && ctx && EVP_PKEY_fromdata_init(ctx) == 1 &&
        EVP_PKEY_fromdata(ctx, &pkey, EVP_PKEY_KEYPAIR, params) == 1)
        pkey_ = pkey;
    EVP_PKEY_CTX_free(ctx);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(build);
    EC_POINT_free(point);
    EC_GROUP_free(group);
    BN_clear_free(d);
}
Key::~Key() {
    EVP_PKEY_free(static_cast<EVP_PKEY*>(pkey_));
}
// Nulling the source pointer leaves exactly one owner, so the key is freed once.
Key::Key(Key&& other) noexcept : pkey_(other.pkey_) {
    other.pkey_ = nullptr;
}
Key& Key::operator=(Key&& other) noexcept {
    // Swapping hands the old key to `other`, whose destructor then frees it.
    std::swap(pkey_, other.pkey_);
    return *this;
}
// Reads the private scalar and pads it to exactly 32 big-endian bytes, the form the scalar
// constructor accepts, so Key(k.private_scalar()) rebuilds k. The result is empty if the parameter
// cannot be read or does not fit.
std::vector<uint8_t> Key::private_scalar() const {
    BIGNUM* d = nullptr;
    std::vector<uint8_t> out(32);
    if (EVP_PKEY_get_bn_param(static_cast<EVP_PKEY*>(pkey_), "priv", &d) != 1 ||
        BN_bn2binpad(d, out.data(), 32) != 32)
        out.clear();
    BN_clear_free(d);
    return out;
}

// An empty issuer means self-signed with issuer_key. A nonempty issuer that does not parse as
// exactly one DER certificate gives an empty result.
std::vector<uint8_t> make_certificate(const std::vector<NameEntry>& subject, const Key& subject_key,
                                      const std::vector<uint8_t>& issuer, const Key& issuer_key, bool ca) {
    X509Ptr issuer_cert;
    if (!issuer.empty() && !(issuer_cert = parse(issuer))) return {};
    return sign_certificate(subject, static_cast<EVP_PKEY*>(subject_key.native()), issuer_cert.get(),
                            static_cast<EVP_PKEY*>(issuer_key.native()), ca);
}

// Builds a three-level test chain: a self-signed PAA, a PAI signed by the PAA key, and a leaf DAC
// for chain.dac_key signed by the PAI key. The order matters because each call needs the
// certificate above it. paa_key and pai_key are local and discarded on return, so only dac_key can
// sign afterwards.
AttestationChain make_attestation_chain(uint16_t vendor_id, uint16_t product_id) {
    // Four uppercase hex digits plus the terminator, e.g. 0xFFF1 becomes "FFF1"; a uint16_t never
    // needs more.
    char vid[5], pid[5];
    snprintf(vid, sizeof vid, "%04X", vendor_id);
    snprintf(pid, sizeof pid, "%04X", product_id);
    Key paa_key, pai_key;
    AttestationChain chain;
    chain.paa = make_certificate({{"2.5.4.3", "Test PAA"}, {kVendorIdOid, vid}}, paa_key, {}, paa_key, true);
    chain.pai =
        make_certificate({{"2.5.4.3", "Test PAI"}, {kVendorIdOid, vid}}, pai_key, chain.paa, paa_key, true);
    chain.dac = make_certificate({{"2.5.4.3", "Test DAC"}, {kVendorIdOid, vid}, {kProductIdOid, pid}},
                                 chain.dac_key, chain.pai, pai_key, false);
    return chain;
}

// key_ is default-constructed here, so a fresh root key is generated. The root is self-signed with
// a random RCAC id and the fabric id, then the admin NOC is issued from it. root_ has to be
// assigned before issue_noc because issue parses root_.
CertificateAuthority::CertificateAuthority(uint64_t fabric_id)
    : fabric_id_(fabric_id), ipk_epoch_key_(random_bytes(16)), admin_key_(std::make_shared<const Key>()) {
    root_ = make_certificate({{kRcacIdOid, hex16(random_id())}, {kFabricIdOid, hex16(fabric_id)}}, key_, {},
                             key_, true);
    admin_noc_ = issue_noc(*admin_key_, kAdminNodeId);
}

// Restores the root key and IPK from stored values. The root certificate is still made anew, with
// a new random RCAC id, serial and validity, so its bytes differ from any earlier root made with
// the same key. The admin key is always fresh.
CertificateAuthority::CertificateAuthority(uint64_t fabric_id, const std::vector<uint8_t>& root_scalar,
                                           const std::vector<uint8_t>& ipk_epoch_key)
    : fabric_id_(fabric_id),
      key_(root_scalar),
      ipk_epoch_key_(ipk_epoch_key),
      admin_key_(std::make_shared<const Key>()) {
    root_ = make_certificate({{kRcacIdOid, hex16(random_id())}, {kFabricIdOid, hex16(fabric_id)}}, key_, {},
                             key_, true);
    admin_noc_ = issue_noc(*admin_key_, kAdminNodeId);
}

// Each identity shares the same admin key object through the shared_ptr and carries the root, NOC
// and IPK held by this CA.
OperationalIdentity CertificateAuthority::admin(uint64_t device_node_id) const {
    OperationalIdentity identity;
    identity.root = root_;
    identity.noc = admin_noc_;
    identity.key = admin_key_;
    identity.ipk_epoch_key = ipk_epoch_key_;
    identity.fabric_id = fabric_id_;
    identity.node_id = kAdminNodeId;
    identity.peer_node_id = device_node_id;
    return identity;
}

// Accepts only a CSR that is exactly one DER PKCS#10 request whose self-signature verifies with
// its own key. The NOC subject comes from node_id and this CA's fabric, never from the CSR's
// subject. `failure` is written only on error.
std::vector<uint8_t> CertificateAuthority::issue_noc(const std::vector<uint8_t>& csr, uint64_t node_id,
                                                     std::string& failure) const {
    const unsigned char* p = csr.data();
    ReqPtr request(d2i_X509_REQ(nullptr, &p, static_cast<long>(csr.size())));
    if (!request || p != csr.data() + csr.size()) {
        failure = "the CSR is no PKCS#10 request";
        return {};
    }
    EVP_PKEY* key = X509_REQ_get0_pubkey(request.get());
    if (key == nullptr || X509_REQ_verify(request.get(), key) != 1) {
        failure = "the CSR's signature does not check out";
        return {};
    }
    X509Ptr root = parse(root_);
    std::vector<uint8_t> noc =
        sign_certificate({{kNodeIdOid, hex16(node_id)}, {kFabricIdOid, hex16(fabric_id_)}}, key, root.get(),
                         static_cast<EVP_PKEY*>(key_.native()), false);
    if (noc.empty()) failure = "the NOC could not be made";
    return noc;
}

// Same subject as the CSR path, but for a key held locally, so there is no request to check.
std::vector<uint8_t> CertificateAuthority::issue_noc(const Key& key, uint64_t node_id) const {
    return issue({{kNodeIdOid, hex16(node_id)}, {kFabricIdOid, hex16(fabric_id_)}}, key);
}

// Parses root_ on every call, so each leaf names the current root as issuer and is signed by key_.
std::vector<uint8_t> CertificateAuthority::issue(const std::vector<NameEntry>& subject,
                                                 const Key& key) const {
    X509Ptr root = parse(root_);
    return sign_certificate(subject, static_cast<EVP_PKEY*>(key.native()), root.get(),
                            static_cast<EVP_PKEY*>(key_.native()), false);
}

CommissioningOutcome Commissioner::commission(const std::vector<uint8_t>& challenge,
                                              const CommissioningOptions& options) {
    CommissioningOutcome out;
    // Records whether options.stop_after is this step. That lets a caller halt after any step with
    // `stopped` set and `failure` still empty.
    auto stop_here = [&](CommissioningStep step) {
        out.stopped = options.stop_after == step;
        return out.stopped;
    };
    // A response command of the given id, or a failure naming the step.
    auto call = [&](const char* what, uint32_t cluster, uint32_t command, const std::vector<uint8_t>& fields,
                    std::optional<uint32_t> response) -> std::optional<std::vector<uint8_t>> {
        // Three outcomes are failures: no delivery; an expected response command that is missing
        // or has another id; or, for a status-only command, a nonzero status. In both status cases
        // the text carries the status's last two hex digits.
        const InvokeResult result = invoke_(0, cluster, command, fields);
        if (!result.answered) {
            out.failure = std::string(what) + ": not delivered";
        } else if (response && (!result.response_command || *result.response_command != *response)) {
            out.failure = std::string(what) + ": status 0x" + hex16(result.status).substr(14);
        } else if (!response && result.status != 0) {
            out.failure = std::string(what) + ": status 0x" + hex16(result.status).substr(14);
        } else {
            return result.response_fields;
        }
        return std::nullopt;
    };
    // Shared by error_code_ok and the AddNOC parsing, and overwritten on each use.
    std::vector<std::vector<uint8_t>> octets;
    std::vector<uint64_t> integers;
    // A response passes only if it parses and its tag 0 integer is 0. If integers was never
    // filled, the message shows -1.
    auto error_code_ok = [&](const char* what, const std::optional<std::vector<uint8_t>>& fields) {
        if (!fields) return false;
        if (!read_octets(*fields, octets, &integers) || integers[0] != 0) {
            out.failure = std::string(what) + ": error code " +
                          std::to_string(integers.empty() ? -1 : (int)integers[0]);
            return false;
        }
        return true;
    };

    // Arm the fail-safe.
    if (!error_code_ok("ArmFailSafe", call("ArmFailSafe", kGeneralCommissioning, 0x00,
                                           Fields().u(0, options.fail_safe_seconds).u(1, 1).done(), 0x01)))
        return out;
    if (stop_here(CommissioningStep::kArmFailSafe)) return out;

    // Attestation: the DAC chains to the PAI (and the PAI to the trusted PAA), and the DAC signed the
    // elements with our nonce and the session's challenge.
    const std::vector<uint8_t> nonce = random_bytes(32);
    // All three requests are sent before any result is checked, so if several fail, `failure`
    // describes the last one to fail.
    auto attestation =
        call("AttestationRequest", kOperationalCredentials, 0x00, Fields().bytes(0, nonce).done(), 0x01);
    auto dac_fields =
        call("CertificateChainRequest(DAC)", kOperationalCredentials, 0x02, Fields().u(0, 1).done(), 0x03);
    auto pai_fields =
        call("CertificateChainRequest(PAI)", kOperationalCredentials, 0x02, Fields().u(0, 2).done(), 0x03);
    if (!attestation || !dac_fields || !pai_fields) return out;
    std::vector<std::vector<uint8_t>> dac_tags, pai_tags, att_tags, elements;
    // The attestation response carries the elements TLV at tag 0 and the signature at tag 1; the
    // elements are then parsed as a structure of their own.
    if (!read_octets(*dac_fields, dac_tags) || !read_octets(*pai_fields, pai_tags) ||
        !read_octets(*attestation, att_tags) || !read_octets(att_tags[0], elements)) {
        out.failure = "attestation: unreadable responses";
        return out;
    }
    X509Ptr dac = parse(dac_tags[0]), pai = parse(pai_tags[0]);
    // The DAC must verify under the PAI's public key and pass X509_check_issued, which compares
    // the issuer name and key identifiers.
    if (!dac || !pai || X509_verify(dac.get(), X509_get0_pubkey(pai.get())) != 1 ||
        X509_check_issued(pai.get(), dac.get()) != X509_V_OK) {
        out.failure = "attestation: the DAC does not chain to the PAI";
        return out;
    }
    // An empty trusted_paa skips the PAA check, leaving only the DAC-to-PAI link.
    if (!options.trusted_paa.empty()) {
        X509Ptr paa = parse(options.trusted_paa);
        if (!paa || X509_verify(pai.get(), X509_get0_pubkey(paa.get())) != 1) {
            out.failure = "attestation: the PAI does not chain to the trusted PAA";
            return out;
        }
    }
    // Set before the signature check, so a failed signature still reports the DAC.
    out.dac = dac_tags[0];
    // The signed message is the elements exactly as received, followed by the session's
    // attestation challenge. Tag 1 of the elements must be nonempty and tag 2 must equal our
    // nonce.
    std::vector<uint8_t> signed_message = att_tags[0];
    signed_message.insert(signed_message.end(), challenge.begin(), challenge.end());
    if (elements[2] != nonce || elements[1].empty() ||
        !support::verify_raw_signature(X509_get0_pubkey(dac.get()), signed_message, att_tags[1])) {
        out.failure = "attestation: the signature over the elements and the challenge does not check out";
        return out;
    }
    if (stop_here(CommissioningStep::kAttestation)) return out;

    // The operational key's CSR, signed the same way.
    const std::vector<uint8_t> csr_nonce = random_bytes(32);
    auto csr_fields =
        call("CSRRequest", kOperationalCredentials, 0x04, Fields().bytes(0, csr_nonce).done(), 0x05);
    if (!csr_fields) return out;
    std::vector<std::vector<uint8_t>> csr_tags, nocsr;
    if (!read_octets(*csr_fields, csr_tags) || !read_octets(csr_tags[0], nocsr)) {
        out.failure = "CSR: unreadable response";
        return out;
    }
    // Same scheme as attestation: the NOCSR elements as received, followed by the challenge,
    // signed by the DAC key. Tag 1 holds the CSR and tag 2 the echoed nonce.
    signed_message = csr_tags[0];
    signed_message.insert(signed_message.end(), challenge.begin(), challenge.end());
    if (nocsr[2] != csr_nonce ||
        !support::verify_raw_signature(X509_get0_pubkey(dac.get()), signed_message, csr_tags[1])) {
        out.failure = "CSR: the signature over the elements and the challenge does not check out";
        return out;
    }
    out.csr = nocsr[1];
    // noc_issuer and noc_override change what is sent as the NOC, while AddTrustedRootCertificate
    // always sends ca_.root(). The NOC sent may therefore not chain to the root sent.
    const CertificateAuthority& issuer = options.noc_issuer != nullptr ? *options.noc_issuer : ca_;
    // On failure issue_noc has already written out.failure.
    std::vector<uint8_t> noc = issuer.issue_noc(nocsr[1], options.node_id, out.failure);
    if (noc.empty()) return out;
    if (options.noc_override) noc = *options.noc_override;
    out.noc = noc;
    if (stop_here(CommissioningStep::kCsr)) return out;

    // AddTrustedRootCertificate has no response command; success is status 0.
    if (!call("AddTrustedRootCertificate", kOperationalCredentials, 0x0B,
              Fields().bytes(0, ca_.root()).done(), std::nullopt))
        return out;
    if (stop_here(CommissioningStep::kAddRoot)) return out;

    // AddNOC carries the NOC at tag 0, the IPK epoch key at tag 2, the admin node id at tag 3 and
    // the admin vendor at tag 4, and expects response command 0x08.
    auto noc_response = call("AddNOC", kOperationalCredentials, 0x06,
                             Fields()
                                 .bytes(0, noc)
                                 .bytes(2, ca_.ipk_epoch_key())
                                 .u(3, CertificateAuthority::kAdminNodeId)
                                 .u(4, kAdminVendorId)
                                 .done(),
                             0x08);
    if (!noc_response) return out;
    if (!read_octets(*noc_response, octets, &integers)) {
        out.failure = "AddNOC: unreadable response";
        return out;
    }
    // Tag 0 is the status and tag 1 the fabric index. An absent index becomes 0; an absent status
    // stays UINT64_MAX, which is still nonzero after the cast, so it fails.
    out.noc_status = static_cast<int>(integers[0]);
    out.fabric_index = integers[1] == UINT64_MAX ? 0 : static_cast<uint8_t>(integers[1]);
    if (out.noc_status != 0) {
        out.failure = "AddNOC: status " + std::to_string(out.noc_status);
        return out;
    }
    // The admin identity for reaching the device at options.node_id, set only after AddNOC
    // succeeded.
    out.operational = ca_.admin(options.node_id);
    if (stop_here(CommissioningStep::kAddNoc)) return out;

    // Sent with an empty structure; `complete` becomes true only after its error code is 0.
    if (!error_code_ok("CommissioningComplete",
                       call("CommissioningComplete", kGeneralCommissioning, 0x04, Fields().done(), 0x05)))
        return out;
    out.complete = true;
    return out;
}

}  // namespace sim::matter
