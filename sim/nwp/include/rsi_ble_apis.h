// The network processor's Bluetooth LE peripheral: its GATT database, advertising, connection control and
// security manager. Every call returns 0 on success. Events come back through the registered callbacks,
// which the SDK calls on its driver thread.
#pragma once

#include <stdint.h>

#include "rsi_bt_common_apis.h"

#ifdef __cplusplus
extern "C" {
#endif

// Length of every dev_addr array in these structs.
#define RSI_DEV_ADDR_LEN 6
// Capacity of the attribute value buffers in the add-attribute and local-value structs.
#define RSI_DEV_ATT_LEN 240
// The total size of rsi_ble_event_write_t. att_value gets 251 − 10 = 241 bytes, after the 6-byte
// address, 2-byte handle, pkt_type and length.
#define RSI_BLE_WRITE_EVENT_SIZE 251

// Status of a refused PHY request: the phone does not support the feature.
#define RSI_BLE_ERROR_UNSUPPORTED_FEATURE 0x4E0C
// Status of a notification while the processor's notification buffer is still in use.
#define RSI_BLE_ERROR_BUFFER_FULL 0x4A0B
// Generic refusals.
#define RSI_BLE_ERROR_INVALID_PARAMETER 0x4E12
#define RSI_BLE_ERROR_NOT_CONNECTED 0x4E02
#define RSI_BLE_ERROR_NO_ATTRIBUTE 0x4A0A

// The 128-bit UUID is split as 4 + 2 + 2 + 8 = 16 bytes.
typedef struct {
    uint32_t data1;
    uint16_t data2;
    uint16_t data3;
    uint8_t data4[8];
} uuid128_t;

typedef struct {
    // Selects which member of val is meaningful.
    uint8_t size;  // 2 or 16
    // Pads size up to 4 bytes so val starts where val128's uint32_t alignment needs it, making the
    // struct 20 bytes.
    uint8_t reserved[3];
    union {
        uint16_t val16;
        uuid128_t val128;
    } val;
} uuid_t;

typedef struct {
    // Same type as the serv_handler field of rsi_ble_req_add_att_t, which names the service an
    // attribute is added to.
    void* serv_handler;
    uint16_t start_handle;
} rsi_ble_resp_add_serv_t;

typedef struct {
    void* serv_handler;
    uint16_t handle;
    uuid_t att_uuid;
    uint8_t property;
    uint8_t config_bitmap;
    // Number of meaningful bytes in data.
    uint16_t data_len;
    uint8_t data[RSI_DEV_ATT_LEN];
} rsi_ble_req_add_att_t;

typedef struct {
    uint16_t handle;
    uint16_t data_len;
    uint8_t data[RSI_DEV_ATT_LEN];
} rsi_ble_resp_local_att_value_t;

// --- Events ---
typedef struct {
    uint8_t dev_addr_type;
    uint8_t dev_addr[RSI_DEV_ADDR_LEN];
    uint16_t status;
} rsi_ble_event_conn_status_t;

// The connection event of rsi_ble_event_conn_status_t plus the negotiated connection parameters.
typedef struct {
    uint8_t dev_addr_type;
    uint8_t dev_addr[RSI_DEV_ADDR_LEN];
    uint16_t status;
    uint16_t conn_interval;
    uint16_t conn_latency;
    uint16_t supervision_timeout;
} rsi_ble_event_enhance_conn_status_t;

typedef struct {
    uint8_t dev_addr[RSI_DEV_ADDR_LEN];
    uint8_t dev_type;
} rsi_ble_event_disconnect_t;

typedef struct {
    uint8_t dev_addr[RSI_DEV_ADDR_LEN];
    uint8_t status;
    uint8_t TxPhy;  // 1: 1M, 2: 2M
    uint8_t RxPhy;
} rsi_ble_event_phy_update_t;

typedef struct {
    uint8_t dev_addr[RSI_DEV_ADDR_LEN];
    uint16_t conn_interval;  // units of 1.25 ms
    uint16_t conn_latency;
    uint16_t timeout;  // units of 10 ms
} rsi_ble_event_conn_update_t;

typedef struct {
    uint8_t dev_addr[RSI_DEV_ADDR_LEN];
    uint16_t MaxTxOctets;
    uint16_t MaxTxTime;
    uint16_t MaxRxOctets;
    uint16_t MaxRxTime;
} rsi_ble_event_data_length_update_t;

typedef struct {
    uint8_t dev_addr[RSI_DEV_ADDR_LEN];
    uint8_t remote_features[8];  // byte 0 bit 0x20: data length extension; byte 1 bit 0x01: 2M PHY
} rsi_ble_event_remote_features_t;

typedef struct {
    uint8_t dev_addr[RSI_DEV_ADDR_LEN];
    // Count of free buffers that more-data requests report.
    uint8_t avail_buf_cnt;
} rsi_ble_event_le_dev_buf_ind_t;

// A write by the phone: pkt_type 2 write request (answered with rsi_ble_gatt_write_response), 0 write
// command; 3 and 4 report notifications and indications the processor sent.
typedef struct {
    uint8_t dev_addr[RSI_DEV_ADDR_LEN];
    // Held as a byte pair rather than uint16_t, so every member is byte-aligned and no padding
    // enters the 251-byte layout.
    uint8_t handle[2];
    uint8_t pkt_type;
    // Number of meaningful bytes in att_value.
    uint8_t length;
    uint8_t att_value[RSI_BLE_WRITE_EVENT_SIZE - 10];
} rsi_ble_event_write_t;

typedef struct {
    uint8_t dev_addr[RSI_DEV_ADDR_LEN];
    uint16_t mtu_size;
} rsi_ble_event_mtu_t;

typedef struct {
    uint8_t dev_addr[RSI_DEV_ADDR_LEN];
    uint16_t handle;
} rsi_ble_set_att_resp_t;

typedef struct {
    uint8_t dev_addr_type;
    uint8_t dev_addr[RSI_DEV_ADDR_LEN];
    uint8_t io_cap;
    uint8_t oob;
    uint8_t auth_req;
    uint8_t min_req_key_size;
    uint8_t ini_key_distribution;
    uint8_t resp_key_distribution;
} rsi_bt_event_smp_resp_t;

typedef struct {
    uint8_t dev_addr[RSI_DEV_ADDR_LEN];
    uint8_t enabled;
    uint8_t sc_enable;
    uint16_t localediv;
    uint8_t localrand[8];
    uint8_t localltk[16];
    uint8_t dev_addr_type;
    // Fills offset 35, so the record's 36 bytes are all named: address 0–5, flags 6–7, localediv
    // 8–9, localrand 10–17, localltk 18–33, address type 34.
    uint8_t padding;
} rsi_bt_event_encryption_enabled_t;

typedef struct {
    uint8_t dev_addr[RSI_DEV_ADDR_LEN];
    uint8_t local_irk[16];
    uint8_t remote_irk[16];
    uint16_t remote_ediv;
    // The preceding 6 + 16 + 16 bytes put remote_ediv at offset 38, already even. The fields after
    // it end exactly at byte 80, with no padding anywhere.
    uint8_t remote_rand[16];
    uint8_t remote_ltk[16];
    uint8_t Identity_addr_type;
    uint8_t Identity_addr[RSI_DEV_ADDR_LEN];
    uint8_t dev_addr_type;
} rsi_bt_event_le_security_keys_t;

typedef struct {
    uint8_t dev_addr[RSI_DEV_ADDR_LEN];
    uint16_t localediv;
    uint8_t localrand[8];
    uint8_t dev_addr_type;
} rsi_bt_event_le_ltk_request_t;

typedef struct {
    uint8_t dev_addr[RSI_DEV_ADDR_LEN];
    uint8_t status;
} rsi_bt_event_smp_failed_t;

#ifdef __cplusplus
// These checks fail the build if a field change alters a layout that is exchanged or stored byte
// for byte.
static_assert(sizeof(rsi_ble_event_write_t) == RSI_BLE_WRITE_EVENT_SIZE,
              "write event as the processor sends it");
static_assert(sizeof(rsi_bt_event_encryption_enabled_t) == 36, "encryption record as stored in a bond");
static_assert(sizeof(rsi_bt_event_le_security_keys_t) == 80, "key record as stored in a bond");
#endif

// --- Callbacks ---
typedef void (*rsi_ble_on_adv_report_event_t)(const uint8_t* report, uint16_t size);
typedef void (*rsi_ble_on_connect_t)(rsi_ble_event_conn_status_t* event);
typedef void (*rsi_ble_on_enhance_connect_t)(rsi_ble_event_enhance_conn_status_t* event);
// The disconnect reason comes as a separate argument, not inside the event.
typedef void (*rsi_ble_on_disconnect_t)(rsi_ble_event_disconnect_t* event, uint16_t reason);
typedef void (*rsi_ble_on_phy_update_complete_t)(rsi_ble_event_phy_update_t* event);
typedef void (*rsi_ble_on_conn_update_complete_t)(rsi_ble_event_conn_update_t* event, uint16_t status);
typedef void (*rsi_ble_on_data_length_update_t)(rsi_ble_event_data_length_update_t* event);
typedef void (*rsi_ble_on_remote_features_t)(rsi_ble_event_remote_features_t* event);
typedef void (*rsi_ble_on_le_more_data_req_t)(rsi_ble_event_le_dev_buf_ind_t* event);
// event_id comes alongside the write event itself. pkt_type inside the event tells which kind of
// write it is.
typedef void (*rsi_ble_on_gatt_write_event_t)(uint16_t event_id, rsi_ble_event_write_t* event);
typedef void (*rsi_ble_on_mtu_event_t)(rsi_ble_event_mtu_t* event);
typedef void (*rsi_ble_on_event_indication_confirmation_t)(uint16_t status, rsi_ble_set_att_resp_t* event);
typedef void (*rsi_bt_on_smp_request_t)(rsi_bt_event_smp_resp_t* event);
typedef void (*rsi_bt_on_smp_response_t)(rsi_bt_event_smp_resp_t* event);
// The failure status comes both as an argument and in the event's own status byte.
typedef void (*rsi_bt_on_smp_failed_t)(uint16_t status, rsi_bt_event_smp_failed_t* event);
typedef void (*rsi_bt_on_encrypt_started_t)(uint16_t status, rsi_bt_event_encryption_enabled_t* event);
typedef void (*rsi_bt_on_le_ltk_req_event_t)(rsi_bt_event_le_ltk_request_t* event);
typedef void (*rsi_bt_on_le_security_keys_t)(rsi_bt_event_le_security_keys_t* event);

// Absent callbacks (null) are not called.
int32_t rsi_ble_gap_register_callbacks(rsi_ble_on_adv_report_event_t on_adv_report,
                                       rsi_ble_on_connect_t on_connect, rsi_ble_on_disconnect_t on_disconnect,
                                       rsi_ble_on_phy_update_complete_t on_phy_update,
                                       rsi_ble_on_conn_update_complete_t on_conn_update,
                                       rsi_ble_on_enhance_connect_t on_enhance_connect);
// Registers the remote-features, more-data and data-length callbacks, which
// rsi_ble_gap_register_callbacks does not take.
int32_t rsi_ble_gap_extended_register_callbacks(rsi_ble_on_remote_features_t on_remote_features,
                                                rsi_ble_on_le_more_data_req_t on_more_data,
                                                rsi_ble_on_data_length_update_t on_data_length_update);
int32_t rsi_ble_smp_register_callbacks(rsi_bt_on_smp_request_t on_request,
                                       rsi_bt_on_smp_response_t on_response, rsi_bt_on_smp_failed_t on_failed,
                                       rsi_bt_on_encrypt_started_t on_encrypt,
                                       rsi_bt_on_le_ltk_req_event_t on_ltk_request,
                                       rsi_bt_on_le_security_keys_t on_security_keys);
int32_t rsi_ble_gatt_register_callbacks(
    rsi_ble_on_gatt_write_event_t on_write, rsi_ble_on_mtu_event_t on_mtu,
    rsi_ble_on_event_indication_confirmation_t on_indication_confirmation);

// --- GATT database ---
int32_t rsi_ble_add_service(uuid_t service_uuid, rsi_ble_resp_add_serv_t* response);
// Adds the attribute to the service named by its serv_handler.
int32_t rsi_ble_add_attribute(rsi_ble_req_add_att_t* attribute);
int32_t rsi_ble_get_local_att_value(uint16_t handle, rsi_ble_resp_local_att_value_t* value);
// Replaces the stored value of the local attribute at handle with data_len bytes.
int32_t rsi_ble_set_local_att_value(uint16_t handle, uint16_t data_len, const uint8_t* data);

// --- Advertising ---
int32_t rsi_ble_set_random_address_with_value(const uint8_t* random_address);
int32_t rsi_ble_set_advertise_data(const uint8_t* data, uint16_t data_len);
// What an active scanner gets in answer to its scan request, at most 31 bytes.
int32_t rsi_ble_set_scan_response_data(const uint8_t* data, uint8_t data_len);
// Connectable undirected advertising with the processor's default interval and channels.
int32_t rsi_ble_start_advertising(void);
int32_t rsi_ble_start_advertising_with_values(uint8_t status, uint8_t adv_type, uint8_t filter_type,
                                              uint8_t direct_addr_type, const uint8_t* direct_addr,
                                              uint16_t adv_int_min, uint16_t adv_int_max,
                                              uint8_t own_addr_type, uint8_t adv_channel_map);
int32_t rsi_ble_stop_advertising(void);
// The processor's LE state: RSI_BLE_STATE_* bits.
#define RSI_BLE_STATE_ADVERTISING 0x01
// The bits can combine: a state with both bits set reads 0x05.
#define RSI_BLE_STATE_CONNECTED 0x04
// Writes the RSI_BLE_STATE_* bit mask to resp.
int32_t rsi_ble_get_device_state(uint8_t* resp);

// --- Connection ---
int32_t rsi_ble_disconnect(const uint8_t* remote_dev_address);
int32_t rsi_ble_mtu_exchange_event(const uint8_t* remote_dev_address, uint8_t mtu_size);
int32_t rsi_ble_conn_params_update(const uint8_t* remote_dev_address, uint16_t min_int, uint16_t max_int,
                                   uint16_t latency, uint16_t timeout);
int32_t rsi_ble_set_data_len(const uint8_t* remote_dev_address, uint16_t tx_octets, uint16_t tx_time);
// Both directions are requested together.
int32_t rsi_ble_setphy(const uint8_t* remote_dev_address, uint8_t tx_phy, uint8_t rx_phy, uint16_t coded_phy);
int32_t rsi_ble_set_wo_resp_notify_buf_info(const uint8_t* remote_dev_address, uint8_t buf_mode,
                                            uint8_t buf_cnt);

// --- Values to and from the phone ---
int32_t rsi_ble_notify_value(const uint8_t* remote_dev_address, uint16_t handle, uint16_t data_len,
                             const uint8_t* data);
int32_t rsi_ble_indicate_value(const uint8_t* remote_dev_address, uint16_t handle, uint16_t data_len,
                               const uint8_t* data);
// Takes only the phone's address, with no handle or value.
int32_t rsi_ble_indicate_confirm(const uint8_t* remote_dev_address);
int32_t rsi_ble_gatt_write_response(const uint8_t* remote_dev_address, uint8_t type);
// Answers the phone's pending request (`opcode`, on `handle`) with an ATT error.
int32_t rsi_ble_att_error_response(const uint8_t* remote_dev_address, uint16_t handle, uint8_t opcode,
                                   uint8_t error_code);

// --- Security ---
int32_t rsi_ble_smp_pair_response(const uint8_t* remote_dev_address, uint8_t io_capability, uint8_t mitm_req);
// reply_type bit 0: positive; the key is ignored on a negative reply.
int32_t rsi_ble_ltk_req_reply(const uint8_t* remote_dev_address, uint8_t reply_type, const uint8_t* ltk);
// Sets the 16-byte local IRK, the same size as the IRK fields in the security-keys event.
int32_t rsi_ble_set_local_irk_value(const uint8_t* irk);
int32_t rsi_ble_get_resolving_list_size(uint8_t* size);
// process_type 1 adds, 2 removes, 3 clears.
int32_t rsi_ble_resolvlist(uint8_t process_type, uint8_t remote_dev_addr_type,
                           const uint8_t* remote_dev_address, const uint8_t* peer_irk,
                           const uint8_t* local_irk);
int32_t rsi_ble_set_addr_resolution_enable(uint8_t enable, uint16_t timeout);
// privacy_mode applies to the one peer given by its address type and address.
int32_t rsi_ble_set_privacy_mode(uint8_t remote_dev_addr_type, const uint8_t* remote_dev_address,
                                 uint8_t privacy_mode);

#ifdef __cplusplus
}
#endif
