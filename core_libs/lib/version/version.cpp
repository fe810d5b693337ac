#include "version.h"

#include "version_info.h"

#include <stddef.h>

/* Fixed for this image: it runs from RAM, for hardware target 20, from a clean tree. */
#define VERSION_TEXT "unknown (RAM)"
#define VERSION_TARGET 20U
#define VERSION_FIRMWARE_ORIGIN "Official"

static const Version version = {
    VERSION_MAGIC,
    VERSION_MAJOR,
    VERSION_MINOR,
    VERSION_GIT_HASH,
    VERSION_GIT_BRANCH,
    VERSION_BUILD_DATE,
    VERSION_TEXT,
    VERSION_TARGET,
    false,
    VERSION_FIRMWARE_ORIGIN,
    VERSION_GIT_ORIGIN,
};

namespace {
const Version* record(const Version* v) {
    return v != nullptr ? v : &version;
}
} // namespace

extern "C" const Version* version_get(void) {
    return &version;
}

extern "C" const char* version_get_githash(const Version* v) {
    return record(v)->git_hash;
}

extern "C" const char* version_get_gitbranch(const Version* v) {
    return record(v)->git_branch;
}

extern "C" const char* version_get_gitbranchnum(const Version* v) {
    (void)v;
    return "0";
}

extern "C" const char* version_get_builddate(const Version* v) {
    return record(v)->build_date;
}

extern "C" const char* version_get_version(const Version* v) {
    return record(v)->version;
}

extern "C" uint8_t version_get_target(const Version* v) {
    return record(v)->target;
}

extern "C" bool version_get_dirty_flag(const Version* v) {
    return record(v)->build_is_dirty;
}

extern "C" const char* version_get_firmware_origin(const Version* v) {
    return record(v)->firmware_origin;
}

extern "C" const char* version_get_git_origin(const Version* v) {
    return record(v)->git_origin;
}
