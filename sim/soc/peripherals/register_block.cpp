/*
 * Gives each peripheral model its bus mapping and a shared access gate: the constructor maps the
 * block's range and the destructor unmaps it by base. Every read or write first asks the
 * subclass's interface_clocked(). An unclocked block reads as 0 and drops writes. While an
 * OtherBusMaster exists, a refused access sets a file-wide flag that take_error() collects,
 * instead of faulting the processor.
 */
#include "sim/soc/register_block.h"

#include <cstdio>

namespace sim::soc {
namespace {

// A nonzero count means the refused access is charged to another master.
int g_other_masters = 0;
bool g_other_master_error = false;

}  // namespace

RegisterBlock::RegisterBlock(Cpu& cpu, uint32_t base, uint32_t size, std::string name)
    : cpu_(cpu), sim_(cpu.simulation()), base_(base), size_(size), name_(std::move(name)) {
    cpu_.bus().map(base_, size_, this, name_);
}

RegisterBlock::~RegisterBlock() {
    cpu_.bus().unmap(base_);
}

bool RegisterBlock::check_access(uint32_t offset) {
    if (interface_clocked()) return true;
    // An unclocked peripheral does not answer: a bus error for whoever asked.
    if (g_other_masters) {
        g_other_master_error = true;
        return false;
    }
    // The processor fault is raised only while cpu_.on_chip() holds.
    if (cpu_.on_chip()) cpu_.fault(FaultKind::BusError, base_ + offset);
    return false;
}

uint32_t RegisterBlock::read(uint32_t offset, unsigned) {
    if (!check_access(offset)) return 0;
    // Sub-word reads take the aligned word and shift the addressed bytes down: offset 6 reads the
    // word at 4, shifted right by 16.
    return read_register(offset & ~3u) >> (8 * (offset & 3u));
}

void RegisterBlock::write(uint32_t offset, uint32_t value, unsigned size) {
    if (!check_access(offset)) return;
    write_register(offset & ~3u, value << (8 * (offset & 3u)), size);
}

OtherBusMaster::OtherBusMaster() {
    ++g_other_masters;
}
OtherBusMaster::~OtherBusMaster() {
    --g_other_masters;
}

bool OtherBusMaster::take_error() {
    const bool error = g_other_master_error;
    g_other_master_error = false;
    return error;
}

}  // namespace sim::soc
