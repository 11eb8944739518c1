// Onboarding payloads: the QR code text ("MT:" and the base-38 packing of the payload's bits) and the manual
// pairing code (decimal chunks and a Verhoeff check digit).
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "lib/core/CHIPErrorCodes.h"
#include "lib/support/Span.h"

namespace chip {

using MutableCharSpan = Span<char>;

// Each value is one bit, so several can be OR-ed into the raw byte that Has tests.
enum class RendezvousInformationFlag : uint8_t { kNone = 0, kSoftAP = 1, kBLE = 2, kOnNetwork = 4 };

class RendezvousInformationFlags {
  public:
    constexpr RendezvousInformationFlags() = default;
    constexpr RendezvousInformationFlags(RendezvousInformationFlag flag) : mRaw(static_cast<uint8_t>(flag)) {}
    constexpr uint8_t Raw() const { return mRaw; }
    constexpr bool Has(RendezvousInformationFlag flag) const {
        return (mRaw & static_cast<uint8_t>(flag)) != 0;
    }

  private:
    uint8_t mRaw = 0;
};

enum class CommissioningFlow : uint8_t { kStandard = 0, kUserActionRequired = 1, kCustom = 2 };

struct SetupPayload {
    uint8_t version = 0;
    uint16_t vendorID = 0;
    uint16_t productID = 0;
    CommissioningFlow commissioningFlow = CommissioningFlow::kStandard;
    RendezvousInformationFlags rendezvousInformation;
    uint16_t discriminator = 0;  // 12 bits
    uint32_t setUpPINCode = 0;   // 27 bits

    // The passcodes the standard forbids: out of range, all one digit, 12345678 and 87654321.
    bool isValidQRCodePayload() const {
        // Passcodes must be in 1..99999998, so 00000000 and 99999999 are caught here rather than
        // in the list below; the discriminator must fit in 12 bits (at most 4095).
        if (setUpPINCode == 0 || setUpPINCode > 99999998 || discriminator > 0xFFF) return false;
        static constexpr uint32_t kInvalid[] = {11111111, 22222222, 33333333, 44444444, 55555555,
                                                66666666, 77777777, 88888888, 12345678, 87654321};
        for (uint32_t bad : kInvalid)
            if (setUpPINCode == bad) return false;
        return true;
    }
};

namespace Internal {

// 38 symbols; each output character is kBase38Alphabet[value % 38].
inline constexpr char kBase38Alphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ-.";

// Base-38: every 3 bytes (little-endian) as 5 characters, a last 2 bytes as 4, a last byte as 2.
inline size_t Base38Encode(const uint8_t* in, size_t length, char* out, size_t out_size) {
    size_t written = 0;
    for (size_t at = 0; at < length; at += 3) {
        const size_t chunk = length - at < 3 ? length - at : 3;
        uint32_t value = 0;
        for (size_t i = 0; i < chunk; ++i)
            value |= static_cast<uint32_t>(in[at + i]) << (8 * i);
        // The smallest counts that fit: 3 bytes reach 16777215 < 38^5 = 79235168, 2 bytes reach
        // 65535 < 38^4 = 2085136, and 1 byte reaches 255 < 38^2 = 1444.
        const size_t chars = chunk == 3 ? 5 : chunk == 2 ? 4 : 2;
        for (size_t i = 0; i < chars; ++i) {
            // Keeps one byte free for the NUL; when the text does not fit it returns 0, leaving
            // partial output.
            if (written + 1 >= out_size) return 0;
            // Digits are emitted least significant first.
            out[written++] = kBase38Alphabet[value % 38];
            value /= 38;
        }
    }
    out[written] = '\0';
    return written;
}

// The Verhoeff check digit of a decimal text.
inline char VerhoeffCheckDigit(const char* digits, size_t length) {
    static constexpr uint8_t d[10][10] = {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {1, 2, 3, 4, 0, 6, 7, 8, 9, 5},
                                          {2, 3, 4, 0, 1, 7, 8, 9, 5, 6}, {3, 4, 0, 1, 2, 8, 9, 5, 6, 7},
                                          {4, 0, 1, 2, 3, 9, 5, 6, 7, 8}, {5, 9, 8, 7, 6, 0, 4, 3, 2, 1},
                                          {6, 5, 9, 8, 7, 1, 0, 4, 3, 2}, {7, 6, 5, 9, 8, 2, 1, 0, 4, 3},
                                          {8, 7, 6, 5, 9, 3, 2, 1, 0, 4}, {9, 8, 7, 6, 5, 4, 3, 2, 1, 0}};
    static constexpr uint8_t p[8][10] = {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {1, 5, 7, 6, 2, 8, 3, 0, 9, 4},
                                         {5, 8, 0, 3, 7, 9, 6, 1, 4, 2}, {8, 9, 1, 6, 0, 4, 3, 5, 2, 7},
                                         {9, 4, 5, 3, 1, 2, 6, 8, 7, 0}, {4, 2, 8, 6, 5, 7, 3, 9, 0, 1},
                                         {2, 7, 9, 3, 8, 0, 6, 4, 1, 5}, {7, 0, 4, 6, 9, 1, 3, 2, 5, 8}};
    static constexpr uint8_t inv[10] = {0, 4, 3, 2, 1, 5, 6, 7, 8, 9};
    uint8_t c = 0;
    for (size_t i = 0; i < length; ++i)
        c = d[c][p[(i + 1) % 8][digits[length - 1 - i] - '0']];
    // The inverse makes the whole code, check digit included, fold back to 0.
    return static_cast<char>('0' + inv[c]);
}

}  // namespace Internal

class QRCodeSetupPayloadGenerator {
  public:
    explicit QRCodeSetupPayloadGenerator(const SetupPayload& payload) : mPayload(payload) {}

    CHIP_ERROR payloadBase38Representation(MutableCharSpan& out) const {
        if (!mPayload.isValidQRCodePayload()) return CHIP_ERROR_INVALID_ARGUMENT;
        // version 3, vendor 16, product 16, flow 2, rendezvous 8, discriminator 12, passcode 27, padding 4
        uint8_t bits[11] = {};
        size_t at = 0;
        // Packs `count` low bits of `value`, least significant first, at bit position `at`, where
        // bit `at` goes to byte at / 8, bit at % 8; higher bits of `value` are ignored.
        auto put = [&](uint64_t value, size_t count) {
            for (size_t i = 0; i < count; ++i, ++at)
                if ((value >> i) & 1) bits[at / 8] = static_cast<uint8_t>(bits[at / 8] | (1u << (at % 8)));
        };
        put(mPayload.version, 3);
        put(mPayload.vendorID, 16);
        put(mPayload.productID, 16);
        put(static_cast<uint8_t>(mPayload.commissioningFlow), 2);
        put(mPayload.rendezvousInformation.Raw(), 8);
        put(mPayload.discriminator, 12);
        put(mPayload.setUpPINCode, 27);
        put(0, 4);
        // "MT:" plus 19 base-38 characters plus the NUL: 23.
        if (out.size() < 3 + 19 + 1) return CHIP_ERROR_BUFFER_TOO_SMALL;
        memcpy(out.data(), "MT:", 3);
        // The 11 bytes split as 3+3+3+2, giving 5+5+5+4 = 19 characters.
        const size_t n = Internal::Base38Encode(bits, sizeof bits, out.data() + 3, out.size() - 3);
        if (n == 0) return CHIP_ERROR_BUFFER_TOO_SMALL;
        // The size excludes the NUL written after the text.
        out.reduce_size(3 + n);
        return CHIP_NO_ERROR;
    }

  private:
    SetupPayload mPayload;
};

class ManualSetupPayloadGenerator {
  public:
    explicit ManualSetupPayloadGenerator(const SetupPayload& payload) : mPayload(payload) {}

    // The 11-digit code (the 21-digit one with vendor and product for a custom flow).
    CHIP_ERROR payloadDecimalStringRepresentation(MutableCharSpan& out) const {
        if (!mPayload.isValidQRCodePayload()) return CHIP_ERROR_INVALID_ARGUMENT;
        const bool withIds = mPayload.commissioningFlow == CommissioningFlow::kCustom;
        // For example, discriminator 3840 (0xF00) gives 15.
        const uint32_t shortDiscriminator = mPayload.discriminator >> 8;  // the upper 4 of 12 bits
        // At most 4 | 3 = 7, so one digit; with 15 it is 3.
        const uint32_t chunk1 = (withIds ? 1u << 2 : 0u) | (shortDiscriminator >> 2);
        // At most (3 << 14) | 0x3FFF = 65535, five digits; for passcode 20202021 and short
        // discriminator 15 it is 49152 + 549 = 49701.
        const uint32_t chunk2 = ((shortDiscriminator & 0x3) << 14) | (mPayload.setUpPINCode & 0x3FFF);
        // At most 99999998 >> 14 = 6103, four digits; 20202021 gives 1233, so the example text is
        // "3497011233".
        const uint32_t chunk3 = mPayload.setUpPINCode >> 14;
        char digits[22];
        // The widths pad each chunk with zeros, so the text is always 10 digits, or 20 with vendor
        // and product IDs.
        int n = withIds ? snprintf(digits, sizeof digits, "%01u%05u%04u%05u%05u",
                                   static_cast<unsigned>(chunk1), static_cast<unsigned>(chunk2),
                                   static_cast<unsigned>(chunk3), static_cast<unsigned>(mPayload.vendorID),
                                   static_cast<unsigned>(mPayload.productID))
                        : snprintf(digits, sizeof digits, "%01u%05u%04u", static_cast<unsigned>(chunk1),
                                   static_cast<unsigned>(chunk2), static_cast<unsigned>(chunk3));
        if (n <= 0) return CHIP_ERROR_INTERNAL;
        // Room for the digits, the check digit and the NUL.
        if (out.size() < static_cast<size_t>(n) + 2) return CHIP_ERROR_BUFFER_TOO_SMALL;
        memcpy(out.data(), digits, static_cast<size_t>(n));
        out.data()[n] = Internal::VerhoeffCheckDigit(digits, static_cast<size_t>(n));
        out.data()[n + 1] = '\0';
        // The size covers the digits and the check digit but not the NUL: 11 or 21.
        out.reduce_size(static_cast<size_t>(n) + 1);
        return CHIP_NO_ERROR;
    }

  private:
    SetupPayload mPayload;
};

}  // namespace chip
