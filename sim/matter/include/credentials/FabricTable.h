// The node's fabrics: at most five, each with its index, fabric id, node id, vendor, label, certificates,
// operational key pair, identity protection key and administrator, kept in the key-value store; delegates
// hear of every removal and commit. A commissioning in progress adds its fabric pending: counted at once,
// stored only when it is committed, dropped when the fail-safe expires.
#pragma once

#include <stdio.h>
#include <string.h>

#include "app/util/af-types.h"
#include "credentials/CHIPCert.h"
#include "crypto/CHIPCryptoPAL.h"
#include "crypto/OperationalKeyProtection.h"
#include "lib/core/CHIPErrorCodes.h"
#include "platform/KeyValueStoreManager.h"

namespace chip {

inline constexpr FabricIndex kUndefinedFabricIndex = 0;
inline constexpr FabricIndex kMinValidFabricIndex = 1;
inline constexpr FabricIndex kMaxValidFabricIndex = 0xFE;
inline constexpr uint8_t CHIP_CONFIG_MAX_FABRICS = 5;
// The identity protection key's epoch key, as AddNOC gives it.
inline constexpr size_t kIpkLength = 16;

struct FabricInfo {
    FabricIndex fabricIndex = kUndefinedFabricIndex;
    FabricId fabricId = 0;
    NodeId nodeId = 0;
    VendorId vendorId = 0;
    uint8_t rootPublicKey[65] = {};
    char fabricLabel[33] = {};  // NUL-terminated, at most 32 bytes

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
            stored.fabricLabel[sizeof stored.fabricLabel - 1] = '\0';  // a damaged record stays bounded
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
        FabricIndex index = kUndefinedFabricIndex;
        ReturnErrorOnFailure(Insert(info, index));
        FabricInfo* fabric = Slot(index);
        const CHIP_ERROR err = Store(*fabric);
        if (err != CHIP_NO_ERROR) {
            *fabric = FabricInfo();
            return err;
        }
        if (outIndex) *outIndex = index;
        for (Delegate* d = mDelegates; d != nullptr; d = d->next)
            d->OnFabricCommitted(*this, index);
        return CHIP_NO_ERROR;
    }

    // The commissioning in progress: its root certificate, its operational key pair (made for the CSR), and
    // the fabric that AddNOC added from them.
    CHIP_ERROR AddPendingRootCertificate(ByteSpan root) {
        if (root.size() > sizeof mPendingRoot) return CHIP_ERROR_INVALID_ARGUMENT;
        memcpy(mPendingRoot, root.data(), root.size());
        mPendingRootLength = root.size();
        return CHIP_NO_ERROR;
    }
    bool HasPendingRootCertificate() const { return mPendingRootLength != 0; }
    ByteSpan PendingRootCertificate() const { return ByteSpan(mPendingRoot, mPendingRootLength); }

    // A fresh key pair for the node's operational identity, replacing any earlier one of this commissioning.
    CHIP_ERROR AllocatePendingOperationalKey(const Crypto::P256Keypair*& keypair) {
        mPendingKey.Clear();
        ReturnErrorOnFailure(mPendingKey.Initialize(Crypto::ECPKeyTarget::ECDSA));
        keypair = &mPendingKey;
        return CHIP_NO_ERROR;
    }
    bool HasPendingOperationalKey() const { return mPendingKey.IsInitialized(); }
    const Crypto::P256PublicKey& PendingOperationalPublicKey() const { return mPendingKey.Pubkey(); }

    // The fabric AddNOC makes: in the table and counted, stored (with the pending root and key pair, `noc`,
    // the identity protection key `ipk` and the administrator `adminSubject`) only at commit.
    CHIP_ERROR AddNewPendingFabric(const FabricInfo& info, ByteSpan noc, ByteSpan ipk, NodeId adminSubject,
                                   FabricIndex* outIndex) {
        if (HasPendingFabric() || !HasPendingRootCertificate() || !HasPendingOperationalKey())
            return CHIP_ERROR_INCORRECT_STATE;
        if (noc.size() > sizeof mPendingNoc || ipk.size() != kIpkLength) return CHIP_ERROR_INVALID_ARGUMENT;
        FabricIndex index = kUndefinedFabricIndex;
        ReturnErrorOnFailure(Insert(info, index));
        memcpy(mPendingNoc, noc.data(), noc.size());
        mPendingNocLength = noc.size();
        memcpy(mPendingIpk, ipk.data(), ipk.size());
        mPendingAdmin = adminSubject;
        mPendingIndex = index;
        if (outIndex) *outIndex = index;
        return CHIP_NO_ERROR;
    }
    bool HasPendingFabric() const { return mPendingIndex != kUndefinedFabricIndex; }
    FabricIndex PendingFabricIndex() const { return mPendingIndex; }

    // Stores the pending fabric and its certificates, then tells the delegates. On a storage failure the
    // fabric is dropped and nothing half-stored remains.
    CHIP_ERROR CommitPendingFabricData() {
        FabricInfo* fabric = Slot(mPendingIndex);
        if (fabric == nullptr) return CHIP_ERROR_INCORRECT_STATE;
        const FabricIndex index = mPendingIndex;
        Crypto::P256SerializedKeypair key;
        CHIP_ERROR err = mPendingKey.Serialize(key);
        if (err == CHIP_NO_ERROR) err = Crypto::ProtectSerializedKeypair(key);  // never at rest in the clear
        uint8_t admin[sizeof(NodeId)];
        for (size_t i = 0; i < sizeof admin; ++i)
            admin[i] = static_cast<uint8_t>(mPendingAdmin >> (8 * i));
        // The record that makes the fabric goes last: a fabric is never loaded without its data.
        if (err == CHIP_NO_ERROR) err = Put(index, 'r', ByteSpan(mPendingRoot, mPendingRootLength));
        if (err == CHIP_NO_ERROR) err = Put(index, 'n', ByteSpan(mPendingNoc, mPendingNocLength));
        if (err == CHIP_NO_ERROR) err = Put(index, 'k', ByteSpan(key.ConstBytes(), key.Length()));
        uint8_t sealedIpk[kIpkLength];
        memcpy(sealedIpk, mPendingIpk, sizeof sealedIpk);
        if (err == CHIP_NO_ERROR) err = Crypto::SealKeyAtRest(sealedIpk);  // nor this one
        if (err == CHIP_NO_ERROR) err = Put(index, 'i', ByteSpan(sealedIpk));
        Crypto::ClearSecretData(sealedIpk, sizeof sealedIpk);
        if (err == CHIP_NO_ERROR) err = Put(index, 'a', ByteSpan(admin));
        if (err == CHIP_NO_ERROR) err = Store(*fabric);
        if (err != CHIP_NO_ERROR) {
            Erase(index);
            RevertPendingFabricData();
            return err;
        }
        ClearPending();
        for (Delegate* d = mDelegates; d != nullptr; d = d->next)
            d->OnFabricCommitted(*this, index);
        return CHIP_NO_ERROR;
    }

    // Forgets the commissioning in progress: its fabric (never stored, so no delegate hears of it), root
    // certificate and operational key pair.
    void RevertPendingFabricData() {
        if (FabricInfo* fabric = Slot(mPendingIndex)) *fabric = FabricInfo();
        ClearPending();
    }

    // The stored certificates of a committed fabric, or those of the pending one.
    CHIP_ERROR FetchRootCert(FabricIndex index, MutableByteSpan& out) const { return Fetch(index, 'r', out); }
    CHIP_ERROR FetchNOCCert(FabricIndex index, MutableByteSpan& out) const { return Fetch(index, 'n', out); }

    // The identity protection key (the epoch key AddNOC gave) of a fabric; it rests sealed.
    CHIP_ERROR FetchIpkEpochKey(FabricIndex index, uint8_t (&out)[kIpkLength]) const {
        MutableByteSpan span(out);
        ReturnErrorOnFailure(Fetch(index, 'i', span));
        if (span.size() != kIpkLength) return CHIP_ERROR_PERSISTED_STORAGE_FAILED;
        return index == mPendingIndex ? CHIP_NO_ERROR : Crypto::OpenKeyAtRest(out);
    }

    // The node AddNOC named as the fabric's administrator.
    CHIP_ERROR FetchAdminSubject(FabricIndex index, NodeId& out) const {
        uint8_t bytes[sizeof(NodeId)];
        MutableByteSpan span(bytes);
        ReturnErrorOnFailure(Fetch(index, 'a', span));
        if (span.size() != sizeof bytes) return CHIP_ERROR_PERSISTED_STORAGE_FAILED;
        NodeId subject = 0;
        for (size_t i = 0; i < sizeof bytes; ++i)
            subject |= static_cast<NodeId>(bytes[i]) << (8 * i);
        out = subject;
        return CHIP_NO_ERROR;
    }

    // `message` signed with the fabric's operational key: the stored key pair, whose private part only the
    // chip can use, is loaded for the signature only.
    CHIP_ERROR SignWithOpKeypair(FabricIndex index, ByteSpan message, Crypto::P256ECDSASignature& out) const {
        if (FindFabricWithIndex(index) == nullptr) return CHIP_ERROR_INVALID_FABRIC_INDEX;
        if (index == mPendingIndex) return mPendingKey.ECDSA_sign_msg(message.data(), message.size(), out);
        Crypto::P256SerializedKeypair serialized;
        MutableByteSpan span(serialized.Bytes(), serialized.Capacity());
        ReturnErrorOnFailure(Fetch(index, 'k', span));
        ReturnErrorOnFailure(serialized.SetLength(span.size()));
        return Crypto::SignWithProtectedKeypair(serialized, message.data(), message.size(), out);
    }

    // A new label (at most 32 bytes), stored at once for a committed fabric.
    CHIP_ERROR SetFabricLabel(FabricIndex index, CharSpan label) {
        FabricInfo* fabric = Slot(index);
        if (fabric == nullptr) return CHIP_ERROR_INVALID_FABRIC_INDEX;
        if (label.size() >= sizeof fabric->fabricLabel) return CHIP_ERROR_INVALID_ARGUMENT;
        FabricInfo updated = *fabric;
        memset(updated.fabricLabel, 0, sizeof updated.fabricLabel);
        memcpy(updated.fabricLabel, label.data(), label.size());
        if (index != mPendingIndex) ReturnErrorOnFailure(Store(updated));
        *fabric = updated;
        for (Delegate* d = mDelegates; d != nullptr; d = d->next)
            d->OnFabricUpdated(*this, index);
        return CHIP_NO_ERROR;
    }

    template <class Visit>
    void ForEachFabric(Visit visit) const {
        for (const FabricInfo& fabric : mFabrics)
            if (fabric.IsInitialized()) visit(fabric);
    }

    // Removes a fabric and its stored data; the pending fabric is simply forgotten.
    CHIP_ERROR Delete(FabricIndex index) {
        FabricInfo* fabric = Slot(index);
        if (fabric == nullptr) return CHIP_ERROR_NOT_FOUND;
        if (index == mPendingIndex) {
            RevertPendingFabricData();
            return CHIP_NO_ERROR;
        }
        for (Delegate* d = mDelegates; d != nullptr; d = d->next)
            d->FabricWillBeRemoved(*this, index);
        Erase(index);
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
    static void Key(char (&key)[33], FabricIndex index, char what = 'm') {
        snprintf(key, sizeof key, "f/%x/%c", index, what);
    }
    FabricInfo* FreeSlot() {
        for (FabricInfo& fabric : mFabrics)
            if (!fabric.IsInitialized()) return &fabric;
        return nullptr;
    }
    FabricInfo* Slot(FabricIndex index) { return const_cast<FabricInfo*>(FindFabricWithIndex(index)); }

    // Takes a slot and an index for `info`, in memory only.
    CHIP_ERROR Insert(const FabricInfo& info, FabricIndex& outIndex) {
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
        outIndex = index;
        return CHIP_NO_ERROR;
    }

    static CHIP_ERROR Store(const FabricInfo& fabric) {
        char key[33];
        Key(key, fabric.fabricIndex);
        return DeviceLayer::PersistedStorage::KeyValueStoreMgr().Put(key, &fabric, sizeof fabric);
    }
    static CHIP_ERROR Put(FabricIndex index, char what, ByteSpan bytes) {
        char key[33];
        Key(key, index, what);
        return DeviceLayer::PersistedStorage::KeyValueStoreMgr().Put(key, bytes.data(), bytes.size());
    }
    static void Erase(FabricIndex index) {
        for (char what : {'m', 'r', 'n', 'k', 'i', 'a'}) {
            char key[33];
            Key(key, index, what);
            (void)DeviceLayer::PersistedStorage::KeyValueStoreMgr().Delete(key);
        }
    }
    CHIP_ERROR Fetch(FabricIndex index, char what, MutableByteSpan& out) const {
        if (FindFabricWithIndex(index) == nullptr) return CHIP_ERROR_INVALID_FABRIC_INDEX;
        if (index == mPendingIndex) {
            uint8_t admin[sizeof(NodeId)];
            for (size_t i = 0; i < sizeof admin; ++i)
                admin[i] = static_cast<uint8_t>(mPendingAdmin >> (8 * i));
            const ByteSpan pending = what == 'r'   ? ByteSpan(mPendingRoot, mPendingRootLength)
                                     : what == 'n' ? ByteSpan(mPendingNoc, mPendingNocLength)
                                     : what == 'i' ? ByteSpan(mPendingIpk)
                                     : what == 'a' ? ByteSpan(admin)
                                                   : ByteSpan();
            if (pending.empty()) return CHIP_ERROR_NOT_FOUND;
            if (pending.size() > out.size()) return CHIP_ERROR_BUFFER_TOO_SMALL;
            memcpy(out.data(), pending.data(), pending.size());
            out.reduce_size(pending.size());
            return CHIP_NO_ERROR;
        }
        char key[33];
        Key(key, index, what);
        size_t read = 0;
        ReturnErrorOnFailure(
            DeviceLayer::PersistedStorage::KeyValueStoreMgr().Get(key, out.data(), out.size(), &read));
        out.reduce_size(read);
        return CHIP_NO_ERROR;
    }
    void ClearPending() {
        mPendingIndex = kUndefinedFabricIndex;
        mPendingRootLength = 0;
        mPendingNocLength = 0;
        mPendingKey.Clear();
        Crypto::ClearSecretData(mPendingIpk, sizeof mPendingIpk);
        mPendingAdmin = 0;
    }

    FabricInfo mFabrics[CHIP_CONFIG_MAX_FABRICS];
    Delegate* mDelegates = nullptr;
    FabricIndex mNextIndex = kMinValidFabricIndex;
    FabricIndex mPendingIndex = kUndefinedFabricIndex;
    uint8_t mPendingRoot[Credentials::kMaxDERCertLength] = {};
    size_t mPendingRootLength = 0;
    uint8_t mPendingNoc[Credentials::kMaxDERCertLength] = {};
    size_t mPendingNocLength = 0;
    Crypto::P256Keypair mPendingKey;
    uint8_t mPendingIpk[kIpkLength] = {};
    NodeId mPendingAdmin = 0;
};

}  // namespace chip
