/**
 * @file log.h
 * Levelled, tagged log lines and raw output, passed to a list of output handlers.
 */
#pragma once

#include "base.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    TarnLogLevelDefault = 0, /**< selects Info; never stored */
    TarnLogLevelNone = 1,
    TarnLogLevelError = 2,
    TarnLogLevelWarn = 3,
    TarnLogLevelInfo = 4,
    TarnLogLevelDebug = 5,
    TarnLogLevelTrace = 6,
} TarnLogLevel;

#define TARN_LOG_CLR(clr) "\033[0;" clr "m"
#define TARN_LOG_CLR_RESET "\033[0m"

#define TARN_LOG_CLR_BLACK "30"
#define TARN_LOG_CLR_RED "31"
#define TARN_LOG_CLR_GREEN "32"
#define TARN_LOG_CLR_BROWN "33"
#define TARN_LOG_CLR_BLUE "34"
#define TARN_LOG_CLR_PURPLE "35"

#define TARN_LOG_CLR_E TARN_LOG_CLR(TARN_LOG_CLR_RED)
#define TARN_LOG_CLR_W TARN_LOG_CLR(TARN_LOG_CLR_BROWN)
#define TARN_LOG_CLR_I TARN_LOG_CLR(TARN_LOG_CLR_GREEN)
#define TARN_LOG_CLR_D TARN_LOG_CLR(TARN_LOG_CLR_BLUE)
#define TARN_LOG_CLR_T TARN_LOG_CLR(TARN_LOG_CLR_PURPLE)

typedef void (*TarnLogHandlerCallback)(const uint8_t* data, size_t size, void* context);

/** An output handler; two handlers are equal when callback and context are. */
typedef struct {
    TarnLogHandlerCallback callback;
    void* context;
} TarnLogHandler;

/** Level Info, a fresh recursive mutex, no handlers. Called by tarn_init. */
void tarn_log_init(void);

/** Set the global level; Default selects Info. Levels above Trace are fatal. */
void tarn_log_set_level(TarnLogLevel level);

/** The global level (never Default). */
TarnLogLevel tarn_log_get_level(void);

/** Add a handler at the head of the list; false if an equal one is registered. */
bool tarn_log_add_handler(TarnLogHandler handler);

/** Remove every equal handler; true if any was removed. */
bool tarn_log_remove_handler(TarnLogHandler handler);

/** Raw output to every handler. Callable from interrupts (dropped while a thread is mid-line). */
void tarn_log_tx(const uint8_t* data, size_t size);

/** Raw output of a NUL-terminated text. */
void tarn_log_puts(const char* data);

/** Raw output of a number in decimal. */
void tarn_log_putu32(uint32_t data);

/** Raw output of a number in lower-case hexadecimal, without prefix or leading zeros. */
void tarn_log_puthex32(uint32_t data);

/** One formatted line: tick, coloured level letter, tag, message, CR LF. Thread context only. */
void tarn_log_print_format(TarnLogLevel level, const char* tag, const char* format, ...) TARN_PRINTF_FORMAT(3, 4);

#define TARN_LOG_E(tag, format, ...) tarn_log_print_format(TarnLogLevelError, tag, format, ##__VA_ARGS__)
#define TARN_LOG_W(tag, format, ...) tarn_log_print_format(TarnLogLevelWarn, tag, format, ##__VA_ARGS__)
#define TARN_LOG_I(tag, format, ...) tarn_log_print_format(TarnLogLevelInfo, tag, format, ##__VA_ARGS__)
#define TARN_LOG_D(tag, format, ...) tarn_log_print_format(TarnLogLevelDebug, tag, format, ##__VA_ARGS__)
#define TARN_LOG_T(tag, format, ...) tarn_log_print_format(TarnLogLevelTrace, tag, format, ##__VA_ARGS__)

#ifdef __cplusplus
}
#endif
