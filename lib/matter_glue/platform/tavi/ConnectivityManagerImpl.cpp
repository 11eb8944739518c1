#include "ConnectivityManagerImpl.h"

namespace chip {
namespace DeviceLayer {

namespace {
ConnectivityManagerImpl sInstance;
}  // namespace

CHIP_ERROR ConnectivityManager::Init() {
    return static_cast<ConnectivityManagerImpl*>(this)->_Init();
}
void ConnectivityManager::OnPlatformEvent(const ChipDeviceEvent* event) {
    static_cast<ConnectivityManagerImpl*>(this)->_OnPlatformEvent(event);
}
ConnectivityManager& ConnectivityMgr() {
    return sInstance;
}
ConnectivityManagerImpl& ConnectivityMgrImpl() {
    return sInstance;
}

}  // namespace DeviceLayer
}  // namespace chip
