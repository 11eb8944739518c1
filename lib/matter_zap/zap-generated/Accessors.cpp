/*
 * Reads and writes single attributes of the Identify, Groups, On/Off and General Commissioning
 * clusters through emberAfReadAttribute and emberAfWriteAttribute, passing each value as raw
 * bytes. The get_number and set_number templates pack and unpack numbers byte by byte, least
 * significant first. Booleans are one byte, and the nullable StartUpOnOff uses 0xFF as its null.
 * Each accessor fixes the cluster id, the attribute id and, for writes, the attribute type, and
 * returns the store's status unchanged.
 */
#include "Accessors.h"

namespace chip {
namespace app {
namespace Clusters {

namespace {

// Reads sizeof(T) bytes into a zeroed buffer and assembles them least significant byte first: for
// uint16_t, bytes 0x2C 0x01 give 0x012C = 300. On a failed read, *value is not touched.
template <class T>
Status get_number(EndpointId endpoint, ClusterId cluster, AttributeId attribute, T* value) {
    uint8_t bytes[sizeof(T)] = {};
    Status status = emberAfReadAttribute(endpoint, cluster, attribute, bytes, sizeof bytes);
    if (status != Status::Success) return status;
    T v = 0;
    for (size_t i = 0; i < sizeof(T); ++i)
        v = static_cast<T>(v | static_cast<T>(static_cast<T>(bytes[i]) << (8 * i)));
    *value = v;
    return Status::Success;
}

// Splits value into sizeof(T) bytes, least significant first, the reverse of get_number: uint16_t
// 300 becomes 0x2C 0x01. The shift is done in uint64_t, so it reaches every byte of any T up to 8
// bytes.
template <class T>
Status set_number(EndpointId endpoint, ClusterId cluster, AttributeId attribute, T value,
                  EmberAfAttributeType type) {
    uint8_t bytes[sizeof(T)];
    for (size_t i = 0; i < sizeof(T); ++i)
        bytes[i] = static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * i));
    return emberAfWriteAttribute(endpoint, cluster, attribute, bytes, type);
}

// Any nonzero stored byte reads as true, and *value is set only on success.
Status get_bool(EndpointId endpoint, ClusterId cluster, AttributeId attribute, bool* value) {
    uint8_t v = 0;
    Status status = get_number(endpoint, cluster, attribute, &v);
    if (status == Status::Success) *value = v != 0;
    return status;
}
// Written as one byte, 1 or 0, with the boolean attribute type.
Status set_bool(EndpointId endpoint, ClusterId cluster, AttributeId attribute, bool value) {
    return set_number<uint8_t>(endpoint, cluster, attribute, value ? 1 : 0, ZCL_BOOLEAN_ATTRIBUTE_TYPE);
}

// Cluster ids used below; attribute ids are written inline at each accessor.
constexpr ClusterId kIdentify = 0x0003, kGroups = 0x0004, kOnOff = 0x0006, kGeneralCommissioning = 0x0030;

}  // namespace

Status Identify::Attributes::IdentifyTime::Get(EndpointId endpoint, uint16_t* value) {
    return get_number(endpoint, kIdentify, 0x0000, value);
}
Status Identify::Attributes::IdentifyTime::Set(EndpointId endpoint, uint16_t value) {
    return set_number(endpoint, kIdentify, 0x0000, value, ZCL_INT16U_ATTRIBUTE_TYPE);
}
Status Identify::Attributes::IdentifyType::Set(EndpointId endpoint, uint8_t value) {
    return set_number(endpoint, kIdentify, 0x0001, value, ZCL_ENUM8_ATTRIBUTE_TYPE);
}
Status Groups::Attributes::NameSupport::Set(EndpointId endpoint, uint8_t value) {
    return set_number(endpoint, kGroups, 0x0000, value, ZCL_BITMAP8_ATTRIBUTE_TYPE);
}
Status Groups::Attributes::FeatureMap::Set(EndpointId endpoint, uint32_t value) {
    return set_number(endpoint, kGroups, 0xFFFC, value, ZCL_BITMAP32_ATTRIBUTE_TYPE);
}
Status OnOff::Attributes::OnOff::Get(EndpointId endpoint, bool* value) {
    return get_bool(endpoint, kOnOff, 0x0000, value);
}
Status OnOff::Attributes::OnOff::Set(EndpointId endpoint, bool value) {
    return set_bool(endpoint, kOnOff, 0x0000, value);
}
Status OnOff::Attributes::GlobalSceneControl::Get(EndpointId endpoint, bool* value) {
    return get_bool(endpoint, kOnOff, 0x4000, value);
}
Status OnOff::Attributes::GlobalSceneControl::Set(EndpointId endpoint, bool value) {
    return set_bool(endpoint, kOnOff, 0x4000, value);
}
Status OnOff::Attributes::OnTime::Get(EndpointId endpoint, uint16_t* value) {
    return get_number(endpoint, kOnOff, 0x4001, value);
}
Status OnOff::Attributes::OnTime::Set(EndpointId endpoint, uint16_t value) {
    return set_number(endpoint, kOnOff, 0x4001, value, ZCL_INT16U_ATTRIBUTE_TYPE);
}
Status OnOff::Attributes::OffWaitTime::Get(EndpointId endpoint, uint16_t* value) {
    return get_number(endpoint, kOnOff, 0x4002, value);
}
Status OnOff::Attributes::OffWaitTime::Set(EndpointId endpoint, uint16_t value) {
    return set_number(endpoint, kOnOff, 0x4002, value, ZCL_INT16U_ATTRIBUTE_TYPE);
}
// A stored 0xFF reads as null, and any other byte becomes the enum value with isNull false.
// value.value is assigned even for null, as the enum cast of 0xFF.
Status OnOff::Attributes::StartUpOnOff::Get(EndpointId endpoint,
                                            DataModel::Nullable<Clusters::OnOff::StartUpOnOffEnum>& value) {
    uint8_t v = 0xFF;
    Status status = get_number(endpoint, kOnOff, 0x4003, &v);
    if (status != Status::Success) return status;
    value.isNull = v == 0xFF;
    value.value = static_cast<Clusters::OnOff::StartUpOnOffEnum>(v);
    return Status::Success;
}
Status OnOff::Attributes::StartUpOnOff::Set(EndpointId endpoint, Clusters::OnOff::StartUpOnOffEnum value) {
    return set_number(endpoint, kOnOff, 0x4003, static_cast<uint8_t>(value), ZCL_ENUM8_ATTRIBUTE_TYPE);
}
// Writes the same 0xFF byte that Get reads back as null.
Status OnOff::Attributes::StartUpOnOff::SetNull(EndpointId endpoint) {
    return set_number<uint8_t>(endpoint, kOnOff, 0x4003, 0xFF, ZCL_ENUM8_ATTRIBUTE_TYPE);
}
Status OnOff::Attributes::FeatureMap::Get(EndpointId endpoint, uint32_t* value) {
    return get_number(endpoint, kOnOff, 0xFFFC, value);
}
Status GeneralCommissioning::Attributes::Breadcrumb::Set(EndpointId endpoint, uint64_t value) {
    return set_number(endpoint, kGeneralCommissioning, 0x0000, value, ZCL_INT64U_ATTRIBUTE_TYPE);
}

}  // namespace Clusters
}  // namespace app
}  // namespace chip
