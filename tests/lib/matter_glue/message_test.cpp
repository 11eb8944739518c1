// The stack's message building blocks without a device: TLV as the interaction model nests it, the
// secure message header, and the received-counter window that tells new messages from duplicates.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/core/TLVReader.h"
#include "lib/core/TLVWriter.h"
#include "transport/SecureSessionTable.h"
#include "transport/raw/MessageHeader.h"

namespace {

using Bytes = std::vector<uint8_t>;
using chip::TLV::TLVReader;
using chip::TLV::TLVType;
using chip::TLV::TLVWriter;

// Runs body on a writer over a buffer of capacity bytes and returns the finished encoding. An
// empty vector means Finish failed, which the overflow cases rely on.
Bytes written(void (*body)(TLVWriter&), size_t capacity = 256) {
    Bytes out(capacity);
    TLVWriter writer;
    writer.Init(out.data(), out.size());
    body(writer);
    size_t length = 0;
    if (writer.Finish(length) != CHIP_NO_ERROR) return {};
    out.resize(length);
    return out;
}

TEST(TlvTest, WritesTheEncodingsOfIntegersStringsAndContainers) {
    // One structure holding signed and unsigned integers, a string, a null, and an array that
    // contains an anonymous list with a boolean. The three EndContainer calls close the list, the
    // array and the structure in that order, and the whole encoding is compared byte for byte.
    const Bytes tlv = written([](TLVWriter& w) {
        w.StartStructure();
        w.PutSigned(1, -1);
        w.PutSigned(2, -129);
        w.PutSigned(3, 40000);
        w.PutUnsigned(4, 0x1234);
        w.PutString(5, chip::CharSpan("on", 2));
        w.PutNull(6);
        w.StartArray(7);
        w.StartList();
        w.PutBoolean(0, true);
        w.EndContainer();
        w.EndContainer();
        w.EndContainer();
    });
    EXPECT_EQ(tlv, (Bytes{0x15, 0x20, 0x01, 0xFF, 0x21, 0x02, 0x7F, 0xFF, 0x22, 0x03, 0x40,
                          0x9C, 0x00, 0x00, 0x25, 0x04, 0x34, 0x12, 0x2C, 0x05, 0x02, 'o',
                          'n',  0x34, 0x06, 0x36, 0x07, 0x17, 0x29, 0x00, 0x18, 0x18, 0x18}));
}

TEST(TlvTest, ReadsNestedContainersSkipsThemAndChecksIntegerRanges) {
    const Bytes tlv = written([](TLVWriter& w) {
        w.StartStructure();
        w.StartArray(1);
        w.StartStructure();
        w.StartList(0);
        w.PutUnsigned(2, 7);
        w.EndContainer();
        w.EndContainer();
        w.EndContainer();
        w.PutSigned(2, -300);
        w.PutUnsigned(3, 300);
        w.EndContainer();
    });
    TLVReader reader;
    reader.Init(tlv.data(), tlv.size());
    ASSERT_EQ(reader.Next(), CHIP_NO_ERROR);
    ASSERT_EQ(reader.Next(), CHIP_NO_ERROR);
    EXPECT_EQ(reader.GetType(), TLVType::kArray);
    // The copy is taken while the reader stands on the array, before the skip, so it can later
    // walk into the array independently of the original.
    TLVReader inside = reader;
    // Skipping the array moves the original on to the next element, the one with tag 2.
    ASSERT_EQ(reader.SkipContainer(), CHIP_NO_ERROR);
    ASSERT_EQ(reader.Next(), CHIP_NO_ERROR);
    EXPECT_EQ(reader.GetTag(), 2u);
    int16_t negative = 0;
    uint16_t wrong = 0;
    int8_t narrow = 0;
    EXPECT_EQ(reader.Get(negative), CHIP_NO_ERROR);
    EXPECT_EQ(negative, -300);
    // -300 is signed, so an unsigned read is a type error, and it does not fit in 8 bits.
    EXPECT_EQ(reader.Get(wrong), CHIP_ERROR_WRONG_TLV_TYPE);
    EXPECT_EQ(reader.Get(narrow), CHIP_ERROR_INVALID_INTEGER_VALUE);
    ASSERT_EQ(reader.Next(), CHIP_NO_ERROR);
    uint8_t small = 0;
    int32_t wide = 0;
    // 300 is outside uint8_t's range but fits a wider signed integer.
    EXPECT_EQ(reader.Get(small), CHIP_ERROR_INVALID_INTEGER_VALUE);
    EXPECT_EQ(reader.Get(wide), CHIP_NO_ERROR);
    EXPECT_EQ(wide, 300);
    // Past the last element of the outer structure, Next reports END_OF_TLV and the type is end of
    // container.
    EXPECT_EQ(reader.Next(), CHIP_END_OF_TLV);
    EXPECT_EQ(reader.GetType(), TLVType::kEndOfContainer);

    // The copy taken at the array walks into it.
    ASSERT_EQ(inside.Next(), CHIP_NO_ERROR);
    EXPECT_EQ(inside.GetType(), TLVType::kStructure);
    ASSERT_EQ(inside.Next(), CHIP_NO_ERROR);
    EXPECT_EQ(inside.GetType(), TLVType::kList);
    ASSERT_EQ(inside.Next(), CHIP_NO_ERROR);
    uint8_t seven = 0;
    EXPECT_EQ(inside.Get(seven), CHIP_NO_ERROR);
    EXPECT_EQ(seven, 7);
}

TEST(TlvTest, TruncatedContainersAreUnderrunsNotEnds) {
    const Bytes whole = {0x15, 0x36, 0x01, 0x15, 0x24, 0x00, 0x05, 0x18, 0x18, 0x18};
    // Cuts run from 3 to 8 bytes, each ending inside the nested containers. Skipping the container
    // must fail rather than take the short data as its end.
    for (size_t cut = 3; cut < whole.size() - 1; ++cut) {
        TLVReader reader;
        reader.Init(whole.data(), cut);
        ASSERT_EQ(reader.Next(), CHIP_NO_ERROR);
        ASSERT_EQ(reader.Next(), CHIP_NO_ERROR) << cut;
        EXPECT_NE(reader.SkipContainer(), CHIP_NO_ERROR) << "cut at " << cut;
    }
    TLVReader reader;
    reader.Init(whole.data(), whole.size());
    ASSERT_EQ(reader.Next(), CHIP_NO_ERROR);
    ASSERT_EQ(reader.Next(), CHIP_NO_ERROR);
    EXPECT_EQ(reader.SkipContainer(), CHIP_NO_ERROR);
    // With all the data present, the outer structure ends after the skip, and one more Next is
    // past the data, where the type is not specified.
    EXPECT_EQ(reader.Next(), CHIP_END_OF_TLV);
    EXPECT_EQ(reader.GetType(), TLVType::kEndOfContainer);
    EXPECT_EQ(reader.Next(), CHIP_END_OF_TLV);
    EXPECT_EQ(reader.GetType(), TLVType::kNotSpecified) << "the end of the data taken for a container's end";
}

TEST(TlvTest, APreEncodedStructureIsRetaggedAndOverflowSticks) {
    const Bytes fields = {0x15, 0x24, 0x00, 0x03, 0x18};
    const Bytes tlv = written([](TLVWriter& w) {
        const uint8_t f[] = {0x15, 0x24, 0x00, 0x03, 0x18};
        w.StartStructure();
        // The pre-encoded anonymous structure is written with context tag 1 inside the outer
        // structure, and its contents are copied unchanged.
        w.PutPreEncodedContainer(1, chip::ByteSpan(f, sizeof f));
        w.EndContainer();
    });
    EXPECT_EQ(tlv, (Bytes{0x15, 0x35, 0x01, 0x24, 0x00, 0x03, 0x18, 0x18}));
    // Data that is not a container is refused, so Finish fails and written returns empty.
    EXPECT_TRUE(written([](TLVWriter& w) {
                    const uint8_t notContainer[] = {0x24, 0x00, 0x03};
                    w.PutPreEncodedContainer(1, chip::ByteSpan(notContainer, sizeof notContainer));
                }).empty());
    // An eight-character string does not fit in 9 bytes, while a four-character one fills exactly
    // 7. Once a write overflows, Finish fails too.
    EXPECT_TRUE(written([](TLVWriter& w) { w.PutString(1, chip::CharSpan("too long", 8)); }, 9).empty());
    EXPECT_EQ(written([](TLVWriter& w) { w.PutString(1, chip::CharSpan("fits", 4)); }, 7).size(), 7u);
}

TEST(MessageHeaderTest, ASecureHeaderRoundTripsAndUnsupportedSecurityFlagsAreRefused) {
    chip::PacketHeader packet;
    packet.sessionId = 0xBEEF;
    packet.messageCounter = 0x01020304;
    uint8_t bytes[24] = {};
    // A header with a session id and a counter but no source or destination is 8 bytes. Decoding
    // it back gives the same fields and length.
    ASSERT_EQ(chip::Framing::EncodePacketHeader(packet, bytes), 8u);
    EXPECT_EQ(Bytes(bytes, bytes + 8), (Bytes{0x00, 0xEF, 0xBE, 0x00, 0x04, 0x03, 0x02, 0x01}));
    chip::PacketHeader back;
    size_t length = 0;
    ASSERT_EQ(chip::Framing::DecodePacketHeader(chip::ByteSpan(bytes, 8), back, length), CHIP_NO_ERROR);
    EXPECT_EQ(length, 8u);
    EXPECT_EQ(back.sessionId, 0xBEEF);
    EXPECT_EQ(back.messageCounter, 0x01020304u);
    for (uint8_t flags : {0x80, 0x40, 0x20, 0x01}) {  // privacy, control, extensions, group session
        // Byte 3 holds the security flags, and each of these flags set alone must make decoding
        // fail.
        bytes[3] = flags;
        EXPECT_NE(chip::Framing::DecodePacketHeader(chip::ByteSpan(bytes, 8), back, length), CHIP_NO_ERROR)
            << int(flags);
    }

    chip::PayloadHeader header;
    header.initiator = true;
    header.needsAck = true;
    header.hasAck = true;
    header.ackCounter = 0xAABBCCDD;
    header.opcode = 0x08;
    header.exchangeId = 0x1234;
    header.protocolId = 0x0001;
    uint8_t encoded[10];
    // With an acknowledgement counter the payload header is 10 bytes. Decoding consumes all of it
    // and leaves rest empty, while 9 bytes are refused.
    ASSERT_EQ(chip::Framing::EncodePayloadHeader(header, encoded), 10u);
    EXPECT_EQ(Bytes(encoded, encoded + 10),
              (Bytes{0x07, 0x08, 0x34, 0x12, 0x01, 0x00, 0xDD, 0xCC, 0xBB, 0xAA}));
    chip::PayloadHeader decoded;
    chip::ByteSpan rest;
    ASSERT_EQ(chip::Framing::DecodePayloadHeader(chip::ByteSpan(encoded, 10), decoded, rest), CHIP_NO_ERROR);
    EXPECT_TRUE(decoded.needsAck && decoded.hasAck && decoded.initiator);
    EXPECT_EQ(decoded.ackCounter, 0xAABBCCDDu);
    EXPECT_TRUE(rest.empty());
    EXPECT_NE(chip::Framing::DecodePayloadHeader(chip::ByteSpan(encoded, 9), decoded, rest), CHIP_NO_ERROR);

    uint8_t nonce[chip::Framing::kNonceLength];
    // The nonce built from the flags, message counter and node id is checked in full, all 13
    // bytes.
    chip::Framing::BuildNonce(0x00, 0x01020304, 0x1122334455667788, nonce);
    EXPECT_EQ(Bytes(nonce, nonce + 13),
              (Bytes{0x00, 0x04, 0x03, 0x02, 0x01, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11}));
}

TEST(ReceptionWindowTest, NewCountersAreTakenOnceAndOldOnesOutsideTheWindowAreRefused) {
    chip::Transport::ReceptionWindow window;
    EXPECT_FALSE(window.IsDuplicate(1000));  // the first message sets the window
    window.Commit(1000);
    EXPECT_TRUE(window.IsDuplicate(1000));
    EXPECT_FALSE(window.IsDuplicate(1002));
    window.Commit(1002);
    EXPECT_FALSE(window.IsDuplicate(1001)) << "a late message inside the window is new";
    window.Commit(1001);
    EXPECT_TRUE(window.IsDuplicate(1001));
    EXPECT_TRUE(window.IsDuplicate(1000));
    // Committing 1040 moves the window: 1002 is 38 behind and refused, 1009 is 31 behind and still
    // new, and 1007, 33 behind, is refused.
    window.Commit(1040);
    EXPECT_TRUE(window.IsDuplicate(1002)) << "38 behind: too old to tell, refused";
    EXPECT_FALSE(window.IsDuplicate(1039 - 30));
    EXPECT_TRUE(window.IsDuplicate(1040 - 33));
    // Across the 32-bit wrap.
    chip::Transport::ReceptionWindow wrapping;
    // Counters wrap at 2^32, so 1 is three ahead of 0xFFFFFFFE and is new. After 1 is committed,
    // 0xFFFFFFFE is a duplicate and 0xFFFFFFFF, two behind and never seen, is new.
    wrapping.Commit(0xFFFFFFFE);
    EXPECT_FALSE(wrapping.IsDuplicate(1));
    wrapping.Commit(1);
    EXPECT_TRUE(wrapping.IsDuplicate(0xFFFFFFFE));
    EXPECT_FALSE(wrapping.IsDuplicate(0xFFFFFFFF));
}

}  // namespace
