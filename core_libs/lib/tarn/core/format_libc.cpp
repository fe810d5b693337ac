/*
 * The C library's formatting entry points on the chip, so that the libraries'
 * snprintf calls use the system's engine (binary "b" included).
 */
#include "format.h"

#include <limits.h>
#include <stdio.h>

extern "C" {

int vsnprintf(char* buffer, size_t size, const char* format, va_list args) {
    return tarn_vsnprintf(buffer, size, format, args);
}

int snprintf(char* buffer, size_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int result = tarn_vsnprintf(buffer, size, format, args);
    va_end(args);
    return result;
}

int vsprintf(char* buffer, const char* format, va_list args) {
    return tarn_vsnprintf(buffer, INT_MAX, format, args);
}

int sprintf(char* buffer, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int result = tarn_vsnprintf(buffer, INT_MAX, format, args);
    va_end(args);
    return result;
}

} // extern "C"
