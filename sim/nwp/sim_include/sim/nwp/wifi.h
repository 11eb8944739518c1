// The simulated network processor's Wi-Fi side: the station radio in the world's air.
//
// The processor works in simulation events at virtual times (scans take a while, an association takes a
// while, beacons stop when an access point goes off the air). It reaches the application core the way the
// chip's processor does: it puts command responses, events and received frames into its mailbox and raises
// its interrupt line (kNwpIrq); the SDK's interrupt handler on the core wakes the SDK's threads, which take
// the work out of the mailbox and call the application (event callbacks, the received-frame hook).
//
// Link supervision: an access point that goes off the air is noticed after beacon_missed_count beacons
// (102.4 ms each) and reported as module state 0x90 reason 1; the station then tries to rejoin every
// scan_interval seconds. The access point back in the air: association, report 0x80. Credentials changed on
// the access point: report 0x90 reason 2 and stop. After kRejoinAttempts failed attempts (or
// max_retry_attempts, if fewer) the station gives up: report 0x90 reason 3. sl_wifi_disconnect reports
// 0x90 reason 6.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/time.h"
#include "sim/world/world.h"
#include "sl_net.h"
#include "sl_wifi.h"

namespace sim::nwp {

// The processor's interrupt line to the application core (IRQn).
constexpr int kNwpIrq = 74;
// Logical priority the SDK gives it (may call the scheduler from the handler).
constexpr uint32_t kNwpIrqPriority = 7;

// What the processor's mailbox holds for the core, as bits of the interrupt's cause.
enum WorkBits : uint32_t { kWorkResponse = 1, kWorkEvent = 2, kWorkFrame = 4 };

class WifiRadio {
  public:
    // Durations of the processor's work.
    static constexpr Time kBootTime = ms(250);
    static constexpr Time kScanTime = ms(1500);
    static constexpr Time kJoinScanTime = ms(800);       // finding the network before joining
    static constexpr Time kAuthTime = ms(400);           // authentication and association
    static constexpr Time kHandshakeTimeout = ms(1200);  // a wrong passphrase is noticed after this
    static constexpr Time kBeaconInterval = us(102400);
    static constexpr uint32_t kRejoinAttempts = 6;
    static constexpr size_t kRxQueueLimit = 64;  // frames waiting for the core; more are dropped
    static constexpr uint16_t kMaxTxFrame = 1514;

    // The processor of the chip under simulation (a new chip gets a fresh one).
    static WifiRadio& current();

    enum class Link { Off, Idle, Joining, Associated, Rejoining };

    // --- Identity (persisted in the state directory) ---
    const sl_mac_address_t& mac() const { return mac_; }
    // Bluetooth address, least significant byte first.
    const std::array<uint8_t, 6>& bt_address() const { return bt_address_; }
    static const sl_wifi_firmware_version_t kFirmwareVersion;

    // --- Commands from the core (SDK calls) ---
    bool booted() const { return link_ != Link::Off; }
    // Starts the processor; the response follows after kBootTime.
    uint32_t boot();
    void shutdown();
    void set_advanced_configuration(const sl_wifi_advanced_client_configuration_t& cfg) { advanced_ = cfg; }
    const sl_wifi_advanced_client_configuration_t& advanced_configuration() const { return advanced_; }
    sl_status_t start_scan(const sl_wifi_ssid_t* ssid, const sl_wifi_scan_configuration_t* configuration);
    sl_status_t stored_scan_results(sl_wifi_extended_scan_result_parameters_t& parameters) const;
    void flush_scan_results() { scan_store_.clear(); }
    // Starts joining; the response (its status) follows once the outcome is known.
    uint32_t connect(const sl_wifi_client_configuration_t& configuration);
    sl_status_t disconnect();
    sl_status_t wireless_info(sl_si91x_rsp_wireless_info_t& info) const;
    sl_status_t signal_strength(int32_t& rssi) const;
    sl_status_t send_frame(const uint8_t* data, uint16_t length);
    // Credentials the station joins with (kept in the processor).
    sl_status_t set_credential(sl_net_credential_id_t id, sl_net_credential_type_t type, const void* data,
                               uint32_t length);

    // --- The mailbox, read by the SDK on the core ---
    // The interrupt's cause; lowers the line.
    uint32_t take_interrupt();
    std::optional<sl_status_t> take_response(uint32_t command);
    // The core gave up waiting: a late response is discarded and the work behind it is cancelled.
    void abandon(uint32_t command);
    struct Event {
        sl_wifi_event_t event;
        std::vector<uint8_t> data;
    };
    std::optional<Event> pop_event();
    // A received buffer: the 16-byte descriptor (length word little-endian) and the frame.
    std::optional<std::vector<uint8_t>> pop_frame();

    // --- For tests and the simulator ---
    Link link() const { return link_; }
    bool scanning() const { return scanning_; }
    // The access point the station is associated with (or rejoining), if any.
    const world::AccessPoint* access_point() const { return ap_; }
    // Queues a received frame for the core, as if the radio had received it.
    void inject_frame(const std::vector<uint8_t>& frame);
    // Queues a raw received buffer (descriptor included) exactly as given, even with a lying length word.
    void inject_raw(std::vector<uint8_t> buffer);
    uint64_t rx_dropped() const { return rx_dropped_; }
    // Posts a report of the processor's test side (statistics) to the core's event thread.
    void post_report(sl_wifi_event_t event, std::vector<uint8_t> data) { post_event(event, std::move(data)); }

    ~WifiRadio();
    WifiRadio(const WifiRadio&) = delete;
    WifiRadio& operator=(const WifiRadio&) = delete;

  private:
    WifiRadio();
    struct Credential {
        sl_net_credential_type_t type;
        std::string value;
    };
    struct Profile {
        std::string ssid;
        std::optional<world::MacAddress> bssid;
        sl_wifi_security_t security;
        uint32_t credential_id;
    };

    world::World* world();
    void forget_world();
    void world_changed(world::AccessPoint& ap, world::Change change);
    world::AccessPoint* find_network(const Profile& profile) const;
    // The status a join with `profile` to `ap` ends with.
    sl_status_t check_join(const Profile& profile, const world::AccessPoint& ap) const;
    void associate(world::AccessPoint& ap);
    void drop_association();
    void link_lost();
    void rejoin_attempt();
    // Stops rejoining and reports the station not associated for `reason_code`.
    void give_up(uint8_t reason_code);
    void schedule_rejoin();
    void report_state(uint8_t state_code, uint8_t reason_code);
    void post_event(sl_wifi_event_t event, std::vector<uint8_t> data);
    void respond(uint32_t command, sl_status_t status);
    void raise(uint32_t bits);
    void receive(const std::vector<uint8_t>& frame);
    void queue_buffer(std::vector<uint8_t> buffer);
    // A simulation event that is dropped if this processor is gone or was reset meanwhile.
    uint64_t schedule(Time delay, std::function<void()> action);
    void cancel(uint64_t& event);
    void cancel_all();

    std::shared_ptr<WifiRadio*> alive_;
    sl_mac_address_t mac_{};
    std::array<uint8_t, 6> bt_address_{};
    Link link_ = Link::Off;
    sl_wifi_advanced_client_configuration_t advanced_{0xFFFFFFFF, 5, 40, 0};
    std::map<uint32_t, Credential> credentials_;

    world::World* world_ = nullptr;
    uint64_t listener_ = 0;
    world::AccessPoint* ap_ = nullptr;
    world::Segment::AttachmentId port_ = 0;
    Profile profile_{};
    uint32_t rejoin_failures_ = 0;

    bool scanning_ = false;
    std::vector<sl_wifi_extended_scan_result_t> scan_store_;

    uint32_t next_command_ = 1;
    uint32_t pending_command_ = 0;  // the command whose work is under way
    std::map<uint32_t, sl_status_t> responses_;
    std::deque<Event> events_;
    std::deque<std::vector<uint8_t>> frames_;
    uint64_t rx_dropped_ = 0;
    uint32_t work_ = 0;

    // Pending simulation events (0: none).
    uint64_t join_event_ = 0, scan_event_ = 0, loss_event_ = 0, rejoin_event_ = 0, boot_event_ = 0;
};

// Sides of the processor kept in libraries of their own (the BLE side) register how a shutdown of the
// processor (sl_wifi_deinit) resets them. Called at load time.
void on_processor_shutdown(void (*reset)());

}  // namespace sim::nwp
