/*
 * Wraps NVM3's default instance behind the record "nvm". The on-start hook creates the mutex
 * before nvm3_initDefault, because NVM3 calls the lock hooks below around its operations. It then
 * publishes the one static Nvm. Each accessor checks its pointers, forwards to the default handle,
 * and returns true only for NVM3_OK.
 */
#include "nvm.h"

#include "nvm3.h"
#include "orvo/core/check.h"
#include "orvo/core/log.h"
#include "orvo/core/record.h"

namespace {

constexpr const char* kTag = "Nvm";

// The only instance. Its lock starts null, and the start hook checks that to catch a second start.
Nvm nvm_instance;

bool succeeded(nvm3_Status_t status) {
    return status == NVM3_OK;
}

}  // namespace

extern "C" {

// NVM3's lock hooks: one mutex serialises every NVM3 operation, repacking included.
void nvm3_lockBegin(void) {
    // A failed acquire or release fails the check instead of letting NVM3 run unguarded.
    orvo_check(orvo_mutex_acquire(nvm_instance.lock, OrvoWaitForever) == OrvoStatusOk);
}

void nvm3_lockEnd(void) {
    orvo_check(orvo_mutex_release(nvm_instance.lock) == OrvoStatusOk);
}

void nvm_on_system_start(void) {
    // NVM3 starts after the network processor has been brought up; the record stays open.
    orvo_record_open("wifi");
    orvo_check(nvm_instance.lock == nullptr);
    // Created before nvm3_initDefault, since initialisation itself may call the lock hooks.
    nvm_instance.lock = orvo_mutex_alloc(OrvoMutexTypeNormal);
    orvo_check(nvm3_initDefault() == NVM3_OK);
    orvo_record_create("nvm", &nvm_instance);
    ORVO_LOG_I(kTag, "Init OK");
}

bool nvm_exists(Nvm* instance, uint32_t key, size_t* len) {
    orvo_check(instance);
    // `len` is forwarded unchecked; only the instance pointer must be non-null.
    return succeeded(nvm3_getObjectInfo(nvm3_defaultHandle, key, nullptr, len));
}

bool nvm_read(Nvm* instance, uint32_t key, void* data, size_t len) {
    orvo_check(instance);
    orvo_check(data);
    return succeeded(nvm3_readData(nvm3_defaultHandle, key, data, len));
}

bool nvm_read_partial(Nvm* instance, uint32_t key, void* data, size_t offset, size_t len) {
    orvo_check(instance);
    orvo_check(data);
    return succeeded(nvm3_readPartialData(nvm3_defaultHandle, key, data, offset, len));
}

bool nvm_write(Nvm* instance, uint32_t key, const void* data, size_t len) {
    orvo_check(instance);
    orvo_check(data);
    return succeeded(nvm3_writeData(nvm3_defaultHandle, key, data, len));
}

bool nvm_read_counter(Nvm* instance, uint32_t key, uint32_t* value) {
    orvo_check(instance);
    orvo_check(value);
    return succeeded(nvm3_readCounter(nvm3_defaultHandle, key, value));
}

bool nvm_write_counter(Nvm* instance, uint32_t key, uint32_t value) {
    orvo_check(instance);
    return succeeded(nvm3_writeCounter(nvm3_defaultHandle, key, value));
}

// `value` may be null and is forwarded as it is.
bool nvm_increment_counter(Nvm* instance, uint32_t key, uint32_t* value) {
    orvo_check(instance);
    return succeeded(nvm3_incrementCounter(nvm3_defaultHandle, key, value));
}

bool nvm_delete(Nvm* instance, uint32_t key) {
    orvo_check(instance);
    return succeeded(nvm3_deleteObject(nvm3_defaultHandle, key));
}

bool nvm_erase_all(Nvm* instance) {
    orvo_check(instance);
    return succeeded(nvm3_eraseAll(nvm3_defaultHandle));
}

}  // extern "C"
