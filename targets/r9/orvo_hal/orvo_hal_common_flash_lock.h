// The one lock over changes to the network processor's common flash (the key area). The key storage holds it
// while it appends a record (finding the place, writing and reading back), and every other writer of the
// area (restoring or wiping it from a backup, wiping a partition) holds it while it programs or erases, so
// a record is never written into an area that is being restored or erased under it. Reads need no lock.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Recursive: the holder may take it again. Waits without limit; not from interrupts.
void orvo_hal_common_flash_lock(void);
void orvo_hal_common_flash_unlock(void);

#ifdef __cplusplus
}

namespace orvo_hal {

// Holds the common-flash lock for the scope.
class CommonFlashLock {
  public:
    CommonFlashLock() { orvo_hal_common_flash_lock(); }
    ~CommonFlashLock() { orvo_hal_common_flash_unlock(); }
    CommonFlashLock(const CommonFlashLock&) = delete;
    CommonFlashLock& operator=(const CommonFlashLock&) = delete;
};

}  // namespace orvo_hal
#endif
