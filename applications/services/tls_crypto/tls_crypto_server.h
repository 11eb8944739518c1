// The TLS crypto server: the host runs TLS but does not hold the device's TLS client key. On the TlsCrypto
// channel it asks for a signature made with the private key of key slot 0 or 1, or for the slot's
// certificate; the private key never leaves the device. Requests are served one at a time, in order.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum TlsCryptoCmd : uint32_t {
    TlsCryptoSignRequest = 0,
    TlsCryptoSignResponse = 1,
    TlsCryptoCertRequest = 2,
    TlsCryptoCertResponse = 3,
    TlsCryptoError = 0xFFFFFFFF,
};

#define TLS_CRYPTO_DATA_SIZE_MAX 800
#define TLS_CRYPTO_SIGNATURE_SIZE_MAX 80
#define TLS_CRYPTO_KEY_SLOT_COUNT 2

// Wire format (little-endian): the header, then `data_size` bytes.
typedef struct __attribute__((packed)) {
    uint32_t type;       // TlsCryptoCmd
    uint32_t data_size;  // data bytes after the header
    uint8_t key_slot;    // 0 or 1
    uint8_t reserved[3];
} TlsCryptoMessageHeader;

// A request or a response: the header and up to 800 data bytes (a response's signature or DER
// certificate goes out as the header and its `data_size` bytes).
typedef struct __attribute__((packed)) {
    TlsCryptoMessageHeader header;
    uint8_t data[TLS_CRYPTO_DATA_SIZE_MAX];
} TlsCryptoMessageGeneric;

// Header only: type TlsCryptoError, no data, slot 0.
typedef struct __attribute__((packed)) {
    TlsCryptoMessageHeader header;
} TlsCryptoErrorMessage;

#ifdef __cplusplus
static_assert(sizeof(TlsCryptoMessageHeader) == 12, "the message header is 12 bytes");
static_assert(sizeof(TlsCryptoMessageGeneric) == 812, "a whole message is 812 bytes");
#endif

// Service entry (thread "tls_crypto_server").
int32_t tls_crypto_server_init(void* arg);

#ifdef __cplusplus
}
#endif
