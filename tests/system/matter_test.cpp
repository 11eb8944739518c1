// The Matter service as the host and a controller meet it: the frames after boot, the switch mirrored both
// ways, the start-up behaviour across a restart, pairing codes, fabrics and the factory reset, the fail-safe,
// Identify on the status light, a stalled link, and frames that break the channel's rules.
#include <sys/wait.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <tuple>

#include "app/clusters/identify-server/identify-server.h"
#include "app/server/Server.h"
#include "matter_device.h"
#include "zap-generated/Accessors.h"
#include "zap-generated/IMClusterCommandHandler.h"

using sim::ms;
using sim::seconds;
using test::matter::Report;
namespace matter = sim::host::matter;

namespace {

using Status = chip::Protocols::InteractionModel::Status;

class MatterTest : public test::MatterDeviceTest {};

// Right after boot the host must get the switch state first and then the fabric count, both within
// one second of the link coming up. A fresh device has no fabrics, so the count is 0.
TEST_F(MatterTest, AfterBootTheHostGetsTheSwitchAndThenTheFabricCount) {
    // start() boots the chip. The host's side of the test then runs inside as_host.
    start();
    as_host([&] {
        ASSERT_TRUE(link_ready());
        // reports_within gathers every report that arrives in the window, in order. Equality
        // therefore checks the order and also that nothing else arrived.
        EXPECT_EQ(reports_within(seconds(1)), (std::vector<std::string>{"switch off", "fabrics 0"}));
    });
}

// The device reports a change of the switch, not each frame. A repeated value or a different
// nonzero byte for "on" gives no echo.
TEST_F(MatterTest, TheHostsSwitchStateIsEchoedOnceWhenItChangesAndAnyNonzeroByteMeansOn) {
    start();
    as_host([&] {
        ASSERT_TRUE(link_ready());
        // Drains the boot's "switch off" and "fabrics 0" so they do not show up in the first
        // expectation below.
        reports_within(ms(500));
        // Off to on is a change, so exactly one "switch on" comes back.
        send(matter::encode_switch_state(1));
        EXPECT_EQ(reports_within(ms(500)), (std::vector<std::string>{"switch on"}));
        // 1 and then 0x7F both mean on while the switch is already on, so neither frame should
        // produce a report.
        send(matter::encode_switch_state(1));
        send(matter::encode_switch_state(0x7F));  // still on: nothing changes
        EXPECT_TRUE(reports_within(ms(500)).empty());
        // Off (0) and then on (0xFF) are two real changes, so two reports arrive in the order the
        // frames were sent.
        send(matter::encode_switch_state(0));
        send(matter::encode_switch_state(0xFF));
        EXPECT_EQ(reports_within(ms(500)), (std::vector<std::string>{"switch off", "switch on"}));
    });
}

// The start-up behaviour the host sets, and what the switch is after a restart of the chip with the state
// it was in.
struct StartupCase {
    // The case name becomes the gtest parameter name through the lambda passed to
    // INSTANTIATE_TEST_SUITE_P.
    const char* name;
    uint8_t mode;  // sent by the host
    bool before;   // the switch before the restart
    int stored;    // StartUpOnOff read back: 0..2, or -1 for null
    bool after;    // the switch after the restart
};

// Combines the device fixture with gtest's parameter interface, so each StartupCase runs as its
// own test.
class MatterStartupTest : public test::MatterDeviceTest, public ::testing::WithParamInterface<StartupCase> {};

// Sets the switch and the start-up mode in the chip's first life and reads the stored mode back
// through the stack. It then boots again and checks the switch that the stored mode produced.
TEST_P(MatterStartupTest, TheModeIsStoredAndAppliedAtTheNextBoot) {
    // The parameter is copied, so the lambdas below capture a local value.
    const StartupCase c = GetParam();
    // first_life's result is asserted, so a first run that did not get through stops the test
    // before the restart is judged.
    ASSERT_TRUE(first_life([&] {
        ASSERT_TRUE(link_ready());
        reports_within(ms(500));
        // The switch is sent before the mode, so the state the chip is restarted with is the
        // case's `before`.
        send(matter::encode_switch_state(c.before ? 1 : 0));
        send(matter::encode_startup_mode(c.mode));
        // Lets both frames be handled and drains any echo. With `before` false the switch is
        // already off, so there is none.
        reports_within(ms(500));
        // -2 is outside both the null marker (-1) and the 0..2 range. A Get that fails leaves a
        // value no case expects, and the EXPECT below then fails.
        int stored = -2;
        // The attribute accessor is called inside as_controller, where the stack's data model is
        // reached.
        ASSERT_TRUE(as_controller([&] {
            chip::app::DataModel::Nullable<chip::app::Clusters::OnOff::StartUpOnOffEnum> value;
            // The read is on endpoint 1. `stored` changes only on Success, with null mapped to -1
            // and the enum to its number.
            if (chip::app::Clusters::OnOff::Attributes::StartUpOnOff::Get(1, value) == Status::Success)
                stored = value.IsNull() ? -1 : static_cast<int>(value.Value());
        }));
        EXPECT_EQ(stored, c.stored);
    }));
    // This second start is the restart; the chip keeps the state its first life left.
    start();
    as_host([&] {
        ASSERT_TRUE(link_ready());
        // Other reports may come before the last two, so only the final pair is checked. ASSERT_GE
        // makes sure index size-2 exists.
        const std::vector<std::string> reports = reports_within(seconds(1));
        // The switch as the start-up behaviour left it, then the fabric count.
        ASSERT_GE(reports.size(), 2u);
        EXPECT_EQ(reports[reports.size() - 2], c.after ? "switch on" : "switch off");
        EXPECT_EQ(reports.back(), "fabrics 0");
    });
}

// Modes 0..2 are stored as given. Both 3 and 255 are stored as null, which keeps the state from
// before the restart. For example, ThreeIsNullAndKeepsIt has before=true and expects after=true,
// while ToggleInvertsIt turns true into false.
INSTANTIATE_TEST_SUITE_P(
    Modes, MatterStartupTest,
    ::testing::Values(StartupCase{"OffTurnsItOff", 0, true, 0, false},
                      StartupCase{"OnTurnsItOn", 1, false, 1, true},
                      StartupCase{"ToggleInvertsIt", 2, true, 2, false},
                      StartupCase{"ThreeIsNullAndKeepsIt", 3, true, -1, true},
                      StartupCase{"TwoFiftyFiveIsNullAndKeepsIt", 255, false, -1, false}),
    [](const ::testing::TestParamInfo<StartupCase>& info) { return std::string(info.param.name); });

// With setup data provisioned, Commission answers with the codes and opens a window. The window is
// checked at 899 s (still open) and at 901 s (shut), which brackets the 900 s limit.
TEST_F(MatterTest, CommissionGivesOnNetworkCodesForTheTestSetupAndOpensTheWindowFor900Seconds) {
    start();
    // The second argument, seconds(1000), raises the host side's time limit so the 901 s of
    // simulated waiting fits inside it.
    as_host(
        [&] {
            ASSERT_TRUE(link_ready());
            // Without this provisioning the codes come back empty and no window opens, as the next
            // test shows.
            provision_identity();
            reports_within(ms(300));
            send(matter::encode_commission());
            // next() returns the device's next frame, which is expected to be the PairingCodes
            // answer to Commission.
            const auto codes = next();
            ASSERT_TRUE(codes);
            ASSERT_EQ(codes->type, matter::Type::PairingCodes);
            EXPECT_EQ(codes->manual_code, "3497-011-2332");
            // rfind with position 0 only matches at the start, so this checks that the QR code
            // begins with "MT:".
            EXPECT_EQ(codes->qr_code.rfind("MT:", 0), 0u) << codes->qr_code;
            // 22 characters: the 3-character prefix plus 19 more.
            EXPECT_EQ(codes->qr_code.size(), 3u + 19u) << codes->qr_code;

            // Starts false, so only a read that ran and saw the window open can pass the check
            // below.
            bool open = false;
            ASSERT_TRUE(as_controller([&] {
                open =
                    chip::Server::GetInstance().GetCommissioningWindowManager().IsCommissioningWindowOpen();
            }));
            EXPECT_TRUE(open);
            bool advertised = false;
            ASSERT_TRUE(as_controller(
                [&] { advertised = chip::Server::GetInstance().GetAdvertisement().commissionable; }));
            EXPECT_TRUE(advertised);
            // 899 s plus the earlier steps stays under 900 s, so the window must still be open.
            sim::wait(seconds(899));
            ASSERT_TRUE(as_controller([&] {
                open =
                    chip::Server::GetInstance().GetCommissioningWindowManager().IsCommissioningWindowOpen();
            }));
            EXPECT_TRUE(open) << "closed before 900 s";
            // Two more seconds pass the 900 s mark, so the window must have closed by itself.
            sim::wait(seconds(2));
            ASSERT_TRUE(as_controller([&] {
                open =
                    chip::Server::GetInstance().GetCommissioningWindowManager().IsCommissioningWindowOpen();
            }));
            EXPECT_FALSE(open) << "still open after 900 s";
        },
        seconds(1000));
}

// Skips provision_identity. Commission still gets an answer, but with empty codes, and the window
// stays shut.
TEST_F(MatterTest, WithoutSetupDataTheCodesAreEmptyAndTheWindowStaysShut) {
    start();
    as_host([&] {
        ASSERT_TRUE(link_ready());
        reports_within(ms(300));
        send(matter::encode_commission());
        const auto codes = next();
        ASSERT_TRUE(codes);
        ASSERT_EQ(codes->type, matter::Type::PairingCodes);
        EXPECT_EQ(codes->manual_code, "");
        EXPECT_EQ(codes->qr_code, "");
        // Starts true, so the EXPECT_FALSE below passes only if the read ran and found the window
        // shut.
        bool open = true;
        ASSERT_TRUE(as_controller([&] {
            open = chip::Server::GetInstance().GetCommissioningWindowManager().IsCommissioningWindowOpen();
        }));
        EXPECT_FALSE(open);
    });
}

// Builds a fabric entry whose ids and root key depend on `id`, so fabrics made from different ids
// differ. For example, fabric(3) has nodeId 0x1003 and rootPublicKey[1] == 3. The key byte takes
// only the low 8 bits of the id.
chip::FabricInfo fabric(uint64_t id) {
    chip::FabricInfo info;
    info.fabricId = id;
    info.nodeId = 0x1000 + id;
    info.vendorId = 0xFFF1;
    info.rootPublicKey[0] = 0x04;
    info.rootPublicKey[1] = static_cast<uint8_t>(id);
    return info;
}

// A frame to the device that is not 284 bytes long or not of a host's type.
std::vector<std::vector<uint8_t>> malformed_frames() {
    // The list mixes frames of a host type with a wrong length, frames of the right length with a
    // type the host never sends, and random frames that are never a valid host frame.
    std::vector<std::vector<uint8_t>> frames;
    // One byte short of 284. Byte 1 is set to 1, so if the length were ignored the frame would
    // read as "on" and cause a report.
    frames.push_back(std::vector<uint8_t>(283, 0));  // SwitchState, short
    frames.back()[1] = 1;
    // One byte too long, also carrying "on".
    frames.push_back(std::vector<uint8_t>(285, 0));  // SwitchState, long
    frames.back()[1] = 1;
    // A two-byte frame, far shorter than any valid one.
    frames.push_back({0, 1});
    // Each of these is 284 bytes long, but its type byte is not one of the host's types.
    for (uint8_t type : {4, 5, 6, 7, 0x80, 0xFF}) {
        frames.push_back(std::vector<uint8_t>(284, 0));
        frames.back()[0] = type;
        frames.back()[1] = 1;
    }
    // A fixed seed makes the 40 random frames the same on every run.
    std::mt19937 random(20);
    for (int i = 0; i < 40; ++i) {
        // Lengths run from 0 to 1019, so a few may happen to be 284.
        std::vector<uint8_t> frame(random() % 1020);
        for (uint8_t& b : frame)
            b = static_cast<uint8_t>(random());
        // A 284-byte frame whose type is below 4 would be a valid host frame, so its type is moved
        // up by 4. For example, 2 becomes 6 and 0 becomes 4.
        if (frame.size() == 284 && frame[0] < 4) frame[0] = static_cast<uint8_t>(4 + frame[0]);
        frames.push_back(frame);
    }
    return frames;
}

TEST_F(MatterTest, FramesOutsideTheProtocolAreNotActedOnAndDoNotHaltTheChip) {
    start();
    as_host([&] {
        ASSERT_TRUE(link_ready());
        reports_within(ms(300));
        // Sent raw with link().send on the Matter channel, not through an encoder, so the bytes
        // reach the device as built.
        for (const auto& frame : malformed_frames())
            link().send(matter::kChannel, frame.data(), frame.size());
        // None of the frames may cause a report, not even one that carries "on" in byte 1.
        EXPECT_TRUE(reports_within(seconds(2)).empty());
        // A valid frame afterwards is still answered, which shows the chip kept running.
        send(matter::encode_switch_state(1));
        EXPECT_EQ(reports_within(ms(500)), (std::vector<std::string>{"switch on"}));
    });
}

// While CTS is held, the Matter thread cannot send its echo or its codes. Frames for the lights
// channel must still be received and acted on during that time.
TEST_F(MatterTest, AStalledLinkHoldsTheMatterThreadButNotReceptionOfOtherChannels) {
    // A pure red to watch for on the light after the StaticColor preset is asked for.
    constexpr sim::world::SeenColour kRed{255, 0, 0};
    start();
    as_host([&] {
        ASSERT_TRUE(link_ready());
        provision_identity();
        reports_within(ms(300));
        // The chip cannot send while CTS is held: the echo and the codes wait in the Matter thread.
        link().hold_cts(ms(600));
        send(matter::encode_switch_state(1));
        send(matter::encode_commission());
        // Gives the device time to receive both Matter frames and get stuck sending before the
        // lights frame goes out.
        sim::wait(ms(50));
        // Colours seen before this moment do not count as answers to the lights request.
        const sim::Time asked = sim::now();
        send_lights(sim::host::lights::encode_run_preset(sim::host::lights::Preset::StaticColor, 0xFF0000));
        sim::wait(ms(200));
        // first_shown returns when red first appeared after `asked`, or nothing if it never did.
        const auto red = first_shown(kRed, asked);
        ASSERT_TRUE(red) << "the link stopped receiving while the Matter thread waited to send";
        // The echo can only leave after CTS is released, so next() is given up to a second.
        const auto echo = next(seconds(1));
        ASSERT_TRUE(echo);
        // The echo arrives later than red did, so the lights command was handled while the Matter
        // thread was stuck.
        EXPECT_GT(sim::now(), *red);
        EXPECT_EQ(matter::describe(*echo), "switch on");
        // The codes queued behind the echo come out after it, in the order the frames were sent.
        const auto codes = next(seconds(1));
        ASSERT_TRUE(codes);
        EXPECT_EQ(codes->manual_code, "3497-011-2332");
    });
}

}  // namespace

namespace {

// A command's fields as a controller encodes them: an anonymous structure of context-tagged unsigned
// integers (1 byte for values below 256, else 2).
std::vector<uint8_t> fields(std::vector<std::pair<uint8_t, uint16_t>> members) {
    // 0x15 opens an anonymous structure and 0x18 closes it. 0x24 and 0x25 are context-tagged
    // unsigned integers of 1 and 2 bytes, written little-endian. For example, fields({{0, 0}, {1,
    // 50}}) gives 15 24 00 00 24 01 32 18. A value of 300 would be written as 25 tag 2C 01.
    std::vector<uint8_t> tlv{0x15};
    for (auto [tag, value] : members) {
        if (value < 256) {
            tlv.insert(tlv.end(), {0x24, tag, static_cast<uint8_t>(value)});
        } else {
            tlv.insert(tlv.end(), {0x25, tag, static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)});
        }
    }
    tlv.push_back(0x18);
    return tlv;
}

// One command handed straight to the stack's dispatcher, with the status the handler must give.
// `what` labels the failure messages.
struct Invoke {
    const char* what;
    chip::EndpointId endpoint;
    chip::ClusterId cluster;
    chip::CommandId command;
    std::vector<uint8_t> tlv;
    Status expected;
};

// Commands go straight to DispatchSingleClusterCommand, not through a session. An unknown cluster,
// an unknown command or bad fields each get their status, and valid commands act on the switch.
TEST_F(MatterTest, InvokedCommandsReachTheirClusterOrGetTheRightStatus) {
    // The failing cases come first so they cannot disturb the switch. Then Toggle turns it on, and
    // OnWithTimedOff keeps it on and turns it off later. The "1.5 s" case carries 15 in tag 1,
    // while the case without tag 2 is refused.
    const Invoke invokes[] = {
        {"Level Control", 1, 0x0008, 0x00, fields({}), Status::UnsupportedCluster},
        {"On/Off command 3", 1, 0x0006, 0x03, fields({}), Status::UnsupportedCommand},
        {"OnWithTimedOff without OffWaitTime", 1, 0x0006, 0x42, fields({{0, 0}, {1, 50}}),
         Status::InvalidCommand},
        {"Toggle with fields that are not a structure",
         1,
         0x0006,
         0x02,
         {0x24, 0x00, 0x01},
         Status::InvalidCommand},
        {"truncated Identify", 1, 0x0003, 0x00, {0x15, 0x25, 0x00, 0x05}, Status::InvalidCommand},
        {"Toggle", 1, 0x0006, 0x02, fields({}), Status::Success},
        {"OnWithTimedOff for 1.5 s", 1, 0x0006, 0x42, fields({{0, 0}, {1, 15}, {2, 0}}), Status::Success},
    };
    start();
    as_host([&] {
        ASSERT_TRUE(link_ready());
        reports_within(ms(300));
        for (const Invoke& invoke : invokes) {
            // A new handler for each command, so Answered() and GetStatus() describe only this
            // one.
            chip::app::CommandHandler handler;
            ASSERT_TRUE(as_controller([&] {
                chip::TLV::TLVReader reader;
                // The reader is given the case's bytes unchanged, so the malformed ones reach the
                // cluster's decoding as they are.
                reader.Init(invoke.tlv.data(), invoke.tlv.size());
                chip::app::ConcreteCommandPath path{invoke.endpoint, invoke.cluster, invoke.command};
                // Endpoint, cluster and command come from the table, so an unknown cluster or
                // command is found by the dispatcher itself.
                chip::app::DispatchSingleClusterCommand(path, reader, &handler);
            }));
            EXPECT_TRUE(handler.Answered()) << invoke.what;
            EXPECT_EQ(handler.GetStatus(), invoke.expected) << invoke.what;
        }
        // Toggle turned it on; the timed on keeps it on and turns it off 1.5 s later.
        EXPECT_EQ(reports_within(seconds(1)), (std::vector<std::string>{"switch on"}));
        // The first one-second window ends before the 1.5 s timer runs out, so "switch off" falls
        // into this second window.
        EXPECT_EQ(reports_within(seconds(1)), (std::vector<std::string>{"switch off"}));
    });
    // The dispatcher's log must name the unknown cluster and command in this padded hex form.
    EXPECT_NE(log().find("Unknown cluster 0x0000_0008"), std::string::npos);
    EXPECT_NE(log().find("Unknown command 0x0000_0003 for cluster 0x0000_0006"), std::string::npos);
}

// Reads the device-type lists of endpoints 0 and 1 and the ClusterRevision of four clusters. It
// also writes StartUpOnOff through the raw data-model interface, once out of range and once with
// its null pattern.
TEST_F(MatterTest, TheDataModelHasTheTabledEndpointsRevisionsAndStartUpRange) {
    start();
    as_host([&] {
        ASSERT_TRUE(link_ready());
        reports_within(ms(300));  // the server is up once the boot's reports came
        std::vector<std::pair<uint32_t, int>> types0, types1;
        std::vector<uint16_t> revisions;
        // Each result starts at the opposite of what is expected, so the checks pass only if the
        // writes really ran.
        Status three = Status::Success, null = Status::Failure;
        ASSERT_TRUE(as_controller([&] {
            // Each entry becomes (deviceId, deviceVersion), so the comparison covers both fields
            // and the number of entries.
            for (const auto& t : emberAfDeviceTypeListFromEndpoint(0))
                types0.push_back({t.deviceId, t.deviceVersion});
            for (const auto& t : emberAfDeviceTypeListFromEndpoint(1))
                types1.push_back({t.deviceId, t.deviceVersion});
            // The order here decides the order of `revisions`, which the EXPECT below compares as
            // a list.
            const std::pair<chip::EndpointId, chip::ClusterId> clusters[] = {
                {0, 0x0030}, {1, 0x0006}, {1, 0x0003}, {1, 0x0004}};
            for (auto [endpoint, cluster] : clusters) {
                uint8_t value[2] = {};
                // Attribute 0xFFFD is ClusterRevision. Its two bytes are read into `value` and
                // combined little-endian on the next line.
                EXPECT_EQ(emberAfReadAttribute(endpoint, cluster, 0xFFFD, value, 2), Status::Success);
                revisions.push_back(static_cast<uint16_t>(value[0] | (value[1] << 8)));
            }
            // 3 is one past the largest mode, 2. 0xFF is the stored null pattern of the nullable
            // enum8.
            const uint8_t out_of_range = 3, null_value = 0xFF;
            // Attribute 0x4003 is StartUpOnOff. At this level 0xFF is accepted as null, while the
            // same byte sent by a controller as a number is refused, as the refused-writes test
            // shows.
            three = emberAfWriteAttribute(1, 0x0006, 0x4003, &out_of_range, ZCL_ENUM8_ATTRIBUTE_TYPE);
            null = emberAfWriteAttribute(1, 0x0006, 0x4003, &null_value, ZCL_ENUM8_ATTRIBUTE_TYPE);
        }));
        EXPECT_EQ(types0, (std::vector<std::pair<uint32_t, int>>{{0x0016, 1}}));
        EXPECT_EQ(types1, (std::vector<std::pair<uint32_t, int>>{{0x010A, 1}}));
        // One revision per entry of `clusters`, in the same order.
        EXPECT_EQ(revisions, (std::vector<uint16_t>{2, 6, 5, 4}));
        EXPECT_EQ(three, Status::ConstraintError);
        EXPECT_EQ(null, Status::Success);
    });
}

}  // namespace

namespace {

// The stack's events as its secure-channel and commissioning code post them, a CASE session among them
// (which no controller here can establish yet: a stand-in posts them): the service turns them into the
// host's progress reports.
TEST_F(MatterTest, StackEventsOfCommissioningBecomeTheHostsProgressReports) {
    // Events are posted into the stack and must become host reports. Only a PASE session counts as
    // the start of commissioning, and "commissioning complete" is followed by the fabric count.
    start();
    as_host([&] {
        ASSERT_TRUE(link_ready());
        reports_within(ms(300));
        using namespace chip::DeviceLayer;
        // Each post runs inside as_controller, where the stack's event queue is reached. A post
        // that does not run fails the test there.
        auto post = [this](ChipDeviceEvent event) {
            ASSERT_TRUE(as_controller([&] { PlatformMgr().PostEventOrDie(&event); }));
        };
        // Value-initialised, so no field of the event is left indeterminate.
        ChipDeviceEvent session{};
        session.Type = DeviceEventType::kSecureSessionEstablished;
        session.SecureSessionEstablished.SecureSessionType = chip::Transport::SecureSessionType::kCASE;
        post(session);
        EXPECT_TRUE(reports_within(ms(300)).empty()) << "a CASE session is no commissioning";
        // The same event is reused with only the session type changed, so the type alone decides
        // whether a report comes.
        session.SecureSessionEstablished.SecureSessionType = chip::Transport::SecureSessionType::kPASE;
        post(session);
        EXPECT_EQ(reports_within(ms(300)), (std::vector<std::string>{"commissioning started"}));

        // Starts at an error, so only an AddNewFabric that ran and succeeded passes the ASSERT.
        CHIP_ERROR added = CHIP_ERROR_INTERNAL;
        ASSERT_TRUE(as_controller(
            [&] { added = chip::Server::GetInstance().GetFabricTable().AddNewFabric(fabric(3), nullptr); }));
        ASSERT_EQ(added, CHIP_NO_ERROR);
        // The refresh count is taken before the completion event, so the comparison below shows
        // DNS-SD was restarted by that event.
        uint32_t refreshes = 0;
        ASSERT_TRUE(
            as_controller([&] { refreshes = chip::Server::GetInstance().GetAdvertisement().refreshes; }));
        ChipDeviceEvent complete{};
        complete.Type = DeviceEventType::kCommissioningComplete;
        post(complete);
        // Completion reports twice: the completion itself, then the current fabric count.
        EXPECT_EQ(reports_within(ms(300)), (std::vector<std::string>{"commissioning complete", "fabrics 1"}));
        uint8_t operational = 0;
        uint32_t after = 0;
        ASSERT_TRUE(as_controller([&] {
            operational = chip::Server::GetInstance().GetAdvertisement().operationalCount;
            after = chip::Server::GetInstance().GetAdvertisement().refreshes;
        }));
        EXPECT_GT(after, refreshes) << "DNS-SD not restarted after commissioning";
        // One operational record for the one fabric added above.
        EXPECT_EQ(operational, 1);
    });
}

// Session establishment as a commissioner runs it, through the datagram transport into the stack.

class MatterPaseTest : public test::MatterDeviceTest {
  protected:
    // The device provisioned with the SPAKE2+ parameters; with `open`, its commissioning window opened by
    // the host's Commission frame.
    void prepare(bool open) {
        // Every PASE test begins here: the link up, the identity provisioned, and the boot's
        // reports drained.
        ASSERT_TRUE(link_ready());
        provision_identity(true);
        reports_within(ms(300));
        // Without `open` the window stays shut, which the busy test depends on.
        if (!open) return;
        send(matter::encode_commission());
        const auto codes = next();
        ASSERT_TRUE(codes);
        // The expected manual code confirms that the Commission frame opened a window with the
        // test setup data.
        ASSERT_EQ(codes->manual_code, "3497-011-2332");
    }

    // Runs one PASE attempt on the remote controller. `insist` is passed on to establish_pase.
    sim::matter::PaseOutcome pase(uint32_t passcode, bool insist = false) {
        sim::matter::PaseOutcome outcome;
        // Preset, so an outcome from a controller body that never ran still carries a readable
        // failure.
        outcome.failure = "the controller did not run";
        EXPECT_TRUE(as_remote_controller([&] { outcome = controller_.establish_pase(passcode, insist); }));
        return outcome;
    }

    // Declared before controller_, so it is constructed first. controller_ is initialised with it.
    sim::matter::InProcessTransport transport_;
    sim::matter::Controller controller_{transport_};
};

// A session from the right passcode must exist in the device's table with the same two keys and
// challenge the controller derived. The host must see exactly one "commissioning started".
TEST_F(MatterPaseTest, TheRightPasscodeEstablishesASessionWithTheSameKeysOnBothSidesAndTheHostSeesStarted) {
    start();
    as_host([&] {
        prepare(true);
        const sim::matter::PaseOutcome outcome = pase(test::kTestPasscode);
        ASSERT_TRUE(outcome.established) << outcome.failure;
        EXPECT_EQ(reports_within(ms(500)), (std::vector<std::string>{"commissioning started"}));

        // The device's side of the session is copied out here and compared with the controller's
        // side below.
        std::vector<uint8_t> i2r, r2i, challenge;
        bool found = false, pase = false;
        ASSERT_TRUE(as_controller([&] {
            const chip::Transport::SecureSession* session =
                chip::Server::GetInstance().GetSecureSessions().Find(outcome.peer_session_id);
            // If no session has the controller's peer id, `found` stays false and the ASSERT below
            // names the missing id.
            if (session == nullptr) return;
            found = true;
            pase = session->pase;
            // Each key is 16 bytes long, and so is the attestation challenge.
            i2r.assign(session->i2rKey.As(), session->i2rKey.As() + 16);
            r2i.assign(session->r2iKey.As(), session->r2iKey.As() + 16);
            challenge.assign(session->attestationChallenge, session->attestationChallenge + 16);
        }));
        ASSERT_TRUE(found) << "no session " << outcome.peer_session_id << " in the device's table";
        EXPECT_TRUE(pase);
        EXPECT_EQ(i2r, outcome.keys.i2r);
        EXPECT_EQ(r2i, outcome.keys.r2i);
        EXPECT_EQ(challenge, outcome.keys.attestation_challenge);
        // The two directions must use different keys.
        EXPECT_NE(outcome.keys.i2r, outcome.keys.r2i);
        EXPECT_NE(outcome.peer_session_id, 0);
    });
}

// With no window opened, the device refuses the first PASE message with a StatusReport, and the
// host gets no report.
TEST_F(MatterPaseTest, WithTheWindowShutTheDeviceAnswersBusy) {
    start();
    as_host([&] {
        prepare(false);
        const sim::matter::PaseOutcome outcome = pase(test::kTestPasscode);
        EXPECT_FALSE(outcome.established);
        EXPECT_EQ(outcome.failure, "PBKDFParamRequest answered with StatusReport general 9 protocol code 4");
        EXPECT_TRUE(reports_within(ms(500)).empty());
    });
}

// A wrong passcode, from a commissioner that gives up at the device's confirmation and from one that sends
// its own confirmation anyway: no session, the host sees no commissioning start, and the right passcode
// still works afterwards.
struct WrongPasscodeCase {
    // `insist` selects a commissioner that sends its own confirmation even after the device's
    // fails to match. `failure` is the text the controller must give.
    const char* name;
    bool insist;
    const char* failure;
};

// Adds the parameter interface to the PASE fixture, so prepare() and pase() are available here.
class MatterWrongPasscodeTest : public MatterPaseTest,
                                public ::testing::WithParamInterface<WrongPasscodeCase> {};

// A wrong passcode must leave no session behind and no report. The right passcode must still
// succeed afterwards on the same open window.
TEST_P(MatterWrongPasscodeTest, NoSessionNoStartedReportAndTheRightPasscodeStillWorks) {
    const WrongPasscodeCase c = GetParam();
    start();
    as_host([&] {
        prepare(true);
        // Passcode plus one is wrong while staying close to the right one.
        const sim::matter::PaseOutcome wrong = pase(test::kTestPasscode + 1, c.insist);
        EXPECT_FALSE(wrong.established);
        EXPECT_EQ(wrong.failure, c.failure);
        EXPECT_TRUE(reports_within(ms(500)).empty());
        // Starts at 1, so a count that was never read cannot pass the check against 0.
        size_t sessions = 1;
        ASSERT_TRUE(
            as_controller([&] { sessions = chip::Server::GetInstance().GetSecureSessions().Count(); }));
        EXPECT_EQ(sessions, 0u);

        // The failed attempt did not close the window or block the next one.
        const sim::matter::PaseOutcome right = pase(test::kTestPasscode);
        EXPECT_TRUE(right.established) << right.failure;
        EXPECT_EQ(reports_within(ms(500)), (std::vector<std::string>{"commissioning started"}));
    });
}

// Each case is named after the commissioner's behaviour. `failure` shows where each one stopped.
INSTANTIATE_TEST_SUITE_P(
    Commissioners, MatterWrongPasscodeTest,
    ::testing::Values(WrongPasscodeCase{"GivesUp", false,
                                        "the device's confirmation (cB) does not match: wrong passcode"},
                      WrongPasscodeCase{"SendsPake3Anyway", true,
                                        "Pake3 answered with StatusReport general 1 protocol code 2"}),
    [](const ::testing::TestParamInfo<WrongPasscodeCase>& info) { return std::string(info.param.name); });

// Guessing the passcode: the twentieth failed attempt closes the commissioning window.
TEST_F(MatterPaseTest, TwentyFailedAttemptsCloseTheWindow) {
    // Nineteen failed attempts leave the window open and the twentieth closes it. After that, even
    // the right passcode gets the shut-window answer.
    start();
    as_host([&] {
        prepare(true);
        // Reads the window state in the stack. If as_controller fails, the EXPECT inside the
        // lambda records it.
        auto window_open = [&] {
            bool open = false;
            EXPECT_TRUE(as_controller([&] {
                open =
                    chip::Server::GetInstance().GetCommissioningWindowManager().IsCommissioningWindowOpen();
            }));
            return open;
        };
        // Attempts 1 to 19 each use a different wrong passcode. Even attempts insist and odd
        // attempts give up, so both kinds of failure are counted.
        for (int attempt = 1; attempt < 20; ++attempt)
            ASSERT_FALSE(pase(test::kTestPasscode + attempt, attempt % 2 == 0).established);
        EXPECT_TRUE(window_open()) << "closed before the twentieth failure";
        // The twentieth wrong passcode (kTestPasscode + 20).
        EXPECT_FALSE(pase(test::kTestPasscode + 20).established);
        EXPECT_FALSE(window_open());
        // The same answer as in the shut-window test, now for the right passcode.
        EXPECT_EQ(pase(test::kTestPasscode).failure,
                  "PBKDFParamRequest answered with StatusReport general 9 protocol code 4");
        // No failed attempt counts as a start of commissioning.
        EXPECT_TRUE(reports_within(ms(300)).empty());
    });
    EXPECT_NE(log().find("20 failed PASE attempts"), std::string::npos);
}

// A transport that sends garbage first: random datagrams, every prefix of a real PBKDFParamRequest, and
// messages out of turn; the chip keeps running and a real exchange afterwards succeeds.
TEST_F(MatterPaseTest, MalformedDatagramsNeverHaltTheChipNorBlockALaterSession) {
    // Floods the transport with 200 random datagrams, about half of them given a well-formed
    // header, and then runs a real PASE exchange.
    start();
    as_host([&] {
        prepare(true);
        ASSERT_TRUE(as_remote_controller([&] {
            // A fixed seed makes the flood the same on every run.
            std::mt19937 random(7);
            for (int i = 0; i < 200; ++i) {
                // Lengths run from 0 to 119. Only those longer than 22 have room for the header
                // rewritten below.
                sim::matter::Datagram datagram(random() % 120);
                for (uint8_t& byte : datagram)
                    byte = static_cast<uint8_t>(random());
                // Even-numbered datagrams long enough get a header the device accepts, so their
                // random payload reaches the secure-channel session.
                if (i % 2 == 0 && datagram.size() > 22) {
                    // Well framed, unsecured, initiator, secure channel: garbage reaches the session itself.
                    const uint8_t opcodes[] = {0x20, 0x22, 0x24, 0x40};
                    datagram[0] = 0x04;
                    datagram[1] = datagram[2] = datagram[3] = 0;
                    datagram[16] = 0x01;
                    datagram[17] = opcodes[i % 4];
                    datagram[20] = datagram[21] = 0;
                }
                (void)transport_.exchange(datagram);
            }
        }));
        EXPECT_FALSE(sim().halted());
        // The flood must not have left a half-open exchange that blocks a real one.
        const sim::matter::PaseOutcome outcome = pase(test::kTestPasscode);
        EXPECT_TRUE(outcome.established) << outcome.failure;
    });
}

}  // namespace

namespace {

// Commands and reads over the encrypted session, as a controller sends them after PASE.

constexpr sim::matter::ClusterId kOnOff = 0x0006;
// Command ids of On/Off, used with the shorthand invoke() below.
constexpr sim::matter::CommandId kOff = 0x00, kOn = 0x01, kToggle = 0x02;

// Adds an established PASE session and helpers that run a controller's invoke, read or write on
// the remote side. Each helper fails the test if that side did not run.
class MatterSessionTest : public MatterPaseTest {
  protected:
    // The window opened by the host and a session established; the host's "commissioning started" taken.
    void commissioned() {
        // Calls in this order: window opened, session established, then the one "commissioning
        // started" taken, so each test starts with no pending reports.
        prepare(true);
        outcome_ = pase(test::kTestPasscode);
        ASSERT_TRUE(outcome_.established) << outcome_.failure;
        ASSERT_EQ(reports_within(ms(300)), (std::vector<std::string>{"commissioning started"}));
    }
    // Keeps the session's outcome so tests can reuse its peer session id.
    sim::matter::PaseOutcome outcome_;

    // Takes the controller as a parameter so tests can invoke through other controllers. The
    // endpoint defaults to the plug's endpoint 1.
    sim::matter::InvokeResult invoke(sim::matter::Controller& controller, sim::matter::ClusterId cluster,
                                     sim::matter::CommandId command, sim::matter::EndpointId endpoint = 1) {
        sim::matter::InvokeResult result;
        EXPECT_TRUE(as_remote_controller([&] { result = controller.invoke(endpoint, cluster, command); }));
        return result;
    }
    // Shorthand for an On/Off command from controller_ on endpoint 1.
    sim::matter::InvokeResult invoke(sim::matter::CommandId command) {
        return invoke(controller_, kOnOff, command);
    }

    sim::matter::ReadResult read(sim::matter::EndpointId endpoint, sim::matter::ClusterId cluster,
                                 sim::matter::AttributeId attribute) {
        sim::matter::ReadResult result;
        EXPECT_TRUE(as_remote_controller([&] { result = controller_.read(endpoint, cluster, attribute); }));
        return result;
    }

    sim::matter::WriteResult write(sim::matter::EndpointId endpoint, sim::matter::ClusterId cluster,
                                   sim::matter::AttributeId attribute, const std::vector<uint8_t>& value) {
        sim::matter::WriteResult result;
        EXPECT_TRUE(
            as_remote_controller([&] { result = controller_.write(endpoint, cluster, attribute, value); }));
        return result;
    }

    // What the device answers to a datagram handed to it directly, beside the controller.
    std::optional<sim::matter::Datagram> deliver(const sim::matter::Datagram& datagram) {
        // Hands the datagram straight to the device. An empty optional means the device gave no
        // answer, which the tests treat as dropped.
        std::optional<sim::matter::Datagram> answer;
        EXPECT_TRUE(as_remote_controller([&] { answer = transport_.exchange(datagram); }));
        return answer;
    }
};

// On/Off commands from the controller reach the host as reports. A read sees the switch after each
// command and after the host's own change.
TEST_F(MatterSessionTest, InvokedOnOffCommandsReachTheHostAndReadsOfOnOffMatch) {
    start();
    as_host([&] {
        commissioned();
        const sim::matter::InvokeResult toggled = invoke(kToggle);
        EXPECT_TRUE(toggled.succeeded()) << "status " << int(toggled.status);
        // Toggle has no response command. Success comes back as a plain status.
        EXPECT_FALSE(toggled.response_command);
        EXPECT_EQ(reports_within(ms(300)), (std::vector<std::string>{"switch on"}));
        const sim::matter::ReadResult on = read(1, kOnOff, 0x0000);
        ASSERT_EQ(on.status, 0);
        EXPECT_EQ(on.boolean, std::optional<bool>(true));

        EXPECT_TRUE(invoke(kOff).succeeded());
        EXPECT_EQ(reports_within(ms(300)), (std::vector<std::string>{"switch off"}));
        const sim::matter::ReadResult off = read(1, kOnOff, 0x0000);
        EXPECT_EQ(off.boolean, std::optional<bool>(false));
        // The cluster's data version must change whenever OnOff changes.
        EXPECT_NE(off.data_version, on.data_version) << "a change that kept the cluster's data version";

        EXPECT_TRUE(invoke(kOn).succeeded());
        EXPECT_EQ(reports_within(ms(300)), (std::vector<std::string>{"switch on"}));
        // The host's own change is what the controller reads next.
        send(matter::encode_switch_state(0));
        reports_within(ms(300));
        EXPECT_EQ(read(1, kOnOff, 0x0000).boolean, std::optional<bool>(false));
        // 3 PASE messages, then six operations (Toggle, read, Off, read, On, read), each sent once
        // followed by the acknowledgement of its answer: 3 + 12 = 15.
        EXPECT_EQ(transport_.requests().size(), 3u + 6u * 2u)
            << "PASE (3), then each invoke and read once with the acknowledgement of its answer";
    });
}

// Reads of attributes of several kinds, and of paths that do not exist.
TEST_F(MatterSessionTest, ReadsReportValuesOrTheStatusOfAPathThatCannotBeRead) {
    // Reads a number, an empty string and a nullable enum. Paths that do not exist get a status
    // with no value.
    start();
    as_host([&] {
        commissioned();
        const auto revision = read(0, 0x0028, 0xFFFD);  // Basic Information's ClusterRevision
        EXPECT_EQ(revision.status, 0);
        EXPECT_EQ(revision.number, std::optional<uint64_t>(4));
        const auto label = read(0, 0x0028, 0x0005);  // NodeLabel: an empty string until written
        EXPECT_EQ(label.status, 0);
        EXPECT_EQ(label.text, std::optional<std::string>(""));
        const auto startup = read(1, kOnOff, 0x4003);  // StartUpOnOff: Off (0) by default
        EXPECT_EQ(startup.status, 0);
        EXPECT_EQ(startup.number, std::optional<uint64_t>(0));
        // Mode 3 from the host is stored as null, as in the start-up cases above.
        send(matter::encode_startup_mode(3));  // the host asks for null: keep the last state
        reports_within(ms(300));
        const auto null = read(1, kOnOff, 0x4003);
        EXPECT_EQ(null.status, 0);
        EXPECT_TRUE(null.null);
        // A null read has the null flag and no number.
        EXPECT_FALSE(null.number);

        // One missing level each: the endpoint, the cluster on it, or the attribute in it. Each
        // gets its own status.
        const struct {
            const char* what;
            sim::matter::EndpointId endpoint;
            sim::matter::ClusterId cluster;
            sim::matter::AttributeId attribute;
            uint8_t status;
        } refused[] = {
            {"no such endpoint", 7, kOnOff, 0x0000, 0x7F},
            {"no such cluster on the endpoint", 1, 0x0008, 0x0000, 0xC3},
            {"no such attribute", 1, kOnOff, 0x1234, 0x86},
        };
        for (const auto& r : refused) {
            const auto result = read(r.endpoint, r.cluster, r.attribute);
            EXPECT_TRUE(result.answered) << r.what;
            EXPECT_EQ(result.status, r.status) << r.what;
            // A refused path carries a status and no data.
            EXPECT_TRUE(result.value.empty()) << r.what;
        }
    });
}

// Statuses of commands that cannot run, through the whole path.
TEST_F(MatterSessionTest, InvokesOfWhatDoesNotExistGetTheirStatusAndChangeNothing) {
    // Missing targets get their statuses on the secured path too. None of them touches the switch,
    // which is still off after commissioning.
    start();
    as_host([&] {
        commissioned();
        EXPECT_EQ(invoke(controller_, kOnOff, kToggle, 7).status, 0x7F);  // no such endpoint
        EXPECT_EQ(invoke(controller_, 0x0008, 0x00, 1).status, 0xC3);     // Level Control is not here
        EXPECT_EQ(invoke(controller_, kOnOff, 0x03, 1).status, 0x81);     // no On/Off command 3
        EXPECT_TRUE(reports_within(ms(300)).empty());
        EXPECT_EQ(read(1, kOnOff, 0x0000).boolean, std::optional<bool>(false));
    });
}

// A message of the session altered on the way, and one sent again by someone who recorded it: each is
// dropped and never run; the genuine message still runs once afterwards.
TEST_F(MatterSessionTest, TamperedAndReplayedMessagesAreDroppedAndNeverRun) {
    // One Toggle per alteration is held back from the device and delivered only by hand, first
    // altered and then as recorded. Each genuine one toggles the switch once, so `on` follows the
    // expected state.
    start();
    as_host([&] {
        commissioned();
        using Datagram = sim::matter::Datagram;
        // Three alterations, each applied to a copy of the recorded datagram.
        const struct {
            const char* what;
            std::function<void(Datagram&)> alter;
        } tampers[] = {
            {"a flipped bit in the encrypted payload", [](Datagram& d) { d[d.size() - 20] ^= 0x01; }},
            {"a flipped bit in the integrity check", [](Datagram& d) { d.back() ^= 0x80; }},
            {"another message counter in the header", [](Datagram& d) { d[4] ^= 0x01; }},
        };
        // Tracks the switch. Three genuine Toggles take it from off to on, off, on.
        bool on = false;
        std::vector<Datagram> genuine;
        for (const auto& tamper : tampers) {
            // The controller's Toggle never reaches the device: every transmission is lost.
            transport_.drop_next(sim::matter::InProcessTransport::Leg::kRequest,
                                 sim::matter::Controller::kMaxTransmissions);
            EXPECT_FALSE(invoke(kToggle).answered) << tamper.what;
            // The last recorded request is the Toggle as the controller encoded it.
            const Datagram original = transport_.requests().back();
            Datagram altered = original;
            tamper.alter(altered);
            // An altered datagram is dropped with no answer, and the next line checks that nothing
            // ran.
            EXPECT_FALSE(deliver(altered)) << tamper.what;
            EXPECT_TRUE(reports_within(ms(200)).empty()) << tamper.what << " ran";

            // The genuine one was still new: it runs once; sent again, it is answered but not run again.
            const auto answer = deliver(original);
            EXPECT_TRUE(answer) << tamper.what;
            on = !on;
            EXPECT_EQ(reports_within(ms(200)), (std::vector<std::string>{on ? "switch on" : "switch off"}))
                << tamper.what;
            // Sending the same datagram again must return the kept answer byte for byte, without
            // running the command a second time.
            EXPECT_EQ(deliver(original), answer) << "the answer to a replay is not the one kept";
            EXPECT_TRUE(reports_within(ms(200)).empty()) << tamper.what << ": the replay ran";
            // Kept so an older message can be replayed after the later ones.
            genuine.push_back(original);
        }
        // Older messages replayed out of order are still recognised.
        EXPECT_TRUE(deliver(genuine.front()));  // acknowledged, as the sender may have missed the ack
        EXPECT_TRUE(reports_within(ms(200)).empty()) << "an old message ran again";
        EXPECT_FALSE(sim().halted());
        // Three genuine Toggles leave the switch on, matching `on`.
        EXPECT_EQ(read(1, kOnOff, 0x0000).boolean, std::optional<bool>(on));
    });
    // The tampered datagrams must leave this line in the log.
    EXPECT_NE(log().find("integrity check failed"), std::string::npos);
}

// A lost request or a lost answer: the controller sends again; the command runs once either way.
TEST_F(MatterSessionTest, ALostRequestOrAnswerIsRetransmittedAndTheCommandRunsOnce) {
    // Losses on either leg lead to retransmission. When the answer was lost the device has already
    // run the command, and the resend must not run it again.
    start();
    as_host([&] {
        commissioned();
        const struct {
            const char* what;
            sim::matter::InProcessTransport::Leg leg;
            unsigned lost;
            const char* report;
        } losses[] = {
            {"the request", sim::matter::InProcessTransport::Leg::kRequest, 1, "switch on"},
            {"the answer", sim::matter::InProcessTransport::Leg::kAnswer, 1, "switch off"},
            {"three answers", sim::matter::InProcessTransport::Leg::kAnswer, 3, "switch on"},
        };
        for (const auto& loss : losses) {
            // drop_next loses the given number of datagrams on one leg. The next invoke must then
            // take exactly that many extra transmissions.
            transport_.drop_next(loss.leg, loss.lost);
            const sim::matter::InvokeResult result = invoke(kToggle);
            EXPECT_TRUE(result.succeeded()) << loss.what;
            // One transmission plus one for each loss. For example, three lost answers give 4.
            EXPECT_EQ(controller_.last_transmissions(), loss.lost + 1) << loss.what;
            EXPECT_EQ(reports_within(ms(300)), (std::vector<std::string>{loss.report})) << loss.what;
        }
        // Every transmission lost: the controller gives up, the device never ran it.
        transport_.drop_next(sim::matter::InProcessTransport::Leg::kRequest,
                             sim::matter::Controller::kMaxTransmissions);
        EXPECT_FALSE(invoke(kToggle).answered);
        EXPECT_EQ(controller_.last_transmissions(), sim::matter::Controller::kMaxTransmissions);
        EXPECT_TRUE(reports_within(ms(300)).empty());
    });
}

// Requests of the interaction model that are malformed or not served: a StatusResponse, nothing runs, the
// chip keeps going.
TEST_F(MatterSessionTest, MalformedOrUnservedRequestsGetAStatusResponseAndNeverHaltTheChip) {
    // Every malformed or unserved request must still get an answer, most of them a StatusResponse.
    // The switch must end up consistent.
    start();
    as_host([&] {
        commissioned();
        // Interaction-model opcodes used below. A reply with opcode 0x01 is counted as a
        // StatusResponse.
        constexpr uint8_t kInvokeRequest = 0x08, kReadRequest = 0x02, kWriteRequest = 0x06;
        // A real Toggle request, as the controller encodes it.
        const std::vector<uint8_t> toggle = {0x15, 0x28, 0x00, 0x28, 0x01, 0x36, 0x02, 0x15, 0x37, 0x00,
                                             0x24, 0x00, 0x01, 0x24, 0x01, 0x06, 0x24, 0x02, 0x02, 0x18,
                                             0x35, 0x01, 0x18, 0x18, 0x18, 0x24, 0xFF, 0x0B, 0x18};
        // Five fixed cases: an empty invoke, an invoke that is not a structure, a read with no
        // paths, a write with no writes, and the Toggle under an opcode not served.
        std::vector<std::pair<uint8_t, std::vector<uint8_t>>> requests = {
            {kInvokeRequest, {}},
            {kInvokeRequest, {0x24, 0x00, 0x01}},  // not a structure
            {kReadRequest, {0x15, 0x18}},          // no paths
            {kWriteRequest, {0x15, 0x18}},         // no writes in it
            {0x7E, toggle},                        // an unknown opcode
        };
        // Prefixes of length 1 to size-2, so neither the whole Toggle nor an empty payload is
        // among them. The 29-byte Toggle gives 27 truncations.
        for (size_t cut = 1; cut + 1 < toggle.size(); ++cut)  // every truncation of the Toggle
            requests.push_back({kInvokeRequest, std::vector<uint8_t>(toggle.begin(), toggle.begin() + cut)});
        // Bytes 7 to 23 are copied in again at offset 7, so the request holds the command twice.
        std::vector<uint8_t> twice = toggle;  // two commands in one request: not taken
        twice.insert(twice.begin() + 7, toggle.begin() + 7, toggle.begin() + 24);
        requests.push_back({kInvokeRequest, twice});
        std::mt19937 random(11);
        // Forty copies of the Toggle, each with two random bytes replaced (seed 11). Some may
        // still decode as a valid Toggle.
        for (int i = 0; i < 40; ++i) {
            std::vector<uint8_t> junk = toggle;
            junk[random() % junk.size()] = static_cast<uint8_t>(random());
            junk[random() % junk.size()] = static_cast<uint8_t>(random());
            requests.push_back({kInvokeRequest, junk});
        }
        size_t status_responses = 0;
        for (const auto& [opcode, payload] : requests) {
            std::optional<sim::matter::Controller::Reply> reply;
            ASSERT_TRUE(as_remote_controller([&] { reply = controller_.secure_exchange(opcode, payload); }));
            ASSERT_TRUE(reply) << "no answer to opcode " << int(opcode);
            status_responses += reply->opcode == 0x01 ? 1 : 0;
        }
        // At least the five fixed cases plus every truncation must be StatusResponses: 5 + 27 =
        // 32.
        EXPECT_GE(status_responses, 5u + toggle.size() - 2);
        EXPECT_FALSE(sim().halted());
        // Random damage may still leave a valid Toggle; the device must be in a consistent state either way.
        reports_within(ms(300));
        const auto before = read(1, kOnOff, 0x0000);
        ASSERT_TRUE(before.boolean);
        EXPECT_TRUE(invoke(kToggle).succeeded());
        // Whatever state the junk left, one Toggle must invert it.
        EXPECT_EQ(read(1, kOnOff, 0x0000).boolean, std::optional<bool>(!*before.boolean));
    });
}

// No session, a session the device does not have, and the interaction model without a session: no effect.
TEST_F(MatterSessionTest, WithoutASessionTheDeviceHasNothingRuns) {
    // A controller with no session, one with a session id the device lacks, one with the right id
    // but wrong keys, and an unsecured InvokeRequest: none of them may act. The real session must
    // still work afterwards.
    start();
    as_host([&] {
        commissioned();
        // Shares the transport with controller_ but never runs PASE.
        sim::matter::Controller stranger(transport_);
        // A controller that never established a session sends nothing, so there is no answer.
        EXPECT_FALSE(invoke(stranger, kOnOff, kToggle).answered);  // never established: nothing sent

        // Keys of fixed filler bytes, known to the stranger only.
        sim::matter::SessionKeys keys;
        keys.i2r.assign(16, 0x11);
        keys.r2i.assign(16, 0x22);
        keys.attestation_challenge.assign(16, 0x33);
        // 0x7777 is a session id the device has none of, so every transmission goes unanswered.
        stranger.adopt_session(keys, 0x7777);
        EXPECT_FALSE(invoke(stranger, kOnOff, kToggle).answered);
        EXPECT_EQ(stranger.last_transmissions(), sim::matter::Controller::kMaxTransmissions);

        // The right session id with keys that are not the session's.
        stranger.adopt_session(keys, outcome_.peer_session_id);
        EXPECT_FALSE(invoke(stranger, kOnOff, kToggle).answered);

        // An InvokeRequest on the unsecured session, as before any session: dropped.
        sim::matter::Datagram plain = {0x04, 0, 0, 0, 9,    0,    0,    0,    1,    2,    3,    4,
                                       5,    6, 7, 8, 0x05, 0x08, 0x34, 0x12, 0x01, 0x00, 0x15, 0x18};
        // No answer, and on the next line no report.
        EXPECT_FALSE(deliver(plain));
        EXPECT_TRUE(reports_within(ms(300)).empty());
        // The dropped messages must not have disturbed controller_'s session.
        EXPECT_TRUE(invoke(kToggle).succeeded()) << "the real session stopped working";
        EXPECT_EQ(reports_within(ms(300)), (std::vector<std::string>{"switch on"}));
    });
}

// Several controllers at once: a new PASE leaves the established sessions working, up to the table's size;
// beyond it the quietest session makes room.
TEST_F(MatterSessionTest, SessionsOfSeveralControllersLiveSideBySide) {
    // Fills the session table with PASE sessions from separate controllers and checks that all of
    // them work. One more session then pushes out the least recently used one.
    start();
    as_host([&] {
        commissioned();
        std::vector<std::unique_ptr<sim::matter::Controller>> others;
        // Starts at 1 because controller_ already holds a session. Together the controllers fill
        // kMaxSecureSessions entries.
        for (size_t i = 1; i < chip::Transport::kMaxSecureSessions; ++i) {
            others.push_back(std::make_unique<sim::matter::Controller>(transport_));
            sim::matter::PaseOutcome outcome;
            ASSERT_TRUE(
                as_remote_controller([&] { outcome = others.back()->establish_pase(test::kTestPasscode); }));
            ASSERT_TRUE(outcome.established) << outcome.failure;
        }
        // Drains the "commissioning started" report of each new session.
        reports_within(ms(300));
        // controller_'s Toggle comes first, so its session is the least recently used when `late`
        // arrives.
        EXPECT_TRUE(invoke(kToggle).succeeded()) << "the first session was lost to a later PASE";
        for (auto& other : others)
            EXPECT_TRUE(invoke(*other, kOnOff, kToggle).succeeded());
        // One report per Toggle, one per controller.
        EXPECT_EQ(reports_within(ms(300)).size(), chip::Transport::kMaxSecureSessions);

        // One more: the quietest (the first controller's, used before the others) gives way, everyone else
        // keeps theirs.
        sim::matter::Controller late(transport_);
        sim::matter::PaseOutcome outcome;
        ASSERT_TRUE(as_remote_controller([&] { outcome = late.establish_pase(test::kTestPasscode); }));
        ASSERT_TRUE(outcome.established) << outcome.failure;
        EXPECT_TRUE(invoke(late, kOnOff, kToggle).succeeded());
        // controller_'s session was the one given up, so its Toggle goes unanswered.
        EXPECT_FALSE(invoke(kToggle).answered);
        for (auto& other : others)
            EXPECT_TRUE(invoke(*other, kOnOff, kToggle).succeeded());
    });
}

}  // namespace

namespace {

// An invoked Identify of 3 s blinks the light amber and dark, then stops. IdentifyTime reads 0
// afterwards and the light stays dark.
TEST_F(MatterSessionTest, AnInvokedIdentifyBlinksTheLightAmberAndThenTurnsItOff) {
    constexpr sim::world::SeenColour kAmber{0xFF, 0xAA, 0x00};
    constexpr sim::world::SeenColour kDark{0, 0, 0};
    start();
    // The host side gets a 30 s limit for the waits below.
    as_host(
        [&] {
            commissioned();
            const sim::Time asked = sim::now();
            sim::matter::InvokeResult identify;
            ASSERT_TRUE(as_remote_controller([&] {
                // fields({{0, 3}}) encodes IdentifyTime 3 as 15 24 00 03 18.
                identify = controller_.invoke(1, 0x0003, 0x00, fields({{0, 3}}));
            }));
            EXPECT_TRUE(identify.succeeded()) << "status " << int(identify.status);
            sim::wait(seconds(2));
            // The first amber seen after the request, or nothing.
            const auto amber = first_shown(kAmber, asked);
            ASSERT_TRUE(amber) << "never amber";
            // It blinks: dark again between amber phases while identifying.
            EXPECT_TRUE(first_shown(kDark, *amber)) << "amber but no blinking";
            // 2 s plus 2 s is past the 3 s asked for, so identification must be over.
            sim::wait(seconds(2));
            EXPECT_EQ(read(1, 0x0003, 0x0000).number, std::optional<uint64_t>(0)) << "IdentifyTime";
            const sim::Time stopped = sim::now();
            sim::wait(seconds(2));
            // No amber may appear after the moment identification was found to be over.
            EXPECT_FALSE(first_shown(kAmber, stopped)) << "still blinking after identification ended";
            EXPECT_EQ(eye().now(), kDark);
        },
        seconds(30));
}

// TLV values as a controller writes them.
std::vector<uint8_t> tlv_text(const std::string& text) {
    // A UTF-8 string with a one-byte length taken from text.size(). The labels used here are at
    // most 33 bytes.
    std::vector<uint8_t> tlv{0x0C, static_cast<uint8_t>(text.size())};
    tlv.insert(tlv.end(), text.begin(), text.end());
    return tlv;
}
// Single control bytes with no payload. A reported value gets context tag 2 added, as the writes
// test builds it.
const std::vector<uint8_t> kTlvFalse{0x08}, kTlvTrue{0x09}, kTlvNull{0x14};
// A one-byte unsigned integer: 0x04, then the value.
std::vector<uint8_t> tlv_u8(uint8_t value) {
    return {0x04, value};
}
// A four-byte unsigned integer written little-endian. For example, 0x10000 gives 06 00 00 01 00.
std::vector<uint8_t> tlv_u32(uint32_t value) {
    return {0x06, static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
            static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
}

constexpr sim::matter::ClusterId kBasicInformation = 0x0028;
// Attribute ids shared by the read, write and start-up tests.
constexpr sim::matter::AttributeId kNodeLabel = 0x0005, kStartUpOnOff = 0x4003;

// Writes that are taken: the value read back, a new data version, and nothing told to the host.
TEST_F(MatterSessionTest, WrittenAttributesAreReadBackWithANewDataVersion) {
    // Each accepted write is read back as the same TLV with the report's tag. Basic Information's
    // data version changes each time, and the host hears nothing.
    start();
    as_host([&] {
        commissioned();
        // Taken before the first write so the first version change can be seen.
        const auto before = read(0, kBasicInformation, kNodeLabel);
        // 32 characters. The refused-writes test shows that 33 is rejected.
        const std::string label(32, 'k');  // the longest label the attribute holds
        const struct {
            const char* what;
            sim::matter::EndpointId endpoint;
            sim::matter::ClusterId cluster;
            sim::matter::AttributeId attribute;
            std::vector<uint8_t> value;
        } writes[] = {
            {"NodeLabel", 0, kBasicInformation, kNodeLabel, tlv_text("Kitchen plug")},
            {"NodeLabel at its longest", 0, kBasicInformation, kNodeLabel, tlv_text(label)},
            {"StartUpOnOff toggle", 1, kOnOff, kStartUpOnOff, tlv_u8(2)},
            {"StartUpOnOff null", 1, kOnOff, kStartUpOnOff, kTlvNull},
            {"OnTime", 1, kOnOff, 0x4001, {0x05, 0x34, 0x12}},
            {"LocalConfigDisabled", 0, kBasicInformation, 0x0010, kTlvTrue},
            {"Breadcrumb", 0, 0x0030, 0x0000, {0x07, 1, 2, 3, 4, 5, 6, 7, 8}},
        };
        // Only Basic Information's version is followed, so the last value seen is compared on each
        // write to that cluster.
        uint32_t version = before.data_version;
        for (const auto& w : writes) {
            const auto written = write(w.endpoint, w.cluster, w.attribute, w.value);
            EXPECT_TRUE(written.succeeded()) << w.what << ": status " << int(written.status);
            const auto after = read(w.endpoint, w.cluster, w.attribute);
            EXPECT_EQ(after.status, 0) << w.what;
            // The element as written, with the report's context tag 2.
            std::vector<uint8_t> expected{static_cast<uint8_t>(w.value[0] | 0x20), 0x02};
            expected.insert(expected.end(), w.value.begin() + 1, w.value.end());
            EXPECT_EQ(after.value, expected) << w.what;
            // The writes to On/Off and 0x0030 are checked for their values only, not their
            // versions.
            if (w.cluster == kBasicInformation) {
                EXPECT_NE(after.data_version, version) << w.what;
                version = after.data_version;
            }
        }
        // The longer label was written last, so it is the one kept.
        EXPECT_EQ(read(0, kBasicInformation, kNodeLabel).text, std::optional<std::string>(label));
        EXPECT_TRUE(read(1, kOnOff, kStartUpOnOff).null);
        // Attribute writes, even to StartUpOnOff, are not told to the host.
        EXPECT_TRUE(reports_within(ms(300)).empty()) << "the host hears only of the switch";
    });
}

// Attributes that the providers and the stack produce when read: the identity's ids, the fabric limits and
// counts, the commissioning window, and the endpoints' composition as encoded lists.
TEST_F(MatterSessionTest, ProducedAttributesComeFromTheProvidersAndTheEndpointConfiguration) {
    // Values that come from the identity, the fabric table, the window state and the endpoint
    // configuration must read back as these exact encodings. UpTime must count seconds, and a list
    // with no producer must be refused.
    start();
    as_host([&] {
        commissioned();
        const struct {
            const char* what;
            sim::matter::EndpointId endpoint;
            sim::matter::ClusterId cluster;
            sim::matter::AttributeId attribute;
            // The element as reported, in the same form as the writes test's expected value.
            std::vector<uint8_t> value;  // as reported, with context tag 2
        } produced[] = {
            {"VendorID", 0, kBasicInformation, 0x0002, {0x25, 0x02, 0xF1, 0xFF}},
            {"ProductID", 0, kBasicInformation, 0x0004, {0x25, 0x02, 0x00, 0x80}},
            {"SupportedFabrics", 0, 0x003E, 0x0002, {0x24, 0x02, 0x05}},
            {"CommissionedFabrics before commissioning", 0, 0x003E, 0x0003, {0x24, 0x02, 0x00}},
            {"WindowStatus while the window is open", 0, 0x003C, 0x0000, {0x24, 0x02, 0x02}},
            {"AdminFabricIndex", 0, 0x003C, 0x0001, {0x34, 0x02}},
            {"DeviceTypeList of the root node",
             0,
             0x001D,
             0x0000,
             {0x36, 0x02, 0x15, 0x24, 0x00, 0x16, 0x24, 0x01, 0x01, 0x18, 0x18}},
            {"DeviceTypeList of the plug",
             1,
             0x001D,
             0x0000,
             {0x36, 0x02, 0x15, 0x25, 0x00, 0x0A, 0x01, 0x24, 0x01, 0x01, 0x18, 0x18}},
            {"ServerList of the plug",
             1,
             0x001D,
             0x0001,
             {0x36, 0x02, 0x04, 0x03, 0x04, 0x04, 0x04, 0x06, 0x04, 0x1D, 0x18}},
            {"PartsList of the root node", 0, 0x001D, 0x0003, {0x36, 0x02, 0x04, 0x01, 0x18}},
            {"PartsList of the plug", 1, 0x001D, 0x0003, {0x36, 0x02, 0x18}},
        };
        // Every row must read with status 0 and exactly the bytes in the table.
        for (const auto& p : produced) {
            const auto result = read(p.endpoint, p.cluster, p.attribute);
            EXPECT_EQ(result.status, 0) << p.what;
            EXPECT_EQ(result.value, p.value) << p.what;
        }
        // UpTime counts the seconds since the server started.
        const auto up = read(0, 0x0033, 0x0002);
        // 3 s between the reads. The bounds 2 to 4 allow for whole-second rounding at either end.
        sim::wait(seconds(3));
        const auto later = read(0, 0x0033, 0x0002);
        ASSERT_TRUE(up.number && later.number) << "UpTime";
        EXPECT_GE(*later.number, *up.number + 2);
        EXPECT_LE(*later.number, *up.number + 4);
        EXPECT_EQ(read(0, kBasicInformation, 0x0009).number, std::optional<uint64_t>(1)) << "SoftwareVersion";
        EXPECT_EQ(read(0, kBasicInformation, 0x000A).text, std::optional<std::string>("1"))
            << "SoftwareVersionString";
        // A list that nothing on this device produces is refused, not reported empty.
        EXPECT_EQ(read(0, 0x001F, 0x0000).status, 0x8F) << "ACL";
    });
}

// Reads with wildcards: every existing, readable attribute the path matches, each once and with the value a
// read of its own path gives; a whole-device read too long for one message comes in chunks.
TEST_F(MatterSessionTest, WildcardReadsReportEveryMatchingAttributeInChunksWhenLong) {
    // A wildcard read reports exactly the readable attributes it matches, in the configuration's
    // order, with the values single reads give. A whole-device read spans several messages.
    start();
    as_host([&] {
        commissioned();
        using Paths = std::vector<
            std::tuple<sim::matter::EndpointId, sim::matter::ClusterId, sim::matter::AttributeId>>;
        // Returns the reports, or an empty list if the controller gave none. `status` receives the
        // read's overall status.
        auto wildcard = [&](std::optional<sim::matter::EndpointId> e, std::optional<sim::matter::ClusterId> c,
                            std::optional<sim::matter::AttributeId> a, uint8_t& status) {
            std::optional<std::vector<sim::matter::ReadResult>> reports;
            EXPECT_TRUE(as_remote_controller([&] { reports = controller_.read_wildcard(e, c, a, status); }));
            return reports.value_or(std::vector<sim::matter::ReadResult>{});
        };
        // Keeps only (endpoint, cluster, attribute), so lists can be compared by path and order.
        auto paths = [](const std::vector<sim::matter::ReadResult>& reports) {
            Paths out;
            for (const auto& r : reports)
                out.emplace_back(r.endpoint, r.cluster, r.attribute);
            return out;
        };
        // 0xFF, so a read that never set the status fails the check against 0.
        uint8_t status = 0xFF;
        // Every On/Off attribute of endpoint 1 in ascending id order, each once.
        EXPECT_EQ(paths(wildcard(1, kOnOff, std::nullopt, status)), (Paths{{1, kOnOff, 0x0000},
                                                                           {1, kOnOff, 0x4000},
                                                                           {1, kOnOff, 0x4001},
                                                                           {1, kOnOff, 0x4002},
                                                                           {1, kOnOff, 0x4003},
                                                                           {1, kOnOff, 0xFFFC},
                                                                           {1, kOnOff, 0xFFFD}}));
        EXPECT_EQ(status, 0);
        // A wildcard endpoint with a concrete cluster matches both endpoints that have the
        // cluster.
        EXPECT_EQ(paths(wildcard(std::nullopt, 0x001D, 0x0000, status)),
                  (Paths{{0, 0x001D, 0x0000}, {1, 0x001D, 0x0000}}));
        // Every cluster instance has a ClusterRevision, so the count equals the number of cluster
        // instances, 12.
        EXPECT_EQ(wildcard(std::nullopt, std::nullopt, 0xFFFD, status).size(), 12u)
            << "one per cluster instance";
        // Matching nothing in a cluster the device lacks gives an empty result with status 0.
        EXPECT_TRUE(wildcard(std::nullopt, 0x0008, std::nullopt, status).empty())
            << "Level Control is not here";
        EXPECT_EQ(status, 0);
        // With only attribute 0 given, the read is refused with 0x80 instead of matched.
        wildcard(std::nullopt, std::nullopt, 0x0000, status);  // attribute 0 of any cluster means nothing
        EXPECT_EQ(status, 0x80);

        // The whole device: more than one message, and the same as each attribute read on its own.
        const size_t before = transport_.requests().size();
        const auto all = wildcard(std::nullopt, std::nullopt, std::nullopt, status);
        EXPECT_EQ(status, 0);
        EXPECT_GT(transport_.requests().size() - before, 2u) << "one ReportData should not hold it all";
        Paths expected;
        // Walks the fixed endpoint table in its own order. The wildcard's paths must come out in
        // this same order.
        for (uint16_t e = 0; e < gFixedEndpointCount; ++e) {
            const EmberAfEndpointType& type = *gFixedEndpoints[e].endpointType;
            for (uint8_t c = 0; c < type.clusterCount; ++c)
                for (uint16_t a = 0; a < type.cluster[c].attributeCount; ++a) {
                    const auto alone = read(gFixedEndpoints[e].endpoint, type.cluster[c].clusterId,
                                            type.cluster[c].attributes[a].attributeId);
                    // An attribute that fails on its own read must also be absent from the
                    // wildcard result.
                    if (alone.status != 0) continue;  // not readable: left out of a wildcard read
                    expected.emplace_back(alone.endpoint, alone.cluster, alone.attribute);
                    const auto found =
                        std::find_if(all.begin(), all.end(), [&](const sim::matter::ReadResult& r) {
                            return r.endpoint == alone.endpoint && r.cluster == alone.cluster &&
                                   r.attribute == alone.attribute;
                        });
                    // UpTime can change between the two reads, so its value is not compared.
                    const bool counting = alone.cluster == 0x0033 && alone.attribute == 0x0002;  // UpTime
                    if (found != all.end() && !counting) {
                        EXPECT_EQ(found->value, alone.value) << alone.cluster << "/" << alone.attribute;
                    }
                }
        }
        // Guards against a configuration so small that the chunking went untested.
        EXPECT_GT(expected.size(), 60u);
        EXPECT_EQ(paths(all), expected);
    });
}

// Writes that are refused: each gets its status and leaves the attribute as it was.
TEST_F(MatterSessionTest, RefusedWritesGetTheirStatusAndChangeNothing) {
    // Each refused write gets its status, and a read before and after shows the value and the data
    // version unchanged. The host hears nothing.
    start();
    as_host([&] {
        commissioned();
        const struct {
            const char* what;
            sim::matter::EndpointId endpoint;
            sim::matter::ClusterId cluster;
            sim::matter::AttributeId attribute;
            std::vector<uint8_t> value;
            uint8_t status;
        } refused[] = {
            {"OnOff is read-only", 1, kOnOff, 0x0000, kTlvTrue, 0x88},
            {"ClusterRevision is read-only", 0, kBasicInformation, 0xFFFD, tlv_u8(9), 0x88},
            {"VendorName is read-only", 0, kBasicInformation, 0x0001, tlv_text("Mallory"), 0x88},
            {"StartUpOnOff 3 is out of range", 1, kOnOff, kStartUpOnOff, tlv_u8(3), 0x87},
            {"StartUpOnOff 255 is null's pattern, not a number", 1, kOnOff, kStartUpOnOff, tlv_u8(255), 0x87},
            {"NodeLabel longer than 32", 0, kBasicInformation, kNodeLabel, tlv_text(std::string(33, 'x')),
             0x87},
            {"NodeLabel as a number", 0, kBasicInformation, kNodeLabel, tlv_u8(1), 0x87},
            {"OnTime wider than 16 bits", 1, kOnOff, 0x4001, tlv_u32(0x10000), 0x87},
            {"OnTime null, not nullable", 1, kOnOff, 0x4001, kTlvNull, 0x87},
            {"LocalConfigDisabled as a number", 0, kBasicInformation, 0x0010, tlv_u8(1), 0x87},
            {"StartUpOnOff as a boolean", 1, kOnOff, kStartUpOnOff, kTlvTrue, 0x87},
            {"no such endpoint", 7, kOnOff, kStartUpOnOff, tlv_u8(1), 0x7F},
            {"no such cluster on the endpoint", 1, 0x0008, 0x0000, tlv_u8(1), 0xC3},
            {"no such attribute", 1, kOnOff, 0x1234, tlv_u8(1), 0x86},
        };
        for (const auto& r : refused) {
            // Read first so that an attribute which cannot be read is compared by its status as
            // well.
            const auto before = read(r.endpoint, r.cluster, r.attribute);
            const auto written = write(r.endpoint, r.cluster, r.attribute, r.value);
            EXPECT_TRUE(written.answered) << r.what;
            EXPECT_EQ(written.status, r.status) << r.what;
            const auto after = read(r.endpoint, r.cluster, r.attribute);
            EXPECT_EQ(after.status, before.status) << r.what;
            EXPECT_EQ(after.value, before.value) << r.what;
            // An unchanged data version shows the refusal touched nothing.
            EXPECT_EQ(after.data_version, before.data_version) << r.what;
        }
        EXPECT_TRUE(reports_within(ms(300)).empty());
        // The read-only OnOff write left the switch off, as it was after commissioning.
        EXPECT_EQ(read(1, kOnOff, 0x0000).boolean, std::optional<bool>(false));
    });
}

// WriteRequests that break the message's rules get a StatusResponse (the whole request refused) or their
// status; none halts the chip, and a good write still works after them.
TEST_F(MatterSessionTest, MalformedWriteRequestsAreRefusedAndNeverHaltTheChip) {
    // Each broken WriteRequest either gets a StatusResponse refusing it or a WriteResponse with
    // the attribute's status. After 60 randomly damaged requests the chip still runs and a good
    // write works.
    start();
    as_host([&] {
        commissioned();
        constexpr uint8_t kWriteRequest = 0x06, kWriteResponse = 0x07, kStatusResponse = 0x01;
        // { 0: false, 1: false, 2: [ { 1: [2: 1, 3: 6, 4: 0x4003], 2: 1 } ], 0xFF: 11 }: StartUpOnOff = 1.
        const std::vector<uint8_t> good = {0x15, 0x28, 0x00, 0x28, 0x01, 0x36, 0x02, 0x15, 0x37, 0x01,
                                           0x24, 0x02, 0x01, 0x24, 0x03, 0x06, 0x25, 0x04, 0x03, 0x40,
                                           0x18, 0x24, 0x02, 0x01, 0x18, 0x18, 0x24, 0xFF, 0x0B, 0x18};
        // Copies `good`, removes `erase` bytes at `at`, and inserts the new bytes there. For
        // example, with(5, 1, {0x35}) replaces byte 5, and with(8, 0, ...) only inserts.
        auto with = [&](size_t at, size_t erase, std::vector<uint8_t> insert) {
            std::vector<uint8_t> out = good;
            out.erase(out.begin() + at, out.begin() + at + erase);
            out.insert(out.begin() + at, insert.begin(), insert.end());
            return out;
        };
        // Inserts bytes 7 to 24 nine times, so ten copies of the one write stand side by side.
        std::vector<uint8_t> ten = good;  // ten AttributeDataIBs: more than the device takes at once
        for (int i = 0; i < 9; ++i)
            ten.insert(ten.begin() + 7, good.begin() + 7, good.begin() + 25);
        const struct {
            const char* what;
            std::vector<uint8_t> payload;
            uint8_t opcode;
            uint8_t status;
        } cases[] = {
            {"empty", {}, kStatusResponse, 0x80},
            {"not a structure", {0x24, 0x00, 0x01}, kStatusResponse, 0x80},
            {"WriteRequests not an array", with(5, 1, {0x35}), kStatusResponse, 0x80},
            {"no endpoint: a wildcard path", with(10, 3, {}), kStatusResponse, 0x80},
            {"no Data", with(21, 3, {}), kStatusResponse, 0x80},
            {"the endpoint as text", with(10, 3, {0x2C, 0x02, 0x01, '1'}), kStatusResponse, 0x80},
            {"an unterminated AttributeDataIB", std::vector<uint8_t>(good.begin(), good.begin() + 24),
             kStatusResponse, 0x80},
            {"a timed write without its Timed Request", with(3, 1, {0x29}), kStatusResponse, 0xC9},
            {"ten writes at once", ten, kStatusResponse, 0x89},
            {"a structure as the value", with(21, 3, {0x35, 0x02, 0x24, 0x00, 0x01, 0x18}), kWriteResponse,
             0x87},
            {"a stale data version", with(8, 0, {0x26, 0x00, 0xEF, 0xBE, 0xAD, 0xDE}), kWriteResponse, 0x92},
        };
        for (const auto& c : cases) {
            std::optional<sim::matter::Controller::Reply> reply;
            ASSERT_TRUE(
                as_remote_controller([&] { reply = controller_.secure_exchange(kWriteRequest, c.payload); }));
            ASSERT_TRUE(reply) << c.what;
            EXPECT_EQ(reply->opcode, c.opcode) << c.what;
            // The status is the StatusResponse's first member, or the one AttributeStatusIB's StatusIB.
            const std::vector<uint8_t>& p = reply->payload;
            // The status is sought as a one-byte context-tag-0 integer anywhere in the answer,
            // which covers both answer shapes.
            const uint8_t status[] = {0x24, 0x00, c.status};
            const bool found =
                std::search(p.begin(), p.end(), std::begin(status), std::end(status)) != p.end();
            EXPECT_TRUE(found) << c.what << ": status " << int(c.status) << " not in the answer";
        }
        std::mt19937 random(17);
        // Two bytes replaced each time (seed 17). Only an answer is required, since some damage
        // leaves a valid write.
        for (int i = 0; i < 60; ++i) {
            std::vector<uint8_t> junk = good;
            junk[random() % junk.size()] = static_cast<uint8_t>(random());
            junk[random() % junk.size()] = static_cast<uint8_t>(random());
            std::optional<sim::matter::Controller::Reply> reply;
            ASSERT_TRUE(
                as_remote_controller([&] { reply = controller_.secure_exchange(kWriteRequest, junk); }));
            ASSERT_TRUE(reply) << "no answer to damaged request " << i;
        }
        EXPECT_FALSE(sim().halted());
        // StartUpOnOff set back to 0 must still be accepted after the damaged requests.
        EXPECT_TRUE(write(1, kOnOff, kStartUpOnOff, tlv_u8(0)).succeeded());
        EXPECT_EQ(read(1, kOnOff, kStartUpOnOff).number, std::optional<uint64_t>(0));
    });
}

// Writing IdentifyTime starts identification just as the Identify command does.
TEST_F(MatterSessionTest, AWrittenIdentifyTimeBlinksTheLightAmberUntilItRunsOut) {
    // Writing IdentifyTime directly must start the same amber blinking and stop it when the time
    // runs out.
    constexpr sim::world::SeenColour kAmber{0xFF, 0xAA, 0x00};
    constexpr sim::world::SeenColour kDark{0, 0, 0};
    start();
    as_host(
        [&] {
            commissioned();
            const sim::Time asked = sim::now();
            // {0x05, 0x02, 0x00} is IdentifyTime 2, written as two bytes.
            EXPECT_TRUE(write(1, 0x0003, 0x0000, {0x05, 0x02, 0x00}).succeeded());
            sim::wait(seconds(1));
            EXPECT_TRUE(first_shown(kAmber, asked)) << "never amber";
            // One second plus two is past the 2 s asked for, so IdentifyTime must be 0.
            sim::wait(seconds(2));
            EXPECT_EQ(read(1, 0x0003, 0x0000).number, std::optional<uint64_t>(0)) << "IdentifyTime";
            const sim::Time stopped = sim::now();
            sim::wait(seconds(2));
            // No amber may appear after identification was found to be over.
            EXPECT_FALSE(first_shown(kAmber, stopped)) << "still blinking after identification ended";
            EXPECT_EQ(eye().now(), kDark);
        },
        seconds(30));
}

// StartUpOnOff written by a controller is stored as the host's start-up mode is, and applied at the next
// boot of the chip with the same state.
struct WrittenStartupCase {
    // `value` is the written TLV. `before` and `after` are the switch around the restart.
    const char* name;
    std::vector<uint8_t> value;
    bool before;  // the switch before the restart
    bool after;   // the switch after it
};

// Parameterises the session fixture, so each case commissions, writes and restarts on its own.
class MatterWrittenStartupTest : public MatterSessionTest,
                                 public ::testing::WithParamInterface<WrittenStartupCase> {};

// In the first life the test commissions, sets the switch, and writes StartUpOnOff through a
// session. The restart must then apply the value.
TEST_P(MatterWrittenStartupTest, AppliesAtTheNextBoot) {
    const WrittenStartupCase& c = GetParam();
    ASSERT_TRUE(first_life([&] {
        commissioned();
        // The switch is set before the write, so the state carried across the restart is `before`.
        send(matter::encode_switch_state(c.before ? 1 : 0));
        reports_within(ms(300));
        const auto written = write(1, kOnOff, kStartUpOnOff, c.value);
        ASSERT_TRUE(written.succeeded()) << "status " << int(written.status);
    }));
    start();
    as_host([&] {
        ASSERT_TRUE(link_ready());
        const std::vector<std::string> reports = reports_within(seconds(1));
        ASSERT_GE(reports.size(), 2u);
        // As in the host-set cases, only the second-to-last boot report is the switch.
        EXPECT_EQ(reports[reports.size() - 2], c.after ? "switch on" : "switch off");
    });
}

// Toggle inverts on to off, and null keeps on as on.
INSTANTIATE_TEST_SUITE_P(Values, MatterWrittenStartupTest,
                         ::testing::Values(WrittenStartupCase{"OnTurnsItOn", tlv_u8(1), false, true},
                                           WrittenStartupCase{"OffTurnsItOff", tlv_u8(0), true, false},
                                           WrittenStartupCase{"ToggleInvertsIt", tlv_u8(2), true, false},
                                           WrittenStartupCase{"NullKeepsIt", kTlvNull, true, true}),
                         [](const ::testing::TestParamInfo<WrittenStartupCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace

namespace {

// Fabrics as controllers make and leave them: each controller its own transport into the device, its own
// session and the CA of its own fabric.
struct FabricController {
    // Declared in the order transport, controller, ca, so the controller is built on a transport
    // that already exists. The CA is made for this controller's own fabric id.
    explicit FabricController(uint64_t fabric_id) : ca(fabric_id) {}
    sim::matter::InProcessTransport transport;
    sim::matter::Controller controller{transport};
    sim::matter::CertificateAuthority ca;
};

// The three reports of one full commissioning. For example, commissioned_reports(3) ends with
// "fabrics 3".
std::vector<std::string> commissioned_reports(int fabrics) {
    return {"commissioning started", "commissioning complete", "fabrics " + std::to_string(fabrics)};
}

// A member of a structure as it arrived.
struct Member {
    // Exactly one of number, text or bytes is filled when the member had that type. `null` is set
    // only when none applied and the element was null.
    std::optional<uint64_t> number;
    std::optional<std::string> text;
    std::vector<uint8_t> bytes;
    bool null = false;
};
using Structure = std::map<uint32_t, Member>;

// The structures of a TLV element: a response's fields (one structure) or a list attribute's value (an array
// of structures), each as its members by context tag.
std::vector<Structure> structures(const std::vector<uint8_t>& tlv) {
    // Walks the elements in order. Each structure starts a new entry, and members are filed by
    // their tag while inside one. A later member with the same tag replaces the earlier one.
    std::vector<Structure> out;
    chip::TLV::TLVReader reader;
    reader.Init(tlv.data(), tlv.size());
    // True between a structure's start and its end. Elements outside any structure, such as the
    // array wrapper of a list, are not recorded.
    bool inside = false;
    for (;;) {
        const CHIP_ERROR err = reader.Next();
        // The end of a structure closes it and the walk goes on, so the next structure in a list
        // is read too.
        if (err == CHIP_END_OF_TLV && reader.GetType() == chip::TLV::TLVType::kEndOfContainer && inside) {
            inside = false;
            continue;
        }
        // Any other error, including the true end of the data, ends the walk with what was
        // collected.
        if (err != CHIP_NO_ERROR) return out;
        if (reader.GetType() == chip::TLV::TLVType::kStructure) {
            out.emplace_back();
            inside = true;
            continue;
        }
        if (!inside) continue;
        Member& member = out.back()[reader.GetTag()];
        uint64_t number = 0;
        chip::CharSpan text;
        chip::ByteSpan bytes;
        // A number is tried first, then text, then bytes. An element that is none of these only
        // sets `null` if it is a TLV null.
        if (reader.Get(number) == CHIP_NO_ERROR)
            member.number = number;
        else if (reader.Get(text) == CHIP_NO_ERROR)
            member.text = std::string(text.data(), text.size());
        else if (reader.Get(bytes) == CHIP_NO_ERROR)
            member.bytes.assign(bytes.data(), bytes.data() + bytes.size());
        else
            member.null = reader.GetType() == chip::TLV::TLVType::kNull;
    }
}

// A response's fields: its one structure.
Structure response(const sim::matter::InvokeResult& result) {
    // Fields that do not form exactly one structure give an empty Structure, so every lookup then
    // finds empty members.
    const auto found = structures(result.response_fields);
    return found.size() == 1 ? found[0] : Structure{};
}

// Five controllers each commission their own fabric. A sixth is refused at AddNOC and rolled back
// when its fail-safe expires. The host's reset removes the fabrics one at a time, and
// commissioning then works again.
TEST_F(MatterTest,
       FiveControllersCommissionFiveFabricsASixthIsRefusedResetRemovesEachAndCommissioningWorksAgain) {
    start();
    as_host(
        [&] {
            ASSERT_TRUE(link_ready());
            // Gives the device the factory data that commission() needs.
            provision_factory();
            reports_within(ms(300));
            std::vector<std::unique_ptr<FabricController>> controllers;
            for (int n = 1; n <= 5; ++n) {
                // Fabric ids 0xFAB1 to 0xFAB5, so each controller has its own CA.
                controllers.push_back(std::make_unique<FabricController>(0xFAB0 + n));
                // Commissioning closes the window, so it is opened again for each controller.
                open_window();
                const auto outcome = commission(controllers.back()->controller, controllers.back()->ca);
                ASSERT_TRUE(outcome.complete) << "fabric " << n << ": " << outcome.failure;
                EXPECT_EQ(reports_within(ms(500)), commissioned_reports(n));
            }

            // The sixth gets as far as AddNOC, which finds the table full; its fail-safe then undoes the
            // rest.
            FabricController sixth(0xFAB6);
            open_window();
            sim::matter::CommissioningOptions options;
            // 5 s, so the rollback's "commissioning failed" falls inside the 6 s collected below.
            options.fail_safe_seconds = 5;
            const auto refused = commission(sixth.controller, sixth.ca, options);
            EXPECT_FALSE(refused.complete);
            EXPECT_EQ(refused.noc_status, 5) << "TableFull; " << refused.failure;
            EXPECT_EQ(reports_within(seconds(6)),
                      (std::vector<std::string>{"commissioning started", "commissioning failed"}));

            send(matter::encode_reset());
            // One report per removed fabric, counting down from the four that remain reported
            // after the fourth to zero.
            EXPECT_EQ(
                reports_within(seconds(1)),
                (std::vector<std::string>{"fabrics 4", "fabrics 3", "fabrics 2", "fabrics 1", "fabrics 0"}));
            // The identity lives in the key storage, not in the Matter data: a new controller commissions the
            // device as before.
            FabricController again(0xFAB7);
            open_window();
            const auto outcome = commission(again.controller, again.ca);
            ASSERT_TRUE(outcome.complete) << outcome.failure;
            EXPECT_EQ(reports_within(ms(500)), commissioned_reports(1));
        },
        seconds(120));
}

// Commissions one fabric, then has its controller remove it with RemoveFabric. The response
// carries status 0 and the index without DebugText, and the host gets "fabrics 0".
TEST_F(MatterTest, TheControllerRemovingTheLastFabricLeavesTheHostWithZero) {
    start();
    as_host([&] {
        ASSERT_TRUE(link_ready());
        provision_factory();
        reports_within(ms(300));
        FabricController controller(0xFAB1);
        open_window();
        const auto outcome = commission(controller.controller, controller.ca);
        ASSERT_TRUE(outcome.complete) << outcome.failure;
        EXPECT_EQ(reports_within(ms(500)), commissioned_reports(1));

        sim::matter::InvokeResult removed;
        ASSERT_TRUE(as_remote_controller([&] {
            // RemoveFabric (0x0A) on Operational Credentials, with the fabric index from
            // commissioning in tag 0.
            removed = controller.controller.invoke(0, 0x003E, 0x0A, fields({{0, outcome.fabric_index}}));
        }));
        ASSERT_TRUE(removed.succeeded()) << "status " << int(removed.status);
        EXPECT_EQ(removed.response_command, std::optional<sim::matter::CommandId>(0x08));
        // From here on `fields` names this Structure and hides the fields() helper within this
        // block.
        Structure fields = response(removed);
        EXPECT_EQ(fields[0].number, std::optional<uint64_t>(0));
        EXPECT_EQ(fields[1].number, std::optional<uint64_t>(outcome.fabric_index));
        EXPECT_EQ(fields.count(2), 0u) << "DebugText on success";
        EXPECT_EQ(reports_within(ms(500)), (std::vector<std::string>{"fabrics 0"}));
    });
}

// The commissioning responses carry their DebugText: empty with success, a reason with an error.
TEST_F(MatterTest, CommissioningResponsesCarryTheirDebugText) {
    // Each commissioning command gets a response whose code is in tag 0. Its DebugText is empty on
    // success and gives a reason on an error. The text's tag depends on the response.
    start();
    as_host([&] {
        ASSERT_TRUE(link_ready());
        provision_factory();
        reports_within(ms(300));
        FabricController controller(0xFAB1);
        open_window();
        ASSERT_TRUE(commission(controller.controller, controller.ca).complete);
        const struct {
            const char* what;
            sim::matter::ClusterId cluster;
            sim::matter::CommandId command;
            std::vector<uint8_t> fields;
            uint64_t code;
            uint8_t text_tag;
            const char* text;
        } cases[] = {
            {"ArmFailSafe for 0 s", 0x0030, 0x00, fields({{0, 0}, {1, 0}}), 0, 1, ""},
            {"SetRegulatoryConfig, indoor",
             0x0030,
             0x02,
             {0x15, 0x24, 0x00, 0x00, 0x2C, 0x01, 0x02, 'F', 'R', 0x24, 0x02, 0x00, 0x18},
             0,
             1,
             ""},
            {"CommissioningComplete without a fail-safe", 0x0030, 0x04, fields({}), 3, 1,
             "no fail-safe armed"},
            {"RemoveFabric of no fabric", 0x003E, 0x0A, fields({{0, 9}}), 11, 2, "no such fabric"},
        };
        for (const auto& c : cases) {
            sim::matter::InvokeResult result;
            ASSERT_TRUE(as_remote_controller(
                [&] { result = controller.controller.invoke(0, c.cluster, c.command, c.fields); }));
            // Every case succeeds at the interaction level. The error lives in the response's code
            // field.
            ASSERT_TRUE(result.succeeded()) << c.what << ": status " << int(result.status);
            Structure got = response(result);
            EXPECT_EQ(got[0].number, std::optional<uint64_t>(c.code)) << c.what;
            EXPECT_EQ(got[c.text_tag].text, std::optional<std::string>(c.text)) << c.what;
        }
    });
}

// The Fabrics and NOCs lists as a controller reads them: every fabric, committed or pending, with its root
// key, ids and label; a NOC's certificate only for the reader's own fabric.
TEST_F(MatterTest, TheFabricsAndNocsListsReadWithTheReadersOwnCertificateOnly) {
    // One committed fabric and one stopped after AddNOC. The second controller reads both lists:
    // Fabrics lists both entries, and NOCs shows a certificate only for the reader's own fabric.
    start();
    as_host([&] {
        ASSERT_TRUE(link_ready());
        provision_factory();
        reports_within(ms(300));
        FabricController first(0xFAB1), second(0xFAB2);
        open_window();
        const auto a = commission(first.controller, first.ca);
        ASSERT_TRUE(a.complete) << a.failure;
        EXPECT_EQ(reports_within(ms(500)), commissioned_reports(1));
        open_window();
        sim::matter::CommissioningOptions options;
        // Stopping after AddNOC leaves the second fabric pending but already listed.
        options.stop_after = sim::matter::CommissioningStep::kAddNoc;  // the second fabric is still pending
        const auto b = commission(second.controller, second.ca, options);
        ASSERT_TRUE(b.stopped) << b.failure;

        sim::matter::ReadResult fabrics, nocs;
        ASSERT_TRUE(as_remote_controller([&] {
            // Read by the second controller, so its fabric counts as the reader's own.
            fabrics = second.controller.read(0, 0x003E, 0x0001);
            nocs = second.controller.read(0, 0x003E, 0x0000);
        }));
        ASSERT_EQ(fabrics.status, 0);
        ASSERT_EQ(nocs.status, 0);
        std::vector<Structure> listed = structures(fabrics.value);
        ASSERT_EQ(listed.size(), 2u);
        const std::pair<const sim::matter::CommissioningOutcome*, const FabricController*> expected[] = {
            {&a, &first}, {&b, &second}};
        for (size_t i = 0; i < 2; ++i) {
            Structure& fabric = listed[i];
            // Tag 0xFE carries the fabric index, which must match the order of commissioning.
            EXPECT_EQ(fabric[0xFE].number, std::optional<uint64_t>(expected[i].first->fabric_index));
            EXPECT_EQ(fabric[3].number, std::optional<uint64_t>(expected[i].second->ca.fabric_id()));
            EXPECT_EQ(fabric[4].number, std::optional<uint64_t>(0x1122334455667788ull));
            // 65 bytes: a leading byte of 0x04 followed by the point's two coordinates.
            ASSERT_EQ(fabric[1].bytes.size(), 65u);
            EXPECT_EQ(fabric[1].bytes[0], 0x04) << "an uncompressed P-256 point";
            EXPECT_EQ(fabric[5].text, std::optional<std::string>(""));
            EXPECT_TRUE(fabric[2].number.has_value()) << "VendorID";
        }
        // Each controller has its own CA, so the root keys must differ.
        EXPECT_NE(listed[0][1].bytes, listed[1][1].bytes) << "two CAs, one root key";

        std::vector<Structure> certificates = structures(nocs.value);
        ASSERT_EQ(certificates.size(), 2u);
        EXPECT_EQ(certificates[0][0xFE].number, std::optional<uint64_t>(a.fabric_index));
        // The first fabric is not the reader's, so its entry has no certificate member.
        EXPECT_EQ(certificates[0].count(1), 0u) << "another fabric's NOC shown";
        EXPECT_EQ(certificates[1][0xFE].number, std::optional<uint64_t>(b.fabric_index));
        // The reader's own entry carries the NOC exactly as commissioning delivered it.
        EXPECT_EQ(certificates[1][1].bytes, b.noc);
        EXPECT_TRUE(certificates[1][2].null) << "ICAC";
    });
}

// Stops after ArmFailSafe with a 60 s fail-safe. The host sees "started" at once and "failed" only
// when the fail-safe expires.
TEST_F(MatterTest, ACommissioningAbortedAfterArmingIsStartedThenFailedWhenTheFailSafeExpires) {
    start();
    as_host(
        [&] {
            ASSERT_TRUE(link_ready());
            provision_factory();
            reports_within(ms(300));
            FabricController controller(0xFAB1);
            open_window();
            sim::matter::CommissioningOptions options;
            // 60 s, bracketed by the windows below: nothing more up to 58 s, then "commissioning
            // failed" between 58 and 61 s.
            options.fail_safe_seconds = 60;
            options.stop_after = sim::matter::CommissioningStep::kArmFailSafe;
            const auto outcome = commission(controller.controller, controller.ca, options);
            ASSERT_TRUE(outcome.stopped) << outcome.failure;
            EXPECT_EQ(reports_within(seconds(58)), (std::vector<std::string>{"commissioning started"}));
            EXPECT_EQ(reports_within(seconds(3)), (std::vector<std::string>{"commissioning failed"}));
        },
        seconds(90));
}

}  // namespace

// The device can be found by its discriminator only while its window is open. After commissioning
// it is found by browsing, with one operational record.
TEST_F(MatterTest, TheControllerFindsTheDeviceOnlyWhileItsWindowIsOpenAndThenByItsFabricsRecord) {
    start();
    as_host([&] {
        ASSERT_TRUE(link_ready());
        provision_factory();
        reports_within(ms(300));
        sim::matter::InProcessTransport transport;
        sim::matter::Controller controller(transport);
        // Discovers by discriminator on the remote side and returns the advertisement, or nothing
        // if none matched.
        const auto look = [&](uint16_t discriminator) {
            std::optional<sim::matter::Advertisement> seen;
            EXPECT_TRUE(as_remote_controller([&] { seen = controller.discover(discriminator); }));
            return seen;
        };
        EXPECT_FALSE(look(3840)) << "the window is shut";
        open_window();
        // With the window open, the device answers to its discriminator and has no operational
        // record yet.
        const auto open = look(3840);
        ASSERT_TRUE(open);
        EXPECT_EQ(open->port, 5540);
        EXPECT_EQ(open->operational_records, 0u);
        // A discriminator one off from the device's must not find it.
        EXPECT_FALSE(look(3841)) << "another device's discriminator";

        // A CA for a fabric id of its own, used only for this commissioning.
        sim::matter::CertificateAuthority ca(0x00000000CAFE00D1ull);
        const auto outcome = commission(controller, ca);
        ASSERT_TRUE(outcome.complete) << outcome.failure;
        // Commissioning closes the window, so the discriminator no longer finds the device.
        EXPECT_FALSE(look(3840)) << "commissioning closed the window";
        std::optional<sim::matter::Advertisement> record;
        // Browsing finds the device through its operational record, one per fabric.
        ASSERT_TRUE(as_remote_controller([&] { record = transport.browse(); }));
        ASSERT_TRUE(record);
        EXPECT_EQ(record->operational_records, 1u);
    });
}
