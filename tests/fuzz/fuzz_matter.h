// Matter on the fuzz device: the factory's attestation provisioned, and a commissioner taking the device into
// its fabric, as the harnesses that need a commissioned device start.
#pragma once

#include "fuzz_device.h"
#include "sim/matter_commissioner.h"
#include "sim/matter_controller.h"

namespace fuzz {

// Provisions the factory attestation, has the host open the commissioning window and `controller` commission
// the device into the fabric of `ca`; a commissioning that does not complete is a finding. The device then
// holds the fabric; the outcome names the fabric's administrator for operational sessions.
sim::matter::CommissioningOutcome commission_into_fabric(Device& device, sim::matter::Controller& controller,
                                                         const sim::matter::CertificateAuthority& ca);

}  // namespace fuzz
