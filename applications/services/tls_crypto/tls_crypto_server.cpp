#include "tls_crypto_server.h"

#include <stdlib.h>
#include <string.h>

#include "services/intercom/intercom.h"
#include "orvo/core/check.h"
#include "orvo/core/event_loop.h"
#include "orvo/core/log.h"
#include "orvo/core/message_queue.h"
#include "orvo/core/record.h"
#include "orvo_hal_crypto.h"
#include "orvo_hal_crypto_storage.h"

namespace {

constexpr const char* kTag = "TlsCryptoServer";
constexpr size_t kHeaderSize = sizeof(TlsCryptoMessageHeader);
// Slot s uses the records with id s + 16 in the Main partition.
constexpr uint32_t kKeyIdBase = 0x10;
constexpr uint32_t kP256PrivateKeySize = 32;

struct TlsCryptoServer {
    Intercom* intercom;
    OrvoEventLoop* event_loop;
    OrvoMessageQueue* command_queue;  // one TlsCryptoMessageGeneric
};

// The request being queued: only the link's receive thread uses it (its callbacks run one at a time), and
// it is too large for that thread's stack.
TlsCryptoMessageGeneric received;

void tls_crypto_server_send(TlsCryptoServer* server, const void* message, size_t size) {
    if (intercom_tx(server->intercom, IntercomChannelTlsCrypto, message, size, OrvoWaitForever) != size)
        orvo_crash("Failed to send data");
}

void tls_crypto_server_send_error(TlsCryptoServer* server) {
    TlsCryptoErrorMessage error{};
    error.header.type = TlsCryptoError;
    tls_crypto_server_send(server, &error, sizeof error);
}

// Answers with `size` bytes of `data` under `type` and the request's slot.
void tls_crypto_server_send_data(TlsCryptoServer* server, TlsCryptoCmd type, uint8_t key_slot,
                                 const uint8_t* data, size_t size) {
    auto* response = static_cast<TlsCryptoMessageGeneric*>(malloc(sizeof(TlsCryptoMessageGeneric)));
    response->header.type = type;
    response->header.data_size = static_cast<uint32_t>(size);
    response->header.key_slot = key_slot;
    memcpy(response->data, data, size);
    tls_crypto_server_send(server, response, kHeaderSize + size);
    free(response);
}

// Signs `request`'s data with the slot's private key into `signature`; false when there is no usable key.
bool tls_crypto_server_make_signature(const TlsCryptoMessageGeneric* request, uint8_t* signature,
                                      size_t* signature_size) {
    if (request->header.key_slot >= TLS_CRYPTO_KEY_SLOT_COUNT) return false;
    OrvoHalCryptoKey* key = orvo_hal_crypto_storage_alloc(OrvoHalCryptoPartitionMain);
    bool signed_ok = false;
    const OrvoHalCryptoStatus status = orvo_hal_crypto_storage_read(key, OrvoHalCryptoKeyTypeEcdsaPriv256,
                                                                    request->header.key_slot + kKeyIdBase);
    // A P-256 key is 32 bytes, plain or wrapped; any other size is not a key to sign with.
    if (status == OrvoHalCryptoStatusOk && key->header.size == kP256PrivateKeySize) {
        // A key stored wrapped (as `crypto gen_csr` stores it) is handed to the accelerator as such.
        const OrvoHalCryptoWrappingMode wrapping = (key->header.flags & OrvoHalCryptoKeyFlagWrap)
                                                       ? OrvoHalCryptoWrappingModeOn
                                                       : OrvoHalCryptoWrappingModeOff;
        OrvoHalCryptoEcdsa* ecdsa = orvo_hal_crypto_ecdsa_sign_init(OrvoHalCryptoEcdsaModeSha256, key->data,
                                                                    kP256PrivateKeySize, wrapping);
        *signature_size = TLS_CRYPTO_SIGNATURE_SIZE_MAX;
        signed_ok =
            orvo_hal_crypto_ecdsa_sign(ecdsa, request->data, static_cast<uint16_t>(request->header.data_size),
                                       signature, signature_size) &&
            *signature_size <= TLS_CRYPTO_SIGNATURE_SIZE_MAX;
        orvo_hal_crypto_ecdsa_deinit(ecdsa);
    }
    // Wipes the key.
    orvo_hal_crypto_storage_free(key);
    return signed_ok;
}

void tls_crypto_server_sign(TlsCryptoServer* server, const TlsCryptoMessageGeneric* request) {
    uint8_t signature[TLS_CRYPTO_SIGNATURE_SIZE_MAX];
    size_t signature_size = 0;
    if (!tls_crypto_server_make_signature(request, signature, &signature_size)) {
        ORVO_LOG_E(kTag, "Sign error");
        tls_crypto_server_send_error(server);
        return;
    }
    ORVO_LOG_D(kTag, "Sign done");
    tls_crypto_server_send_data(server, TlsCryptoSignResponse, request->header.key_slot, signature,
                                signature_size);
}

void tls_crypto_server_get_cert(TlsCryptoServer* server, const TlsCryptoMessageGeneric* request) {
    bool found = false;
    OrvoHalCryptoKey* cert = orvo_hal_crypto_storage_alloc(OrvoHalCryptoPartitionMain);
    if (request->header.key_slot < TLS_CRYPTO_KEY_SLOT_COUNT) {
        found =
            orvo_hal_crypto_storage_read(cert, OrvoHalCryptoKeyTypeCrtDerEcdsa256,
                                         request->header.key_slot + kKeyIdBase) == OrvoHalCryptoStatusOk &&
            cert->header.size <= TLS_CRYPTO_DATA_SIZE_MAX;
    }
    if (found) {
        tls_crypto_server_send_data(server, TlsCryptoCertResponse, request->header.key_slot, cert->data,
                                    cert->header.size);
    } else {
        ORVO_LOG_E(kTag, "Get cert error");
        tls_crypto_server_send_error(server);
    }
    orvo_hal_crypto_storage_free(cert);
}

// Service thread: one request at a time, in arrival order.
void tls_crypto_server_message_callback(OrvoEventLoopObject*, void* context) {
    auto* server = static_cast<TlsCryptoServer*>(context);
    auto* message = static_cast<TlsCryptoMessageGeneric*>(malloc(sizeof(TlsCryptoMessageGeneric)));
    while (orvo_message_queue_get(server->command_queue, message, 0) == OrvoStatusOk) {
        switch (message->header.type) {
            case TlsCryptoSignRequest:
                tls_crypto_server_sign(server, message);
                break;
            case TlsCryptoCertRequest:
                tls_crypto_server_get_cert(server, message);
                break;
            default:
                ORVO_LOG_W(kTag, "Ignoring message of type 0x%08lx",
                           static_cast<unsigned long>(message->header.type));
                break;
        }
    }
    free(message);
}

// The link's receive thread. Only a whole message is queued: a header, at most 800 data bytes, and exactly
// as many as the header says. The single slot holds the link back while a request is being served.
void tls_crypto_server_rx_callback(const uint8_t* data, size_t size, void* context) {
    auto* server = static_cast<TlsCryptoServer*>(context);
    if (size < kHeaderSize) {
        ORVO_LOG_W(kTag, "Dropping message of %u bytes", static_cast<unsigned>(size));
        return;
    }
    memcpy(&received.header, data, kHeaderSize);
    const uint32_t data_size = received.header.data_size;
    if (data_size > TLS_CRYPTO_DATA_SIZE_MAX || size != kHeaderSize + data_size) {
        ORVO_LOG_W(kTag, "Dropping message of %u bytes with %lu data bytes", static_cast<unsigned>(size),
                   static_cast<unsigned long>(data_size));
        return;
    }
    memcpy(received.data, data + kHeaderSize, data_size);
    memset(received.data + data_size, 0, sizeof received.data - data_size);
    orvo_check(orvo_message_queue_put(server->command_queue, &received, OrvoWaitForever) == OrvoStatusOk);
}

}  // namespace

extern "C" int32_t tls_crypto_server_init(void*) {
    auto* server = static_cast<TlsCryptoServer*>(malloc(sizeof(TlsCryptoServer)));
    server->event_loop = orvo_event_loop_alloc();
    server->command_queue = orvo_message_queue_alloc(1, sizeof(TlsCryptoMessageGeneric));
    orvo_event_loop_subscribe_message_queue(server->event_loop, server->command_queue, OrvoEventLoopEventIn,
                                            tls_crypto_server_message_callback, server);
    server->intercom = static_cast<Intercom*>(orvo_record_open("intercom"));
    intercom_set_rx_callback(server->intercom, IntercomChannelTlsCrypto, tls_crypto_server_rx_callback,
                             server);
    ORVO_LOG_I(kTag, "Start");
    orvo_event_loop_run(server->event_loop);
    return 0;
}
