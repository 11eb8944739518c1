// The attribute store: the RAM of every attribute the generated configuration keeps, its defaults, the
// non-volatile ones restored from and saved to the key-value store, data versions, and the application's
// post-change hook after any change of value.
#pragma once

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "app/util/af-types.h"
#include "crypto/CHIPCryptoPAL.h"
#include "lib/support/Span.h"
#include "platform/KeyValueStoreManager.h"
#include "protocols/InteractionModelStatus.h"

namespace chip {
namespace app {
namespace Clusters {
namespace OnOff {
inline constexpr ClusterId Id = 0x0006;
}
}  // namespace Clusters
}  // namespace app
}  // namespace chip

// The application's hooks (defined by the application; the generated callback stubs give empty ones).
void MatterPostAttributeChangeCallback(const chip::app::ConcreteAttributePath& attributePath, uint8_t type,
                                       uint16_t size, uint8_t* value);
void emberAfClusterInitCallback(chip::EndpointId endpoint, chip::ClusterId clusterId);

namespace chip {
namespace app {
namespace AttributeStore {

using Protocols::InteractionModel::Status;

// Result of Find: the endpoint, cluster and attribute metadata it matched, plus the attribute's
// bytes in RAM. ram stays null for external attributes and for any lookup made before Configure
// has run.
struct Slot {
    const EmberAfDefinedEndpoint* endpoint = nullptr;
    const EmberAfCluster* cluster = nullptr;
    const EmberAfAttributeMetadata* attribute = nullptr;
    uint8_t* ram = nullptr;  // null for external attributes
};

// ram[e] and dataVersions[e] are indexed by the endpoint's position in gFixedEndpoints, not by its
// endpoint id. dataVersions[e][c] is indexed by the cluster's position in that endpoint's type.
// Configure allocates both arrays once.
struct State {
    uint8_t** ram = nullptr;            // per endpoint
    uint32_t** dataVersions = nullptr;  // per endpoint, per cluster
    bool configured = false;
};
// The static inside an inline function is one object for the whole program, so every file that
// includes this header shares the same store.
inline State& state() {
    static State s;
    return s;
}

inline bool IsString(EmberAfAttributeType type) {
    return type == ZCL_CHAR_STRING_ATTRIBUTE_TYPE || type == ZCL_LONG_CHAR_STRING_ATTRIBUTE_TYPE;
}

// Linear search. A disabled endpoint counts as absent, so every lookup built on this one fails for
// it. index receives the array position that State uses.
inline const EmberAfDefinedEndpoint* FindEndpoint(EndpointId endpoint, uint16_t* index = nullptr) {
    for (uint16_t i = 0; i < gFixedEndpointCount; ++i) {
        if (gFixedEndpoints[i].endpoint == endpoint && gFixedEndpoints[i].enabled) {
            if (index) *index = i;
            return &gFixedEndpoints[i];
        }
    }
    return nullptr;
}

// Returns the first cluster with that id on an enabled endpoint. Its position is what DataVersion
// uses to pick a data version.
inline const EmberAfCluster* FindCluster(EndpointId endpoint, ClusterId cluster, uint8_t* index = nullptr) {
    const EmberAfDefinedEndpoint* ep = FindEndpoint(endpoint);
    if (ep == nullptr) return nullptr;
    for (uint8_t c = 0; c < ep->endpointType->clusterCount; ++c) {
        if (ep->endpointType->cluster[c].clusterId == cluster) {
            if (index) *index = c;
            return &ep->endpointType->cluster[c];
        }
    }
    return nullptr;
}

// Works out the attribute's RAM offset by adding up the sizes of the non-external attributes that
// come before it, in cluster then attribute order. This must walk the same order as Configure.
// Example: sizes 1 (external), 2, 4, so the third attribute sits at offset 2.
inline Status Find(EndpointId endpoint, ClusterId cluster, AttributeId attribute, Slot& slot) {
    uint16_t epIndex = 0;
    slot.endpoint = FindEndpoint(endpoint, &epIndex);
    if (slot.endpoint == nullptr) return Status::UnsupportedEndpoint;
    size_t offset = 0;
    const EmberAfEndpointType* type = slot.endpoint->endpointType;
    for (uint8_t c = 0; c < type->clusterCount; ++c) {
        const EmberAfCluster& cl = type->cluster[c];
        for (uint16_t a = 0; a < cl.attributeCount; ++a) {
            const EmberAfAttributeMetadata& md = cl.attributes[a];
            if (cl.clusterId == cluster && md.attributeId == attribute) {
                slot.cluster = &cl;
                slot.attribute = &md;
                // Before Configure there is no RAM, so reads and writes fail with UnsupportedRead
                // or UnsupportedWrite.
                slot.ram = md.IsExternal() || !state().configured ? nullptr : state().ram[epIndex] + offset;
                return Status::Success;
            }
            if (!md.IsExternal()) offset += md.size;
        }
        // Remembers that the cluster exists even though the attribute was not found. This lets a
        // missing attribute report UnsupportedAttribute rather than UnsupportedCluster.
        if (cl.clusterId == cluster && slot.cluster == nullptr) {
            slot.cluster = &cl;
        }
    }
    return slot.cluster ? Status::UnsupportedAttribute : Status::UnsupportedCluster;
}

// Ids are written in hex, for example endpoint 1, cluster 6, attribute 0 gives "g/a/1/6/0". The
// longest key is 26 characters plus the terminator, within 33.
inline void StorageKey(char (&key)[33], EndpointId endpoint, ClusterId cluster, AttributeId attribute) {
    snprintf(key, sizeof key, "g/a/%x/%lx/%lx", static_cast<unsigned>(endpoint),
             static_cast<unsigned long>(cluster), static_cast<unsigned long>(attribute));
}

// The bytes an attribute's value occupies (strings: their length prefix and text).
inline uint16_t ValueSize(const EmberAfAttributeMetadata& md, const uint8_t* value) {
    // A one-byte length prefix, where 0xFF (null) counts as empty. The result is capped at the
    // attribute size: with size 33 and prefix 5, the value takes 6 bytes.
    if (md.attributeType == ZCL_CHAR_STRING_ATTRIBUTE_TYPE) {
        const uint16_t n = value[0] == 0xFF ? 0 : value[0];
        return static_cast<uint16_t>(n + 1 < md.size ? n + 1 : md.size);
    }
    if (md.attributeType == ZCL_LONG_CHAR_STRING_ATTRIBUTE_TYPE) {
        // A two-byte little-endian length prefix, where 0xFFFF means null and is treated as zero
        // length.
        uint16_t n = static_cast<uint16_t>(value[0] | (value[1] << 8));
        if (n == 0xFFFF) n = 0;
        return static_cast<uint16_t>(n + 2 < md.size ? n + 2 : md.size);
    }
    return md.size;
}

// Strings become empty because their prefix is zeroed. Numbers take the min/max default when one
// is given and are written little-endian. Only the low four bytes are set, so the upper bytes of
// an int64 stay zero.
inline void SetDefault(const EmberAfAttributeMetadata& md, uint8_t* ram) {
    memset(ram, 0, md.size);
    if (IsString(md.attributeType)) return;
    const uint32_t value =
        (md.mask & ATTRIBUTE_MASK_MIN_MAX) && md.minMax ? md.minMax->defaultValue : md.defaultValue;
    for (uint16_t i = 0; i < md.size && i < 4; ++i)
        ram[i] = static_cast<uint8_t>(value >> (8 * i));
}

// Builds the RAM of every endpoint: defaults, then the stored non-volatile values; fresh data versions.
inline void Configure() {
    State& s = state();
    // Configure runs once; later calls keep the existing RAM and versions.
    if (s.configured) return;
    s.ram = static_cast<uint8_t**>(calloc(gFixedEndpointCount, sizeof(uint8_t*)));
    s.dataVersions = static_cast<uint32_t**>(calloc(gFixedEndpointCount, sizeof(uint32_t*)));
    for (uint16_t e = 0; e < gFixedEndpointCount; ++e) {
        const EmberAfEndpointType* type = gFixedEndpoints[e].endpointType;
        // Allocates at least one byte so that an endpoint with no RAM attributes still gets a real
        // allocation.
        s.ram[e] = static_cast<uint8_t*>(calloc(type->endpointSize ? type->endpointSize : 1, 1));
        s.dataVersions[e] = static_cast<uint32_t*>(calloc(type->clusterCount ? type->clusterCount : 1, 4));
        // Data versions start at random values; if the random source fails they start at zero.
        if (Crypto::DRBG_get_bytes(reinterpret_cast<uint8_t*>(s.dataVersions[e]), 4u * type->clusterCount) !=
            CHIP_NO_ERROR)
            memset(s.dataVersions[e], 0, 4u * type->clusterCount);
        size_t offset = 0;
        for (uint8_t c = 0; c < type->clusterCount; ++c) {
            const EmberAfCluster& cl = type->cluster[c];
            for (uint16_t a = 0; a < cl.attributeCount; ++a) {
                const EmberAfAttributeMetadata& md = cl.attributes[a];
                // External attributes take no RAM, so the offset is not advanced, matching Find.
                if (md.IsExternal()) continue;
                uint8_t* ram = s.ram[e] + offset;
                offset += md.size;
                SetDefault(md, ram);
                if (!md.IsNonVolatile()) continue;
                char key[33];
                StorageKey(key, gFixedEndpoints[e].endpoint, cl.clusterId, md.attributeId);
                size_t read = 0;
                uint8_t stored[258];
                // A stored value is used only if it fills the attribute completely or is a string,
                // since strings are saved at their occupied length. Anything else keeps the
                // default.
                if (DeviceLayer::PersistedStorage::KeyValueStoreMgr().Get(key, stored, md.size, &read) ==
                        CHIP_NO_ERROR &&
                    (read == md.size || IsString(md.attributeType)))
                    memcpy(ram, stored, read);
            }
        }
    }
    s.configured = true;
}

// Returns null before Configure, or when the endpoint is unknown or disabled, or the cluster is
// unknown.
inline uint32_t* DataVersion(EndpointId endpoint, ClusterId cluster) {
    uint16_t e = 0;
    uint8_t c = 0;
    if (!state().configured || FindEndpoint(endpoint, &e) == nullptr ||
        FindCluster(endpoint, cluster, &c) == nullptr)
        return nullptr;
    return &state().dataVersions[e][c];
}

// Reads at most four bytes, so range checks on wider attributes see only the low 32 bits.
inline uint32_t LittleEndian(const uint8_t* value, uint16_t size) {
    uint32_t v = 0;
    for (uint16_t i = 0; i < size && i < 4; ++i)
        v |= static_cast<uint32_t>(value[i]) << (8 * i);
    return v;
}

// Null means every byte is 0xFF, for example FF FF on a nullable int16u. Strings are never null
// here; their null form is handled through the length prefix in ValueSize.
inline bool IsNullValue(const EmberAfAttributeMetadata& md, const uint8_t* value) {
    if (!md.IsNullable() || IsString(md.attributeType)) return false;
    for (uint16_t i = 0; i < md.size; ++i)
        if (value[i] != 0xFF) return false;
    return true;
}

}  // namespace AttributeStore
}  // namespace app
}  // namespace chip

// The device types of an endpoint (Descriptor's DeviceTypeList); empty for an unknown endpoint.
inline chip::Span<const EmberAfDeviceType> emberAfDeviceTypeListFromEndpoint(chip::EndpointId endpoint) {
    // Points into the generated table, so no copy is made and the span lives as long as that
    // table.
    const EmberAfDefinedEndpoint* ep = chip::app::AttributeStore::FindEndpoint(endpoint);
    if (ep == nullptr) return {};
    return chip::Span<const EmberAfDeviceType>(ep->deviceTypes, ep->deviceTypeCount);
}

// Reads an attribute kept here into `buffer` (`size` at least the attribute's size).
inline chip::Protocols::InteractionModel::Status emberAfReadAttribute(chip::EndpointId endpoint,
                                                                      chip::ClusterId cluster,
                                                                      chip::AttributeId attribute,
                                                                      uint8_t* buffer, uint16_t size) {
    using namespace chip::app::AttributeStore;
    Slot slot;
    Status status = Find(endpoint, cluster, attribute, slot);
    if (status != Status::Success) return status;
    if (slot.ram == nullptr) return Status::UnsupportedRead;
    if (size < slot.attribute->size) return Status::ResourceExhausted;
    // Copies the whole slot, so a string arrives as its prefix, its text and zero padding.
    memcpy(buffer, slot.ram, slot.attribute->size);
    return Status::Success;
}

// Writes an attribute kept here: refused outside its range (null allowed when nullable); an unchanged value
// changes nothing; a change bumps the data version, is saved when non-volatile and reaches the
// application's post-change hook.
inline chip::Protocols::InteractionModel::Status emberAfWriteAttribute(chip::EndpointId endpoint,
                                                                       chip::ClusterId cluster,
                                                                       chip::AttributeId attribute,
                                                                       const uint8_t* value,
                                                                       EmberAfAttributeType type) {
    using namespace chip::app::AttributeStore;
    Slot slot;
    Status status = Find(endpoint, cluster, attribute, slot);
    if (status != Status::Success) return status;
    const EmberAfAttributeMetadata& md = *slot.attribute;
    if (slot.ram == nullptr) return Status::UnsupportedWrite;
    // The caller's type must match the metadata exactly; no conversion is done.
    if (type != md.attributeType) return Status::InvalidDataType;
    if (IsNullValue(md, value)) {
        // null is always in range for a nullable attribute
    } else if ((md.mask & ATTRIBUTE_MASK_MIN_MAX) && md.minMax != nullptr) {
        // The comparison is unsigned, against the limits from the generated table.
        const uint32_t v = LittleEndian(value, md.size);
        if (v < md.minMax->minValue || v > md.minMax->maxValue) return Status::ConstraintError;
    }
    // Only the occupied bytes are compared, so padding after a string does not count as a change.
    // Example: writing "hello" over "hello world" differs at the prefix, 5 against 11.
    const uint16_t size = ValueSize(md, value);
    if (memcmp(slot.ram, value, size) == 0) return Status::Success;
    // Clears the tail so that leftovers from a longer earlier string do not stay in RAM.
    memset(slot.ram, 0, md.size);
    memcpy(slot.ram, value, size);
    // The version is bumped only when the value actually changed, since an unchanged write
    // returned earlier.
    if (uint32_t* version = DataVersion(endpoint, cluster)) ++*version;
    if (md.IsNonVolatile()) {
        char key[33];
        StorageKey(key, endpoint, cluster, attribute);
        (void)chip::DeviceLayer::PersistedStorage::KeyValueStoreMgr().Put(key, slot.ram, size);
    }
    // The hook receives the full slot size and the live RAM, after the version bump and the save.
    MatterPostAttributeChangeCallback(chip::app::ConcreteAttributePath(endpoint, cluster, attribute),
                                      md.attributeType, md.size, slot.ram);
    return Status::Success;
}
