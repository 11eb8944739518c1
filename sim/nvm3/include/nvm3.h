// NVM3: the chip's key-value store in flash, as the firmware calls it. Objects are addressed by a numeric
// key and are either data objects (byte strings) or counter objects (32-bit unsigned values).
//
// This build's store and its choices:
// - The default instance is 40 KiB of flash in five 8 KiB pages. It is a log: every write appends a record
//   (header, data, then a commit word written last), so a write cut short by a power loss leaves the
//   previous value, or no object when the key was new. Space is reclaimed by repacking the oldest page;
//   one page is always kept free for that. nvm3_initDefault rebuilds the objects by scanning the pages.
// - Keys are 0 to 0xFFFFFF; a larger key is refused (NVM3_ERR_KEY_INVALID).
// - A data object holds 0 to NVM3_MAX_OBJECT_SIZE (4096) bytes; more is refused (NVM3_ERR_OBJECT_TOO_LARGE).
// - Data and counters do not mix: reading or incrementing a data object as a counter, reading a counter as
//   data, or writing data or a counter under the other kind's key is refused (NVM3_ERR_WRONG_TYPE) and the
//   object stays as it was. Delete the object first to reuse its key for the other kind.
// - Reads copy at most `len` bytes and never write past them. A read asking for fewer bytes than the object
//   holds gives its first `len` bytes (from `offset` for a partial read). A read asking for more copies what
//   there is, min(len, size - offset) bytes, leaves the rest of the buffer untouched and succeeds; the
//   caller learns the size from nvm3_getObjectInfo. (A caller comparing a stored prefix, read into a zeroed
//   buffer, thus sees a shorter object as a mismatch rather than as missing.) An `offset` beyond the
//   object's end is refused (NVM3_ERR_READ_OUT_OF_RANGE).
// - nvm3_incrementCounter on a key never written creates the counter at 1. A counter at 0xFFFFFFFF is not
//   incremented (NVM3_ERR_COUNTER_OVERFLOW): counters never wrap back.
// - nvm3_getObjectInfo reports counters with a size of 4.
// - A write is refused with NVM3_ERR_STORAGE_FULL when the live objects would no longer be sure to fit
//   after repacking (about 28 KiB of 1 KiB objects; less while a larger object is stored); nothing stored
//   is lost, and a delete is always possible. Deleting a key that holds nothing is NVM3_ERR_KEY_NOT_FOUND.
// - Flash timing: 20 us per word programmed (a 1 KiB write takes about 5.2 ms), 20 ms per page erased,
//   28 ns per word read; a write that has to repack first takes the erase and the moved records on top.
// - Every call takes the store's lock through nvm3_lockBegin/nvm3_lockEnd, which the application supplies;
//   repacking happens inside the calls, under that lock.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t nvm3_ObjectKey_t;
typedef uint32_t nvm3_Status_t;
typedef struct nvm3_Handle nvm3_Handle_t;

#define NVM3_OK 0u
#define NVM3_ERR_NOT_INITIALISED 0x01u    // a call before nvm3_initDefault
#define NVM3_ERR_HANDLE_INVALID 0x02u     // not the default instance
#define NVM3_ERR_NULL_ARGUMENT 0x03u      // a null buffer or result pointer
#define NVM3_ERR_KEY_INVALID 0x04u        // key above NVM3_KEY_MAX
#define NVM3_ERR_KEY_NOT_FOUND 0x05u      // no object under the key
#define NVM3_ERR_WRONG_TYPE 0x06u         // a data object used as a counter or the other way round
#define NVM3_ERR_OBJECT_TOO_LARGE 0x07u   // more than NVM3_MAX_OBJECT_SIZE bytes
#define NVM3_ERR_READ_OUT_OF_RANGE 0x08u  // a read starting beyond the object's end
#define NVM3_ERR_STORAGE_FULL 0x09u       // the live objects would not fit
#define NVM3_ERR_COUNTER_OVERFLOW 0x0Au   // an increment past 0xFFFFFFFF
#define NVM3_ERR_FLASH 0x0Bu              // the flash refused an erase (page worn out)
#define NVM3_ERR_INIT_FAILED 0x0Cu        // the pages could not be brought into a usable state

#define NVM3_KEY_MAX 0xFFFFFFu
#define NVM3_MAX_OBJECT_SIZE 4096u

#define NVM3_OBJECTTYPE_DATA 0u
#define NVM3_OBJECTTYPE_COUNTER 1u

// The default instance, valid once nvm3_initDefault succeeded.
extern nvm3_Handle_t* const nvm3_defaultHandle;

// Opens the default instance: scans its pages and finishes whatever a power loss interrupted.
nvm3_Status_t nvm3_initDefault(void);

// The object's kind (NVM3_OBJECTTYPE_*) and size; either pointer may be null.
nvm3_Status_t nvm3_getObjectInfo(nvm3_Handle_t* handle, nvm3_ObjectKey_t key, uint32_t* type, size_t* len);
nvm3_Status_t nvm3_readData(nvm3_Handle_t* handle, nvm3_ObjectKey_t key, void* value, size_t len);
nvm3_Status_t nvm3_readPartialData(nvm3_Handle_t* handle, nvm3_ObjectKey_t key, void* value, size_t offset,
                                   size_t len);
// Creates or replaces a data object.
nvm3_Status_t nvm3_writeData(nvm3_Handle_t* handle, nvm3_ObjectKey_t key, const void* value, size_t len);
nvm3_Status_t nvm3_readCounter(nvm3_Handle_t* handle, nvm3_ObjectKey_t key, uint32_t* value);
nvm3_Status_t nvm3_writeCounter(nvm3_Handle_t* handle, nvm3_ObjectKey_t key, uint32_t value);
// The new value into `new_value` when it is not null.
nvm3_Status_t nvm3_incrementCounter(nvm3_Handle_t* handle, nvm3_ObjectKey_t key, uint32_t* new_value);
nvm3_Status_t nvm3_deleteObject(nvm3_Handle_t* handle, nvm3_ObjectKey_t key);
// Removes every object.
nvm3_Status_t nvm3_eraseAll(nvm3_Handle_t* handle);

// Supplied by the application: taken around every call above.
void nvm3_lockBegin(void);
void nvm3_lockEnd(void);

#ifdef __cplusplus
}
#endif
