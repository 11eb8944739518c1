// Stream buffers: one writer, one reader; a blocked reader wakes once the trigger level is reached.
#include "stream_buffer.h"

#include <algorithm>
#include <cstring>

#include "kernel.h"

namespace sim::rtos {
namespace {

// Lives inside the caller's StaticStreamBuffer_t (see the static_assert below) and is built there
// with placement new. The bytes held are the `available` bytes starting at `head` in a ring of
// size + 1 bytes. Because `available` never exceeds `size`, one ring byte always stays unused.
struct StreamBuffer {
    static constexpr uint32_t kMagic = 0x57EA3B0F;
    // Set by the constructor and cleared by vStreamBufferDelete, so stream_of rejects a handle to
    // a deleted buffer.
    uint32_t magic = kMagic;
    uint8_t* storage = nullptr;
    size_t size = 0;  // capacity in bytes (the storage holds one byte more)
    // Bytes a blocked reader waits for before it is woken. A requested level of 0 is stored as 1.
    size_t trigger = 1;
    size_t head = 0;  // next byte to read
    // Bytes currently held, from 0 to `size`. The write position is derived from this and `head`,
    // not stored.
    size_t available = 0;
    // Each list holds at most one task: send and receive fail when a second writer or reader would
    // block.
    WaitList sender;
    WaitList receiver;
};

static_assert(sizeof(StreamBuffer) <= sizeof(StaticStreamBuffer_t), "StaticStreamBuffer_t too small");

// Turns a public handle back into the buffer, failing on null or on a handle whose magic does not
// match.
StreamBuffer* stream_of(StreamBufferHandle_t handle) {
    auto* sb = reinterpret_cast<StreamBuffer*>(handle);
    if (!sb || sb->magic != StreamBuffer::kMagic) Scheduler::get().fail("not a stream buffer");
    return sb;
}

size_t ring_size(const StreamBuffer* sb) {
    return sb->size + 1;
}

// Copies min(length, free space) bytes and returns that count, so a write can be partial or zero.
// At the end of the ring the copy wraps, in at most two chunks. Example: size 4 (ring 5), head 3,
// available 1, length 5 gives n = 3 and tail = 4. One byte goes to index 4, then two to indices 0
// and 1, and available becomes 4.
size_t write_bytes(StreamBuffer* sb, const uint8_t* data, size_t length) {
    const size_t n = std::min(length, sb->size - sb->available);
    size_t tail = (sb->head + sb->available) % ring_size(sb);
    for (size_t done = 0; done < n;) {
        const size_t chunk = std::min(n - done, ring_size(sb) - tail);
        memcpy(sb->storage + tail, data + done, chunk);
        done += chunk;
        tail = (tail + chunk) % ring_size(sb);
    }
    sb->available += n;
    return n;
}

// Mirror of write_bytes: copies up to `available` bytes from head, wrapping at the ring end, and
// moves head past them.
size_t read_bytes(StreamBuffer* sb, uint8_t* data, size_t length) {
    const size_t n = std::min(length, sb->available);
    for (size_t done = 0; done < n;) {
        const size_t chunk = std::min(n - done, ring_size(sb) - sb->head);
        memcpy(data + done, sb->storage + sb->head, chunk);
        done += chunk;
        sb->head = (sb->head + chunk) % ring_size(sb);
    }
    sb->available -= n;
    return n;
}

// Wakes only the first waiter. Its result becomes the caller's woke flag, which the ISR variants
// report to the firmware.
bool wake(WaitList& list) {
    return !list.empty() && Scheduler::get().wake(list.first(), false);
}

// A request larger than the capacity is capped at `size`, so it waits for a fully empty buffer
// rather than forever. Example: size 8, available 6, length 5 gives wanted 5 with 2 bytes free, so
// the writer blocks until a read frees 3 more. After waiting, or on time-out, it writes whatever
// fits, which may be fewer bytes than asked.
size_t send(StreamBuffer* sb, const void* data, size_t length, TickType_t timeout, bool* woke) {
    Scheduler& s = Scheduler::get();
    const size_t wanted = std::min(length, sb->size);
    const uint64_t deadline = s.deadline(timeout);
    // Rechecked after every wake, since a wake means only that some bytes were read, not that
    // enough space is free. A timeout of 0 never blocks.
    while (timeout != 0 && sb->size - sb->available < wanted && s.tick() < deadline) {
        if (!sb->sender.empty()) s.fail("two writers blocked on one stream buffer");
        s.block(&sb->sender, deadline);
    }
    const size_t written = write_bytes(sb, static_cast<const uint8_t*>(data), length);
    *woke = written && sb->available >= sb->trigger && wake(sb->receiver);
    return written;
}

// Blocks only when the buffer is empty and a timeout was given. Once bytes are present it returns
// at once with up to `length` of them, even below the trigger level. After a time-out it returns
// whatever arrived, possibly 0 bytes.
size_t receive(StreamBuffer* sb, void* data, size_t length, TickType_t timeout, bool* woke) {
    Scheduler& s = Scheduler::get();
    const uint64_t deadline = s.deadline(timeout);
    // A blocked reader is woken by the writer once the trigger level is reached, or by its time-out.
    if (sb->available == 0 && timeout != 0) {
        if (!sb->receiver.empty()) s.fail("two readers blocked on one stream buffer");
        while (sb->available < sb->trigger && s.tick() < deadline)
            s.block(&sb->receiver, deadline);
    }
    const size_t read = read_bytes(sb, static_cast<uint8_t*>(data), length);
    *woke = read && wake(sb->sender);
    return read;
}

}  // namespace
}  // namespace sim::rtos

using namespace sim::rtos;

extern "C" {

// The caller owns both the control block and the storage. Because of the spare ring byte, the
// storage must hold size + 1 bytes.
StreamBufferHandle_t xStreamBufferCreateStatic(size_t size, size_t trigger_level, uint8_t* storage,
                                               StaticStreamBuffer_t* buffer) {
    Scheduler& s = Scheduler::get();
    if (!storage || !buffer || size == 0) s.fail("stream buffer without storage");
    if (trigger_level > size) s.fail("stream buffer trigger level above its size");
    auto* sb = new (buffer) StreamBuffer();
    sb->storage = storage;
    sb->size = size;
    sb->trigger = trigger_level ? trigger_level : 1;
    return reinterpret_cast<StreamBufferHandle_t>(sb);
}

// The magic is cleared before destruction so later calls with this handle fail. The caller's
// storage is left untouched.
void vStreamBufferDelete(StreamBufferHandle_t handle) {
    StreamBuffer* sb = stream_of(handle);
    if (!sb->sender.empty() || !sb->receiver.empty())
        Scheduler::get().fail("deleting a stream buffer that a task waits on");
    sb->magic = 0;
    sb->~StreamBuffer();
}

// The task variant may block. Afterwards it yields if a wake made a switch pending, so a woken
// reader can run at once.
size_t xStreamBufferSend(StreamBufferHandle_t handle, const void* data, size_t length, TickType_t timeout) {
    Scheduler& s = Scheduler::get();
    bool woke = false;
    const size_t n = send(stream_of(handle), data, length, timeout, &woke);
    s.yield_if_pending();
    return n;
}

// Never blocks: the timeout is 0. Whether a task was woken is passed back through `woken` for the
// ISR to yield on.
size_t xStreamBufferSendFromISR(StreamBufferHandle_t handle, const void* data, size_t length,
                                BaseType_t* woken) {
    Scheduler& s = Scheduler::get();
    bool woke = false;
    const size_t n = send(stream_of(handle), data, length, 0, &woke);
    s.note_yield_from_isr(woke, woken);
    return n;
}

// Like xStreamBufferSend, a wake of a blocked writer is followed by a yield if one is pending.
size_t xStreamBufferReceive(StreamBufferHandle_t handle, void* data, size_t length, TickType_t timeout) {
    Scheduler& s = Scheduler::get();
    bool woke = false;
    const size_t n = receive(stream_of(handle), data, length, timeout, &woke);
    s.yield_if_pending();
    return n;
}

// Never blocks: the timeout is 0, and a woken writer is reported through `woken`.
size_t xStreamBufferReceiveFromISR(StreamBufferHandle_t handle, void* data, size_t length,
                                   BaseType_t* woken) {
    Scheduler& s = Scheduler::get();
    bool woke = false;
    const size_t n = receive(stream_of(handle), data, length, 0, &woke);
    s.note_yield_from_isr(woke, woken);
    return n;
}

size_t xStreamBufferBytesAvailable(StreamBufferHandle_t handle) {
    return stream_of(handle)->available;
}

// Free space is counted against `size`, not the ring, so the spare byte never shows.
size_t xStreamBufferSpacesAvailable(StreamBufferHandle_t handle) {
    const StreamBuffer* sb = stream_of(handle);
    return sb->size - sb->available;
}

BaseType_t xStreamBufferIsEmpty(StreamBufferHandle_t handle) {
    return stream_of(handle)->available == 0;
}

BaseType_t xStreamBufferIsFull(StreamBufferHandle_t handle) {
    const StreamBuffer* sb = stream_of(handle);
    return sb->available == sb->size;
}

// Refused while any task waits on the buffer. Only the counters are cleared; the stored bytes are
// not overwritten.
BaseType_t xStreamBufferReset(StreamBufferHandle_t handle) {
    StreamBuffer* sb = stream_of(handle);
    if (!sb->sender.empty() || !sb->receiver.empty()) return pdFAIL;
    sb->head = sb->available = 0;
    return pdPASS;
}

// A level of 0 becomes 1 and a level above `size` is refused. A blocked reader compares against
// the new level only when it is next woken.
BaseType_t xStreamBufferSetTriggerLevel(StreamBufferHandle_t handle, size_t trigger_level) {
    StreamBuffer* sb = stream_of(handle);
    if (trigger_level > sb->size) return pdFAIL;
    sb->trigger = trigger_level ? trigger_level : 1;
    return pdPASS;
}

}  // extern "C"
