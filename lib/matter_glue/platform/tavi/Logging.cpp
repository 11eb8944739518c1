// The stack's log sink: each line under the tag "Matter", its module in brackets, at the level of its
// category.
#include <stdarg.h>

#include "lib/support/logging/CHIPLogging.h"
#include "orvo/core/log.h"
#include "orvo/core/string.h"

namespace chip {
namespace Logging {
namespace Platform {

namespace {

OrvoLogLevel LevelOf(uint8_t category) {
    switch (category) {
        case kLogCategory_Error:
            return OrvoLogLevelError;
        case kLogCategory_Detail:
            return OrvoLogLevelDebug;
        default:
            return OrvoLogLevelInfo;
    }
}

}  // namespace

void LogV(const char* module, uint8_t category, const char* msg, va_list args) {
    OrvoString* line = orvo_string_alloc();
    orvo_string_printf(line, "\b[%s] ", module);
    orvo_string_cat_vprintf(line, msg, args);
    orvo_log_print_format(LevelOf(category), "Matter", "%s", orvo_string_get_cstr(line));
    orvo_string_free(line);
}

}  // namespace Platform
}  // namespace Logging
}  // namespace chip
