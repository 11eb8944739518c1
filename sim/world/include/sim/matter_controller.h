// A Matter controller as a commissioner meets the device: it reaches the device's stack through a
// transport that carries whole datagrams (in-process today; a UDP socket can take its place), runs
// passcode-authenticated session establishment with the setup passcode, and once the device is
// commissioned, certificate-authenticated session establishment as a node of its fabric; then invokes
// commands and reads attributes over the encrypted session, retransmitting what gets no answer.
#pragma once

#include <stdint.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "sim/matter_invoke.h"
#include "sim/matter_operational.h"

namespace sim::matter {

using Datagram = std::vector<uint8_t>;

// What the device announces on DNS-SD, as a browser on its network sees it.
struct Advertisement {
    bool commissionable = false;  // a _matterc._udp record, present while the commissioning window is open
    uint16_t discriminator = 0;   // the commissionable record's long discriminator
    unsigned operational_records = 0;  // _matter._tcp records, one per fabric
    uint16_t port = 0;
};

// Carries one datagram to the device and brings back its answer, if it gave one; and browses for the
// device's records.
class Transport {
  public:
    virtual ~Transport() = default;
    virtual std::optional<Datagram> exchange(const Datagram& request) = 0;
    // The device's records, or nothing when it announces none.
    virtual std::optional<Advertisement> browse() = 0;
};

// The device's stack in this process: each datagram is handed to its server with the stack lock held, as
// its network thread would. Call from a thread of the chip.
class InProcessTransport final : public Transport {
  public:
    enum class Leg { kRequest, kAnswer };

    std::optional<Datagram> exchange(const Datagram& request) override;
    std::optional<Advertisement> browse() override;

    // Loses the next `count` datagrams of `leg`, as a network would: a lost request never reaches the
    // device, a lost answer was produced by it but never arrives.
    void drop_next(Leg leg, unsigned count = 1) {
        (leg == Leg::kRequest ? drop_requests_ : drop_answers_) += count;
    }
    // Every datagram handed to the transport for the device, lost ones included, in order.
    const std::vector<Datagram>& requests() const { return requests_; }

  private:
    unsigned drop_requests_ = 0, drop_answers_ = 0;
    std::vector<Datagram> requests_;
};

// The I2R and R2I keys and the attestation challenge, 16 bytes each.
struct SessionKeys {
    std::vector<uint8_t> i2r, r2i, attestation_challenge;
};

struct PaseOutcome {
    bool established = false;
    std::string failure;  // what went wrong, for a test's message
    SessionKeys keys;
    uint16_t peer_session_id = 0;
};

// How an operational session establishment goes wrong on purpose (tests of the device's checks).
struct CaseOptions {
    std::optional<std::vector<uint8_t>> destination_id;  // sent in Sigma1 instead of the computed one
    std::optional<std::vector<uint8_t>> sigma1_key;      // sent in Sigma1 instead of our ephemeral key
    bool tamper_sigma3_signature = false;                // one bit of our signature flipped
    std::optional<std::vector<uint8_t>> sigma3_tbe;  // encrypted under S3K instead of our NOC and signature
};

struct CaseOutcome {
    bool established = false;
    std::string failure;  // what went wrong, for a test's message
    uint16_t peer_session_id = 0;
};

// The stored form of a passcode: w0 (32 bytes) then L (65 bytes), computed here with OpenSSL.
std::vector<uint8_t> pase_verifier(uint32_t passcode, const std::vector<uint8_t>& salt, uint32_t iterations);

// An attribute's value as a ReportData carried it.
struct ReadResult {
    bool answered = false;
    EndpointId endpoint = 0;  // the path the report names
    ClusterId cluster = 0;
    AttributeId attribute = 0;
    uint8_t status = 0x01;  // the attribute's status, or a StatusResponse's; 0 when a value came
    uint32_t data_version = 0;
    std::vector<uint8_t> value;  // the value's TLV element as it arrived (context tag 2)
    std::optional<bool> boolean;
    std::optional<uint64_t> number;
    std::optional<std::string> text;
    bool null = false;
    std::optional<size_t> count;  // the members of a list or structure
};

// What a write of one attribute came to.
struct WriteResult {
    bool answered = false;
    uint8_t status = 0x01;  // the attribute's status, or a StatusResponse's; 0 when written

    bool succeeded() const { return answered && status == 0; }
};

// The interaction model requests as a controller frames them, each one anonymous TLV structure: an
// InvokeRequest of one command with its `fields` (an anonymous structure; empty for none), and a ReadRequest
// of one concrete path.
std::vector<uint8_t> encode_invoke_request(EndpointId endpoint, ClusterId cluster, CommandId command,
                                           const std::vector<uint8_t>& fields);
std::vector<uint8_t> encode_read_request(EndpointId endpoint, ClusterId cluster, AttributeId attribute);

class Controller {
  public:
    // Sent at most this often in all: the first transmission and its retransmissions.
    static constexpr unsigned kMaxTransmissions = 5;

    explicit Controller(Transport& transport) : transport_(transport) {}

    // Finds a device that is open for commissioning with `discriminator` (a commissioner knows it from the
    // setup code), as a commissioner browses before it connects; nothing when there is none.
    std::optional<Advertisement> discover(uint16_t discriminator);

    // PBKDFParamRequest/Response, Pake1/Pake2/Pake3. With `insist`, a Pake3 goes to the device even when the
    // device's confirmation did not check out, as an impostor would send it. On success the session is the
    // one the controller's invokes and reads use.
    PaseOutcome establish_pase(uint32_t passcode, bool insist = false);

    // Sigma1/Sigma2, Sigma3/StatusReport with the node `identity.peer_node_id` of `identity`'s fabric: the
    // device's NOC must chain to the fabric's root and name that node. On success the session is the one
    // the controller's invokes and reads use.
    CaseOutcome establish_case(const OperationalIdentity& identity, const CaseOptions& options = {});

    // A command over the session (InvokeRequest -> InvokeResponse or StatusResponse).
    InvokeResult invoke(EndpointId endpoint, ClusterId cluster, CommandId command,
                        const std::vector<uint8_t>& fields = {});
    // One attribute over the session (ReadRequest -> ReportData or StatusResponse).
    ReadResult read(EndpointId endpoint, ClusterId cluster, AttributeId attribute);
    // Every attribute a path with wildcards matches (an absent endpoint, cluster or attribute matches any),
    // each with its path; nothing when no answer came, no reports and `status` when the device refused.
    std::optional<std::vector<ReadResult>> read_wildcard(std::optional<EndpointId> endpoint,
                                                         std::optional<ClusterId> cluster,
                                                         std::optional<AttributeId> attribute,
                                                         uint8_t& status);
    // One attribute written over the session (WriteRequest -> WriteResponse or StatusResponse); `value` is
    // one anonymous TLV element.
    WriteResult write(EndpointId endpoint, ClusterId cluster, AttributeId attribute,
                      const std::vector<uint8_t>& value);
    // `invoke` as the plain function a commissioner takes; valid while this controller lives.
    Invoke invoker() {
        return [this](EndpointId e, ClusterId c, CommandId m, const std::vector<uint8_t>& f) {
            return invoke(e, c, m, f);
        };
    }

    bool has_session() const { return secure_.established; }
    // Uses keys and a device session id obtained elsewhere (a session the device may not have); on an
    // operational session, the two nodes' ids go into each message's nonce.
    void adopt_session(const SessionKeys& keys, uint16_t peer_session_id, uint64_t local_node_id = 0,
                       uint64_t peer_node_id = 0);
    // How often the last request went out (1 when its answer came at once).
    unsigned last_transmissions() const { return last_transmissions_; }

    struct Reply {
        uint8_t opcode = 0;
        std::vector<uint8_t> payload;
        uint16_t exchange = 0;  // the exchange it came on
    };
    // One message of the interaction model with any opcode and payload, on a new exchange (or on
    // `continued`, an exchange this controller began), retransmitted until its answer comes (what invoke and
    // read build on; tests send what they please with it).
    std::optional<Reply> secure_exchange(uint8_t opcode, const std::vector<uint8_t>& payload,
                                         std::optional<uint16_t> continued = std::nullopt);

  private:
    // An interaction model request sent with secure_exchange: the reply to read on, or nothing when none
    // came (`answered` stays false) or the device answered with a StatusResponse (its code in `status`).
    std::optional<Reply> send_request(uint8_t opcode, const std::vector<uint8_t>& payload, bool& answered,
                                      uint8_t& status);
    std::optional<Datagram> seal(uint16_t protocol, uint8_t opcode, uint16_t exchange, bool initiator,
                                 bool needs_ack, std::optional<uint32_t> ack,
                                 const std::vector<uint8_t>& payload);

    std::optional<std::vector<uint8_t>> round_trip(uint8_t opcode, const std::vector<uint8_t>& payload,
                                                   uint8_t& answer_opcode, std::string& failure);

    Transport& transport_;
    uint64_t node_id_ = 0;
    uint16_t exchange_id_ = 0;
    uint32_t counter_ = 0;
    uint16_t session_id_ = 0;

    struct Secure {
        bool established = false;
        uint16_t peer_session_id = 0;
        SessionKeys keys;
        uint32_t next_counter = 0;
        uint64_t local_node_id = 0, peer_node_id = 0;  // both 0 on a passcode session
        std::set<uint32_t> received;                   // the device's counters seen, for duplicate detection
    } secure_;
    unsigned last_transmissions_ = 0;
};

}  // namespace sim::matter
