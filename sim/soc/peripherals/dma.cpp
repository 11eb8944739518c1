/*
 * Models a micro-DMA controller as a register block. Firmware sets a descriptor table base and
 * per-channel enable, mask, alternate and priority bits. Channels then move items one at a time,
 * either while a peripheral holds a request raised through set_request or after a software
 * request. Each item's source, destination and count come from a 16-byte descriptor at the table
 * base plus 16 times the channel. move copies the item through the memory window or the CPU bus,
 * and the descriptor is written back with its count reduced. The last item clears the cycle field
 * and raises the done line; any failure disables the channel and raises the error line.
 */
#include "sim/soc/dma.h"

#include <cstring>

#include "chip_peripherals.h"
#include "sim/soc/clocks.h"
#include "sim/soc/memory_window.h"

namespace sim::soc {
namespace {

constexpr uint32_t kChannels = CHIP_UDMA_CHANNEL_COUNT;
// Bus cycles one item of a memory-to-memory transfer takes (read and write).
constexpr uint64_t kCyclesPerItem = 4;

// Extracts the descriptor control field holding the number of items still to move, minus one.
uint32_t n_minus_1(uint32_t control) {
    return (control & CHIP_UDMA_CTRL_N_MINUS_1_MASK) >> CHIP_UDMA_CTRL_N_MINUS_1_SHIFT;
}

}  // namespace

Dma::Dma(Cpu& cpu, Clocks& clocks)
    : RegisterBlock(cpu, CHIP_UDMA_BASE, 0x1000, "udma"),
      clocks_(clocks),
      done_line_(cpu, CHIP_IRQ_UDMA),
      error_line_(cpu, CHIP_IRQ_UDMA_ERROR) {}

// Cancels pending software transfers, whose callbacks capture this, so they are not left scheduled
// past destruction.
Dma::~Dma() {
    for (auto id : software_)
        if (id) sim_.cancel(id);
}

bool Dma::interface_clocked() const {
    return clocks_.soc_gate(CHIP_SOC_GATE_UDMA_HCLK);
}

// Data moves only while all three are set: the controller enable bit (bit 0 of config_), the
// interface clock gate and the channel's own enable bit.
bool Dma::runnable(unsigned channel) const {
    return (config_ & 1u) && interface_clocked() && (enabled_ & (1u << channel));
}

uint32_t Dma::read_register(uint32_t offset) {
    switch (offset + base()) {
        case CHIP_UDMA_STATUS:
            // Bit 0 mirrors the controller enable, and bits 16 upward report the highest channel
            // index.
            return (config_ & 1u) | ((kChannels - 1) << 16);
        case CHIP_UDMA_CONFIG:
            return config_;
        case CHIP_UDMA_CTRL_BASE_PTR:
            return base_pointer_;
        case CHIP_UDMA_ALT_CTRL_BASE_PTR:
            // The alternate table is not stored; it is reported at a fixed offset from the primary
            // base.
            return base_pointer_ + CHIP_UDMA_ALT_OFFSET;
        case CHIP_UDMA_USEBURST_SET:
            return useburst_;
        case CHIP_UDMA_REQ_MASK_SET:
            return request_mask_;
        case CHIP_UDMA_ENABLE_SET:
            return enabled_;
        case CHIP_UDMA_PRI_ALT_SET:
            return alternate_;
        case CHIP_UDMA_PRIORITY_SET:
            return priority_;
        case CHIP_UDMA_ERR_CLR:
            return error_ ? 1u : 0u;
        case CHIP_UDMA_DONE_STATUS:
            return done_;
        default:
            return 0;
    }
}

void Dma::write_register(uint32_t offset, uint32_t value, unsigned) {
    switch (offset + base()) {
        case CHIP_UDMA_CONFIG:
            config_ = value & 1u;
            break;
        case CHIP_UDMA_CTRL_BASE_PTR:
            // Clearing the low ten bits keeps the table base 1024-byte aligned; writing 0x2345
            // stores 0x2000.
            base_pointer_ = value & ~0x3FFu;
            break;
        case CHIP_UDMA_SW_REQUEST:
            // Each set bit starts a software transfer on that channel; a value of 0x5 starts
            // channels 0 and 2.
            for (unsigned channel = 0; channel < kChannels; ++channel)
                if (value & (1u << channel)) run_software(channel);
            break;
        case CHIP_UDMA_USEBURST_SET:
            // SET/CLR register pairs change only the bits written as one; zero bits leave the
            // other channels untouched.
            useburst_ |= value;
            break;
        case CHIP_UDMA_USEBURST_CLR:
            useburst_ &= ~value;
            break;
        case CHIP_UDMA_REQ_MASK_SET:
            request_mask_ |= value;
            break;
        case CHIP_UDMA_REQ_MASK_CLR:
            request_mask_ &= ~value;
            break;
        case CHIP_UDMA_ENABLE_SET:
            enabled_ |= value;
            break;
        case CHIP_UDMA_ENABLE_CLR:
            // Disabling a channel also cancels its pending software transfer. The zeroed slot lets
            // service and run_software treat the channel as free again.
            enabled_ &= ~value;
            for (unsigned channel = 0; channel < kChannels; ++channel) {
                if ((value & (1u << channel)) && software_[channel]) {
                    sim_.cancel(software_[channel]);
                    software_[channel] = 0;
                }
            }
            break;
        case CHIP_UDMA_PRI_ALT_SET:
            alternate_ |= value;
            break;
        case CHIP_UDMA_PRI_ALT_CLR:
            alternate_ &= ~value;
            break;
        case CHIP_UDMA_PRIORITY_SET:
            priority_ |= value;
            break;
        case CHIP_UDMA_PRIORITY_CLR:
            priority_ &= ~value;
            break;
        case CHIP_UDMA_ERR_CLR:
            // Only a 1 in bit 0 clears the error, but the line is refreshed on every write.
            if (value & 1u) error_ = false;
            error_line_.update(error_);
            break;
        case CHIP_UDMA_DONE_STATUS:
            // Write-one-to-clear: the done line stays asserted while any channel's done bit
            // remains.
            done_ &= ~value;
            done_line_.update(done_ != 0);
            break;
        default:
            // Unrecognised offsets return here without retrying held requests.
            return;
    }
    // A recognised write may have made a held request serviceable, for example by unmasking or
    // enabling a channel, so every requested channel is retried.
    kick();
}

// Records a peripheral's request level. An active request is serviced at once; dropping it only
// clears the bit, which ends a running service loop at its next check.
void Dma::set_request(unsigned channel, bool active) {
    const uint32_t bit = 1u << channel;
    requests_ = active ? requests_ | bit : requests_ & ~bit;
    if (active) service(channel);
}

void Dma::kick() {
    for (unsigned channel = 0; channel < kChannels; ++channel)
        if (requests_ & (1u << channel)) service(channel);
}

void Dma::service(unsigned channel) {
    const uint32_t bit = 1u << channel;
    if (servicing_ & bit) return;  // the peripheral answered an item of this very channel
    servicing_ |= bit;
    // Stops when the request drops, the channel is masked or disabled, a software transfer becomes
    // pending, or transfer_item reports no further progress.
    while (runnable(channel) && (requests_ & bit) && !(request_mask_ & bit) && !software_[channel]) {
        if (!transfer_item(channel)) break;
    }
    servicing_ &= ~bit;
}

// Ignored if the channel cannot run or already has a software transfer pending. Otherwise the
// whole transfer is scheduled after items × kCyclesPerItem core cycles: N_MINUS_1 = 15 gives 16
// items, 64 cycles.
void Dma::run_software(unsigned channel) {
    if (!runnable(channel) || software_[channel]) return;
    const uint8_t* d = descriptor(channel);
    if (!d) {
        fail(channel, "descriptor table outside memory");
        return;
    }
    uint32_t control;
    memcpy(&control, d + 8, 4);
    const uint64_t items = n_minus_1(control) + 1;
    software_[channel] = sim_.after(items * kCyclesPerItem * kSecond / kCoreClockHz, [this, channel] {
        // The slot is cleared first so that request-driven servicing is no longer blocked once the
        // callback runs.
        software_[channel] = 0;
        while (runnable(channel) && transfer_item(channel)) {
        }
    });
}

// With base_pointer_ 0x400 and the alternate bit clear, channel 3's descriptor lies at 0x430. The
// result is null when that address has no host memory behind it.
uint8_t* Dma::descriptor(unsigned channel) {
    const uint32_t table = base_pointer_ + ((alternate_ & (1u << channel)) ? CHIP_UDMA_ALT_OFFSET : 0);
    return host_memory_at(table + 16 * channel);
}

// Descriptor words at offsets 0, 4 and 8 hold the source end, destination end and control. The
// result is true only when more items remain and the channel should continue.
bool Dma::transfer_item(unsigned channel) {
    uint8_t* d = descriptor(channel);
    if (!d) return fail(channel, "descriptor table outside memory");
    uint32_t src_end, dst_end, control;
    memcpy(&src_end, d, 4);
    memcpy(&dst_end, d + 4, 4);
    memcpy(&control, d + 8, 4);

    const uint32_t cycle = control & CHIP_UDMA_CTRL_CYCLE_MASK;
    if (cycle == 0) {
        enabled_ &= ~(1u << channel);  // a stopped descriptor: nothing to do, the channel turns itself off
        return false;
    }
    // Only cycle types 1 and 2 are handled; any other nonzero type fails the channel.
    if (cycle != 1 && cycle != 2) return fail(channel, "unsupported cycle type");
    const uint32_t src_size = (control >> CHIP_UDMA_CTRL_SRC_SIZE_SHIFT) & 3u;
    const uint32_t dst_size = (control >> CHIP_UDMA_CTRL_DST_SIZE_SHIFT) & 3u;
    // Sizes 0, 1 and 2 mean 1, 2 and 4 bytes; size 3, or different source and destination sizes,
    // fail the channel.
    if (src_size == 3 || src_size != dst_size) return fail(channel, "bad item size");
    const uint32_t src_inc = (control >> CHIP_UDMA_CTRL_SRC_INC_SHIFT) & 3u;
    const uint32_t dst_inc = (control >> CHIP_UDMA_CTRL_DST_INC_SHIFT) & 3u;

    // Descriptors hold end addresses: the current item lies `remaining - 1` steps before the end.
    const uint32_t remaining = n_minus_1(control) + 1;
    // Increment 3 keeps the address fixed; otherwise each step is 1 << inc bytes. With dst_end
    // 0x100, inc 2 and 4 remaining, the item goes to 0x100 - 3×4 = 0xF4, and the last one goes to
    // 0x100.
    const uint32_t src = src_inc == 3 ? src_end : src_end - ((remaining - 1) << src_inc);
    const uint32_t dst = dst_inc == 3 ? dst_end : dst_end - ((remaining - 1) << dst_inc);
    if (!move(src, dst, 1u << src_size)) return fail(channel, "bus error");

    // Re-read: the peripheral's answer may have restarted or stopped the channel meanwhile.
    if (!(enabled_ & (1u << channel))) return false;
    // On the last item, both count and cycle are cleared, so a later run finds a stopped
    // descriptor.
    if (remaining == 1) {
        control &= ~(CHIP_UDMA_CTRL_N_MINUS_1_MASK | CHIP_UDMA_CTRL_CYCLE_MASK);
        memcpy(d + 8, &control, 4);
        complete(channel);
        return false;
    }
    // Otherwise the count is written back one lower; an N_MINUS_1 of 5 becomes 4.
    control =
        (control & ~CHIP_UDMA_CTRL_N_MINUS_1_MASK) | ((remaining - 2) << CHIP_UDMA_CTRL_N_MINUS_1_SHIFT);
    memcpy(d + 8, &control, 4);
    return true;
}

// Window addresses are checked at both their first and last byte before host memory is copied.
// Other addresses go through the device the CPU bus finds. Fails if either side is unmapped or the
// bus-master scope reports an error.
bool Dma::move(uint32_t from, uint32_t to, unsigned size) {
    OtherBusMaster master;
    uint32_t value = 0;
    if (in_memory_window(from)) {
        const uint8_t* p = host_memory_at(from);
        if (!p || !host_memory_at(from + size - 1)) return false;
        memcpy(&value, p, size);
    } else {
        uint32_t offset;
        Device* device = cpu_.bus().find(from, &offset);
        if (!device) return false;
        value = device->read(offset, size);
        // Device reads narrower than a word are masked to their width; a 2-byte read keeps the low
        // 0xFFFF.
        if (size < 4) value &= (1u << (8 * size)) - 1;
    }
    if (in_memory_window(to)) {
        uint8_t* p = host_memory_at(to);
        if (!p || !host_memory_at(to + size - 1)) return false;
        memcpy(p, &value, size);
    } else {
        uint32_t offset;
        Device* device = cpu_.bus().find(to, &offset);
        if (!device) return false;
        device->write(offset, value, size);
    }
    return !master.take_error();
}

void Dma::complete(unsigned channel) {
    enabled_ &= ~(1u << channel);
    done_ |= 1u << channel;
    done_line_.update(true);
}

// Returns false so callers can return its result directly as "no further progress".
bool Dma::fail(unsigned channel, const char* why) {
    enabled_ &= ~(1u << channel);
    error_ = true;
    sim_.trace("udma channel " + std::to_string(channel) + ": " + why);
    error_line_.update(true);
    return false;
}

}  // namespace sim::soc
