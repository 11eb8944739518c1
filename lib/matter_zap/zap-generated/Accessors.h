// Typed reads and writes of single attributes through the attribute store; results are interaction-model
// statuses.
#pragma once

#include "app/clusters/identify-server/identify-server.h"
#include "app/clusters/on-off-server/on-off-server.h"

namespace chip {
namespace app {
namespace DataModel {
// A value or null.
template <class T>
struct Nullable {
    bool isNull = true;
    T value{};
    bool IsNull() const { return isNull; }
    const T& Value() const { return value; }
};
}  // namespace DataModel

namespace Clusters {
using Protocols::InteractionModel::Status;

namespace Identify::Attributes {
namespace IdentifyTime {
Status Get(EndpointId endpoint, uint16_t* value);
Status Set(EndpointId endpoint, uint16_t value);
}  // namespace IdentifyTime
namespace IdentifyType {
Status Set(EndpointId endpoint, uint8_t value);
}
}  // namespace Identify::Attributes

namespace Groups::Attributes {
namespace NameSupport {
Status Set(EndpointId endpoint, uint8_t value);
}
namespace FeatureMap {
Status Set(EndpointId endpoint, uint32_t value);
}
}  // namespace Groups::Attributes

namespace OnOff::Attributes {
namespace OnOff {
Status Get(EndpointId endpoint, bool* value);
Status Set(EndpointId endpoint, bool value);
}  // namespace OnOff
namespace GlobalSceneControl {
Status Get(EndpointId endpoint, bool* value);
Status Set(EndpointId endpoint, bool value);
}  // namespace GlobalSceneControl
namespace OnTime {
Status Get(EndpointId endpoint, uint16_t* value);
Status Set(EndpointId endpoint, uint16_t value);
}  // namespace OnTime
namespace OffWaitTime {
Status Get(EndpointId endpoint, uint16_t* value);
Status Set(EndpointId endpoint, uint16_t value);
}  // namespace OffWaitTime
namespace StartUpOnOff {
Status Get(EndpointId endpoint, DataModel::Nullable<Clusters::OnOff::StartUpOnOffEnum>& value);
Status Set(EndpointId endpoint, Clusters::OnOff::StartUpOnOffEnum value);
Status SetNull(EndpointId endpoint);
}  // namespace StartUpOnOff
namespace FeatureMap {
Status Get(EndpointId endpoint, uint32_t* value);
}
}  // namespace OnOff::Attributes

namespace GeneralCommissioning::Attributes::Breadcrumb {
Status Set(EndpointId endpoint, uint64_t value);
}

}  // namespace Clusters
}  // namespace app
}  // namespace chip
