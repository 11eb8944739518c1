// What the port's crypto back end needs from the rest of the port.
#pragma once

#include <stdint.h>

namespace chip {
namespace Crypto {

// The random source of the elliptic-curve operations (key and signature generation): returns `size` on
// success, 0 on failure. Installed by the platform manager at stack start-up.
using EccRandomFunction = unsigned (*)(uint8_t* dest, unsigned size);
void SetEccRandomSource(EccRandomFunction function);

}  // namespace Crypto
}  // namespace chip
