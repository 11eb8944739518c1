/*
 * Keeps a fixed table of clusters and their attributes, with lookups that take either a name or a
 * decimal or "0x" hex number. Names are compared after folding, so case, '-' and '_' do not
 * matter. Attributes are searched in the cluster's own list first, then in the global list shared
 * by every cluster. The id helpers fall back to the bare parsed number when nothing in the table
 * matches, so an unlisted id still resolves. status_name turns a status byte into readable text.
 */
#include "sim/matter_data_model.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace sim::matter {

namespace {

// One-letter kinds keep each attribute row in the table below short.
constexpr ValueKind B = ValueKind::kBoolean, U = ValueKind::kUnsigned, T = ValueKind::kText,
                    L = ValueKind::kList, S = ValueKind::kStruct;

// Searched by find_attribute after the cluster's own attributes, and on its own when no cluster is
// given.
const std::vector<AttributeInfo> kGlobalAttributes = {
    {0xFFFC, "FeatureMap", U},
    {0xFFFD, "ClusterRevision", U},
};

// "Basic-Information", "basic_information" and "basicinformation" are the same name.
std::string folded(const std::string& name) {
    std::string out;
    // Only '-' and '_' are dropped; spaces and any other punctuation stay and must match exactly.
    for (const char c : name)
        if (c != '-' && c != '_')
            out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    return out;
}

}  // namespace

const std::vector<ClusterInfo>& data_model_clusters() {
    // Built once on first call, so the pointers that find_cluster and find_attribute return stay
    // valid for the rest of the program.
    static const std::vector<ClusterInfo> clusters = {
        {0x0003, "identify", {1}, {{0x0000, "IdentifyTime", U}, {0x0001, "IdentifyType", U}}},
        {0x0004, "groups", {1}, {{0x0000, "NameSupport", U}}},
        {0x0006,
         "onoff",
         {1},
         {{0x0000, "OnOff", B},
          {0x4000, "GlobalSceneControl", B},
          {0x4001, "OnTime", U},
          {0x4002, "OffWaitTime", U},
          {0x4003, "StartUpOnOff", U, true}}},
        {0x001D,
         "descriptor",
         {0, 1},
         {{0x0000, "DeviceTypeList", L},
          {0x0001, "ServerList", L},
          {0x0002, "ClientList", L},
          {0x0003, "PartsList", L}}},
        {0x001F,
         "access-control",
         {0},
         {{0x0000, "ACL", L},
          {0x0002, "SubjectsPerAccessControlEntry", U},
          {0x0003, "TargetsPerAccessControlEntry", U},
          {0x0004, "AccessControlEntriesPerFabric", U}}},
        {0x0028,
         "basic-information",
         {0},
         {{0x0000, "DataModelRevision", U},
          {0x0001, "VendorName", T},
          {0x0002, "VendorID", U},
          {0x0003, "ProductName", T},
          {0x0004, "ProductID", U},
          {0x0005, "NodeLabel", T},
          {0x0006, "Location", T},
          {0x0007, "HardwareVersion", U},
          {0x0008, "HardwareVersionString", T},
          {0x0009, "SoftwareVersion", U},
          {0x000A, "SoftwareVersionString", T},
          {0x000B, "ManufacturingDate", T},
          {0x000C, "PartNumber", T},
          {0x000D, "ProductURL", T},
          {0x000E, "ProductLabel", T},
          {0x000F, "SerialNumber", T},
          {0x0010, "LocalConfigDisabled", B},
          {0x0012, "UniqueID", T},
          {0x0013, "CapabilityMinima", S},
          {0x0015, "SpecificationVersion", U},
          {0x0016, "MaxPathsPerInvoke", U}}},
        {0x0030,
         "general-commissioning",
         {0},
         {{0x0000, "Breadcrumb", U},
          {0x0001, "BasicCommissioningInfo", S},
          {0x0002, "RegulatoryConfig", U},
          {0x0003, "LocationCapability", U},
          {0x0004, "SupportsConcurrentConnection", B}}},
        {0x0033,
         "general-diagnostics",
         {0},
         {{0x0000, "NetworkInterfaces", L},
          {0x0001, "RebootCount", U},
          {0x0002, "UpTime", U},
          {0x0008, "TestEventTriggersEnabled", B}}},
        {0x003C,
         "administrator-commissioning",
         {0},
         {{0x0000, "WindowStatus", U},
          {0x0001, "AdminFabricIndex", U, true},
          {0x0002, "AdminVendorId", U, true}}},
        {0x003E,
         "operational-credentials",
         {0},
         {{0x0000, "NOCs", L},
          {0x0001, "Fabrics", L},
          {0x0002, "SupportedFabrics", U},
          {0x0003, "CommissionedFabrics", U},
          {0x0004, "TrustedRootCertificates", L},
          {0x0005, "CurrentFabricIndex", U}}},
        {0x003F,
         "group-key-management",
         {0},
         {{0x0000, "GroupKeyMap", L},
          {0x0001, "GroupTable", L},
          {0x0002, "MaxGroupsPerFabric", U},
          {0x0003, "MaxGroupKeysPerFabric", U}}},
    };
    return clusters;
}

std::optional<uint64_t> parse_number(const std::string& text, uint64_t max) {
    // A bare "0x" is too short to count as hex, so it is checked as decimal and rejected because
    // of the 'x'.
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const std::string digits = hex ? text.substr(2) : text;
    // Empty text, a sign, spaces, or more than 20 digits all give nullopt before any arithmetic is
    // done.
    if (digits.empty() || digits.size() > 20 ||
        digits.find_first_not_of(hex ? "0123456789abcdefABCDEF" : "0123456789") != std::string::npos)
        return std::nullopt;
    uint64_t value = 0;
    for (const char c : digits) {
        const uint64_t digit =
            static_cast<uint64_t>(std::isdigit(static_cast<unsigned char>(c))
                                      ? c - '0'
                                      : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10);
        const uint64_t base = hex ? 16 : 10;
        // Stops before value * base + digit can pass max. With max 255 and "256", value is 25 when
        // digit 6 arrives: (255 - 6) / 10 is 24, and 25 > 24 rejects it. For "255", 25 > 25 is
        // false, so the result is 255.
        if (value > (max - digit) / base) return std::nullopt;
        value = value * base + digit;
    }
    return value;
}

const ClusterInfo* find_cluster(const std::string& name) {
    const std::string wanted = folded(name);
    // Names are tried first, so text like "onoff" or "On-Off" finds the cluster without any number
    // parsing.
    for (const ClusterInfo& cluster : data_model_clusters())
        if (folded(cluster.name) == wanted) return &cluster;
    // Runs only if no name matched, so "6" or "0x0006" also find the onoff entry. An id missing
    // from the table still gives nullptr.
    if (const auto id = parse_number(name, UINT32_MAX))
        for (const ClusterInfo& cluster : data_model_clusters())
            if (cluster.id == *id) return &cluster;
    return nullptr;
}

std::optional<ClusterId> cluster_id(const std::string& name_or_number) {
    if (const ClusterInfo* cluster = find_cluster(name_or_number)) return cluster->id;
    // A number that is not in the table is returned as it is. For example, "0x9999" gives 0x9999,
    // while an unknown name gives nullopt.
    const auto id = parse_number(name_or_number, UINT32_MAX);
    return id ? std::optional<ClusterId>(static_cast<ClusterId>(*id)) : std::nullopt;
}

const AttributeInfo* find_attribute(const ClusterInfo* cluster, const std::string& name_or_number) {
    const std::string wanted = folded(name_or_number);
    const auto number = parse_number(name_or_number, UINT32_MAX);
    // The cluster's list comes first, so its own attributes win over the globals. A null cluster
    // checks only FeatureMap and ClusterRevision.
    for (const auto* list : {cluster ? &cluster->attributes : nullptr, &kGlobalAttributes}) {
        if (list == nullptr) continue;
        for (const AttributeInfo& attribute : *list)
            if (folded(attribute.name) == wanted || (number && attribute.id == *number)) return &attribute;
    }
    return nullptr;
}

std::optional<AttributeId> attribute_id(const ClusterInfo* cluster, const std::string& name_or_number) {
    if (const AttributeInfo* attribute = find_attribute(cluster, name_or_number)) return attribute->id;
    // This works like cluster_id: an unknown number such as "0x1234" is still returned, which lets
    // unlisted attributes be addressed.
    const auto id = parse_number(name_or_number, UINT32_MAX);
    return id ? std::optional<AttributeId>(static_cast<AttributeId>(*id)) : std::nullopt;
}

std::string status_name(uint8_t status) {
    static const struct {
        uint8_t code;
        const char* name;
    } kNames[] = {
        {0x00, "SUCCESS"},
        {0x01, "FAILURE"},
        {0x7E, "UNSUPPORTED_ACCESS"},
        {0x7F, "UNSUPPORTED_ENDPOINT"},
        {0x80, "INVALID_ACTION"},
        {0x81, "UNSUPPORTED_COMMAND"},
        {0x85, "INVALID_COMMAND"},
        {0x86, "UNSUPPORTED_ATTRIBUTE"},
        {0x87, "CONSTRAINT_ERROR"},
        {0x88, "UNSUPPORTED_WRITE"},
        {0x89, "RESOURCE_EXHAUSTED"},
        {0x8B, "NOT_FOUND"},
        {0x8F, "UNSUPPORTED_READ"},
        {0x92, "DATA_VERSION_MISMATCH"},
        {0x94, "TIMEOUT"},
        {0x9C, "BUSY"},
        {0xC3, "UNSUPPORTED_CLUSTER"},
        {0xC9, "TIMED_REQUEST_MISMATCH"},
        {0xCA, "FAILSAFE_REQUIRED"},
    };
    // "0x" plus two hex digits and the terminator fits in 8 bytes for any uint8_t.
    char code[8];
    snprintf(code, sizeof code, "0x%02X", status);
    for (const auto& entry : kNames)
        if (entry.code == status) return std::string(entry.name) + " (" + code + ")";
    return std::string("status ") + code;
}

}  // namespace sim::matter
