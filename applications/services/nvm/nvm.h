// The NVM service: one shared, thread-safe key-value store in flash on NVM3's default instance, published as
// the record "nvm". Every call takes the `Nvm*` of the record and returns true exactly when NVM3 reports
// success; the meaning of reads, counters and errors is NVM3's (nvm3.h).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "orvo/core/mutex.h"

#ifdef __cplusplus
extern "C" {
#endif

// The key map shared by the store's users; each keeps to its own keys.
enum NvmKey : uint32_t {
    NvmKeyRangeMin = 0,
    NvmKeyRangeUser1Min = 0x10000,
    NvmKeyBlePairingData = 0x10001,
    NvmKeyRangeUser1Max = 0x87000,  // from here up to the second user range: the Matter data
    NvmKeyRangeUser2Min = 0x88000,
    NvmKeyRangeMax = 0x1000000,
};

typedef struct Nvm {
    OrvoMutex* lock;  // held by NVM3 around each of its operations
} Nvm;

// On-start hook: waits for the record "wifi", opens NVM3's default instance and creates the record "nvm".
void nvm_on_system_start(void);

// Present, with its size into `*len` when `len` is not null.
bool nvm_exists(Nvm* instance, uint32_t key, size_t* len);
// The first `len` bytes of the object (all of it when it is shorter).
bool nvm_read(Nvm* instance, uint32_t key, void* data, size_t len);
bool nvm_read_partial(Nvm* instance, uint32_t key, void* data, size_t offset, size_t len);
// Creates or replaces the object.
bool nvm_write(Nvm* instance, uint32_t key, const void* data, size_t len);
bool nvm_read_counter(Nvm* instance, uint32_t key, uint32_t* value);
bool nvm_write_counter(Nvm* instance, uint32_t key, uint32_t value);
// The new value into `*value` when `value` is not null; a counter never written becomes 1.
bool nvm_increment_counter(Nvm* instance, uint32_t key, uint32_t* value);
bool nvm_delete(Nvm* instance, uint32_t key);
// Every object is gone.
bool nvm_erase_all(Nvm* instance);

#ifdef __cplusplus
}
#endif
