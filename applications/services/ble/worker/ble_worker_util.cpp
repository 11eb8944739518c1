/*
 * Converts characteristic UUIDs into the processor's uuid_t and back into declaration bytes;
 * 16-bit values pass through, 128-bit ones are rebuilt field by field.
 */
#include "ble_worker_util.h"

#include <string.h>

uuid_t ble_prepare_uuid(const Char_UUID_t& uuid, uint8_t uuid_size) {
    uuid_t out{};
    if (uuid_size == 2) {
        out.size = 2;
        out.val.val16 = uuid.Char_UUID_16;
        return out;
    }
    const uint8_t* b = uuid.Char_UUID_128;
    out.size = 16;
    // Bytes 0–3 form data1 most significant first, 4–5 data2 and 6–7 data3.
    out.val.val128.data1 = (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
    out.val.val128.data2 = static_cast<uint16_t>((b[4] << 8) | b[5]);
    out.val.val128.data3 = static_cast<uint16_t>((b[6] << 8) | b[7]);
    // data4 takes bytes 8–15 in the order listed, e.g. data4[0] = b[9], data4[4] = b[15].
    static constexpr uint8_t kData4Order[8] = {9, 8, 11, 10, 15, 14, 13, 12};
    for (int i = 0; i < 8; ++i)
        out.val.val128.data4[i] = b[kData4Order[i]];
    return out;
}

// out must have room for 16 bytes when the UUID is 128-bit.
uint8_t ble_uuid_declaration_bytes(const uuid_t& uuid, uint8_t* out) {
    if (uuid.size == 2) {
        out[0] = static_cast<uint8_t>(uuid.val.val16);
        out[1] = static_cast<uint8_t>(uuid.val.val16 >> 8);
        return 2;
    }
    memcpy(out, &uuid.val.val128, 16);
    return 16;
}
