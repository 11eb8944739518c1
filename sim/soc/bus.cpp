/*
 * Maps device register ranges by base address and resolves any address to its device and offset
 * within the range; map aborts the process on an overlapping range.
 */
#include "sim/soc/bus.h"

#include <cstdio>
#include <cstdlib>

namespace sim::soc {

void Bus::map(uint32_t base, uint32_t size, Device* device, std::string name) {
    if (find(base, nullptr) || find(base + size - 1, nullptr)) {
        fprintf(stderr, "sim: register range %s at 0x%08x overlaps another\n", name.c_str(), base);
        abort();
    }
    regions_[base] = Region{size, device, std::move(name)};
}

void Bus::unmap(uint32_t base) {
    regions_.erase(base);
}

// upper_bound finds the first region above the address; the one before it is the only candidate.
// Example: with a region at 0x1000 of size 0x100, address 0x1050 gives offset 0x50, while 0x1100
// gives 0x100 >= size and so null.
Device* Bus::find(uint32_t address, uint32_t* offset) const {
    auto it = regions_.upper_bound(address);
    if (it == regions_.begin()) return nullptr;
    --it;
    if (address - it->first >= it->second.size) return nullptr;
    if (offset) *offset = address - it->first;
    return it->second.device;
}

}  // namespace sim::soc
