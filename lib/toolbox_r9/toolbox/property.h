// The hierarchical key/value reporter behind the device-information report.
#pragma once

#include <stdbool.h>

#include "orvo/core/string.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*PropertyValueCallback)(const char* key, const char* value, bool last, void* context);

typedef struct {
    OrvoString* key;    // scratch for the joined key
    OrvoString* value;  // scratch for the formatted value
    PropertyValueCallback out;
    char sep;   // between key parts
    bool last;  // passed through to `out`: marks the final property
    void* context;
} PropertyValueContext;

// The variadic arguments are `nparts` key parts, then the arguments of `fmt`, or, when `fmt` is null, one
// value text.
void property_value_out(PropertyValueContext* ctx, const char* fmt, unsigned int nparts, ...);

#ifdef __cplusplus
}
#endif
