// Bluetooth LE in the device's surroundings: the air between the device's peripheral and a phone, and the
// phone itself.
//
// The device's network processor offers itself as the BlePeripheral of the air while it exists; a Phone
// scans, connects and speaks ATT to it. Every packet takes air time: a PDU waits for the connection's next
// event when the air is idle, is cut into fragments of the negotiated data length, and each fragment and its
// acknowledgement take their bytes' time at the PHY's rate plus the inter-frame spaces.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "sim/time.h"

namespace sim::world {

using BleBytes = std::vector<uint8_t>;
// An address, least significant byte first (as it goes over the air).
using BleAddress = std::array<uint8_t, 6>;
std::string ble_address_text(const BleAddress& address);  // "AA:BB:CC:DD:EE:FF", most significant first

struct BleAdvertisement {
    uint8_t type = 0;  // 0x80 undirected connectable, 0x84 directed towards `target`
    BleAddress address{};
    uint8_t own_address_type = 0;
    BleAddress target{};
    BleBytes data;
    BleBytes scan_response;  // what an active scan gets besides
};

// Advertising data read as a scanner does: a sequence of (length, type, bytes) structures.
// The bytes of the first structure of `type` in `data`, or nullopt; a malformed sequence ends the search.
std::optional<BleBytes> ble_ad_structure(const BleBytes& data, uint8_t type);
// The complete local name (type 0x09), if given.
std::optional<std::string> ble_ad_local_name(const BleBytes& data);

// An iBeacon frame: manufacturer data of company 0x004C, type 0x02, length 0x15.
struct IBeacon {
    std::array<uint8_t, 16> uuid{};  // in text order, most significant first
    uint16_t major = 0;
    uint16_t minor = 0;
    int8_t measured_power = 0;  // dBm at 1 m
};
std::optional<IBeacon> ble_ad_ibeacon(const BleBytes& data);

// Bonding material both sides keep after a Just Works pairing.
struct BleKeys {
    std::array<uint8_t, 16> ltk{};
    std::array<uint8_t, 8> rand{};
    uint16_t ediv = 0;
    std::array<uint8_t, 16> device_irk{};
    std::array<uint8_t, 16> phone_irk{};
};

struct BleFeatures {
    bool data_length_extension = true;
    bool phy_2m = true;
};

// The state of one connection, shared by both ends, and its air time.
class BleLink {
  public:
    static constexpr uint16_t kDefaultDataLength = 27;
    Time started = 0;
    uint16_t interval_units = 24;  // 1.25 ms each (30 ms until the peripheral asks for another)
    uint16_t latency = 0;
    uint16_t timeout_units = 500;
    bool phy_2m = false;
    uint16_t data_length = kDefaultDataLength;  // link-layer payload octets per packet
    uint16_t mtu = 23;

    Time interval() const { return us(1250) * interval_units; }
    // When a PDU of `size` bytes handed to the radio now arrives at the other end; the air is busy until
    // then.
    Time transmit(Time now, size_t size);
    // Bytes per second the air can carry at this interval, PHY and data length (one direction, full events).
    double capacity() const;

  private:
    Time packet_time(size_t payload) const;
    Time busy_until_ = 0;
};

class BleCentral;

// The device's side, as the phone sees it through the air.
class BlePeripheral {
  public:
    virtual ~BlePeripheral() = default;
    virtual std::optional<BleAdvertisement> advertisement() const = 0;
    // A connection request; false when the device does not accept it (not advertising, or directed to
    // another phone).
    virtual bool ble_connect(BleCentral& central, const BleAddress& address, uint8_t address_type,
                             BleFeatures features) = 0;
    // An ATT PDU from the phone, handed to the air.
    virtual void ble_att(const BleBytes& pdu) = 0;
    virtual void ble_disconnect() = 0;
    // The phone asks for Just Works pairing (with bonding).
    virtual void ble_pair() = 0;
    // A bonded phone starts encryption with the keys it kept.
    virtual void ble_encrypt(const BleKeys& keys) = 0;
    virtual BleLink* ble_link() = 0;
};

// The phone's side, as the device sees it.
class BleCentral {
  public:
    virtual ~BleCentral() = default;
    // The strength at which the device receives this phone, in dBm.
    virtual int8_t ble_rssi() const { return -60; }
    virtual void ble_att(const BleBytes& pdu) = 0;
    virtual void ble_disconnected(uint8_t reason) = 0;
    // Pairing ended: keys on success.
    virtual void ble_paired(std::optional<BleKeys> keys) = 0;
    // Encryption with stored keys: accepted or refused.
    virtual void ble_encrypted(bool accepted) = 0;
};

// The one peripheral in the air (the device's), or none.
class BleAir {
  public:
    static BlePeripheral* peripheral();
    static void set_peripheral(BlePeripheral* peripheral);
};

// ATT opcodes and error codes the phone and the device speak.
namespace att {
constexpr uint8_t kErrorRsp = 0x01, kMtuReq = 0x02, kMtuRsp = 0x03, kFindInfoReq = 0x04, kFindInfoRsp = 0x05,
                  kReadByTypeReq = 0x08, kReadByTypeRsp = 0x09, kReadReq = 0x0A, kReadRsp = 0x0B,
                  kReadBlobReq = 0x0C, kReadBlobRsp = 0x0D, kReadByGroupReq = 0x10, kReadByGroupRsp = 0x11,
                  kWriteReq = 0x12, kWriteRsp = 0x13, kNotify = 0x1B, kIndicate = 0x1D, kConfirm = 0x1E,
                  kWriteCmd = 0x52;
constexpr uint8_t kInvalidHandle = 0x01, kReadNotPermitted = 0x02, kWriteNotPermitted = 0x03,
                  kInvalidPdu = 0x04, kInvalidOffset = 0x07, kAttributeNotFound = 0x0A,
                  kAttributeNotLong = 0x0B, kInvalidLength = 0x0D, kRequestNotSupported = 0x06,
                  kUnlikely = 0x0E;
}  // namespace att

// How a phone connects: the MTU it offers (the exchange follows the connection at once), and its features.
struct BleConnectOptions {
    uint16_t mtu = 247;
    bool exchange_mtu = true;
    BleFeatures features;
};

// A phone: scans, connects, discovers, reads, writes, subscribes and pairs. Its calls are made from an
// actor and wait in virtual time for the device's answer (false or nullopt when none came in time).
class Phone : public BleCentral {
  public:
    struct Characteristic {
        uint16_t declaration = 0;
        uint8_t properties = 0;
        uint16_t value_handle = 0;
        BleBytes uuid;  // 2 or 16 bytes, as on the air (least significant first)
        uint16_t cccd = 0;
    };
    struct Service {
        uint16_t start = 0, end = 0;
        BleBytes uuid;
        std::vector<Characteristic> characteristics;
    };
    struct Received {
        Time time;
        uint16_t handle;
        BleBytes value;
        bool indication;
    };

    explicit Phone(BleAddress address = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66});
    ~Phone() override;
    const BleAddress& address() const { return address_; }
    // How strongly the device hears this phone (its distance, as the device measures it).
    void set_rssi(int8_t dbm) { rssi_ = dbm; }
    int8_t ble_rssi() const override { return rssi_; }

    std::optional<BleAdvertisement> scan(Time timeout = ms(500));
    bool connect(BleConnectOptions options = {}, Time timeout = seconds(2));
    bool connected() const { return connected_; }
    void disconnect();
    // Sends an MTU request and waits for the answer (the negotiated MTU).
    std::optional<uint16_t> exchange_mtu(uint16_t mtu, Time timeout = seconds(2));
    bool discover(Time timeout = seconds(5));
    const std::vector<Service>& services() const { return services_; }
    const Characteristic* find(const BleBytes& service_uuid, size_t index) const;
    // Reads a value (with read blob for the rest of a long one). On an ATT error: nullopt, error() says it.
    std::optional<BleBytes> read(uint16_t handle, Time timeout = seconds(2));
    // A write request: true on the write response; false on an error or time-out.
    bool write(uint16_t handle, const BleBytes& value, Time timeout = seconds(5));
    void write_command(uint16_t handle, const BleBytes& value);
    // Starts a write request without waiting; write_answered() tells when its answer came.
    void write_async(uint16_t handle, const BleBytes& value);
    bool write_answered() const { return !pending_; }
    bool subscribe(const Characteristic& characteristic, bool indicate, Time timeout = seconds(5));
    // Indications are confirmed unless this is set.
    void set_confirm_indications(bool confirm) { confirm_ = confirm; }
    std::vector<Received>& received() { return received_; }
    uint8_t error() const { return error_; }
    uint64_t writes_answered() const { return writes_answered_; }

    // Just Works pairing with bonding; true when keys were distributed.
    bool pair(Time timeout = seconds(5));
    // A pairing started and abandoned: the phone leaves in the middle.
    void pair_and_vanish();
    const std::optional<BleKeys>& keys() const { return keys_; }
    void forget_keys() { keys_.reset(); }
    // Keys kept from an earlier pairing (a phone outlives a restart of the device).
    void remember_keys(const BleKeys& keys) { keys_ = keys; }
    // Encrypts with the stored keys (a bonded phone reconnecting): true when accepted.
    bool encrypt(Time timeout = seconds(2));

    // Raw PDUs, for misbehaviour.
    void send_pdu(const BleBytes& pdu);
    std::optional<BleBytes> request(const BleBytes& pdu, Time timeout = seconds(5));

    // BleCentral
    void ble_att(const BleBytes& pdu) override;
    void ble_disconnected(uint8_t reason) override;
    void ble_paired(std::optional<BleKeys> keys) override;
    void ble_encrypted(bool accepted) override;

  private:
    BlePeripheral* peer() const;
    BleAddress address_;
    int8_t rssi_ = -60;
    uint16_t mtu_ = 247;  // what this phone answers a device's MTU request with
    bool connected_ = false;
    bool confirm_ = true;
    std::vector<Service> services_;
    std::optional<BleBytes> response_;  // the answer to the request under way
    uint8_t pending_ = 0;               // opcode of the request under way (0: none)
    uint8_t error_ = 0;
    uint64_t writes_answered_ = 0;
    std::vector<Received> received_;
    std::optional<BleKeys> keys_;
    std::optional<bool> pairing_result_;
    std::optional<bool> encrypt_result_;
};

}  // namespace sim::world
