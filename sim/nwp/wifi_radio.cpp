// The station radio in the world's air: booting, scanning, joining its network, losing and rejoining it, and
// sending frames; what it reports goes out through the mailbox (wifi_mailbox.cpp).
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

#include "sim/nwp/nwp.h"
#include "sim/nwp/wifi.h"
#include "sim/simulation.h"
#include "sim/soc/cpu.h"

namespace sim::nwp {
namespace {

// The file under state_dir() that keeps the six station address bytes across restarts.
constexpr const char* kIdentityFile = "nwp_wifi_identity.bin";

PerChip<WifiRadio> g_radio;

// Whether a station configured for `station` may join a network using `network`.
bool compatible(sl_wifi_security_t station, world::Security network) {
    using world::Security;
    // Each station mode lists the network securities it accepts. For example, WPA2 also joins
    // mixed WPA/WPA2 and WPA3 transition networks, while WPA3 joins only WPA3 or WPA3 transition
    // networks.
    switch (station) {
        case SL_WIFI_OPEN:
            return network == Security::Open;
        case SL_WIFI_WEP:
            return network == Security::Wep;
        case SL_WIFI_WPA:
            return network == Security::Wpa || network == Security::WpaWpa2Mixed;
        case SL_WIFI_WPA2:
            return network == Security::Wpa2 || network == Security::WpaWpa2Mixed ||
                   network == Security::Wpa3Transition;
        case SL_WIFI_WPA_WPA2_MIXED:
            return network == Security::Wpa || network == Security::Wpa2 || network == Security::WpaWpa2Mixed;
        case SL_WIFI_WPA3:
            return network == Security::Wpa3 || network == Security::Wpa3Transition;
        case SL_WIFI_WPA3_TRANSITION:
            return network == Security::Wpa3 || network == Security::Wpa3Transition ||
                   network == Security::Wpa2;
        default:
            return false;  // enterprise needs certificates this station has none of
    }
}

world::MacAddress to_world(const sl_mac_address_t& mac) {
    world::MacAddress out{};
    std::memcpy(out.data(), mac.octet, 6);
    return out;
}

}  // namespace

const sl_wifi_firmware_version_t WifiRadio::kFirmwareVersion = {0x17, 0x0E, 2, 11, 5, 3, 0, 12};

// Creates one radio for each chip on the first call and returns that same radio afterwards.
WifiRadio& WifiRadio::current() {
    return g_radio.get([] { return std::unique_ptr<WifiRadio>(new WifiRadio()); });
}

// alive_ is a shared token that points at this radio. Scheduled actions hold it only weakly, so
// they are skipped once the radio has been destroyed.
WifiRadio::WifiRadio() : alive_(std::make_shared<WifiRadio*>(this)) {
    // The station's address is made once per state directory and kept there, so a restart keeps it.
    const std::filesystem::path path = std::filesystem::path(state_dir()) / kIdentityFile;
    std::array<uint8_t, 6> mac{};
    std::ifstream in(path, std::ios::binary);
    // A missing, short or unreadable file all lead to a freshly generated address, which is then
    // written over the file.
    if (!(in && in.read(reinterpret_cast<char*>(mac.data()), 6) && in.gcount() == 6)) {
        // The generator is seeded from the simulation, so the same seed gives the same address.
        // Only the low 32 bits of the random value are used.
        std::mt19937_64 generator(seed_for(4));
        const uint64_t bits = generator();
        // A locally administered unicast address.
        mac = {0x02,
               0x17,
               static_cast<uint8_t>(bits >> 24),
               static_cast<uint8_t>(bits >> 16),
               static_cast<uint8_t>(bits >> 8),
               static_cast<uint8_t>(bits)};
        std::filesystem::create_directories(state_dir());
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(mac.data()), 6);
    }
    std::memcpy(mac_.octet, mac.data(), 6);
    // The Bluetooth address follows the station's (next address up), least significant byte first.
    uint64_t value = 0;
    // Treats the six bytes as one 48-bit number and adds one. For example, AA:BB:CC:DD:EE:FF
    // becomes 0xAABBCCDDEF00, which is stored as 00 EF DD CC BB AA. A carry runs on into the
    // higher bytes.
    for (uint8_t byte : mac)
        value = value << 8 | byte;
    ++value;
    for (size_t i = 0; i < 6; ++i)
        bt_address_[i] = static_cast<uint8_t>(value >> (8 * i));
}

WifiRadio::~WifiRadio() {
    // Scheduled events are cancelled before the radio leaves its segment and stops listening to
    // the world.
    cancel_all();
    drop_association();
    forget_world();
}

// --- scheduling ---

uint64_t WifiRadio::schedule(Time delay, std::function<void()> action) {
    // Wraps the action so it runs only while alive_ still exists. Returns the simulation's event
    // id, which the caller keeps so it can cancel the event.
    std::weak_ptr<WifiRadio*> alive = alive_;
    return Simulation::current().after(delay, [alive, action = std::move(action)] {
        if (alive.lock()) action();
    });
}

void WifiRadio::cancel(uint64_t& event) {
    // The stored id is zeroed in every case, so it is never cancelled twice. When no simulation
    // exists, only the id is cleared.
    if (event && Simulation::instance()) Simulation::current().cancel(event);
    event = 0;
}

void WifiRadio::cancel_all() {
    for (uint64_t* event : {&join_event_, &scan_event_, &loss_event_, &rejoin_event_, &boot_event_})
        cancel(*event);
}

// --- the world ---

world::World* WifiRadio::world() {
    // The world is looked up again on each call. When it differs from the one remembered, the old
    // listener is removed and a new one is registered.
    world::World* current = world::World::current();
    if (current != world_) {
        forget_world();
        world_ = current;
        if (world_)
            listener_ = world_->listen(
                {[this](world::AccessPoint& ap, world::Change change) { world_changed(ap, change); },
                 [this] {
                     // The world goes away: so does every association with it.
                     cancel(loss_event_);
                     cancel(rejoin_event_);
                     cancel(join_event_);
                     // Only linked states fall back to Idle, so an Off radio stays Off. listener_
                     // is just zeroed here, because the world is the one going away.
                     if (link_ == Link::Associated || link_ == Link::Rejoining || link_ == Link::Joining)
                         link_ = Link::Idle;
                     ap_ = nullptr;
                     port_ = 0;
                     world_ = nullptr;
                     listener_ = 0;
                 }});
    }
    return world_;
}

void WifiRadio::forget_world() {
    if (world_ && listener_) world_->unlisten(listener_);
    world_ = nullptr;
    listener_ = 0;
}

// Picks the strongest access point that is up and has the profile's name, limited to the profile's
// bssid when one is set. It reads the remembered world_, so callers refresh it with world() first.
world::AccessPoint* WifiRadio::find_network(const Profile& profile) const {
    if (!world_) return nullptr;
    world::AccessPoint* best = nullptr;
    for (const auto& ap : world_->access_points()) {
        if (!ap->up() || ap->name() != profile.ssid) continue;
        if (profile.bssid && *profile.bssid != ap->bssid()) continue;
        if (!best || ap->signal_dbm() > best->signal_dbm()) best = ap.get();
    }
    return best;
}

// Security compatibility is checked before the passphrase. Open networks need no credential; every
// other network needs the credential stored under the profile's id to equal its passphrase
// exactly.
sl_status_t WifiRadio::check_join(const Profile& profile, const world::AccessPoint& ap) const {
    if (!compatible(profile.security, ap.security())) return SL_STATUS_SI91X_SECURITY_MISMATCH;
    if (ap.security() == world::Security::Open) return SL_STATUS_OK;
    const auto credential = credentials_.find(profile.credential_id);
    if (credential == credentials_.end() || credential->second.value != ap.passphrase())
        return SL_STATUS_SI91X_AUTHENTICATION_FAILED;
    return SL_STATUS_OK;
}

void WifiRadio::world_changed(world::AccessPoint& ap, world::Change change) {
    // Only changes to the network the radio is associated with matter. While the radio is joining
    // or rejoining, changes are ignored.
    if (&ap != ap_ || link_ != Link::Associated) return;
    switch (change) {
        case world::Change::Down: {
            // The station notices only when the beacons have stayed away long enough.
            const Time silence = kBeaconInterval * advanced_.beacon_missed_count;
            cancel(loss_event_);
            loss_event_ = schedule(silence, [this] {
                loss_event_ = 0;
                link_lost();
            });
            break;
        }
        case world::Change::Up:
            cancel(loss_event_);  // beacons are back before the station gave up on them
            break;
        case world::Change::Credentials:
            // The access point restarts with new keys and drops its stations.
            cancel(loss_event_);
            link_lost();
            break;
        default:
            break;
    }
}

// --- association ---

void WifiRadio::associate(world::AccessPoint& ap) {
    // Resets the rejoin count and attaches the station's address to the access point's segment, so
    // frames on that segment arrive through receive().
    ap_ = &ap;
    link_ = Link::Associated;
    rejoin_failures_ = 0;
    port_ = ap.segment().attach(
        to_world(mac_), [this](const std::vector<uint8_t>& frame) { receive(frame); }, false,
        world::Segment::Medium::Air);
    report_state(SL_WIFI_MODULE_STATE_ASSOCIATED, 0);
}

void WifiRadio::drop_association() {
    // Leaves ap_ in place; callers that end the association clear it themselves.
    if (ap_ && port_) ap_->segment().detach(port_);
    port_ = 0;
}

void WifiRadio::link_lost() {
    drop_association();
    // The loss is reported with reason 1 while ap_ still names the lost network, so the report
    // carries that network's channel, signal and bssid.
    link_ = Link::Rejoining;
    rejoin_failures_ = 0;
    report_state(SL_WIFI_MODULE_STATE_NOT_ASSOCIATED, 1);
    // The number of attempts allowed is the smaller of the configured retries and kRejoinAttempts.
    // When that number is zero, the radio gives up at once with reason 3.
    if (std::min(advanced_.max_retry_attempts, kRejoinAttempts) == 0)
        give_up(3);
    else
        schedule_rejoin();
}

void WifiRadio::give_up(uint8_t reason_code) {
    // The report is made before ap_ is cleared, so the final report still describes the last
    // network.
    link_ = Link::Idle;
    report_state(SL_WIFI_MODULE_STATE_NOT_ASSOCIATED, reason_code);
    ap_ = nullptr;
}

void WifiRadio::schedule_rejoin() {
    // Rejoin attempts are spaced by the configured scan interval, counted in seconds.
    rejoin_event_ = schedule(seconds(advanced_.scan_interval), [this] {
        rejoin_event_ = 0;
        rejoin_attempt();
    });
}

void WifiRadio::rejoin_attempt() {
    // Refreshes world_ so that find_network searches the current world.
    world();
    if (world::AccessPoint* ap = find_network(profile_)) {
        const sl_status_t status = check_join(profile_, *ap);
        // A network that is found but refuses the station ends rejoining at once with reason 2.
        // Only a network that is not found counts toward the limit.
        if (status == SL_STATUS_OK)
            associate(*ap);
        else
            give_up(2);
        return;
    }
    // For example, with a limit of 3, the first and second misses schedule another attempt, and
    // the third gives up with reason 3.
    if (++rejoin_failures_ >= std::min(advanced_.max_retry_attempts, kRejoinAttempts))
        give_up(3);
    else
        schedule_rejoin();
}

void WifiRadio::report_state(uint8_t state_code, uint8_t reason_code) {
    sl_wifi_module_state_stats_response_t report{};
    // The timestamp is simulated time in milliseconds, truncated to 32 bits. rssi holds the
    // signal's magnitude, so -60 dBm becomes 60.
    report.timestamp = static_cast<uint32_t>(Simulation::current().now() / kMillisecond);
    report.state_code = state_code;
    report.reason_code = reason_code;
    if (ap_) {
        report.channel = ap_->channel();
        report.rssi = static_cast<uint8_t>(-ap_->signal_dbm());
        std::memcpy(report.bssid, ap_->bssid().data(), 6);
    }
    std::vector<uint8_t> data(sizeof report);
    std::memcpy(data.data(), &report, sizeof report);
    post_event(SL_WIFI_STATS_MODULE_STATE_EVENT, std::move(data));
}

// --- commands ---

uint32_t WifiRadio::boot() {
    // Command ids come from a counter. The boot becomes the pending command, so respond() accepts
    // only its answer.
    const uint32_t command = next_command_++;
    pending_command_ = command;
    boot_event_ = schedule(kBootTime, [this, command] {
        boot_event_ = 0;
        // The link leaves its previous state only once the boot time has passed.
        link_ = Link::Idle;
        respond(command, SL_STATUS_OK);
    });
    return command;
}

void WifiRadio::shutdown() {
    // Returns the radio to Off and discards queued responses, events, frames and stored scan
    // results, while keeping stored credentials. take_interrupt then clears pending work and
    // lowers the interrupt line.
    cancel_all();
    drop_association();
    ap_ = nullptr;
    link_ = Link::Off;
    scanning_ = false;
    scan_store_.clear();
    responses_.clear();
    events_.clear();
    frames_.clear();
    pending_command_ = 0;
    take_interrupt();
}

sl_status_t WifiRadio::start_scan(const sl_wifi_ssid_t* ssid,
                                  const sl_wifi_scan_configuration_t* configuration) {
    if (!booted()) return SL_STATUS_NOT_INITIALIZED;
    // Only one scan runs at a time. The result arrives later as an event, which is why this
    // returns IN_PROGRESS.
    if (scanning_) return SL_STATUS_SI91X_SCAN_NOT_POSSIBLE;
    std::optional<std::string> name;
    // The name filter is at most 32 bytes of the given SSID. A null ssid scans for any name.
    if (ssid) name.emplace(reinterpret_cast<const char*>(ssid->value), std::min<size_t>(ssid->length, 32));
    uint16_t channels = configuration ? configuration->channel_bitmap_2g4 : 0;
    // A missing or empty channel bitmap means all channels. Bit n-1 selects channel n, so 0x0021
    // selects channels 1 and 6.
    if (channels == 0) channels = 0xFFFF;
    scanning_ = true;
    scan_event_ = schedule(kScanTime, [this, name, channels] {
        scan_event_ = 0;
        scanning_ = false;
        // Access points are read from the world as it is when the scan finishes, not when it
        // started.
        std::vector<const world::AccessPoint*> seen;
        if (world())
            for (const auto& ap : world_->access_points())
                if (ap->up() && (channels >> (ap->channel() - 1) & 1) && (!name || *name == ap->name()))
                    seen.push_back(ap.get());
        // The scan walks the channels in order.
        std::stable_sort(seen.begin(), seen.end(),
                         [](auto* a, auto* b) { return a->channel() < b->channel(); });
        for (const world::AccessPoint* ap : seen) {
            sl_wifi_extended_scan_result_t result{};
            result.rf_channel = ap->channel();
            // The world's security value is passed through as its number, and the signal is stored
            // as its magnitude.
            result.security_mode = static_cast<uint8_t>(ap->security());
            result.rssi = static_cast<uint8_t>(-ap->signal_dbm());
            result.network_type = 1;  // infrastructure
            std::memcpy(result.ssid, ap->name().data(), std::min<size_t>(ap->name().size(), 32));
            std::memcpy(result.bssid, ap->bssid().data(), 6);
            // A network seen again replaces its old entry; the store keeps what earlier scans saw until
            // flushed.
            auto same = std::find_if(scan_store_.begin(), scan_store_.end(), [&](const auto& old) {
                return std::memcmp(old.bssid, result.bssid, 6) == 0;
            });
            if (same != scan_store_.end())
                *same = result;
            else
                scan_store_.push_back(result);
        }
        // An empty scan is reported as a failure, with the no-AP status as its data. Otherwise the
        // event carries the number of networks seen in this scan, not the size of the store.
        if (seen.empty()) {
            const sl_status_t status = SL_STATUS_SI91X_NO_AP_FOUND;
            std::vector<uint8_t> data(sizeof status);
            std::memcpy(data.data(), &status, sizeof status);
            post_event(SL_WIFI_SCAN_RESULT_EVENT | SL_WIFI_EVENT_FAIL_INDICATION, std::move(data));
        } else {
            const uint32_t count = static_cast<uint32_t>(seen.size());
            std::vector<uint8_t> data(sizeof count);
            std::memcpy(data.data(), &count, sizeof count);
            post_event(SL_WIFI_SCAN_RESULT_EVENT, std::move(data));
        }
    });
    return SL_STATUS_IN_PROGRESS;
}

sl_status_t WifiRadio::stored_scan_results(sl_wifi_extended_scan_result_parameters_t& p) const {
    if (!booted()) return SL_STATUS_NOT_INITIALIZED;
    // Each filter is an optional pointer. Channel and rssi filters set to zero are ignored, while
    // the security and network-type filters must match exactly.
    if (!p.scan_results || !p.result_count) return SL_STATUS_NULL_POINTER;
    uint16_t count = 0;
    for (const auto& result : scan_store_) {
        // Stops after array_length matching results, and later matches are not counted in
        // result_count.
        if (count >= p.array_length) break;
        if (p.channel_filter && *p.channel_filter && result.rf_channel != *p.channel_filter) continue;
        if (p.security_mode_filter && result.security_mode != *p.security_mode_filter) continue;
        // rssi holds a magnitude, so a larger number means a weaker signal. For example, a filter
        // of 70 keeps 65 and drops 75.
        if (p.rssi_filter && *p.rssi_filter && result.rssi > *p.rssi_filter) continue;  // weaker than asked
        if (p.network_type_filter && result.network_type != *p.network_type_filter) continue;
        p.scan_results[count++] = result;
    }
    *p.result_count = count;
    return SL_STATUS_OK;
}

uint32_t WifiRadio::connect(const sl_wifi_client_configuration_t& configuration) {
    const uint32_t command = next_command_++;
    // Because this becomes the pending command, respond() discards any answer still due for an
    // earlier boot or join.
    pending_command_ = command;
    // A new join replaces whatever the station was doing, without a report.
    cancel(loss_event_);
    cancel(rejoin_event_);
    cancel(join_event_);
    drop_association();
    ap_ = nullptr;
    link_ = Link::Joining;
    profile_ = {};
    profile_.ssid.assign(reinterpret_cast<const char*>(configuration.ssid.value),
                         std::min<size_t>(configuration.ssid.length, 32));
    world::MacAddress bssid = to_world(configuration.bssid);
    // Only a bssid other than the default-constructed address limits the search to that access
    // point.
    if (bssid != world::MacAddress{}) profile_.bssid = bssid;
    profile_.security = configuration.security;
    profile_.credential_id = configuration.credential_id;

    // Every failure leaves the link Idle and answers the command with the given status.
    auto fail = [this, command](sl_status_t status) {
        link_ = Link::Idle;
        respond(command, status);
    };
    // Joining takes two steps: a search after kJoinScanTime, then authentication. A wrong
    // passphrase takes kHandshakeTimeout before it fails; otherwise authentication takes
    // kAuthTime.
    join_event_ = schedule(kJoinScanTime, [this, command, fail] {
        world();
        world::AccessPoint* ap = find_network(profile_);
        if (!ap) {
            join_event_ = 0;
            fail(SL_STATUS_SI91X_NO_AP_FOUND);
            return;
        }
        const sl_status_t status = check_join(profile_, *ap);
        const Time duration = status == SL_STATUS_SI91X_AUTHENTICATION_FAILED ? kHandshakeTimeout : kAuthTime;
        // The check result is decided at the search, but it is delivered only when the second
        // delay ends, after the access point is checked again for being up.
        join_event_ = schedule(duration, [this, command, fail, ap, status] {
            join_event_ = 0;
            if (!ap->up()) return fail(SL_STATUS_SI91X_NO_AP_FOUND);  // gone while joining
            if (status != SL_STATUS_OK) return fail(status);
            // The response is posted before associate(), so the command's answer is queued ahead
            // of the associated-state event.
            respond(command, SL_STATUS_OK);
            associate(*ap);
        });
    });
    return command;
}

sl_status_t WifiRadio::disconnect() {
    if (!booted()) return SL_STATUS_NOT_INITIALIZED;
    // Only a link that was associated or rejoining reports the disconnection, with reason 6.
    const bool was_joined = link_ == Link::Associated || link_ == Link::Rejoining;
    cancel(loss_event_);
    cancel(rejoin_event_);
    drop_association();
    link_ = Link::Idle;
    if (was_joined) report_state(SL_WIFI_MODULE_STATE_NOT_ASSOCIATED, 6);
    ap_ = nullptr;
    return SL_STATUS_OK;
}

sl_status_t WifiRadio::wireless_info(sl_si91x_rsp_wireless_info_t& info) const {
    if (!booted()) return SL_STATUS_NOT_INITIALIZED;
    info = {};
    std::memcpy(info.mac_address, mac_.octet, 6);
    // The station address is filled in even when the radio is not connected, alongside the
    // not-connected status.
    if (link_ != Link::Associated || !ap_) return SL_STATUS_SI91X_NOT_CONNECTED;
    info.wlan_state = 1;
    info.channel_number = ap_->channel();
    std::memcpy(info.ssid, ap_->name().data(), std::min<size_t>(ap_->name().size(), 32));
    info.sec_type = static_cast<uint8_t>(ap_->security());
    std::memcpy(info.bssid, ap_->bssid().data(), 6);
    return SL_STATUS_OK;
}

sl_status_t WifiRadio::signal_strength(int32_t& rssi) const {
    if (!booted()) return SL_STATUS_NOT_INITIALIZED;
    if (link_ != Link::Associated || !ap_) return SL_STATUS_SI91X_NOT_CONNECTED;
    rssi = ap_->signal_dbm();
    return SL_STATUS_OK;
}

sl_status_t WifiRadio::send_frame(const uint8_t* data, uint16_t length) {
    if (!booted()) return SL_STATUS_NOT_INITIALIZED;
    if (!data) return SL_STATUS_NULL_POINTER;
    // A frame must hold at least an Ethernet header and at most kMaxTxFrame bytes.
    if (length < world::kEthernetHeader || length > kMaxTxFrame) return SL_STATUS_INVALID_PARAMETER;
    if (link_ != Link::Associated || !ap_ || !port_) return SL_STATUS_SI91X_NOT_CONNECTED;
    // Off the air (before the station has noticed) the frame is simply lost.
    if (!ap_->up()) return SL_STATUS_OK;
    std::vector<uint8_t> frame(data, data + length);
    // The access point relays group-addressed frames to every station of its cell, the sender included.
    if (world::is_group(world::EthernetView(frame).destination())) ap_->segment().send_to(port_, frame);
    ap_->segment().send(port_, std::move(frame));
    return SL_STATUS_OK;
}

sl_status_t WifiRadio::set_credential(sl_net_credential_id_t id, sl_net_credential_type_t type,
                                      const void* data, uint32_t length) {
    // Only PSK and PMK credentials are stored, up to 64 bytes each. Setting the same id again
    // replaces the earlier value.
    if (type != SL_NET_WIFI_PSK && type != SL_NET_WIFI_PMK) return SL_STATUS_INVALID_PARAMETER;
    if (!data && length) return SL_STATUS_NULL_POINTER;
    if (length > 64) return SL_STATUS_INVALID_PARAMETER;
    credentials_[id] = {type, std::string(static_cast<const char*>(data), length)};
    return SL_STATUS_OK;
}

}  // namespace sim::nwp
