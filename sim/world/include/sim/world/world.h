// The device's surroundings: Wi-Fi access points in the air, each bridging to a wired Ethernet segment on
// which simulated peers live.
//
//   sim::world::World world;                          // becomes World::current(), which the NWP's radio sees
//   auto& ap = world.add_access_point("Home", Security::Wpa2, "secret12", 6, -48);
//   auto& node = world.add_ipv6_node(ap, {});         // answers neighbour solicitation and ping
//   ap.set_up(false);                                 // the access point goes off the air
//
// Everything runs on the simulation's loop: frames cross a segment after a small latency as simulation
// events, so a peer's answer never runs inside the sender's call.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/time.h"
#include "sim/world/ble.h"
#include "sim/world/packets.h"
#include "sim/world/tcp.h"

namespace sim::world {

// Security of an access point; the values are the network processor's security codes.
enum class Security : uint8_t {
    Open = 0,
    Wpa = 1,
    Wpa2 = 2,
    Wep = 3,
    WpaEnterprise = 4,
    Wpa2Enterprise = 5,
    WpaWpa2Mixed = 6,
    Wpa3 = 7,
    Wpa3Transition = 8,
    Wpa3Enterprise = 9,
    Wpa3TransitionEnterprise = 10,
};
// Scenario names: open, wpa, wpa2, wep, wpa-enterprise, wpa2-enterprise, wpa-wpa2, wpa3, wpa3-transition,
// wpa3-enterprise, wpa3-transition-enterprise.
std::optional<Security> parse_security(const std::string& name);
const char* to_string(Security security);
bool is_enterprise(Security security);

// An Ethernet broadcast domain. Each attachment receives frames addressed to its MAC address and every
// group-addressed frame (promiscuous attachments receive everything), never its own.
// Wireless stations attach through the air: what they send crosses the air and then the wire (the access
// point bridges it); what reaches them crosses the air last.
class Segment {
  public:
    using Receiver = std::function<void(const Bytes& frame)>;
    using AttachmentId = uint64_t;
    enum class Medium { Wire, Air };
    // Sees every frame as it crosses a medium: the wire when it is sent on the segment, the air when a
    // station sends it and when one receives it.
    using Watcher = std::function<void(Medium medium, const Bytes& frame)>;
    static constexpr Time kLatency = us(50);

    AttachmentId attach(const MacAddress& mac, Receiver receiver, bool promiscuous = false,
                        Medium medium = Medium::Wire);
    void detach(AttachmentId id);
    // Delivers `frame` to the other attachments after kLatency.
    void send(AttachmentId from, Bytes frame);
    // Delivers `frame` to the one attachment after kLatency (whatever its address).
    void send_to(AttachmentId to, Bytes frame);
    void watch(Watcher watcher) { watchers_.push_back(std::move(watcher)); }

  private:
    struct Attachment {
        MacAddress mac;
        Receiver receiver;
        bool promiscuous;
        Medium medium;
    };
    void deliver(AttachmentId to, const Bytes& frame);
    void seen(Medium medium, const Bytes& frame);

    std::map<AttachmentId, Attachment> attachments_;
    AttachmentId next_id_ = 1;
    std::vector<Watcher> watchers_;
};

struct AccessPointConfig {
    std::string name;  // the SSID, 1 to 32 bytes
    Security security = Security::Wpa2;
    std::string passphrase;           // empty for open and enterprise networks
    uint8_t channel = 6;              // 1 to 14
    int signal_dbm = -50;             // received at the device, -100 to -1
    std::optional<MacAddress> bssid;  // default: derived from the name
    bool up = true;
};

class World;

class AccessPoint {
  public:
    AccessPoint(World& world, AccessPointConfig config);
    const std::string& name() const { return config_.name; }
    Security security() const { return config_.security; }
    const std::string& passphrase() const { return config_.passphrase; }
    uint8_t channel() const { return config_.channel; }
    int signal_dbm() const { return config_.signal_dbm; }
    const MacAddress& bssid() const { return bssid_; }
    bool up() const { return config_.up; }
    // Run-time changes; listeners of the world hear of each.
    void set_up(bool up);
    void set_signal(int dbm);
    void set_credentials(Security security, std::string passphrase);
    // The wired side: the station's frames go here while it is associated.
    Segment& segment() { return segment_; }

  private:
    World& world_;
    AccessPointConfig config_;
    MacAddress bssid_;
    Segment segment_;
};

// An IPv6 host on a segment: answers neighbour solicitations for its address and echo requests to it, and
// pings on request (resolving the neighbour first), recording the replies.
class Ipv6Node {
  public:
    struct Config {
        std::string name;
        std::optional<MacAddress> mac;       // default: derived from the name
        std::optional<Ipv6Address> address;  // default: the link-local address of the MAC
    };
    struct Reply {
        Time time;
        Ipv6Address from;
        uint16_t id;
        uint16_t sequence;
        Bytes data;
    };

    Ipv6Node(Segment& segment, Config config);
    ~Ipv6Node();
    Ipv6Node(const Ipv6Node&) = delete;
    Ipv6Node& operator=(const Ipv6Node&) = delete;

    const std::string& name() const { return name_; }
    const MacAddress& mac() const { return mac_; }
    const Ipv6Address& address() const { return address_; }

    // Sends an echo request to `destination` (after resolving its link-layer address if unknown).
    void ping(const Ipv6Address& destination, uint16_t id, uint16_t sequence, Bytes data = {});
    const std::vector<Reply>& replies() const { return replies_; }
    // Neighbours learnt from solicitations and advertisements.
    std::optional<MacAddress> neighbor(const Ipv6Address& address) const;
    // Counters of what it did.
    uint32_t solicitations_answered() const { return solicitations_answered_; }
    uint32_t echoes_answered() const { return echoes_answered_; }
    // Frames addressed to it that failed validation (bad checksum, lengths, hop limit).
    uint32_t dropped() const { return dropped_; }

  private:
    struct PendingEcho {
        uint16_t id, sequence;
        Bytes data;
    };
    void receive(const Bytes& frame);
    bool for_me(const Ipv6Address& destination) const;

    Segment& segment_;
    std::string name_;
    MacAddress mac_;
    Ipv6Address address_;
    Segment::AttachmentId port_;
    std::map<Ipv6Address, MacAddress> neighbors_;
    std::multimap<Ipv6Address, PendingEcho> pending_;
    std::vector<Reply> replies_;
    uint32_t solicitations_answered_ = 0, echoes_answered_ = 0, dropped_ = 0;
};

// An IPv4 host on a segment: sends whatever frames it is given, records every frame it receives and, when
// it has an address, answers ARP requests and pings for it and serves TCP: an echo on port 7 and a one-page
// web server on port 80 (kHttpPort).
class Ipv4Node {
  public:
    struct Config {
        std::string name;
        std::optional<MacAddress> mac;       // default: derived from the name
        std::optional<Ipv4Address> address;  // none: answers no ARP
    };
    struct Received {
        Time time;
        Bytes frame;
    };

    Ipv4Node(Segment& segment, Config config);
    ~Ipv4Node();
    Ipv4Node(const Ipv4Node&) = delete;
    Ipv4Node& operator=(const Ipv4Node&) = delete;

    const std::string& name() const { return name_; }
    const MacAddress& mac() const { return mac_; }
    const std::optional<Ipv4Address>& address() const { return address_; }
    void send(Bytes frame);
    const std::vector<Received>& received() const { return received_; }
    void clear_received() { received_.clear(); }

    static constexpr uint16_t kEchoPort = 7;
    static constexpr uint16_t kHttpPort = 80;
    // The page the web server answers with.
    std::string page() const;
    uint32_t echoes_answered() const { return echoes_answered_; }
    // Null without an address.
    const TcpServer* tcp() const { return tcp_.get(); }

  private:
    void receive(const Bytes& frame);
    void answer_ip(const Bytes& frame);
    void send_ip(const Ipv4Address& to, uint8_t protocol, const Bytes& payload);

    Segment& segment_;
    std::string name_;
    MacAddress mac_;
    std::optional<Ipv4Address> address_;
    Segment::AttachmentId port_;
    std::vector<Received> received_;
    // Link-layer addresses of the IPv4 peers it heard from (answers go back where requests came from).
    std::map<Ipv4Address, MacAddress> peers_;
    std::unique_ptr<TcpServer> tcp_;
    uint16_t next_ip_id_ = 1;
    uint32_t echoes_answered_ = 0;
};

// What a world change was.
enum class Change { Added, Up, Down, Signal, Credentials };

class World {
  public:
    World();
    ~World();
    World(const World&) = delete;
    World& operator=(const World&) = delete;

    // The world the device lives in: the latest one constructed and not yet destroyed (or null).
    static World* current();

    // Access points keep their address for the world's life; names are unique.
    AccessPoint& add_access_point(AccessPointConfig config);
    AccessPoint& add_access_point(std::string name, Security security, std::string passphrase = {},
                                  uint8_t channel = 6, int signal_dbm = -50);
    AccessPoint* find(const std::string& name);
    const std::vector<std::unique_ptr<AccessPoint>>& access_points() const { return access_points_; }

    Ipv6Node& add_ipv6_node(AccessPoint& ap, Ipv6Node::Config config);
    Ipv4Node& add_ipv4_node(AccessPoint& ap, Ipv4Node::Config config);
    Ipv6Node* find_ipv6_node(const std::string& name);
    Ipv4Node* find_ipv4_node(const std::string& name);

    // Phones near the device, by name (the first one is the one a script's `phone` actions use).
    struct NamedPhone {
        std::string name;
        std::unique_ptr<Phone> phone;
    };
    Phone& add_phone(std::string name, BleAddress address);
    Phone* find_phone(const std::string& name);
    const std::vector<NamedPhone>& phones() const { return phones_; }

    // Listeners hear every change of an access point, on the caller's context (the loop or an actor).
    // `closing` is called once when the world is destroyed.
    struct Listener {
        std::function<void(AccessPoint&, Change)> changed;
        std::function<void()> closing;
    };
    using ListenerId = uint64_t;
    ListenerId listen(Listener listener);
    void unlisten(ListenerId id);
    void notify(AccessPoint& ap, Change change);

  private:
    std::vector<std::unique_ptr<AccessPoint>> access_points_;
    std::vector<std::unique_ptr<Ipv6Node>> ipv6_nodes_;
    std::vector<std::unique_ptr<Ipv4Node>> ipv4_nodes_;
    std::vector<NamedPhone> phones_;
    std::map<ListenerId, Listener> listeners_;
    ListenerId next_listener_ = 1;
    World* previous_;
};

// A stable locally administered unicast address derived from a name (same name, same address).
MacAddress mac_from_name(const std::string& name, uint8_t kind);

}  // namespace sim::world
