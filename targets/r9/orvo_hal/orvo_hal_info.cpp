#include "orvo_hal_info.h"

#include "orvo/core/check.h"
#include "orvo/core/string.h"
#include "orvo_hal_version.h"

namespace {

// The api version of this property set.
constexpr const char* kApiMajor = "0";
constexpr const char* kApiMinor = "0";

void firmware_properties(PropertyValueContext* ctx, const Version* version) {
    property_value_out(ctx, nullptr, 3, "sl", "firmware", "commit", version_get_githash(version));
    property_value_out(ctx, nullptr, 4, "sl", "firmware", "commit", "dirty",
                       version_get_dirty_flag(version) ? "true" : "false");
    property_value_out(ctx, nullptr, 3, "sl", "firmware", "branch", version_get_gitbranch(version));
    property_value_out(ctx, nullptr, 3, "sl", "firmware", "version", version_get_version(version));
    property_value_out(ctx, nullptr, 3, "sl", "firmware", "builddate", version_get_builddate(version));
    property_value_out(ctx, "%d", 3, "sl", "firmware", "target", version_get_target(version));
    property_value_out(ctx, nullptr, 4, "sl", "firmware", "api", "major", kApiMajor);
    property_value_out(ctx, nullptr, 4, "sl", "firmware", "api", "minor", kApiMinor);
    property_value_out(ctx, nullptr, 4, "sl", "firmware", "origin", "fork",
                       version_get_firmware_origin(version));
    property_value_out(ctx, nullptr, 4, "sl", "firmware", "origin", "git", version_get_git_origin(version));
}

}  // namespace

extern "C" void orvo_hal_info_get(PropertyValueCallback out, char sep, void* context) {
    orvo_check(out);
    const Version* version = orvo_hal_version_get_firmware_version();
    if (!version) return;
    PropertyValueContext ctx = {orvo_string_alloc(), orvo_string_alloc(), out, sep, false, context};
    firmware_properties(&ctx, version);
    orvo_string_free(ctx.key);
    orvo_string_free(ctx.value);
}
