#include "controller_actions.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>

#include "sim/matter_commissioner.h"
#include "sim/matter_controller.h"
#include "sim/matter_controller_thread.h"
#include "sim/nwp/nwp.h"

namespace sim::app {

namespace mc = sim::matter;

namespace {

constexpr uint32_t kDefaultPasscode = 20202021;
// The test setup's discriminator, as its setup code gives it to a commissioner.
constexpr uint16_t kDiscriminator = 3840;
constexpr uint32_t kMaxPasscode = 99999998;
constexpr uint64_t kFabricId = 0x0000000000000001ull;
constexpr mc::ClusterId kOnOff = 0x0006, kOperationalCredentials = 0x003E;
constexpr mc::CommandId kRemoveFabric = 0x0A;
constexpr mc::EndpointId kPlug = 1;
// PASE and the commissioning steps take a few virtual seconds (the device signs and makes keys).
constexpr Time kCommissionTimeout = seconds(60);
constexpr Time kRequestTimeout = seconds(10);

// The controller of this run: its CA makes its fabric; each commissioning starts a new passcode session and
// ends in an operational one.
struct ControllerState {
    mc::InProcessTransport transport;
    std::unique_ptr<mc::Controller> controller;
    std::unique_ptr<mc::CertificateAuthority> ca;
    std::optional<uint8_t> fabric_index;
};
ControllerState& state() {
    static ControllerState s;
    return s;
}

std::optional<uint32_t> parse_passcode(const std::string& text) {
    if (text.empty() || text.size() > 8 || text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    const uint32_t value = static_cast<uint32_t>(std::stoul(text));
    if (value == 0 || value > kMaxPasscode) return std::nullopt;
    return value;
}

// The PAA the factory's provisioning left beside the device's state, when there is one.
std::vector<uint8_t> trusted_paa() {
    std::ifstream in(std::filesystem::path(sim::nwp::state_dir()) / "matter_paa.der", std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void print(ActionContext& context, const std::string& text) {
    fprintf(context.out, "controller: %s\n", text.c_str());
    fflush(context.out);
    context.last_output = text;
}

bool on_chip(ActionContext& context, std::function<void()> job, Time timeout, std::string& why) {
    if (context.controller_thread == nullptr) {
        why = "no controller thread on the chip";
        return false;
    }
    if (!context.controller_thread->run(context.sim, std::move(job), timeout)) {
        why = "the controller did not finish in time";
        return false;
    }
    return true;
}

bool commission(ActionContext& context, uint32_t passcode, std::string& why) {
    ControllerState& s = state();
    if (!s.ca) s.ca = std::make_unique<mc::CertificateAuthority>(kFabricId);
    s.controller = std::make_unique<mc::Controller>(s.transport);
    s.fabric_index.reset();
    mc::CommissioningOptions options;
    options.trusted_paa = trusted_paa();
    bool found = false;
    mc::PaseOutcome pase;
    mc::CommissioningOutcome outcome;
    mc::CaseOutcome operational;
    if (!on_chip(
            context,
            [&] {
                found = s.controller->discover(kDiscriminator).has_value();
                if (!found) return;
                pase = s.controller->establish_pase(passcode);
                if (!pase.established) return;
                mc::Commissioner commissioner(s.controller->invoker(), *s.ca);
                outcome = commissioner.commission(pase.keys.attestation_challenge, options);
                // The passcode session ended with commissioning: from now on, an operational session.
                if (outcome.complete) operational = s.controller->establish_case(outcome.operational);
            },
            kCommissionTimeout, why))
        return false;
    if (!found) {
        why = "no commissionable device with discriminator " + std::to_string(kDiscriminator) +
              " (is the commissioning window open? matter commission)";
        return false;
    }
    if (!pase.established) {
        why =
            "no passcode session: " + pase.failure + " (is the commissioning window open? matter commission)";
        return false;
    }
    if (!outcome.complete) {
        why = "commissioning failed: " + outcome.failure;
        return false;
    }
    s.fabric_index = outcome.fabric_index;
    if (!operational.established) {
        why = "commissioned, but no operational session: " + operational.failure;
        return false;
    }
    print(context, "commissioned into fabric " + std::to_string(kFabricId) + " (fabric index " +
                       std::to_string(outcome.fabric_index) + ")");
    return true;
}

bool switch_plug(ActionContext& context, const std::string& what, std::string& why) {
    const mc::CommandId command = what == "off" ? 0x00 : what == "on" ? 0x01 : 0x02;
    mc::InvokeResult result;
    if (!on_chip(
            context, [&] { result = state().controller->invoke(kPlug, kOnOff, command); }, kRequestTimeout,
            why))
        return false;
    if (!result.succeeded()) {
        why = result.answered ? "the device answered status " + std::to_string(result.status)
                              : "no answer from the device";
        return false;
    }
    print(context, what + " done");
    return true;
}

bool read_onoff(ActionContext& context, std::string& why) {
    mc::ReadResult result;
    if (!on_chip(
            context, [&] { result = state().controller->read(kPlug, kOnOff, 0x0000); }, kRequestTimeout, why))
        return false;
    if (!result.answered || result.status != 0 || !result.boolean) {
        why = result.answered ? "the device answered status " + std::to_string(result.status)
                              : "no answer from the device";
        return false;
    }
    print(context, std::string("onoff is ") + (*result.boolean ? "on" : "off"));
    return true;
}

bool remove_fabric(ActionContext& context, std::string& why) {
    ControllerState& s = state();
    uint8_t fields[] = {0x15, 0x24, 0x00, *s.fabric_index, 0x18};  // { 0: FabricIndex }
    mc::InvokeResult result;
    if (!on_chip(
            context,
            [&] {
                result = s.controller->invoke(0, kOperationalCredentials, kRemoveFabric,
                                              std::vector<uint8_t>(std::begin(fields), std::end(fields)));
            },
            kRequestTimeout, why))
        return false;
    // NOCResponse: its first field is the status code, 0 for OK.
    const bool removed = result.succeeded() && result.response_fields.size() >= 4 &&
                         result.response_fields[1] == 0x24 && result.response_fields[2] == 0x00 &&
                         result.response_fields[3] == 0x00;
    if (!removed) {
        why = result.answered ? "the device refused: status " + std::to_string(result.status)
                              : "no answer from the device";
        return false;
    }
    print(context, "fabric index " + std::to_string(*s.fabric_index) + " removed");
    s.fabric_index.reset();
    return true;
}

}  // namespace

bool controller_action(ActionContext& context, const std::vector<std::string>& words, std::string& why) {
    const std::string what = words.size() > 1 ? words[1] : "";
    const bool bare = words.size() == 2;
    bool done = false;
    if (what == "commission" && words.size() <= 3) {
        const auto passcode = bare ? std::optional<uint32_t>(kDefaultPasscode) : parse_passcode(words[2]);
        if (!passcode) {
            why = "a passcode is 1 to 99999998";
            return false;
        }
        done = commission(context, *passcode, why);
    } else if (((what == "on" || what == "off" || what == "toggle" || what == "remove") && bare) ||
               (what == "read" && words.size() == 3 && words[2] == "onoff")) {
        if (!state().fabric_index) {
            why = "the controller has not commissioned the device (controller commission)";
            return false;
        }
        done = what == "read"     ? read_onoff(context, why)
               : what == "remove" ? remove_fabric(context, why)
                                  : switch_plug(context, what, why);
    } else {
        why = "controller commission [PASSCODE] | on | off | toggle | read onoff | remove";
    }
    if (!done) return false;
    // What the host receives meanwhile (the switch, the fabric count) prints as it arrives.
    context.sim.wait(ms(100));
    return true;
}

const char* controller_action_help() {
    return "  controller commission [PASSCODE]\n"
           "                            a Matter controller commissions the device into its own fabric\n"
           "                            (the window must be open: matter commission; default 20202021)\n"
           "  controller on|off|toggle  the controller switches the plug\n"
           "  controller read onoff     the controller reads the plug's OnOff attribute\n"
           "  controller remove         the controller removes its fabric from the device\n";
}

}  // namespace sim::app
