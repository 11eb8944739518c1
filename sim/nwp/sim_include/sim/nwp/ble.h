// The simulated network processor's Bluetooth LE side: a GATT database (a GAP service at the lowest
// handles, then what the firmware adds), advertising, one connection to a phone in the air, an ATT server
// answering from the database, one notification buffer, and Just Works pairing with key distribution.
//
// It reaches the application core as the chip's processor does: events go into its mailbox and raise its
// Bluetooth interrupt line; the SDK's driver thread on the core takes them out and calls the callbacks the
// firmware registered.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "rsi_ble_apis.h"
#include "sim/nwp/nwp.h"
#include "sim/world/ble.h"

namespace sim::nwp {

constexpr int kBleIrq = 75;

// Peripheral commands a test can make fail.
enum class BleCall { SetName, ScanResponse, StartAdvertising, Rssi, DeviceState, ConnParams, AddService };

class BleRadio : public world::BlePeripheral {
  public:
    static BleRadio& current();
    // The processor shut down: advertising, the connection, the database and the firmware's callbacks are
    // gone; failures a test has planned stay planned.
    static void power_off();
    ~BleRadio() override;

    struct Attribute {
        world::BleBytes type;  // 2 or 16 bytes, least significant first
        uint8_t property = 0;
        world::BleBytes value;
        uint16_t max_length = RSI_DEV_ATT_LEN;
    };
    // First handle of the firmware's services (the GAP service sits below).
    static constexpr uint16_t kFirstFreeHandle = 6;
    static constexpr uint16_t kAppearanceHandle = 3;
    static constexpr uint16_t kNameHandle = 5;

    // What the firmware registered; called on the driver thread.
    struct Callbacks {
        rsi_ble_on_connect_t on_connect = nullptr;
        rsi_ble_on_enhance_connect_t on_enhance_connect = nullptr;
        rsi_ble_on_disconnect_t on_disconnect = nullptr;
        rsi_ble_on_phy_update_complete_t on_phy_update = nullptr;
        rsi_ble_on_conn_update_complete_t on_conn_update = nullptr;
        rsi_ble_on_remote_features_t on_remote_features = nullptr;
        rsi_ble_on_le_more_data_req_t on_more_data = nullptr;
        rsi_ble_on_data_length_update_t on_data_length_update = nullptr;
        rsi_ble_on_gatt_write_event_t on_write = nullptr;
        rsi_ble_on_mtu_event_t on_mtu = nullptr;
        rsi_ble_on_event_indication_confirmation_t on_indication_confirmation = nullptr;
        rsi_bt_on_smp_request_t on_smp_request = nullptr;
        rsi_bt_on_smp_response_t on_smp_response = nullptr;
        rsi_bt_on_smp_failed_t on_smp_failed = nullptr;
        rsi_bt_on_encrypt_started_t on_encrypt = nullptr;
        rsi_bt_on_le_ltk_req_event_t on_ltk_request = nullptr;
        rsi_bt_on_le_security_keys_t on_security_keys = nullptr;
    };
    Callbacks callbacks;

    // --- Commands from the core ---
    int32_t add_service(const world::BleBytes& uuid, uint16_t& start_handle);
    int32_t add_attribute(uint16_t handle, const world::BleBytes& type, uint8_t property, const uint8_t* data,
                          uint16_t length);
    const Attribute* attribute(uint16_t handle) const;
    int32_t set_value(uint16_t handle, const uint8_t* data, uint16_t length);
    void set_name(const std::string& name);
    int32_t set_advertise_data(const uint8_t* data, uint16_t length);
    int32_t set_scan_response(const uint8_t* data, uint16_t length);
    // The link's RSSI as the device receives the phone.
    int32_t rssi(const uint8_t* address, int8_t& dbm) const;
    uint8_t device_state() const;
    int32_t start_advertising(uint8_t type, uint8_t own_address_type, const world::BleAddress& target);
    int32_t stop_advertising();
    void set_random_address(const world::BleAddress& address) { random_address_ = address; }
    int32_t disconnect(const uint8_t* address);
    int32_t request_mtu(const uint8_t* address, uint16_t mtu);
    int32_t update_connection(const uint8_t* address, uint16_t interval_min, uint16_t interval_max,
                              uint16_t latency, uint16_t timeout);
    int32_t set_data_length(const uint8_t* address, uint16_t octets);
    int32_t set_phy(const uint8_t* address, uint8_t tx_phy, uint8_t rx_phy);
    int32_t notify(const uint8_t* address, uint16_t handle, uint16_t length, const uint8_t* data);
    int32_t indicate(const uint8_t* address, uint16_t handle, uint16_t length, const uint8_t* data);
    int32_t confirm_write(const uint8_t* address, bool indication_confirm);
    int32_t refuse_write(const uint8_t* address, uint16_t handle, uint8_t opcode, uint8_t error_code);
    int32_t pair_response(const uint8_t* address);
    int32_t ltk_reply(const uint8_t* address, bool positive, const uint8_t* ltk);
    int32_t set_local_irk(const uint8_t* irk);
    int32_t resolving_list(uint8_t process, const uint8_t* address, const uint8_t* peer_irk);
    int32_t set_resolution(bool enable) {
        resolution_ = enable;
        return 0;
    }

    // --- The mailbox, read by the SDK's driver thread ---
    std::optional<std::function<void()>> pop_event();
    uint32_t take_interrupt();

    // --- For tests and the simulator ---
    void fail(BleCall call, Fault fault) { faults_.fail(call, fault); }
    std::optional<int32_t> fault(BleCall call);
    const world::BleBytes& scan_response() const { return scan_response_; }
    bool advertising() const { return advertising_; }
    const world::BleBytes& advertise_data() const { return adv_data_; }
    uint8_t advertising_type() const { return adv_type_; }
    bool connected() const { return central_ != nullptr; }
    const std::map<uint16_t, Attribute>& database() const { return db_; }
    const std::string& gap_name() const { return gap_name_; }
    size_t resolving_list_size() const { return resolving_.size(); }
    uint64_t phy_requests() const { return phy_requests_; }
    uint64_t data_length_requests() const { return data_length_requests_; }
    uint64_t connection_updates() const { return connection_updates_; }
    world::BleAddress identity() const;

    // world::BlePeripheral
    std::optional<world::BleAdvertisement> advertisement() const override;
    bool ble_connect(world::BleCentral& central, const world::BleAddress& address, uint8_t address_type,
                     world::BleFeatures features) override;
    void ble_att(const world::BleBytes& pdu) override;
    void ble_disconnect() override;
    void ble_pair() override;
    void ble_encrypt(const world::BleKeys& keys) override;
    world::BleLink* ble_link() override { return central_ ? &link_ : nullptr; }

  private:
    BleRadio();
    void post(std::function<void()> event);
    // Sends `pdu` to the phone over the air; `then` runs when it has arrived.
    void to_phone(world::BleBytes pdu, std::function<void()> then = nullptr);
    void after(Time delay, std::function<void()> action);
    void handle_att(const world::BleBytes& pdu);
    void att_error(uint8_t opcode, uint16_t handle, uint8_t code);
    void drop_connection(uint8_t reason);
    // The exchange settled on `mtu` (as the phone gave it, even below the minimum; the link keeps 23 then).
    void report_mtu(uint16_t mtu);
    bool is_peer(const uint8_t* address) const;
    uint16_t payload() const { return static_cast<uint16_t>(link_.mtu - 3); }

    std::shared_ptr<BleRadio*> alive_;
    std::map<uint16_t, Attribute> db_;
    uint16_t next_handle_ = kFirstFreeHandle;
    std::string gap_name_;
    world::BleAddress random_address_{};
    world::BleBytes adv_data_;
    world::BleBytes scan_response_;
    FaultPlans<BleCall> faults_;
    bool advertising_ = false;
    uint8_t adv_type_ = 0x80;
    uint8_t own_address_type_ = 0;
    world::BleAddress adv_target_{};

    world::BleCentral* central_ = nullptr;
    world::BleAddress peer_{};
    world::BleFeatures features_;
    world::BleLink link_;
    uint64_t connection_ = 0;      // counts connections, so late air events of an old one are dropped
    bool write_pending_ = false;   // a write request waits for the firmware's answer
    uint16_t pending_handle_ = 0;  // and the value it brings, kept once the firmware accepts it
    world::BleBytes pending_value_;
    bool indication_pending_ = false;
    bool notify_buffer_busy_ = false;
    bool mtu_exchanged_ = false;
    uint16_t device_mtu_request_ = 0;  // the device's own MTU request under way
    uint64_t phy_requests_ = 0, data_length_requests_ = 0, connection_updates_ = 0;

    // Security.
    enum class Pairing { None, Requested, Responded };
    Pairing pairing_ = Pairing::None;
    std::array<uint8_t, 16> local_irk_{};
    bool resolution_ = false;
    std::map<world::BleAddress, std::array<uint8_t, 16>> resolving_;
    std::optional<world::BleKeys> pending_encrypt_;  // a bonded phone's keys, waiting for the LTK reply

    std::deque<std::function<void()>> events_;
    bool raised_ = false;
};

// The SDK's driver thread: created when the firmware first registers callbacks.
void ble_driver_start();

}  // namespace sim::nwp
