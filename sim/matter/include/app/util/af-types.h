// The generated data-model configuration's shapes: attributes with their metadata, clusters, endpoint
// types and device types. The application's generated tables fill them; the attribute store reads them.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace chip {

using EndpointId = uint16_t;
using ClusterId = uint32_t;
using AttributeId = uint32_t;
using CommandId = uint32_t;
using EventId = uint32_t;
using DeviceTypeId = uint32_t;
using FabricIndex = uint8_t;
using NodeId = uint64_t;
using FabricId = uint64_t;
using VendorId = uint16_t;

inline constexpr EndpointId kInvalidEndpointId = 0xFFFF;
inline constexpr CommandId kInvalidCommandId = 0xFFFFFFFF;

namespace app {
// One attribute of one cluster instance.
struct ConcreteAttributePath {
    ConcreteAttributePath() = default;
    ConcreteAttributePath(EndpointId endpoint, ClusterId cluster, AttributeId attribute)
        : mEndpointId(endpoint), mClusterId(cluster), mAttributeId(attribute) {}
    EndpointId mEndpointId = 0;
    ClusterId mClusterId = 0;
    AttributeId mAttributeId = 0;
};
struct ConcreteCommandPath {
    EndpointId mEndpointId = 0;
    ClusterId mClusterId = 0;
    CommandId mCommandId = 0;
};
}  // namespace app

}  // namespace chip

// Attribute types, as the data model's type ids.
enum EmberAfAttributeType : uint8_t {
    ZCL_BOOLEAN_ATTRIBUTE_TYPE = 0x10,
    ZCL_BITMAP8_ATTRIBUTE_TYPE = 0x18,
    ZCL_BITMAP32_ATTRIBUTE_TYPE = 0x1B,
    ZCL_INT8U_ATTRIBUTE_TYPE = 0x20,
    ZCL_INT16U_ATTRIBUTE_TYPE = 0x21,
    ZCL_INT32U_ATTRIBUTE_TYPE = 0x23,
    ZCL_INT64U_ATTRIBUTE_TYPE = 0x27,
    ZCL_ENUM8_ATTRIBUTE_TYPE = 0x30,
    ZCL_CHAR_STRING_ATTRIBUTE_TYPE = 0x42,
    ZCL_LONG_CHAR_STRING_ATTRIBUTE_TYPE = 0x44,
    ZCL_ARRAY_ATTRIBUTE_TYPE = 0x48,
    ZCL_STRUCT_ATTRIBUTE_TYPE = 0x4C,
    ZCL_FABRIC_IDX_ATTRIBUTE_TYPE = 0x52,
    ZCL_VENDOR_ID_ATTRIBUTE_TYPE = 0xD5,
};

// Attribute flags.
enum : uint8_t {
    ATTRIBUTE_MASK_WRITABLE = 0x01,
    ATTRIBUTE_MASK_NONVOLATILE = 0x02,
    ATTRIBUTE_MASK_MIN_MAX = 0x04,
    ATTRIBUTE_MASK_EXTERNAL_STORAGE = 0x08,
    ATTRIBUTE_MASK_SINGLETON = 0x10,
    ATTRIBUTE_MASK_NULLABLE = 0x20,
};

struct EmberAfAttributeMinMaxValue {
    uint32_t defaultValue;
    uint32_t minValue;
    uint32_t maxValue;
};

struct EmberAfAttributeMetadata {
    chip::AttributeId attributeId;
    EmberAfAttributeType attributeType;
    uint16_t size;
    uint8_t mask;
    uint32_t defaultValue;                      // for numbers; strings default to empty
    const EmberAfAttributeMinMaxValue* minMax;  // with ATTRIBUTE_MASK_MIN_MAX

    bool IsExternal() const { return (mask & ATTRIBUTE_MASK_EXTERNAL_STORAGE) != 0; }
    bool IsNullable() const { return (mask & ATTRIBUTE_MASK_NULLABLE) != 0; }
    bool IsWritable() const { return (mask & ATTRIBUTE_MASK_WRITABLE) != 0; }
    bool IsNonVolatile() const { return (mask & ATTRIBUTE_MASK_NONVOLATILE) != 0; }
    bool IsSingleton() const { return (mask & ATTRIBUTE_MASK_SINGLETON) != 0; }
};

// Cluster functions the generated tables name.
enum : uint8_t {
    CLUSTER_MASK_SERVER = 0x40,
    CLUSTER_MASK_INIT_FUNCTION = 0x01,
    CLUSTER_MASK_ATTRIBUTE_CHANGED_FUNCTION = 0x02,
    CLUSTER_MASK_SHUTDOWN_FUNCTION = 0x10,
};

struct EmberAfCluster {
    chip::ClusterId clusterId;
    const EmberAfAttributeMetadata* attributes;
    uint16_t attributeCount;
    uint16_t clusterSize;  // RAM bytes of its attributes kept here
    uint8_t mask;
    const chip::CommandId* acceptedCommandList;   // ends with kInvalidCommandId; null for none
    const chip::CommandId* generatedCommandList;  // ends with kInvalidCommandId; null for none
    const chip::EventId* eventList;
    uint16_t eventCount;
};

struct EmberAfDeviceType {
    chip::DeviceTypeId deviceId;
    uint8_t deviceVersion;
};

struct EmberAfEndpointType {
    const EmberAfCluster* cluster;
    uint8_t clusterCount;
    uint16_t endpointSize;
};

// One fixed endpoint of the generated configuration.
struct EmberAfDefinedEndpoint {
    chip::EndpointId endpoint;
    const EmberAfEndpointType* endpointType;
    const EmberAfDeviceType* deviceTypes;
    uint8_t deviceTypeCount;
    chip::EndpointId parentEndpointId;
    bool enabled;
};

// The application's generated configuration (defined in its zap-generated sources).
extern const EmberAfDefinedEndpoint* const gFixedEndpoints;
extern const uint16_t gFixedEndpointCount;
