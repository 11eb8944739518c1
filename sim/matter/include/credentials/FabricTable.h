// The node's fabrics: at most five, each with its index, fabric id, node id and vendor, kept in the
// key-value store; delegates hear of every removal and commit.
#pragma once

#include <stdio.h>
#include <string.h>

#include "app/util/af-types.h"
#include "lib/core/CHIPErrorCodes.h"
#include "platform/KeyValueStoreManager.h"

namespace chip {

inline constexpr FabricIndex kUndefinedFabricIndex = 0;
inline constexpr FabricIndex kMinValidFabricIndex = 1;
inline constexpr FabricIndex kMaxValidFabricIndex = 0xFE;
inline constexpr uint8_t CHIP_CONFIG_MAX_FABRICS = 5;

struct FabricInfo {
    FabricIndex fabricIndex = kUndefinedFabricIndex;
    FabricId fabricId = 0;
    NodeId nodeId = 0;
    VendorId vendorId = 0;
    uint8_t rootPublicKey[65] = {};

    bool IsInitialized() const { return fabricIndex != kUndefinedFabricIndex; }
};

class FabricTable {
  public:
    class Delegate {
      public:
        virtual void FabricWillBeRemoved(const FabricTable& fabricTable, FabricIndex fabricIndex) {
            (void)fabricTable;
            (void)fabricIndex;
        }
        virtual void OnFabricRemoved(const FabricTable& fabricTable, FabricIndex fabricIndex) {
            (void)fabricTable;
            (void)fabricIndex;
        }
        virtual void OnFabricCommitted(const FabricTable& fabricTable, FabricIndex fabricIndex) {
            (void)fabricTable;
            (void)fabricIndex;
        }
        virtual void OnFabricUpdated(const FabricTable& fabricTable, FabricIndex fabricIndex) {
            (void)fabricTable;
            (void)fabricIndex;
        }
        Delegate* next = nullptr;

      protected:
        // Static or never-freed objects on the chip: no deleting destructor.
        ~Delegate() = default;
    };

    // Loads the stored fabrics.
    CHIP_ERROR Init() {
        for (FabricInfo& fabric : mFabrics)
            fabric = FabricInfo();
        for (FabricIndex index = kMinValidFabricIndex; index <= CHIP_CONFIG_MAX_FABRICS * 2; ++index) {
            char key[33];
            Key(key, index);
            FabricInfo stored;
            size_t read = 0;
            if (DeviceLayer::PersistedStorage::KeyValueStoreMgr().Get(key, &stored, sizeof stored, &read) !=
                    CHIP_NO_ERROR ||
                read != sizeof stored || stored.fabricIndex != index)
                continue;
            if (FabricInfo* slot = FreeSlot()) *slot = stored;
        }
        return CHIP_NO_ERROR;
    }

    CHIP_ERROR AddFabricDelegate(Delegate* delegate) {
        for (Delegate* d = mDelegates; d != nullptr; d = d->next)
            if (d == delegate) return CHIP_NO_ERROR;
        delegate->next = mDelegates;
        mDelegates = delegate;
        return CHIP_NO_ERROR;
    }

    uint8_t FabricCount() const {
        uint8_t count = 0;
        for (const FabricInfo& fabric : mFabrics)
            if (fabric.IsInitialized()) ++count;
        return count;
    }

    const FabricInfo* FindFabricWithIndex(FabricIndex index) const {
        for (const FabricInfo& fabric : mFabrics)
            if (fabric.IsInitialized() && fabric.fabricIndex == index) return &fabric;
        return nullptr;
    }

    // A new fabric, committed at once; CHIP_ERROR_NO_MEMORY when the table is full, CHIP_ERROR_FABRIC_EXISTS
    // for a second fabric of the same root and fabric id.
    CHIP_ERROR AddNewFabric(const FabricInfo& info, FabricIndex* outIndex) {
        for (const FabricInfo& fabric : mFabrics)
            if (fabric.IsInitialized() && fabric.fabricId == info.fabricId &&
                memcmp(fabric.rootPublicKey, info.rootPublicKey, sizeof info.rootPublicKey) == 0)
                return CHIP_ERROR_FABRIC_EXISTS;
        FabricInfo* slot = FreeSlot();
        if (slot == nullptr) return CHIP_ERROR_NO_MEMORY;
        FabricIndex index = mNextIndex;
        while (FindFabricWithIndex(index) != nullptr || index == kUndefinedFabricIndex ||
               index > kMaxValidFabricIndex)
            index =
                index >= kMaxValidFabricIndex ? kMinValidFabricIndex : static_cast<FabricIndex>(index + 1);
        *slot = info;
        slot->fabricIndex = index;
        mNextIndex =
            index >= kMaxValidFabricIndex ? kMinValidFabricIndex : static_cast<FabricIndex>(index + 1);
        char key[33];
        Key(key, index);
        CHIP_ERROR err = DeviceLayer::PersistedStorage::KeyValueStoreMgr().Put(key, slot, sizeof *slot);
        if (err != CHIP_NO_ERROR) {
            *slot = FabricInfo();
            return err;
        }
        if (outIndex) *outIndex = index;
        for (Delegate* d = mDelegates; d != nullptr; d = d->next)
            d->OnFabricCommitted(*this, index);
        return CHIP_NO_ERROR;
    }

    CHIP_ERROR Delete(FabricIndex index) {
        FabricInfo* fabric = const_cast<FabricInfo*>(FindFabricWithIndex(index));
        if (fabric == nullptr) return CHIP_ERROR_NOT_FOUND;
        for (Delegate* d = mDelegates; d != nullptr; d = d->next)
            d->FabricWillBeRemoved(*this, index);
        char key[33];
        Key(key, index);
        (void)DeviceLayer::PersistedStorage::KeyValueStoreMgr().Delete(key);
        *fabric = FabricInfo();
        for (Delegate* d = mDelegates; d != nullptr; d = d->next)
            d->OnFabricRemoved(*this, index);
        return CHIP_NO_ERROR;
    }

    void DeleteAllFabrics() {
        for (const FabricInfo& fabric : mFabrics)
            if (fabric.IsInitialized()) (void)Delete(fabric.fabricIndex);
    }

  private:
    static void Key(char (&key)[33], FabricIndex index) { snprintf(key, sizeof key, "f/%x/m", index); }
    FabricInfo* FreeSlot() {
        for (FabricInfo& fabric : mFabrics)
            if (!fabric.IsInitialized()) return &fabric;
        return nullptr;
    }

    FabricInfo mFabrics[CHIP_CONFIG_MAX_FABRICS];
    Delegate* mDelegates = nullptr;
    FabricIndex mNextIndex = kMinValidFabricIndex;
};

}  // namespace chip
