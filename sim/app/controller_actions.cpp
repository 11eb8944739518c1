/*
 * Carries out the console's "controller" action: an in-process Matter controller commissions the
 * simulated device, then switches it, makes it identify, reads or writes attributes, or removes
 * its fabric. One function-static ControllerState holds the controller, its certificate authority
 * and the fabric index that commissioning records. controller_action checks the word count, and
 * for every subcommand but commission it requires that fabric index before dispatching to one
 * helper per subcommand. Each helper first runs its controller work as a job on the chip's
 * controller thread through on_chip, bounded in virtual time. It then either prints a result line,
 * which is also kept in last_output, or writes the reason into why.
 */
#include "controller_actions.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>

#include "sim/matter_commissioner.h"
#include "sim/matter_controller.h"
#include "sim/matter_data_model.h"
#include "sim/matter_controller_thread.h"
#include "sim/nwp/nwp.h"

namespace sim::app {

namespace mc = sim::matter;

namespace {

// Used when "controller commission" is given no passcode.
constexpr uint32_t kDefaultPasscode = 20202021;
// The test setup's discriminator, as its setup code gives it to a commissioner.
constexpr uint16_t kDiscriminator = 3840;
// Upper bound parse_passcode accepts; zero is refused as well.
constexpr uint32_t kMaxPasscode = 99999998;
// Given to the certificate authority when it is first made, and printed after commissioning.
constexpr uint64_t kFabricId = 0x0000000000000001ull;
constexpr mc::ClusterId kIdentify = 0x0003, kOnOff = 0x0006, kOperationalCredentials = 0x003E;
constexpr mc::CommandId kIdentifyCommand = 0x00, kRemoveFabric = 0x0A;
// The endpoint that on/off, toggle, identify and "read onoff" address.
constexpr mc::EndpointId kPlug = 1;
// PASE and the commissioning steps take a few virtual seconds (the device signs and makes keys).
constexpr Time kCommissionTimeout = seconds(60);
// Bounds every request except commissioning.
constexpr Time kRequestTimeout = seconds(10);

// The controller of this run: its CA makes its fabric; each commissioning starts a new passcode session and
// ends in an operational one.
struct ControllerState {
    // Outlives the controllers: each commission builds a new Controller over this same transport.
    mc::InProcessTransport transport;
    std::unique_ptr<mc::Controller> controller;
    // Made on the first commission and kept across later ones, so every commissioning uses one
    // fabric's CA.
    std::unique_ptr<mc::CertificateAuthority> ca;
    // Set only by a commission that completed, and cleared when a commission starts and when
    // remove_fabric succeeds; controller_action refuses every other subcommand while it is empty.
    std::optional<uint8_t> fabric_index;
};
// Function-local static, built on first use and shared by every call during the run.
ControllerState& state() {
    static ControllerState s;
    return s;
}

std::optional<uint32_t> parse_passcode(const std::string& text) {
    // Allowing at most eight digits keeps stoul from throwing on empty or non-digit text, and
    // keeps the value within uint32_t, since 99999999 fits.
    if (text.empty() || text.size() > 8 || text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    const uint32_t value = static_cast<uint32_t>(std::stoul(text));
    // "0" and "99999999" both pass the digit check but are refused here.
    if (value == 0 || value > kMaxPasscode) return std::nullopt;
    return value;
}

// The PAA the factory's provisioning left beside the device's state, when there is one.
std::vector<uint8_t> trusted_paa() {
    std::ifstream in(std::filesystem::path(sim::nwp::state_dir()) / "matter_paa.der", std::ios::binary);
    // When the file is absent the stream fails and the iterator range is empty, so the result is
    // an empty vector.
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void print(ActionContext& context, const std::string& text) {
    fprintf(context.out, "controller: %s\n", text.c_str());
    fflush(context.out);
    // last_output keeps the text without the "controller: " prefix.
    context.last_output = text;
}

// Callers' jobs capture locals by reference and fill them, and the callers read those locals only
// after this returns true.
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

// A new Controller and a cleared fabric index at the start mean a failed commission leaves no
// usable fabric behind. The job stops at the first failed step, and the checks after it test the
// same steps in the same order to give the reason.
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
                // The device is found by the discriminator alone; the passcode is used only for
                // the PASE session.
                found = s.controller->discover(kDiscriminator).has_value();
                if (!found) return;
                pase = s.controller->establish_pase(passcode);
                if (!pase.established) return;
                mc::Commissioner commissioner(s.controller->invoker(), *s.ca);
                // The attestation challenge comes from the PASE session's keys, and the
                // commissioner works through the controller's invoker.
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
    // Recorded before the operational session is checked, so a device that was commissioned but
    // gave no operational session still counts as commissioned for the later subcommands.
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
    // Only "on", "off" and "toggle" reach here, so toggle gets 0x02.
    const mc::CommandId command = what == "off" ? 0x00 : what == "on" ? 0x01 : 0x02;
    mc::InvokeResult result;
    if (!on_chip(
            context, [&] { result = state().controller->invoke(kPlug, kOnOff, command); }, kRequestTimeout,
            why))
        return false;
    if (!result.succeeded()) {
        // Unlike refusal, this gives the status as a plain number.
        why = result.answered ? "the device answered status " + std::to_string(result.status)
                              : "no answer from the device";
        return false;
    }
    print(context, what + " done");
    return true;
}

// Why a request came to nothing: no answer, or the status the device gave.
std::string refusal(bool answered, uint8_t status) {
    return answered ? "the device answered " + mc::status_name(status) : "no answer from the device";
}

bool identify(ActionContext& context, const std::string& seconds, std::string& why) {
    // UINT16_MAX is passed as the bound, matching the range the error message states.
    const auto time = mc::parse_number(seconds, UINT16_MAX);
    if (!time) {
        why = "identify takes the seconds to identify for, 0 to 65535";
        return false;
    }
    // { 0: IdentifyTime } as a two-byte unsigned integer.
    const std::vector<uint8_t> fields{
        0x15, 0x25, 0x00, static_cast<uint8_t>(*time), static_cast<uint8_t>(*time >> 8), 0x18};
    mc::InvokeResult result;
    if (!on_chip(
            context, [&] { result = state().controller->invoke(kPlug, kIdentify, kIdentifyCommand, fields); },
            kRequestTimeout, why))
        return false;
    if (!result.succeeded()) {
        why = refusal(result.answered, result.status);
        return false;
    }
    print(context, "identify for " + std::to_string(*time) + " s");
    return true;
}

// One attribute as a person names it: CLUSTER[@ENDPOINT] ATTRIBUTE, each by name or number; the endpoint
// may be left out for a cluster that lives on one endpoint only.
struct AttributeTarget {
    mc::EndpointId endpoint = 0;
    mc::ClusterId cluster = 0;
    mc::AttributeId attribute = 0;
    const mc::AttributeInfo* info = nullptr;  // null for an attribute the controller's table lacks
    // The table's name when the attribute is known, otherwise the word as typed.
    std::string label;
};

// With no cluster it lists every cluster in the data model; otherwise it lists the cluster's
// attributes followed by FeatureMap and ClusterRevision.
std::string names_of(const mc::ClusterInfo* cluster) {
    std::string names;
    if (cluster == nullptr) {
        for (const mc::ClusterInfo& c : mc::data_model_clusters())
            names += (names.empty() ? "" : ", ") + std::string(c.name);
        return names;
    }
    for (const mc::AttributeInfo& a : cluster->attributes)
        names += (names.empty() ? "" : ", ") + std::string(a.name);
    return names + ", FeatureMap, ClusterRevision";
}

std::optional<AttributeTarget> resolve(const std::string& cluster_word, const std::string& attribute_word,
                                       std::string& why) {
    const size_t at = cluster_word.find('@');
    // With no '@' the substring is the whole word.
    const std::string cluster_name = cluster_word.substr(0, at);
    const mc::ClusterInfo* cluster = mc::find_cluster(cluster_name);
    const auto cluster_id = mc::cluster_id(cluster_name);
    // The id can come from a number even when find_cluster found no table entry, so cluster may be
    // null from here on.
    if (!cluster_id) {
        why = "no cluster " + cluster_name + " (" + names_of(nullptr) + ", or a number)";
        return std::nullopt;
    }
    AttributeTarget target;
    target.cluster = *cluster_id;
    if (at != std::string::npos) {
        // "descriptor@1" gives endpoint 1; text that parse_number refuses with 0xFFFE as the bound
        // is rejected.
        const auto endpoint = mc::parse_number(cluster_word.substr(at + 1), 0xFFFE);
        if (!endpoint) {
            why = "an endpoint is a number, e.g. " + cluster_name + "@1";
            return std::nullopt;
        }
        target.endpoint = static_cast<mc::EndpointId>(*endpoint);
    } else if (cluster != nullptr && cluster->endpoints.size() == 1) {
        target.endpoint = cluster->endpoints[0];
    } else {
        why = "name the endpoint of " + cluster_name + ", e.g. " + cluster_name + "@1";
        return std::nullopt;
    }
    target.info = mc::find_attribute(cluster, attribute_word);
    const auto attribute_id = mc::attribute_id(cluster, attribute_word);
    // info may be null while attribute_id still yields an id, for an attribute given by number.
    if (!attribute_id) {
        why = "no attribute " + attribute_word + " in " + cluster_name + " (" + names_of(cluster) +
              ", or a number)";
        return std::nullopt;
    }
    target.attribute = *attribute_id;
    target.label = target.info ? target.info->name : attribute_word;
    return target;
}

// The value a read brought, as text.
std::string shown(const mc::ReadResult& result) {
    // The first field present decides the text; when none is set, only the raw value's size is
    // reported.
    if (result.null) return "null";
    if (result.boolean) return *result.boolean ? "true" : "false";
    if (result.number) return std::to_string(*result.number);
    if (result.text) return "\"" + *result.text + "\"";
    if (result.count) return "a list of " + std::to_string(*result.count);
    return "a value of " + std::to_string(result.value.size()) + " bytes";
}

bool read_attribute(ActionContext& context, const AttributeTarget& target, std::string& why) {
    mc::ReadResult result;
    if (!on_chip(
            context,
            [&] { result = state().controller->read(target.endpoint, target.cluster, target.attribute); },
            kRequestTimeout, why))
        return false;
    // A read counts only when the device answered and its status is 0.
    if (!result.answered || result.status != 0) {
        why = target.label + ": " + refusal(result.answered, result.status);
        return false;
    }
    print(context, target.label + " is " + shown(result));
    return true;
}

// Whether a read names several attributes: `*` for the cluster or the attribute, or a cluster that lives on
// several endpoints without naming one.
bool is_wildcard_read(const std::string& cluster_word, const std::string& attribute_word) {
    // Comparing the first character also catches "*@2". A named endpoint otherwise makes the read
    // a single one, and an unknown cluster falls through to resolve, which reports it.
    if (cluster_word.substr(0, 1) == "*" || attribute_word == "*") return true;
    if (cluster_word.find('@') != std::string::npos) return false;
    const mc::ClusterInfo* cluster = mc::find_cluster(cluster_word);
    return cluster != nullptr && cluster->endpoints.size() > 1;
}

// A read with wildcards: every endpoint unless one is named, every cluster for `*`, every attribute for `*`.
// Prints one line per attribute reported.
bool read_wildcard(ActionContext& context, const std::string& cluster_word, const std::string& attribute_word,
                   std::string& why) {
    const size_t at = cluster_word.find('@');
    const std::string cluster_name = cluster_word.substr(0, at);
    // For "*" both cluster and cluster_id stay empty, which read_wildcard takes as any cluster; an
    // empty endpoint means every endpoint, and an empty attribute every attribute.
    const mc::ClusterInfo* cluster = cluster_name == "*" ? nullptr : mc::find_cluster(cluster_name);
    std::optional<mc::ClusterId> cluster_id;
    if (cluster_name != "*") {
        cluster_id = mc::cluster_id(cluster_name);
        if (!cluster_id) {
            why = "no cluster " + cluster_name + " (" + names_of(nullptr) + ", or a number)";
            return false;
        }
    }
    std::optional<mc::EndpointId> endpoint;
    if (at != std::string::npos) {
        const auto number = mc::parse_number(cluster_word.substr(at + 1), 0xFFFE);
        if (!number) {
            why = "an endpoint is a number, e.g. " + cluster_name + "@1";
            return false;
        }
        endpoint = static_cast<mc::EndpointId>(*number);
    }
    std::optional<mc::AttributeId> attribute;
    if (attribute_word != "*") {
        attribute = mc::attribute_id(cluster, attribute_word);
        if (!attribute) {
            why = "no attribute " + attribute_word + " in " + cluster_name;
            return false;
        }
    }
    std::optional<std::vector<mc::ReadResult>> reports;
    // Starts nonzero, so unless read_wildcard sets it to 0 the read is refused.
    uint8_t status = 0x01;
    if (!on_chip(
            context,
            [&] { reports = state().controller->read_wildcard(endpoint, cluster_id, attribute, status); },
            kRequestTimeout, why))
        return false;
    if (!reports || status != 0) {
        // Whether any reports came back stands in for whether the device answered.
        why = refusal(reports.has_value(), status);
        return false;
    }
    std::string all;
    for (const mc::ReadResult& report : *reports) {
        // Each report is looked up by its number as text, and falls back to four-digit hex when
        // the table lacks it, e.g. "0x0101@1 0x0000 is ...".
        const mc::ClusterInfo* known = mc::find_cluster(std::to_string(report.cluster));
        const mc::AttributeInfo* info = mc::find_attribute(known, std::to_string(report.attribute));
        char number[16];
        snprintf(number, sizeof number, "0x%04X", static_cast<unsigned>(report.cluster));
        std::string line =
            std::string(known ? known->name : number) + "@" + std::to_string(report.endpoint) + " ";
        snprintf(number, sizeof number, "0x%04X", static_cast<unsigned>(report.attribute));
        line += std::string(info ? info->name : number) + " is " +
                (report.status == 0 ? shown(report) : mc::status_name(report.status));
        print(context, line);
        all += (all.empty() ? "" : "\n") + line;
    }
    if (reports->empty()) print(context, "nothing matches");
    // Replaces what print stored, so last_output holds every line joined by newlines rather than
    // only the last.
    context.last_output = reports->empty() ? "nothing matches" : all;
    return true;
}

// The legacy short form: the plug's state as on or off.
bool read_onoff(ActionContext& context, std::string& why) {
    mc::ReadResult result;
    if (!on_chip(
            context, [&] { result = state().controller->read(kPlug, kOnOff, 0x0000); }, kRequestTimeout, why))
        return false;
    // Also refused when the answer holds no boolean.
    if (!result.answered || result.status != 0 || !result.boolean) {
        why = refusal(result.answered, result.status);
        return false;
    }
    print(context, std::string("onoff is ") + (*result.boolean ? "on" : "off"));
    return true;
}

// A value as one anonymous TLV element, of the kind the attribute holds (guessed from the text for an
// attribute the table lacks): true/false/on/off, a number, null, or text.
std::optional<std::vector<uint8_t>> encode_value(const mc::AttributeInfo* info, const std::string& text,
                                                 std::string& why) {
    // Without a table entry the kind is guessed: "on" is boolean, "5" or "null" unsigned, "hello"
    // text. "1" therefore becomes a number unless the table says the attribute is boolean.
    const auto number = mc::parse_number(text, UINT64_MAX);
    const bool truth = text == "true" || text == "on", falsity = text == "false" || text == "off";
    mc::ValueKind kind = info                       ? info->kind
                         : truth || falsity         ? mc::ValueKind::kBoolean
                         : number || text == "null" ? mc::ValueKind::kUnsigned
                                                    : mc::ValueKind::kText;
    switch (kind) {
        case mc::ValueKind::kBoolean:
            if (truth || text == "1") return std::vector<uint8_t>{0x09};
            if (falsity || text == "0") return std::vector<uint8_t>{0x08};
            why = "a boolean is true, false, on, off, 1 or 0";
            return std::nullopt;
        case mc::ValueKind::kUnsigned: {
            if (text == "null") return std::vector<uint8_t>{0x14};
            if (!number) {
                why = "a number is decimal or 0x-hex (or null)";
                return std::nullopt;
            }
            // The narrowest width that holds the value: 200 takes 1 byte, 300 takes 2 and 70000
            // takes 4.
            const uint8_t width = *number <= 0xFF ? 1 : *number <= 0xFFFF ? 2 : *number <= 0xFFFFFFFF ? 4 : 8;
            std::vector<uint8_t> element{static_cast<uint8_t>(width == 1   ? 0x04
                                                              : width == 2 ? 0x05
                                                              : width == 4 ? 0x06
                                                                           : 0x07)};
            // Value bytes go least significant first: 300 becomes 0x2C, 0x01 after the 0x05 tag.
            for (uint8_t i = 0; i < width; ++i)
                element.push_back(static_cast<uint8_t>(*number >> (8 * i)));
            return element;
        }
        case mc::ValueKind::kText: {
            if (text.size() > 0xFFFF) {
                why = "the text is too long";
                return std::nullopt;
            }
            std::vector<uint8_t> element;
            // Up to 255 bytes take a one-byte length; longer text takes two bytes, low byte first,
            // so 300 bytes give 0x0D, 0x2C, 0x01.
            if (text.size() <= 0xFF) {
                element = {0x0C, static_cast<uint8_t>(text.size())};
            } else {
                element = {0x0D, static_cast<uint8_t>(text.size()), static_cast<uint8_t>(text.size() >> 8)};
            }
            element.insert(element.end(), text.begin(), text.end());
            return element;
        }
        // Every other kind the table can name is refused here.
        default:
            why = "this controller does not write lists or structures";
            return std::nullopt;
    }
}

bool write_attribute(ActionContext& context, const AttributeTarget& target, const std::string& text,
                     std::string& why) {
    // Encoding happens before the job, so a value that cannot be encoded never reaches the device.
    const auto value = encode_value(target.info, text, why);
    if (!value) return false;
    mc::WriteResult result;
    if (!on_chip(
            context,
            [&] {
                result = state().controller->write(target.endpoint, target.cluster, target.attribute, *value);
            },
            kRequestTimeout, why))
        return false;
    if (!result.succeeded()) {
        why = target.label + ": " + refusal(result.answered, result.status);
        return false;
    }
    print(context, target.label + " written");
    return true;
}

bool remove_fabric(ActionContext& context, std::string& why) {
    ControllerState& s = state();
    // Dereferencing is covered by controller_action, which reaches here only with a fabric index;
    // the command goes to endpoint 0.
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
    // A call that succeeded but failed the status check also lands here, with result.status as the
    // reason.
    if (!removed) {
        why = result.answered ? "the device refused: status " + std::to_string(result.status)
                              : "no answer from the device";
        return false;
    }
    print(context, "fabric index " + std::to_string(*s.fabric_index) + " removed");
    // Cleared only after success, so later subcommands need a fresh commission.
    s.fabric_index.reset();
    return true;
}

}  // namespace

bool controller_action(ActionContext& context, const std::vector<std::string>& words, std::string& why) {
    // words[0] is not examined; words[1] names the subcommand.
    const std::string what = words.size() > 1 ? words[1] : "";
    const size_t count = words.size();
    // count includes words[0]: "controller read onoff" is 3 and "controller write CLUSTER
    // ATTRIBUTE VALUE" is 5. Any other count falls through to the usage text.
    const bool needs_fabric =
        ((what == "on" || what == "off" || what == "toggle" || what == "remove-fabric" || what == "remove") &&
         count == 2) ||
        (what == "identify" && count == 3) || (what == "read" && (count == 3 || count == 4)) ||
        (what == "write" && count == 5);
    bool done = false;
    if (what == "commission" && count <= 3) {
        // Two words mean the default passcode; a third is parsed, and more than three fall to the
        // usage text.
        const auto passcode =
            count == 2 ? std::optional<uint32_t>(kDefaultPasscode) : parse_passcode(words[2]);
        if (!passcode) {
            why = "a passcode is 1 to 99999998";
            return false;
        }
        done = commission(context, *passcode, why);
    } else if (needs_fabric) {
        if (!state().fabric_index) {
            why = "the controller has not commissioned the device (controller commission)";
            return false;
        }
        if (what == "identify") {
            done = identify(context, words[2], why);
        } else if (what == "read" && count == 3) {
            if (words[2] != "onoff") {
                why = "controller read CLUSTER[@ENDPOINT] ATTRIBUTE, or controller read onoff";
                return false;
            }
            done = read_onoff(context, why);
        } else if (what == "read" && is_wildcard_read(words[2], words[3])) {
            done = read_wildcard(context, words[2], words[3], why);
        } else if (what == "read" || what == "write") {
            const auto target = resolve(words[2], words[3], why);
            if (!target) return false;
            done = what == "read" ? read_attribute(context, *target, why)
                                  : write_attribute(context, *target, words[4], why);
        } else {
            done = what == "remove-fabric" || what == "remove" ? remove_fabric(context, why)
                                                               : switch_plug(context, what, why);
        }
    } else {
        why =
            "controller commission [PASSCODE] | on | off | toggle | identify SECONDS | read onoff | "
            "read CLUSTER[@ENDPOINT] ATTRIBUTE | write CLUSTER[@ENDPOINT] ATTRIBUTE VALUE | remove-fabric";
    }
    // Each failing helper has already written why.
    if (!done) return false;
    // What the host receives meanwhile (the switch, the fabric count) prints as it arrives.
    context.sim.wait(ms(100));
    return true;
}

// Lines for the console's help listing, in its two-column layout.
const char* controller_action_help() {
    return "  controller commission [PASSCODE]\n"
           "                            a Matter controller commissions the device into its own fabric\n"
           "                            (the window must be open: matter commission; default 20202021)\n"
           "  controller on|off|toggle  the controller switches the plug\n"
           "  controller identify SECONDS\n"
           "                            the controller asks the plug to identify itself (0 stops)\n"
           "  controller read onoff     the controller reads the plug's OnOff attribute (on or off)\n"
           "  controller read CLUSTER[@ENDPOINT] ATTRIBUTE\n"
           "                            the controller reads an attribute, by name or number (e.g.\n"
           "                            basic-information vendor-name, 0x28 0x1, descriptor@1 parts-list);\n"
           "                            * for any cluster or attribute (onoff *), and a cluster on several\n"
           "                            endpoints without @ENDPOINT, reads every match\n"
           "  controller write CLUSTER[@ENDPOINT] ATTRIBUTE VALUE\n"
           "                            the controller writes an attribute (true/false, a number, null,\n"
           "                            text)\n"
           "  controller remove-fabric  the controller removes its fabric from the device (alias: remove)\n";
}

}  // namespace sim::app
