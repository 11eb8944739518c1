/*
 * Carries out the `ble` and `phone` script actions. `ble` lines become system, service-init and
 * update requests that a ble::Client sends to the device over the link. `phone` lines drive the
 * scenario's first world::Phone over the simulated air. A fixed table maps script names of
 * services and characteristics to the device's service, the characteristic index and the UUID the
 * phone looks up. Frames the device sends unasked, and notifications the phone receives, are
 * printed through say and kept in last_output. Update requests are acknowledged as the host would,
 * including while a phone write is waiting for its answer.
 */
#include "ble_actions.h"

#include <cstdlib>

#include "sim/host/ble_messages.h"

namespace sim::app {
namespace {

namespace ble = host::ble;
using Bytes = std::vector<uint8_t>;

// What a script calls each service's characteristics, in the device's index order, and the service's UUID
// as the phone sees it on the air (least significant byte first).
struct ServiceNames {
    ble::Service service;
    // Two bytes for a 16-bit UUID or sixteen for a 128-bit one; this is what phone.find is given.
    Bytes uuid;
    std::vector<std::string> characteristics;
};

// Reads the text two hex digits at a time, skipping dashes, and inserts each byte at the front, so
// the bytes come out reversed. "6E400001-...-E50E24DCCA9E" gives bytes starting 0x9E and ending
// 0x6E. Dashes must fall between digit pairs, as in the usual 8-4-4-4-12 layout.
Bytes uuid128(const char* text) {
    Bytes bytes;
    for (const char* p = text; p[0] && p[1]; ++p) {
        if (*p == '-') continue;
        bytes.insert(bytes.begin(),
                     static_cast<uint8_t>(std::strtoul(std::string(p, 2).c_str(), nullptr, 16)));
        ++p;
    }
    return bytes;
}

const std::vector<ServiceNames>& service_names() {
    // Built once, on first use. 16-bit UUIDs are written least significant byte first, so {0x0A,
    // 0x18} is 0x180A.
    static const std::vector<ServiceNames> names = {
        {ble::Service::DeviceInfo, {0x0A, 0x18}, {"serial", "hardware", "software"}},
        {ble::Service::Battery, {0x0F, 0x18}, {"level", "status"}},
        {ble::Service::NordicUart, uuid128("6E400001-B5A3-F393-E0A9-E50E24DCCA9E"), {"rx", "tx"}},
        {ble::Service::Hm10Uart, uuid128("0000FFE0-0000-1000-8000-00805F9B34FB"), {"rx", "tx"}},
        {ble::Service::DeviceEvents, uuid128("AF569D00-716A-452D-BE64-66E465766C29"), {"flags"}},
    };
    return names;
}

// Null when parse_service does not know the name, or when the table has no entry for that service.
const ServiceNames* find_service(const std::string& name) {
    const auto service = ble::parse_service(name);
    if (!service) return nullptr;
    for (const auto& names : service_names())
        if (names.service == *service) return &names;
    return nullptr;
}

// The index is the name's position in the table; battery status, for example, is 1.
std::optional<uint8_t> find_characteristic(const ServiceNames& service, const std::string& name) {
    for (size_t i = 0; i < service.characteristics.size(); ++i)
        if (service.characteristics[i] == name) return static_cast<uint8_t>(i);
    return std::nullopt;
}

// Builds the usage hint for error messages: each service name, a colon and its characteristic
// names, with services separated by "; ".
std::string services_and_characteristics() {
    std::string text;
    for (const auto& names : service_names()) {
        text += text.empty() ? "" : "; ";
        text += std::string(ble::to_string(names.service)) + ":";
        for (const auto& c : names.characteristics)
            text += " " + c;
    }
    return text;
}

// SERVICE CHAR as two words; false (with the reason) when either is unknown.
bool parse_target(const std::vector<std::string>& words, size_t at, const ServiceNames*& service,
                  uint8_t& index, std::string& why) {
    // words[at] names the service and words[at + 1] the characteristic. Too few words or an
    // unknown name all give the same message listing the valid pairs.
    service = words.size() > at ? find_service(words[at]) : nullptr;
    const auto characteristic =
        service && words.size() > at + 1 ? find_characteristic(*service, words[at + 1]) : std::nullopt;
    if (!characteristic) {
        why = "a characteristic is SERVICE CHAR (" + services_and_characteristics() + ")";
        return false;
    }
    index = *characteristic;
    return true;
}

// A value is text, or hexadecimal bytes after 0x (0x01ff).
std::optional<Bytes> parse_value(const std::string& text) {
    // Anything not starting with 0x or 0X is sent as its text bytes, with no terminator added.
    if (text.size() < 2 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X'))
        return Bytes(text.begin(), text.end());
    const std::string digits = text.substr(2);
    // For example, "0x01ff" gives {0x01, 0xff}. "0x" alone or an odd digit count is refused, so a
    // text beginning with 0x cannot be sent as text.
    if (digits.empty() || digits.size() % 2) return std::nullopt;
    Bytes bytes;
    for (size_t i = 0; i < digits.size(); i += 2) {
        char* end = nullptr;
        const std::string pair = digits.substr(i, 2);
        const unsigned long value = std::strtoul(pair.c_str(), &end, 16);
        // strtoul accepts a leading blank or sign, as in " f" or "+f", so the first character is
        // also checked to be a hex digit.
        if (*end || !isxdigit(static_cast<unsigned char>(pair[0]))) return std::nullopt;
        bytes.push_back(static_cast<uint8_t>(value));
    }
    return bytes;
}

std::string readable(const Bytes& value) {
    // A value that is non-empty and wholly printable ASCII is shown quoted. Any other value is
    // shown as 0x and hex, and no bytes as "(empty)".
    bool text = !value.empty();
    for (uint8_t b : value)
        text = text && b >= 0x20 && b <= 0x7E;
    if (text) return "\"" + std::string(value.begin(), value.end()) + "\"";
    std::string out = "0x";
    char pair[4];
    for (uint8_t b : value) {
        snprintf(pair, sizeof pair, "%02x", b);
        out += pair;
    }
    return value.empty() ? "(empty)" : out;
}

void say(ActionContext& context, const std::string& line) {
    fprintf(context.out, "%s\n", line.c_str());
    fflush(context.out);
    // Kept for `expect output`; the action entry points clear last_output before their first say.
    context.last_output += line + "\n";
}

// Prints the frames the device sent on its own (SetStatus, Update requests) and acknowledges each Update
// request, as the host does.
void take_unsolicited(ActionContext& context, ble::Client& client) {
    // Drains until next_unsolicited yields nothing. Only Update requests from the Service source
    // are acknowledged; other frames are just printed.
    while (auto frame = client.next_unsolicited(0)) {
        say(context, "host: " + ble::describe(*frame));
        if (frame->source == static_cast<uint8_t>(ble::Source::Service) &&
            frame->command == static_cast<uint8_t>(ble::ServiceCommand::Update))
            client.acknowledge(*frame);
    }
}

bool answered(ActionContext& context, const std::optional<ble::Frame>& answer, const std::string& what,
              std::string& why) {
    if (!answer) {
        why = "no answer to ble " + what;
        return false;
    }
    say(context, "host: " + ble::describe(*answer));
    // A result other than 1 is a refusal; the answer is printed either way.
    if (answer->result != 1) {
        why = "ble " + what + " answered result " + std::to_string(answer->result);
        return false;
    }
    return true;
}

bool service_init(ActionContext& context, ble::Client& client, const std::vector<std::string>& words,
                  std::string& why) {
    const ServiceNames* service = words.size() > 3 ? find_service(words[3]) : nullptr;
    if (!service) {
        why = "ble service init SERVICE [CHAR=VALUE...] (" + services_and_characteristics() + ")";
        return false;
    }
    std::vector<ble::Entry> entries;
    // Each word after the service is CHAR=VALUE of that service: battery level=0x64 adds entry (0,
    // {0x64}). A missing '=', an unknown CHAR or a bad VALUE fails before anything is sent.
    for (size_t i = 4; i < words.size(); ++i) {
        const size_t eq = words[i].find('=');
        const auto index =
            eq == std::string::npos ? std::nullopt : find_characteristic(*service, words[i].substr(0, eq));
        const auto value = index ? parse_value(words[i].substr(eq + 1)) : std::nullopt;
        if (!value) {
            why = "not CHAR=VALUE of " + words[3] + ": " + words[i];
            return false;
        }
        entries.emplace_back(*index, *value);
    }
    return answered(context, client.init(service->service, entries), "service init", why);
}

// Looks through every table entry for the characteristic whose value handle, as the phone
// discovered it, equals `handle`. An unmatched handle prints as, for example, "handle 0x002a",
// which the 16 chars hold.
std::string characteristic_name(const world::Phone& phone, uint16_t handle) {
    for (const auto& names : service_names()) {
        for (size_t i = 0; i < names.characteristics.size(); ++i) {
            const auto* c = phone.find(names.uuid, i);
            if (c && c->value_handle == handle)
                return std::string(ble::to_string(names.service)) + " " + names.characteristics[i];
        }
    }
    char text[16];
    snprintf(text, sizeof text, "handle 0x%04x", handle);
    return text;
}

// Prints what reached the phone unasked (notifications, indications) since the last time.
void take_received(ActionContext& context, world::Phone& phone) {
    auto& received = phone.received();
    for (const auto& r : received)
        say(context, std::string("phone: ") + (r.indication ? "indication " : "notification ") +
                         characteristic_name(phone, r.handle) + " " + readable(r.value));
    // Cleared so the next call shows only what arrived later.
    received.clear();
}

// Decodes advertising structures: a length byte counting the type byte and the data, then the
// type, then the data. A zero length byte ends the decoding, and a structure running past the end
// adds " (truncated)". For example, 02 01 06 gives " flags 0x06" and 03 03 0F 18 gives " services
// 0x180f".
std::string advertising_data(const Bytes& data) {
    std::string out;
    for (size_t at = 0; at < data.size() && data[at];) {
        const size_t length = data[at];
        if (at + 1 + length > data.size()) {
            out += " (truncated)";
            break;
        }
        const uint8_t type = data[at + 1];
        const Bytes field(data.begin() + static_cast<long>(at) + 2,
                          data.begin() + static_cast<long>(at + 1 + length));
        char head[24];
        if (type == 0x01 && field.size() == 1) {
            snprintf(head, sizeof head, " flags 0x%02x", field[0]);
            out += head;
        } else if (type == 0x08 || type == 0x09) {
            out += std::string(type == 0x09 ? " name " : " short name ") + readable(field);
        } else if ((type == 0x02 || type == 0x03) && field.size() % 2 == 0) {
            out += " services";
            for (size_t i = 0; i < field.size(); i += 2) {
                // Each 16-bit service UUID is read least significant byte first.
                snprintf(head, sizeof head, " 0x%04x", field[i] | (field[i + 1] << 8));
                out += head;
            }
        } else if (type == 0xFF) {
            out += " manufacturer data " + readable(field);
        } else if (type == 0x19 && field.size() == 2) {
            snprintf(head, sizeof head, " appearance 0x%04x", field[0] | (field[1] << 8));
            out += head;
        } else {
            snprintf(head, sizeof head, " type 0x%02x ", type);
            out += head + readable(field);
        }
        at += 1 + length;
    }
    return out;
}

// Prints the first advertising the phone sees within 2 s: the address, a target address when the
// packet type is 0x84, and the decoded data.
bool scan(ActionContext& context, world::Phone& phone, std::string& why) {
    const auto seen = phone.scan(seconds(2));
    if (!seen) {
        why = "the phone sees no advertising";
        return false;
    }
    std::string line = "phone: sees " + world::ble_address_text(seen->address);
    if (seen->type == 0x84)
        line += " directed to " + world::ble_address_text(seen->target);
    else
        line += " undirected";
    say(context, line + advertising_data(seen->data));
    return true;
}

bool connect(ActionContext& context, ble::Client& client, world::Phone& phone,
             const std::vector<std::string>& words, std::string& why) {
    world::BleConnectOptions options;
    // The options are no-dle, no-2m and `mtu N`, which takes two words. Any other word leaves
    // `end` null and fails, as does an N that is not all digits or lies outside 23 to 517. A later
    // option overrides an earlier one.
    for (size_t i = 2; i < words.size(); ++i) {
        if (words[i] == "no-dle") {
            options.features.data_length_extension = false;
            continue;
        }
        if (words[i] == "no-2m") {
            options.features.phy_2m = false;
            continue;
        }
        char* end = nullptr;
        const unsigned long mtu =
            words[i] == "mtu" && i + 1 < words.size() ? std::strtoul(words[i + 1].c_str(), &end, 10) : 0;
        if (!end || *end || mtu < 23 || mtu > 517) {
            why = "phone connect [mtu 23-517] [no-dle] [no-2m]";
            return false;
        }
        options.mtu = static_cast<uint16_t>(mtu);
        ++i;
    }
    if (phone.connected()) {
        why = "the phone is already connected";
        return false;
    }
    if (!phone.connect(options, seconds(2))) {
        why = "the phone could not connect";
        return false;
    }
    // The MTU shown is the device side's link value, or 0 when there is no peripheral or link.
    auto* link = world::BleAir::peripheral() ? world::BleAir::peripheral()->ble_link() : nullptr;
    say(context, "phone: connected, mtu " + std::to_string(link ? link->mtu : 0));
    // The device reports the connection to the host.
    context.sim.wait_until([&] { return !context.link.inbox(ble::kChannel).empty(); }, seconds(2));
    take_unsolicited(context, client);
    // A bonded phone encrypts with the keys it kept.
    if (phone.keys())
        say(context, phone.encrypt() ? "phone: encrypted with its bond" : "phone: bond refused");
    if (!phone.discover()) {
        why = "the phone's discovery failed";
        return false;
    }
    say(context, "phone: found " + std::to_string(phone.services().size()) + " services");
    return true;
}

// A write request; the host acknowledges the Update request it causes, and the phone waits for its answer
// (true when it was accepted).
bool write(ActionContext& context, ble::Client& client, world::Phone& phone, uint16_t handle,
           const Bytes& value, const std::string& what, std::string& why) {
    // The write is asynchronous so that Update requests the device sends meanwhile can be
    // acknowledged. Each round waits for the answer or a host frame, drains and acknowledges, and
    // repeats until the answer arrives or the 5 s deadline passes.
    phone.write_async(handle, value);
    const Time deadline = context.sim.now() + seconds(5);
    while (!phone.write_answered() && context.sim.now() < deadline) {
        context.sim.wait_until(
            [&] { return phone.write_answered() || !context.link.inbox(ble::kChannel).empty(); },
            deadline - context.sim.now());
        take_unsolicited(context, client);
    }
    // A disconnect during the wait also counts as no answer.
    if (!phone.write_answered() || !phone.connected()) {
        why = "no answer to the phone's write of " + what;
        return false;
    }
    // A nonzero ATT error code is a refusal, printed as 0x and two hex digits.
    if (phone.error()) {
        char code[8];
        snprintf(code, sizeof code, "0x%02x", phone.error());
        why = "the phone's write of " + what + " was refused: ATT error " + code;
        return false;
    }
    return true;
}

bool phone_on_characteristic(ActionContext& context, ble::Client& client, world::Phone& phone,
                             const std::vector<std::string>& words, std::string& why) {
    const std::string& verb = words[1];
    const ServiceNames* service = nullptr;
    uint8_t index = 0;
    // read takes SERVICE CHAR only; write and subscribe take one more word (VALUE, or
    // notify|indicate).
    const size_t arguments = verb == "read" ? 4 : 5;
    if (words.size() != arguments || !parse_target(words, 2, service, index, why)) {
        // parse_target's message is kept when the word count was right; otherwise the verb's usage
        // text replaces it.
        if (why.empty() || words.size() != arguments)
            why = verb == "read"    ? "phone read SERVICE CHAR"
                  : verb == "write" ? "phone write SERVICE CHAR VALUE (text, or 0x and hexadecimal bytes)"
                                    : "phone subscribe SERVICE CHAR notify|indicate";
        return false;
    }
    const std::optional<Bytes> value = verb == "write" ? parse_value(words[4]) : std::nullopt;
    if ((verb == "write" && !value) ||
        (verb == "subscribe" && words[4] != "notify" && words[4] != "indicate")) {
        why = verb == "write" ? "not a value: " + words[4] : "phone subscribe SERVICE CHAR notify|indicate";
        return false;
    }
    const std::string what = words[2] + " " + words[3];
    const auto* characteristic = phone.find(service->uuid, index);
    if (!phone.connected() || !characteristic) {
        why = phone.connected() ? "the phone found no " + what : "the phone is not connected";
        return false;
    }
    if (verb == "read") {
        const auto value = phone.read(characteristic->value_handle);
        if (!value) {
            why = "the phone could not read " + what;
            return false;
        }
        say(context, "phone: " + what + " = " + readable(*value));
        return true;
    }
    if (verb == "write") {
        if (!write(context, client, phone, characteristic->value_handle, *value, what, why)) return false;
        say(context, "phone: wrote " + what + " " + readable(*value));
        return true;
    }
    if (!characteristic->cccd) {
        why = what + " takes no subscription";
        return false;
    }
    // The Client Characteristic Configuration value, little endian: 1 enables notifications and 2
    // enables indications.
    const uint8_t bits = words[4] == "indicate" ? 2 : 1;
    if (!write(context, client, phone, characteristic->cccd, {bits, 0}, what + "'s configuration", why))
        return false;
    say(context, "phone: subscribed to " + what + " (" + words[4] + ")");
    return true;
}

}  // namespace

// Sends one host request to the device's BLE service and prints the answer, failing unless the
// answer's result is 1. Each call builds a new Client on the link. Unsolicited frames are taken
// before the request, so earlier frames appear ahead of the answer, and again afterwards.
bool ble_action(ActionContext& context, const std::vector<std::string>& words, std::string& why) {
    const std::string what = words.size() > 1 ? words[1] : "";
    static const std::vector<std::pair<std::string, ble::Command>> kSystem = {
        {"init", ble::Command::Init},
        {"enable", ble::Command::Enable},
        {"disable", ble::Command::Disable},
        {"status", ble::Command::GetStatus},
        {"forget", ble::Command::ForgetPairing},
    };
    const ble::Command* command = nullptr;
    for (const auto& [name, c] : kSystem)
        if (name == what) command = &c;
    // Only these shapes pass: a system command with no argument, name TEXT, update SERVICE CHAR
    // VALUE, and service init SERVICE followed by any number of CHAR=VALUE words.
    const bool update = what == "update" && words.size() == 5;
    const bool init = what == "service" && words.size() >= 4 && words[2] == "init";
    if (!(command && words.size() == 2) && !(what == "name" && words.size() == 3) && !update && !init) {
        why =
            "ble init|enable|disable|status|forget | ble name TEXT | ble service init SERVICE "
            "[CHAR=VALUE...] | "
            "ble update SERVICE CHAR VALUE";
        return false;
    }
    const ServiceNames* service = nullptr;
    uint8_t index = 0;
    std::optional<Bytes> value;
    // `value` is assigned inside the condition. When parse_target succeeded but the value did not
    // parse, `why` is still empty and gets the value message below.
    if (update && (!parse_target(words, 2, service, index, why) || !(value = parse_value(words[4])))) {
        if (why.empty()) why = "not a value: " + words[4];
        return false;
    }
    if (!wait_for_link(context, why)) return false;
    context.last_output.clear();
    ble::Client client(context.link);
    take_unsolicited(context, client);
    bool ok = false;
    if (command) {
        ok = answered(context, client.system(*command), what, why);
    } else if (what == "name") {
        Bytes name(words[2].begin(), words[2].end());
        // The name is sent with a terminating zero byte.
        name.push_back(0);
        ok = answered(context, client.system(ble::Command::SetDeviceName, name), "name", why);
    } else if (init) {
        ok = service_init(context, client, words, why);
    } else {
        ok = answered(context, client.update(service->service, {{index, *value}}), "update", why);
        // What a connected phone got of it (notifications and indications follow within a few events).
        if (ok && !context.world.phones().empty()) {
            context.sim.wait(ms(100));
            take_received(context, *context.world.phones().front().phone);
        }
    }
    take_unsolicited(context, client);
    return ok;
}

// Drives the scenario's first phone. The word count of scan, pair and disconnect is checked here;
// the other subcommands check theirs in their handlers.
bool phone_action(ActionContext& context, const std::vector<std::string>& words, std::string& why) {
    if (context.world.phones().empty()) {
        why = "the scenario has no phone";
        return false;
    }
    world::Phone& phone = *context.world.phones().front().phone;
    const std::string what = words.size() > 1 ? words[1] : "";
    const bool known = ((what == "scan" || what == "pair" || what == "disconnect") && words.size() == 2) ||
                       what == "connect" || what == "read" || what == "write" || what == "subscribe";
    if (!known) {
        why =
            "phone scan|pair|disconnect | phone connect [mtu N] [no-dle] [no-2m] | phone read SERVICE CHAR | "
            "phone write SERVICE CHAR VALUE | phone subscribe SERVICE CHAR notify|indicate";
        return false;
    }
    context.last_output.clear();
    ble::Client client(context.link);
    // Notifications from before this action are printed now, after last_output was cleared, so
    // they count as this action's output.
    take_received(context, phone);
    bool ok = true;
    if (what == "scan") {
        ok = scan(context, phone, why);
    } else if (what == "connect") {
        ok = connect(context, client, phone, words, why);
    } else if (what == "pair") {
        ok = phone.pair();
        if (ok) say(context, "phone: paired and bonded");
        if (!ok) why = "the pairing failed";
        // Waits up to 1 s for the device's report of the change, which take_unsolicited below
        // prints.
        context.sim.wait_until([&] { return !context.link.inbox(ble::kChannel).empty(); }, seconds(1));
    } else if (what == "disconnect") {
        phone.disconnect();
        say(context, "phone: disconnected");
        context.sim.wait_until([&] { return !context.link.inbox(ble::kChannel).empty(); }, seconds(1));
    } else {
        ok = phone_on_characteristic(context, client, phone, words, why);
    }
    // Let what the device sends right after (notifications, indications, reports) arrive before it is shown.
    context.sim.wait(ms(100));
    take_unsolicited(context, client);
    take_received(context, phone);
    return ok;
}

// The lines follow the layout is_known_action reads: two spaces and the verb at the start of a
// line, with continuations indented further.
const char* ble_action_help() {
    return "  ble init|enable|disable|status|forget\n"
           "                            a Bluetooth LE system command; prints the device's answer\n"
           "  ble name TEXT             the name the device advertises\n"
           "  ble service init SERVICE [CHAR=VALUE...]\n"
           "                            a service's initial values (SERVICE device_info, battery, uart,\n"
           "                            hm10, events; VALUE text, or 0x and hexadecimal bytes)\n"
           "  ble update SERVICE CHAR VALUE\n"
           "                            a new value for the phone (notified or indicated if subscribed)\n"
           "  phone scan                what the scenario's first phone sees advertised\n"
           "  phone connect [mtu N] [no-dle] [no-2m]\n"
           "                            connect (MTU offered, default 247; no-dle / no-2m: a phone\n"
           "                            without data length extension / 2M), encrypt if bonded, discover\n"
           "  phone pair                Just Works pairing with bonding\n"
           "  phone read SERVICE CHAR   read a value (CHAR: device_info serial|hardware|software,\n"
           "                            battery level|status, uart rx|tx, hm10 rx|tx, events flags)\n"
           "  phone write SERVICE CHAR VALUE\n"
           "                            write a value; the host acknowledges what the device passes on\n"
           "  phone subscribe SERVICE CHAR notify|indicate\n"
           "                            ask for notifications or indications\n"
           "  phone disconnect          leave the connection\n";
}

}  // namespace sim::app
