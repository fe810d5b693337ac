/**
 * @file path.h
 * Joining and trimming of storage paths held in TarnStrings.
 */
#pragma once

#include <tarn/core/string.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Trims spaces, tabs, CR and LF at both ends, then every trailing "/" ("/" becomes ""). */
void path_cleanup(TarnString* path);

/** The cleaned path up to its last "/"; a path without one is kept whole. */
void path_extract_dirname(const char* path, TarnString* dirname);

/** Cleans `path` and appends "/" and `suffix` without its white space and slashes at either end. */
void path_append(TarnString* path, const char* suffix);

/** `path` joined with `suffix` as path_append does, into `out_path`. */
void path_concat(const char* path, const char* suffix, TarnString* out_path);

#ifdef __cplusplus
}
#endif
