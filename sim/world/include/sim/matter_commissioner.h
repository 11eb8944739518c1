// A Matter commissioner after session establishment: it arms the fail-safe, checks the device's attestation
// (DAC → PAI chain, the signature over the elements and the session's attestation challenge), has the
// device make an operational key and CSR, issues the node operational certificate from its own CA, adds
// root and NOC, and completes — or stops at a given step so that the fail-safe expires. It reaches the
// device through an invoke function, whatever carries the commands. Certificates are X.509 DER.
#pragma once

#include <stdint.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/matter_invoke.h"
#include "sim/matter_operational.h"

namespace sim::matter {

// One attribute of a certificate subject: an OID in dotted form and its text.
struct NameEntry {
    std::string oid;
    std::string value;
};

// A certificate for `subject_key` signed by `issuer_key` (self-signed when they are the same and
// `issuer` is empty); `ca` makes a CA certificate. DER.
std::vector<uint8_t> make_certificate(const std::vector<NameEntry>& subject, const Key& subject_key,
                                      const std::vector<uint8_t>& issuer, const Key& issuer_key, bool ca);

// A test attestation chain: PAA → PAI → DAC, with the DAC's key.
struct AttestationChain {
    std::vector<uint8_t> paa, pai, dac;
    Key dac_key;
};
AttestationChain make_attestation_chain(uint16_t vendor_id, uint16_t product_id);

// A fabric's root CA: a key made at run time and its self-signed certificate; and the fabric's
// administrator, the commissioner's own node: its NOC and key, and the fabric's identity protection key it
// hands to the nodes it commissions.
class CertificateAuthority {
  public:
    // The administrator's node id, which AddNOC names as the device's CaseAdminSubject.
    static constexpr uint64_t kAdminNodeId = 0x000000000001B669ull;

    explicit CertificateAuthority(uint64_t fabric_id);
    // One whose root key and identity protection key are given, so that another run makes a fabric the
    // device knows by the same destination ids (seeds recorded in one run and replayed in another).
    CertificateAuthority(uint64_t fabric_id, const std::vector<uint8_t>& root_scalar,
                         const std::vector<uint8_t>& ipk_epoch_key);
    const std::vector<uint8_t>& root() const { return root_; }
    uint64_t fabric_id() const { return fabric_id_; }
    const std::vector<uint8_t>& ipk_epoch_key() const { return ipk_epoch_key_; }
    // The administrator's identity for sessions with the node `device_node_id`.
    OperationalIdentity admin(uint64_t device_node_id) const;
    // A NOC for the key in `csr` (DER PKCS#10, its signature checked); empty with `failure` set otherwise.
    std::vector<uint8_t> issue_noc(const std::vector<uint8_t>& csr, uint64_t node_id,
                                   std::string& failure) const;
    // A NOC for a key of our own choosing, or an end-entity certificate of any subject (tests of the
    // device's checks).
    std::vector<uint8_t> issue_noc(const Key& key, uint64_t node_id) const;
    std::vector<uint8_t> issue(const std::vector<NameEntry>& subject, const Key& key) const;

  private:
    uint64_t fabric_id_;
    Key key_;
    std::vector<uint8_t> root_;
    std::vector<uint8_t> ipk_epoch_key_;
    std::shared_ptr<const Key> admin_key_;
    std::vector<uint8_t> admin_noc_;
};

enum class CommissioningStep { kArmFailSafe, kAttestation, kCsr, kAddRoot, kAddNoc, kComplete };

struct CommissioningOptions {
    uint64_t node_id = 0x1122334455667788ull;
    uint16_t fail_safe_seconds = 60;
    std::optional<CommissioningStep> stop_after;  // leave the rest to the fail-safe
    std::vector<uint8_t> trusted_paa;             // when set, the PAI must chain to it
    // Tests of the device's checks: the NOC issued for its CSR by another CA than the one whose root is
    // added, or a NOC of our own making instead.
    const CertificateAuthority* noc_issuer = nullptr;
    std::optional<std::vector<uint8_t>> noc_override;
};

struct CommissioningOutcome {
    bool complete = false;     // CommissioningComplete answered OK
    bool stopped = false;      // stopped where the options said
    std::string failure;       // what went wrong
    int noc_status = -1;       // NOCResponse's status code, once AddNOC answered
    uint8_t fabric_index = 0;  // from NOCResponse
    std::vector<uint8_t> dac;  // the device's DAC, as checked
    std::vector<uint8_t> csr;  // the device's CSR, as checked
    std::vector<uint8_t> noc;  // the NOC sent with AddNOC
    // Once AddNOC took the fabric: the administrator's identity for operational sessions with the device.
    OperationalIdentity operational;
};

class Commissioner {
  public:
    Commissioner(Invoke invoke, const CertificateAuthority& ca) : invoke_(std::move(invoke)), ca_(ca) {}

    // After passcode session establishment, with that session's attestation challenge (16 bytes).
    CommissioningOutcome commission(const std::vector<uint8_t>& attestation_challenge,
                                    const CommissioningOptions& options = {});

  private:
    Invoke invoke_;
    const CertificateAuthority& ca_;
};

}  // namespace sim::matter
