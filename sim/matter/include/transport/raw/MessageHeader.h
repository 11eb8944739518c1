// Matter's message framing as it travels in one datagram: the message header (flags, session id, security
// flags, counter, optional source and destination node ids) and the payload header (exchange flags, opcode,
// exchange id, protocol id, optional acknowledged counter), then the application payload. Only unsecured
// session messages (session id 0) are framed here; they carry session establishment.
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

    uint16_t sessionId = 0;
    uint32_t messageCounter = 0;
    bool hasSourceNodeId = false;
    uint64_t sourceNodeId = 0;
    bool hasDestinationNodeId = false;
    uint64_t destinationNodeId = 0;
};

struct PayloadHeader {
    static constexpr uint8_t kInitiator = 0x01;
    static constexpr uint8_t kAckPresent = 0x02;
    static constexpr uint8_t kVendorPresent = 0x10;

    bool initiator = false;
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

// Headers and payload into `out`; CHIP_ERROR_BUFFER_TOO_SMALL when they do not fit.
inline CHIP_ERROR Encode(const PacketHeader& packet, const PayloadHeader& payload, ByteSpan application,
                         uint8_t* out, size_t capacity, size_t& length) {
    const size_t headers = 1 + 2 + 1 + 4 + (packet.hasSourceNodeId ? 8 : 0) +
                           (packet.hasDestinationNodeId ? 8 : 0) + 1 + 1 + 2 + 2;
    if (headers + application.size() > capacity) return CHIP_ERROR_BUFFER_TOO_SMALL;
    size_t at = 0;
    out[at++] = static_cast<uint8_t>((packet.hasSourceNodeId ? PacketHeader::kSourceNodeIdPresent : 0) |
                                     (packet.hasDestinationNodeId ? PacketHeader::kDestinationNodeId64 : 0));
    PutLE(out + at, packet.sessionId, 2);
    at += 2;
    out[at++] = 0;  // security flags: unsecured, no privacy, no extensions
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
    out[at++] = payload.initiator ? PayloadHeader::kInitiator : 0;
    out[at++] = payload.opcode;
    PutLE(out + at, payload.exchangeId, 2);
    at += 2;
    PutLE(out + at, payload.protocolId, 2);
    at += 2;
    if (!application.empty()) memcpy(out + at, application.data(), application.size());
    length = at + application.size();
    return CHIP_NO_ERROR;
}

// A datagram into its headers; CHIP_ERROR_INVALID_MESSAGE_LENGTH or CHIP_ERROR_INVALID_ARGUMENT for what is
// short, of another version, or uses features not carried here (group ids, message extensions).
inline CHIP_ERROR Decode(ByteSpan datagram, DecodedMessage& out) {
    const uint8_t* data = datagram.data();
    const size_t size = datagram.size();
    size_t at = 0;
    if (size < 8) return CHIP_ERROR_INVALID_MESSAGE_LENGTH;
    const uint8_t flags = data[at++];
    if ((flags & 0xF0) != 0) return CHIP_ERROR_INVALID_ARGUMENT;  // version 0 only
    const uint8_t dsiz = flags & 0x03;
    if (dsiz > 1) return CHIP_ERROR_INVALID_ARGUMENT;
    out.packet.sessionId = static_cast<uint16_t>(GetLE(data + at, 2));
    at += 2;
    const uint8_t security = data[at++];
    if (security != 0) return CHIP_ERROR_INVALID_ARGUMENT;
    out.packet.messageCounter = static_cast<uint32_t>(GetLE(data + at, 4));
    at += 4;
    out.packet.hasSourceNodeId = (flags & PacketHeader::kSourceNodeIdPresent) != 0;
    out.packet.hasDestinationNodeId = dsiz == 1;
    const size_t need = at + (out.packet.hasSourceNodeId ? 8 : 0) + (dsiz == 1 ? 8 : 0) + 6;
    if (size < need) return CHIP_ERROR_INVALID_MESSAGE_LENGTH;
    if (out.packet.hasSourceNodeId) {
        out.packet.sourceNodeId = GetLE(data + at, 8);
        at += 8;
    }
    if (out.packet.hasDestinationNodeId) {
        out.packet.destinationNodeId = GetLE(data + at, 8);
        at += 8;
    }
    const uint8_t exchangeFlags = data[at++];
    out.payload.initiator = (exchangeFlags & PayloadHeader::kInitiator) != 0;
    out.payload.opcode = data[at++];
    out.payload.exchangeId = static_cast<uint16_t>(GetLE(data + at, 2));
    at += 2;
    if (exchangeFlags & PayloadHeader::kVendorPresent) return CHIP_ERROR_INVALID_ARGUMENT;
    out.payload.protocolId = static_cast<uint16_t>(GetLE(data + at, 2));
    at += 2;
    if (exchangeFlags & PayloadHeader::kAckPresent) {
        if (size < at + 4) return CHIP_ERROR_INVALID_MESSAGE_LENGTH;
        at += 4;
    }
    out.application = ByteSpan(data + at, size - at);
    return CHIP_NO_ERROR;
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
