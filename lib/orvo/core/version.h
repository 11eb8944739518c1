// The firmware version record, filled in by the build.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    uint16_t magic;  // 0xBE40
    uint8_t major;   // layout version
    uint8_t minor;
    const char* git_hash;  // eight hexadecimal digits
    const char* git_branch;
    const char* build_date;  // YYYY-MM-DD
    const char* version;     // "unknown" without a release tag
    uint8_t target;          // hardware target number of the board
    bool build_is_dirty;
    const char* firmware_origin;
    const char* git_origin;  // URL of the source repository
} Version;

const Version* version_get(void);

// Each returns the field of `v`, or of the running build when `v` is null.
const char* version_get_githash(const Version* v);
const char* version_get_gitbranch(const Version* v);
const char* version_get_builddate(const Version* v);
const char* version_get_version(const Version* v);
uint8_t version_get_target(const Version* v);
bool version_get_dirty_flag(const Version* v);
const char* version_get_firmware_origin(const Version* v);
const char* version_get_git_origin(const Version* v);

#ifdef __cplusplus
}
#endif
