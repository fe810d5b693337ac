/**
 * Memory, strings, log, assertions, tick, timers.
 */
#ifndef LV_MISC_H
#define LV_MISC_H

#include "lv_types.h"
#include LV_ASSERT_HANDLER_INCLUDE

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Memory: the C library allocator (the system heap). ---- */
void* lv_malloc(size_t size);
/** Zero-filled allocation. */
void* lv_malloc_zeroed(size_t size);
void* lv_realloc(void* data_p, size_t new_size);
void lv_free(void* data);
void lv_memcpy(void* dst, const void* src, size_t len);
void lv_memset(void* dst, uint8_t v, size_t len);
void lv_memzero(void* dst, size_t len);
void* lv_memmove(void* dst, const void* src, size_t len);
int lv_memcmp(const void* p1, const void* p2, size_t len);
size_t lv_strlen(const char* str);
char* lv_strncpy(char* dst, const char* src, size_t dest_size);
char* lv_strcpy(char* dst, const char* src);
int lv_strcmp(const char* s1, const char* s2);
char* lv_strdup(const char* src);
int lv_snprintf(char* buffer, size_t count, const char* format, ...);
int lv_vsnprintf(char* buffer, size_t count, const char* format, va_list va);

/* ---- Log ---- */
typedef int8_t lv_log_level_t;
#define LV_LOG_LEVEL_TRACE 0
#define LV_LOG_LEVEL_INFO 1
#define LV_LOG_LEVEL_WARN 2
#define LV_LOG_LEVEL_ERROR 3
#define LV_LOG_LEVEL_USER 4
#define LV_LOG_LEVEL_NONE 5

/** Receives every log line that passes LV_LOG_LEVEL; the line ends with a newline. */
typedef void (*lv_log_print_g_cb_t)(lv_log_level_t level, const char* buf);
void lv_log_register_print_cb(lv_log_print_g_cb_t print_cb);
void lv_log_add(lv_log_level_t level, const char* file, int line, const char* func, const char* format, ...);
/** Send a line without level prefix or function name. */
void lv_log(const char* format, ...);

#define LV_LOG_TRACE(...) lv_log_add(LV_LOG_LEVEL_TRACE, __FILE__, __LINE__, __func__, __VA_ARGS__)
#define LV_LOG_INFO(...) lv_log_add(LV_LOG_LEVEL_INFO, __FILE__, __LINE__, __func__, __VA_ARGS__)
#define LV_LOG_WARN(...) lv_log_add(LV_LOG_LEVEL_WARN, __FILE__, __LINE__, __func__, __VA_ARGS__)
#define LV_LOG_ERROR(...) lv_log_add(LV_LOG_LEVEL_ERROR, __FILE__, __LINE__, __func__, __VA_ARGS__)
#define LV_LOG_USER(...) lv_log_add(LV_LOG_LEVEL_USER, __FILE__, __LINE__, __func__, __VA_ARGS__)

/* ---- Assertions: library misuse is logged as an error, then LV_ASSERT_HANDLER stops. ---- */
#define LV_ASSERT_MSG(expr, msg)                                                                                       \
    do {                                                                                                               \
        if(!(expr)) {                                                                                                  \
            LV_LOG_ERROR("Asserted at expression: %s (%s)", #expr, msg);                                               \
            LV_ASSERT_HANDLER                                                                                          \
        }                                                                                                              \
    } while(0)
#define LV_ASSERT(expr) LV_ASSERT_MSG(expr, "")
#define LV_ASSERT_NULL(p) LV_ASSERT_MSG((p) != NULL, "NULL pointer")
#define LV_ASSERT_MALLOC(p) LV_ASSERT_MSG((p) != NULL, "Out of memory")

/* ---- Tick ---- */
typedef uint32_t (*lv_tick_get_cb_t)(void);
typedef void (*lv_delay_cb_t)(uint32_t ms);
/** Advance the library's own millisecond counter (used when no tick callback is set). */
void lv_tick_inc(uint32_t tick_period);
uint32_t lv_tick_get(void);
uint32_t lv_tick_elaps(uint32_t prev_tick);
/** Make the library read time from cb (milliseconds). */
void lv_tick_set_cb(lv_tick_get_cb_t cb);
void lv_delay_set_cb(lv_delay_cb_t cb);
void lv_delay_ms(uint32_t ms);

/* ---- Timers ---- */
#define LV_NO_TIMER_READY 0xFFFFFFFF
typedef void (*lv_timer_cb_t)(lv_timer_t* timer);

struct _lv_timer_t {
    uint32_t period;
    uint32_t last_run;
    lv_timer_cb_t timer_cb;
    void* user_data;
    int32_t repeat_count; /* -1: for ever; 0: stopped (deleted unless auto_delete is off) */
    volatile int paused;
    uint32_t auto_delete : 1;
    lv_timer_t* next_p; /* the library's list of timers */
};

lv_timer_t* lv_timer_create(lv_timer_cb_t timer_xcb, uint32_t period, void* user_data);
lv_timer_t* lv_timer_create_basic(void);
void lv_timer_delete(lv_timer_t* timer);
void lv_timer_pause(lv_timer_t* timer);
void lv_timer_resume(lv_timer_t* timer);
void lv_timer_set_cb(lv_timer_t* timer, lv_timer_cb_t timer_cb);
void lv_timer_set_period(lv_timer_t* timer, uint32_t period);
/** Run the timer at the next lv_timer_handler call. */
void lv_timer_ready(lv_timer_t* timer);
void lv_timer_set_repeat_count(lv_timer_t* timer, int32_t repeat_count);
void lv_timer_set_auto_delete(lv_timer_t* timer, bool auto_delete);
void lv_timer_set_user_data(lv_timer_t* timer, void* user_data);
void lv_timer_reset(lv_timer_t* timer);
void* lv_timer_get_user_data(lv_timer_t* timer);
bool lv_timer_get_paused(lv_timer_t* timer);
lv_timer_t* lv_timer_get_next(lv_timer_t* timer);
/** Run every due timer under the library lock; returns ms until the next one is due. */
uint32_t lv_timer_handler(void);
/** Call lv_timer_handler only when the previous run asked to be called by now. */
void lv_timer_periodic_handler(void);
void lv_timer_enable(bool en);

/* ---- Animations: this library has no animation engine; animated changes complete at once. ---- */
struct _lv_anim_t {
    void* var;
    uint32_t duration;
    int32_t act_time;
};
static inline void lv_anim_set_duration(lv_anim_t* a, uint32_t duration) {
    a->duration = duration;
}

#ifdef __cplusplus
}
#endif

#endif
