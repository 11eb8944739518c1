/*
 * Reads a scenario, one item per line: a kind word (ap, ipv4, ipv6 or phone), a name, and
 * key=value options. Each line is parsed into an Item in a list, and names are checked against
 * what the World already holds and against earlier lines. A node's access point must already be
 * known. Only when every line has parsed is the list applied to the World, in file order, so a
 * failing line leaves the World unchanged. Helpers report problems by throwing Failure, which
 * load_scenario catches per line and turns into a ScenarioError carrying that line's number.
 */
#include "sim/world/scenario.h"

#include <cctype>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <variant>
#include <vector>

#include "sim/words.h"

namespace sim::world {
namespace {

// Thrown by the parsing helpers and caught only in load_scenario, which adds the line number.
struct Failure {
    std::string message;
};

// std::stoi failures (not a number, or outside int) set used to 0, and trailing text leaves used
// short of the size. So '6x' gives used 1 of 2 and fails, as does '15' for a channel limited to
// 1..14.
int parse_int(const std::string& key, const std::string& value, int low, int high) {
    size_t used = 0;
    int number = 0;
    try {
        number = std::stoi(value, &used, 10);
    } catch (const std::exception&) {
        used = 0;
    }
    if (used == 0 || used != value.size() || number < low || number > high)
        throw Failure{key + " must be a whole number from " + std::to_string(low) + " to " +
                      std::to_string(high) + ", not '" + value + "'"};
    return number;
}

bool all_hex(const std::string& text) {
    for (unsigned char c : text)
        if (!std::isxdigit(c)) return false;
    return true;
}

// Open and enterprise networks take an empty passphrase, and WEP takes 5 or 13 characters or 10 or
// 26 hex digits. Every other security takes 8 to 63 characters or exactly 64 hex digits, so a
// 64-character value with a 'g' in it fails.
void check_passphrase(Security security, const std::string& passphrase) {
    const size_t n = passphrase.size();
    if (security == Security::Open || is_enterprise(security)) {
        if (n)
            throw Failure{security == Security::Open ? "an open network takes no passphrase"
                                                     : "an enterprise network takes no passphrase"};
    } else if (security == Security::Wep) {
        if (!(n == 5 || n == 13 || ((n == 10 || n == 26) && all_hex(passphrase))))
            throw Failure{"a wep key is 5 or 13 characters, or 10 or 26 hexadecimal digits"};
    } else if (!((n >= 8 && n <= 63) || (n == 64 && all_hex(passphrase)))) {
        throw Failure{"a passphrase is 8 to 63 characters, or 64 hexadecimal digits"};
    }
}

// Only the config matching `ipv6` is filled; the other stays default-constructed.
struct NodeItem {
    bool ipv6;
    std::string ap;
    Ipv6Node::Config v6;
    Ipv4Node::Config v4;
};
struct PhoneItem {
    std::string name;
    BleAddress address;
};
using Item = std::variant<AccessPointConfig, NodeItem, PhoneItem>;

// The key=value words after the name; each key at most once, only the allowed ones.
std::map<std::string, std::string> options(const std::vector<std::string>& words,
                                           const std::set<std::string>& allowed) {
    std::map<std::string, std::string> out;
    // Index 0 is the kind and 1 the name, so options start at 2; an empty value such as
    // 'passphrase=' is accepted, an empty key is not.
    for (size_t i = 2; i < words.size(); ++i) {
        const size_t eq = words[i].find('=');
        if (eq == std::string::npos || eq == 0) throw Failure{"expected key=value, not '" + words[i] + "'"};
        const std::string key = words[i].substr(0, eq);
        if (!allowed.count(key)) throw Failure{"unknown key '" + key + "'"};
        if (!out.emplace(key, words[i].substr(eq + 1)).second) throw Failure{"'" + key + "' given twice"};
    }
    return out;
}

MacAddress mac_option(const std::string& value) {
    const auto mac = parse_mac(value);
    if (!mac) throw Failure{"bad MAC address '" + value + "' (expected aa:bb:cc:dd:ee:ff)"};
    if (is_group(*mac)) throw Failure{"MAC address '" + value + "' is a group address"};
    return *mac;
}

Item parse_ap(const std::vector<std::string>& words) {
    auto opts = options(words, {"security", "passphrase", "channel", "signal", "bssid", "state"});
    AccessPointConfig ap;
    ap.name = words[1];
    if (ap.name.empty() || ap.name.size() > 32) throw Failure{"an access point name is 1 to 32 bytes"};
    ap.security = Security::Open;
    if (opts.count("security")) {
        const auto security = parse_security(opts["security"]);
        if (!security) throw Failure{"unknown security '" + opts["security"] + "'"};
        ap.security = *security;
    }
    // operator[] yields an empty string when passphrase= is absent, so a secured network without
    // one fails check_passphrase while an open one passes.
    ap.passphrase = opts["passphrase"];
    check_passphrase(ap.security, ap.passphrase);
    if (opts.count("channel"))
        ap.channel = static_cast<uint8_t>(parse_int("channel", opts["channel"], 1, 14));
    if (opts.count("signal")) ap.signal_dbm = parse_int("signal", opts["signal"], -100, -1);
    if (opts.count("bssid")) ap.bssid = mac_option(opts["bssid"]);
    if (opts.count("state")) {
        if (opts["state"] != "up" && opts["state"] != "down") throw Failure{"state is up or down"};
        ap.up = opts["state"] == "up";
    }
    return ap;
}

Item parse_node(const std::vector<std::string>& words, bool ipv6) {
    auto opts = options(words, {"ap", "mac", "address"});
    // A missing ap= reads as an empty string through operator[], which the next line rejects.
    NodeItem node{ipv6, opts["ap"], {}, {}};
    if (node.ap.empty()) throw Failure{"a node needs ap=NAME"};
    std::optional<MacAddress> mac;
    if (opts.count("mac")) mac = mac_option(opts["mac"]);
    if (ipv6) {
        node.v6 = {words[1], mac, std::nullopt};
        if (opts.count("address")) {
            node.v6.address = parse_ipv6(opts["address"]);
            // A first byte of 0xFF is the IPv6 multicast range, which a node may not take as its
            // own address.
            if (!node.v6.address || (*node.v6.address)[0] == 0xFF)
                throw Failure{"bad IPv6 unicast address '" + opts["address"] + "'"};
        }
    } else {
        node.v4 = {words[1], mac, std::nullopt};
        if (opts.count("address")) {
            node.v4.address = parse_ipv4(opts["address"]);
            if (!node.v4.address) throw Failure{"bad IPv4 address '" + opts["address"] + "'"};
        }
    }
    return node;
}

Item parse_phone(const std::vector<std::string>& words) {
    auto opts = options(words, {"address"});
    // Without address=, the address comes from the name through mac_from_name, so the same phone
    // name gives the same address on every run.
    const MacAddress mac =
        opts.count("address") ? mac_option(opts["address"]) : mac_from_name(words[1], 0x0B);
    // Written most significant byte first; the air carries the least significant first.
    return PhoneItem{words[1], BleAddress{mac[5], mac[4], mac[3], mac[2], mac[1], mac[0]}};
}

}  // namespace

std::string ScenarioError::text() const {
    return line ? "scenario line " + std::to_string(line) + ": " + message : "scenario: " + message;
}

std::optional<ScenarioError> load_scenario(const std::string& text, World& world) {
    std::vector<Item> items;
    std::set<std::string> aps, nodes, phones;
    // Names already in the World count as taken, so a scenario cannot define them again.
    for (const auto& ap : world.access_points())
        aps.insert(ap->name());
    for (const auto& phone : world.phones())
        phones.insert(phone.name);
    std::istringstream lines(text);
    std::string line;
    size_t number = 0;
    while (std::getline(lines, line)) {
        ++number;
        try {
            const auto split = split_words(line);
            if (!split) throw Failure{"unterminated quote"};
            const std::vector<std::string>& words = *split;
            if (words.empty()) continue;
            if (words.size() < 2) throw Failure{"'" + words[0] + "' needs a name"};
            const std::string& kind = words[0];
            if (kind == "ap") {
                // The item is parsed before its name is checked, so a line that is both malformed
                // and a duplicate reports the parse error.
                items.push_back(parse_ap(words));
                if (!aps.insert(words[1]).second)
                    throw Failure{"access point '" + words[1] + "' defined twice"};
            } else if (kind == "ipv6" || kind == "ipv4") {
                items.push_back(parse_node(words, kind == "ipv6"));
                const auto& node = std::get<NodeItem>(items.back());
                // `aps` holds the World's access points and those from earlier lines, so an ap
                // line must come before the nodes that use it.
                if (!aps.count(node.ap)) throw Failure{"no access point '" + node.ap + "' defined before"};
                // Node names share one namespace across ipv4 and ipv6, both within the file and
                // against the World's nodes.
                if (!nodes.insert(words[1]).second || world.find_ipv6_node(words[1]) ||
                    world.find_ipv4_node(words[1]))
                    throw Failure{"node '" + words[1] + "' defined twice"};
            } else if (kind == "phone") {
                items.push_back(parse_phone(words));
                if (!phones.insert(words[1]).second) throw Failure{"phone '" + words[1] + "' defined twice"};
            } else {
                throw Failure{"unknown item '" + kind + "' (expected ap, ipv6, ipv4 or phone)"};
            }
        } catch (const Failure& failure) {
            // Returns at the first failing line, before anything in `items` has been applied.
            return ScenarioError{number, failure.message};
        }
    }
    for (auto& item : items) {
        if (auto* config = std::get_if<AccessPointConfig>(&item)) {
            world.add_access_point(std::move(*config));
        } else if (auto* phone = std::get_if<PhoneItem>(&item)) {
            world.add_phone(phone->name, phone->address);
        } else {
            auto& node = std::get<NodeItem>(item);
            // The access point was either in the World already or added earlier in this loop,
            // because its line came first, so find does not return null here.
            AccessPoint& ap = *world.find(node.ap);
            if (node.ipv6)
                world.add_ipv6_node(ap, std::move(node.v6));
            else
                world.add_ipv4_node(ap, std::move(node.v4));
        }
    }
    return std::nullopt;
}

std::optional<ScenarioError> load_scenario_file(const std::string& path, World& world) {
    std::ifstream file(path);
    if (!file) return ScenarioError{0, "cannot read " + path};
    std::stringstream text;
    text << file.rdbuf();
    return load_scenario(text.str(), world);
}

}  // namespace sim::world
