// Start-up of every cluster of the configuration: the application's own start of each, which this firmware
// leaves empty (the cluster servers start themselves).
#include "app/util/attribute-storage.h"

void emberAfClusterInitCallback(chip::EndpointId endpoint, chip::ClusterId clusterId) {
    switch (clusterId) {
        case 0x0003:  // Identify
        case 0x0004:  // Groups
        case 0x0006:  // On/Off
        case 0x001D:  // Descriptor
        case 0x001F:  // Access Control
        case 0x0028:  // Basic Information
        case 0x0030:  // General Commissioning
        case 0x0033:  // General Diagnostics
        case 0x003C:  // Administrator Commissioning
        case 0x003E:  // Operational Credentials
        case 0x003F:  // Group Key Management
        default:
            (void)endpoint;
            break;
    }
}
