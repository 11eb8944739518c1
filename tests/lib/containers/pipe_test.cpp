// Pipes: breaking when a side goes, draining after the break, freeing in either order, standard I/O, and
// the event-loop callbacks of a side.
#include "containers/pipe.h"
#include "kernel_fixture.h"
#include "orvo/core/event_loop.h"
#include "orvo/core/event_loop_timer.h"
#include "orvo/core/memmgr.h"

using test::KernelTest;
using ::testing::ElementsAre;

namespace {

std::vector<std::string>* events_of_test = nullptr;
void note(const std::string& event) {
    events_of_test->push_back(event);
}

// Sizes the string to the requested length, then shrinks it to the count pipe_receive returns, so
// a short read comes back as a shorter string: asking for 10 bytes with only "abcd" buffered gives
// a 4-character result.
std::string receive(PipeSide* side, size_t length) {
    std::string data(length, '\0');
    data.resize(pipe_receive(side, data.data(), length));
    return data;
}

class PipeTest : public KernelTest {
  protected:
    // Points the file-level pointer at this fixture's own events, so note() records into the test
    // that is running.
    PipeTest() { events_of_test = &events; }
};

}  // namespace

TEST_F(PipeTest, BytesCrossInBothDirectionsWithEachSidesOwnCapacity) {
    boot([] {
        // Alice's receive buffer is 8 bytes and Bob's is 32, which is why each side's free space
        // below shows the other side's size.
        PipeSideBundle pipe = pipe_alloc_ex({8, 1}, {32, 1});
        EXPECT_EQ(pipe_role(pipe.alices_side), PipeRoleAlice);
        EXPECT_EQ(pipe_role(pipe.bobs_side), PipeRoleBob);
        // What Alice sends lands in Bob's 32-byte receive buffer, and the reverse in Alice's 8 bytes.
        EXPECT_EQ(pipe_spaces_available(pipe.alices_side), 32u);
        // Bob can send at most 8 bytes before Alice has to read.
        EXPECT_EQ(pipe_spaces_available(pipe.bobs_side), 8u);

        EXPECT_EQ(pipe_send(pipe.alices_side, "hello", 5), 5u);
        // Bytes available counts only a side's own receive buffer, so Alice's send shows up on
        // Bob's side and not on hers.
        EXPECT_EQ(pipe_bytes_available(pipe.bobs_side), 5u);
        EXPECT_EQ(pipe_bytes_available(pipe.alices_side), 0u);
        EXPECT_EQ(receive(pipe.bobs_side, 5), "hello");
        EXPECT_EQ(pipe_send(pipe.bobs_side, "hi", 2), 2u);
        EXPECT_EQ(receive(pipe.alices_side, 2), "hi");
        // A zero-length send moves nothing, returns 0 and leaves the pipe open.
        EXPECT_EQ(pipe_send(pipe.alices_side, "", 0), 0u);
        EXPECT_EQ(pipe_state(pipe.alices_side), PipeStateOpen);

        pipe_free(pipe.alices_side);
        pipe_free(pipe.bobs_side);
    });
    expect_clean_end();
}

TEST_F(PipeTest, AfterOneSideGoesTheOtherDrainsWhatIsLeftAndThenReadsShort) {
    boot([] {
        // Each side gets a 16-byte buffer; the short send count of 16 further down depends on
        // this.
        PipeSideBundle pipe = pipe_alloc(16, 1);
        pipe_send(pipe.alices_side, "abcd", 4);
        // Freeing Alice breaks Bob's side at once, but the 4 bytes already in Bob's buffer stay
        // readable.
        pipe_free(pipe.alices_side);
        EXPECT_EQ(pipe_state(pipe.bobs_side), PipeStateBroken);

        const uint32_t start = orvo_get_tick();
        // The read returns the 4 buffered bytes, but only after waiting; the measured 100 ticks is
        // the default check period.
        EXPECT_EQ(receive(pipe.bobs_side, 10), "abcd");
        // Short only once the buffer stayed empty for a whole check period.
        EXPECT_EQ(orvo_get_tick() - start, 100u);

        // With a 20-tick period, an empty read on the broken pipe gives up after 20 ticks instead
        // of 100.
        pipe_set_state_check_period(pipe.bobs_side, 20);
        const uint32_t again = orvo_get_tick();
        EXPECT_EQ(receive(pipe.bobs_side, 1), "");
        EXPECT_EQ(orvo_get_tick() - again, 20u);
        // Nobody reads any more: a send fills the buffer and then gives up.
        std::string big(40, 'x');
        // The count returned is what was accepted: the 16-byte capacity, not the 40 requested and
        // not 0.
        EXPECT_EQ(pipe_send(pipe.bobs_side, big.data(), big.size()), 16u);
        pipe_free(pipe.bobs_side);
    });
    expect_clean_end();
}

TEST_F(PipeTest, FreeingBothSidesInEitherOrderReleasesEverything) {
    boot([] {
        const size_t before = memmgr_get_free_heap();
        PipeSideBundle first = pipe_alloc(64, 1);
        pipe_free(first.alices_side);
        // Heap is still below the baseline after one free, because the pipe's shared memory is
        // held until both sides are gone.
        EXPECT_LT(memmgr_get_free_heap(), before);
        pipe_free(first.bobs_side);
        EXPECT_EQ(memmgr_get_free_heap(), before);

        PipeSideBundle second = pipe_alloc(64, 1);
        // Freeing in the reverse order: Bob first, so Alice is the side that sees the break.
        pipe_free(second.bobs_side);
        EXPECT_EQ(pipe_state(second.alices_side), PipeStateBroken);
        pipe_free(second.alices_side);
        EXPECT_EQ(memmgr_get_free_heap(), before);
    });
    expect_clean_end();
}

TEST_F(PipeTest, ASideInstalledAsStandardInputBlocksUntilACharacterArrives) {
    boot([] {
        // These are static because the thread body is a lambda with no captures, and it can only
        // reach the pipe and the results through statics.
        static PipeSideBundle pipe = pipe_alloc(16, 1);
        static uint32_t got_at = 0;
        static int got = 0;
        OrvoThread* reader = orvo_thread_alloc_ex(
            "Reader", 2048,
            [](void*) -> int32_t {
                // After this call, the reader's getchar reads what Alice sends, and its printf
                // writes into Alice's receive buffer.
                pipe_install_as_stdio(pipe.bobs_side);
                got = orvo_getchar();
                got_at = orvo_get_tick();
                orvo_printf("got %c\n", got);
                return 0;
            },
            nullptr);
        orvo_thread_start(reader);
        orvo_delay_ms(300);
        // A whole 300 ms with nothing sent must not make getchar return, unlike the short read on
        // a broken pipe.
        EXPECT_EQ(got_at, 0u) << "still waiting, well past its 100 ms check period";
        pipe_send(pipe.alices_side, "q", 1);
        // Waiting for the reader's printf output on Alice's side also makes sure got and got_at
        // have been set before they are checked.
        EXPECT_EQ(receive(pipe.alices_side, 6), "got q\n");
        EXPECT_EQ(got, 'q');
        EXPECT_GE(got_at, 300u);
        // Joining before the sides are freed means the reader is done with Bob's side before it is
        // released.
        orvo_thread_join(reader);
        orvo_thread_free(reader);
        pipe_free(pipe.alices_side);
        pipe_free(pipe.bobs_side);
    });
    expect_clean_end();
}

TEST_F(PipeTest, AnAttachedSideReportsDataSpaceAndTheOtherSidesDeparture) {
    boot([] {
        // Each side gets a 4-byte buffer, so a single 4-byte send fills Bob's buffer.
        static PipeSideBundle pipe = pipe_alloc(4, 1);
        OrvoEventLoop* loop = orvo_event_loop_alloc();
        PipeSide* side = pipe.alices_side;
        pipe_attach_to_event_loop(side, loop);
        // The loop is the callback context, so the broken callback can stop it.
        pipe_set_callback_context(side, loop);
        // With no edge flag, this keeps firing while bytes remain, and each call takes one byte,
        // so "ab" produces two separate "data" events.
        pipe_set_data_arrived_callback(
            side,
            [](PipeSide* p, void*) {
                char c = 0;
                pipe_receive(p, &c, 1);
                note(std::string("data ") + c);
            },
            static_cast<OrvoEventLoopEvent>(0));
        // Edge-triggered: once per notification, not for as long as there is room.
        pipe_set_space_freed_callback(
            side, [](PipeSide*, void*) { note("space"); }, OrvoEventLoopEventFlagEdge);
        // Stopping the loop here is what makes orvo_event_loop_run return.
        pipe_set_broken_callback(
            side,
            [](PipeSide*, void* l) {
                note("broken");
                orvo_event_loop_stop(static_cast<OrvoEventLoop*>(l));
            },
            OrvoEventLoopEventFlagEdge);

        // Leaves Alice with no space, so Bob's read of all 4 bytes frees space, and "space" is
        // recorded before any data.
        pipe_send(side, "1234", 4);
        OrvoThread* other = orvo_thread_alloc_ex(
            "Bob", 2048,
            [](void*) -> int32_t {
                char buffer[4];
                pipe_receive(pipe.bobs_side, buffer, 4);
                pipe_send(pipe.bobs_side, "ab", 2);
                // The pause lets both bytes be handled before the free breaks the pipe, so
                // "broken" comes last.
                orvo_delay_ms(10);
                pipe_free(pipe.bobs_side);
                return 0;
            },
            nullptr);
        orvo_thread_start(other);
        orvo_event_loop_run(loop);

        // Detaching has to come before pipe_free; freeing an attached side is one of the fatal
        // misuse cases below.
        pipe_detach_from_event_loop(side);
        orvo_thread_join(other);
        orvo_thread_free(other);
        orvo_event_loop_free(loop);
        pipe_free(side);
    });
    expect_clean_end();
    // Edge triggering gives exactly one "space" event, even though there is still room after each
    // byte is read.
    EXPECT_THAT(events, ElementsAre("space", "data a", "data b", "broken"));
}

// The name labels the case in test names and printouts; misuse runs as the boot body, so it is a
// plain function pointer filled from lambdas with no captures.
struct MisuseCase {
    const char* name;
    void (*misuse)();
};

// Lets googletest print a case by its name instead of its raw bytes.
void PrintTo(const MisuseCase& c, std::ostream* os) {
    *os << c.name;
}

class PipeMisuseTest : public KernelTest, public ::testing::WithParamInterface<MisuseCase> {};

TEST_P(PipeMisuseTest, IsAFatalCheck) {
    // The misuse must halt the kernel through a failed orvo_check, not just return an error.
    boot(GetParam().misuse);
    EXPECT_EQ(halt_reason(), "orvo_check failed");
}

INSTANTIATE_TEST_SUITE_P(
    Pipe, PipeMisuseTest,
    ::testing::Values(MisuseCase{"FreeingAnAttachedSide",
                                 [] {
                                     PipeSideBundle pipe = pipe_alloc(4, 1);
                                     pipe_attach_to_event_loop(pipe.bobs_side, orvo_event_loop_alloc());
                                     pipe_free(pipe.bobs_side);
                                 }},
                      MisuseCase{"AttachingTwice",
                                 [] {
                                     PipeSideBundle pipe = pipe_alloc(4, 1);
                                     OrvoEventLoop* loop = orvo_event_loop_alloc();
                                     pipe_attach_to_event_loop(pipe.bobs_side, loop);
                                     pipe_attach_to_event_loop(pipe.bobs_side, loop);
                                 }},
                      MisuseCase{"ACallbackEventWithADirection",
                                 [] {
                                     PipeSideBundle pipe = pipe_alloc(4, 1);
                                     pipe_attach_to_event_loop(pipe.bobs_side, orvo_event_loop_alloc());
                                     // Callback events accept only flags such as 0 or edge; a
                                     // direction like In is rejected.
                                     pipe_set_data_arrived_callback(
                                         pipe.bobs_side, [](PipeSide*, void*) {}, OrvoEventLoopEventIn);
                                 }}),
    [](const auto& info) { return std::string(info.param.name); });
