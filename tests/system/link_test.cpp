// The link between the host and the chip, driven from the host's side: the handshake, frames both ways,
// re-synchronisation, and every way the host can break the rules or fail.
#include <random>

#include "cli_session.h"
#include "device.h"

using test::CliSession;
using test::DeviceTest;

TEST_F(DeviceTest, TheChipSyncsWithTheHostAndASessionRuns) {
    boot();
    as_host([&] {
        ASSERT_TRUE(link_up());
        CliSession cli(link());
        ASSERT_TRUE(cli.open());
        EXPECT_THAT(cli.run("echo hello"), ::testing::HasSubstr("hello"));
        // 100 bytes of output leave as messages of at most 63 bytes.
        const std::string long_word(100, 'x');
        EXPECT_THAT(cli.run("echo " + long_word), ::testing::HasSubstr(long_word));
        for (size_t size : cli.frame_sizes)
            EXPECT_LE(size, 64u);
        cli.disconnect();
        sim::wait(sim::ms(50));
    });
    EXPECT_EQ(link().corrupt_frames(), 0u);
}

TEST_F(DeviceTest, ExitEndsTheSessionAndANewSpawnOpensAFreshOne) {
    boot();
    as_host([&] {
        ASSERT_TRUE(link_up());
        CliSession cli(link());
        ASSERT_TRUE(cli.open());
        cli.type("exit\r");
        EXPECT_FALSE(cli.read_until("never printed", sim::seconds(2)));
        EXPECT_TRUE(cli.disconnected);
        CliSession again(link());
        EXPECT_TRUE(again.open());
        EXPECT_THAT(again.run("uptime"), ::testing::HasSubstr("Uptime"));
    });
}

TEST_F(DeviceTest, ASilentHostIsAskedAgainEveryHalfSecond) {
    boot([](sim::host::Link& link) { link.set_silent(true); });
    as_host([&] {
        sim::wait(sim::seconds(5));
        EXPECT_FALSE(link().in_sync());
        link().set_silent(false);
        EXPECT_TRUE(link_up(sim::seconds(3)));
    });
    // Each attempt takes about a second of waiting for the host, then half a second of pause.
    EXPECT_GE(count_in_log("Initial sync failed, retrying in 500 ms"), 2u);
}

TEST_F(DeviceTest, MalformedCliMessagesAreDroppedAndTheSessionGoesOn) {
    boot();
    as_host([&] {
        ASSERT_TRUE(link_up());
        CliSession cli(link());
        // Before any session: a Disconnect and some Data have nowhere to go.
        cli.disconnect();
        cli.type("ls\r");
        const uint8_t malformed[][4] = {
            {0x85, 'a', 'b', 0},  // claims 5 bytes, carries 3
            {0xC0, 0, 0, 0},      // type 3
            {0x05, 0, 0, 0},      // Spawn with a length
        };
        link().send(CliSession::kChannel, malformed[0], 3);
        link().send(CliSession::kChannel, malformed[1], 1);
        link().send(CliSession::kChannel, malformed[2], 1);
        link().send(15, "nobody listens here", 19);
        ASSERT_TRUE(cli.open());
        cli.spawn();  // while a session is open
        EXPECT_THAT(cli.run("echo still here"), ::testing::HasSubstr("still here"));
    });
}

TEST_F(DeviceTest, AHostResyncInTheMiddleOfTrafficKeepsTheLinkWorking) {
    boot();
    as_host([&] {
        ASSERT_TRUE(link_up());
        CliSession cli(link());
        ASSERT_TRUE(cli.open());
        for (int round = 0; round < 3; ++round) {
            link().request_resync();
            ASSERT_TRUE(
                sim::wait_until([&] { return link().syncs_completed() == 2u + round; }, sim::seconds(3)));
            sim::wait(sim::ms(150));
            EXPECT_THAT(cli.run("echo round " + std::to_string(round)),
                        ::testing::HasSubstr("round " + std::to_string(round)));
        }
    });
}

TEST_F(DeviceTest, ASyncRequestWhileAFrameIsHeldBackWaitsForIt) {
    boot();
    as_host([&] {
        ASSERT_TRUE(link_up());
        CliSession cli(link());
        ASSERT_TRUE(cli.open());
        // Hold the chip's output, ask it to sync while its frame waits, then let the frame go in time.
        link().hold_cts(sim::ms(300));
        cli.type("echo held\r");
        sim::wait(sim::ms(100));
        link().request_resync();
        EXPECT_TRUE(sim::wait_until([&] { return link().syncs_completed() == 2u; }, sim::seconds(3)));
        sim::wait(sim::ms(150));
        EXPECT_THAT(cli.run("echo after"), ::testing::HasSubstr("after"));
    });
}

TEST_F(DeviceTest, ACorruptFrameKillsTheLinkAndTheErrorIsRepeated) {
    boot();
    as_host([&] {
        ASSERT_TRUE(link_up());
        link().send_corrupt_frame(4);
        sim::wait(sim::seconds(11));
    });
    EXPECT_EQ(count_in_log("Corrupted frame received"), 3u);  // at once, after 5 s, after 10 s
    EXPECT_THAT(log(), ::testing::HasSubstr("chan : 4\r\nsize : 7\r\ndata : \r\n63 6F 72 72 75 70 74 "));
}

TEST_F(DeviceTest, AHostThatHoldsTheChipBackForASecondIsDeclaredDead) {
    boot();
    as_host([&] {
        ASSERT_TRUE(link_up());
        CliSession cli(link());
        link().hold_cts(sim::ms(1500));
        cli.spawn();  // the banner cannot leave
        sim::wait(sim::seconds(3));
    });
    EXPECT_EQ(count_in_log("Other side has died"), 1u);
}

TEST_F(DeviceTest, BeforeTheFirstSyncNothingIsSentAndTheLogShowsTheBoot) {
    boot([](sim::host::Link& link) { link.set_silent(true); });
    as_host([&] { sim::wait(sim::seconds(1)); });
    EXPECT_EQ(link().frames_received(), 0u);
    EXPECT_THAT(log(), ::testing::HasSubstr("Starting service IntercomSrv"));
}

TEST_F(DeviceTest, RandomHostTrafficOnEveryChannelNeverHaltsTheChip) {
    boot();
    as_host([&] {
        ASSERT_TRUE(link_up());
        std::mt19937 random(20261216);
        for (int i = 0; i < 300; ++i) {
            const uint8_t channel = static_cast<uint8_t>(random() % 16);
            std::vector<uint8_t> payload(1 + random() % 80);
            for (uint8_t& byte : payload)
                byte = static_cast<uint8_t>(random());
            link().send(channel, payload.data(), payload.size());
            if (i % 20 == 0) sim::wait(sim::ms(5));
        }
        // Well-formed session messages in a random order, with random terminal bytes (keys, escapes,
        // controls).
        for (int i = 0; i < 300; ++i) {
            const unsigned kind = random() % 10;
            if (kind == 0) {
                CliSession(link()).spawn();
            } else if (kind == 1) {
                CliSession(link()).disconnect();
            } else {
                std::string keys(1 + random() % 63, ' ');
                for (char& key : keys)
                    key = static_cast<char>(random() % 128);
                CliSession(link()).type(keys);
            }
            if (i % 10 == 0) sim::wait(sim::ms(20));
        }
        sim::wait(sim::seconds(2));
        // Whatever sessions the noise opened or closed, a clean one still works.
        CliSession cli(link());
        cli.disconnect();
        sim::wait(sim::ms(50));
        link().inbox(CliSession::kChannel).clear();
        ASSERT_TRUE(cli.open());
        EXPECT_THAT(cli.run("echo survived"), ::testing::HasSubstr("survived"));
    });
    EXPECT_EQ(link().corrupt_frames(), 0u);
}

TEST_F(DeviceTest, InputFasterThanTheSessionReadsWaitsForRoomAndTheSessionCanStillBeClosed) {
    boot();
    as_host([&] {
        ASSERT_TRUE(link_up());
        CliSession cli(link());
        ASSERT_TRUE(cli.open());
        // "top" looks at its input about once a second: 1200 keys fill the session pipe (1024 bytes) and
        // wait in the service's stream. The service must wait for room, not spin on the full pipe (a spin
        // would stop virtual time, and this test with it).
        cli.type("top\r");
        sim::wait(sim::ms(100));
        cli.type(std::string(1200, 'a'));
        sim::wait(sim::seconds(3));
        cli.disconnect();
        sim::wait(sim::seconds(2));
        link().inbox(CliSession::kChannel).clear();
        CliSession again(link());
        ASSERT_TRUE(again.open());
        EXPECT_THAT(again.run("echo recovered"), ::testing::HasSubstr("recovered"));
    });
}

TEST_F(DeviceTest, WhatTheShellWroteBeforeItEndedReachesTheHostBeforeTheDisconnect) {
    boot();
    as_host([&] {
        ASSERT_TRUE(link_up());
        CliSession reference(link());
        ASSERT_TRUE(reference.open());
        const std::string greeting = reference.output;
        const std::string listing = reference.run("help");
        reference.type("exit\r");
        reference.read_until("never printed", sim::seconds(2));
        ASSERT_TRUE(reference.disconnected);

        // A script that ends the session in the same message as its last command.
        CliSession script(link());
        ASSERT_TRUE(script.open());
        script.drain();
        const size_t from = script.output.size();
        script.type("help\rexit\r");
        EXPECT_FALSE(script.read_until("never printed", sim::seconds(2)));
        EXPECT_TRUE(script.disconnected);
        EXPECT_EQ(script.output.substr(from), listing + CliSession::kPrompt + "exit\r\n");
        EXPECT_EQ(script.statuses.back(), sim::host::cli::kDisconnect);

        // A session ended at once still gets its whole greeting.
        CliSession brief(link());
        brief.spawn();
        brief.type("exit\r");
        EXPECT_FALSE(brief.read_until("never printed", sim::seconds(2)));
        EXPECT_TRUE(brief.disconnected);
        EXPECT_EQ(brief.output, greeting + "exit\r\n");
    });
}

TEST_F(DeviceTest, ALongPauseOfACommandEndsWithItsSession) {
    boot();
    as_host([&] {
        ASSERT_TRUE(link_up());
        CliSession cli(link());
        ASSERT_TRUE(cli.open());
        cli.type("top 2147483647\r");
        ASSERT_TRUE(cli.read_until("Threads: "));
        sim::wait(sim::ms(500));
        cli.disconnect();
        sim::wait(sim::ms(100));
        link().inbox(CliSession::kChannel).clear();
        // The next session is served at once, not when the pause would have ended.
        CliSession next(link());
        EXPECT_TRUE(next.open(sim::seconds(1)));
    });
}

TEST_F(DeviceTest, ADataMessageWhoseLengthDisagreesWithItsFrameIsDroppedInsideASession) {
    boot();
    as_host([&] {
        ASSERT_TRUE(link_up());
        CliSession cli(link());
        ASSERT_TRUE(cli.open());
        const std::string unknown = cli.run("ho hi");
        // Claims five bytes, carries two: were it taken, "ho hi" would run as "echo hi".
        const uint8_t malformed[] = {0x85, 'e', 'c'};
        link().send(CliSession::kChannel, malformed, sizeof malformed);
        EXPECT_EQ(cli.run("ho hi"), unknown);
    });
}
