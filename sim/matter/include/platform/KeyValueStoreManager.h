// The device layer's key-value store: values by text key, a front end over the port's
// KeyValueStoreManagerImpl (its _Get, _Put and _Delete).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "lib/core/CHIPError.h"

namespace chip {
namespace DeviceLayer {
namespace PersistedStorage {

class KeyValueStoreManagerImpl;

class KeyValueStoreManager {
  public:
    // Reads from `offset_bytes` into `value`; CHIP_ERROR_BUFFER_TOO_SMALL when more was stored (the buffer
    // then holds the first part).
    CHIP_ERROR Get(const char* key, void* value, size_t value_size, size_t* read_bytes_size = nullptr,
                   size_t offset_bytes = 0);
    CHIP_ERROR Put(const char* key, const void* value, size_t value_size);
    CHIP_ERROR Delete(const char* key);

  protected:
    KeyValueStoreManager() = default;

  private:
    KeyValueStoreManagerImpl* Impl();
};

// Both supplied by the port.
KeyValueStoreManager& KeyValueStoreMgr();
KeyValueStoreManagerImpl& KeyValueStoreMgrImpl();

}  // namespace PersistedStorage
}  // namespace DeviceLayer
}  // namespace chip

// The port's implementation, found on the port's include path.
#include "KeyValueStoreManagerImpl.h"

namespace chip {
namespace DeviceLayer {
namespace PersistedStorage {

inline KeyValueStoreManagerImpl* KeyValueStoreManager::Impl() {
    return static_cast<KeyValueStoreManagerImpl*>(this);
}
inline CHIP_ERROR KeyValueStoreManager::Get(const char* key, void* value, size_t value_size,
                                            size_t* read_bytes_size, size_t offset_bytes) {
    return Impl()->_Get(key, value, value_size, read_bytes_size, offset_bytes);
}
inline CHIP_ERROR KeyValueStoreManager::Put(const char* key, const void* value, size_t value_size) {
    return Impl()->_Put(key, value, value_size);
}
inline CHIP_ERROR KeyValueStoreManager::Delete(const char* key) {
    return Impl()->_Delete(key);
}

}  // namespace PersistedStorage
}  // namespace DeviceLayer
}  // namespace chip
