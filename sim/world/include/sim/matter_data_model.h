// What a controller knows of the device's data model: the clusters it serves, on which endpoints, and
// their attributes with the kind of value each holds, so that people can name them ("basic-information
// vendor-name") instead of giving numbers; and the names of the interaction model's statuses.
#pragma once

#include <stdint.h>

#include <optional>
#include <string>
#include <vector>

#include "sim/matter_invoke.h"

namespace sim::matter {

// The kind of TLV value an attribute holds.
enum class ValueKind { kBoolean, kUnsigned, kText, kList, kStruct };

struct AttributeInfo {
    AttributeId id;
    const char* name;  // as the data model names it, e.g. "StartUpOnOff"
    ValueKind kind;
    bool nullable = false;
};

struct ClusterInfo {
    ClusterId id;
    const char* name;  // e.g. "basic-information"
    std::vector<EndpointId> endpoints;
    std::vector<AttributeInfo> attributes;  // the cluster's own; the global ones are shared (below)
};

// Every cluster of the device, in id order.
const std::vector<ClusterInfo>& data_model_clusters();

// A cluster by name or number: names match ignoring case, hyphens and underscores ("onoff", "On-Off");
// numbers are decimal or 0x-hex. Nothing for a name the table does not have or a malformed number.
const ClusterInfo* find_cluster(const std::string& name);
std::optional<ClusterId> cluster_id(const std::string& name_or_number);

// An attribute of `cluster` (null for a cluster the table does not have) by name or number; the global
// attributes (FeatureMap, ClusterRevision) belong to every cluster.
const AttributeInfo* find_attribute(const ClusterInfo* cluster, const std::string& name_or_number);
std::optional<AttributeId> attribute_id(const ClusterInfo* cluster, const std::string& name_or_number);

// A decimal or 0x-hex number that fits `max`; nothing otherwise.
std::optional<uint64_t> parse_number(const std::string& text, uint64_t max);

// An interaction model status by its name, e.g. "UNSUPPORTED_WRITE (0x88)".
std::string status_name(uint8_t status);

}  // namespace sim::matter
