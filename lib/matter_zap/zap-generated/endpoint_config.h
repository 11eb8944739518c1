// The device's fixed endpoints, read by the attribute store.
#pragma once

#include "app/util/af-types.h"

inline constexpr chip::EndpointId kRootEndpointId = 0;
inline constexpr chip::EndpointId kOnOffEndpointId = 1;
