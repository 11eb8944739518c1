// Attributes with no RAM in the attribute store, produced when they are read: Basic Information's identity
// from the instance-info provider and the configuration manager, Descriptor's lists from the endpoint
// configuration, the fabric counts of Operational Credentials, the commissioning window's status, General
// Diagnostics' counters, and the limits of access control. Included last by app/server/Server.h.
#pragma once

#include <string.h>

#include "app/server/Server.h"
#include "platform/ConfigurationManager.h"
#include "platform/DeviceInstanceInfoProvider.h"
#include "platform/DiagnosticDataProvider.h"

namespace chip {
namespace app {
namespace ExternalAttributes {

// The values this stack's build gives (the data-model revision and the version of the Matter release it
// follows; one path per invoke; the access-control limits of its default configuration).
inline constexpr uint16_t kDataModelRevision = 17;
inline constexpr uint32_t kSpecificationVersion = 0x01030000;
inline constexpr uint16_t kMaxPathsPerInvoke = 1;
inline constexpr uint16_t kSubjectsPerAccessControlEntry = 4, kTargetsPerAccessControlEntry = 3,
                          kAccessControlEntriesPerFabric = 4;
inline constexpr uint16_t kMaxGroupsPerFabric = 4, kMaxGroupKeysPerFabric = 3;
inline constexpr uint16_t kCaseSessionsPerFabric = 3, kSubscriptionsPerFabric = 3;
inline constexpr uint16_t kDescriptorRevision = 2, kAccessControlRevision = 1,
                          kGeneralDiagnosticsRevision = 2, kGroupKeyManagementRevision = 1;
inline constexpr uint8_t kWindowNotOpen = 0, kBasicWindowOpen = 2;

// A text from a provider: false when the provider has none.
template <class Get>
inline bool PutProvidedText(TLV::TLVWriter& writer, uint8_t tag, Get get) {
    // The array holds 256 characters plus one more byte. Because get is offered one byte less than
    // the array, the last byte stays zero whatever the provider writes. So memchr always finds a
    // terminator, and the length is the distance to the first zero byte: a provider that writes
    // "abc" gives a 3-character string, and one that fills all 256 bytes gives 256.
    char text[257] = {};
    // Any provider error, including a value the provider does not have, fails the read. The writer
    // is untouched at that point, so nothing partial is left behind.
    if (get(text, sizeof text - 1) != CHIP_NO_ERROR) return false;
    const void* end = memchr(text, 0, sizeof text);
    writer.PutString(tag,
                     CharSpan(text, end ? static_cast<size_t>(static_cast<const char*>(end) - text) : 0));
    return true;
}

// Writes one Basic Information attribute under tag. The first switch handles the attributes that
// need only constants or the configuration manager, so they still answer when there is no
// instance-info provider. Every other id falls through to the second switch, which needs that
// provider. A false return means the id is not produced here or its source failed, and nothing was
// written.
inline bool BasicInformation(AttributeId attribute, TLV::TLVWriter& writer, uint8_t tag) {
    DeviceLayer::DeviceInstanceInfoProvider* info = DeviceLayer::GetDeviceInstanceInfoProvider();
    DeviceLayer::ConfigurationManager& config = DeviceLayer::ConfigurationMgr();
    uint16_t id16 = 0;
    uint32_t id32 = 0;
    switch (attribute) {
        case 0x0000:
            writer.PutUnsigned(tag, kDataModelRevision);
            return true;
        case 0x0009:
            if (config.GetSoftwareVersion(id32) != CHIP_NO_ERROR) return false;
            writer.PutUnsigned(tag, id32);
            return true;
        case 0x000A:
            return PutProvidedText(writer, tag,
                                   [&](char* b, size_t n) { return config.GetSoftwareVersionString(b, n); });
        case 0x0012:
            return PutProvidedText(writer, tag, [&](char* b, size_t n) { return config.GetUniqueId(b, n); });
        case 0x0013:  // CapabilityMinima
            // The structure carries context tag 0 with the CASE sessions per fabric and tag 1 with
            // the subscriptions per fabric, both taken from the constants above.
            writer.StartStructure(tag);
            writer.PutUnsigned(0, kCaseSessionsPerFabric);
            writer.PutUnsigned(1, kSubscriptionsPerFabric);
            writer.EndContainer();
            return true;
        case 0x0015:
            writer.PutUnsigned(tag, kSpecificationVersion);
            return true;
        case 0x0016:
            writer.PutUnsigned(tag, kMaxPathsPerInvoke);
            return true;
        case 0x0006: {  // Location: the regulatory country code, "XX" when none is set
            char code[3] = {'X', 'X', 0};
            size_t length = 0;
            // Only a code of exactly two characters is kept. On an error, or on any other length,
            // both characters are set back to 'X' whatever GetCountryCode left in the buffer. A
            // stored two-letter code is written as it is, while a stored single character becomes
            // "XX". Exactly two characters are always written, so the terminator never matters.
            if (config.GetCountryCode(code, sizeof code, length) != CHIP_NO_ERROR || length != 2) {
                code[0] = code[1] = 'X';
            }
            writer.PutString(tag, CharSpan(code, 2));
            return true;
        }
        default:
            break;
    }
    // Every id still unanswered, including ids that neither switch knows, fails here when there is
    // no provider.
    if (info == nullptr) return false;
    switch (attribute) {
        case 0x0001:
            return PutProvidedText(writer, tag, [&](char* b, size_t n) { return info->GetVendorName(b, n); });
        case 0x0002:
        case 0x0004:
        case 0x0007:
            // Three attributes share one write. The nested conditional picks the getter by
            // attribute id, and each getter fills id16. If the chosen getter fails, the read fails
            // before anything is written.
            if ((attribute == 0x0002   ? info->GetVendorId(id16)
                 : attribute == 0x0004 ? info->GetProductId(id16)
                                       : info->GetHardwareVersion(id16)) != CHIP_NO_ERROR)
                return false;
            writer.PutUnsigned(tag, id16);
            return true;
        case 0x0003:
            return PutProvidedText(writer, tag,
                                   [&](char* b, size_t n) { return info->GetProductName(b, n); });
        case 0x0008:
            return PutProvidedText(writer, tag,
                                   [&](char* b, size_t n) { return info->GetHardwareVersionString(b, n); });
        case 0x000B: {  // ManufacturingDate as YYYYMMDD
            uint16_t year = 0;
            uint8_t month = 0, day = 0;
            if (info->GetManufacturingDate(year, month, day) != CHIP_NO_ERROR) return false;
            char date[16];
            // The widest values the types allow are a five-digit year and a three-digit month and
            // day, which take 11 characters. The 16-byte buffer therefore never truncates, and n
            // is the exact length of the text.
            const int n = snprintf(date, sizeof date, "%04u%02u%02u", static_cast<unsigned>(year),
                                   static_cast<unsigned>(month), static_cast<unsigned>(day));
            writer.PutString(tag, CharSpan(date, n > 0 ? static_cast<size_t>(n) : 0));
            return true;
        }
        case 0x000C:
            return PutProvidedText(writer, tag, [&](char* b, size_t n) { return info->GetPartNumber(b, n); });
        case 0x000D:
            return PutProvidedText(writer, tag, [&](char* b, size_t n) { return info->GetProductURL(b, n); });
        case 0x000E:
            return PutProvidedText(writer, tag,
                                   [&](char* b, size_t n) { return info->GetProductLabel(b, n); });
        case 0x000F:
            return PutProvidedText(writer, tag,
                                   [&](char* b, size_t n) { return info->GetSerialNumber(b, n); });
        default:
            return false;
    }
}

// Answers Descriptor attributes only for an endpoint that the attribute store knows. An unknown
// endpoint or an unknown attribute returns false before anything is written.
inline bool Descriptor(EndpointId endpoint, AttributeId attribute, TLV::TLVWriter& writer, uint8_t tag) {
    const EmberAfDefinedEndpoint* ep = AttributeStore::FindEndpoint(endpoint);
    if (ep == nullptr) return false;
    switch (attribute) {
        case 0x0000:  // DeviceTypeList
            writer.StartArray(tag);
            // Each device type of the endpoint becomes an anonymous structure with context tag 0
            // for deviceId and tag 1 for deviceVersion, in the order the list gives them.
            for (const EmberAfDeviceType& type : emberAfDeviceTypeListFromEndpoint(endpoint)) {
                writer.StartStructure();
                writer.PutUnsigned(0, type.deviceId);
                writer.PutUnsigned(1, type.deviceVersion);
                writer.EndContainer();
            }
            writer.EndContainer();
            return true;
        case 0x0001:  // ServerList
            writer.StartArray(tag);
            // ServerList is every cluster in the endpoint type's table, in table order.
            for (uint8_t c = 0; c < ep->endpointType->clusterCount; ++c)
                writer.PutUnsigned(ep->endpointType->cluster[c].clusterId);
            writer.EndContainer();
            return true;
        case 0x0002:  // ClientList: no client clusters
            writer.StartArray(tag);
            writer.EndContainer();
            return true;
        case 0x0003:  // PartsList: the root node lists every other endpoint
            writer.StartArray(tag);
            // Only endpoint 0 has parts: every enabled fixed endpoint other than 0, in the order
            // of gFixedEndpoints. Any other endpoint gets an empty array. For example, fixed
            // endpoints 0, 1 and 2 with 2 disabled give [1].
            if (endpoint == 0)
                for (uint16_t e = 0; e < gFixedEndpointCount; ++e)
                    if (gFixedEndpoints[e].endpoint != 0 && gFixedEndpoints[e].enabled)
                        writer.PutUnsigned(gFixedEndpoints[e].endpoint);
            writer.EndContainer();
            return true;
        // Attribute 0xFFFC is written as 0 here, as it is in General Diagnostics and Group Key
        // Management.
        case 0xFFFC:
            writer.PutUnsigned(tag, 0);
            return true;
        case 0xFFFD:
            writer.PutUnsigned(tag, kDescriptorRevision);
            return true;
        default:
            return false;
    }
}

inline bool OperationalCredentials(const InvokingSession& session, AttributeId attribute,
                                   TLV::TLVWriter& writer, uint8_t tag) {
    // Only the fabric count comes from the fabric table. CurrentFabricIndex is read from the
    // invoking session, so the same read gives different values on sessions of different fabrics.
    const FabricTable& fabrics = Server::GetInstance().GetFabricTable();
    switch (attribute) {
        case 0x0002:  // SupportedFabrics
            // SupportedFabrics is the build's fixed limit, while CommissionedFabrics below counts
            // the fabrics the table holds now.
            writer.PutUnsigned(tag, CHIP_CONFIG_MAX_FABRICS);
            return true;
        case 0x0003:  // CommissionedFabrics
            writer.PutUnsigned(tag, fabrics.FabricCount());
            return true;
        case 0x0005:  // CurrentFabricIndex: 0 on a session without a fabric
            writer.PutUnsigned(tag, session.fabricIndex);
            return true;
        default:
            return false;
    }
}

inline bool AdministratorCommissioning(AttributeId attribute, TLV::TLVWriter& writer, uint8_t tag) {
    switch (attribute) {
        case 0x0000:  // WindowStatus: only the basic window opens on this device
            // The manager tracks only open or shut, so an open window is always reported as the
            // basic one. No other status value is ever written.
            writer.PutUnsigned(
                tag, Server::GetInstance().GetCommissioningWindowManager().IsCommissioningWindowOpen()
                         ? kBasicWindowOpen
                         : kWindowNotOpen);
            return true;
        case 0x0001:  // AdminFabricIndex and AdminVendorId: null, no enhanced window was opened by an admin
        case 0x0002:
            writer.PutNull(tag);
            return true;
        default:
            return false;
    }
}

// Reads counters from the diagnostic data provider. A missing reboot count fails the read, but a
// missing UpTime falls back to the server's own start time.
inline bool GeneralDiagnostics(AttributeId attribute, TLV::TLVWriter& writer, uint8_t tag) {
    DeviceLayer::DiagnosticDataProvider& diagnostics = DeviceLayer::GetDiagnosticDataProvider();
    switch (attribute) {
        case 0x0001: {
            uint16_t count = 0;
            if (diagnostics.GetRebootCount(count) != CHIP_NO_ERROR) return false;
            writer.PutUnsigned(tag, count);
            return true;
        }
        case 0x0002: {  // UpTime: the provider's, or else the seconds since the server started
            uint64_t seconds = 0;
            // The fallback divides the timestamp difference by 1000 with truncation: a difference
            // of 90500 gives 90. The start timestamp is set in Server::Init, so this assumes Init
            // has already run.
            if (diagnostics.GetUpTime(seconds) != CHIP_NO_ERROR)
                seconds = (System::SystemClock().GetMonotonicTimestamp() -
                           Server::GetInstance().GetStartTimestamp())
                              .count() /
                          1000;
            writer.PutUnsigned(tag, seconds);
            return true;
        }
        case 0x0008:  // TestEventTriggersEnabled: no enable key is configured
            writer.PutBoolean(tag, false);
            return true;
        case 0xFFFC:
            writer.PutUnsigned(tag, 0);
            return true;
        case 0xFFFD:
            writer.PutUnsigned(tag, kGeneralDiagnosticsRevision);
            return true;
        default:
            return false;
    }
}

// Only the fixed per-entry and per-fabric limits and the revision come from here. Every other
// access-control attribute returns false.
inline bool AccessControl(AttributeId attribute, TLV::TLVWriter& writer, uint8_t tag) {
    switch (attribute) {
        case 0x0002:
            writer.PutUnsigned(tag, kSubjectsPerAccessControlEntry);
            return true;
        case 0x0003:
            writer.PutUnsigned(tag, kTargetsPerAccessControlEntry);
            return true;
        case 0x0004:
            writer.PutUnsigned(tag, kAccessControlEntriesPerFabric);
            return true;
        case 0xFFFD:
            writer.PutUnsigned(tag, kAccessControlRevision);
            return true;
        default:
            return false;
    }
}

// Like access control, this answers only the build's fixed limits, 0xFFFC and the revision.
inline bool GroupKeyManagement(AttributeId attribute, TLV::TLVWriter& writer, uint8_t tag) {
    switch (attribute) {
        case 0x0002:
            writer.PutUnsigned(tag, kMaxGroupsPerFabric);
            return true;
        case 0x0003:
            writer.PutUnsigned(tag, kMaxGroupKeysPerFabric);
            return true;
        case 0xFFFC:
            writer.PutUnsigned(tag, 0);
            return true;
        case 0xFFFD:
            writer.PutUnsigned(tag, kGroupKeyManagementRevision);
            return true;
        default:
            return false;
    }
}

}  // namespace ExternalAttributes

// Routes a read by cluster id to that cluster's encoder. Only Descriptor uses the endpoint and
// only Operational Credentials uses the session, so the other clusters answer alike on every
// endpoint. Every false return, whether for an unknown cluster, an unknown attribute or a failed
// source, happens before anything is put on the writer.
inline bool EncodeExternalAttribute(const InvokingSession& session, const ConcreteAttributePath& path,
                                    TLV::TLVWriter& writer, uint8_t tag) {
    switch (path.mClusterId) {
        case 0x0028:
            return ExternalAttributes::BasicInformation(path.mAttributeId, writer, tag);
        case 0x001D:
            return ExternalAttributes::Descriptor(path.mEndpointId, path.mAttributeId, writer, tag);
        case 0x003E:
            return ExternalAttributes::OperationalCredentials(session, path.mAttributeId, writer, tag);
        case 0x003C:
            return ExternalAttributes::AdministratorCommissioning(path.mAttributeId, writer, tag);
        case 0x0033:
            return ExternalAttributes::GeneralDiagnostics(path.mAttributeId, writer, tag);
        case 0x001F:
            return ExternalAttributes::AccessControl(path.mAttributeId, writer, tag);
        case 0x003F:
            return ExternalAttributes::GroupKeyManagement(path.mAttributeId, writer, tag);
        default:
            return false;
    }
}

}  // namespace app
}  // namespace chip
