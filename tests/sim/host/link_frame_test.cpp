// The host's view of link frames: the check, the size limit, what the payload carries.
#include <gtest/gtest.h>

#include "sim/host/link_frame.h"

using namespace sim::host;

TEST(LinkFrame, ChecksumExamples) {
    const uint8_t empty[] = {0x00, 0x00, 0x00};
    EXPECT_EQ(frame_checksum(empty, sizeof empty), 0x0000);
    const uint8_t one_byte[] = {0x04, 0x01, 0x00, 0x41};
    EXPECT_EQ(frame_checksum(one_byte, sizeof one_byte), 0x55D2);
    const FrameBytes frame = encode_frame(4, "A", 1);
    EXPECT_EQ(frame[1022], 0xD2);
    EXPECT_EQ(frame[1023], 0x55);
}

TEST(LinkFrame, DecodeChecksSizeAndCheckButNotTheTail) {
    std::vector<uint8_t> payload(1019, 0x5A);
    FrameBytes full = encode_frame(7, payload.data(), payload.size());
    ASSERT_TRUE(decode_frame(full));
    EXPECT_EQ(decode_frame(full)->data.size(), 1019u);

    FrameBytes small = encode_frame(2, "abc", 3);
    small[500] = 0xEE;  // past the size: carries no meaning
    ASSERT_TRUE(decode_frame(small));
    EXPECT_EQ(decode_frame(small)->data, (std::vector<uint8_t>{'a', 'b', 'c'}));

    small[4] ^= 1;  // inside the size
    EXPECT_FALSE(decode_frame(small));

    // A size of 1020 is corrupt even when the check matches it.
    FrameBytes oversized{};
    oversized[1] = 1020 & 0xFF;
    oversized[2] = 1020 >> 8;
    const uint16_t check = frame_checksum(oversized.data(), 1019 + 3);  // as far as the frame reaches
    oversized[1022] = static_cast<uint8_t>(check);
    oversized[1023] = static_cast<uint8_t>(check >> 8);
    EXPECT_FALSE(decode_frame(oversized));
}
