// The PSA status codes, for the library's storage code: the crypto headers define them.
#pragma once

#include "psa/crypto_types.h"
#include "psa/crypto_values.h"
