// The controller's half of session establishment. SPAKE2+ rounds run on the firmware port's prover (our own
// implementation, checked elsewhere against an independent one); everything around it is computed here
// with OpenSSL: the PBKDF2 secrets from the passcode and the device's salt and iterations, the verifier a
// factory stores, the context hash and the session keys.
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

#include "app/server/Server.h"
#include "crypto/CHIPCryptoPAL.h"
#include "lib/core/TLVReader.h"
#include "lib/core/TLVWriter.h"
#include "platform/PlatformManager.h"
#include "transport/raw/MessageHeader.h"

namespace sim::matter {

namespace {

using chip::Protocols::SecureChannel::MsgType;

constexpr size_t kWsLength = 40;

std::optional<Datagram> deliver(const Datagram& request) {
    Datagram answer(1280);  // an IPv6 minimum MTU's worth, as a UDP datagram would be bounded
    size_t length = 0;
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
    uint8_t pin[4];
    for (int i = 0; i < 4; ++i)
        pin[i] = static_cast<uint8_t>(passcode >> (8 * i));
    return PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(pin), sizeof pin, salt.data(),
                             static_cast<int>(salt.size()), static_cast<int>(iterations), EVP_sha256(),
                             sizeof ws, ws) == 1;
}

std::vector<uint8_t> hmac_sha256(const uint8_t* key, size_t key_length, const std::vector<uint8_t>& message) {
    std::vector<uint8_t> out(32);
    unsigned int length = 0;
    HMAC(EVP_sha256(), key, static_cast<int>(key_length), message.data(), message.size(), out.data(),
         &length);
    return out;
}

// HKDF-SHA256 with an empty salt, written out from its definition.
std::vector<uint8_t> hkdf_sha256(const uint8_t* secret, size_t secret_length, const std::string& info,
                                 size_t length) {
    const uint8_t zeros[32] = {};
    const std::vector<uint8_t> prk =
        hmac_sha256(zeros, sizeof zeros, std::vector<uint8_t>(secret, secret + secret_length));
    std::vector<uint8_t> out, block;
    for (uint8_t i = 1; out.size() < length; ++i) {
        std::vector<uint8_t> input = block;
        input.insert(input.end(), info.begin(), info.end());
        input.push_back(i);
        block = hmac_sha256(prk.data(), prk.size(), input);
        out.insert(out.end(), block.begin(), block.end());
    }
    out.resize(length);
    return out;
}

// The TLV structure's context-tagged members of interest, with the nested PBKDF parameters flattened in
// as tags 0x41 (iterations) and 0x42 (salt).
struct Fields {
    std::vector<uint8_t> bytes[0x50];
    uint64_t numbers[0x50] = {};
    bool present[0x50] = {};
};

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
        if (reader.Get(bytes) == CHIP_NO_ERROR) fields.bytes[slot].assign(bytes.begin(), bytes.end());
        uint64_t number = 0;
        if (reader.Get(number) == CHIP_NO_ERROR) fields.numbers[slot] = number;
    }
}

std::vector<uint8_t> encode(const std::function<void(chip::TLV::TLVWriter&)>& members) {
    std::vector<uint8_t> out(512);
    chip::TLV::TLVWriter writer;
    writer.Init(out.data(), out.size());
    writer.StartStructure();
    members(writer);
    writer.EndContainer();
    size_t length = 0;
    if (writer.Finish(length) != CHIP_NO_ERROR) return {};
    out.resize(length);
    return out;
}

std::string status_text(const std::vector<uint8_t>& report) {
    if (report.size() < 8) return "a short StatusReport";
    const unsigned general = report[0] | report[1] << 8, code = report[6] | report[7] << 8;
    return "StatusReport general " + std::to_string(general) + " protocol code " + std::to_string(code);
}

}  // namespace

std::optional<Datagram> InProcessTransport::exchange(const Datagram& request) {
    return deliver(request);
}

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
    RAND_bytes(reinterpret_cast<uint8_t*>(&node_id_), sizeof node_id_);  // an ephemeral initiator node id
    RAND_bytes(reinterpret_cast<uint8_t*>(&exchange_id_), sizeof exchange_id_);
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
    const std::vector<uint8_t> keys = hkdf_sha256(ke, ke_length, chip::kSessionKeysInfo, 48);
    outcome.keys.i2r.assign(keys.begin(), keys.begin() + 16);
    outcome.keys.r2i.assign(keys.begin() + 16, keys.begin() + 32);
    outcome.keys.attestation_challenge.assign(keys.begin() + 32, keys.end());
    outcome.established = true;
    return outcome;
}

}  // namespace sim::matter
