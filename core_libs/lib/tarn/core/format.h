/**
 * @file format.h
 * The system's printf-style formatting engine: C conversions, floating point
 * included, plus "b" for binary. Strings, the log and the libraries all use it,
 * so output is the same on every platform.
 */
#pragma once

#include "base.h"

#include <stdarg.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Receives formatted output piece by piece. */
typedef void (*TarnFormatSink)(const char* data, size_t size, void* context);

/** Format into a sink; returns the number of bytes produced or a negative value on a bad format. */
int tarn_vformat(TarnFormatSink sink, void* context, const char* format, va_list args);

/** Output truncated to `size` bytes, always terminated when size > 0; the full length is returned. */
int tarn_vsnprintf(char* buffer, size_t size, const char* format, va_list args);
int tarn_snprintf(char* buffer, size_t size, const char* format, ...) TARN_PRINTF_FORMAT(3, 4);

#ifdef __cplusplus
}
#endif
