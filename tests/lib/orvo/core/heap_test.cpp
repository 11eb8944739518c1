// The firmware heap: block sizes, zeroing and wiping, coalescing, the fatal ends, statistics and per-thread
// accounting.
#include <cstring>
#include <sstream>

#include "kernel_fixture.h"
#include "orvo/core/memmgr.h"
#include "orvo/core/memmgr_heap.h"

using test::KernelTest;
using ::testing::HasSubstr;

namespace {

bool all_zero(const void* data, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    // Checks byte by byte, with no assumption about alignment; size 0 returns true.
    for (size_t i = 0; i < size; i++)
        if (bytes[i]) return false;
    return true;
}

}  // namespace

TEST_F(KernelTest, MallocOfOneByteTakesASixteenByteBlockAndIsZeroed) {
    run_before_scheduler([] {
        const size_t before = memmgr_get_free_heap();
        auto* p = static_cast<uint8_t*>(orvo_heap_malloc(1));
        // Each block is the request rounded up to 8, plus 8 bytes. 1 byte takes 8 + 8 = 16;
        // elsewhere 10 takes 24, 100 takes 112, and 10000 takes 10008.
        EXPECT_EQ(before - memmgr_get_free_heap(), 16u);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u);
        EXPECT_EQ(*p, 0);
        orvo_heap_free(p);
        EXPECT_EQ(memmgr_get_free_heap(), before);
    });
    expect_clean_end();
}

TEST_F(KernelTest, ReleasedMemoryIsWipedAndReallocatedMemoryIsZeroed) {
    run_before_scheduler([] {
        auto* p = static_cast<uint8_t*>(orvo_heap_malloc(100));
        memset(p, 0xA5, 100);
        orvo_heap_free(p);
        // The payload of the released block holds no trace of the data.
        EXPECT_TRUE(all_zero(p, 100));
        auto* q = static_cast<uint8_t*>(orvo_heap_malloc(100));
        EXPECT_EQ(q, p) << "first fit takes the block back";
        EXPECT_TRUE(all_zero(q, 100));
    });
    expect_clean_end();
}

class HeapMergeTest : public KernelTest, public ::testing::WithParamInterface<bool> {};

TEST_P(HeapMergeTest, NeighboursMergeAndTheLargestBlockShowsIt) {
    const bool lower_first = GetParam();
    run_before_scheduler([lower_first] {
        void* a = orvo_heap_malloc(1000);
        void* b = orvo_heap_malloc(2000);
        // Take all the rest, so that the pair is the only free space once released.
        orvo_heap_malloc(memmgr_heap_get_max_free_block() - 8);
        ASSERT_LT(memmgr_heap_get_max_free_block(), 1008u);
        orvo_heap_free(lower_first ? a : b);
        // A block alone shows its size with the header: 1000 + 8 or 2000 + 8.
        EXPECT_EQ(memmgr_heap_get_max_free_block(), lower_first ? 1008u : 2008u);
        orvo_heap_free(lower_first ? b : a);
        EXPECT_EQ(memmgr_heap_get_max_free_block(), 1008u + 2008u);
        // 3016 bytes merged. A 3000-byte request needs 3008, which fits only in the merged block,
        // so the result is a's address.
        EXPECT_EQ(orvo_heap_malloc(3000), a) << "one block again";
    });
    expect_clean_end();
}

INSTANTIATE_TEST_SUITE_P(Heap, HeapMergeTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "LowerFirst" : "UpperFirst"; });

TEST_F(KernelTest, ReallocKeepsTheContentUpToTheSmallerSize) {
    run_before_scheduler([] {
        auto* p = static_cast<char*>(orvo_heap_malloc(10));
        // Copies ten bytes, which is the nine digits plus the terminator, so the string compare
        // works after the grow.
        memcpy(p, "012345678", 10);
        auto* grown = static_cast<char*>(orvo_heap_realloc(p, 100));
        EXPECT_STREQ(grown, "012345678");
        // The 10-byte request had a 16-byte payload, so the part added by the grow starts at
        // offset 16, and its 84 bytes run to the 100 requested.
        EXPECT_TRUE(all_zero(grown + 16, 84)) << "the new part is zeroed";
        auto* shrunk = static_cast<char*>(orvo_heap_realloc(grown, 4));
        EXPECT_EQ(std::string(shrunk, 4), "0123");
        // A size of 0 gives nullptr; the test does not use the pointer afterwards.
        EXPECT_EQ(orvo_heap_realloc(shrunk, 0), nullptr);

        char* copy = orvo_heap_strdup("text");
        EXPECT_STREQ(copy, "text");
        orvo_heap_free(copy);
        // With nullptr, realloc allocates fresh zeroed memory.
        auto* fresh = static_cast<char*>(orvo_heap_realloc(nullptr, 3));
        EXPECT_TRUE(all_zero(fresh, 3));
    });
    expect_clean_end();
}

struct FatalCase {
    const char* name;
    std::function<void()> action;
    // The expected halt reason, which must also appear in the log after the "[main] " prefix.
    const char* message;
};

// Lets the test framework print a case by its name, since a std::function has no readable printed
// form.
void PrintTo(const FatalCase& c, std::ostream* os) {
    *os << c.name;
}

class HeapFatalTest : public KernelTest, public ::testing::WithParamInterface<FatalCase> {};

TEST_P(HeapFatalTest, HaltsWithItsMessage) {
    run_before_scheduler(GetParam().action);
    EXPECT_FALSE(body_done);
    EXPECT_EQ(halt_reason(), GetParam().message);
    EXPECT_THAT(log, HasSubstr(std::string("[main] ") + GetParam().message));
}

INSTANTIATE_TEST_SUITE_P(
    Heap, HeapFatalTest,
    ::testing::Values(
        FatalCase{"ZeroBytes", [] { orvo_heap_malloc(0); }, "malloc(0)"},
        FatalCase{"MoreThanIsFree", [] { orvo_heap_malloc(memmgr_get_free_heap() + 1); }, "out of memory"},
        FatalCase{"NoBlockLargeEnough",
                  [] {
                      // Enough bytes are free in total, but not in one block.
                      void* a = orvo_heap_malloc(memmgr_get_free_heap() / 2);
                      // A fence that keeps the released half apart from the free space after it,
                      // so the free bytes lie in two blocks.
                      orvo_heap_malloc(64);
                      orvo_heap_free(a);
                      // Fewer bytes than are free in total, but more than either of the two blocks
                      // holds.
                      orvo_heap_malloc(memmgr_get_free_heap() - 1000);
                  },
                  "out of memory"},
        FatalCase{"CallocProductOverflows", [] { orvo_heap_calloc(SIZE_MAX / 2, 3); }, "out of memory"},
        FatalCase{"TopBitSet", [] { orvo_heap_malloc(size_t{0x80000000u}); }, "out of memory"},
        FatalCase{"DoubleFree",
                  [] {
                      void* p = orvo_heap_malloc(24);
                      orvo_heap_free(p);
                      // The second free of the same pointer is the fatal step.
                      orvo_heap_free(p);
                  },
                  "FreeRTOS Assert"},
        FatalCase{"FreeInsideABlock",
                  [] {
                      auto* p = static_cast<uint8_t*>(orvo_heap_malloc(64));
                      // Points 16 bytes into a live block and not at its start.
                      orvo_heap_free(p + 16);
                  },
                  "FreeRTOS Assert"},
        FatalCase{"StrdupOfNull", [] { orvo_heap_strdup(nullptr); }, "orvo_check failed"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(KernelTest, ReleasingMemoryOutsideTheHeapHaltsWithoutWritingToIt) {
    // Static so that the captureless body can use it. Its values serve as markers showing that the
    // halting free wrote nothing.
    static uint64_t outside[4] = {0x1111, 0x2222, 0x3333, 0x4444};
    run_before_scheduler([] { orvo_heap_free(&outside[2]); });
    EXPECT_EQ(halt_reason(), "orvo_assert failed");
    EXPECT_EQ(outside[0], 0x1111u);
    EXPECT_EQ(outside[1], 0x2222u);
    // The three words at and before the freed address are unchanged.
    EXPECT_EQ(outside[2], 0x3333u);
}

TEST_F(KernelTest, AllocatingInAnInterruptHalts) {
    // The allocation happens in interrupt context and halts the system.
    boot([] { test::run_in_interrupt([] { orvo_heap_malloc(8); }); });
    EXPECT_EQ(halt_reason(), "memmgt in ISR");
    EXPECT_THAT(log, HasSubstr("[ISR 26] memmgt in ISR"));
}

TEST_F(KernelTest, StatisticsFollowAllocationsAndTheWatermarkStaysLow) {
    run_before_scheduler([] {
        EXPECT_EQ(memmgr_get_total_heap(), size_t{TAVIBOX_HEAP_SIZE});
        const size_t free_before = memmgr_get_free_heap();
        void* big = orvo_heap_malloc(10000);
        const size_t low = memmgr_get_minimum_free_heap();
        // The watermark drops by the 10008-byte block and keeps that low after the free.
        EXPECT_EQ(low, free_before - 10008);
        orvo_heap_free(big);
        EXPECT_EQ(memmgr_get_free_heap(), free_before);
        EXPECT_EQ(memmgr_get_minimum_free_heap(), low);
        // No dedicated pool on this board: pool memory is heap memory that is never returned.
        EXPECT_EQ(memmgr_pool_get_free(), 0u);
        memmgr_alloc_from_pool(100);
        // The pool request of 100 is taken from the heap as a 112-byte block and stays taken.
        EXPECT_EQ(memmgr_get_free_heap(), free_before - 112);
    });
    expect_clean_end();
}

TEST_F(KernelTest, FreeBlocksArePrintedInAddressOrderToTheThreadsOutput) {
    static std::string output;
    boot([] {
        orvo_thread_set_stdout_callback(
            [](const char* data, size_t size, void*) { output.append(data, size); }, nullptr);
        void* a = orvo_heap_malloc(40);
        // Keeps the freed 40-byte block from merging with the free space after it, so it is listed
        // as a 48-byte block.
        void* fence = orvo_heap_malloc(8);
        orvo_heap_free(a);
        memmgr_heap_printf_free_blocks();
        // Flushes so that the buffered output reaches the callback before the boot ends.
        orvo_fflush(stdout);
        (void)fence;
    });
    expect_clean_end();
    // Every line reads "A <hex address> S <decimal size>".
    std::vector<std::pair<uintptr_t, size_t>> blocks;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        char address[32] = {};
        unsigned long size = 0;
        char end = 0;
        // %c catches the character after the size, and three fields prove it exists; getline has
        // already removed the '\n', so that character must be '\r'.
        ASSERT_EQ(sscanf(line.c_str(), "A %31[0-9A-F] S %lu%c", address, &size, &end), 3) << line;
        ASSERT_EQ(end, '\r');
        // At least eight hex digits, so addresses are padded.
        EXPECT_GE(strlen(address), 8u);
        blocks.emplace_back(std::stoull(address, nullptr, 16), size);
    }
    ASSERT_GE(blocks.size(), 2u) << output;
    EXPECT_TRUE(std::is_sorted(blocks.begin(), blocks.end()));
    EXPECT_TRUE(std::any_of(blocks.begin(), blocks.end(), [](const auto& b) { return b.second == 48; }))
        << "the released 40-byte block (with its header)";
}

TEST_F(KernelTest, ThreadAccountingSumsWhatTheThreadStillHolds) {
    boot([this] {
        OrvoThreadId self = orvo_thread_get_current_id();
        // SIZE_MAX marks a thread that is not traced.
        EXPECT_EQ(memmgr_heap_get_thread_memory(self), SIZE_MAX) << "not traced";
        memmgr_heap_enable_thread_trace(self);
        void* a = orvo_heap_malloc(10);   // 24-byte block
        void* b = orvo_heap_malloc(100);  // 112
        void* c = orvo_heap_malloc(1);    // 16
        orvo_heap_free(b);
        // b's 112 bytes no longer count; what remains is a (24) and c (16).
        EXPECT_EQ(memmgr_heap_get_thread_memory(self), 24u + 16u);

        // A block released by another thread no longer counts.
        static void* shared;
        // Static so that the captureless thread body can reach it.
        shared = c;
        OrvoThread* other = orvo_thread_alloc_ex(
            "Other", 1024,
            [](void*) -> int32_t {
                orvo_heap_free(shared);
                return 0;
            },
            nullptr);
        orvo_thread_start(other);
        // The join ensures that the other thread's free has happened before the count is checked.
        orvo_thread_join(other);
        orvo_thread_free(other);
        EXPECT_EQ(memmgr_heap_get_thread_memory(self), 24u);

        memmgr_heap_disable_thread_trace(self);
        // Disabling returns the answer to SIZE_MAX, which is not a count of zero.
        EXPECT_EQ(memmgr_heap_get_thread_memory(self), SIZE_MAX);
        orvo_heap_free(a);
        record("done");
    });
    expect_clean_end();
    EXPECT_THAT(events, ::testing::ElementsAre("done"));
}

TEST_F(KernelTest, TracingAThreadTwiceIsAFatalCheck) {
    boot([] {
        memmgr_heap_enable_thread_trace(orvo_thread_get_current_id());
        // Enabling the trace a second time for the same thread is the fatal check.
        memmgr_heap_enable_thread_trace(orvo_thread_get_current_id());
    });
    EXPECT_EQ(halt_reason(), "orvo_check failed");
}
