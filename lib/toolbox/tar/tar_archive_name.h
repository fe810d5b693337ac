/**
 * @file tar_archive_name.h
 * Entry names of an archive (and paths of the resource manifest) as paths under
 * the directory they are unpacked into, and the rule that keeps them there.
 */
#pragma once

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

/**
 * The part of `name` that names a path under the destination: leading "/" and "./"
 * segments are dropped, as they say nothing ("/abs" is "abs", "./dir/f" is
 * "dir/f"; "/", "./" and "." leave nothing). Points into `name`.
 */
const char* tar_archive_name_strip(const char* name);

/**
 * Whether a name may be joined to the destination: something must be left after
 * leading slashes; no segment may be empty, "." or "..", or consist only of dots
 * and blanks (which the card's file system drops from the end of a name); no
 * backslash, colon or control byte. One trailing "/" (a directory) is allowed.
 */
bool tar_archive_name_is_safe(const char* name);

#ifdef __cplusplus
}
#endif
