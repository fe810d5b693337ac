/*
 * The C library's fatal exits on the chip end in the crash report. (On the
 * simulator the host's allocator routing does the same for system code.)
 */
#include "check.h"

#include <stdlib.h>

extern "C" {

/* The container library and the C++ runtime end here on impossible requests. */
void abort(void) {
    tarn_crash("AbortHandler");
}

/* Failed assertions of the C library report the failed expression. */
void __assert_func(const char* file, int line, const char* function, const char* expression) {
    (void)file;
    (void)line;
    (void)function;
    tarn_crash(expression);
}

} // extern "C"
