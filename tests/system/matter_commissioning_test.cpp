// Commissioning after passcode session establishment, as a commissioner runs it against the booted device:
// attestation checked against the device's test chain, an operational key's CSR, root and NOC from the
// commissioner's own CA, and what the host sees of it; a commissioning left half-way until the fail-safe
// expires; NOCs the device must refuse; several fabrics and their removal; the servers' refusals. Then the
// operational sessions that replace the passcode session: who gets one, and what each fabric may do.
#include <memory>

#include "app/CommandHandler.h"
#include "app/clusters/administrator-commissioning-server/administrator-commissioning-server.h"
#include "app/clusters/general-commissioning-server/general-commissioning-server.h"
#include "app/clusters/operational-credentials-server/operational-credentials-server.h"
#include "app/server/Server.h"
#include "matter_device.h"
#include "sim/matter_commissioner.h"
#include "zap-generated/IMClusterCommandHandler.h"

using sim::ms;
using sim::seconds;
namespace matter = sim::host::matter;
namespace mc = sim::matter;

namespace {

using Status = chip::Protocols::InteractionModel::Status;
using Step = mc::CommissioningStep;

// A command's fields: context-tagged unsigned integers.
std::vector<uint8_t> fields(std::vector<std::pair<uint8_t, uint64_t>> values) {
    // Encodes the pairs as one structure in a 128-byte stack buffer, each value under the tag
    // given with it. An empty list, as the CommissioningComplete rows pass, gives a structure with
    // no fields. Only Finish's result is checked, and the bytes it counted are copied out, so the
    // buffer can go when the function returns.
    uint8_t buffer[128];
    chip::TLV::TLVWriter w;
    w.Init(buffer, sizeof buffer);
    w.StartStructure();
    for (const auto& [tag, value] : values)
        w.PutUnsigned(tag, value);
    w.EndContainer();
    size_t length = 0;
    EXPECT_EQ(w.Finish(length), CHIP_NO_ERROR);
    return std::vector<uint8_t>(buffer, buffer + length);
}

// Fixture for the commissioning and operational-session tests. Each test calls start(), then
// inside as_host calls prepare() before commissioning or a passcode session, and reads the
// device's state through on_stack or as_controller. Commands reach the device through transport_,
// and every controller these tests make is built on it.
class MatterCommissioningTest : public test::MatterDeviceTest {
  protected:
    // The device as a factory leaves it (passcode, SPAKE2+ parameters, a test attestation chain made now),
    // with its commissioning window opened by the host.
    void prepare() {
        // Provisioning and the window both go over the host link, so it must be ready first.
        ASSERT_TRUE(link_ready());
        provision_factory();
        // The reports the provisioning produced are read within 300 ms and dropped, so the exact
        // report lists expected later begin with what commissioning causes.
        reports_within(ms(300));
        // The window is opened last, once the factory data it serves exists. Tests that commission
        // a second fabric call open_window again, because a completed commissioning leaves it
        // closed.
        open_window();
    }

    // A passcode session; its attestation challenge.
    std::vector<uint8_t> pase() {
        mc::PaseOutcome outcome;
        // EXPECT rather than ASSERT: a failed establishment is recorded and pase still returns,
        // with whatever challenge the default outcome holds.
        EXPECT_TRUE(as_remote_controller([&] { outcome = controller_.establish_pase(test::kTestPasscode); }));
        EXPECT_TRUE(outcome.established) << outcome.failure;
        // This challenge is what invoke_for puts on the commands it builds for the passcode
        // session.
        return outcome.keys.attestation_challenge;
    }

    // Commands into the stack in this process, on a thread of the chip with the stack lock held, as arriving
    // on the passcode session with `challenge` (or on an operational session of `fabric`).
    mc::Invoke invoke_for(std::vector<uint8_t> challenge, chip::FabricIndex fabric = 0) {
        // The lambda keeps its own copy of challenge, and the session's attestation span points
        // into that copy, which lives as long as the returned function. A captured reference would
        // leave the span pointing at a vector that is gone once invoke_for returns.
        return [challenge, fabric](uint16_t endpoint, uint32_t cluster, uint32_t command,
                                   const std::vector<uint8_t>& fields) {
            chip::app::InvokingSession session;
            // Fabric 0 stands for the passcode session. Any other value makes the command look as
            // if it came over an operational session of that fabric, without such a session being
            // set up.
            session.pase = fabric == 0;
            session.fabricIndex = fabric;
            session.attestationChallenge = chip::ByteSpan(challenge.data(), challenge.size());
            // A new handler is built for each call, so one returned function can be called for
            // many commands, as the out-of-order table does.
            auto handler = std::make_unique<chip::app::CommandHandler>(session);
            chip::TLV::TLVReader reader;
            reader.Init(fields.data(), fields.size());
            chip::app::ConcreteCommandPath path;
            path.mEndpointId = endpoint;
            path.mClusterId = cluster;
            path.mCommandId = command;
            // Dispatch runs under the stack lock taken here, which is released before the
            // handler's results are read.
            chip::DeviceLayer::PlatformMgr().LockChipStack();
            // General Commissioning commands go straight to that cluster's handler; every other
            // cluster goes through the generated dispatcher.
            if (cluster == chip::app::Clusters::GeneralCommissioning::Id)
                chip::app::Clusters::GeneralCommissioning::HandleCommand(*handler, path, reader);
            else
                chip::app::DispatchSingleClusterCommand(path, reader, handler.get());
            chip::DeviceLayer::PlatformMgr().UnlockChipStack();
            mc::InvokeResult result;
            // Whether the command was answered, its status and the optional response command id
            // are all taken from the handler, so callers can tell a plain status from a response.
            result.answered = handler->Answered();
            result.status = static_cast<uint8_t>(handler->GetStatus());
            if (handler->HasResponse()) result.response_command = handler->GetResponseCommandId();
            // The response bytes are copied out because the span refers to data the handler holds,
            // and the handler is destroyed when the lambda returns.
            const chip::ByteSpan response = handler->GetResponseFields();
            result.response_fields.assign(response.data(), response.data() + response.size());
            return result;
        };
    }

    // Always uses the fixture's own controller. Tests needing a second administrator call
    // MatterDeviceTest::commission with another controller instead.
    mc::CommissioningOutcome commission(const mc::CertificateAuthority& ca,
                                        mc::CommissioningOptions options = {}) {
        // Every command travels encrypted over the passcode session the controller establishes first.
        return MatterDeviceTest::commission(controller_, ca, options);
    }

    // Runs read on the controller side and returns its value. If as_controller reports failure,
    // the EXPECT records it and the value-initialised T is returned, e.g. 0 for fabric_count.
    template <class T>
    T on_stack(std::function<T()> read) {
        T value{};
        EXPECT_TRUE(as_controller([&] { value = read(); }));
        return value;
    }
    // A NOCResponse's fabric index and status code for a command on the operational session of `fabric`.
    std::pair<int, int> noc_response(chip::FabricIndex fabric, uint32_t command,
                                     const std::vector<uint8_t>& f) {
        mc::InvokeResult result;
        // The command goes to endpoint 0 of cluster 0x003E through invoke_for directly, with no
        // attestation challenge, as if on the operational session of fabric.
        EXPECT_TRUE(as_remote_controller([&] { result = invoke_for({}, fabric)(0, 0x003E, command, f); }));
        // If a plain status comes back instead of a response, its number is reported and the pair
        // stays at -1, -1.
        EXPECT_TRUE(result.response_command.has_value()) << "status " << int(result.status);
        std::pair<int, int> out{-1, -1};
        chip::TLV::TLVReader r;
        r.Init(result.response_fields.data(), result.response_fields.size());
        // The first element is passed over as the response's container. Each later element is read
        // as a byte and kept only for tags 0 and 1.
        if (r.Next() != CHIP_NO_ERROR) return out;
        while (r.Next() == CHIP_NO_ERROR) {
            uint8_t value = 0;
            // An element that does not read as a uint8_t is skipped rather than ending the loop.
            if (r.Get(value) != CHIP_NO_ERROR) continue;
            // Tag 0 is the status code and tag 1 the fabric index, returned as the pair's second
            // and first members. A field absent from the response leaves its -1.
            if (r.GetTag() == 0) out.second = value;
            if (r.GetTag() == 1) out.first = value;
        }
        return out;
    }
    // The label's length goes in a single byte ahead of its characters, between fixed opening
    // bytes and a closing byte: "Kitchen" gives 4 + 7 + 1 = 12 bytes. A label longer than 255
    // bytes would have its length cut by the cast.
    static std::vector<uint8_t> label_fields(const std::string& label) {
        std::vector<uint8_t> f = {0x15, 0x2C, 0x00, static_cast<uint8_t>(label.size())};
        f.insert(f.end(), label.begin(), label.end());
        f.push_back(0x18);
        return f;
    }

    // Counted on the stack's side. A read that fails to run shows as 0 fabrics.
    uint8_t fabric_count() {
        return on_stack<uint8_t>(
            [] { return chip::app::Clusters::OperationalCredentials::CommissionedFabrics(); });
    }

    // Declared before controller_ so it is constructed first. controller_ and every extra
    // controller a test makes share it.
    mc::InProcessTransport transport_;
    mc::Controller controller_{transport_};
};

TEST_F(MatterCommissioningTest, AFullCommissioningAddsTheFabricTheHostSeesStartedCompleteAndOneFabric) {
    start();
    as_host([&] {
        prepare();
        // Each test gives its CA a value of its own; the fabric the device stores is later checked
        // against the CA's fabric id.
        mc::CertificateAuthority ca(0x00000000CAFE0001ull);
        const mc::CommissioningOutcome outcome = commission(ca);
        ASSERT_TRUE(outcome.complete) << outcome.failure;
        // The attestation certificate the commissioner received must be the one provisioning
        // generated for this device.
        EXPECT_EQ(outcome.dac, chain_.dac);
        EXPECT_EQ(outcome.noc_status, 0);
        // The three reports must arrive in this order and be the only ones within 500 ms.
        EXPECT_EQ(reports_within(ms(500)),
                  (std::vector<std::string>{"commissioning started", "commissioning complete", "fabrics 1"}));

        chip::FabricInfo fabric;
        // Sized for the longest DER certificate and cut to the fetched length only on success. A
        // failed fetch keeps a full-size buffer that cannot equal ca.root().
        std::vector<uint8_t> root(chip::Credentials::kMaxDERCertLength);
        // Both start true so that, if the lambda does not run, the EXPECT_FALSE checks below fail
        // rather than pass by default.
        bool window_open = true, armed = true;
        ASSERT_TRUE(as_controller([&] {
            chip::Server& server = chip::Server::GetInstance();
            // The fabric is copied out while on the stack's side. If no fabric has that index,
            // fabric keeps its default values and the id checks fail.
            if (const chip::FabricInfo* f = server.GetFabricTable().FindFabricWithIndex(outcome.fabric_index))
                fabric = *f;
            chip::MutableByteSpan span(root.data(), root.size());
            if (server.GetFabricTable().FetchRootCert(outcome.fabric_index, span) == CHIP_NO_ERROR)
                root.resize(span.size());
            window_open = server.GetCommissioningWindowManager().IsCommissioningWindowOpen();
            armed = server.GetCommissioningWindowManager().IsFailSafeArmed();
        }));
        EXPECT_EQ(fabric.fabricId, ca.fabric_id());
        // The node id commissioning gives the device when the options are left at their defaults;
        // the operational-session and restart tests check the same value.
        EXPECT_EQ(fabric.nodeId, 0x1122334455667788ull);
        EXPECT_EQ(root, ca.root());
        EXPECT_FALSE(window_open);
        EXPECT_FALSE(armed);
        EXPECT_EQ(fabric_count(), 1);
    });
}

TEST_F(MatterCommissioningTest,
       StoppingAfterAddNocLetsTheFailSafeRemoveThePendingFabricThenCommissioningWorks) {
    start();
    as_host(
        [&] {
            prepare();
            mc::CertificateAuthority ca(0x00000000CAFE0002ull);
            mc::CommissioningOptions options;
            // A 20 s fail-safe expires inside the 25 s the report check waits. The host part is
            // given 90 s in all, covering both attempts.
            options.fail_safe_seconds = 20;
            // Commissioning stops once AddNOC has answered, so CommissioningComplete is never sent
            // and the fail-safe is left to expire.
            options.stop_after = Step::kAddNoc;
            const mc::CommissioningOutcome half = commission(ca, options);
            ASSERT_TRUE(half.stopped) << half.failure;
            EXPECT_EQ(half.noc_status, 0);
            EXPECT_EQ(fabric_count(), 1) << "the pending fabric is in the table until the fail-safe decides";
            // reports_within waits the full 25 s; the failure report comes when the fail-safe
            // expires.
            EXPECT_EQ(reports_within(seconds(25)),
                      (std::vector<std::string>{"commissioning started", "commissioning failed"}));
            EXPECT_EQ(fabric_count(), 0);
            // Looks for a stored record under "f/1/m". Only whether Get succeeds is used, not what
            // it reads.
            const bool stored = on_stack<bool>([] {
                uint8_t meta[8];
                size_t read = 0;
                return chip::DeviceLayer::PersistedStorage::KeyValueStoreMgr().Get("f/1/m", meta, sizeof meta,
                                                                                   &read) == CHIP_NO_ERROR;
            });
            EXPECT_FALSE(stored) << "a fabric that never completed was stored";

            // Nothing of the first attempt is left in the way: the same CA commissions the device now.
            const mc::CommissioningOutcome again = commission(ca);
            ASSERT_TRUE(again.complete) << again.failure;
            EXPECT_EQ(
                reports_within(ms(500)),
                (std::vector<std::string>{"commissioning started", "commissioning complete", "fabrics 1"}));
        },
        seconds(90));
}

// NOCs the device must refuse at AddNOC, and the status it answers with; nothing is added.
struct RefusedNocCase {
    const char* name;
    int status;  // NOCResponse's status code
};

// gtest prints a parameter through this overload, so failure messages show the case's name instead
// of its bytes.
void PrintTo(const RefusedNocCase& c, std::ostream* os) {
    *os << c.name;
}

class MatterRefusedNocTest : public MatterCommissioningTest,
                             public ::testing::WithParamInterface<RefusedNocCase> {};

TEST_P(MatterRefusedNocTest, AddNocAnswersTheStatusAndNoFabricIsAdded) {
    const RefusedNocCase c = GetParam();
    start();
    as_host([&] {
        prepare();
        // Both CAs are built from the same value; the "another CA" case takes other as the NOC's
        // issuer.
        mc::CertificateAuthority ca(0x00000000CAFE0003ull), other(0x00000000CAFE0003ull);
        const std::string name = c.name;
        mc::CommissioningOptions options;
        mc::Key stranger;
        // Each case changes one thing: the NOC's issuer, a NOC over a key the device never
        // generated, or node id 0.
        if (name == "another CA") options.noc_issuer = &other;  // same fabric id, another root key
        // The NOC is issued by the right CA, but for a key the test made, so only the key binding
        // differs.
        if (name == "a key not the device's") options.noc_override = ca.issue_noc(stranger, options.node_id);
        if (name == "node id 0") options.node_id = 0;
        const mc::CommissioningOutcome outcome = commission(ca, options);
        EXPECT_FALSE(outcome.complete);
        // The NOC status is compared even though the commissioning failed; the failure text
        // explains a mismatch.
        EXPECT_EQ(outcome.noc_status, c.status) << outcome.failure;
        EXPECT_EQ(fabric_count(), 0);
    });
}

// The name generator keeps only letters and digits, so "a key not the device's" becomes
// "akeynotthedevices". gtest needs unique test names, so two case names that differ only in spaces
// or punctuation would clash.
INSTANTIATE_TEST_SUITE_P(Nocs, MatterRefusedNocTest,
                         ::testing::Values(RefusedNocCase{"another CA", 3},
                                           RefusedNocCase{"a key not the device's", 1},
                                           RefusedNocCase{"node id 0", 2}),
                         [](const auto& info) {
                             std::string name;
                             for (char ch : std::string(info.param.name))
                                 if (isalnum(static_cast<unsigned char>(ch))) name += ch;
                             return name;
                         });

TEST_F(MatterCommissioningTest, ASecondControllerAddsASecondFabricAndRemoveFabricCountsDown) {
    start();
    as_host([&] {
        prepare();
        mc::CertificateAuthority first(0x00000000CAFE0004ull), second(0x00000000CAFE0005ull);
        const mc::CommissioningOutcome a = commission(first);
        ASSERT_TRUE(a.complete) << a.failure;
        EXPECT_EQ(reports_within(ms(500)),
                  (std::vector<std::string>{"commissioning started", "commissioning complete", "fabrics 1"}));
        // The first commissioning closed the window, so it is reopened before the second
        // controller starts.
        open_window();
        const mc::CommissioningOutcome b = commission(second);
        ASSERT_TRUE(b.complete) << b.failure;
        EXPECT_EQ(reports_within(ms(500)),
                  (std::vector<std::string>{"commissioning started", "commissioning complete", "fabrics 2"}));
        // The two fabrics must get different indices; the removal below relies on this to remove
        // only a's.
        EXPECT_NE(a.fabric_index, b.fabric_index);
        EXPECT_EQ(fabric_count(), 2);

        // Each fabric names itself; a label another fabric uses is refused.
        const auto [b_label, b_status] = noc_response(b.fabric_index, 0x09, label_fields("Kitchen"));
        // The label command answers with status 0 and the index of the fabric that sent it.
        EXPECT_EQ(b_status, 0);
        EXPECT_EQ(b_label, b.fabric_index);
        // When the other fabric asks for the same label, the status field carries code 10.
        EXPECT_EQ(noc_response(a.fabric_index, 0x09, label_fields("Kitchen")).second, 10) << "LabelConflict";
        // Reads the label back from b's entry in the fabric table to show it was stored.
        EXPECT_EQ(on_stack<std::string>([&] {
                      return std::string(chip::Server::GetInstance()
                                             .GetFabricTable()
                                             .FindFabricWithIndex(b.fabric_index)
                                             ->fabricLabel);
                  }),
                  "Kitchen");

        // The first controller leaves, over its operational session.
        const auto [removed, removed_status] =
            noc_response(a.fabric_index, 0x0A, fields({{0, a.fabric_index}}));
        // RemoveFabric of the sender's own fabric still answers, naming the removed index.
        EXPECT_EQ(removed_status, 0);
        EXPECT_EQ(removed, a.fabric_index);
        // The removal shows only as the count dropping to one.
        EXPECT_EQ(reports_within(ms(500)), (std::vector<std::string>{"fabrics 1"}));
        EXPECT_EQ(fabric_count(), 1);
    });
}

// The servers' answers to commands out of order or out of bounds, one after the other on one device: each
// step's answer is a status, or a response whose first field (error or status code) is given.
struct CommandCase {
    // The row's label, added to every failure message.
    const char* what;
    // Cluster and command ids as the device dispatches them; every row goes to endpoint 0.
    uint32_t cluster, command;
    std::vector<uint8_t> fields;
    chip::FabricIndex fabric;  // 0: the passcode session
    int status;                // expected interaction-model status, or -1 for a response
    int code;                  // the response's first field
};

TEST_F(MatterCommissioningTest, OutOfOrderAndOutOfBoundsCommandsAreRefusedWithTheirStatus) {
    start();
    as_host(
        [&] {
            prepare();
            // This session's challenge goes with every row, so the commands act as on the passcode
            // session unless the row names a fabric.
            const std::vector<uint8_t> challenge = pase();
            // The short nonce is 31 bytes, one fewer than the 32 bytes the first CSRRequest row
            // sends. garbage is 40 bytes and is not a certificate.
            std::vector<uint8_t> short_nonce(31, 1), garbage(40, 0x30);
            // Wraps one byte string under tag 0 in a structure, using the same 128-byte buffer as
            // fields; the 40-byte garbage fits.
            auto bytes = [](std::vector<uint8_t> value) {
                uint8_t buffer[128];
                chip::TLV::TLVWriter w;
                w.Init(buffer, sizeof buffer);
                w.StartStructure();
                w.PutBytes(0, chip::ByteSpan(value.data(), value.size()));
                w.EndContainer();
                size_t length = 0;
                EXPECT_EQ(w.Finish(length), CHIP_NO_ERROR);
                return std::vector<uint8_t>(buffer, buffer + length);
            };
            // Each row is sent through invoke_for with this session's challenge and the row's
            // fabric. Rows run in order on one device, so each sees the state left by those before
            // it.
            auto run = [&](const std::vector<CommandCase>& table) {
                for (const CommandCase& step : table) {
                    mc::InvokeResult result;
                    EXPECT_TRUE(as_remote_controller([&] {
                        result =
                            invoke_for(challenge, step.fabric)(0, step.cluster, step.command, step.fields);
                    }));
                    // Every row must be answered, with either a status or a response.
                    EXPECT_TRUE(result.answered) << step.what;
                    if (step.status >= 0) {
                        // A row expecting a status must not get a response command.
                        EXPECT_FALSE(result.response_command.has_value()) << step.what;
                        EXPECT_EQ(result.status, step.status) << step.what;
                        continue;
                    }
                    EXPECT_TRUE(result.response_command.has_value())
                        << step.what << ": status " << int(result.status);
                    // Two elements are read: the first is the container and the second the first
                    // field, read as a byte. 0xFF stays if it cannot be read.
                    chip::TLV::TLVReader r;
                    r.Init(result.response_fields.data(), result.response_fields.size());
                    uint8_t code = 0xFF;
                    EXPECT_EQ(r.Next(), CHIP_NO_ERROR);
                    EXPECT_EQ(r.Next(), CHIP_NO_ERROR);
                    EXPECT_EQ(r.Get(code), CHIP_NO_ERROR);
                    EXPECT_EQ(code, step.code) << step.what;
                }
            };
            // Outdoor, country "FR", breadcrumb 9.
            const std::vector<uint8_t> regulatory = {0x15, 0x24, 0x00, 0x01, 0x2C, 0x01, 0x02,
                                                     'F',  'R',  0x24, 0x02, 0x09, 0x18};
            // Only the byte at index 3 changes, from 1 to 3, so this request differs from the
            // accepted one in the location value alone.
            std::vector<uint8_t> unknown_location = regulatory;
            unknown_location[3] = 3;
            // Order matters. The first three rows run with no fail-safe armed, and the plain
            // ArmFailSafe row arms one for 60 s with breadcrumb 7, which the rows after it see.
            // The last row sets breadcrumb 9, which is checked after run.
            const std::vector<CommandCase> steps = {
                {"CommissioningComplete, no fail-safe", 0x30, 0x04, fields({}), 0, -1, 3},
                {"AddTrustedRootCertificate, no fail-safe", 0x3E, 0x0B, bytes(garbage), 0, 0xCA, 0},
                {"CSRRequest, no fail-safe", 0x3E, 0x04, bytes(std::vector<uint8_t>(32, 7)), 0, 0xCA, 0},
                {"ArmFailSafe beyond the longest", 0x30, 0x00, fields({{0, 901}, {1, 0}}), 0, -1, 1},
                {"ArmFailSafe without its breadcrumb", 0x30, 0x00, fields({{0, 60}}), 0, 0x85, 0},
                {"ArmFailSafe", 0x30, 0x00, fields({{0, 60}, {1, 7}}), 0, -1, 0},
                {"ArmFailSafe from another fabric", 0x30, 0x00, fields({{0, 60}, {1, 0}}), 3, -1, 4},
                {"CommissioningComplete before AddNOC", 0x30, 0x04, fields({}), 0, -1, 2},
                {"CSRRequest with a short nonce", 0x3E, 0x04, bytes(short_nonce), 0, 0x85, 0},
                {"AddTrustedRootCertificate, not a certificate", 0x3E, 0x0B, bytes(garbage), 0, 0x85, 0},
                {"AttestationRequest with a short nonce", 0x3E, 0x00, bytes(short_nonce), 0, 0x85, 0},
                {"CertificateChainRequest of type 3", 0x3E, 0x02, fields({{0, 3}}), 0, 0x85, 0},
                {"RemoveFabric of no fabric", 0x3E, 0x0A, fields({{0, 4}}), 0, -1, 11},
                {"SetRegulatoryConfig, no such location", 0x30, 0x02, unknown_location, 0, 0x87, 0},
                {"SetRegulatoryConfig", 0x30, 0x02, regulatory, 0, -1, 0},
            };
            // Run after the steps. The first revocation finds the window open and the fail-safe
            // armed; the second finds no window and answers 0x01.
            const std::vector<CommandCase> revocation = {
                {"RevokeCommissioning", 0x3C, 0x02, fields({}), 0, 0, 0},
                {"RevokeCommissioning, no window", 0x3C, 0x02, fields({}), 0, 0x01, 0},
            };
            // Reads attribute 0 of cluster 0x0030 on endpoint 0 into eight bytes and assembles
            // them with value[7] as the most significant byte: bytes 09 00 00 00 00 00 00 00 give
            // 9.
            auto breadcrumb = [&] {
                return on_stack<uint64_t>([] {
                    uint8_t value[8] = {};
                    // UINT64_MAX marks a failed read, so it can match neither expected value, 9 or
                    // 0.
                    uint64_t read = UINT64_MAX;
                    if (emberAfReadAttribute(0, 0x0030, 0x0000, value, sizeof value) == Status::Success) {
                        read = 0;
                        for (int i = 7; i >= 0; --i)
                            read = read << 8 | value[i];
                    }
                    return read;
                });
            };
            run(steps);
            // The steps' last row left breadcrumb 9; the revocation must then bring it back to 0.
            EXPECT_EQ(breadcrumb(), 9u) << "SetRegulatoryConfig's breadcrumb";
            run(revocation);
            EXPECT_EQ(breadcrumb(), 0u) << "the fail-safe's expiry resets the breadcrumb";

            // RevokeCommissioning expired the fail-safe it found armed and closed the window.
            EXPECT_EQ(reports_within(ms(500)),
                      (std::vector<std::string>{"commissioning started", "commissioning failed"}));
            // Window and fail-safe state are read together in one trip to the stack's side.
            const auto [window, armed] = on_stack<std::pair<bool, bool>>([] {
                auto& manager = chip::Server::GetInstance().GetCommissioningWindowManager();
                return std::make_pair(manager.IsCommissioningWindowOpen(), manager.IsFailSafeArmed());
            });
            EXPECT_FALSE(window);
            EXPECT_FALSE(armed);
        },
        seconds(60));
}

TEST_F(MatterCommissioningTest, AfterCommissioningThePasscodeSessionIsGoneAndTheOperationalSessionWorks) {
    start();
    as_host([&] {
        prepare();
        mc::CertificateAuthority ca(0x00000000CAFE0007ull);
        // PASE and commissioning run in one as_remote_controller call. The commissioner uses
        // controller_'s invoker, so its commands travel on the session just established, and the
        // PASE keys are kept for the stale controller below.
        mc::PaseOutcome pase;
        mc::CommissioningOutcome outcome;
        ASSERT_TRUE(as_remote_controller([&] {
            pase = controller_.establish_pase(test::kTestPasscode);
            mc::Commissioner commissioner(controller_.invoker(), ca);
            // Without an established session, commission is not called and outcome keeps its
            // defaults, so the ASSERT below fails with both failure texts.
            if (pase.established) outcome = commissioner.commission(pase.keys.attestation_challenge);
        }));
        ASSERT_TRUE(outcome.complete) << pase.failure << outcome.failure;
        // Drains the commissioning reports so they do not spoil the empty list expected after the
        // stale attempt.
        reports_within(ms(500));

        // The passcode session ended with CommissioningComplete: nothing on it runs any more.
        mc::Controller stale(transport_);
        mc::InvokeResult over_pase;
        ASSERT_TRUE(as_remote_controller([&] {
            stale.adopt_session(pase.keys, pase.peer_session_id);
            over_pase = stale.invoke(1, 0x0006, 0x02);
        }));
        // That command goes unanswered, and no report follows, so the plug did not change.
        EXPECT_FALSE(over_pase.answered);
        EXPECT_EQ(reports_within(ms(300)), std::vector<std::string>{});

        // The administrator's operational session: bound to the fabric and both nodes.
        const mc::CaseOutcome operational = connect(controller_, outcome.operational);
        ASSERT_TRUE(operational.established) << operational.failure;
        mc::InvokeResult toggled;
        // The same toggle over controller_'s new operational session succeeds.
        ASSERT_TRUE(as_remote_controller([&] { toggled = controller_.invoke(1, 0x0006, 0x02); }));
        EXPECT_TRUE(toggled.succeeded()) << "status " << int(toggled.status);
        EXPECT_EQ(reports_within(ms(300)), (std::vector<std::string>{"switch on"}));
        // Only the fields checked below are copied into a fresh session object on the stack's
        // side, so no pointer into the session table outlives the lambda. The copy is marked in
        // use only when the session is found.
        const auto session = on_stack<chip::Transport::SecureSession>([&] {
            chip::Transport::SecureSession* s =
                chip::Server::GetInstance().GetSecureSessions().Find(operational.peer_session_id);
            chip::Transport::SecureSession copy;
            if (s != nullptr) {
                copy.inUse = true;
                copy.pase = s->pase;
                copy.fabricIndex = s->fabricIndex;
                copy.peerNodeId = s->peerNodeId;
                copy.localNodeId = s->localNodeId;
            }
            return copy;
        });
        EXPECT_TRUE(session.inUse);
        EXPECT_FALSE(session.pase);
        EXPECT_EQ(session.fabricIndex, outcome.fabric_index);
        // The session's peer is the administrator node id the CA issues its NOC for.
        EXPECT_EQ(session.peerNodeId, mc::CertificateAuthority::kAdminNodeId);
        EXPECT_EQ(session.localNodeId, 0x1122334455667788ull);
    });
}

// Operational session establishments the device must refuse, and how its refusal reads at the controller;
// the administrator still gets a session after.
struct RefusedCaseCase {
    const char* name;
    // The exact failure text the controller must report, one of the three constants below.
    const char* refusal;
};

void PrintTo(const RefusedCaseCase& c, std::ostream* os) {
    *os << c.name;
}

constexpr char kNoSharedRoot[] = "Sigma1 answered with StatusReport protocol code 1";
constexpr char kInvalidParameter[] = "Sigma1 answered with StatusReport protocol code 2";
constexpr char kSigma3Refused[] = "Sigma3 answered with a failure";

class MatterRefusedCaseTest : public MatterCommissioningTest,
                              public ::testing::WithParamInterface<RefusedCaseCase> {};

TEST_P(MatterRefusedCaseTest, NoSessionIsEstablishedAndTheAdministratorStillConnects) {
    const std::string name = GetParam().name;
    start();
    as_host([&] {
        prepare();
        // Both CAs are built from the same value, so the impostor's NOC differs from the real one
        // in its issuer, not in that value.
        mc::CertificateAuthority ca(0x00000000CAFE0008ull), impostor(0x00000000CAFE0008ull);
        const mc::CommissioningOutcome outcome = commission(ca);
        ASSERT_TRUE(outcome.complete) << outcome.failure;
        // Counted before the refused attempt and compared after it; a refused establishment that
        // left a session behind would show as one more.
        const size_t sessions_before =
            on_stack<size_t>([] { return chip::Server::GetInstance().GetSecureSessions().Count(); });

        // Starts from the administrator's real identity, and each case changes one part of it or
        // of the options.
        mc::OperationalIdentity identity = outcome.operational;
        mc::CaseOptions options;
        if (name == "a NOC from another CA") {
            // The impostor's NOC certifies a fresh key held in the identity. Signatures then match
            // the NOC, but its root is not the fabric's.
            auto key = std::make_shared<const mc::Key>();
            identity.noc = impostor.issue_noc(*key, mc::CertificateAuthority::kAdminNodeId);
            identity.key = key;
        }
        // Keeps the real NOC but signs with a fresh key it does not certify.
        if (name == "the NOC's key not ours") identity.key = std::make_shared<const mc::Key>();
        if (name == "a wrong IPK") identity.ipk_epoch_key = std::vector<uint8_t>(16, 0x42);
        if (name == "a wrong destination id") options.destination_id = std::vector<uint8_t>(32, 0x42);
        // Flips the lowest bit of the peer node id, so an id ending in 88 becomes one ending in
        // 89.
        if (name == "another node id") identity.peer_node_id ^= 1;
        if (name == "a tampered Sigma3 signature") options.tamper_sigma3_signature = true;
        if (name == "an ephemeral key off the curve") {
            // 65 bytes whose first is 0x04, the uncompressed-point prefix, with the rest filled
            // with 0x11.
            std::vector<uint8_t> point(65, 0x11);
            point[0] = 0x04;
            options.sigma1_key = point;
        }
        // The same fresh controller makes the refused attempt and then the administrator's, so the
        // second attempt shows the refusal left nothing in its way.
        mc::Controller intruder(transport_);
        const mc::CaseOutcome refused = connect(intruder, identity, options);
        EXPECT_FALSE(refused.established);
        EXPECT_EQ(refused.failure, GetParam().refusal);
        mc::InvokeResult toggled;
        // Invoking through the intruder after the refusal gets no answer.
        ASSERT_TRUE(as_remote_controller([&] { toggled = intruder.invoke(1, 0x0006, 0x02); }));
        EXPECT_FALSE(toggled.answered);
        EXPECT_EQ(on_stack<size_t>([] { return chip::Server::GetInstance().GetSecureSessions().Count(); }),
                  sessions_before);

        // The same controller now connects with the administrator's identity and must succeed.
        const mc::CaseOutcome admin = connect(intruder, outcome.operational);
        EXPECT_TRUE(admin.established) << admin.failure;
        EXPECT_FALSE(sim().halted());
    });
}

// Names are stripped as for the NOC cases, so "a NOC from another CA" becomes "aNOCfromanotherCA".
INSTANTIATE_TEST_SUITE_P(Sessions, MatterRefusedCaseTest,
                         ::testing::Values(RefusedCaseCase{"a NOC from another CA", kSigma3Refused},
                                           RefusedCaseCase{"the NOC's key not ours", kSigma3Refused},
                                           RefusedCaseCase{"a wrong IPK", kNoSharedRoot},
                                           RefusedCaseCase{"a wrong destination id", kNoSharedRoot},
                                           RefusedCaseCase{"another node id", kNoSharedRoot},
                                           RefusedCaseCase{"a tampered Sigma3 signature", kSigma3Refused},
                                           RefusedCaseCase{"an ephemeral key off the curve",
                                                           kInvalidParameter}),
                         [](const auto& info) {
                             std::string name;
                             for (char ch : std::string(info.param.name))
                                 if (isalnum(static_cast<unsigned char>(ch))) name += ch;
                             return name;
                         });

TEST_F(MatterCommissioningTest, AnAdministratorMayRemoveAnyFabricAndANodeOutsideTheAclGetsNothing) {
    start();
    as_host([&] {
        prepare();
        mc::CertificateAuthority first(0x00000000CAFE0009ull), second(0x00000000CAFE000Aull);
        // Controller for the second fabric, commissioned through MatterDeviceTest::commission
        // directly, since the fixture's wrapper always uses controller_.
        mc::Controller other(transport_);
        const mc::CommissioningOutcome a = commission(first);
        ASSERT_TRUE(a.complete) << a.failure;
        reports_within(ms(500));
        open_window();
        const mc::CommissioningOutcome b = MatterDeviceTest::commission(other, second);
        ASSERT_TRUE(b.complete) << b.failure;
        reports_within(ms(500));
        ASSERT_EQ(fabric_count(), 2);
        // Sends to endpoint 0 over the given controller's own session, unlike invoke_for, which
        // calls into the stack in place.
        auto invoke = [&](mc::Controller& controller, uint32_t cluster, uint32_t command,
                          const std::vector<uint8_t>& f) {
            mc::InvokeResult result;
            EXPECT_TRUE(as_remote_controller([&] { result = controller.invoke(0, cluster, command, f); }));
            return result;
        };

        // A node of the second fabric that AddNOC did not name as administrator: a session, but no access.
        mc::OperationalIdentity stranger = b.operational;
        // A fresh key, certified by the second CA for a node id AddNOC did not name. The fabric
        // accepts the session, but the node gets no access.
        auto key = std::make_shared<const mc::Key>();
        stranger.noc = second.issue_noc(*key, 0x0000000000005555ull);
        stranger.node_id = 0x0000000000005555ull;
        stranger.key = key;
        mc::Controller outsider(transport_);
        const mc::CaseOutcome session = connect(outsider, stranger);
        ASSERT_TRUE(session.established) << session.failure;
        mc::InvokeResult toggle;
        mc::ReadResult onoff;
        mc::WriteResult label;
        ASSERT_TRUE(as_remote_controller([&] {
            // A toggle, a read and a write, each refused with the same status 0x7E.
            toggle = outsider.invoke(1, 0x0006, 0x02);
            onoff = outsider.read(1, 0x0006, 0x0000);
            // Basic Information's NodeLabel, a text of 4.
            label = outsider.write(0, 0x0028, 0x0005, {0x0C, 0x04, 'H', 'a', 'l', 'l'});
        }));
        EXPECT_EQ(toggle.status, 0x7E);
        EXPECT_EQ(onoff.status, 0x7E);
        // The write is answered with 0x7E rather than left unanswered.
        EXPECT_TRUE(label.answered);
        EXPECT_EQ(label.status, 0x7E);
        // Even removing or labelling its own fabric is refused to this node.
        EXPECT_EQ(invoke(outsider, 0x003E, 0x0A, fields({{0, b.fabric_index}})).status, 0x7E);
        EXPECT_EQ(invoke(outsider, 0x003E, 0x09, label_fields("Outsider")).status, 0x7E);
        EXPECT_EQ(fabric_count(), 2);
        // None of the refused operations produced a report.
        EXPECT_EQ(reports_within(ms(300)), std::vector<std::string>{});

        // An administrator may remove another fabric, as multi-admin controllers offer to: its sessions end
        // with it, and so does its operational key.
        const mc::InvokeResult removed = invoke(controller_, 0x003E, 0x0A, fields({{0, b.fabric_index}}));
        EXPECT_TRUE(removed.succeeded()) << "status " << int(removed.status);
        EXPECT_EQ(reports_within(ms(500)), (std::vector<std::string>{"fabrics 1"}));
        EXPECT_EQ(fabric_count(), 1);
        // other's session ended with its fabric, so its command goes unanswered.
        EXPECT_FALSE(invoke(other, 0x003E, 0x09, label_fields("Gone")).answered);
        EXPECT_FALSE(connect(other, b.operational).established) << "a session to a removed fabric";
        // The key name puts the fabric index in hex, so index 2 gives "f/2/k". Only whether Get
        // succeeds into the 97-byte record is used.
        const bool key_kept = on_stack<bool>([&] {
            char key[16];
            snprintf(key, sizeof key, "f/%x/k", b.fabric_index);
            uint8_t record[97];
            size_t read = 0;
            return chip::DeviceLayer::PersistedStorage::KeyValueStoreMgr().Get(key, record, sizeof record,
                                                                               &read) == CHIP_NO_ERROR;
        });
        EXPECT_FALSE(key_kept) << "the removed fabric's operational key is still stored";

        // And it may leave: removing its own fabric answers, then ends its session.
        EXPECT_TRUE(invoke(controller_, 0x003E, 0x0A, fields({{0, a.fabric_index}})).succeeded());
        EXPECT_EQ(reports_within(ms(500)), (std::vector<std::string>{"fabrics 0"}));
        EXPECT_FALSE(invoke(controller_, 0x003E, 0x09, label_fields("Gone")).answered);
    });
}

TEST_F(MatterCommissioningTest, MalformedSigmaMessagesNeverHaltTheChipNorBlockALaterSession) {
    start();
    as_host([&] {
        prepare();
        mc::CertificateAuthority ca(0x00000000CAFE000Bull);
        const mc::CommissioningOutcome outcome = commission(ca);
        ASSERT_TRUE(outcome.complete) << outcome.failure;
        // Each row is an opcode and a payload, framed and sent raw with no session.
        struct Malformed {
            const char* what;
            uint8_t opcode;
            std::vector<uint8_t> payload;
        };
        std::vector<uint8_t> long_string = {0x15, 0x31, 0x01, 0xFF, 0xFF, 0xFF, 0x7F};  // 2 GB claimed
        std::vector<uint8_t> deep(200, 0x15);
        const std::vector<Malformed> table = {
            {"an empty Sigma1", 0x30, {}},
            {"a Sigma1 that is no structure", 0x30, {0x24, 0x01, 0x07}},
            {"a Sigma1 without its end", 0x30, {0x15, 0x24, 0x02, 0x01}},
            {"a Sigma1 with a string longer than itself", 0x30, long_string},
            {"a Sigma1 nested past reason", 0x30, deep},
            {"a Sigma1 with a short random",
             0x30,
             {0x15, 0x30, 0x01, 0x02, 0xAA, 0xBB, 0x24, 0x02, 0x01, 0x18}},
            {"a Sigma3 before any Sigma1", 0x32, {0x15, 0x30, 0x01, 0x11, 0x00, 0x01, 0x02, 0x03,
                                                  0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B,
                                                  0x0C, 0x0D, 0x0E, 0x0F, 0x10, 0x18}},
            {"a Sigma2 sent to the responder", 0x31, {0x15, 0x18}},
            {"a Sigma2 resumption", 0x33, {0x15, 0x18}},
        };
        // Each datagram takes the next counter from 1001 up, as both message counter and exchange
        // id, so no two rows share either.
        uint32_t counter = 1000;
        for (const Malformed& m : table) {
            chip::PacketHeader packet;
            packet.messageCounter = ++counter;
            packet.hasSourceNodeId = true;
            packet.sourceNodeId = 0x77;
            chip::PayloadHeader header;
            header.initiator = true;
            header.opcode = m.opcode;
            header.exchangeId = static_cast<uint16_t>(counter);
            // 64 bytes beyond the payload leave room for the headers Encode adds; the vector is
            // then cut to the encoded length.
            std::vector<uint8_t> datagram(m.payload.size() + 64);
            size_t length = 0;
            ASSERT_EQ(
                chip::Framing::Encode(packet, header, chip::ByteSpan(m.payload.data(), m.payload.size()),
                                      datagram.data(), datagram.size(), length),
                CHIP_NO_ERROR);
            datagram.resize(length);
            std::optional<mc::Datagram> answer;
            // exchange gives at most one answer, and no answer is acceptable for any row.
            ASSERT_TRUE(as_remote_controller([&] { answer = transport_.exchange(datagram); })) << m.what;
            // Checked after each row, so a halt names the row that caused it.
            ASSERT_FALSE(sim().halted()) << m.what;
            chip::DecodedMessage decoded;
            // When an answer arrives, it must decode and carry opcode 0x40.
            if (answer) {
                ASSERT_EQ(chip::Framing::Decode(chip::ByteSpan(answer->data(), answer->size()), decoded),
                          CHIP_NO_ERROR);
                EXPECT_EQ(decoded.payload.opcode, 0x40) << m.what << ": a failure StatusReport or nothing";
            }
        }
        // After all rows, the administrator still gets an operational session.
        const mc::CaseOutcome admin = connect(controller_, outcome.operational);
        EXPECT_TRUE(admin.established) << admin.failure;
        EXPECT_FALSE(sim().halted());
    });
}

TEST_F(MatterCommissioningTest, ACommissionedFabricWithItsCertificatesOutlivesARestart) {
    // Built outside both lives, so the second life is compared with the same root, fabric id and
    // IPK.
    mc::CertificateAuthority ca(0x00000000CAFE0006ull);
    // Runs the commissioning in a first life of the device; start() then boots it again, and the
    // checks below read what that life stored.
    ASSERT_TRUE(first_life([&] {
        prepare();
        const mc::CommissioningOutcome outcome = commission(ca);
        ASSERT_TRUE(outcome.complete) << outcome.failure;
    }));
    start();
    as_host([&] {
        ASSERT_TRUE(link_ready());
        // After the restart the device reports the switch state and the one stored fabric.
        EXPECT_EQ(reports_within(ms(500)), (std::vector<std::string>{"switch off", "fabrics 1"}));
        std::vector<uint8_t> root(chip::Credentials::kMaxDERCertLength),
            stored(chip::Credentials::kMaxDERCertLength);
        chip::FabricInfo fabric;
        ASSERT_TRUE(as_controller([&] {
            chip::FabricTable& fabrics = chip::Server::GetInstance().GetFabricTable();
            // Keeps the last fabric visited; with one fabric stored, that is the commissioned one.
            fabrics.ForEachFabric([&](const chip::FabricInfo& f) { fabric = f; });
            chip::MutableByteSpan r(root.data(), root.size()), n(stored.data(), stored.size());
            // Each buffer is cut to the fetched length only on success, as in the first test.
            if (fabrics.FetchRootCert(fabric.fabricIndex, r) == CHIP_NO_ERROR) root.resize(r.size());
            if (fabrics.FetchNOCCert(fabric.fabricIndex, n) == CHIP_NO_ERROR) stored.resize(n.size());
        }));
        EXPECT_EQ(fabric.fabricId, ca.fabric_id());
        EXPECT_EQ(root, ca.root());
        // The stored NOC is one the device accepts for this root, naming the node it was issued for.
        chip::Credentials::OperationalCertificateInfo info;
        bool verified = false;
        ASSERT_TRUE(as_controller([&] {
            // The stored NOC is checked against the stored root, with no intermediate certificate.
            verified = chip::Credentials::VerifyOperationalCertificate(
                           chip::ByteSpan(root.data(), root.size()), {},
                           chip::ByteSpan(stored.data(), stored.size()), info) == CHIP_NO_ERROR;
        }));
        EXPECT_TRUE(verified);
        EXPECT_EQ(info.nodeId, 0x1122334455667788ull);

        // The stored key pair is the NOC's, and its private part is not the key in the clear: as a plain
        // scalar it makes signatures the public key does not verify.
        CHIP_ERROR plain_signature = CHIP_NO_ERROR;
        bool nocs_key = false;
        ASSERT_TRUE(as_controller([&] {
            chip::Crypto::P256SerializedKeypair serialized;
            size_t read = 0;
            char key[16];
            snprintf(key, sizeof key, "f/%x/k", fabric.fabricIndex);
            // The key record is read under "f/<index in hex>/k". On any failure the lambda
            // returns, leaving nocs_key false and plain_signature at CHIP_NO_ERROR, so both checks
            // below fail.
            if (chip::DeviceLayer::PersistedStorage::KeyValueStoreMgr().Get(
                    key, serialized.Bytes(), serialized.Capacity(), &read) != CHIP_NO_ERROR ||
                serialized.SetLength(read) != CHIP_NO_ERROR)
                return;
            chip::Crypto::P256PublicKey certified;
            // The first 65 bytes of the stored record must equal the certificate's public key.
            nocs_key = chip::Credentials::ExtractPubkeyFromX509Cert(
                           chip::ByteSpan(stored.data(), stored.size()), certified) == CHIP_NO_ERROR &&
                       memcmp(certified.ConstBytes(), serialized.ConstBytes(), 65) == 0;
            // Deserialising the record as a plain key pair takes its private part as a raw scalar.
            // A signature made with it must fail verification against the certified key.
            chip::Crypto::P256Keypair as_plain;
            chip::Crypto::P256ECDSASignature signature;
            const uint8_t message[] = "operational";
            if (as_plain.Deserialize(serialized) != CHIP_NO_ERROR ||
                as_plain.ECDSA_sign_msg(message, sizeof message, signature) != CHIP_NO_ERROR)
                return;
            plain_signature = certified.ECDSA_validate_msg_signature(message, sizeof message, signature);
        }));
        EXPECT_TRUE(nocs_key);
        EXPECT_EQ(plain_signature, CHIP_ERROR_INVALID_SIGNATURE);

        // Nor does the identity protection key rest in the clear; opened, it is the one AddNOC gave.
        std::vector<uint8_t> stored_ipk(16), opened_ipk(16);
        ASSERT_TRUE(as_controller([&] {
            size_t read = 0;
            char key[16];
            // The raw record under "f/<index>/i" is read without checking Get; a failed read
            // leaves read at 0, and the size check below fails.
            snprintf(key, sizeof key, "f/%x/i", fabric.fabricIndex);
            chip::DeviceLayer::PersistedStorage::KeyValueStoreMgr().Get(key, stored_ipk.data(),
                                                                        stored_ipk.size(), &read);
            stored_ipk.resize(read);
            uint8_t opened[chip::kIpkLength] = {};
            // The fabric table's own read returns the opened IPK. On failure, opened_ipk stays 16
            // zero bytes.
            if (chip::Server::GetInstance().GetFabricTable().FetchIpkEpochKey(fabric.fabricIndex, opened) ==
                CHIP_NO_ERROR)
                opened_ipk.assign(opened, opened + sizeof opened);
        }));
        EXPECT_EQ(stored_ipk.size(), 16u);
        // The stored bytes must differ from the CA's key, while the opened ones equal it.
        EXPECT_NE(stored_ipk, ca.ipk_epoch_key());
        EXPECT_EQ(opened_ipk, ca.ipk_epoch_key());

        // The operational key pair was kept with the fabric: the administrator opens a session and
        // operates the plug.
        const mc::CaseOutcome session = connect(controller_, ca.admin(0x1122334455667788ull));
        // The session is built from the CA's admin identity for the device's node id, not from
        // anything kept from the first life.
        ASSERT_TRUE(session.established) << session.failure;
        mc::InvokeResult toggled;
        ASSERT_TRUE(as_remote_controller([&] { toggled = controller_.invoke(1, 0x0006, 0x02); }));
        EXPECT_TRUE(toggled.succeeded()) << "status " << int(toggled.status);
        EXPECT_EQ(reports_within(ms(300)), (std::vector<std::string>{"switch on"}));
    });
}

}  // namespace
