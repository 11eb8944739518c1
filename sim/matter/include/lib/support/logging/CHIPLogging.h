// The SDK's logging: modules and categories, reaching the port's log sink.
#pragma once

#include <stdarg.h>
#include <stdint.h>

namespace chip {
namespace Logging {

enum LogCategory : uint8_t {
    kLogCategory_None = 0,
    kLogCategory_Error = 1,
    kLogCategory_Progress = 2,
    kLogCategory_Detail = 3,
    kLogCategory_Automation = 4,
};

namespace Platform {
// The port's sink: one formatted line of `module` at `category`.
void LogV(const char* module, uint8_t category, const char* msg, va_list args);
}  // namespace Platform

inline void Log(const char* module, uint8_t category, const char* msg, ...)
    __attribute__((format(printf, 3, 4)));
inline void Log(const char* module, uint8_t category, const char* msg, ...) {
    va_list args;
    va_start(args, msg);
    Platform::LogV(module, category, msg, args);
    va_end(args);
}

}  // namespace Logging
}  // namespace chip

#define ChipLogError(module, ...) \
    ::chip::Logging::Log(#module, ::chip::Logging::kLogCategory_Error, __VA_ARGS__)
#define ChipLogProgress(module, ...) \
    ::chip::Logging::Log(#module, ::chip::Logging::kLogCategory_Progress, __VA_ARGS__)
#define ChipLogDetail(module, ...) \
    ::chip::Logging::Log(#module, ::chip::Logging::kLogCategory_Detail, __VA_ARGS__)
#define ChipLogAutomation(...) \
    ::chip::Logging::Log("Automation", ::chip::Logging::kLogCategory_Automation, __VA_ARGS__)
// The error's integer for a "%lx" conversion.
#define ChipErrorFormat(error) static_cast<unsigned long>((error).AsInteger())
