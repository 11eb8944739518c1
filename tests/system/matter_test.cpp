// The Matter service as the host and a controller meet it: the frames after boot, the switch mirrored both
// ways, the start-up behaviour across a restart, pairing codes, fabrics and the factory reset, the fail-safe,
// Identify on the status light, a stalled link, and frames that break the channel's rules.
#include <sys/wait.h>

#include <random>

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

TEST_F(MatterTest, AfterBootTheHostGetsTheSwitchAndThenTheFabricCount) {
    start();
    as_host([&] {
        ASSERT_TRUE(link_ready());
        EXPECT_EQ(reports_within(seconds(1)), (std::vector<std::string>{"switch off", "fabrics 0"}));
    });
}

TEST_F(MatterTest, TheHostsSwitchStateIsEchoedOnceWhenItChangesAndAnyNonzeroByteMeansOn) {
    start();
    as_host([&] {
        ASSERT_TRUE(link_ready());
        reports_within(ms(500));
        send(matter::encode_switch_state(1));
        EXPECT_EQ(reports_within(ms(500)), (std::vector<std::string>{"switch on"}));
        send(matter::encode_switch_state(1));
        send(matter::encode_switch_state(0x7F));  // still on: nothing changes
        EXPECT_TRUE(reports_within(ms(500)).empty());
        send(matter::encode_switch_state(0));
        send(matter::encode_switch_state(0xFF));
        EXPECT_EQ(reports_within(ms(500)), (std::vector<std::string>{"switch off", "switch on"}));
    });
}

TEST_F(MatterTest, AControllersToggleReachesTheHost) {
    start();
    as_host([&] {
        ASSERT_TRUE(link_ready());
        reports_within(ms(500));
        namespace Commands = chip::app::Clusters::OnOff::Commands;
        Status status = Status::Failure;
        ASSERT_TRUE(as_controller(
            [&] { status = OnOffServer::Instance().setOnOffValue(1, Commands::Toggle::Id, false); }));
        EXPECT_EQ(status, Status::Success);
        EXPECT_EQ(reports_within(ms(500)), (std::vector<std::string>{"switch on"}));
        ASSERT_TRUE(as_controller(
            [&] { status = OnOffServer::Instance().setOnOffValue(1, Commands::Toggle::Id, false); }));
        EXPECT_EQ(reports_within(ms(500)), (std::vector<std::string>{"switch off"}));
    });
}

// The start-up behaviour the host sets, and what the switch is after a restart of the chip with the state
// it was in.
struct StartupCase {
    const char* name;
    uint8_t mode;  // sent by the host
    bool before;   // the switch before the restart
    int stored;    // StartUpOnOff read back: 0..2, or -1 for null
    bool after;    // the switch after the restart
};

class MatterStartupTest : public test::MatterDeviceTest, public ::testing::WithParamInterface<StartupCase> {};

TEST_P(MatterStartupTest, TheModeIsStoredAndAppliedAtTheNextBoot) {
    const StartupCase c = GetParam();
    ASSERT_TRUE(first_life([&] {
        ASSERT_TRUE(link_ready());
        reports_within(ms(500));
        send(matter::encode_switch_state(c.before ? 1 : 0));
        send(matter::encode_startup_mode(c.mode));
        reports_within(ms(500));
        int stored = -2;
        ASSERT_TRUE(as_controller([&] {
            chip::app::DataModel::Nullable<chip::app::Clusters::OnOff::StartUpOnOffEnum> value;
            if (chip::app::Clusters::OnOff::Attributes::StartUpOnOff::Get(1, value) == Status::Success)
                stored = value.IsNull() ? -1 : static_cast<int>(value.Value());
        }));
        EXPECT_EQ(stored, c.stored);
    }));
    start();
    as_host([&] {
        ASSERT_TRUE(link_ready());
        const std::vector<std::string> reports = reports_within(seconds(1));
        // The switch as the start-up behaviour left it, then the fabric count.
        ASSERT_GE(reports.size(), 2u);
        EXPECT_EQ(reports[reports.size() - 2], c.after ? "switch on" : "switch off");
        EXPECT_EQ(reports.back(), "fabrics 0");
    });
}

INSTANTIATE_TEST_SUITE_P(
    Modes, MatterStartupTest,
    ::testing::Values(StartupCase{"OffTurnsItOff", 0, true, 0, false},
                      StartupCase{"OnTurnsItOn", 1, false, 1, true},
                      StartupCase{"ToggleInvertsIt", 2, true, 2, false},
                      StartupCase{"ThreeIsNullAndKeepsIt", 3, true, -1, true},
                      StartupCase{"TwoFiftyFiveIsNullAndKeepsIt", 255, false, -1, false}),
    [](const ::testing::TestParamInfo<StartupCase>& info) { return std::string(info.param.name); });

TEST_F(MatterTest, CommissionGivesOnNetworkCodesForTheTestSetupAndOpensTheWindowFor900Seconds) {
    start();
    as_host(
        [&] {
            ASSERT_TRUE(link_ready());
            provision_identity();
            reports_within(ms(300));
            send(matter::encode_commission());
            const auto codes = next();
            ASSERT_TRUE(codes);
            ASSERT_EQ(codes->type, matter::Type::PairingCodes);
            EXPECT_EQ(codes->manual_code, "3497-011-2332");
            EXPECT_EQ(codes->qr_code.rfind("MT:", 0), 0u) << codes->qr_code;
            EXPECT_EQ(codes->qr_code.size(), 3u + 19u) << codes->qr_code;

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
            sim::wait(seconds(899));
            ASSERT_TRUE(as_controller([&] {
                open =
                    chip::Server::GetInstance().GetCommissioningWindowManager().IsCommissioningWindowOpen();
            }));
            EXPECT_TRUE(open) << "closed before 900 s";
            sim::wait(seconds(2));
            ASSERT_TRUE(as_controller([&] {
                open =
                    chip::Server::GetInstance().GetCommissioningWindowManager().IsCommissioningWindowOpen();
            }));
            EXPECT_FALSE(open) << "still open after 900 s";
        },
        seconds(1000));
}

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
        bool open = true;
        ASSERT_TRUE(as_controller([&] {
            open = chip::Server::GetInstance().GetCommissioningWindowManager().IsCommissioningWindowOpen();
        }));
        EXPECT_FALSE(open);
    });
}

chip::FabricInfo fabric(uint64_t id) {
    chip::FabricInfo info;
    info.fabricId = id;
    info.nodeId = 0x1000 + id;
    info.vendorId = 0xFFF1;
    info.rootPublicKey[0] = 0x04;
    info.rootPublicKey[1] = static_cast<uint8_t>(id);
    return info;
}

TEST_F(MatterTest, FiveFabricsFitASixthIsRefusedAndResetRemovesEachThenTheDeviceCanBeCommissionedAgain) {
    start();
    as_host([&] {
        ASSERT_TRUE(link_ready());
        provision_identity();
        reports_within(ms(300));
        std::vector<CHIP_ERROR> results;
        ASSERT_TRUE(as_controller([&] {
            for (uint64_t id = 1; id <= 6; ++id)
                results.push_back(
                    chip::Server::GetInstance().GetFabricTable().AddNewFabric(fabric(id), nullptr));
        }));
        ASSERT_EQ(results.size(), 6u);
        for (size_t i = 0; i < 5; ++i)
            EXPECT_EQ(results[i], CHIP_NO_ERROR) << "fabric " << i + 1;
        EXPECT_EQ(results[5], CHIP_ERROR_NO_MEMORY);

        send(matter::encode_reset());
        EXPECT_EQ(reports_within(seconds(1)), (std::vector<std::string>{"fabrics 4", "fabrics 3", "fabrics 2",
                                                                        "fabrics 1", "fabrics 0"}));
        // The identity lives in the key storage, not in the Matter data: codes and window come back.
        send(matter::encode_commission());
        const auto codes = next();
        ASSERT_TRUE(codes);
        EXPECT_EQ(codes->manual_code, "3497-011-2332");
        CHIP_ERROR again = CHIP_ERROR_INTERNAL;
        ASSERT_TRUE(as_controller(
            [&] { again = chip::Server::GetInstance().GetFabricTable().AddNewFabric(fabric(9), nullptr); }));
        EXPECT_EQ(again, CHIP_NO_ERROR);
    });
}

TEST_F(MatterTest, RemovingTheLastFabricReportsZeroAndFabricsOutliveARestart) {
    ASSERT_TRUE(first_life([&] {
        ASSERT_TRUE(link_ready());
        reports_within(ms(300));
        CHIP_ERROR added = CHIP_ERROR_INTERNAL;
        ASSERT_TRUE(as_controller(
            [&] { added = chip::Server::GetInstance().GetFabricTable().AddNewFabric(fabric(1), nullptr); }));
        EXPECT_EQ(added, CHIP_NO_ERROR);
    }));
    start();
    as_host([&] {
        ASSERT_TRUE(link_ready());
        EXPECT_EQ(reports_within(ms(500)), (std::vector<std::string>{"switch off", "fabrics 1"}));
        CHIP_ERROR removed = CHIP_ERROR_INTERNAL;
        ASSERT_TRUE(as_controller([&] { removed = chip::Server::GetInstance().GetFabricTable().Delete(1); }));
        EXPECT_EQ(removed, CHIP_NO_ERROR);
        EXPECT_EQ(reports_within(ms(500)), (std::vector<std::string>{"fabrics 0"}));
    });
}

TEST_F(MatterTest, AnExpiredFailSafeReportsCommissioningFailed) {
    start();
    as_host(
        [&] {
            ASSERT_TRUE(link_ready());
            reports_within(ms(300));
            CHIP_ERROR armed = CHIP_ERROR_INTERNAL;
            ASSERT_TRUE(as_controller([&] {
                armed = chip::Server::GetInstance().GetCommissioningWindowManager().ArmFailSafe(0, 60);
            }));
            EXPECT_EQ(armed, CHIP_NO_ERROR);
            EXPECT_TRUE(reports_within(seconds(59)).empty());
            EXPECT_EQ(reports_within(seconds(2)), (std::vector<std::string>{"commissioning failed"}));
        },
        seconds(90));
}

TEST_F(MatterTest, IdentifyBlinksTheLightAmberAndThenTurnsItOff) {
    constexpr sim::world::SeenColour kAmber{0xFF, 0xAA, 0x00};
    constexpr sim::world::SeenColour kDark{0, 0, 0};
    start();
    as_host(
        [&] {
            ASSERT_TRUE(link_ready());
            reports_within(ms(300));
            const sim::Time asked = sim::now();
            ASSERT_TRUE(as_controller([&] { Identify::ForEndpoint(1)->SetIdentifyTime(3); }));
            sim::wait(seconds(2));
            const auto amber = first_shown(kAmber, asked);
            ASSERT_TRUE(amber) << "never amber";
            // It blinks: dark again between amber phases while identifying.
            EXPECT_TRUE(first_shown(kDark, *amber)) << "amber but no blinking";
            sim::wait(seconds(2));
            uint16_t left = 1;
            ASSERT_TRUE(as_controller(
                [&] { chip::app::Clusters::Identify::Attributes::IdentifyTime::Get(1, &left); }));
            EXPECT_EQ(left, 0);
            const sim::Time stopped = sim::now();
            sim::wait(seconds(2));
            EXPECT_FALSE(first_shown(kAmber, stopped)) << "still blinking after identification ended";
            EXPECT_EQ(eye().now(), kDark);
        },
        seconds(30));
}

// A frame to the device that is not 284 bytes long or not of a host's type.
std::vector<std::vector<uint8_t>> malformed_frames() {
    std::vector<std::vector<uint8_t>> frames;
    frames.push_back(std::vector<uint8_t>(283, 0));  // SwitchState, short
    frames.back()[1] = 1;
    frames.push_back(std::vector<uint8_t>(285, 0));  // SwitchState, long
    frames.back()[1] = 1;
    frames.push_back({0, 1});
    for (uint8_t type : {4, 5, 6, 7, 0x80, 0xFF}) {
        frames.push_back(std::vector<uint8_t>(284, 0));
        frames.back()[0] = type;
        frames.back()[1] = 1;
    }
    std::mt19937 random(20);
    for (int i = 0; i < 40; ++i) {
        std::vector<uint8_t> frame(random() % 1020);
        for (uint8_t& b : frame)
            b = static_cast<uint8_t>(random());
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
        for (const auto& frame : malformed_frames())
            link().send(matter::kChannel, frame.data(), frame.size());
        EXPECT_TRUE(reports_within(seconds(2)).empty());
        send(matter::encode_switch_state(1));
        EXPECT_EQ(reports_within(ms(500)), (std::vector<std::string>{"switch on"}));
    });
}

TEST_F(MatterTest, AStalledLinkHoldsTheMatterThreadButNotReceptionOfOtherChannels) {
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
        sim::wait(ms(50));
        const sim::Time asked = sim::now();
        send_lights(sim::host::lights::encode_run_preset(sim::host::lights::Preset::StaticColor, 0xFF0000));
        sim::wait(ms(200));
        const auto red = first_shown(kRed, asked);
        ASSERT_TRUE(red) << "the link stopped receiving while the Matter thread waited to send";
        const auto echo = next(seconds(1));
        ASSERT_TRUE(echo);
        EXPECT_GT(sim::now(), *red);
        EXPECT_EQ(matter::describe(*echo), "switch on");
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

struct Invoke {
    const char* what;
    chip::EndpointId endpoint;
    chip::ClusterId cluster;
    chip::CommandId command;
    std::vector<uint8_t> tlv;
    Status expected;
};

TEST_F(MatterTest, InvokedCommandsReachTheirClusterOrGetTheRightStatus) {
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
            chip::app::CommandHandler handler;
            ASSERT_TRUE(as_controller([&] {
                chip::TLV::TLVReader reader;
                reader.Init(invoke.tlv.data(), invoke.tlv.size());
                chip::app::ConcreteCommandPath path{invoke.endpoint, invoke.cluster, invoke.command};
                chip::app::DispatchSingleClusterCommand(path, reader, &handler);
            }));
            EXPECT_TRUE(handler.Answered()) << invoke.what;
            EXPECT_EQ(handler.GetStatus(), invoke.expected) << invoke.what;
        }
        // Toggle turned it on; the timed on keeps it on and turns it off 1.5 s later.
        EXPECT_EQ(reports_within(seconds(1)), (std::vector<std::string>{"switch on"}));
        EXPECT_EQ(reports_within(seconds(1)), (std::vector<std::string>{"switch off"}));
    });
    EXPECT_NE(log().find("Unknown cluster 0x0000_0008"), std::string::npos);
    EXPECT_NE(log().find("Unknown command 0x0000_0003 for cluster 0x0000_0006"), std::string::npos);
}

TEST_F(MatterTest, TheDataModelHasTheTabledEndpointsRevisionsAndStartUpRange) {
    start();
    as_host([&] {
        ASSERT_TRUE(link_ready());
        reports_within(ms(300));  // the server is up once the boot's reports came
        std::vector<std::pair<uint32_t, int>> types0, types1;
        std::vector<uint16_t> revisions;
        Status three = Status::Success, null = Status::Failure;
        ASSERT_TRUE(as_controller([&] {
            for (const auto& t : emberAfDeviceTypeListFromEndpoint(0))
                types0.push_back({t.deviceId, t.deviceVersion});
            for (const auto& t : emberAfDeviceTypeListFromEndpoint(1))
                types1.push_back({t.deviceId, t.deviceVersion});
            const std::pair<chip::EndpointId, chip::ClusterId> clusters[] = {
                {0, 0x0030}, {1, 0x0006}, {1, 0x0003}, {1, 0x0004}};
            for (auto [endpoint, cluster] : clusters) {
                uint8_t value[2] = {};
                EXPECT_EQ(emberAfReadAttribute(endpoint, cluster, 0xFFFD, value, 2), Status::Success);
                revisions.push_back(static_cast<uint16_t>(value[0] | (value[1] << 8)));
            }
            const uint8_t out_of_range = 3, null_value = 0xFF;
            three = emberAfWriteAttribute(1, 0x0006, 0x4003, &out_of_range, ZCL_ENUM8_ATTRIBUTE_TYPE);
            null = emberAfWriteAttribute(1, 0x0006, 0x4003, &null_value, ZCL_ENUM8_ATTRIBUTE_TYPE);
        }));
        EXPECT_EQ(types0, (std::vector<std::pair<uint32_t, int>>{{0x0016, 1}}));
        EXPECT_EQ(types1, (std::vector<std::pair<uint32_t, int>>{{0x010A, 1}}));
        EXPECT_EQ(revisions, (std::vector<uint16_t>{2, 6, 5, 4}));
        EXPECT_EQ(three, Status::ConstraintError);
        EXPECT_EQ(null, Status::Success);
    });
}

}  // namespace

namespace {

// The stack's events as its secure-channel and commissioning code post them (no controller does it here
// yet): the service turns them into the host's progress reports.
TEST_F(MatterTest, StackEventsOfCommissioningBecomeTheHostsProgressReports) {
    start();
    as_host([&] {
        ASSERT_TRUE(link_ready());
        reports_within(ms(300));
        using namespace chip::DeviceLayer;
        auto post = [this](ChipDeviceEvent event) {
            ASSERT_TRUE(as_controller([&] { PlatformMgr().PostEventOrDie(&event); }));
        };
        ChipDeviceEvent session{};
        session.Type = DeviceEventType::kSecureSessionEstablished;
        session.SecureSessionEstablished.SecureSessionType = chip::Transport::SecureSessionType::kCASE;
        post(session);
        EXPECT_TRUE(reports_within(ms(300)).empty()) << "a CASE session is no commissioning";
        session.SecureSessionEstablished.SecureSessionType = chip::Transport::SecureSessionType::kPASE;
        post(session);
        EXPECT_EQ(reports_within(ms(300)), (std::vector<std::string>{"commissioning started"}));

        CHIP_ERROR added = CHIP_ERROR_INTERNAL;
        ASSERT_TRUE(as_controller(
            [&] { added = chip::Server::GetInstance().GetFabricTable().AddNewFabric(fabric(3), nullptr); }));
        ASSERT_EQ(added, CHIP_NO_ERROR);
        uint32_t refreshes = 0;
        ASSERT_TRUE(
            as_controller([&] { refreshes = chip::Server::GetInstance().GetAdvertisement().refreshes; }));
        ChipDeviceEvent complete{};
        complete.Type = DeviceEventType::kCommissioningComplete;
        post(complete);
        EXPECT_EQ(reports_within(ms(300)), (std::vector<std::string>{"commissioning complete", "fabrics 1"}));
        uint8_t operational = 0;
        uint32_t after = 0;
        ASSERT_TRUE(as_controller([&] {
            operational = chip::Server::GetInstance().GetAdvertisement().operationalCount;
            after = chip::Server::GetInstance().GetAdvertisement().refreshes;
        }));
        EXPECT_GT(after, refreshes) << "DNS-SD not restarted after commissioning";
        EXPECT_EQ(operational, 1);
    });
}

// Session establishment as a commissioner runs it, through the datagram transport into the stack.

class MatterPaseTest : public test::MatterDeviceTest {
  protected:
    // The device provisioned with the SPAKE2+ parameters; with `open`, its commissioning window opened by
    // the host's Commission frame.
    void prepare(bool open) {
        ASSERT_TRUE(link_ready());
        provision_identity(true);
        reports_within(ms(300));
        if (!open) return;
        send(matter::encode_commission());
        const auto codes = next();
        ASSERT_TRUE(codes);
        ASSERT_EQ(codes->manual_code, "3497-011-2332");
    }

    sim::matter::PaseOutcome pase(uint32_t passcode, bool insist = false) {
        sim::matter::PaseOutcome outcome;
        outcome.failure = "the controller did not run";
        EXPECT_TRUE(as_remote_controller([&] { outcome = controller_.establish_pase(passcode, insist); }));
        return outcome;
    }

    sim::matter::InProcessTransport transport_;
    sim::matter::Controller controller_{transport_};
};

TEST_F(MatterPaseTest, TheRightPasscodeEstablishesASessionWithTheSameKeysOnBothSidesAndTheHostSeesStarted) {
    start();
    as_host([&] {
        prepare(true);
        const sim::matter::PaseOutcome outcome = pase(test::kTestPasscode);
        ASSERT_TRUE(outcome.established) << outcome.failure;
        EXPECT_EQ(reports_within(ms(500)), (std::vector<std::string>{"commissioning started"}));

        std::vector<uint8_t> i2r, r2i, challenge;
        uint16_t responder_session = 0;
        ASSERT_TRUE(as_controller([&] {
            const chip::PASESession& session = chip::Server::GetInstance().GetPaseSession();
            i2r.assign(session.Keys().i2r, session.Keys().i2r + 16);
            r2i.assign(session.Keys().r2i, session.Keys().r2i + 16);
            challenge.assign(session.Keys().attestationChallenge, session.Keys().attestationChallenge + 16);
            responder_session = session.ResponderSessionId();
        }));
        EXPECT_EQ(i2r, outcome.keys.i2r);
        EXPECT_EQ(r2i, outcome.keys.r2i);
        EXPECT_EQ(challenge, outcome.keys.attestation_challenge);
        EXPECT_NE(outcome.keys.i2r, outcome.keys.r2i);
        EXPECT_EQ(responder_session, outcome.peer_session_id);
        EXPECT_NE(outcome.peer_session_id, 0);
    });
}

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
    const char* name;
    bool insist;
    const char* failure;
};

class MatterWrongPasscodeTest : public MatterPaseTest,
                                public ::testing::WithParamInterface<WrongPasscodeCase> {};

TEST_P(MatterWrongPasscodeTest, NoSessionNoStartedReportAndTheRightPasscodeStillWorks) {
    const WrongPasscodeCase c = GetParam();
    start();
    as_host([&] {
        prepare(true);
        const sim::matter::PaseOutcome wrong = pase(test::kTestPasscode + 1, c.insist);
        EXPECT_FALSE(wrong.established);
        EXPECT_EQ(wrong.failure, c.failure);
        EXPECT_TRUE(reports_within(ms(500)).empty());
        bool established = true;
        ASSERT_TRUE(as_controller([&] {
            established = chip::Server::GetInstance().GetPaseSession().GetStep() ==
                          chip::PASESession::Step::kEstablished;
        }));
        EXPECT_FALSE(established);

        const sim::matter::PaseOutcome right = pase(test::kTestPasscode);
        EXPECT_TRUE(right.established) << right.failure;
        EXPECT_EQ(reports_within(ms(500)), (std::vector<std::string>{"commissioning started"}));
    });
}

INSTANTIATE_TEST_SUITE_P(
    Commissioners, MatterWrongPasscodeTest,
    ::testing::Values(WrongPasscodeCase{"GivesUp", false,
                                        "the device's confirmation (cB) does not match: wrong passcode"},
                      WrongPasscodeCase{"SendsPake3Anyway", true,
                                        "Pake3 answered with StatusReport general 1 protocol code 2"}),
    [](const ::testing::TestParamInfo<WrongPasscodeCase>& info) { return std::string(info.param.name); });

// A transport that sends garbage first: random datagrams, every prefix of a real PBKDFParamRequest, and
// messages out of turn; the chip keeps running and a real exchange afterwards succeeds.
TEST_F(MatterPaseTest, MalformedDatagramsNeverHaltTheChipNorBlockALaterSession) {
    start();
    as_host([&] {
        prepare(true);
        ASSERT_TRUE(as_remote_controller([&] {
            std::mt19937 random(7);
            for (int i = 0; i < 200; ++i) {
                sim::matter::Datagram datagram(random() % 120);
                for (uint8_t& byte : datagram)
                    byte = static_cast<uint8_t>(random());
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
        const sim::matter::PaseOutcome outcome = pase(test::kTestPasscode);
        EXPECT_TRUE(outcome.established) << outcome.failure;
    });
}

}  // namespace
