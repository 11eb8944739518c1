// Endpoint 0, the root node, and endpoint 1, an On/Off Plug-in Unit: their clusters, every attribute with
// type, size, flags and default, the accepted and generated commands and the events.
#include "endpoint_config.h"

#include <array>

namespace {

// Terminates every accepted and generated command list, since those lists are passed as bare
// pointers with no count; event lists have no terminator and take an explicit count instead.
constexpr chip::CommandId kEnd = chip::kInvalidCommandId;
// One- and two-letter names for the attribute mask bits used in the tables below; E marks a value
// kept outside these tables, which ram_of counts as taking no bytes.
constexpr uint8_t E = ATTRIBUTE_MASK_EXTERNAL_STORAGE;
constexpr uint8_t W = ATTRIBUTE_MASK_WRITABLE;
constexpr uint8_t N = ATTRIBUTE_MASK_NONVOLATILE;
constexpr uint8_t M = ATTRIBUTE_MASK_MIN_MAX;
constexpr uint8_t S = ATTRIBUTE_MASK_SINGLETON;
constexpr uint8_t Nu = ATTRIBUTE_MASK_NULLABLE;

// The bounds record for On/Off attribute 0x4003, the only entry carrying the M flag and a non-null
// last field: default 0, lowest 0, highest 2.
constexpr EmberAfAttributeMinMaxValue kStartUpOnOffRange{0, 0, 2};

// Each row gives attribute id, type, size in bytes, mask, default and bounds pointer. Arrays and
// structs have size 0 and are external, so they take no RAM here. Descriptor is entirely external,
// contributes 0 bytes and is shared by both endpoints.
constexpr EmberAfAttributeMetadata kDescriptor[] = {
    {0x0000, ZCL_ARRAY_ATTRIBUTE_TYPE, 0, E, 0, nullptr},
    {0x0001, ZCL_ARRAY_ATTRIBUTE_TYPE, 0, E, 0, nullptr},
    {0x0002, ZCL_ARRAY_ATTRIBUTE_TYPE, 0, E, 0, nullptr},
    {0x0003, ZCL_ARRAY_ATTRIBUTE_TYPE, 0, E, 0, nullptr},
    {0xFFFC, ZCL_BITMAP32_ATTRIBUTE_TYPE, 4, E, 0, nullptr},
    {0xFFFD, ZCL_INT16U_ATTRIBUTE_TYPE, 2, E, 0, nullptr},
};
constexpr EmberAfAttributeMetadata kAccessControl[] = {
    {0x0000, ZCL_ARRAY_ATTRIBUTE_TYPE, 0, W | E, 0, nullptr},
    {0x0002, ZCL_INT16U_ATTRIBUTE_TYPE, 2, E, 0, nullptr},
    {0x0003, ZCL_INT16U_ATTRIBUTE_TYPE, 2, E, 0, nullptr},
    {0x0004, ZCL_INT16U_ATTRIBUTE_TYPE, 2, E, 0, nullptr},
    {0xFFFC, ZCL_BITMAP32_ATTRIBUTE_TYPE, 4, 0, 0, nullptr},
    {0xFFFD, ZCL_INT16U_ATTRIBUTE_TYPE, 2, E, 0, nullptr},
};
// String sizes include their length prefix: 33 is one length byte plus 32 characters, and 258 is
// two length bytes plus 256. Only 0x0005, 0x0010, 0xFFFC and 0xFFFD lack E, giving 33 + 1 + 4 + 2
// = 40 bytes.
constexpr EmberAfAttributeMetadata kBasicInformation[] = {
    {0x0000, ZCL_INT16U_ATTRIBUTE_TYPE, 2, E | S, 0, nullptr},
    {0x0001, ZCL_CHAR_STRING_ATTRIBUTE_TYPE, 33, E | S, 0, nullptr},
    {0x0002, ZCL_VENDOR_ID_ATTRIBUTE_TYPE, 2, E | S, 0, nullptr},
    {0x0003, ZCL_CHAR_STRING_ATTRIBUTE_TYPE, 33, E | S, 0, nullptr},
    {0x0004, ZCL_INT16U_ATTRIBUTE_TYPE, 2, E | S, 0, nullptr},
    {0x0005, ZCL_CHAR_STRING_ATTRIBUTE_TYPE, 33, W | N | S, 0, nullptr},
    {0x0006, ZCL_CHAR_STRING_ATTRIBUTE_TYPE, 3, W | E | S, 0, nullptr},
    {0x0007, ZCL_INT16U_ATTRIBUTE_TYPE, 2, E | S, 0, nullptr},
    {0x0008, ZCL_CHAR_STRING_ATTRIBUTE_TYPE, 65, E | S, 0, nullptr},
    {0x0009, ZCL_INT32U_ATTRIBUTE_TYPE, 4, E | S, 0, nullptr},
    {0x000A, ZCL_CHAR_STRING_ATTRIBUTE_TYPE, 65, E | S, 0, nullptr},
    {0x000B, ZCL_CHAR_STRING_ATTRIBUTE_TYPE, 17, E | S, 0, nullptr},
    {0x000C, ZCL_CHAR_STRING_ATTRIBUTE_TYPE, 33, E | S, 0, nullptr},
    {0x000D, ZCL_LONG_CHAR_STRING_ATTRIBUTE_TYPE, 258, E | S, 0, nullptr},
    {0x000E, ZCL_CHAR_STRING_ATTRIBUTE_TYPE, 65, E | S, 0, nullptr},
    {0x000F, ZCL_CHAR_STRING_ATTRIBUTE_TYPE, 33, E | S, 0, nullptr},
    {0x0010, ZCL_BOOLEAN_ATTRIBUTE_TYPE, 1, W | N | S, 0, nullptr},
    {0x0012, ZCL_CHAR_STRING_ATTRIBUTE_TYPE, 33, E | S, 0, nullptr},
    {0x0013, ZCL_STRUCT_ATTRIBUTE_TYPE, 0, E, 0, nullptr},
    {0x0015, ZCL_INT32U_ATTRIBUTE_TYPE, 4, E | S, 0, nullptr},
    {0x0016, ZCL_INT16U_ATTRIBUTE_TYPE, 2, E | S, 0, nullptr},
    {0xFFFC, ZCL_BITMAP32_ATTRIBUTE_TYPE, 4, 0, 0, nullptr},
    {0xFFFD, ZCL_INT16U_ATTRIBUTE_TYPE, 2, S, 4, nullptr},
};
// Only 0x0000 (8 bytes), 0xFFFC and 0xFFFD live in RAM here, 14 bytes in all.
constexpr EmberAfAttributeMetadata kGeneralCommissioning[] = {
    {0x0000, ZCL_INT64U_ATTRIBUTE_TYPE, 8, W, 0, nullptr},
    {0x0001, ZCL_STRUCT_ATTRIBUTE_TYPE, 0, E, 0, nullptr},
    {0x0002, ZCL_ENUM8_ATTRIBUTE_TYPE, 1, E, 0, nullptr},
    {0x0003, ZCL_ENUM8_ATTRIBUTE_TYPE, 1, E, 0, nullptr},
    {0x0004, ZCL_BOOLEAN_ATTRIBUTE_TYPE, 1, E, 0, nullptr},
    {0xFFFC, ZCL_BITMAP32_ATTRIBUTE_TYPE, 4, 0, 0, nullptr},
    {0xFFFD, ZCL_INT16U_ATTRIBUTE_TYPE, 2, 0, 2, nullptr},
};
constexpr EmberAfAttributeMetadata kGeneralDiagnostics[] = {
    {0x0000, ZCL_ARRAY_ATTRIBUTE_TYPE, 0, E, 0, nullptr},
    {0x0001, ZCL_INT16U_ATTRIBUTE_TYPE, 2, E, 0, nullptr},
    {0x0002, ZCL_INT64U_ATTRIBUTE_TYPE, 8, E, 0, nullptr},
    {0x0008, ZCL_BOOLEAN_ATTRIBUTE_TYPE, 1, E, 0, nullptr},
    {0xFFFC, ZCL_BITMAP32_ATTRIBUTE_TYPE, 4, E, 0, nullptr},
    {0xFFFD, ZCL_INT16U_ATTRIBUTE_TYPE, 2, E, 0, nullptr},
};
// 0x0001 and 0x0002 are nullable and external; the RAM part is 0xFFFC plus 0xFFFD, 6 bytes, the
// same as Operational Credentials.
constexpr EmberAfAttributeMetadata kAdministratorCommissioning[] = {
    {0x0000, ZCL_ENUM8_ATTRIBUTE_TYPE, 1, E, 0, nullptr},
    {0x0001, ZCL_FABRIC_IDX_ATTRIBUTE_TYPE, 1, E | Nu, 0, nullptr},
    {0x0002, ZCL_VENDOR_ID_ATTRIBUTE_TYPE, 2, E | Nu, 0, nullptr},
    {0xFFFC, ZCL_BITMAP32_ATTRIBUTE_TYPE, 4, 0, 0, nullptr},
    {0xFFFD, ZCL_INT16U_ATTRIBUTE_TYPE, 2, 0, 1, nullptr},
};
constexpr EmberAfAttributeMetadata kOperationalCredentials[] = {
    {0x0000, ZCL_ARRAY_ATTRIBUTE_TYPE, 0, E, 0, nullptr},
    {0x0001, ZCL_ARRAY_ATTRIBUTE_TYPE, 0, E, 0, nullptr},
    {0x0002, ZCL_INT8U_ATTRIBUTE_TYPE, 1, E, 0, nullptr},
    {0x0003, ZCL_INT8U_ATTRIBUTE_TYPE, 1, E, 0, nullptr},
    {0x0004, ZCL_ARRAY_ATTRIBUTE_TYPE, 0, E, 0, nullptr},
    {0x0005, ZCL_INT8U_ATTRIBUTE_TYPE, 1, E, 0, nullptr},
    {0xFFFC, ZCL_BITMAP32_ATTRIBUTE_TYPE, 4, 0, 0, nullptr},
    {0xFFFD, ZCL_INT16U_ATTRIBUTE_TYPE, 2, 0, 1, nullptr},
};
constexpr EmberAfAttributeMetadata kGroupKeyManagement[] = {
    {0x0000, ZCL_ARRAY_ATTRIBUTE_TYPE, 0, W | E, 0, nullptr},
    {0x0001, ZCL_ARRAY_ATTRIBUTE_TYPE, 0, E, 0, nullptr},
    {0x0002, ZCL_INT16U_ATTRIBUTE_TYPE, 2, E, 0, nullptr},
    {0x0003, ZCL_INT16U_ATTRIBUTE_TYPE, 2, E, 0, nullptr},
    {0xFFFC, ZCL_BITMAP32_ATTRIBUTE_TYPE, 4, E, 0, nullptr},
    {0xFFFD, ZCL_INT16U_ATTRIBUTE_TYPE, 2, E, 0, nullptr},
};
// Every Identify attribute lives in RAM: 2 + 1 + 4 + 2 = 9 bytes. Groups below takes 1 + 4 + 2 =
// 7.
constexpr EmberAfAttributeMetadata kIdentify[] = {
    {0x0000, ZCL_INT16U_ATTRIBUTE_TYPE, 2, W, 0, nullptr},
    {0x0001, ZCL_ENUM8_ATTRIBUTE_TYPE, 1, 0, 0, nullptr},
    {0xFFFC, ZCL_BITMAP32_ATTRIBUTE_TYPE, 4, 0, 0, nullptr},
    {0xFFFD, ZCL_INT16U_ATTRIBUTE_TYPE, 2, 0, 5, nullptr},
};
constexpr EmberAfAttributeMetadata kGroups[] = {
    {0x0000, ZCL_BITMAP8_ATTRIBUTE_TYPE, 1, 0, 0, nullptr},
    {0xFFFC, ZCL_BITMAP32_ATTRIBUTE_TYPE, 4, 0, 0, nullptr},
    {0xFFFD, ZCL_INT16U_ATTRIBUTE_TYPE, 2, 0, 4, nullptr},
};
// No On/Off attribute is external, so all 13 bytes are kept: 1 + 1 + 2 + 2 + 1 + 4 + 2. 0x4003 is
// the only nullable attribute on endpoint 1.
constexpr EmberAfAttributeMetadata kOnOff[] = {
    {0x0000, ZCL_BOOLEAN_ATTRIBUTE_TYPE, 1, N, 0, nullptr},
    {0x4000, ZCL_BOOLEAN_ATTRIBUTE_TYPE, 1, 0, 1, nullptr},
    {0x4001, ZCL_INT16U_ATTRIBUTE_TYPE, 2, W, 0, nullptr},
    {0x4002, ZCL_INT16U_ATTRIBUTE_TYPE, 2, W, 0, nullptr},
    {0x4003, ZCL_ENUM8_ATTRIBUTE_TYPE, 1, W | N | M | Nu, 0, &kStartUpOnOffRange},
    {0xFFFC, ZCL_BITMAP32_ATTRIBUTE_TYPE, 4, 0, 1, nullptr},
    {0xFFFD, ZCL_INT16U_ATTRIBUTE_TYPE, 2, 0, 6, nullptr},
};

// These lists are read until kEnd, so a new id must go before it; clusters with no commands of a
// kind pass nullptr rather than an empty list.
constexpr chip::CommandId kGeneralCommissioningAccepted[] = {0x00, 0x02, 0x04, kEnd};
constexpr chip::CommandId kGeneralCommissioningGenerated[] = {0x01, 0x03, 0x05, kEnd};
constexpr chip::CommandId kGeneralDiagnosticsAccepted[] = {0x00, 0x01, kEnd};
constexpr chip::CommandId kGeneralDiagnosticsGenerated[] = {0x02, kEnd};
constexpr chip::CommandId kAdministratorCommissioningAccepted[] = {0x00, 0x02, kEnd};
constexpr chip::CommandId kOperationalCredentialsAccepted[] = {0x00, 0x02, 0x04, 0x06, 0x07,
                                                               0x09, 0x0A, 0x0B, kEnd};
constexpr chip::CommandId kOperationalCredentialsGenerated[] = {0x01, 0x03, 0x05, 0x08, kEnd};
constexpr chip::CommandId kGroupKeyManagementAccepted[] = {0x00, 0x01, 0x03, 0x04, kEnd};
constexpr chip::CommandId kGroupKeyManagementGenerated[] = {0x02, 0x05, kEnd};
constexpr chip::CommandId kIdentifyAccepted[] = {0x00, 0x40, kEnd};
constexpr chip::CommandId kGroupsAccepted[] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, kEnd};
constexpr chip::CommandId kGroupsGenerated[] = {0x00, 0x01, 0x02, 0x03, kEnd};
constexpr chip::CommandId kOnOffAccepted[] = {0x00, 0x01, 0x02, 0x40, 0x41, 0x42, kEnd};

// Event lists have no terminator: cluster() receives their lengths, 1, 4 and 1, as literals that
// must be kept equal to these array sizes.
constexpr chip::EventId kAccessControlEvents[] = {0x00};
constexpr chip::EventId kBasicInformationEvents[] = {0x00, 0x01, 0x02, 0x03};
constexpr chip::EventId kGeneralDiagnosticsEvents[] = {0x03};

// The RAM an attribute list keeps (external attributes have none).
template <size_t K>
constexpr uint16_t ram_of(const EmberAfAttributeMetadata (&attributes)[K]) {
    // Sums in uint16_t to match the clusterSize field; being constexpr, it also feeds the
    // static_asserts below at compile time.
    uint16_t size = 0;
    for (const auto& a : attributes)
        if (!(a.mask & ATTRIBUTE_MASK_EXTERNAL_STORAGE)) size = static_cast<uint16_t>(size + a.size);
    return size;
}

// Derives the attribute count (K) and RAM size from the table rather than having them written by
// hand. Every cluster gets CLUSTER_MASK_SERVER, with the caller's function bits ORed in. With the
// default arguments the cluster has no events.
template <size_t K>
constexpr EmberAfCluster cluster(chip::ClusterId id, const EmberAfAttributeMetadata (&attributes)[K],
                                 uint8_t functions, const chip::CommandId* accepted,
                                 const chip::CommandId* generated, const chip::EventId* events = nullptr,
                                 uint16_t event_count = 0) {
    return {id,
            attributes,
            static_cast<uint16_t>(K),
            ram_of(attributes),
            static_cast<uint8_t>(CLUSTER_MASK_SERVER | functions),
            accepted,
            generated,
            events,
            event_count};
}

// Endpoint 0's eight clusters; kRootNode states the count 8 separately, so adding or removing an
// entry here needs that literal changed too.
constexpr EmberAfCluster kRootClusters[] = {
    cluster(0x001D, kDescriptor, 0, nullptr, nullptr),
    cluster(0x001F, kAccessControl, 0, nullptr, nullptr, kAccessControlEvents, 1),
    cluster(0x0028, kBasicInformation, 0, nullptr, nullptr, kBasicInformationEvents, 4),
    cluster(0x0030, kGeneralCommissioning, 0, kGeneralCommissioningAccepted, kGeneralCommissioningGenerated),
    cluster(0x0033, kGeneralDiagnostics, 0, kGeneralDiagnosticsAccepted, kGeneralDiagnosticsGenerated,
            kGeneralDiagnosticsEvents, 1),
    cluster(0x003C, kAdministratorCommissioning, 0, kAdministratorCommissioningAccepted, nullptr),
    cluster(0x003E, kOperationalCredentials, 0, kOperationalCredentialsAccepted,
            kOperationalCredentialsGenerated),
    cluster(0x003F, kGroupKeyManagement, 0, kGroupKeyManagementAccepted, kGroupKeyManagementGenerated),
};
// Endpoint 1's four clusters. The extra mask bits mark which cluster functions exist: init for
// Identify, Groups and On/Off, attribute-changed for Identify, and shutdown for On/Off.
constexpr EmberAfCluster kPlugClusters[] = {
    cluster(0x0003, kIdentify, CLUSTER_MASK_INIT_FUNCTION | CLUSTER_MASK_ATTRIBUTE_CHANGED_FUNCTION,
            kIdentifyAccepted, nullptr),
    cluster(0x0004, kGroups, CLUSTER_MASK_INIT_FUNCTION, kGroupsAccepted, kGroupsGenerated),
    cluster(0x0006, kOnOff, CLUSTER_MASK_INIT_FUNCTION | CLUSTER_MASK_SHUTDOWN_FUNCTION, kOnOffAccepted,
            nullptr),
    cluster(0x001D, kDescriptor, 0, nullptr, nullptr),
};

// Sums the clusterSize values already computed by cluster(), giving an endpoint's total attribute
// RAM.
template <size_t K>
constexpr uint16_t ram_of(const EmberAfCluster (&clusters)[K]) {
    uint16_t size = 0;
    for (const auto& c : clusters)
        size = static_cast<uint16_t>(size + c.clusterSize);
    return size;
}
// Root: 4 (Access Control) + 40 (Basic Information) + 14 (General Commissioning) + 6 + 6 = 70.
// Plug: 9 + 7 + 13 = 29. Changing a non-external size or an E flag in any table makes these fail
// at compile time.
static_assert(ram_of(kRootClusters) == 70, "the root node keeps 70 bytes of attributes");
static_assert(ram_of(kPlugClusters) == 29, "the plug-in unit keeps 29 bytes of attributes");

// The third field is the sum checked above; the cluster counts 8 and 4 must equal the array
// lengths.
constexpr EmberAfEndpointType kRootNode{kRootClusters, 8, ram_of(kRootClusters)};
constexpr EmberAfEndpointType kPlugInUnit{kPlugClusters, 4, ram_of(kPlugClusters)};

// One device type per endpoint, matching the count 1 given in kEndpoints.
constexpr EmberAfDeviceType kRootNodeTypes[] = {{0x0016, 1}};
constexpr EmberAfDeviceType kPlugInUnitTypes[] = {{0x010A, 1}};

// Endpoint ids 0 and 1 match kRootEndpointId and kOnOffEndpointId in the header; the EndpointId
// field set to kInvalidEndpointId refers to no other endpoint.
constexpr EmberAfDefinedEndpoint kEndpoints[] = {
    {0, &kRootNode, kRootNodeTypes, 1, chip::kInvalidEndpointId, true},
    {1, &kPlugInUnit, kPlugInUnitTypes, 1, chip::kInvalidEndpointId, true},
};

}  // namespace

// These are the names the attribute store reads; gFixedEndpointCount must equal the number of
// entries in kEndpoints, 2.
const EmberAfDefinedEndpoint* const gFixedEndpoints = kEndpoints;
const uint16_t gFixedEndpointCount = 2;
