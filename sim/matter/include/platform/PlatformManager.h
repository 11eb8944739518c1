// The device layer's platform manager: the stack's event queue, event loop and lock. A front end whose
// operations are the port's PlatformManagerImpl (its _-prefixed members).
#pragma once

#include <atomic>
#include <stdint.h>

#include "lib/core/CHIPError.h"
#include "platform/CHIPDeviceEvent.h"
#include "system/SystemClock.h"

namespace chip {
namespace DeviceLayer {

// Gives the stack's event queue, loop, lock and timer through PlatformManager, a non-virtual front
// end. Each call casts this to the port's PlatformManagerImpl and forwards to its
// underscore-prefixed member, so the object PlatformMgr() returns must really be a
// PlatformManagerImpl derived from PlatformManager. Work reaches the stack's thread as
// ChipDeviceEvent values: PostEvent sends an event, ScheduleWork sends a function, and
// ScheduleLambda packs a lambda into an event. InitChipStack records whether the port's
// initialization succeeded. An optional PlatformManagerDelegate is held here for the application.
class PlatformManagerImpl;

// The application's view of the server's life.
class PlatformManagerDelegate {
  public:
    // The default bodies do nothing, so a delegate overrides only the notices it wants.
    virtual void OnStartup(uint32_t softwareVersion) { (void)softwareVersion; }
    virtual void OnShutDown() {}

  protected:
    // Static objects on the chip, never deleted through this interface: no deleting destructor.
    ~PlatformManagerDelegate() = default;
};

class PlatformManager {
  public:
    using EventHandlerFunct = void (*)(const ChipDeviceEvent* event, intptr_t arg);

    // Sets mInitialized from the port's result, so IsInitialized is true only after a successful
    // call.
    CHIP_ERROR InitChipStack();
    CHIP_ERROR AddEventHandler(EventHandlerFunct handler, intptr_t arg = 0);
    void RemoveEventHandler(EventHandlerFunct handler, intptr_t arg = 0);
    // Only the pointer is kept; nullptr clears it. No ownership is taken.
    void SetDelegate(PlatformManagerDelegate* delegate) { mDelegate = delegate; }
    PlatformManagerDelegate* GetDelegate() const { return mDelegate; }
    CHIP_ERROR ScheduleWork(AsyncWorkFunct workFunct, intptr_t arg = 0);
    CHIP_ERROR ScheduleBackgroundWork(AsyncWorkFunct workFunct, intptr_t arg = 0);
    void RunEventLoop();
    void LockChipStack();
    void UnlockChipStack();
    bool IsChipStackLockedByCurrentThread() const;
    CHIP_ERROR PostEvent(const ChipDeviceEvent* event);
    // Here this just forwards to _PostEvent and discards its result.
    void PostEventOrDie(const ChipDeviceEvent* event);
    CHIP_ERROR PostBackgroundEvent(const ChipDeviceEvent* event);
    void DispatchEvent(const ChipDeviceEvent* event);
    CHIP_ERROR StartChipTimer(System::Clock::Timeout duration);
    void HandleServerStarted();
    void HandleServerShuttingDown();
    bool IsInitialized() const { return mInitialized; }

    // Runs `lambda` on the stack's thread (a lambda event); trivially copyable lambdas of up to 24 bytes.
    template <class Lambda>
    CHIP_ERROR ScheduleLambda(const Lambda& lambda) {
        // Value-initialized, so payload bytes the lambda does not fill are zero.
        ChipDeviceEvent event{};
        event.Type = DeviceEventType::kChipLambdaEvent;
        // LambdaBridge's static_asserts reject, at compile time, a lambda over 24 bytes or one
        // that is not trivially copyable.
        event.LambdaEvent.Initialize(lambda);
        // The event is a local of this call; PostEvent receives only its address.
        return PostEvent(&event);
    }

  protected:
    PlatformManager() = default;
    // False until InitChipStack succeeds; a later failed call sets it back to false.
    bool mInitialized = false;
    // Not owned; null means no delegate is set.
    PlatformManagerDelegate* mDelegate = nullptr;

  private:
    // These casts are valid only because the object is in fact a PlatformManagerImpl.
    PlatformManagerImpl* Impl();
    const PlatformManagerImpl* Impl() const;
};

// Both supplied by the port.
PlatformManager& PlatformMgr();
PlatformManagerImpl& PlatformMgrImpl();

}  // namespace DeviceLayer
}  // namespace chip

// The port's implementation, found on the port's include path.
#include "PlatformManagerImpl.h"

namespace chip {
namespace DeviceLayer {

inline PlatformManagerImpl* PlatformManager::Impl() {
    return static_cast<PlatformManagerImpl*>(this);
}
inline const PlatformManagerImpl* PlatformManager::Impl() const {
    return static_cast<const PlatformManagerImpl*>(this);
}
inline CHIP_ERROR PlatformManager::InitChipStack() {
    // The port's initialization runs first; its error decides mInitialized and is returned
    // unchanged.
    CHIP_ERROR err = Impl()->_InitChipStack();
    mInitialized = (err == CHIP_NO_ERROR);
    return err;
}
inline CHIP_ERROR PlatformManager::AddEventHandler(EventHandlerFunct handler, intptr_t arg) {
    return Impl()->_AddEventHandler(handler, arg);
}
inline void PlatformManager::RemoveEventHandler(EventHandlerFunct handler, intptr_t arg) {
    Impl()->_RemoveEventHandler(handler, arg);
}
inline CHIP_ERROR PlatformManager::ScheduleWork(AsyncWorkFunct workFunct, intptr_t arg) {
    return Impl()->_ScheduleWork(workFunct, arg);
}
inline CHIP_ERROR PlatformManager::ScheduleBackgroundWork(AsyncWorkFunct workFunct, intptr_t arg) {
    return Impl()->_ScheduleBackgroundWork(workFunct, arg);
}
inline void PlatformManager::RunEventLoop() {
    Impl()->_RunEventLoop();
}
inline void PlatformManager::LockChipStack() {
    Impl()->_LockChipStack();
}
inline void PlatformManager::UnlockChipStack() {
    Impl()->_UnlockChipStack();
}
inline bool PlatformManager::IsChipStackLockedByCurrentThread() const {
    return Impl()->_IsChipStackLockedByCurrentThread();
}
inline CHIP_ERROR PlatformManager::PostEvent(const ChipDeviceEvent* event) {
    return Impl()->_PostEvent(event);
}
inline void PlatformManager::PostEventOrDie(const ChipDeviceEvent* event) {
    (void)Impl()->_PostEvent(event);
}
inline CHIP_ERROR PlatformManager::PostBackgroundEvent(const ChipDeviceEvent* event) {
    return Impl()->_PostBackgroundEvent(event);
}
inline void PlatformManager::DispatchEvent(const ChipDeviceEvent* event) {
    Impl()->_DispatchEvent(event);
}
inline CHIP_ERROR PlatformManager::StartChipTimer(System::Clock::Timeout duration) {
    return Impl()->_StartChipTimer(duration);
}
inline void PlatformManager::HandleServerStarted() {
    Impl()->_HandleServerStarted();
}
inline void PlatformManager::HandleServerShuttingDown() {
    Impl()->_HandleServerShuttingDown();
}

}  // namespace DeviceLayer
}  // namespace chip
