/*
 * Serves flash backup commands that arrive on the intercom CryptoBackup channel. The receive
 * callback takes access_semaphore, copies the frame into the shared server buffer and starts a
 * thread. That thread decodes the leading command word and reads, writes, wipes or simply
 * acknowledges, sending each answer as a full CryptoBackupEvent. When the thread stops, its state
 * callback frees the thread and the buffer and releases the semaphore, which lets the next frame
 * in. Flash access for reading, writing and wiping runs under a CommonFlashLock.
 */
#include "crypto_backup_server.h"

#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include "services/intercom/intercom.h"
#include "orvo/core/check.h"
#include "orvo/core/kernel.h"
#include "orvo/core/log.h"
#include "orvo/core/record.h"
#include "orvo/core/semaphore.h"
#include "orvo/core/thread.h"
#include "orvo_hal_common_flash_lock.h"
#include "sl_si91x_common_flash.h"

namespace {

constexpr const char* kTag = "CryptoBackupServer";
constexpr uint32_t kThreadStackSize = 2048;
constexpr uint32_t kPauseMs = 10;  // after the Ask and after each block of a Read
// Every command begins with the 4-byte cmd field.
constexpr size_t kCmdSize = sizeof(uint32_t);
// 12 bytes in the packed layout: cmd, address and data_size ahead of the data.
constexpr size_t kWriteHeaderSize = offsetof(CryptoBackupEvent, data);

// buffer and buffer_size belong to the command in progress, from the receive callback until the
// thread's stop callback frees them.
struct CryptoBackupServer {
    Intercom* intercom;
    OrvoSemaphore* access_semaphore;  // one command at a time
    size_t buffer_size;
    uint8_t* buffer;  // the received command, copied
};

// One instance serves every command; the semaphore keeps them from overlapping.
CryptoBackupServer crypto_backup_server;

void crypto_backup_server_tx(const CryptoBackupEvent* event) {
    // Always sends the full 524-byte event whatever data_size says; a short send crashes the
    // system.
    if (intercom_tx(crypto_backup_server.intercom, IntercomChannelCryptoBackup, event,
                    sizeof(CryptoBackupEvent), OrvoWaitForever) != sizeof(CryptoBackupEvent))
        orvo_crash("Failed to send data");
}

// An answer without data: Ask, Nack or Error.
void crypto_backup_server_answer(CryptoBackupEvent* event, CryptoBackupCmd cmd) {
    // Zeroed so that an answer carries address 0, data_size 0 and no leftover data.
    memset(event, 0, sizeof *event);
    event->cmd = cmd;
    crypto_backup_server_tx(event);
}

// The Ask, then the whole area in 512-byte blocks in address order. The area is held still meanwhile, so
// that the copy shows no record half-written.
void crypto_backup_server_read(CryptoBackupEvent* event) {
    ORVO_LOG_I(kTag, "Get command received");
    // Held from before the Ask until the last block, so nothing else can write the area while it
    // is being copied.
    const orvo_hal::CommonFlashLock lock;
    crypto_backup_server_answer(event, CryptoBackupCmdAsk);
    orvo_delay_ms(kPauseMs);
    int packets = 0;
    // 20480 / 512 gives 40 blocks, at addresses 0, 512, ... 19968.
    for (uint32_t address = 0; address < CRYPTO_BACKUP_AREA_SIZE; address += CRYPTO_BACKUP_BLOCK_SIZE) {
        // Cleared so the address field goes out as 0; the read then fills all 512 data bytes.
        memset(event, 0, sizeof *event);
        const sl_status_t status =
            sl_si91x_command_to_read_common_flash(address, CRYPTO_BACKUP_BLOCK_SIZE, event->data);
        if (status != SL_STATUS_OK) {
            ORVO_LOG_E(kTag, "Failed to read from NWP flash: 0x%08lx", static_cast<unsigned long>(status));
            // Returning releases the lock; the host will have received the Ask and any earlier
            // blocks.
            return;
        }
        event->cmd = CryptoBackupCmdRead;
        event->data_size = CRYPTO_BACKUP_BLOCK_SIZE;
        crypto_backup_server_tx(event);
        ++packets;
        ORVO_LOG_T(kTag, "Transmitted %d packets, %ld  bytes", packets,
                   static_cast<long>(address + CRYPTO_BACKUP_BLOCK_SIZE));
        orvo_delay_ms(kPauseMs);
    }
}

// Programs one block. A block that does not lie whole in the command, or not within the area, is refused
// before anything is written.
void crypto_backup_server_write(CryptoBackupEvent* event, const uint8_t* command, size_t size) {
    ORVO_LOG_I(kTag, "Set command received");
    uint32_t address = 0;
    uint32_t data_size = 0;
    // Anything shorter than 12 bytes cannot hold address and data_size and is refused.
    bool valid = size >= kWriteHeaderSize;
    if (valid) {
        memcpy(&address, command + offsetof(CryptoBackupEvent, address), sizeof address);
        memcpy(&data_size, command + offsetof(CryptoBackupEvent, data_size), sizeof data_size);
        // address is checked against the area before the subtraction, so it cannot wrap. For
        // example, a 524-byte command with data_size 512 at 19968 passes (20480 - 19968 = 512),
        // while the same block at 20000 leaves only 480 and is refused.
        valid = data_size <= CRYPTO_BACKUP_BLOCK_SIZE && size - kWriteHeaderSize >= data_size &&
                address <= CRYPTO_BACKUP_AREA_SIZE && data_size <= CRYPTO_BACKUP_AREA_SIZE - address;
    }
    if (!valid) {
        ORVO_LOG_W(kTag, "Refusing write of %lu bytes at 0x%08lx in a command of %u bytes",
                   static_cast<unsigned long>(data_size), static_cast<unsigned long>(address),
                   static_cast<unsigned>(size));
        crypto_backup_server_answer(event, CryptoBackupCmdNack);
        return;
    }
    sl_status_t status = SL_STATUS_OK;
    // A zero-length block writes nothing but is still acknowledged with Ask.
    if (data_size > 0) {
        // The lock is held only around the flash write itself.
        const orvo_hal::CommonFlashLock lock;
        status = sl_si91x_command_to_write_common_flash(address, command + kWriteHeaderSize, data_size, 0);
    }
    if (status != SL_STATUS_OK) {
        ORVO_LOG_E(kTag, "Failed to write to NWP flash: 0x%08lx", static_cast<unsigned long>(status));
        crypto_backup_server_answer(event, CryptoBackupCmdNack);
        return;
    }
    crypto_backup_server_answer(event, CryptoBackupCmdAsk);
}

void crypto_backup_server_wipe(CryptoBackupEvent* event) {
    ORVO_LOG_I(kTag, "User Data Wipe command received");
    sl_status_t status;
    {
        const orvo_hal::CommonFlashLock lock;
        // Covers the whole area with no data pointer, and its last argument is 1 where a block
        // write passes 0.
        status = sl_si91x_command_to_write_common_flash(0, nullptr, CRYPTO_BACKUP_AREA_SIZE, 1);
    }
    if (status != SL_STATUS_OK) {
        ORVO_LOG_E(kTag, "Failed to wipe NWP flash: 0x%08lx", static_cast<unsigned long>(status));
        crypto_backup_server_answer(event, CryptoBackupCmdNack);
        return;
    }
    crypto_backup_server_answer(event, CryptoBackupCmdAsk);
    ORVO_LOG_I(kTag, "Wiped NWP flash");
}

void crypto_backup_server_run(CryptoBackupEvent* event, const uint8_t* command, size_t size) {
    // Even the command itself is missing.
    if (size < kCmdSize) {
        ORVO_LOG_W(kTag, "Refusing command of %u bytes", static_cast<unsigned>(size));
        crypto_backup_server_answer(event, CryptoBackupCmdNack);
        return;
    }
    uint32_t cmd = 0;
    // Copied rather than cast, so it does not matter how the buffer is aligned.
    memcpy(&cmd, command, sizeof cmd);
    ORVO_LOG_D(kTag, "Cmd: %d", static_cast<int>(cmd));
    switch (cmd) {
        case CryptoBackupCmdRead:
            crypto_backup_server_read(event);
            break;
        case CryptoBackupCmdWrite:
            crypto_backup_server_write(event, command, size);
            break;
        // Init and Deinit are only acknowledged; nothing else is done for them here.
        case CryptoBackupCmdNwpInit:
            ORVO_LOG_I(kTag, "NWP Init command received");
            crypto_backup_server_answer(event, CryptoBackupCmdAsk);
            break;
        case CryptoBackupCmdNwpDeinit:
            ORVO_LOG_I(kTag, "NWP Deinit command received");
            crypto_backup_server_answer(event, CryptoBackupCmdAsk);
            break;
        case CryptoBackupCmdUserDataWipe:
            crypto_backup_server_wipe(event);
            break;
        default:
            ORVO_LOG_E(kTag, "Unknown command: %d", static_cast<int>(cmd));
            // An unknown command gets Error (0xFFFFFFFF) rather than Nack.
            crypto_backup_server_answer(event, CryptoBackupCmdError);
            break;
    }
}

int32_t crypto_backup_server_thread_callback(void* context) {
    auto* server = static_cast<CryptoBackupServer*>(context);
    ORVO_LOG_D(kTag, "Start");
    // The network processor answers flash commands only once it has been started.
    orvo_record_open("wifi");
    // The 524-byte event lives on the heap rather than on the 2048-byte thread stack.
    auto* event = static_cast<CryptoBackupEvent*>(malloc(sizeof(CryptoBackupEvent)));
    crypto_backup_server_run(event, server->buffer, server->buffer_size);
    // Blocks of the key area pass through it.
    memset(event, 0, sizeof *event);
    free(event);
    ORVO_LOG_D(kTag, "Stopping thread");
    orvo_record_close("wifi");
    return 0;
}

// The reclaim loop reports the thread's end: the next command may start.
void crypto_backup_server_thread_state_callback(OrvoThread* thread, OrvoThreadState state, void* context) {
    // Only the Stopped state matters; other state changes are ignored.
    if (state != OrvoThreadStateStopped) return;
    auto* server = static_cast<CryptoBackupServer*>(context);
    orvo_thread_free(thread);
    ORVO_LOG_D(kTag, "Stop");
    // The copy is cleared before it is freed, since write commands carry blocks of the key area.
    memset(server->buffer, 0, server->buffer_size);
    free(server->buffer);
    server->buffer = nullptr;
    server->buffer_size = 0;
    // Released last, after the buffer is gone, so the next receive callback never writes into a
    // buffer that is still in use.
    orvo_check(orvo_semaphore_release(server->access_semaphore) == OrvoStatusOk);
}

void crypto_backup_server_startup(CryptoBackupServer* server) {
    OrvoThread* thread =
        orvo_thread_alloc_ex("CryptoBackup", kThreadStackSize, crypto_backup_server_thread_callback, server);
    // The state callback gets the server as its context, the same pointer the thread body
    // receives.
    orvo_thread_set_state_callback(thread, crypto_backup_server_thread_state_callback);
    orvo_thread_set_state_context(thread, server);
    ORVO_LOG_T(kTag, "Starting thread");
    orvo_thread_start(thread);
}

// The link's receive thread: waits while a command runs (which holds the link back), then hands the frame
// to a new command thread.
void crypto_backup_server_rx_callback(const uint8_t* data, size_t size, void* context) {
    auto* server = static_cast<CryptoBackupServer*>(context);
    // Blocks the receive thread until the previous command thread has fully stopped.
    orvo_check(orvo_semaphore_acquire(server->access_semaphore, OrvoWaitForever) == OrvoStatusOk);
    // An empty frame still gets a command thread, which refuses it.
    server->buffer = static_cast<uint8_t*>(malloc(size > 0 ? size : 1));
    // The copy outlives the callback's data, which the command thread reads later.
    memcpy(server->buffer, data, size);
    server->buffer_size = size;
    crypto_backup_server_startup(server);
}

}  // namespace

extern "C" void crypto_backup_server_init(void) {
    ORVO_LOG_I(kTag, "Server Init");
    // Max 1, initial 1: the first frame passes at once, and each later one waits for the previous
    // command to end.
    crypto_backup_server.access_semaphore = orvo_semaphore_alloc(1, 1);
    crypto_backup_server.intercom = static_cast<Intercom*>(orvo_record_open("intercom"));
    intercom_set_rx_callback(crypto_backup_server.intercom, IntercomChannelCryptoBackup,
                             crypto_backup_server_rx_callback, &crypto_backup_server);
}
