// Matter datagrams from the network into the booted device's stack (its server's HandleDatagram), as a
// commissioner or an administrator on the same network would send them. The device is given its factory
// identity and commissioned once into an administrator's fabric; the administrator keeps an operational
// session, and a commissioner establishes a passcode session in a window the host opens. One input is:
//   first byte % 4 == 0: a whole datagram, unsecured (session establishment: passcode or operational) or
//                        with any session id;
//   first byte % 4 == 1: an interaction model message (second byte the opcode, the rest its payload), which
//                        the commissioner frames and encrypts with its passcode session's keys, so that it
//                        reaches the interaction model and the cluster servers behind it;
//   first byte % 4 == 2: the same over the administrator's operational session (access control by fabric);
//                        over the passcode session once no fabric is left to open one;
//   first byte % 4 == 3: what a Sigma3 carries encrypted (the initiator's certificates and signature): a
//                        controller of the fabric runs Sigma1 and Sigma2, then sends the rest of the input
//                        encrypted under the keys that exchange agreed on, so that the device decrypts it and
//                        reads it. Nobody without the fabric's key can have signed it: a session it opens is
//                        a finding.
// What an input does to the stack (a fail-safe armed, a window closed, a session released, a fabric removed)
// is kept for the next one, as it would be on a network; a session is established again when an input ended
// it.
//
// With TAVIBOX_FUZZ_SEEDS=<directory> set, the harness writes its seeds there from the controllers' own
// traffic (both session establishments' datagrams, reads and commands as the controller encodes them) and
// exits.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/server/Server.h"
#include "fuzz_device.h"
#include "fuzz_matter.h"
#include "matter_factory.h"
#include "protocols/interaction_model/InteractionModelEngine.h"
#include "sim/host/matter_messages.h"
#include "sim/matter_controller.h"
#include "sim/matter_support.h"

namespace {

namespace mc = sim::matter;
namespace IM = chip::Protocols::InteractionModel;
using Bytes = std::vector<uint8_t>;

struct Commissioner {
    mc::InProcessTransport transport;
    mc::Controller controller{transport};
    uint16_t device_session = 0;  // the device's id of the passcode session
};

// The host opens the commissioning window (a closed one is opened again), then the controller establishes a
// passcode session. The device must accept it: nothing an input did may lock a commissioner out for good.
void establish(fuzz::Device& device, Commissioner& commissioner) {
    const Bytes open = sim::host::matter::encode_commission();
    device.link().send(sim::host::matter::kChannel, open.data(), open.size());
    device.run_for(sim::ms(100));
    device.link().inbox(sim::host::matter::kChannel).clear();
    mc::PaseOutcome outcome;
    device.run_on_chip([&] { outcome = commissioner.controller.establish_pase(test::kTestPasscode); },
                       sim::seconds(30), "establishing a passcode session took too long");
    if (!outcome.established) device.fail("the device takes no passcode session: " + outcome.failure);
    commissioner.device_session = outcome.peer_session_id;
    // The stack's thread handles the session's event.
    device.run_for(sim::ms(20));
}

bool session_alive(uint16_t device_session) {
    return device_session != 0 && chip::Server::GetInstance().GetSecureSessions().InUse(device_session);
}

// The fabric's administrator and its operational session.
struct Administrator {
    mc::InProcessTransport transport;
    mc::Controller controller{transport};
    mc::CommissioningOutcome fabric;
    uint16_t device_session = 0;  // the device's id of the operational session, 0 when there is none
};

// An operational session for the administrator while its fabric lasts (an input may remove it).
void connect(fuzz::Device& device, Administrator& administrator) {
    administrator.device_session = 0;
    if (chip::Server::GetInstance().GetFabricTable().FindFabricWithIndex(administrator.fabric.fabric_index) ==
        nullptr)
        return;
    mc::CaseOutcome outcome;
    device.run_on_chip(
        [&] { outcome = administrator.controller.establish_case(administrator.fabric.operational); },
        sim::seconds(30), "establishing an operational session took too long");
    if (!outcome.established)
        device.fail("the administrator gets no operational session: " + outcome.failure);
    administrator.device_session = outcome.peer_session_id;
    device.run_for(sim::ms(20));
}

std::unique_ptr<Administrator> g_administrator;

void write_seed(const std::filesystem::path& dir, const std::string& name, const Bytes& bytes) {
    std::ofstream(dir / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

void write_seeds(const std::filesystem::path& dir, const Commissioner& commissioner) {
    std::filesystem::create_directories(dir);
    // Operational session establishment by a controller of the fabric: Sigma1, Sigma3.
    {
        fuzz::Device& device = fuzz::Device::get();
        Administrator administrator;
        administrator.fabric = g_administrator->fabric;
        connect(device, administrator);
        const char* sigma[] = {"sigma1", "sigma3"};
        const auto& sent = administrator.transport.requests();
        for (size_t i = 0; i < sent.size() && i < 2; ++i) {
            Bytes input{0};
            input.insert(input.end(), sent[i].begin(), sent[i].end());
            write_seed(dir, sigma[i], input);
        }
    }
    // Session establishment as the controller sent it: PBKDFParamRequest, Pake1, Pake3.
    const char* names[] = {"pbkdf_param_request", "pake1", "pake3"};
    const auto& sent = commissioner.transport.requests();
    for (size_t i = 0; i < sent.size() && i < 3; ++i) {
        Bytes input{0};
        input.insert(input.end(), sent[i].begin(), sent[i].end());
        write_seed(dir, names[i], input);
    }
    auto message = [](IM::MsgType opcode, const Bytes& payload) {
        Bytes input{1, static_cast<uint8_t>(opcode)};
        input.insert(input.end(), payload.begin(), payload.end());
        return input;
    };
    const Bytes none{0x15, 0x18};
    // ArmFailSafe(60 s, breadcrumb 1), as a commissioner starts.
    const Bytes arm{0x15, 0x24, 0x00, 0x3C, 0x24, 0x01, 0x01, 0x18};
    write_seed(dir, "arm_fail_safe",
               message(IM::MsgType::InvokeRequest, mc::encode_invoke_request(0, 0x0030, 0, arm)));
    write_seed(dir, "on_off_toggle",
               message(IM::MsgType::InvokeRequest, mc::encode_invoke_request(1, 0x0006, 2, none)));
    write_seed(dir, "identify",
               message(IM::MsgType::InvokeRequest,
                       mc::encode_invoke_request(1, 0x0003, 0, {0x15, 0x25, 0x00, 0x05, 0x00, 0x18})));
    write_seed(dir, "csr_request",
               message(IM::MsgType::InvokeRequest,
                       mc::encode_invoke_request(0, 0x003E, 4,
                                                 {0x15, 0x30, 0x00, 0x20, 1,  2,  3,  4,  5,  6,  7,   8,  9,
                                                  10,   11,   12,   13,   14, 15, 16, 17, 18, 19, 20,  21, 22,
                                                  23,   24,   25,   26,   27, 28, 29, 30, 31, 32, 0x18})));
    write_seed(dir, "read_vendor_name",
               message(IM::MsgType::ReadRequest, mc::encode_read_request(0, 0x0028, 1)));
    write_seed(dir, "read_on_off", message(IM::MsgType::ReadRequest, mc::encode_read_request(1, 0x0006, 0)));
    write_seed(dir, "read_breadcrumb",
               message(IM::MsgType::ReadRequest, mc::encode_read_request(0, 0x0030, 0)));
    // The administrator's own: a command and a read over its operational session.
    Bytes operational = message(IM::MsgType::InvokeRequest, mc::encode_invoke_request(1, 0x0006, 2, none));
    operational[0] = 2;
    write_seed(dir, "operational_toggle", operational);
    operational = message(IM::MsgType::ReadRequest, mc::encode_read_request(0, 0x003E, 1));
    operational[0] = 2;
    write_seed(dir, "operational_read_fabrics", operational);
    // A Sigma3's encrypted part as a controller of the fabric makes it, its signature left blank (a valid one
    // covers the ephemeral keys of one exchange): the administrator's certificate, then 64 bytes.
    const Bytes& noc = g_administrator->fabric.operational.noc;
    const uint8_t blank_signature[64] = {};
    Bytes tbe = mc::support::encode([&](chip::TLV::TLVWriter& writer) {
        writer.PutBytes(1, chip::ByteSpan(noc.data(), noc.size()));
        writer.PutBytes(3, chip::ByteSpan(blank_signature, sizeof blank_signature));
    });
    if (tbe.empty()) abort();
    tbe.insert(tbe.begin(), 3);
    write_seed(dir, "sigma3_encrypted_part", tbe);
}

// Sigma1 and Sigma2 as a controller of the administrator's fabric runs them, then `encrypted_part` as the
// Sigma3's encrypted content.
void send_sigma3(fuzz::Device& device, const Bytes& encrypted_part) {
    mc::InProcessTransport transport;
    mc::Controller controller(transport);
    mc::CaseOptions options;
    options.sigma3_tbe = encrypted_part;
    mc::CaseOutcome outcome;
    device.run_on_chip(
        [&] { outcome = controller.establish_case(g_administrator->fabric.operational, options); },
        sim::seconds(30), "an operational session establishment was not handled in time");
    if (outcome.established)
        device.fail("the device opened a session on a Sigma3 nobody of the fabric signed");
}

// The transport keeps every datagram and the controller every counter it received: a commissioner serves
// this many inputs, then a new one establishes a new session, so that neither grows across a campaign.
constexpr unsigned kInputsPerCommissioner = 10000;
std::unique_ptr<Commissioner> g_commissioner;
unsigned g_inputs = 0;

Commissioner& renew() {
    fuzz::Device& device = fuzz::Device::get();
    // The administrator's controller keeps its traffic too: it starts afresh with the commissioner.
    auto administrator = std::make_unique<Administrator>();
    administrator->fabric = g_administrator->fabric;
    g_administrator = std::move(administrator);
    connect(device, *g_administrator);
    g_commissioner = std::make_unique<Commissioner>();
    g_inputs = 0;
    establish(device, *g_commissioner);
    return *g_commissioner;
}

// The administrator's fabric is the same in every run (its root key and identity protection key fixed), so
// that the Sigma1 seeds name it and reach the device's answer.
const mc::CertificateAuthority& administrator_ca() {
    static const mc::CertificateAuthority ca(0x00000000CAFE00F0ull, Bytes(32, 0x5C), Bytes(16, 0xA7));
    return ca;
}

Commissioner& setup() {
    if (g_commissioner) return *g_commissioner;
    fuzz::Device& device = fuzz::Device::get();
    device.run_shell(test::matter_setup_lines());
    g_administrator = std::make_unique<Administrator>();
    g_administrator->fabric =
        fuzz::commission_into_fabric(device, g_administrator->controller, administrator_ca());
    Commissioner& commissioner = renew();
    if (const char* dir = getenv("TAVIBOX_FUZZ_SEEDS")) {
        write_seeds(dir, commissioner);
        fprintf(stderr, "matter_datagram: seeds written to %s\n", dir);
        exit(0);
    }
    return commissioner;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::Device::want_chip_thread();
    setup();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return -1;
    fuzz::Device& device = fuzz::Device::get();
    Commissioner& commissioner =
        !session_alive(setup().device_session) || ++g_inputs >= kInputsPerCommissioner ? renew()
                                                                                       : *g_commissioner;
    const Bytes rest(data + 1, data + size);
    const unsigned mode = data[0] % 4;
    if (mode == 0) {
        device.run_on_chip([&] { (void)commissioner.transport.exchange(rest); }, sim::seconds(5),
                           "a datagram was not handled in time");
    } else if (mode == 3) {
        send_sigma3(device, rest);
    } else if (!rest.empty()) {
        Administrator& administrator = *g_administrator;
        if (mode == 2 && !session_alive(administrator.device_session)) connect(device, administrator);
        mc::Controller& sender = mode == 2 && administrator.device_session != 0 ? administrator.controller
                                                                                : commissioner.controller;
        const Bytes payload(rest.begin() + 1, rest.end());
        device.run_on_chip([&] { (void)sender.secure_exchange(rest[0], payload); }, sim::seconds(5),
                           "a secure message was not handled in time");
    }
    // What the input scheduled on the stack's thread (events, timers due now) runs before the next one.
    device.run_for(sim::ms(20));
    for (uint8_t c = 0; c < sim::host::kChannelCount; ++c)
        device.link().inbox(c).clear();
    device.check_heap();
    return 0;
}
