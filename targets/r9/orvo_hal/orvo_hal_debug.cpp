#include "orvo_hal_debug.h"

extern "C" void orvo_hal_debug_enable(void) {}
