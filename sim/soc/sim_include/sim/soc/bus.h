// The register bus: peripheral models claim address ranges; the firmware reaches them through mmio_*.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace sim::soc {

class Device {
  public:
    virtual ~Device() = default;
    // `offset` from the start of the device's range; `size` is 1, 2 or 4 bytes.
    virtual uint32_t read(uint32_t offset, unsigned size) = 0;
    virtual void write(uint32_t offset, uint32_t value, unsigned size) = 0;
};

class Bus {
  public:
    void map(uint32_t base, uint32_t size, Device* device, std::string name);
    void unmap(uint32_t base);
    // Null when nothing answers at `address`; `offset` receives the offset inside the device.
    Device* find(uint32_t address, uint32_t* offset) const;

  private:
    struct Region {
        uint32_t size;
        Device* device;
        std::string name;
    };
    std::map<uint32_t, Region> regions_;
};

}  // namespace sim::soc
