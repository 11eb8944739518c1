// The privileges of access control, from the least to the most.
#pragma once

#include <stdint.h>

namespace chip {
namespace Access {

enum class Privilege : uint8_t { kView = 1, kProxyView = 2, kOperate = 3, kManage = 4, kAdminister = 5 };

}  // namespace Access
}  // namespace chip
