// Persistent storage as the stack's upper layers see it: values by text key, bounded sizes.
#pragma once

#include <stdint.h>

#include "lib/core/CHIPError.h"

namespace chip {

class PersistentStorageDelegate {
  public:
    static constexpr size_t kKeyLengthMax = 32;

    // `size` in: the buffer's size; out: the bytes read. CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND when
    // the key is absent; CHIP_ERROR_BUFFER_TOO_SMALL when the value is larger than the buffer.
    virtual CHIP_ERROR SyncGetKeyValue(const char* key, void* buffer, uint16_t& size) = 0;
    virtual CHIP_ERROR SyncSetKeyValue(const char* key, const void* value, uint16_t size) = 0;
    virtual CHIP_ERROR SyncDeleteKeyValue(const char* key) = 0;
    virtual bool SyncDoesKeyExist(const char* key) {
        uint16_t size = 0;
        CHIP_ERROR err = SyncGetKeyValue(key, nullptr, size);
        return err == CHIP_ERROR_BUFFER_TOO_SMALL || err == CHIP_NO_ERROR;
    }

  protected:
    // Static objects on the chip, never deleted through this interface: no deleting destructor.
    ~PersistentStorageDelegate() = default;
};

}  // namespace chip
