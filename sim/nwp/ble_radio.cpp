/*
 * Simulates the Bluetooth LE side of the network processor as a single peripheral: a GATT database
 * served over ATT, advertising, one connection with its link parameters, and pairing and
 * encryption. Calls from the firmware return a status at once and schedule their outcome through
 * after(), which drops anything left over from an earlier connection or a destroyed radio.
 * Outcomes reach the firmware as queued closures: post() adds one and raises the BLE interrupt
 * line, pop_event hands them out in order, and take_interrupt lowers the line. The phone side
 * calls ble_connect, ble_att, ble_pair and ble_encrypt, and answers go back through to_phone after
 * a modeled transmit delay. The radio lives in g_radio, and a processor shutdown replaces it while
 * keeping its fault plans.
 */
#include <algorithm>
#include <cstring>
#include <random>

#include "chip_core.h"
#include "sim/nwp/ble.h"
#include "sim/nwp/nwp.h"
#include "sim/nwp/wifi.h"
#include "sim/simulation.h"
#include "sim/soc/cpu.h"

namespace sim::nwp {
namespace {

using world::BleBytes;
namespace att = world::att;

// Holds the radio; current() is the only accessor and power_off the only place it is reset.
PerChip<BleRadio> g_radio;

// The MTU this server offers in every MTU exchange, and the cap on any MTU the device itself
// requests.
constexpr uint16_t kServerMtu = 247;
// Upper bound for set_data_length; requests are clamped into [27, 251].
constexpr uint16_t kMaxDataLength = 251;
constexpr Time kProcessing = us(300);  // the processor's own turn-around

// Lays out a 16-bit UUID low byte first, so 0x2800 becomes {0x00, 0x28}; the attribute types in
// db_ compare against byte vectors built this way.
BleBytes uuid16(uint16_t value) {
    return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
}
void put16(BleBytes& out, uint16_t value) {
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}
// Reads a little-endian 16-bit field; callers check the PDU length first, because nothing here
// checks bounds.
uint16_t get16(const BleBytes& in, size_t at) {
    return static_cast<uint16_t>(in[at] | (in[at + 1] << 8));
}

const BleBytes kPrimaryService = uuid16(0x2800);
const BleBytes kCharacteristic = uuid16(0x2803);

}  // namespace

// Returns the radio held in g_radio, passing it a factory that builds a fresh BleRadio, so a reset
// radio comes back with an empty database and no connection.
BleRadio& BleRadio::current() {
    return g_radio.get([] { return std::unique_ptr<BleRadio>(new BleRadio()); });
}

// Keeps the fault plans across the reset: they are moved out, the radio is dropped, and the fresh
// radio that current() then yields gets them back.
void BleRadio::power_off() {
    FaultPlans<BleCall> faults = std::move(current().faults_);
    g_radio.reset();
    current().faults_ = std::move(faults);
}

namespace {
// The BLE side restarts with the rest of the processor (sl_wifi_deinit), as on the chip.
const bool g_reset_on_shutdown = (on_processor_shutdown(&BleRadio::power_off), true);
}  // namespace

// alive_ is a shared pointer owned only by this radio; after() keeps a weak copy, so scheduled
// actions that outlive the radio find it expired and do nothing. Building the radio also registers
// it as the peripheral that the air offers to centrals.
BleRadio::BleRadio() : alive_(std::make_shared<BleRadio*>(this)) {
    // The GAP service, with the appearance first so that the firmware's walk over the handles finds it.
    db_[1] = {kPrimaryService, 0x02, uuid16(0x1800), 2};
    // The characteristic declaration's value is a property byte, the value handle low byte first
    // (with a literal zero high byte), then the value's 16-bit type; its last two bytes match
    // uuid16(0x2A01) at kAppearanceHandle.
    db_[2] = {kCharacteristic, 0x02, {0x02, kAppearanceHandle, 0x00, 0x01, 0x2A}, 5};
    db_[kAppearanceHandle] = {uuid16(0x2A01), 0x02, {0x00, 0x00}, 2};
    db_[4] = {kCharacteristic, 0x02, {0x02, kNameHandle, 0x00, 0x00, 0x2A}, 5};
    // The name starts empty, with room for 16 bytes, the same limit set_name truncates to.
    db_[kNameHandle] = {uuid16(0x2A00), 0x02, {}, 16};
    world::BleAir::set_peripheral(this);
}

// Clears the air's peripheral only if it still points here, and tells a connected phone that the
// link ended with reason 0x16, the same code that disconnect() uses.
BleRadio::~BleRadio() {
    if (world::BleAir::peripheral() == this) world::BleAir::set_peripheral(nullptr);
    if (central_) central_->ble_disconnected(0x16);
}

world::BleAddress BleRadio::identity() const {
    // The processor's public Bluetooth address (kept in the state directory with its Wi-Fi identity).
    return WifiRadio::current().bt_address();
}

// Captures connection_ when the action is scheduled. drop_connection and ble_connect both bump it,
// so any action scheduled for one connection is skipped once that connection ends or another
// begins. A radio that has been destroyed is caught by the expired weak pointer before `this` is
// touched.
void BleRadio::after(Time delay, std::function<void()> action) {
    std::weak_ptr<BleRadio*> alive = alive_;
    const uint64_t connection = connection_;
    Simulation::current().after(delay, [this, alive, connection, action = std::move(action)] {
        if (alive.lock() && connection == connection_) action();
    });
}

// Queues an event for the firmware and raises the BLE line, if a CPU exists. The line is raised
// for every post, even when events are already queued.
void BleRadio::post(std::function<void()> event) {
    events_.push_back(std::move(event));
    if (soc::Cpu* cpu = soc::Cpu::instance()) cpu->set_line(soc::kFirstIrq + kBleIrq, true);
}

std::optional<std::function<void()>> BleRadio::pop_event() {
    if (events_.empty()) return std::nullopt;
    auto event = std::move(events_.front());
    events_.pop_front();
    return event;
}

// Lowers the line and returns 1 while events remain queued. The line is not raised again here, so
// the caller relies on this return value to keep draining with pop_event.
uint32_t BleRadio::take_interrupt() {
    if (soc::Cpu* cpu = soc::Cpu::instance()) cpu->set_line(soc::kFirstIrq + kBleIrq, false);
    return events_.empty() ? 0 : 1;
}

// True only while connected and when the 6-byte address equals the connected peer. A null address
// always fails, which makes each firmware call on the peer report RSI_BLE_ERROR_NOT_CONNECTED.
bool BleRadio::is_peer(const uint8_t* address) const {
    return central_ && address && std::equal(peer_.begin(), peer_.end(), address);
}

// --- database ---

int32_t BleRadio::add_service(const BleBytes& uuid, uint16_t& start_handle) {
    // Accepts only 16-bit or 128-bit UUIDs. The service declaration takes the next free handle,
    // and following attributes are placed by explicit handle through add_attribute.
    if (uuid.size() != 2 && uuid.size() != 16) return RSI_BLE_ERROR_INVALID_PARAMETER;
    start_handle = next_handle_;
    db_[next_handle_] = {kPrimaryService, 0x02, uuid, static_cast<uint16_t>(uuid.size())};
    ++next_handle_;
    return 0;
}

int32_t BleRadio::add_attribute(uint16_t handle, const BleBytes& type, uint8_t property, const uint8_t* data,
                                uint16_t length) {
    // Refuses handles below kFirstFreeHandle, handles already taken, values longer than
    // RSI_DEV_ATT_LEN, and types that are neither 2 nor 16 bytes.
    if (handle < kFirstFreeHandle || db_.count(handle) || length > RSI_DEV_ATT_LEN ||
        (type.size() != 2 && type.size() != 16))
        return RSI_BLE_ERROR_INVALID_PARAMETER;
    // Every added attribute may grow to RSI_DEV_ATT_LEN through writes, whatever its starting
    // length.
    db_[handle] = {type, property, BleBytes(data, data + length), RSI_DEV_ATT_LEN};
    // Moves next_handle_ past the highest handle used, so a later add_service starts after this
    // attribute. For example, adding handle 12 with next_handle_ at 10 leaves next_handle_ at 13.
    next_handle_ = std::max<uint16_t>(next_handle_, static_cast<uint16_t>(handle + 1));
    return 0;
}

const BleRadio::Attribute* BleRadio::attribute(uint16_t handle) const {
    auto found = db_.find(handle);
    return found == db_.end() ? nullptr : &found->second;
}

// The firmware's own update, bounded by the attribute's max_length and not by its property bits.
int32_t BleRadio::set_value(uint16_t handle, const uint8_t* data, uint16_t length) {
    auto found = db_.find(handle);
    if (found == db_.end()) return RSI_BLE_ERROR_NO_ATTRIBUTE;
    if (length > found->second.max_length) return RSI_BLE_ERROR_INVALID_PARAMETER;
    found->second.value.assign(data, data + length);
    return 0;
}

// Truncates to 16 bytes, which is the name attribute's max_length, and stores the text without a
// terminator.
void BleRadio::set_name(const std::string& name) {
    gap_name_ = name.substr(0, 16);
    db_[kNameHandle].value.assign(gap_name_.begin(), gap_name_.end());
}

// --- advertising ---

int32_t BleRadio::set_advertise_data(const uint8_t* data, uint16_t length) {
    // 31 bytes is the legacy advertising payload limit; longer data is refused and leaves the old
    // data in place.
    if (length > 31) return RSI_BLE_ERROR_INVALID_PARAMETER;
    adv_data_.assign(data, data + length);
    return 0;
}

int32_t BleRadio::set_scan_response(const uint8_t* data, uint16_t length) {
    if (length > 31) return RSI_BLE_ERROR_INVALID_PARAMETER;
    scan_response_.assign(data, data + length);
    return 0;
}

// Reports both bits at once; while connected, advertising_ has already been cleared by
// ble_connect.
uint8_t BleRadio::device_state() const {
    return (advertising_ ? RSI_BLE_STATE_ADVERTISING : 0) | (central_ ? RSI_BLE_STATE_CONNECTED : 0);
}

int32_t BleRadio::rssi(const uint8_t* address, int8_t& dbm) const {
    if (!is_peer(address)) return RSI_BLE_ERROR_NOT_CONNECTED;
    dbm = central_->ble_rssi();
    return 0;
}

// Asks the fault plan whether this call should fail; a planned status is returned as the call's
// result, and nullopt means the call proceeds normally.
std::optional<int32_t> BleRadio::fault(BleCall call) {
    const auto status = faults_.next(call);
    return status ? std::optional<int32_t>(static_cast<int32_t>(*status)) : std::nullopt;
}

int32_t BleRadio::start_advertising(uint8_t type, uint8_t own_address_type, const world::BleAddress& target) {
    // While connected, advertising cannot restart.
    if (central_) return RSI_BLE_ERROR_INVALID_PARAMETER;  // one connection at a time
    // Only these two types are accepted; with 0x84, ble_connect admits only the central whose
    // address equals adv_target_.
    if (type != 0x80 && type != 0x84) return RSI_BLE_ERROR_INVALID_PARAMETER;
    advertising_ = true;
    adv_type_ = type;
    own_address_type_ = own_address_type;
    adv_target_ = target;
    return 0;
}

int32_t BleRadio::stop_advertising() {
    advertising_ = false;
    return 0;
}

// Builds a snapshot of what the air shows to scanning centrals. It is rebuilt on each call from
// the current settings, with the Wi-Fi side's Bluetooth address as the sender.
std::optional<world::BleAdvertisement> BleRadio::advertisement() const {
    if (!advertising_) return std::nullopt;
    world::BleAdvertisement ad;
    ad.type = adv_type_;
    ad.address = identity();
    ad.own_address_type = own_address_type_;
    ad.target = adv_target_;
    ad.data = adv_data_;
    ad.scan_response = scan_response_;
    return ad;
}

// --- connection ---

bool BleRadio::ble_connect(world::BleCentral& central, const world::BleAddress& address, uint8_t address_type,
                           world::BleFeatures features) {
    // A connection needs active advertising and no current link; connecting stops advertising.
    if (!advertising_ || central_) return false;
    if (adv_type_ == 0x84 && address != adv_target_) return false;
    advertising_ = false;
    central_ = &central;
    peer_ = address;
    features_ = features;
    // Starts a new connection generation, so actions that after() scheduled for the previous link
    // cannot fire into this one.
    ++connection_;
    link_ = world::BleLink{};
    link_.started = Simulation::current().now();
    // Clears all per-connection flags, so a notification or write left busy by a dropped link does
    // not block the new one.
    write_pending_ = indication_pending_ = notify_buffer_busy_ = mtu_exchanged_ = false;
    device_mtu_request_ = 0;
    pairing_ = Pairing::None;
    pending_encrypt_.reset();
    // Firmware that registered the enhanced connect callback gets the full event; otherwise only
    // the address and its type are passed to on_connect.
    rsi_ble_event_enhance_conn_status_t event{};
    event.dev_addr_type = address_type;
    std::memcpy(event.dev_addr, address.data(), 6);
    event.conn_interval = link_.interval_units;
    event.supervision_timeout = link_.timeout_units;
    post([this, event]() mutable {
        if (callbacks.on_enhance_connect)
            callbacks.on_enhance_connect(&event);
        else if (callbacks.on_connect) {
            rsi_ble_event_conn_status_t plain{};
            plain.dev_addr_type = event.dev_addr_type;
            std::memcpy(plain.dev_addr, event.dev_addr, 6);
            callbacks.on_connect(&plain);
        }
    });
    // The controller reads the phone's features right after.
    after(link_.interval(), [this] {
        rsi_ble_event_remote_features_t features{};
        std::memcpy(features.dev_addr, peer_.data(), 6);
        features.remote_features[0] = features_.data_length_extension ? 0x20 : 0x00;
        features.remote_features[1] = features_.phy_2m ? 0x01 : 0x00;
        post([this, features]() mutable {
            if (callbacks.on_remote_features) callbacks.on_remote_features(&features);
        });
    });
    return true;
}

// Does nothing when no link exists. Otherwise it clears central_ before calling out, bumps
// connection_ to cancel everything after() scheduled for the link, and ends any pairing or
// encryption in progress. peer_ is kept so the queued disconnect event can name the address.
void BleRadio::drop_connection(uint8_t reason) {
    if (!central_) return;
    world::BleCentral* central = central_;
    central_ = nullptr;
    ++connection_;  // late air events of this connection are dropped
    pairing_ = Pairing::None;
    pending_encrypt_.reset();
    rsi_ble_event_disconnect_t event{};
    std::memcpy(event.dev_addr, peer_.data(), 6);
    post([this, event, reason]() mutable {
        if (callbacks.on_disconnect) callbacks.on_disconnect(&event, reason);
    });
    // ble_disconnect passes 0x13 because the phone ended the link, so the phone is not told again;
    // every other reason (0x16 from the firmware, 0x05 on a refused key) is reported back to it.
    if (reason != 0x13) central->ble_disconnected(reason);  // the phone left by itself otherwise
}

void BleRadio::ble_disconnect() {
    drop_connection(0x13);
}

int32_t BleRadio::disconnect(const uint8_t* address) {
    if (!is_peer(address)) return RSI_BLE_ERROR_NOT_CONNECTED;
    drop_connection(0x16);
    return 0;
}

// The device's MTU request is clamped into [23, 247], so asking for 512 sends 247 and asking for
// 10 sends 23. The call still returns 0 when it is ignored because an exchange already happened or
// a request is already outstanding.
int32_t BleRadio::request_mtu(const uint8_t* address, uint16_t mtu) {
    if (!is_peer(address)) return RSI_BLE_ERROR_NOT_CONNECTED;
    // One exchange per connection: after the phone's own, the device's request changes nothing.
    if (mtu_exchanged_ || device_mtu_request_) return 0;
    device_mtu_request_ = std::clamp<uint16_t>(mtu, 23, kServerMtu);
    BleBytes pdu{att::kMtuReq};
    put16(pdu, device_mtu_request_);
    to_phone(std::move(pdu));
    return 0;
}

// The link never drops below 23, but the event carries the value as given: a phone asking for 20
// yields min(20, 247) = 20 in the event while link_.mtu becomes 23.
void BleRadio::report_mtu(uint16_t mtu) {
    link_.mtu = std::max<uint16_t>(mtu, 23);
    mtu_exchanged_ = true;
    rsi_ble_event_mtu_t event{};
    std::memcpy(event.dev_addr, peer_.data(), 6);
    event.mtu_size = mtu;
    post([this, event]() mutable {
        if (callbacks.on_mtu) callbacks.on_mtu(&event);
    });
}

int32_t BleRadio::update_connection(const uint8_t* address, uint16_t interval_min, uint16_t interval_max,
                                    uint16_t latency, uint16_t timeout) {
    if (!is_peer(address)) return RSI_BLE_ERROR_NOT_CONNECTED;
    // Intervals are in connection-interval units and must satisfy 6 ≤ min ≤ max ≤ 3200; only
    // interval_max is applied.
    if (interval_min < 6 || interval_max < interval_min || interval_max > 3200)
        return RSI_BLE_ERROR_INVALID_PARAMETER;
    ++connection_updates_;
    // The update takes effect after the time link_.transmit gives for a 16-byte PDU, plus six
    // intervals at the old interval. The new parameters and a fresh link_.started are applied
    // together, and only then does the firmware see the event.
    const Time done = link_.transmit(Simulation::current().now(), 16) + link_.interval() * 6;
    after(done - Simulation::current().now(), [this, interval_max, latency, timeout] {
        link_.interval_units = interval_max;
        link_.latency = latency;
        link_.timeout_units = timeout;
        link_.started = Simulation::current().now();
        rsi_ble_event_conn_update_t event{};
        std::memcpy(event.dev_addr, peer_.data(), 6);
        event.conn_interval = interval_max;
        event.conn_latency = latency;
        event.timeout = timeout;
        post([this, event]() mutable {
            if (callbacks.on_conn_update) callbacks.on_conn_update(&event, 0);
        });
    });
    return 0;
}

int32_t BleRadio::set_data_length(const uint8_t* address, uint16_t octets) {
    if (!is_peer(address)) return RSI_BLE_ERROR_NOT_CONNECTED;
    // The request counter is bumped before the feature check, so refused requests are counted too.
    ++data_length_requests_;
    if (!features_.data_length_extension) return RSI_BLE_ERROR_UNSUPPORTED_FEATURE;
    const uint16_t length = std::clamp<uint16_t>(octets, 27, kMaxDataLength);
    const Time done = link_.transmit(Simulation::current().now(), 9);
    after(done - Simulation::current().now(), [this, length] {
        link_.data_length = length;
        rsi_ble_event_data_length_update_t event{};
        std::memcpy(event.dev_addr, peer_.data(), 6);
        event.MaxTxOctets = event.MaxRxOctets = length;
        // Transmit and receive times follow the length: 251 octets gives (251 + 14) * 8 = 2120,
        // and 27 gives 328.
        event.MaxTxTime = event.MaxRxTime = static_cast<uint16_t>((length + 14) * 8);
        post([this, event]() mutable {
            if (callbacks.on_data_length_update) callbacks.on_data_length_update(&event);
        });
    });
    return 0;
}

int32_t BleRadio::set_phy(const uint8_t* address, uint8_t tx_phy, uint8_t rx_phy) {
    if (!is_peer(address)) return RSI_BLE_ERROR_NOT_CONNECTED;
    ++phy_requests_;
    if (!features_.phy_2m) return RSI_BLE_ERROR_UNSUPPORTED_FEATURE;
    // 2M is used only when both directions ask for bit 0x02; anything else falls back to 1M, which
    // is reported as PHY 1 in both directions.
    const bool two = (tx_phy & 0x02) && (rx_phy & 0x02);
    const Time done = link_.transmit(Simulation::current().now(), 5) + link_.interval() * 6;
    after(done - Simulation::current().now(), [this, two] {
        link_.phy_2m = two;
        rsi_ble_event_phy_update_t event{};
        std::memcpy(event.dev_addr, peer_.data(), 6);
        event.TxPhy = event.RxPhy = two ? 2 : 1;
        post([this, event]() mutable {
            if (callbacks.on_phy_update) callbacks.on_phy_update(&event);
        });
    });
    return 0;
}

// Sends a PDU from the device to the phone. Arrival is the transmit end computed from now plus the
// 300 µs processing delay. `then` runs first at arrival, and the PDU is delivered only if a
// central is still attached; a link change in between cancels both.
void BleRadio::to_phone(BleBytes pdu, std::function<void()> then) {
    const Time now = Simulation::current().now();
    const Time arrives = link_.transmit(now + kProcessing, pdu.size());
    after(arrives - now, [this, pdu = std::move(pdu), then = std::move(then)] {
        if (then) then();
        if (central_) central_->ble_att(pdu);
    });
}

// --- values ---

int32_t BleRadio::notify(const uint8_t* address, uint16_t handle, uint16_t length, const uint8_t* data) {
    // Only one notification may be in flight. The buffer frees when the PDU reaches the phone, and
    // then on_more_data reports one free buffer.
    if (!is_peer(address)) return RSI_BLE_ERROR_NOT_CONNECTED;
    if (!db_.count(handle)) return RSI_BLE_ERROR_NO_ATTRIBUTE;
    if (notify_buffer_busy_) return RSI_BLE_ERROR_BUFFER_FULL;
    // The value must fit payload(), which is computed from the current link.
    if (length > payload()) return RSI_BLE_ERROR_INVALID_PARAMETER;
    notify_buffer_busy_ = true;
    BleBytes pdu{att::kNotify};
    put16(pdu, handle);
    pdu.insert(pdu.end(), data, data + length);
    to_phone(std::move(pdu), [this] {
        notify_buffer_busy_ = false;
        rsi_ble_event_le_dev_buf_ind_t event{};
        std::memcpy(event.dev_addr, peer_.data(), 6);
        event.avail_buf_cnt = 1;
        post([this, event]() mutable {
            if (callbacks.on_more_data) callbacks.on_more_data(&event);
        });
    });
    return 0;
}

// Only one indication may wait for the phone's confirmation; kConfirm in handle_att clears the
// flag and tells the firmware.
int32_t BleRadio::indicate(const uint8_t* address, uint16_t handle, uint16_t length, const uint8_t* data) {
    if (!is_peer(address)) return RSI_BLE_ERROR_NOT_CONNECTED;
    if (!db_.count(handle)) return RSI_BLE_ERROR_NO_ATTRIBUTE;
    if (indication_pending_) return RSI_BLE_ERROR_BUFFER_FULL;
    if (length > payload()) return RSI_BLE_ERROR_INVALID_PARAMETER;
    indication_pending_ = true;
    BleBytes pdu{att::kIndicate};
    put16(pdu, handle);
    pdu.insert(pdu.end(), data, data + length);
    to_phone(std::move(pdu));
    return 0;
}

// Completes a write request held by handle_att: the pending value is stored only now, and only if
// the handle still exists, and then the write response goes out.
int32_t BleRadio::confirm_write(const uint8_t* address, bool) {
    if (!is_peer(address)) return RSI_BLE_ERROR_NOT_CONNECTED;
    if (!write_pending_) return RSI_BLE_ERROR_INVALID_PARAMETER;
    write_pending_ = false;
    if (auto found = db_.find(pending_handle_); found != db_.end()) found->second.value = pending_value_;
    to_phone({att::kWriteRsp});
    return 0;
}

int32_t BleRadio::refuse_write(const uint8_t* address, uint16_t handle, uint8_t opcode, uint8_t error_code) {
    if (!is_peer(address)) return RSI_BLE_ERROR_NOT_CONNECTED;
    // A refusal needs a pending write and a nonzero ATT error code; the error response names the
    // opcode and handle that the firmware passes, not the stored ones.
    if (!write_pending_ || error_code == 0) return RSI_BLE_ERROR_INVALID_PARAMETER;
    write_pending_ = false;
    att_error(opcode, handle, error_code);
    return 0;
}

// --- the ATT server ---

void BleRadio::ble_att(const BleBytes& pdu) {
    if (!central_ || pdu.empty()) return;
    const Time now = Simulation::current().now();
    const Time arrives = link_.transmit(now, pdu.size());
    after(arrives - now, [this, pdu] { handle_att(pdu); });
}

// Error response layout: error opcode, failed request opcode, handle low byte first, then the
// error code.
void BleRadio::att_error(uint8_t opcode, uint16_t handle, uint8_t code) {
    BleBytes pdu{att::kErrorRsp, opcode};
    put16(pdu, handle);
    pdu.push_back(code);
    to_phone(std::move(pdu));
}

// Serves one PDU against db_, with responses bounded by the current link MTU. Each list response
// keeps only entries of equal length, stopping at the first mismatch or when the next entry would
// overflow the MTU.
void BleRadio::handle_att(const BleBytes& pdu) {
    const uint8_t op = pdu[0];
    const size_t mtu = link_.mtu;
    // A range is valid only with a nonzero start not above its end; other ranges get
    // kInvalidHandle naming the start.
    auto range_ok = [&](uint16_t start, uint16_t end) { return start != 0 && start <= end; };
    switch (op) {
        case att::kMtuReq: {
            if (pdu.size() != 3) return att_error(op, 0, att::kInvalidPdu);
            const uint16_t client = get16(pdu, 1);
            // A phone's MTU below the minimum is reported as it came; the link keeps the minimum.
            BleBytes answer{att::kMtuRsp};
            put16(answer, kServerMtu);
            to_phone(std::move(answer));
            // The phone always gets 247 back, and both sides use the smaller value.
            report_mtu(std::min(client, kServerMtu));
            return;
        }
        case att::kMtuRsp: {
            // Answers only the device's own outstanding request, and only once per connection; any
            // other response is ignored.
            if (pdu.size() != 3 || !device_mtu_request_ || mtu_exchanged_) return;
            const uint16_t agreed = std::min(get16(pdu, 1), device_mtu_request_);
            device_mtu_request_ = 0;
            report_mtu(agreed);
            return;
        }
        case att::kReadByGroupReq: {
            // 7 or 21 bytes: opcode, two handles, and a 16-bit or 128-bit group type.
            if (pdu.size() != 7 && pdu.size() != 21) return att_error(op, 0, att::kInvalidPdu);
            const uint16_t start = get16(pdu, 1), end = get16(pdu, 3);
            if (!range_ok(start, end)) return att_error(op, start, att::kInvalidHandle);
            const BleBytes type(pdu.begin() + 5, pdu.end());
            if (type != kPrimaryService) return att_error(op, start, 0x10);  // unsupported group type
            BleBytes answer{att::kReadByGroupRsp, 0};
            size_t length = 0;
            for (auto it = db_.lower_bound(start); it != db_.end() && it->first <= end; ++it) {
                if (it->second.type != kPrimaryService) continue;
                // A group ends one handle before the next service declaration, searched over the
                // whole database and not only the requested range; the last service ends at
                // 0xFFFF.
                auto next = std::find_if(std::next(it), db_.end(), [](const auto& entry) {
                    return entry.second.type == kPrimaryService;
                });
                const uint16_t group_end =
                    next == db_.end() ? 0xFFFF : static_cast<uint16_t>(next->first - 1);
                const size_t entry = 4 + it->second.value.size();
                if (length == 0) length = entry;
                // Each entry is 4 handle bytes plus the UUID, so a 16-bit service gives 6. With
                // MTU 23 and a 2-byte header, three such entries fit (20 bytes), because a fourth
                // would make 26.
                if (entry != length || answer.size() + entry > mtu) break;
                put16(answer, it->first);
                put16(answer, group_end);
                answer.insert(answer.end(), it->second.value.begin(), it->second.value.end());
            }
            if (length == 0) return att_error(op, start, att::kAttributeNotFound);
            // The length byte is filled once the entry size is known, with the size of the first
            // entry found.
            answer[1] = static_cast<uint8_t>(length);
            return to_phone(std::move(answer));
        }
        case att::kReadByTypeReq: {
            if (pdu.size() != 7 && pdu.size() != 21) return att_error(op, 0, att::kInvalidPdu);
            const uint16_t start = get16(pdu, 1), end = get16(pdu, 3);
            if (!range_ok(start, end)) return att_error(op, start, att::kInvalidHandle);
            const BleBytes type(pdu.begin() + 5, pdu.end());
            BleBytes answer{att::kReadByTypeRsp, 0};
            size_t length = 0;
            for (auto it = db_.lower_bound(start); it != db_.end() && it->first <= end; ++it) {
                if (it->second.type != type) continue;
                // Values are cut to MTU minus 4 and to at most 253, so a 2-byte handle plus value
                // still fits the one-byte length field. With MTU 23, the 16-byte name is sent
                // whole as an 18-byte entry.
                const size_t value = std::min(it->second.value.size(), std::min<size_t>(mtu - 4, 253));
                const size_t entry = 2 + value;
                if (length == 0) length = entry;
                if (entry != length || answer.size() + entry > mtu) break;
                put16(answer, it->first);
                answer.insert(answer.end(), it->second.value.begin(), it->second.value.begin() + value);
            }
            if (length == 0) return att_error(op, start, att::kAttributeNotFound);
            answer[1] = static_cast<uint8_t>(length);
            return to_phone(std::move(answer));
        }
        case att::kFindInfoReq: {
            if (pdu.size() != 5) return att_error(op, 0, att::kInvalidPdu);
            const uint16_t start = get16(pdu, 1), end = get16(pdu, 3);
            if (!range_ok(start, end)) return att_error(op, start, att::kInvalidHandle);
            BleBytes answer{att::kFindInfoRsp, 0};
            size_t size = 0;
            for (auto it = db_.lower_bound(start); it != db_.end() && it->first <= end; ++it) {
                // Entries must all share the first entry's type size, so 16-bit and 128-bit types
                // never mix in one response.
                if (size == 0) size = it->second.type.size();
                if (it->second.type.size() != size || answer.size() + 2 + size > mtu) break;
                put16(answer, it->first);
                answer.insert(answer.end(), it->second.type.begin(), it->second.type.end());
            }
            if (size == 0) return att_error(op, start, att::kAttributeNotFound);
            // Format 1 marks 16-bit types and format 2 marks 128-bit ones.
            answer[1] = size == 2 ? 1 : 2;
            return to_phone(std::move(answer));
        }
        case att::kReadReq:
        case att::kReadBlobReq: {
            // A read is 3 bytes and a blob read 5, the extra two being the offset.
            if (pdu.size() != (op == att::kReadReq ? 3u : 5u)) return att_error(op, 0, att::kInvalidPdu);
            const uint16_t handle = get16(pdu, 1);
            const uint16_t offset = op == att::kReadBlobReq ? get16(pdu, 3) : 0;
            const Attribute* found = attribute(handle);
            if (!found) return att_error(op, handle, att::kInvalidHandle);
            // Property bit 0x02 gates reads.
            if (!(found->property & 0x02)) return att_error(op, handle, att::kReadNotPermitted);
            // An offset equal to the value's length is allowed and returns an empty value; only
            // offsets past the end are refused.
            if (offset > found->value.size()) return att_error(op, handle, att::kInvalidOffset);
            // Returns up to MTU minus 1 bytes from the offset: a 16-byte name at MTU 23 comes back
            // whole, and a blob read at offset 16 comes back empty.
            const size_t count = std::min(found->value.size() - offset, mtu - 1);
            // The response opcode is the request opcode plus one.
            BleBytes answer{static_cast<uint8_t>(op + 1)};
            answer.insert(answer.end(), found->value.begin() + offset, found->value.begin() + offset + count);
            return to_phone(std::move(answer));
        }
        case att::kWriteReq:
        case att::kWriteCmd: {
            const bool request = op == att::kWriteReq;
            // Write commands never get an error response; each failed check just drops them.
            if (pdu.size() < 3) return request ? att_error(op, 0, att::kInvalidPdu) : void();
            const uint16_t handle = get16(pdu, 1);
            auto found = db_.find(handle);
            if (found == db_.end()) return request ? att_error(op, handle, att::kInvalidHandle) : void();
            // Requests need bit 0x08. Commands accept bit 0x04 or bit 0x08.
            const uint8_t needed = request ? 0x08 : 0x04;
            if (!(found->second.property & needed) && !(found->second.property & 0x08))
                return request ? att_error(op, handle, att::kWriteNotPermitted) : void();
            const size_t length = pdu.size() - 3;
            if (length > found->second.max_length)
                return request ? att_error(op, handle, att::kInvalidLength) : void();
            // Only one write request may wait for the firmware; a second one is refused with
            // kUnlikely until confirm_write or refuse_write.
            if (request && write_pending_) return att_error(op, handle, att::kUnlikely);
            // A request's value is held until the firmware confirms it, while a command's value is
            // stored at once.
            if (request) {
                write_pending_ = true;
                pending_handle_ = handle;
                pending_value_.assign(pdu.begin() + 3, pdu.end());
            } else {
                found->second.value.assign(pdu.begin() + 3, pdu.end());
            }
            rsi_ble_event_write_t event{};
            std::memcpy(event.dev_addr, peer_.data(), 6);
            event.handle[0] = static_cast<uint8_t>(handle);
            event.handle[1] = static_cast<uint8_t>(handle >> 8);
            // The event marks a request with type 2 and a command with type 0, so the firmware
            // knows whether a confirm_write is expected.
            event.pkt_type = request ? 2 : 0;
            event.length = static_cast<uint8_t>(length);
            std::memcpy(event.att_value, pdu.data() + 3, length);
            post([this, event]() mutable {
                if (callbacks.on_write) callbacks.on_write(0x1000, &event);
            });
            return;
        }
        case att::kConfirm: {
            // A confirmation with no indication outstanding is ignored.
            if (!indication_pending_) return;
            indication_pending_ = false;
            rsi_ble_set_att_resp_t event{};
            std::memcpy(event.dev_addr, peer_.data(), 6);
            post([this, event]() mutable {
                if (callbacks.on_indication_confirmation) callbacks.on_indication_confirmation(0, &event);
            });
            return;
        }
        default:
            if (!(op & 0x40)) att_error(op, 0, att::kRequestNotSupported);  // commands are dropped silently
            return;
    }
}

// --- security ---

void BleRadio::ble_pair() {
    // The phone starts pairing. The firmware's on_smp_response event arrives one interval later
    // and must be answered with pair_response.
    if (!central_) return;
    pairing_ = Pairing::Requested;
    rsi_bt_event_smp_resp_t event{};
    std::memcpy(event.dev_addr, peer_.data(), 6);
    event.io_cap = 3;
    // Keys offered for distribution and io_cap are the fixed values set here.
    event.auth_req = 0x01;  // bonding
    event.min_req_key_size = 16;
    event.ini_key_distribution = event.resp_key_distribution = 0x03;
    after(link_.interval(), [this, event]() mutable {
        post([this, event]() mutable {
            if (callbacks.on_smp_response) callbacks.on_smp_response(&event);
        });
    });
}

int32_t BleRadio::pair_response(const uint8_t* address) {
    // A response is valid only for the connected peer and only right after ble_pair.
    if (!is_peer(address) || pairing_ != Pairing::Requested) return RSI_BLE_ERROR_INVALID_PARAMETER;
    pairing_ = Pairing::Responded;
    // Just Works: the exchange takes a few connection events, then both sides hold the keys.
    after(link_.interval() * 4, [this] {
        // Stops if the pairing state changed during the four intervals.
        if (pairing_ != Pairing::Responded) return;
        pairing_ = Pairing::None;
        // Keys come from a generator seeded from the simulation seed and the current time, so a
        // rerun with the same seed and timing yields the same keys.
        std::mt19937_64 random(seed_for(0xB1E1) ^ Simulation::current().now());
        auto fill = [&](uint8_t* out, size_t size) {
            for (size_t i = 0; i < size; ++i)
                out[i] = static_cast<uint8_t>(random());
        };
        world::BleKeys keys;
        fill(keys.ltk.data(), 16);
        fill(keys.rand.data(), 8);
        keys.ediv = static_cast<uint16_t>(random());
        if (std::all_of(local_irk_.begin(), local_irk_.end(), [](uint8_t b) { return b == 0; }))
            fill(local_irk_.data(), 16);
        keys.device_irk = local_irk_;
        fill(keys.phone_irk.data(), 16);

        rsi_bt_event_encryption_enabled_t encryption{};
        std::memcpy(encryption.dev_addr, peer_.data(), 6);
        encryption.enabled = 1;
        encryption.sc_enable = 1;
        encryption.localediv = keys.ediv;
        std::memcpy(encryption.localrand, keys.rand.data(), 8);
        std::memcpy(encryption.localltk, keys.ltk.data(), 16);
        rsi_bt_event_le_security_keys_t distributed{};
        std::memcpy(distributed.dev_addr, peer_.data(), 6);
        std::memcpy(distributed.local_irk, keys.device_irk.data(), 16);
        std::memcpy(distributed.remote_irk, keys.phone_irk.data(), 16);
        distributed.remote_ediv = keys.ediv;
        std::memcpy(distributed.remote_rand, keys.rand.data(), 8);
        std::memcpy(distributed.remote_ltk, keys.ltk.data(), 16);
        distributed.Identity_addr_type = 0;
        std::memcpy(distributed.Identity_addr, peer_.data(), 6);
        // The firmware sees encryption enabled first, then the distributed keys; the phone
        // receives the same keys directly.
        post([this, encryption]() mutable {
            if (callbacks.on_encrypt) callbacks.on_encrypt(0, &encryption);
        });
        post([this, distributed]() mutable {
            if (callbacks.on_security_keys) callbacks.on_security_keys(&distributed);
        });
        if (central_) central_->ble_paired(keys);
    });
    return 0;
}

void BleRadio::ble_encrypt(const world::BleKeys& keys) {
    if (!central_) return;
    // The phone resumes encryption with stored keys, which are kept until the firmware answers
    // on_ltk_request with ltk_reply.
    pending_encrypt_ = keys;
    rsi_bt_event_le_ltk_request_t event{};
    std::memcpy(event.dev_addr, peer_.data(), 6);
    event.localediv = keys.ediv;
    std::memcpy(event.localrand, keys.rand.data(), 8);
    after(link_.interval(), [this, event]() mutable {
        post([this, event]() mutable {
            if (callbacks.on_ltk_request) callbacks.on_ltk_request(&event);
        });
    });
}

int32_t BleRadio::ltk_reply(const uint8_t* address, bool positive, const uint8_t* ltk) {
    // A reply needs the connected peer and an outstanding LTK request; each request takes only one
    // reply.
    if (!is_peer(address) || !pending_encrypt_) return RSI_BLE_ERROR_INVALID_PARAMETER;
    const world::BleKeys keys = *pending_encrypt_;
    pending_encrypt_.reset();
    // The reply is accepted only if it is positive and its 16 bytes match the LTK the phone
    // presented; a null key counts as refusal.
    const bool accepted = positive && ltk && std::equal(keys.ltk.begin(), keys.ltk.end(), ltk);
    after(link_.interval(), [this, accepted, keys] {
        if (accepted) {
            rsi_bt_event_encryption_enabled_t encryption{};
            std::memcpy(encryption.dev_addr, peer_.data(), 6);
            encryption.enabled = 1;
            encryption.localediv = keys.ediv;
            post([this, encryption]() mutable {
                if (callbacks.on_encrypt) callbacks.on_encrypt(0, &encryption);
            });
        }
        if (central_) central_->ble_encrypted(accepted);
        // A phone whose key is refused ends the link.
        if (!accepted) drop_connection(0x05);
    });
    return 0;
}

int32_t BleRadio::set_local_irk(const uint8_t* irk) {
    if (!irk) return RSI_BLE_ERROR_INVALID_PARAMETER;
    std::memcpy(local_irk_.data(), irk, 16);
    return 0;
}

// Process 1 adds or replaces an entry, 2 removes one (a missing address is not an error), and 3
// clears the list; any other value is refused.
int32_t BleRadio::resolving_list(uint8_t process, const uint8_t* address, const uint8_t* peer_irk) {
    switch (process) {
        case 1: {
            if (!address || !peer_irk) return RSI_BLE_ERROR_INVALID_PARAMETER;
            // The list holds at most 8 entries, and this check runs before the insert, so
            // replacing an entry already present is also refused once the list is full.
            if (resolving_.size() >= 8) return RSI_BLE_ERROR_BUFFER_FULL;
            world::BleAddress key{};
            std::memcpy(key.data(), address, 6);
            std::array<uint8_t, 16> irk{};
            std::memcpy(irk.data(), peer_irk, 16);
            resolving_[key] = irk;
            return 0;
        }
        case 2: {
            if (!address) return RSI_BLE_ERROR_INVALID_PARAMETER;
            world::BleAddress key{};
            std::memcpy(key.data(), address, 6);
            resolving_.erase(key);
            return 0;
        }
        case 3:
            resolving_.clear();
            return 0;
        default:
            return RSI_BLE_ERROR_INVALID_PARAMETER;
    }
}

}  // namespace sim::nwp
