// The random generator: deterministic from the simulation's seed, silent while stopped.
#include <set>
#include <vector>

#include "soc_fixture.h"

using namespace test;
using sim::ms;

TEST_F(SocTest, RandomValuesFollowTheSeed) {
    // Each call boots a fresh chip with `seed` and returns nine reads: eight while the generator
    // runs (if `start`), then one after it is stopped.
    auto read = [&](uint64_t seed, bool start) {
        std::vector<uint32_t> values;
        boot(
            [&] {
                soc_gate_on(CHIP_SOC_GATE_HWRNG_PCLK);
                if (start) mmio_write32(CHIP_HWRNG_CTRL, CHIP_HWRNG_CTRL_ENABLE);
                for (int i = 0; i < 8; ++i)
                    values.push_back(mmio_read32(CHIP_HWRNG_VALUE));
                // Clearing the control register stops the generator, so the ninth read is expected
                // to be zero.
                mmio_write32(CHIP_HWRNG_CTRL, 0);
                values.push_back(mmio_read32(CHIP_HWRNG_VALUE));
            },
            seed);
        run_for(ms(1));
        return values;
    };
    const std::vector<uint32_t> first = read(1, true);
    EXPECT_EQ(read(1, true), first);
    // A different seed must change at least one of the nine values.
    EXPECT_NE(read(2, true), first);
    EXPECT_EQ(std::set<uint32_t>(first.begin(), first.end() - 1).size(), 8u);  // fresh on every read
    EXPECT_EQ(first.back(), 0u);                                               // stopped
    // Never enabled, every read returns zero.
    EXPECT_EQ(read(1, false), std::vector<uint32_t>(9, 0u));
}
