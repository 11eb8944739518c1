/*
 * Takes the fuzz device into a Matter fabric. The factory attestation is provisioned through the
 * shell, and a host frame opens commissioning. PASE and commissioning then run on the chip's
 * thread, so Device::want_chip_thread() must have been called before the device was first built.
 * The host's Matter inbox is cleared after each phase, and a failure in either phase becomes a
 * finding.
 */
#include "fuzz_matter.h"

#include <vector>

#include "matter_factory.h"
#include "sim/host/matter_messages.h"

namespace fuzz {

sim::matter::CommissioningOutcome commission_into_fabric(Device& device, sim::matter::Controller& controller,
                                                         const sim::matter::CertificateAuthority& ca) {
    const sim::matter::AttestationChain chain = sim::matter::make_attestation_chain(0xFFF1, 0x8000);
    device.run_shell(test::matter_attestation_lines(chain, std::vector<uint8_t>(120, 0x5A)));
    const std::vector<uint8_t> open = sim::host::matter::encode_commission();
    device.link().send(sim::host::matter::kChannel, open.data(), open.size());
    device.run_for(sim::seconds(1));
    // Answers to the open request are not read, so they are dropped here.
    device.link().inbox(sim::host::matter::kChannel).clear();
    sim::matter::CommissioningOutcome outcome;
    device.run_on_chip(
        [&] {
            const sim::matter::PaseOutcome pase = controller.establish_pase(test::kTestPasscode);
            // A PASE failure leaves `outcome` as it was constructed, apart from `failure`, so the
            // check after this call reports it.
            if (!pase.established) {
                outcome.failure = "PASE: " + pase.failure;
                return;
            }
            sim::matter::CommissioningOptions options;
            options.trusted_paa = chain.paa;
            outcome = sim::matter::Commissioner(controller.invoker(), ca)
                          .commission(pase.keys.attestation_challenge, options);
        },
        sim::seconds(60), "commissioning took too long");
    if (!outcome.complete) device.fail("commissioning failed: " + outcome.failure);
    device.run_for(sim::seconds(1));
    device.link().inbox(sim::host::matter::kChannel).clear();
    return outcome;
}

}  // namespace fuzz
