/*
 * Emits one property as a key and value pair. The key is rebuilt from the first nparts variadic
 * strings joined by ctx->sep. The value is then either formatted from fmt with the arguments that
 * follow, or taken as the next const char* when fmt is null. Both go to ctx->out with ctx->last.
 * ctx->key is reset on each call, so the key string handed to out is overwritten by the next call.
 */
#include "toolbox/property.h"

#include <stdarg.h>

#include "orvo/core/check.h"

void property_value_out(PropertyValueContext* ctx, const char* fmt, unsigned int nparts, ...) {
    orvo_check(ctx);
    va_list args;
    va_start(args, nparts);
    orvo_string_reset(ctx->key);
    for (unsigned int i = 0; i < nparts; ++i) {
        if (i) orvo_string_push_back(ctx->key, ctx->sep);
        orvo_string_cat_str(ctx->key, va_arg(args, const char*));
    }
    const char* value;
    if (fmt) {
        // `args` has already advanced past the key parts, so the format consumes only the
        // arguments after them.
        orvo_string_vprintf(ctx->value, fmt, args);
        value = orvo_string_get_cstr(ctx->value);
    } else {
        value = va_arg(args, const char*);
    }
    va_end(args);
    ctx->out(orvo_string_get_cstr(ctx->key), value, ctx->last, ctx->context);
}
