// Matter's message framing as it travels in one datagram: the message header (flags, session id, security
// flags, counter, optional source and destination node ids) and the payload header (exchange flags, opcode,
// exchange id, protocol id, optional acknowledged counter), then the application payload. Unsecured
// messages (session id 0) carry session establishment; on a secure session the payload header and the
// payload travel encrypted, followed by their 16-byte integrity check, and the message header is the
// additional data the check covers.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "lib/core/CHIPError.h"
#include "lib/core/CHIPErrorCodes.h"
#include "lib/support/Span.h"

#ifndef CHIP_ERROR_INVALID_MESSAGE_LENGTH
#define CHIP_ERROR_INVALID_MESSAGE_LENGTH CHIP_CORE_ERROR(0x04)
#endif

namespace chip {

namespace Protocols {
inline constexpr uint16_t kSecureChannelProtocolId = 0x0000;
namespace SecureChannel {
enum class MsgType : uint8_t {
    PBKDFParamRequest = 0x20,
    PBKDFParamResponse = 0x21,
    PASE_Pake1 = 0x22,
    PASE_Pake2 = 0x23,
    PASE_Pake3 = 0x24,
    CASE_Sigma1 = 0x30,
    CASE_Sigma2 = 0x31,
    CASE_Sigma3 = 0x32,
    CASE_Sigma2Resume = 0x33,
    StandaloneAck = 0x10,
    StatusReport = 0x40,
};
enum class GeneralStatusCode : uint16_t { kSuccess = 0, kFailure = 1, kBusy = 9 };
enum class SessionStatusCode : uint16_t {
    kSessionEstablishmentSuccess = 0,
    kNoSharedRoot = 1,
    kInvalidParameter = 2,
    kBusy = 4
};
}  // namespace SecureChannel
}  // namespace Protocols

struct PacketHeader {
    static constexpr uint8_t kSourceNodeIdPresent = 0x04;
    static constexpr uint8_t kDestinationNodeId64 = 0x01;
    // Security flags: privacy, control message, message extensions; the low bits are the session type.
    static constexpr uint8_t kUnsupportedSecurityFlags = 0xE0 | 0x03;

    uint16_t sessionId = 0;
    uint8_t securityFlags = 0;
    uint32_t messageCounter = 0;
    bool hasSourceNodeId = false;
    uint64_t sourceNodeId = 0;
    bool hasDestinationNodeId = false;
    uint64_t destinationNodeId = 0;
};

struct PayloadHeader {
    static constexpr uint8_t kInitiator = 0x01;
    static constexpr uint8_t kAckPresent = 0x02;
    static constexpr uint8_t kNeedsAck = 0x04;
    static constexpr uint8_t kSecuredExtensions = 0x08;
    static constexpr uint8_t kVendorPresent = 0x10;

    bool initiator = false;
    bool needsAck = false;  // the sender wants this message acknowledged (and retransmits until it is)
    bool hasAck = false;
    uint32_t ackCounter = 0;  // the counter of the peer's message this one acknowledges
    uint8_t opcode = 0;
    uint16_t exchangeId = 0;
    uint16_t protocolId = 0;
};

// A whole message: headers and a view of the payload inside the datagram it was decoded from.
struct DecodedMessage {
    PacketHeader packet;
    PayloadHeader payload;
    ByteSpan application;
};

namespace Framing {

inline constexpr size_t kMicLength = 16;
inline constexpr size_t kNonceLength = 13;

inline void PutLE(uint8_t* at, uint64_t value, size_t width) {
    for (size_t i = 0; i < width; ++i)
        at[i] = static_cast<uint8_t>(value >> (8 * i));
}
inline uint64_t GetLE(const uint8_t* at, size_t width) {
    uint64_t value = 0;
    for (size_t i = 0; i < width; ++i)
        value |= static_cast<uint64_t>(at[i]) << (8 * i);
    return value;
}

inline size_t PacketHeaderLength(const PacketHeader& packet) {
    return 8 + (packet.hasSourceNodeId ? 8 : 0) + (packet.hasDestinationNodeId ? 8 : 0);
}
inline size_t PayloadHeaderLength(const PayloadHeader& payload) {
    return 6 + (payload.hasAck ? 4 : 0);
}

// The message header into `out` (PacketHeaderLength bytes, which the caller has checked fit).
inline size_t EncodePacketHeader(const PacketHeader& packet, uint8_t* out) {
    size_t at = 0;
    out[at++] = static_cast<uint8_t>((packet.hasSourceNodeId ? PacketHeader::kSourceNodeIdPresent : 0) |
                                     (packet.hasDestinationNodeId ? PacketHeader::kDestinationNodeId64 : 0));
    PutLE(out + at, packet.sessionId, 2);
    at += 2;
    out[at++] = packet.securityFlags;
    PutLE(out + at, packet.messageCounter, 4);
    at += 4;
    if (packet.hasSourceNodeId) {
        PutLE(out + at, packet.sourceNodeId, 8);
        at += 8;
    }
    if (packet.hasDestinationNodeId) {
        PutLE(out + at, packet.destinationNodeId, 8);
        at += 8;
    }
    return at;
}

// The payload header into `out` (PayloadHeaderLength bytes, which the caller has checked fit).
inline size_t EncodePayloadHeader(const PayloadHeader& payload, uint8_t* out) {
    size_t at = 0;
    out[at++] = static_cast<uint8_t>((payload.initiator ? PayloadHeader::kInitiator : 0) |
                                     (payload.hasAck ? PayloadHeader::kAckPresent : 0) |
                                     (payload.needsAck ? PayloadHeader::kNeedsAck : 0));
    out[at++] = payload.opcode;
    PutLE(out + at, payload.exchangeId, 2);
    at += 2;
    PutLE(out + at, payload.protocolId, 2);
    at += 2;
    if (payload.hasAck) {
        PutLE(out + at, payload.ackCounter, 4);
        at += 4;
    }
    return at;
}

// Headers and payload, unencrypted, into `out`; CHIP_ERROR_BUFFER_TOO_SMALL when they do not fit.
inline CHIP_ERROR Encode(const PacketHeader& packet, const PayloadHeader& payload, ByteSpan application,
                         uint8_t* out, size_t capacity, size_t& length) {
    const size_t headers = PacketHeaderLength(packet) + PayloadHeaderLength(payload);
    if (headers > capacity || application.size() > capacity - headers) return CHIP_ERROR_BUFFER_TOO_SMALL;
    size_t at = EncodePacketHeader(packet, out);
    at += EncodePayloadHeader(payload, out + at);
    if (!application.empty()) memcpy(out + at, application.data(), application.size());
    length = at + application.size();
    return CHIP_NO_ERROR;
}

// The message header at the start of a datagram; `headerLength` is where the rest begins. Refused: short,
// another version, group sessions, and features not carried here (privacy, control messages, extensions).
inline CHIP_ERROR DecodePacketHeader(ByteSpan datagram, PacketHeader& out, size_t& headerLength) {
    const uint8_t* data = datagram.data();
    const size_t size = datagram.size();
    if (size < 8) return CHIP_ERROR_INVALID_MESSAGE_LENGTH;
    const uint8_t flags = data[0];
    if ((flags & 0xF0) != 0) return CHIP_ERROR_INVALID_ARGUMENT;  // version 0 only
    const uint8_t dsiz = flags & 0x03;
    if (dsiz > 1) return CHIP_ERROR_INVALID_ARGUMENT;
    out.sessionId = static_cast<uint16_t>(GetLE(data + 1, 2));
    out.securityFlags = data[3];
    if ((out.securityFlags & PacketHeader::kUnsupportedSecurityFlags) != 0)
        return CHIP_ERROR_INVALID_ARGUMENT;
    out.messageCounter = static_cast<uint32_t>(GetLE(data + 4, 4));
    out.hasSourceNodeId = (flags & PacketHeader::kSourceNodeIdPresent) != 0;
    out.hasDestinationNodeId = dsiz == 1;
    size_t at = 8;
    if (size < PacketHeaderLength(out)) return CHIP_ERROR_INVALID_MESSAGE_LENGTH;
    if (out.hasSourceNodeId) {
        out.sourceNodeId = GetLE(data + at, 8);
        at += 8;
    }
    if (out.hasDestinationNodeId) {
        out.destinationNodeId = GetLE(data + at, 8);
        at += 8;
    }
    headerLength = at;
    return CHIP_NO_ERROR;
}

// The payload header at the start of `bytes` (decrypted, on a secure session) and the payload after it.
inline CHIP_ERROR DecodePayloadHeader(ByteSpan bytes, PayloadHeader& out, ByteSpan& application) {
    const uint8_t* data = bytes.data();
    const size_t size = bytes.size();
    if (size < 6) return CHIP_ERROR_INVALID_MESSAGE_LENGTH;
    const uint8_t exchangeFlags = data[0];
    if (exchangeFlags & (PayloadHeader::kVendorPresent | PayloadHeader::kSecuredExtensions))
        return CHIP_ERROR_INVALID_ARGUMENT;
    out.initiator = (exchangeFlags & PayloadHeader::kInitiator) != 0;
    out.needsAck = (exchangeFlags & PayloadHeader::kNeedsAck) != 0;
    out.hasAck = (exchangeFlags & PayloadHeader::kAckPresent) != 0;
    out.opcode = data[1];
    out.exchangeId = static_cast<uint16_t>(GetLE(data + 2, 2));
    out.protocolId = static_cast<uint16_t>(GetLE(data + 4, 2));
    size_t at = 6;
    if (out.hasAck) {
        if (size < at + 4) return CHIP_ERROR_INVALID_MESSAGE_LENGTH;
        out.ackCounter = static_cast<uint32_t>(GetLE(data + at, 4));
        at += 4;
    }
    application = ByteSpan(data + at, size - at);
    return CHIP_NO_ERROR;
}

// An unsecured datagram into its headers (a secure session's datagram is refused here).
inline CHIP_ERROR Decode(ByteSpan datagram, DecodedMessage& out) {
    size_t headerLength = 0;
    ReturnErrorOnFailure(DecodePacketHeader(datagram, out.packet, headerLength));
    if (out.packet.securityFlags != 0) return CHIP_ERROR_INVALID_ARGUMENT;
    return DecodePayloadHeader(ByteSpan(datagram.data() + headerLength, datagram.size() - headerLength),
                               out.payload, out.application);
}

// The nonce of a secure session's message: security flags, message counter and the sender's node id
// (0 on a passcode session), little-endian.
inline void BuildNonce(uint8_t securityFlags, uint32_t counter, uint64_t sourceNodeId,
                       uint8_t (&nonce)[kNonceLength]) {
    nonce[0] = securityFlags;
    PutLE(nonce + 1, counter, 4);
    PutLE(nonce + 5, sourceNodeId, 8);
}

// A StatusReport payload: general code, protocol id (vendor 0 in the upper half), protocol code.
inline size_t EncodeStatusReport(Protocols::SecureChannel::GeneralStatusCode general,
                                 Protocols::SecureChannel::SessionStatusCode code, uint8_t (&out)[8]) {
    PutLE(out, static_cast<uint16_t>(general), 2);
    PutLE(out + 2, Protocols::kSecureChannelProtocolId, 4);
    PutLE(out + 6, static_cast<uint16_t>(code), 2);
    return sizeof out;
}

}  // namespace Framing
}  // namespace chip
