/*
 * Holds the simulated world: access points, IPv4 and IPv6 nodes attached to an access point's
 * segment, BLE phones, and listeners told when an access point changes. A Segment is a shared
 * link: a frame from one attachment reaches every other attachment that is promiscuous or matches
 * its destination, after kLatency on the Simulation's clock. Watchers see each frame on the wire
 * and on the air. The World most recently constructed is reachable through World::current() until
 * it is destroyed, which restores the one before it.
 */
#include "sim/world/world.h"

#include <algorithm>
#include <stdexcept>

#include "sim/simulation.h"

namespace sim::world {
namespace {

World* g_current = nullptr;

// Read both ways: parse_security returns the first entry whose text matches, to_string the first
// whose value matches, so each value here has one name.
constexpr std::pair<const char*, Security> kSecurityNames[] = {
    {"open", Security::Open},
    {"wpa", Security::Wpa},
    {"wpa2", Security::Wpa2},
    {"wep", Security::Wep},
    {"wpa-enterprise", Security::WpaEnterprise},
    {"wpa2-enterprise", Security::Wpa2Enterprise},
    {"wpa-wpa2", Security::WpaWpa2Mixed},
    {"wpa3", Security::Wpa3},
    {"wpa3-transition", Security::Wpa3Transition},
    {"wpa3-enterprise", Security::Wpa3Enterprise},
    {"wpa3-transition-enterprise", Security::Wpa3TransitionEnterprise},
};

// The element of `items` (unique pointers to things with a name) called `name`, or null.
template <typename T>
T* find_named(const std::vector<std::unique_ptr<T>>& items, const std::string& name) {
    for (const auto& item : items)
        if (item->name() == name) return item.get();
    return nullptr;
}

}  // namespace

std::optional<Security> parse_security(const std::string& name) {
    for (const auto& [text, security] : kSecurityNames)
        if (name == text) return security;
    return std::nullopt;
}

const char* to_string(Security security) {
    for (const auto& [text, value] : kSecurityNames)
        if (value == security) return text;
    // For a value missing from the table.
    return "?";
}

bool is_enterprise(Security security) {
    return security == Security::WpaEnterprise || security == Security::Wpa2Enterprise ||
           security == Security::Wpa3Enterprise || security == Security::Wpa3TransitionEnterprise;
}

MacAddress mac_from_name(const std::string& name, uint8_t kind) {
    // FNV-1a: stable across runs and platforms.
    uint64_t hash = 0xCBF29CE484222325ull;
    for (unsigned char c : name)
        hash = (hash ^ c) * 0x100000001B3ull;
    // 0x02 sets the locally administered bit and clears the group bit, so the result is never a
    // group address. The second byte is `kind` (0xA9 for access points and 0x0B for phones in the
    // shown callers), and the last four are the low 32 bits of the hash.
    return {0x02,
            kind,
            static_cast<uint8_t>(hash >> 24),
            static_cast<uint8_t>(hash >> 16),
            static_cast<uint8_t>(hash >> 8),
            static_cast<uint8_t>(hash)};
}

// --- Segment ---

Segment::AttachmentId Segment::attach(const MacAddress& mac, Receiver receiver, bool promiscuous,
                                      Medium medium) {
    const AttachmentId id = next_id_++;
    attachments_.emplace(id, Attachment{mac, std::move(receiver), promiscuous, medium});
    return id;
}

void Segment::detach(AttachmentId id) {
    attachments_.erase(id);
}

void Segment::seen(Medium medium, const Bytes& frame) {
    for (const Watcher& watcher : watchers_)
        watcher(medium, frame);
}

void Segment::send(AttachmentId from, Bytes frame) {
    const EthernetView ethernet(frame);
    if (!ethernet.valid()) return;
    const auto sender = attachments_.find(from);
    // A frame from a radio attachment is seen once on the air as it leaves, every frame once on
    // the wire, and again on the air at each radio receiver.
    if (sender != attachments_.end() && sender->second.medium == Medium::Air) seen(Medium::Air, frame);
    seen(Medium::Wire, frame);
    const MacAddress destination = ethernet.destination();
    for (const auto& [id, attachment] : attachments_) {
        // The sender never hears its own frame; group destinations reach every other attachment.
        if (id == from) continue;
        if (attachment.promiscuous || is_group(destination) || attachment.mac == destination)
            send_to(id, frame);
    }
}

void Segment::send_to(AttachmentId to, Bytes frame) {
    // Each recipient gets its own copy of the frame, delivered kLatency later.
    Simulation::current().after(kLatency, [this, to, frame = std::move(frame)] { deliver(to, frame); });
}

void Segment::deliver(AttachmentId to, const Bytes& frame) {
    // The attachment may have left while the frame was on its way.
    const auto it = attachments_.find(to);
    if (it == attachments_.end()) return;
    if (it->second.medium == Medium::Air) seen(Medium::Air, frame);
    it->second.receiver(frame);
}

// --- AccessPoint ---

AccessPoint::AccessPoint(World& world, AccessPointConfig config)
    : world_(world),
      config_(std::move(config)),
      bssid_(config_.bssid.value_or(mac_from_name(config_.name, 0xA9))) {}

void AccessPoint::set_up(bool up) {
    // An unchanged state notifies no one, while set_signal and set_credentials notify on every
    // call.
    if (config_.up == up) return;
    config_.up = up;
    world_.notify(*this, up ? Change::Up : Change::Down);
}

void AccessPoint::set_signal(int dbm) {
    config_.signal_dbm = dbm;
    world_.notify(*this, Change::Signal);
}

void AccessPoint::set_credentials(Security security, std::string passphrase) {
    config_.security = security;
    config_.passphrase = std::move(passphrase);
    world_.notify(*this, Change::Credentials);
}

// --- World ---

World::World() : previous_(g_current) {
    g_current = this;
}

World::~World() {
    // Listeners (the radio) drop their references first; nodes detach from segments before those go.
    auto listeners = listeners_;
    // A copy, because a listener's closing hook may unlisten while the list is walked.
    for (auto& [id, listener] : listeners)
        if (listener.closing) listener.closing();
    ipv6_nodes_.clear();
    ipv4_nodes_.clear();
    // Restores the previous World only if this one is still current.
    if (g_current == this) g_current = previous_;
}

World* World::current() {
    return g_current;
}

AccessPoint& World::add_access_point(AccessPointConfig config) {
    // Names are unique; load_scenario checks this before adding, so its access points never throw
    // here.
    if (find(config.name)) throw std::invalid_argument("duplicate access point: " + config.name);
    access_points_.push_back(std::make_unique<AccessPoint>(*this, std::move(config)));
    AccessPoint& ap = *access_points_.back();
    // Listeners are told after the access point is in the list, so find succeeds inside their
    // callback.
    notify(ap, Change::Added);
    return ap;
}

AccessPoint& World::add_access_point(std::string name, Security security, std::string passphrase,
                                     uint8_t channel, int signal_dbm) {
    AccessPointConfig config;
    config.name = std::move(name);
    config.security = security;
    config.passphrase = std::move(passphrase);
    config.channel = channel;
    config.signal_dbm = signal_dbm;
    return add_access_point(std::move(config));
}

AccessPoint* World::find(const std::string& name) {
    return find_named(access_points_, name);
}

Ipv6Node& World::add_ipv6_node(AccessPoint& ap, Ipv6Node::Config config) {
    // The node is built on the access point's segment and owned by the World until its
    // destruction.
    return *ipv6_nodes_.emplace_back(std::make_unique<Ipv6Node>(ap.segment(), std::move(config)));
}

Ipv4Node& World::add_ipv4_node(AccessPoint& ap, Ipv4Node::Config config) {
    return *ipv4_nodes_.emplace_back(std::make_unique<Ipv4Node>(ap.segment(), std::move(config)));
}

Ipv6Node* World::find_ipv6_node(const std::string& name) {
    return find_named(ipv6_nodes_, name);
}

Ipv4Node* World::find_ipv4_node(const std::string& name) {
    return find_named(ipv4_nodes_, name);
}

Phone& World::add_phone(std::string name, BleAddress address) {
    // Phone names are not checked here, and find_phone returns the first match.
    return *phones_.emplace_back(NamedPhone{std::move(name), std::make_unique<Phone>(address)}).phone;
}

Phone* World::find_phone(const std::string& name) {
    for (auto& named : phones_)
        if (named.name == name) return named.phone.get();
    return nullptr;
}

World::ListenerId World::listen(Listener listener) {
    const ListenerId id = next_listener_++;
    listeners_.emplace(id, std::move(listener));
    return id;
}

void World::unlisten(ListenerId id) {
    listeners_.erase(id);
}

void World::notify(AccessPoint& ap, Change change) {
    auto listeners = listeners_;  // a listener may unlisten while being told
    // Listeners added during the notification are not told, and one removed during it is still
    // told this change.
    for (auto& [id, listener] : listeners)
        if (listener.changed) listener.changed(ap, change);
}

}  // namespace sim::world
