// The booted device as the host and a Matter controller see it: the host's Matter channel, a shell for
// provisioning the Matter identity with the `crypto` command, the status light, and a thread of the chip
// beside the firmware on which controllers run (reaching the stack through their transport) or, where no
// controller can reach something yet, a stand-in acts on the stack holding the stack lock as the stack's
// own message handlers would.
#pragma once

#include <unistd.h>

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cli_session.h"
#include "matter_factory.h"
#include "person_device.h"
#include "platform/PlatformManager.h"
#include "sim/host/matter_messages.h"
#include "sim/matter_commissioner.h"
#include "sim/matter_controller.h"
#include "sim/nwp/nwp.h"
#include "state_dir.h"

namespace test {

namespace matter = sim::host::matter;

class MatterDeviceTest : public PersonDeviceTest {
  protected:
    void TearDown() override {
        if (HasFailure()) fprintf(stderr, "firmware log:\n%s\n", log().c_str());
    }

    // Boots the firmware with the controller stand-in's thread beside it.
    void start() {
        boot_with_thread([this] { controller_loop(); }, [this](sim::host::Link&) { arrive(); });
    }

    // Actor side: runs `job` on the chip with the Matter stack lock held; false when it did not run in time.
    bool as_controller(std::function<void()> job) { return on_controller_thread(std::move(job), true); }

    // Actor side: runs `job` on the controller's thread without the stack lock, as a controller that
    // reaches the device through a transport does.
    bool as_remote_controller(std::function<void()> job) {
        return on_controller_thread(std::move(job), false);
    }

    // Actor side: the Matter identity stored through the shell; with `pase`, the SPAKE2+ parameters too.
    void provision_identity(bool pase = false) {
        CliSession cli(link());
        ASSERT_TRUE(cli.open());
        std::vector<std::string> lines = matter_identity_lines();
        if (pase)
            for (const std::string& line : matter_pase_lines())
                lines.push_back(line);
        for (const std::string& line : lines)
            ASSERT_THAT(cli.run(line), ::testing::HasSubstr("RET: 0")) << line;
        cli.disconnect();
    }

    // Actor side: the device as a factory leaves it: the identity and SPAKE2+ parameters, and the attestation
    // key (stored wrapped), DAC and PAI of `chain_` and a certification declaration.
    void provision_factory() {
        provision_identity(true);
        CliSession cli(link());
        ASSERT_TRUE(cli.open());
        ASSERT_EQ(chain_.dac_key.private_scalar().size(), 32u);
        for (const std::string& line : matter_attestation_lines(chain_, declaration_))
            ASSERT_THAT(cli.run(line), ::testing::HasSubstr("RET: 0"));
        cli.disconnect();
    }

    // Actor side: the host's Commission frame opens the commissioning window; the codes are the test
    // setup's.
    void open_window() {
        send(matter::encode_commission());
        const auto codes = next();
        ASSERT_TRUE(codes);
        ASSERT_EQ(codes->manual_code, "3497-011-2332");
    }

    // Actor side: `controller` establishes a passcode session with the test passcode and commissions the
    // device over it into the fabric of `ca`, checking the attestation against `chain_`'s PAA; once
    // commissioning completes, it opens an operational session as the fabric's administrator.
    sim::matter::CommissioningOutcome commission(sim::matter::Controller& controller,
                                                 const sim::matter::CertificateAuthority& ca,
                                                 sim::matter::CommissioningOptions options = {}) {
        sim::matter::CommissioningOutcome outcome;
        outcome.failure = "the controller did not run";
        options.trusted_paa = chain_.paa;
        EXPECT_TRUE(as_remote_controller([&] {
            const sim::matter::PaseOutcome pase = controller.establish_pase(kTestPasscode);
            if (!pase.established) {
                outcome.failure = "PASE: " + pase.failure;
                return;
            }
            sim::matter::Commissioner commissioner(controller.invoker(), ca);
            outcome = commissioner.commission(pase.keys.attestation_challenge, options);
            if (!outcome.complete) return;
            const sim::matter::CaseOutcome operational = controller.establish_case(outcome.operational);
            EXPECT_TRUE(operational.established) << "CASE after commissioning: " << operational.failure;
        }));
        return outcome;
    }

    // Actor side: an operational session of `controller` as `identity`; its outcome.
    sim::matter::CaseOutcome connect(sim::matter::Controller& controller,
                                     const sim::matter::OperationalIdentity& identity,
                                     const sim::matter::CaseOptions& options = {}) {
        sim::matter::CaseOutcome outcome;
        outcome.failure = "the controller did not run";
        EXPECT_TRUE(as_remote_controller([&] { outcome = controller.establish_case(identity, options); }));
        return outcome;
    }

    void send(const std::vector<uint8_t>& frame) {
        link().send(matter::kChannel, frame.data(), frame.size());
    }

    // The next report from the device on the Matter channel, waiting up to `timeout`.
    std::optional<matter::Report> next(sim::Time timeout = sim::seconds(2)) {
        auto frame = link().wait_frame(matter::kChannel, timeout);
        if (!frame) return std::nullopt;
        EXPECT_EQ(frame->data.size(), matter::kFrameSize);
        auto report = matter::decode_report(frame->data);
        EXPECT_TRUE(report) << "a frame the host cannot read, type " << int(frame->data.at(0));
        return report;
    }

    // Every report within `window`, in order, as "switch on", "fabrics 1" and so on.
    std::vector<std::string> reports_within(sim::Time window) {
        std::vector<std::string> out;
        const sim::Time end = sim::now() + window;
        while (sim::now() < end)
            if (auto report = next(end - sim::now())) out.push_back(matter::describe(*report));
        return out;
    }

    // The device's first life in a child process (the firmware's state is per process); true when `host`
    // finished there without a failure.
    bool first_life(std::function<void()> host) {
        const pid_t child = fork();
        if (child == 0) {
            start();
            as_host(host);
            _exit(!sim().halted() && !HasFailure() ? 0 : 1);
        }
        int status = 0;
        return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
               WEXITSTATUS(status) == 0;
    }

    NwpStateDir state_dir_{"matter"};
    sim::matter::AttestationChain chain_ = sim::matter::make_attestation_chain(0xFFF1, 0x8000);
    std::vector<uint8_t> declaration_ = std::vector<uint8_t>(120, 0x5A);  // opaque to the device

  private:
    bool on_controller_thread(std::function<void()> job, bool locked) {
        job_done_ = false;
        job_locked_ = locked;
        job_ = std::move(job);
        return sim::wait_until([this] { return job_done_.load(); }, sim::seconds(10));
    }

    void controller_loop() {
        for (;;) {
            if (job_ && !job_done_) {
                if (job_locked_) chip::DeviceLayer::PlatformMgr().LockChipStack();
                job_();
                if (job_locked_) chip::DeviceLayer::PlatformMgr().UnlockChipStack();
                job_done_ = true;
            }
            orvo_delay_ms(10);  // a light poll: virtual time runs fast between the controller's requests
        }
    }

    std::function<void()> job_;
    std::atomic<bool> job_done_{false};
    bool job_locked_ = true;
};

}  // namespace test
