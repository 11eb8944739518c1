// The controller's half of session establishment and of the secure session. SPAKE2+ rounds run on the
// firmware port's prover (our own implementation, checked elsewhere against an independent one);
// everything around it is computed here with OpenSSL: the PBKDF2 secrets from the passcode and the
// device's salt and iterations, the verifier a factory stores, the context hash, the session keys, and
// AES-128-CCM of every secure message, so the device's port and OpenSSL check each other.
#include "sim/matter_controller.h"

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/obj_mac.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <cstring>
#include <functional>
#include <memory>
#include <optional>

#include "app/server/Server.h"
#include "crypto/CHIPCryptoPAL.h"
#include "lib/core/TLVReader.h"
#include "lib/core/TLVWriter.h"
#include "platform/PlatformManager.h"
#include "protocols/interaction_model/InteractionModelEngine.h"
#include "sim/matter_support.h"
#include "transport/raw/MessageHeader.h"

namespace sim::matter {

namespace {

using support::ccm;
using support::encode;

using chip::Protocols::SecureChannel::MsgType;

// Length of each of w0s and w1s, the two halves of the 80-byte PBKDF2 output.
constexpr size_t kWsLength = 40;

std::optional<Datagram> deliver(const Datagram& request) {
    Datagram answer(1280);  // an IPv6 minimum MTU's worth, as a UDP datagram would be bounded
    size_t length = 0;
    // HandleDatagram runs under the stack lock, as the browse below also does. A zero-length
    // answer means the device sent nothing back.
    chip::DeviceLayer::PlatformMgr().LockChipStack();
    chip::Server::GetInstance().HandleDatagram(chip::ByteSpan(request.data(), request.size()), answer.data(),
                                               answer.size(), length);
    chip::DeviceLayer::PlatformMgr().UnlockChipStack();
    if (length == 0) return std::nullopt;
    answer.resize(length);
    return answer;
}

// PBKDF2-HMAC-SHA256 over the passcode as 4 little-endian bytes: w0s || w1s.
bool pbkdf2_ws(uint32_t passcode, const std::vector<uint8_t>& salt, uint32_t iterations, uint8_t (&ws)[80]) {
    // Little-endian: passcode 12345678, which is 0x00BC614E, becomes the bytes 4E 61 BC 00.
    uint8_t pin[4];
    for (int i = 0; i < 4; ++i)
        pin[i] = static_cast<uint8_t>(passcode >> (8 * i));
    return PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(pin), sizeof pin, salt.data(),
                             static_cast<int>(salt.size()), static_cast<int>(iterations), EVP_sha256(),
                             sizeof ws, ws) == 1;
}

// The TLV structure's context-tagged members of interest, with the nested PBKDF parameters flattened in
// as tags 0x41 (iterations) and 0x42 (salt).
struct Fields {
    // Slots 0x00–0x0F hold top-level tags. A member with tag t inside a nested structure with tag
    // o goes to slot o*0x10+t, so tags 1 and 2 under structure 4 land in 0x41 and 0x42.
    std::vector<uint8_t> bytes[0x50];
    uint64_t numbers[0x50] = {};
    bool present[0x50] = {};
};

// Handles one level of nesting. At a structure member it records that member's tag as `outer`, and
// the following Next calls return its members. An end marker inside resets `outer`, and the end of
// the top level returns true.
bool read_fields(const std::vector<uint8_t>& payload, Fields& fields) {
    chip::TLV::TLVReader reader;
    reader.Init(payload.data(), payload.size());
    if (reader.Next() != CHIP_NO_ERROR || reader.GetType() != chip::TLV::TLVType::kStructure) return false;
    uint32_t outer = 0;  // the tag of the nested structure being read, 0 at the top level
    for (;;) {
        const CHIP_ERROR err = reader.Next();
        if (err == CHIP_END_OF_TLV) {
            if (outer == 0) return true;
            outer = 0;
            continue;
        }
        if (err != CHIP_NO_ERROR) return false;
        const uint32_t tag = reader.GetTag();
        // Tags of 0x10 or more would collide with nested slots, so they are skipped. A nested
        // structure with tag 5 or more is marked present, but its members fall at 0x50 or beyond
        // and are dropped.
        if (tag >= 0x10) continue;
        const uint32_t slot = outer ? outer * 0x10 + tag : tag;
        if (reader.GetType() == chip::TLV::TLVType::kStructure) {
            if (outer != 0) return false;  // no deeper nesting in these messages
            outer = tag;
            fields.present[tag] = true;
            continue;
        }
        if (slot >= 0x50) continue;
        fields.present[slot] = true;
        chip::ByteSpan bytes;
        // Both readings are tried, and whichever succeeds is stored. A member of any other type is
        // only marked present.
        if (reader.Get(bytes) == CHIP_NO_ERROR) fields.bytes[slot].assign(bytes.begin(), bytes.end());
        uint64_t number = 0;
        if (reader.Get(number) == CHIP_NO_ERROR) fields.numbers[slot] = number;
    }
}

// Reads the general code from bytes 0–1 and the protocol code from bytes 6–7, little-endian: 01 00
// … 02 00 gives "general 1 protocol code 2". Bytes 2–5 are not shown.
std::string status_text(const std::vector<uint8_t>& report) {
    if (report.size() < 8) return "a short StatusReport";
    const unsigned general = report[0] | report[1] << 8, code = report[6] | report[7] << 8;
    return "StatusReport general " + std::to_string(general) + " protocol code " + std::to_string(code);
}

}  // namespace

std::optional<Datagram> InProcessTransport::exchange(const Datagram& request) {
    // Every request is recorded, dropped or not. Dropped requests never reach the device; dropped
    // answers were processed by the device but are lost on the way back.
    requests_.push_back(request);
    if (drop_requests_ > 0) {
        --drop_requests_;
        return std::nullopt;
    }
    std::optional<Datagram> answer = deliver(request);
    // drop_answers_ is only consumed when an answer actually exists.
    if (answer && drop_answers_ > 0) {
        --drop_answers_;
        return std::nullopt;
    }
    return answer;
}

std::optional<Advertisement> InProcessTransport::browse() {
    chip::DeviceLayer::PlatformMgr().LockChipStack();
    // The record is copied under the stack lock and its fields are translated afterwards.
    const chip::DnssdAdvertisement record = chip::Server::GetInstance().GetAdvertisement();
    chip::DeviceLayer::PlatformMgr().UnlockChipStack();
    // Before the server's first refresh the device has announced nothing.
    if (record.refreshes == 0) return std::nullopt;
    Advertisement seen;
    seen.commissionable = record.commissionable;
    seen.discriminator = record.discriminator;
    seen.operational_records = record.operationalCount;
    seen.port = record.port;
    return seen;
}

std::optional<Advertisement> Controller::discover(uint16_t discriminator) {
    const std::optional<Advertisement> seen = transport_.browse();
    // Succeeds only while the device is commissionable and advertises exactly this discriminator.
    if (!seen || !seen->commissionable || seen->discriminator != discriminator) return std::nullopt;
    return seen;
}

// Computes what a factory stores: w0 = w0s mod n and L = w1·G with w1 = w1s mod n. The result is
// 97 bytes, w0 padded to 32 bytes followed by L uncompressed in 65 bytes, and it is empty when
// PBKDF2 fails.
std::vector<uint8_t> pase_verifier(uint32_t passcode, const std::vector<uint8_t>& salt, uint32_t iterations) {
    uint8_t ws[80];
    if (!pbkdf2_ws(passcode, salt, iterations, ws)) return {};
    std::unique_ptr<EC_GROUP, decltype(&EC_GROUP_free)> group(
        EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1), EC_GROUP_free);
    std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)> ctx(BN_CTX_new(), BN_CTX_free);
    std::unique_ptr<BIGNUM, decltype(&BN_free)> w0(BN_bin2bn(ws, kWsLength, nullptr), BN_free),
        w1(BN_bin2bn(ws + kWsLength, kWsLength, nullptr), BN_free);
    const BIGNUM* order = EC_GROUP_get0_order(group.get());
    BN_nnmod(w0.get(), w0.get(), order, ctx.get());
    BN_nnmod(w1.get(), w1.get(), order, ctx.get());
    std::unique_ptr<EC_POINT, decltype(&EC_POINT_free)> L(EC_POINT_new(group.get()), EC_POINT_free);
    EC_POINT_mul(group.get(), L.get(), w1.get(), nullptr, nullptr, ctx.get());
    std::vector<uint8_t> out(32 + 65);
    BN_bn2binpad(w0.get(), out.data(), 32);
    EC_POINT_point2oct(group.get(), L.get(), POINT_CONVERSION_UNCOMPRESSED, out.data() + 32, 65, ctx.get());
    return out;
}

// One unencrypted secure-channel message and its answer, with no retries. The counter is
// pre-incremented, and 64 spare bytes leave room for the headers. An answer counts only if it
// decodes, belongs to this exchange, comes from the responder (initiator flag clear) and is
// addressed to node_id_.
std::optional<std::vector<uint8_t>> Controller::round_trip(uint8_t opcode,
                                                           const std::vector<uint8_t>& payload,
                                                           uint8_t& answer_opcode, std::string& failure) {
    chip::PacketHeader packet;
    packet.messageCounter = ++counter_;
    packet.hasSourceNodeId = true;
    packet.sourceNodeId = node_id_;
    chip::PayloadHeader header;
    header.initiator = true;
    header.opcode = opcode;
    header.exchangeId = exchange_id_;
    header.protocolId = chip::Protocols::kSecureChannelProtocolId;
    Datagram datagram(payload.size() + 64);
    size_t length = 0;
    if (chip::Framing::Encode(packet, header, chip::ByteSpan(payload.data(), payload.size()), datagram.data(),
                              datagram.size(), length) != CHIP_NO_ERROR) {
        failure = "a message too large to frame";
        return std::nullopt;
    }
    datagram.resize(length);
    const std::optional<Datagram> answer = transport_.exchange(datagram);
    if (!answer) {
        failure = "no answer from the device";
        return std::nullopt;
    }
    chip::DecodedMessage decoded;
    if (chip::Framing::Decode(chip::ByteSpan(answer->data(), answer->size()), decoded) != CHIP_NO_ERROR ||
        decoded.payload.exchangeId != exchange_id_ || decoded.payload.initiator ||
        !decoded.packet.hasDestinationNodeId || decoded.packet.destinationNodeId != node_id_) {
        failure = "an answer that is not for this exchange";
        return std::nullopt;
    }
    answer_opcode = decoded.payload.opcode;
    return std::vector<uint8_t>(decoded.application.begin(), decoded.application.end());
}

PaseOutcome Controller::establish_pase(uint32_t passcode, bool insist) {
    PaseOutcome outcome;
    // A fresh node id and exchange id for each attempt, so answers to an earlier attempt do not
    // match this one.
    RAND_bytes(reinterpret_cast<uint8_t*>(&node_id_), sizeof node_id_);  // an ephemeral initiator node id
    RAND_bytes(reinterpret_cast<uint8_t*>(&exchange_id_), sizeof exchange_id_);
    // Keeps the session id in 1..0xFFFE and advances it on each call: 0 gives 1, 1 gives 2, and
    // 0xFFFE wraps to 1.
    session_id_ = static_cast<uint16_t>(session_id_ % 0xFFFE + 1);

    uint8_t initiator_random[32];
    RAND_bytes(initiator_random, sizeof initiator_random);
    const std::vector<uint8_t> request = encode([&](chip::TLV::TLVWriter& w) {
        w.PutBytes(1, chip::ByteSpan(initiator_random, sizeof initiator_random));
        w.PutUnsigned(2, session_id_);
        w.PutUnsigned(3, 0);  // the default passcode
        w.PutBoolean(4, false);
    });
    uint8_t opcode = 0;
    const auto response =
        round_trip(static_cast<uint8_t>(MsgType::PBKDFParamRequest), request, opcode, outcome.failure);
    if (!response) return outcome;
    if (opcode != static_cast<uint8_t>(MsgType::PBKDFParamResponse)) {
        outcome.failure = "PBKDFParamRequest answered with " + status_text(*response);
        return outcome;
    }
    Fields fields;
    // The response must echo our random at tag 1, bring a 32-byte random at tag 2 and a session id
    // at tag 3, and carry the iteration count and a salt of 16–32 bytes in the nested parameters.
    if (!read_fields(*response, fields) ||
        fields.bytes[1] != std::vector<uint8_t>(initiator_random, initiator_random + 32) ||
        fields.bytes[2].size() != 32 || !fields.present[3] || !fields.present[0x41] ||
        fields.bytes[0x42].size() < 16 || fields.bytes[0x42].size() > 32) {
        outcome.failure = "a malformed PBKDFParamResponse";
        return outcome;
    }
    outcome.peer_session_id = static_cast<uint16_t>(fields.numbers[3]);

    uint8_t ws[80];
    if (!pbkdf2_ws(passcode, fields.bytes[0x42], static_cast<uint32_t>(fields.numbers[0x41]), ws)) {
        outcome.failure = "PBKDF2 failed";
        return outcome;
    }
    // The context: a fixed prefix and both messages exactly as they travelled.
    std::vector<uint8_t> transcript(chip::kSpake2pContextPrefix,
                                    chip::kSpake2pContextPrefix + sizeof chip::kSpake2pContextPrefix - 1);
    transcript.insert(transcript.end(), request.begin(), request.end());
    transcript.insert(transcript.end(), response->begin(), response->end());
    uint8_t context[32];
    SHA256(transcript.data(), transcript.size(), context);

    chip::Crypto::Spake2p_P256_SHA256_HKDF_HMAC prover;
    uint8_t pA[65];
    size_t pA_length = sizeof pA;
    // The prover takes w0s and w1s as 40 bytes each and produces pA, the uncompressed 65-byte
    // share sent in Pake1.
    if (prover.Init(context, sizeof context) != CHIP_NO_ERROR ||
        prover.BeginProver(nullptr, 0, nullptr, 0, ws, kWsLength, ws + kWsLength, kWsLength) !=
            CHIP_NO_ERROR ||
        prover.ComputeRoundOne(nullptr, 0, pA, &pA_length) != CHIP_NO_ERROR) {
        outcome.failure = "the prover could not start";
        return outcome;
    }
    const auto pake2 =
        round_trip(static_cast<uint8_t>(MsgType::PASE_Pake1),
                   encode([&](chip::TLV::TLVWriter& w) { w.PutBytes(1, chip::ByteSpan(pA, pA_length)); }),
                   opcode, outcome.failure);
    if (!pake2) return outcome;
    Fields pake2_fields;
    // Pake2 must carry pB as 65 bytes at tag 1 and cB as 32 bytes at tag 2. A StatusReport is
    // reported with its codes, and anything else as malformed.
    if (opcode != static_cast<uint8_t>(MsgType::PASE_Pake2) || !read_fields(*pake2, pake2_fields) ||
        pake2_fields.bytes[1].size() != 65 || pake2_fields.bytes[2].size() != 32) {
        outcome.failure = opcode == static_cast<uint8_t>(MsgType::StatusReport)
                              ? "Pake1 answered with " + status_text(*pake2)
                              : "a malformed Pake2";
        return outcome;
    }
    uint8_t cA[32];
    size_t cA_length = sizeof cA;
    if (prover.ComputeRoundTwo(pake2_fields.bytes[1].data(), 65, cA, &cA_length) != CHIP_NO_ERROR) {
        outcome.failure = "the device's share was refused";
        return outcome;
    }
    // With `insist`, a mismatched cB does not stop the exchange: Pake3 is still sent, so the
    // caller can see whether the device accepts it.
    const bool confirmed = prover.KeyConfirm(pake2_fields.bytes[2].data(), 32) == CHIP_NO_ERROR;
    if (!confirmed && !insist) {
        // Tell the device the attempt is over, as a commissioner must.
        uint8_t report[8];
        chip::Framing::EncodeStatusReport(
            chip::Protocols::SecureChannel::GeneralStatusCode::kFailure,
            chip::Protocols::SecureChannel::SessionStatusCode::kInvalidParameter, report);
        std::string ignored;
        (void)round_trip(static_cast<uint8_t>(MsgType::StatusReport),
                         std::vector<uint8_t>(report, report + 8), opcode, ignored);
        outcome.failure = "the device's confirmation (cB) does not match: wrong passcode";
        return outcome;
    }
    const auto status =
        round_trip(static_cast<uint8_t>(MsgType::PASE_Pake3),
                   encode([&](chip::TLV::TLVWriter& w) { w.PutBytes(1, chip::ByteSpan(cA, cA_length)); }),
                   opcode, outcome.failure);
    if (!status) return outcome;
    // Success is an 8-byte StatusReport whose general and protocol codes are both zero; bytes 2–5
    // are not checked.
    if (opcode != static_cast<uint8_t>(MsgType::StatusReport) || status->size() != 8 || (*status)[0] != 0 ||
        (*status)[1] != 0 || (*status)[6] != 0 || (*status)[7] != 0) {
        outcome.failure = "Pake3 answered with " + status_text(*status);
        return outcome;
    }
    if (!confirmed) {
        outcome.failure = "the device accepted a Pake3 whose confirmation did not match";
        return outcome;
    }
    uint8_t ke[16];
    size_t ke_length = sizeof ke;
    if (prover.GetKeys(ke, &ke_length) != CHIP_NO_ERROR) {
        outcome.failure = "no Ke";
        return outcome;
    }
    // HKDF over Ke with an empty salt gives 48 bytes: I2R key, R2I key and attestation challenge,
    // 16 bytes each. The session is adopted with the node-id parameters at their defaults.
    const std::vector<uint8_t> keys = support::hkdf_sha256(ke, ke_length, {}, chip::kSessionKeysInfo, 48);
    outcome.keys.i2r.assign(keys.begin(), keys.begin() + 16);
    outcome.keys.r2i.assign(keys.begin() + 16, keys.begin() + 32);
    outcome.keys.attestation_challenge.assign(keys.begin() + 32, keys.end());
    outcome.established = true;
    adopt_session(outcome.keys, outcome.peer_session_id);
    return outcome;
}

namespace {

using chip::TLV::TLVType;
namespace IM = chip::Protocols::InteractionModel;

// A TLV element with its members, and its encoding as it arrived.
struct Element {
    uint32_t tag = chip::TLV::kAnonymousTag;
    TLVType type = TLVType::kNotSpecified;
    uint64_t number = 0;
    bool boolean = false;
    std::vector<uint8_t> bytes;  // strings
    std::vector<Element> members;
    std::vector<uint8_t> encoded;

    const Element* member(uint32_t wanted) const {
        for (const Element& m : members)
            if (m.tag == wanted) return &m;
        return nullptr;
    }
};

// The next element (with `end` set at the end of the enclosing container); false for malformed TLV.
bool next_element(chip::TLV::TLVReader& reader, const uint8_t* data, Element& element, bool& end) {
    // The read offset is taken before Next, so `encoded` spans from the control byte to the end of
    // any container. Read errors from Get are ignored and leave the defaults.
    const size_t start = reader.GetLengthRead();
    const CHIP_ERROR err = reader.Next();
    end = err == CHIP_END_OF_TLV;
    if (end) return reader.GetType() == TLVType::kEndOfContainer;
    if (err != CHIP_NO_ERROR) return false;
    element.tag = reader.GetTag();
    element.type = reader.GetType();
    switch (element.type) {
        case TLVType::kUnsignedInteger:
            (void)reader.Get(element.number);
            break;
        case TLVType::kSignedInteger: {
            int64_t value = 0;
            (void)reader.Get(value);
            // Signed values keep their two's-complement bits: -1 is stored as 0xFFFFFFFFFFFFFFFF.
            element.number = static_cast<uint64_t>(value);
            break;
        }
        case TLVType::kBoolean: {
            uint8_t value = 0;
            (void)reader.Get(value);
            element.boolean = value != 0;
            break;
        }
        case TLVType::kUTF8String: {
            chip::CharSpan text;
            (void)reader.Get(text);
            element.bytes.assign(text.begin(), text.end());
            break;
        }
        case TLVType::kByteString: {
            chip::ByteSpan bytes;
            (void)reader.Get(bytes);
            element.bytes.assign(bytes.begin(), bytes.end());
            break;
        }
        case TLVType::kStructure:
        case TLVType::kArray:
        case TLVType::kList:
            for (;;) {
                Element member;
                bool member_end = false;
                if (!next_element(reader, data, member, member_end)) return false;
                if (member_end) break;
                element.members.push_back(std::move(member));
            }
            break;
        default:
            break;
    }
    element.encoded.assign(data + start, data + reader.GetLengthRead());
    return true;
}

// The first element must be a structure. Bytes after it are not checked.
std::optional<Element> parse(const std::vector<uint8_t>& payload) {
    chip::TLV::TLVReader reader;
    reader.Init(payload.data(), payload.size());
    Element top;
    bool end = false;
    if (!next_element(reader, payload.data(), top, end) || end || top.type != TLVType::kStructure)
        return std::nullopt;
    return top;
}

// A StatusResponse's status, when that is what came.
std::optional<uint8_t> status_response(uint8_t opcode, const std::vector<uint8_t>& payload) {
    // Only a StatusResponse yields a value. One without a readable tag 0 reports 0x01 rather than
    // 0, so it never passes as success.
    if (opcode != static_cast<uint8_t>(IM::MsgType::StatusResponse)) return std::nullopt;
    const auto top = parse(payload);
    const Element* status = top ? top->member(0) : nullptr;
    return status ? std::optional<uint8_t>(static_cast<uint8_t>(status->number))
                  : std::optional<uint8_t>(0x01);
}

// A path list's context-tagged number, or nothing.
std::optional<uint64_t> path_member(const Element* path, uint32_t tag) {
    // Only unsigned members count; a signed or absent one gives nothing.
    const Element* m = path ? path->member(tag) : nullptr;
    return m && m->type == TLVType::kUnsignedInteger ? std::optional<uint64_t>(m->number) : std::nullopt;
}

// One AttributeReportIB: its path, and its value or status.
ReadResult from_report(const Element& report) {
    ReadResult result;
    result.answered = true;
    const Element* data = report.member(IM::Tags::kReportData);
    const Element* status = report.member(IM::Tags::kReportStatus);
    // The path comes from tag 1 of the data or from tag 0 of the status, and missing parts read as
    // 0.
    const Element* path = data ? data->member(1) : status ? status->member(0) : nullptr;
    result.endpoint = static_cast<EndpointId>(path_member(path, IM::Tags::kPathEndpoint).value_or(0));
    result.cluster = static_cast<ClusterId>(path_member(path, IM::Tags::kPathCluster).value_or(0));
    result.attribute = static_cast<AttributeId>(path_member(path, IM::Tags::kPathAttribute).value_or(0));
    if (data) {
        const Element* value = data->member(2);
        const Element* version = data->member(0);
        // Data without a value leaves the result answered with its status untouched.
        if (value == nullptr) return result;
        result.status = 0;
        result.data_version = version ? static_cast<uint32_t>(version->number) : 0;
        result.value = value->encoded;
        switch (value->type) {
            case TLVType::kBoolean:
                result.boolean = value->boolean;
                break;
            case TLVType::kUnsignedInteger:
            case TLVType::kSignedInteger:
                result.number = value->number;
                break;
            case TLVType::kUTF8String:
                result.text = std::string(value->bytes.begin(), value->bytes.end());
                break;
            case TLVType::kNull:
                result.null = true;
                break;
            case TLVType::kArray:
            case TLVType::kList:
            case TLVType::kStructure:
                // Containers report only how many members they have; the full encoding is in
                // `value`.
                result.count = value->members.size();
                break;
            default:
                break;
        }
    } else if (status) {
        const Element* ib = status->member(1);
        const Element* code = ib ? ib->member(0) : nullptr;
        if (code) result.status = static_cast<uint8_t>(code->number);
    }
    return result;
}

}  // namespace

void Controller::adopt_session(const SessionKeys& keys, uint16_t peer_session_id, uint64_t local_node_id,
                               uint64_t peer_node_id) {
    // Resetting Secure also clears the set of received counters, so duplicate detection starts
    // over with each session.
    secure_ = Secure{};
    secure_.established = true;
    secure_.keys = keys;
    secure_.peer_session_id = peer_session_id;
    secure_.local_node_id = local_node_id;
    secure_.peer_node_id = peer_node_id;
    RAND_bytes(reinterpret_cast<uint8_t*>(&secure_.next_counter), sizeof secure_.next_counter);
    // Masking to 28 bits and adding 1 gives a first counter in 1..0x10000000.
    secure_.next_counter = (secure_.next_counter & 0x0FFFFFFF) + 1;
}

std::optional<Datagram> Controller::seal(uint16_t protocol, uint8_t opcode, uint16_t exchange, bool initiator,
                                         bool needs_ack, std::optional<uint32_t> ack,
                                         const std::vector<uint8_t>& payload) {
    chip::PacketHeader packet;
    packet.sessionId = secure_.peer_session_id;
    // Each sealed message takes a new counter, so a retransmission must reuse the sealed datagram
    // rather than seal again.
    packet.messageCounter = secure_.next_counter++;
    chip::PayloadHeader header;
    header.initiator = initiator;
    header.needsAck = needs_ack;
    header.hasAck = ack.has_value();
    header.ackCounter = ack.value_or(0);
    header.opcode = opcode;
    header.exchangeId = exchange;
    header.protocolId = protocol;
    const size_t header_length = chip::Framing::PacketHeaderLength(packet);
    std::vector<uint8_t> plain(chip::Framing::PayloadHeaderLength(header));
    chip::Framing::EncodePayloadHeader(header, plain.data());
    plain.insert(plain.end(), payload.begin(), payload.end());
    Datagram datagram(header_length);
    chip::Framing::EncodePacketHeader(packet, datagram.data());
    uint8_t nonce[chip::Framing::kNonceLength];
    // The packet header is authenticated as associated data, while the payload header and payload
    // are encrypted with the I2R key under a nonce from this side's node id. The datagram is
    // header, ciphertext and tag.
    chip::Framing::BuildNonce(packet.securityFlags, packet.messageCounter, secure_.local_node_id, nonce);
    uint8_t tag[chip::Framing::kMicLength];
    const auto cipher =
        ccm(true, secure_.keys.i2r, nonce, datagram.data(), header_length, plain.data(), plain.size(), tag);
    if (!cipher) return std::nullopt;
    datagram.insert(datagram.end(), cipher->begin(), cipher->end());
    datagram.insert(datagram.end(), tag, tag + sizeof tag);
    return datagram;
}

std::optional<Controller::Reply> Controller::secure_exchange(uint8_t opcode,
                                                             const std::vector<uint8_t>& payload,
                                                             std::optional<uint16_t> continued) {
    // last_transmissions_ counts the attempts of this call and is reset first, so it is 0 when no
    // session exists.
    last_transmissions_ = 0;
    if (!secure_.established) return std::nullopt;
    // A new exchange id unless `continued` carries on an existing one, as chunked reads do.
    const uint16_t exchange = continued ? *continued : ++exchange_id_;
    // A retransmission is the same datagram again: same counter, same bytes.
    const auto request = seal(IM::kProtocolId, opcode, exchange, true, true, std::nullopt, payload);
    if (!request) return std::nullopt;
    while (last_transmissions_ < kMaxTransmissions) {
        ++last_transmissions_;
        std::optional<Datagram> answer = transport_.exchange(*request);
        if (!answer) continue;  // lost, or never answered: send it again
        chip::PacketHeader packet;
        size_t header_length = 0;
        // Answers are skipped, not failed: a bad header, another session id, a datagram too short
        // for the tag, a failed decryption or an unreadable payload header all just use up one
        // transmission.
        if (chip::Framing::DecodePacketHeader(chip::ByteSpan(answer->data(), answer->size()), packet,
                                              header_length) != CHIP_NO_ERROR ||
            packet.sessionId != session_id_ || answer->size() < header_length + chip::Framing::kMicLength)
            continue;
        uint8_t nonce[chip::Framing::kNonceLength];
        // Decrypted with the R2I key under a nonce built from the peer's node id.
        chip::Framing::BuildNonce(packet.securityFlags, packet.messageCounter, secure_.peer_node_id, nonce);
        const size_t cipher_length = answer->size() - header_length - chip::Framing::kMicLength;
        const auto plain =
            ccm(false, secure_.keys.r2i, nonce, answer->data(), header_length, answer->data() + header_length,
                cipher_length, answer->data() + header_length + cipher_length);
        chip::PayloadHeader header;
        chip::ByteSpan application;
        if (!plain || chip::Framing::DecodePayloadHeader(chip::ByteSpan(plain->data(), plain->size()), header,
                                                         application) != CHIP_NO_ERROR)
            continue;
        // insert reports false for a counter already seen, which marks a duplicate.
        const bool duplicate = !secure_.received.insert(packet.messageCounter).second;
        // Duplicates are acknowledged too, so the device stops resending them even though they are
        // ignored.
        if (header.needsAck) {
            // Acknowledged at once by a standalone ack: nothing comes back for it.
            if (auto ack = seal(chip::Protocols::kSecureChannelProtocolId,
                                static_cast<uint8_t>(MsgType::StandaloneAck), header.exchangeId,
                                !header.initiator, false, packet.messageCounter, {}))
                (void)transport_.exchange(*ack);
        }
        if (duplicate || header.exchangeId != exchange || header.initiator ||
            header.protocolId != IM::kProtocolId)
            continue;  // a standalone ack alone is no answer: the request goes again
        return Reply{header.opcode, std::vector<uint8_t>(application.begin(), application.end()), exchange};
    }
    return std::nullopt;
}

std::vector<uint8_t> encode_invoke_request(EndpointId endpoint, ClusterId cluster, CommandId command,
                                           const std::vector<uint8_t>& fields) {
    // The fields must be one complete anonymous structure. When `fields` is empty, `none` is used
    // instead, so kFields is always a container.
    return encode([&](chip::TLV::TLVWriter& w) {
        w.PutBoolean(0, false);  // SuppressResponse
        w.PutBoolean(1, false);  // TimedRequest
        w.StartArray(IM::Tags::kInvokeRequests);
        w.StartStructure();
        w.StartList(IM::Tags::kCommandPath);
        w.PutUnsigned(0, endpoint);
        w.PutUnsigned(1, cluster);
        w.PutUnsigned(2, command);
        w.EndContainer();
        const std::vector<uint8_t> none{0x15, 0x18};
        const std::vector<uint8_t>& structure = fields.empty() ? none : fields;
        w.PutPreEncodedContainer(IM::Tags::kFields, chip::ByteSpan(structure.data(), structure.size()));
        w.EndContainer();
        w.EndContainer();
        w.PutUnsigned(IM::Tags::kRevision, IM::kInteractionModelRevision);
    });
}

std::vector<uint8_t> encode_read_request(EndpointId endpoint, ClusterId cluster, AttributeId attribute) {
    return encode([&](chip::TLV::TLVWriter& w) {
        w.StartArray(IM::Tags::kAttributeRequests);
        w.StartList();
        w.PutUnsigned(IM::Tags::kPathEndpoint, endpoint);
        w.PutUnsigned(IM::Tags::kPathCluster, cluster);
        w.PutUnsigned(IM::Tags::kPathAttribute, attribute);
        w.EndContainer();
        w.EndContainer();
        w.PutBoolean(3, true);  // FabricFiltered
        w.PutUnsigned(IM::Tags::kRevision, IM::kInteractionModelRevision);
    });
}

std::optional<Controller::Reply> Controller::send_request(uint8_t opcode, const std::vector<uint8_t>& payload,
                                                          bool& answered, uint8_t& status) {
    // An empty payload means encoding failed: nothing is sent and `answered` stays false.
    if (payload.empty()) return std::nullopt;
    auto reply = secure_exchange(opcode, payload);
    if (!reply) return std::nullopt;
    answered = true;
    // A StatusResponse is a refusal: its status is copied and no reply is returned.
    if (const auto refused = status_response(reply->opcode, reply->payload)) {
        status = *refused;
        return std::nullopt;
    }
    return reply;
}

InvokeResult Controller::invoke(EndpointId endpoint, ClusterId cluster, CommandId command,
                                const std::vector<uint8_t>& fields) {
    InvokeResult result;
    const std::vector<uint8_t> request = encode_invoke_request(endpoint, cluster, command, fields);
    const auto reply = send_request(static_cast<uint8_t>(IM::MsgType::InvokeRequest), request,
                                    result.answered, result.status);
    if (!reply) return result;
    const auto top = parse(reply->payload);
    const Element* responses = top ? top->member(IM::Tags::kInvokeResponses) : nullptr;
    // Exactly one InvokeResponseIB is expected; anything else leaves the result answered but with
    // its status unchanged.
    if (reply->opcode != static_cast<uint8_t>(IM::MsgType::InvokeResponse) || responses == nullptr ||
        responses->members.size() != 1)
        return result;  // answered, but not understood: a failure
    const Element& response = responses->members[0];
    if (const Element* data = response.member(IM::Tags::kResponseCommand)) {
        const auto id = path_member(data->member(IM::Tags::kCommandPath), 2);
        const Element* response_fields = data->member(IM::Tags::kFields);
        // At least two bytes are needed because the control byte and the one-byte context tag are
        // replaced below.
        if (!id || response_fields == nullptr || response_fields->encoded.size() < 2) return result;
        result.status = 0;
        result.response_command = static_cast<CommandId>(*id);
        // The structure as an anonymous one: control byte re-tagged, the context tag dropped.
        result.response_fields.push_back(0x15);
        result.response_fields.insert(result.response_fields.end(), response_fields->encoded.begin() + 2,
                                      response_fields->encoded.end());
    } else if (const Element* status = response.member(IM::Tags::kResponseStatus)) {
        const Element* ib = status->member(1);
        const Element* code = ib ? ib->member(0) : nullptr;
        if (code) result.status = static_cast<uint8_t>(code->number);
    }
    return result;
}

ReadResult Controller::read(EndpointId endpoint, ClusterId cluster, AttributeId attribute) {
    ReadResult result;
    const std::vector<uint8_t> request = encode_read_request(endpoint, cluster, attribute);
    const auto reply =
        send_request(static_cast<uint8_t>(IM::MsgType::ReadRequest), request, result.answered, result.status);
    if (!reply) return result;
    const auto top = parse(reply->payload);
    const Element* reports = top ? top->member(IM::Tags::kAttributeReports) : nullptr;
    // Exactly one report is expected; a wildcard read goes through read_wildcard instead.
    if (reply->opcode != static_cast<uint8_t>(IM::MsgType::ReportData) || reports == nullptr ||
        reports->members.size() != 1)
        return result;
    return from_report(reports->members[0]);
}

std::optional<std::vector<ReadResult>> Controller::read_wildcard(std::optional<EndpointId> endpoint,
                                                                 std::optional<ClusterId> cluster,
                                                                 std::optional<AttributeId> attribute,
                                                                 uint8_t& status) {
    // Stays at 0x01 unless every chunk arrives; it becomes 0 only after the last one.
    status = 0x01;
    const std::vector<uint8_t> request = encode([&](chip::TLV::TLVWriter& w) {
        w.StartArray(IM::Tags::kAttributeRequests);
        w.StartList();
        // An omitted path part is a wildcard.
        if (endpoint) w.PutUnsigned(IM::Tags::kPathEndpoint, *endpoint);
        if (cluster) w.PutUnsigned(IM::Tags::kPathCluster, *cluster);
        if (attribute) w.PutUnsigned(IM::Tags::kPathAttribute, *attribute);
        w.EndContainer();
        w.EndContainer();
        w.PutBoolean(3, true);  // FabricFiltered
        w.PutUnsigned(IM::Tags::kRevision, IM::kInteractionModelRevision);
    });
    if (request.empty()) return std::nullopt;
    auto reply = secure_exchange(static_cast<uint8_t>(IM::MsgType::ReadRequest), request);
    std::vector<ReadResult> results;
    // Reports that do not fit one message come in chunks: each asked for by a StatusResponse (SUCCESS) on
    // the read's exchange.
    static const std::vector<uint8_t> kGoOn{0x15, 0x24, 0x00, 0x00, 0x24, 0xFF, IM::kInteractionModelRevision,
                                            0x18};
    for (;;) {
        // A lost reply, even after earlier chunks, gives nullopt; a refusal or an unexpected
        // message gives an empty vector. In every case the partial results are dropped.
        if (!reply) return std::nullopt;
        if (const auto refused = status_response(reply->opcode, reply->payload)) {
            status = *refused;
            return std::vector<ReadResult>{};
        }
        const auto top = parse(reply->payload);
        const Element* reports = top ? top->member(IM::Tags::kAttributeReports) : nullptr;
        if (reply->opcode != static_cast<uint8_t>(IM::MsgType::ReportData) || reports == nullptr)
            return std::vector<ReadResult>{};
        for (const Element& report : reports->members)
            results.push_back(from_report(report));
        const Element* more = top->member(IM::Tags::kMoreChunkedMessages);
        // Continues only while MoreChunkedMessages is present as a true boolean; each further
        // chunk is requested on the same exchange.
        if (more == nullptr || more->type != TLVType::kBoolean || !more->boolean) break;
        reply = secure_exchange(static_cast<uint8_t>(IM::MsgType::StatusResponse), kGoOn, reply->exchange);
    }
    status = 0;
    return results;
}

WriteResult Controller::write(EndpointId endpoint, ClusterId cluster, AttributeId attribute,
                              const std::vector<uint8_t>& value) {
    WriteResult result;
    const std::vector<uint8_t> request = encode([&](chip::TLV::TLVWriter& w) {
        w.PutBoolean(0, false);  // SuppressResponse
        w.PutBoolean(IM::Tags::kTimedRequest, false);
        w.StartArray(IM::Tags::kWriteRequests);
        w.StartStructure();
        w.StartList(IM::Tags::kDataPath);
        w.PutUnsigned(IM::Tags::kPathEndpoint, endpoint);
        w.PutUnsigned(IM::Tags::kPathCluster, cluster);
        w.PutUnsigned(IM::Tags::kPathAttribute, attribute);
        w.EndContainer();
        // `value` must already be a complete TLV element; it is placed as the data without
        // checking.
        w.PutPreEncoded(IM::Tags::kData, chip::ByteSpan(value.data(), value.size()));
        w.EndContainer();
        w.EndContainer();
        w.PutUnsigned(IM::Tags::kRevision, IM::kInteractionModelRevision);
    });
    const auto reply = send_request(static_cast<uint8_t>(IM::MsgType::WriteRequest), request, result.answered,
                                    result.status);
    if (!reply) return result;
    const auto top = parse(reply->payload);
    const Element* responses = top ? top->member(IM::Tags::kWriteResponses) : nullptr;
    if (reply->opcode != static_cast<uint8_t>(IM::MsgType::WriteResponse) || responses == nullptr ||
        responses->members.size() != 1)
        return result;
    // The single WriteResponse entry's status code becomes the result's status.
    const Element* ib = responses->members[0].member(IM::Tags::kStatus);
    const Element* code = ib ? ib->member(0) : nullptr;
    if (code) result.status = static_cast<uint8_t>(code->number);
    return result;
}

}  // namespace sim::matter
