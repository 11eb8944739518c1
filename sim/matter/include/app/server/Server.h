// The Matter server: its start-up parameters, the fabric table, the commissioning window and fail-safe, the
// DNS-SD advertisement it keeps, the data model's start and the factory reset.
#pragma once

#include <stdint.h>

#include <new>

#include "app/clusters/identify-server/identify-server.h"
#include "app/clusters/on-off-server/on-off-server.h"
#include "app/util/attribute-storage.h"
#include "credentials/DeviceAttestationCredsProvider.h"
#include "credentials/FabricTable.h"
#include "lib/core/CHIPPersistentStorageDelegate.h"
#include "platform/CommissionableDataProvider.h"
#include "platform/ConfigurationManager.h"
#include "platform/KeyValueStoreManager.h"
#include "platform/PlatformManager.h"
#include "protocols/interaction_model/InteractionModelEngine.h"
#include "protocols/secure_channel/CASESession.h"
#include "protocols/secure_channel/PASESession.h"
#include "system/SystemClock.h"
#include "system/SystemLayer.h"
#include "transport/SessionManager.h"

namespace chip {

// The stack's persistent storage over the platform's key-value store.
class KvsPersistentStorageDelegate final : public PersistentStorageDelegate {
  public:
    CHIP_ERROR SyncGetKeyValue(const char* key, void* buffer, uint16_t& size) override {
        size_t read = 0;
        CHIP_ERROR err = DeviceLayer::PersistedStorage::KeyValueStoreMgr().Get(key, buffer, size, &read);
        size = static_cast<uint16_t>(read);
        return err;
    }
    CHIP_ERROR SyncSetKeyValue(const char* key, const void* value, uint16_t size) override {
        return DeviceLayer::PersistedStorage::KeyValueStoreMgr().Put(key, value, size);
    }
    CHIP_ERROR SyncDeleteKeyValue(const char* key) override {
        return DeviceLayer::PersistedStorage::KeyValueStoreMgr().Delete(key);
    }
};

struct ServerInitParams {
    uint16_t operationalServicePort = 5540;
    uint16_t userDirectedCommissioningPort = 5550;
    PersistentStorageDelegate* persistentStorageDelegate = nullptr;
};

struct CommonCaseDeviceServerInitParams : public ServerInitParams {
    // The default static resources: here, the persistent storage over the key-value store.
    CHIP_ERROR InitializeStaticResourcesBeforeServerInit() {
        static KvsPersistentStorageDelegate storage;
        persistentStorageDelegate = &storage;
        return CHIP_NO_ERROR;
    }
};

enum class CommissioningWindowAdvertisement : uint8_t { kAllSupported = 0, kDnssdOnly = 1 };

namespace System {
namespace Clock {
using Seconds16 = uint16_t;
}
}  // namespace System

// What the node announces on DNS-SD, refreshed at each restart of the advertising.
struct DnssdAdvertisement {
    bool commissionable = false;  // _matterc._udp with the discriminator
    uint16_t discriminator = 0;
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    uint8_t operationalCount = 0;  // _matter._tcp records, one per fabric
    uint16_t port = 0;
    uint32_t refreshes = 0;
};

class CommissioningWindowManager {
  public:
    static constexpr uint16_t kMaxCommissioningTimeoutSeconds = 900;
    static constexpr uint16_t kDefaultFailSafeTimeoutSeconds = 60;

    CHIP_ERROR OpenBasicCommissioningWindow(System::Clock::Seconds16 timeout,
                                            CommissioningWindowAdvertisement mode) {
        (void)mode;
        if (timeout == 0 || timeout > kMaxCommissioningTimeoutSeconds) return CHIP_ERROR_INVALID_ARGUMENT;
        uint32_t passcode = 0;
        uint16_t discriminator = 0;
        DeviceLayer::CommissionableDataProvider* provider = DeviceLayer::GetCommissionableDataProvider();
        // Without the setup data no commissioner could join: the window stays shut.
        if (provider == nullptr) return CHIP_ERROR_INCORRECT_STATE;
        ReturnErrorOnFailure(provider->GetSetupPasscode(passcode));
        ReturnErrorOnFailure(provider->GetSetupDiscriminator(discriminator));
        mOpen = true;
        mTimeoutSeconds = timeout;
        DeviceLayer::SystemLayer().CancelTimer(OnWindowTimeout, this);
        ReturnErrorOnFailure(DeviceLayer::SystemLayer().StartTimer(System::Clock::Timeout(1000u * timeout),
                                                                   OnWindowTimeout, this));
        RestartAdvertising();
        return CHIP_NO_ERROR;
    }
    void CloseCommissioningWindow() {
        if (!mOpen) return;
        mOpen = false;
        DeviceLayer::SystemLayer().CancelTimer(OnWindowTimeout, this);
        RestartAdvertising();
    }
    bool IsCommissioningWindowOpen() const { return mOpen; }
    uint16_t WindowTimeoutSeconds() const { return mTimeoutSeconds; }

    // The fail-safe of the commissioning in progress: it expires unless disarmed or extended in time. Its
    // expiry drops what the commissioning added (root certificate, key pair, pending fabric) and resets the
    // breadcrumb. Arming from another fabric while it is armed is refused (CHIP_ERROR_INCORRECT_STATE).
    CHIP_ERROR ArmFailSafe(FabricIndex accessingFabric, uint16_t seconds) {
        if (mFailSafeArmed && accessingFabric != mFailSafeFabric) return CHIP_ERROR_INCORRECT_STATE;
        mFailSafeArmed = true;
        mFailSafeFabric = accessingFabric;
        DeviceLayer::SystemLayer().CancelTimer(OnFailSafeTimeout, this);
        if (seconds == 0) {
            ExpireFailSafe();
            return CHIP_NO_ERROR;
        }
        return DeviceLayer::SystemLayer().StartTimer(System::Clock::Timeout(1000u * seconds),
                                                     OnFailSafeTimeout, this);
    }
    void DisarmFailSafe() {
        mFailSafeArmed = false;
        mAddNocInvoked = false;
        DeviceLayer::SystemLayer().CancelTimer(OnFailSafeTimeout, this);
    }
    bool IsFailSafeArmed() const { return mFailSafeArmed; }
    // The fabric of the session that armed it (kUndefinedFabricIndex for a passcode session).
    FabricIndex FailSafeFabric() const { return mFailSafeFabric; }
    void SetAddNocInvoked(bool invoked) { mAddNocInvoked = invoked; }
    bool AddNocInvoked() const { return mAddNocInvoked; }

    void RestartAdvertising();  // defined after the server

  private:
    static void CleanUpAfterFailSafe();  // defined after the server
    static void OnWindowTimeout(System::Layer*, void* self) {
        static_cast<CommissioningWindowManager*>(self)->CloseCommissioningWindow();
    }
    static void OnFailSafeTimeout(System::Layer*, void* self) {
        static_cast<CommissioningWindowManager*>(self)->ExpireFailSafe();
    }
    void ExpireFailSafe() {
        mFailSafeArmed = false;
        CleanUpAfterFailSafe();
        DeviceLayer::ChipDeviceEvent event{};
        event.Type = DeviceLayer::DeviceEventType::kFailSafeTimerExpired;
        event.FailSafeTimerExpired.FabricIndex = mFailSafeFabric;
        event.FailSafeTimerExpired.AddNocCommandHasBeenInvoked = mAddNocInvoked;
        mAddNocInvoked = false;
        DeviceLayer::PlatformMgr().PostEventOrDie(&event);
    }

    bool mOpen = false;
    uint16_t mTimeoutSeconds = 0;
    bool mFailSafeArmed = false;
    bool mAddNocInvoked = false;
    FabricIndex mFailSafeFabric = kUndefinedFabricIndex;
};

class Server {
  public:
    // Built on first use and never destroyed: the chip has no exit, and the session's key material is
    // wiped by the session itself.
    static Server& GetInstance() {
        alignas(Server) static unsigned char storage[sizeof(Server)];
        static Server* server = new (storage) Server();
        return *server;
    }

    CHIP_ERROR Init(const ServerInitParams& params) {
        if (params.persistentStorageDelegate == nullptr) return CHIP_ERROR_INVALID_ARGUMENT;
        mStorage = params.persistentStorageDelegate;
        mOperationalPort = params.operationalServicePort;
        mStartedAt = System::SystemClock().GetMonotonicTimestamp();
        ReturnErrorOnFailure(mFabrics.Init());
        ReturnErrorOnFailure(mFabrics.AddFabricDelegate(&mFabricSessions));
        // The data model: attribute RAM with stored values, then every cluster's start.
        app::AttributeStore::Configure();
        for (uint16_t e = 0; e < gFixedEndpointCount; ++e) {
            const EmberAfDefinedEndpoint& ep = gFixedEndpoints[e];
            for (uint8_t c = 0; c < ep.endpointType->clusterCount; ++c) {
                const ClusterId cluster = ep.endpointType->cluster[c].clusterId;
                emberAfClusterInitCallback(ep.endpoint, cluster);
                if (cluster == app::Clusters::OnOff::Id) OnOffServer::Instance().clusterInit(ep.endpoint);
                if (cluster == app::Clusters::Identify::Id)
                    if (Identify* identify = Identify::ForEndpoint(ep.endpoint)) identify->Init();
            }
        }
        ReturnErrorOnFailure(
            DeviceLayer::PlatformMgr().AddEventHandler(OnPlatformEvent, reinterpret_cast<intptr_t>(this)));
        mInitialized = true;
        mWindow.RestartAdvertising();
        DeviceLayer::PlatformMgr().HandleServerStarted();
        return CHIP_NO_ERROR;
    }

    FabricTable& GetFabricTable() { return mFabrics; }
    // When Init began: General Diagnostics counts its UpTime from it.
    System::Clock::Timestamp GetStartTimestamp() const { return mStartedAt; }
    CommissioningWindowManager& GetCommissioningWindowManager() { return mWindow; }
    PersistentStorageDelegate& GetPersistentStorage() { return *mStorage; }
    const DnssdAdvertisement& GetAdvertisement() const { return mAdvertisement; }
    uint16_t GetOperationalPort() const { return mOperationalPort; }

    // On the stack's thread, later: every fabric removed (each delegate told), the platform told of the
    // shutdown, and the configuration and key-value data erased.
    void ScheduleFactoryReset() {
        (void)DeviceLayer::PlatformMgr().ScheduleWork([](intptr_t) {
            Server& server = GetInstance();
            server.mWindow.DisarmFailSafe();
            server.mWindow.CloseCommissioningWindow();
            server.mFabrics.DeleteAllFabrics();
            server.mSessions.Sessions().ReleaseAll();
            if (DeviceLayer::PlatformManagerDelegate* delegate = DeviceLayer::PlatformMgr().GetDelegate())
                delegate->OnShutDown();
            DeviceLayer::ConfigurationMgr().InitiateFactoryReset();
        });
    }

    // One datagram from a controller in, at most one datagram out (`answerLength` 0 for none), on the
    // stack's thread with the stack lock held. The transport (in-process today, UDP later) only carries
    // the bytes. Passcode session establishment is accepted while the commissioning window is open,
    // operational (certificate) session establishment at any time; a secure session's messages go to the
    // session manager, and through it to the interaction model.
    void HandleDatagram(ByteSpan datagram, uint8_t* answer, size_t capacity, size_t& answerLength) {
        answerLength = 0;
        PacketHeader packet;
        size_t headerLength = 0;
        if (Framing::DecodePacketHeader(datagram, packet, headerLength) != CHIP_NO_ERROR) return;
        if (packet.sessionId != 0) {
            mSessions.HandleDatagram(datagram, packet, headerLength, mInteractionModel, answer, capacity,
                                     answerLength);
            return;
        }
        DecodedMessage message;
        if (Framing::Decode(datagram, message) != CHIP_NO_ERROR ||
            message.payload.protocolId != Protocols::kSecureChannelProtocolId || !message.payload.initiator)
            return;  // not for an unsecured session: dropped, as a network stack would
        uint8_t* const payload = mAnswerPayload;
        size_t payloadLength = 0;
        uint8_t opcode = 0;
        if (IsCaseMessage(message.payload.opcode)) {
            mCase.OnMessage(mFabrics, mSessions.Sessions(), message.payload.opcode, message.application,
                            opcode, payload, sizeof mAnswerPayload, payloadLength);
            OnCaseStep();
        } else {
            HandlePaseMessage(message, opcode, payloadLength);
        }
        if (payloadLength == 0) return;
        PacketHeader reply;
        reply.messageCounter = ++mUnsecuredCounter;
        reply.hasDestinationNodeId = message.packet.hasSourceNodeId;
        reply.destinationNodeId = message.packet.sourceNodeId;
        PayloadHeader header;
        header.opcode = opcode;
        header.exchangeId = message.payload.exchangeId;
        header.protocolId = Protocols::kSecureChannelProtocolId;
        if (Framing::Encode(reply, header, ByteSpan(payload, payloadLength), answer, capacity,
                            answerLength) != CHIP_NO_ERROR)
            answerLength = 0;
    }
    const PASESession& GetPaseSession() const { return mPase; }
    const CASESession& GetCaseSession() const { return mCase; }
    Transport::SecureSessionTable& GetSecureSessions() { return mSessions.Sessions(); }
    Transport::SessionManager& GetSessionManager() { return mSessions; }

    void RefreshAdvertisement() {
        DnssdAdvertisement next;
        next.refreshes = mAdvertisement.refreshes + 1;
        next.port = mOperationalPort;
        next.operationalCount = mFabrics.FabricCount();
        next.commissionable = mWindow.IsCommissioningWindowOpen();
        if (auto* provider = DeviceLayer::GetCommissionableDataProvider())
            (void)provider->GetSetupDiscriminator(next.discriminator);
        mAdvertisement = next;
    }

  private:
    static bool IsCaseMessage(uint8_t opcode) {
        using Protocols::SecureChannel::MsgType;
        return opcode == static_cast<uint8_t>(MsgType::CASE_Sigma1) ||
               opcode == static_cast<uint8_t>(MsgType::CASE_Sigma2) ||
               opcode == static_cast<uint8_t>(MsgType::CASE_Sigma3) ||
               opcode == static_cast<uint8_t>(MsgType::CASE_Sigma2Resume);
    }

    void OnCaseStep() {
        if (mCase.GetStep() != CASESession::Step::kEstablished) return;
        const CASESession::Established& peer = mCase.GetEstablished();
        mSessions.AddCaseSession(peer.localSessionId, peer.peerSessionId, mCase.Keys(), peer.fabricIndex,
                                 peer.peerNodeId, peer.localNodeId);
        DeviceLayer::ChipDeviceEvent event{};
        event.Type = DeviceLayer::DeviceEventType::kSecureSessionEstablished;
        event.SecureSessionEstablished.PeerNodeId = peer.peerNodeId;
        event.SecureSessionEstablished.FabricIndex = peer.fabricIndex;
        event.SecureSessionEstablished.SecureSessionType = Transport::SecureSessionType::kCASE;
        mCase.Reset();
        DeviceLayer::PlatformMgr().PostEventOrDie(&event);
    }

    void HandlePaseMessage(const DecodedMessage& message, uint8_t& opcode, size_t& payloadLength) {
        uint8_t* const payload = mAnswerPayload;
        const bool opening = message.payload.opcode ==
                             static_cast<uint8_t>(Protocols::SecureChannel::MsgType::PBKDFParamRequest);
        if (opening && !mWindow.IsCommissioningWindowOpen()) {
            opcode = static_cast<uint8_t>(Protocols::SecureChannel::MsgType::StatusReport);
            uint8_t report[8];
            payloadLength =
                Framing::EncodeStatusReport(Protocols::SecureChannel::GeneralStatusCode::kBusy,
                                            Protocols::SecureChannel::SessionStatusCode::kBusy, report);
            memcpy(payload, report, payloadLength);
        } else {
            const PASESession::Step before = mPase.GetStep();
            mPase.OnMessage(message.payload.opcode, message.application, opcode, payload,
                            sizeof mAnswerPayload, payloadLength);
            if (before != PASESession::Step::kIdle && mPase.GetStep() == PASESession::Step::kIdle &&
                ++mFailedPaseAttempts >= kMaxFailedPaseAttempts) {
                // Passcode guessing: the window closes until it is opened again.
                ChipLogError(SecureChannel, "%u failed PASE attempts: commissioning window closed",
                             static_cast<unsigned>(mFailedPaseAttempts));
                mFailedPaseAttempts = 0;
                mWindow.CloseCommissioningWindow();
            }
        }
        if (mPase.GetStep() == PASESession::Step::kEstablished) {
            mFailedPaseAttempts = 0;
            // The session moves into the table (beside any other established one) and the exchange's
            // copy of the keys is wiped.
            mSessions.AddPaseSession(mPase.ResponderSessionId(), mPase.InitiatorSessionId(), mPase.Keys());
            mPase.Reset();
            DeviceLayer::ChipDeviceEvent event{};
            event.Type = DeviceLayer::DeviceEventType::kSecureSessionEstablished;
            event.SecureSessionEstablished.PeerNodeId = 0;  // a PASE peer has no operational node id yet
            event.SecureSessionEstablished.FabricIndex = kUndefinedFabricIndex;
            event.SecureSessionEstablished.SecureSessionType = Transport::SecureSessionType::kPASE;
            DeviceLayer::PlatformMgr().PostEventOrDie(&event);
        }
    }

    static void OnPlatformEvent(const DeviceLayer::ChipDeviceEvent* event, intptr_t arg) {
        if (event->Type == DeviceLayer::DeviceEventType::kDnssdRestartNeeded)
            reinterpret_cast<Server*>(arg)->RefreshAdvertisement();
    }

    // A fabric's sessions end with it (after the answer to the command that removed it, if one is running).
    struct FabricSessions final : FabricTable::Delegate {
        void OnFabricRemoved(const FabricTable&, FabricIndex fabricIndex) override {
            GetInstance().mSessions.ExpireFabricSessions(fabricIndex);
        }
    };

    // A Sigma2 with the longest certificate, within one datagram.
    static constexpr size_t kMaxAnswerPayload = Transport::kMaxDatagramLength - 32;
    static constexpr uint8_t kMaxFailedPaseAttempts = 20;

    FabricTable mFabrics;
    FabricSessions mFabricSessions;
    CommissioningWindowManager mWindow;
    PASESession mPase;
    CASESession mCase;
    uint8_t mAnswerPayload[kMaxAnswerPayload];
    uint8_t mFailedPaseAttempts = 0;
    Transport::SessionManager mSessions;
    Protocols::InteractionModel::InteractionModelEngine mInteractionModel;
    uint32_t mUnsecuredCounter = 0;
    PersistentStorageDelegate* mStorage = nullptr;
    DnssdAdvertisement mAdvertisement;
    uint16_t mOperationalPort = 0;
    System::Clock::Timestamp mStartedAt{};
    bool mInitialized = false;
};

inline void CommissioningWindowManager::RestartAdvertising() {
    Server::GetInstance().RefreshAdvertisement();
}

inline void CommissioningWindowManager::CleanUpAfterFailSafe() {
    Server::GetInstance().GetFabricTable().RevertPendingFabricData();
    uint8_t zero[8] = {};
    (void)emberAfWriteAttribute(0, 0x0030, 0x0000, zero, ZCL_INT64U_ATTRIBUTE_TYPE);  // Breadcrumb
}

}  // namespace chip

// The stack's General Commissioning server works on the server above, and the interaction model reaches it.
#include "app/clusters/general-commissioning-server/general-commissioning-server.h"
// So does Operational Credentials' server for its list attributes.
#include "app/clusters/operational-credentials-server/operational-credentials-server.h"
// And access control, which the interaction model checks.
#include "access/AccessControl.h"
// And the attributes that providers and cluster servers produce when read.
#include "app/server/ExternalAttributes.h"
