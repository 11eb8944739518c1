// The SDK's generic part of a platform manager: the application's event handlers, dispatch, work events and
// the stack's generic start-up. A port derives its implementation from it (CRTP over ImplClass).
#pragma once

#include <stdlib.h>

#include "crypto/CHIPCryptoPAL.h"
#include "inet/UDPEndPointManager.h"
#include "lib/core/CHIPError.h"
#include "lib/support/logging/CHIPLogging.h"
#include "platform/CHIPDeviceEvent.h"
#include "platform/ConfigurationManager.h"
#include "platform/ConnectivityManager.h"
#include "platform/PlatformManager.h"
#include "system/SystemLayer.h"

namespace chip {
namespace DeviceLayer {

// Supplied by the port: the stack's system layer.
System::Layer& SystemLayer();

namespace Internal {

// Generic platform-manager steps that a port inherits through CRTP. Impl() downcasts to ImplClass,
// so the port must derive from this class and supply _PostEvent and _PostBackgroundEvent for the
// scheduling methods.
template <class ImplClass>
class GenericPlatformManagerImpl {
  protected:
    // Node of a singly linked handler list. Each node is malloc'd in _AddEventHandler and freed in
    // _RemoveEventHandler.
    struct AppEventHandler {
        AppEventHandler* Next;
        PlatformManager::EventHandlerFunct Handler;
        intptr_t Arg;
    };

    // Head of the handler list; nullptr while no handler is registered.
    AppEventHandler* mAppEventHandlerList = nullptr;
    bool mMsgLayerWasActive = false;

    // Seeds rand() from the DRBG, then brings up each component in turn. The system layer comes
    // before the UDP manager, whose Init takes it. The first failure is logged and returned, and
    // the components already initialised are left as they are.
    CHIP_ERROR _InitChipStack() {
        uint32_t seed = 0;
        // Fills the four bytes of seed straight from the DRBG, so a DRBG failure stops start-up
        // before any layer is touched.
        CHIP_ERROR err = Crypto::DRBG_get_bytes(reinterpret_cast<uint8_t*>(&seed), sizeof seed);
        if (err != CHIP_NO_ERROR) {
            ChipLogError(DeviceLayer, "Entropy initialization failed: %lx", ChipErrorFormat(err));
            return err;
        }
        srand(seed);

        err = SystemLayer().Init();
        if (err != CHIP_NO_ERROR) {
            ChipLogError(DeviceLayer, "SystemLayer initialization failed: %lx", ChipErrorFormat(err));
            return err;
        }
        err = ConfigurationMgr().Init();
        if (err != CHIP_NO_ERROR) {
            ChipLogError(DeviceLayer, "Configuration Manager initialization failed: %lx",
                         ChipErrorFormat(err));
            return err;
        }
        err = UDPEndPointManager()->Init(SystemLayer());
        if (err != CHIP_NO_ERROR) {
            ChipLogError(DeviceLayer, "UDP initialization failed: %lx", ChipErrorFormat(err));
            return err;
        }
        err = ConnectivityMgr().Init();
        if (err != CHIP_NO_ERROR) {
            ChipLogError(DeviceLayer, "Connectivity Manager initialization failed: %lx",
                         ChipErrorFormat(err));
            return err;
        }
        return CHIP_NO_ERROR;
    }

    // The same handler with the same arg is kept once, and a repeat call still succeeds. The same
    // handler with a different arg gets a second entry.
    CHIP_ERROR _AddEventHandler(PlatformManager::EventHandlerFunct handler, intptr_t arg) {
        for (AppEventHandler* entry = mAppEventHandlerList; entry != nullptr; entry = entry->Next) {
            if (entry->Handler == handler && entry->Arg == arg) return CHIP_NO_ERROR;
        }
        // A failed allocation leaves the list unchanged.
        auto* entry = static_cast<AppEventHandler*>(malloc(sizeof(AppEventHandler)));
        if (entry == nullptr) return CHIP_ERROR_NO_MEMORY;
        entry->Next = nullptr;
        entry->Handler = handler;
        entry->Arg = arg;
        // Appended, so handlers run in the order they were added.
        AppEventHandler** link = &mAppEventHandlerList;
        while (*link != nullptr)
            link = &(*link)->Next;
        *link = entry;
        return CHIP_NO_ERROR;
    }

    // Unlinks and frees every entry matching both handler and arg, not only the first. The link is
    // advanced only past entries that are kept, so neighbouring duplicates are all caught. A call
    // that matches nothing changes nothing.
    void _RemoveEventHandler(PlatformManager::EventHandlerFunct handler, intptr_t arg) {
        for (AppEventHandler** link = &mAppEventHandlerList; *link != nullptr;) {
            AppEventHandler* entry = *link;
            if (entry->Handler == handler && entry->Arg == arg) {
                *link = entry->Next;
                free(entry);
            } else {
                link = &entry->Next;
            }
        }
    }

    // The work is queued as a kCallWorkFunct event through the port's _PostEvent. _DispatchEvent
    // later calls workFunct(arg) when that event is dispatched. A posting error is logged and
    // returned, and the work then never runs.
    CHIP_ERROR _ScheduleWork(AsyncWorkFunct workFunct, intptr_t arg) {
        ChipDeviceEvent event{};
        event.Type = DeviceEventType::kCallWorkFunct;
        event.CallWorkFunct.WorkFunct = workFunct;
        event.CallWorkFunct.Arg = arg;
        CHIP_ERROR err = Impl()->_PostEvent(&event);
        if (err != CHIP_NO_ERROR)
            ChipLogError(DeviceLayer, "Failed to schedule work: %lx", ChipErrorFormat(err));
        return err;
    }

    // Same packing as _ScheduleWork, but posted through the port's _PostBackgroundEvent.
    CHIP_ERROR _ScheduleBackgroundWork(AsyncWorkFunct workFunct, intptr_t arg) {
        ChipDeviceEvent event{};
        event.Type = DeviceEventType::kCallWorkFunct;
        event.CallWorkFunct.WorkFunct = workFunct;
        event.CallWorkFunct.Arg = arg;
        CHIP_ERROR err = Impl()->_PostBackgroundEvent(&event);
        if (err != CHIP_NO_ERROR)
            ChipLogError(DeviceLayer, "Failed to schedule background work: %lx", ChipErrorFormat(err));
        return err;
    }

    // No-op, work and lambda events are handled here and go no further. Every other type goes to
    // the connectivity manager first. Only public events then reach the application handlers, in
    // the order they were added.
    void _DispatchEvent(const ChipDeviceEvent* event) {
        switch (event->Type) {
            case DeviceEventType::kNoOp:
                break;
            case DeviceEventType::kCallWorkFunct:
                event->CallWorkFunct.WorkFunct(event->CallWorkFunct.Arg);
                break;
            case DeviceEventType::kChipLambdaEvent:
                event->LambdaEvent();
                break;
            default:
                ConnectivityMgr().OnPlatformEvent(event);
                if (event->IsPublic()) {
                    for (AppEventHandler* entry = mAppEventHandlerList; entry != nullptr;) {
                        AppEventHandler* next = entry->Next;  // a handler may remove itself
                        entry->Handler(event, entry->Arg);
                        entry = next;
                    }
                }
                break;
        }
    }

    // With no delegate nothing happens. A failed version lookup is ignored, so OnStartup then
    // receives 0.
    void _HandleServerStarted() {
        if (PlatformManagerDelegate* delegate = PlatformMgr().GetDelegate()) {
            uint32_t softwareVersion = 0;
            (void)ConfigurationMgr().GetSoftwareVersion(softwareVersion);
            delegate->OnStartup(softwareVersion);
        }
    }
    // Does nothing when no delegate is set.
    void _HandleServerShuttingDown() {
        if (PlatformManagerDelegate* delegate = PlatformMgr().GetDelegate()) delegate->OnShutDown();
    }

  private:
    // Valid only because ImplClass derives from this class; otherwise the static_cast is undefined
    // behaviour.
    ImplClass* Impl() { return static_cast<ImplClass*>(this); }
};

}  // namespace Internal
}  // namespace DeviceLayer
}  // namespace chip
