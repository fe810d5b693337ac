// Areas, colours, memory, strings, log, tick and timers.
#include "../lv_internal.hpp"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* ---- Areas ---- */
void lv_area_set(lv_area_t* a, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    a->x1 = x1;
    a->y1 = y1;
    a->x2 = x2;
    a->y2 = y2;
}

// A width or height of zero or less, as in an area with x2 below x1, gives 0 rather than a wrapped
// product.
uint32_t lv_area_get_size(const lv_area_t* a) {
    int32_t w = lv_area_get_width(a);
    int32_t h = lv_area_get_height(a);
    if(w <= 0 || h <= 0) return 0;
    return (uint32_t)w * (uint32_t)h;
}

void lv_area_set_width(lv_area_t* a, int32_t w) {
    // Coordinates are inclusive: x1 10 with w 4 gives x2 13.
    a->x2 = a->x1 + w - 1;
}
void lv_area_set_height(lv_area_t* a, int32_t h) {
    a->y2 = a->y1 + h - 1;
}

void lv_area_move(lv_area_t* a, int32_t x_ofs, int32_t y_ofs) {
    a->x1 += x_ofs;
    a->x2 += x_ofs;
    a->y1 += y_ofs;
    a->y2 += y_ofs;
}

// Moves each side outward by the extra amount, so the width grows by 2 * w_extra; negative values
// shrink the area.
void lv_area_increase(lv_area_t* a, int32_t w_extra, int32_t h_extra) {
    a->x1 -= w_extra;
    a->x2 += w_extra;
    a->y1 -= h_extra;
    a->y2 += h_extra;
}

// The result is written even when the areas do not overlap; x1 > x2 or y1 > y2 then holds, and
// false is returned.
bool lv_area_intersect(lv_area_t* res, const lv_area_t* a1, const lv_area_t* a2) {
    lv_area_t r;
    r.x1 = LV_MAX(a1->x1, a2->x1);
    r.y1 = LV_MAX(a1->y1, a2->y1);
    r.x2 = LV_MIN(a1->x2, a2->x2);
    r.y2 = LV_MIN(a1->y2, a2->y2);
    *res = r;
    return r.x1 <= r.x2 && r.y1 <= r.y2;
}

// Gives the smallest area holding both, including any gap between them.
void lv_area_join(lv_area_t* res, const lv_area_t* a1, const lv_area_t* a2) {
    lv_area_t r;
    r.x1 = LV_MIN(a1->x1, a2->x1);
    r.y1 = LV_MIN(a1->y1, a2->y1);
    r.x2 = LV_MAX(a1->x2, a2->x2);
    r.y2 = LV_MAX(a1->y2, a2->y2);
    *res = r;
}

bool lv_area_is_point_on(const lv_area_t* a, const lv_point_t* p, int32_t radius) {
    LV_UNUSED(radius);
    return p->x >= a->x1 && p->x <= a->x2 && p->y >= a->y1 && p->y <= a->y2;
}

// True when the two areas share at least one pixel, edges included.
bool lv_area_is_on(const lv_area_t* a1, const lv_area_t* a2) {
    return a1->x1 <= a2->x2 && a1->x2 >= a2->x1 && a1->y1 <= a2->y2 && a1->y2 >= a2->y1;
}

bool lv_area_is_in(const lv_area_t* ain, const lv_area_t* aholder, int32_t radius) {
    LV_UNUSED(radius);
    return ain->x1 >= aholder->x1 && ain->y1 >= aholder->y1 && ain->x2 <= aholder->x2 && ain->y2 <= aholder->y2;
}

/* ---- Colours ---- */
lv_color_t lv_color_mix(lv_color_t c1, lv_color_t c2, uint8_t mix) {
    lv_color_t r;
    // mix weighs c1, so 255 gives c1 and 0 gives c2. Each channel's weighted sum, at most 255*255,
    // is scaled back to 0..255 by LV_UDIV255.
    r.red = (uint8_t)LV_UDIV255((uint32_t)c1.red * mix + (uint32_t)c2.red * (255 - mix));
    r.green = (uint8_t)LV_UDIV255((uint32_t)c1.green * mix + (uint32_t)c2.green * (255 - mix));
    r.blue = (uint8_t)LV_UDIV255((uint32_t)c1.blue * mix + (uint32_t)c2.blue * (255 - mix));
    return r;
}

// Unlisted formats report 0 bits, which lv_color_format_get_size turns into 0 bytes.
uint8_t lv_color_format_get_bpp(lv_color_format_t cf) {
    switch(cf) {
    case LV_COLOR_FORMAT_I1:
    case LV_COLOR_FORMAT_A1:
        return 1;
    case LV_COLOR_FORMAT_I2:
    case LV_COLOR_FORMAT_A2:
        return 2;
    case LV_COLOR_FORMAT_I4:
    case LV_COLOR_FORMAT_A4:
        return 4;
    case LV_COLOR_FORMAT_L8:
    case LV_COLOR_FORMAT_A8:
    case LV_COLOR_FORMAT_I8:
        return 8;
    case LV_COLOR_FORMAT_RGB565:
    case LV_COLOR_FORMAT_AL88:
        return 16;
    case LV_COLOR_FORMAT_ARGB8565:
    case LV_COLOR_FORMAT_RGB888:
        return 24;
    case LV_COLOR_FORMAT_ARGB8888:
    case LV_COLOR_FORMAT_XRGB8888:
        return 32;
    default:
        return 0;
    }
}

uint8_t lv_color_format_get_size(lv_color_format_t cf) {
    // Rounds bits up to whole bytes: 1, 2 and 4 bits give 1 byte, and 24 bits give 3.
    return (uint8_t)((lv_color_format_get_bpp(cf) + 7) >> 3);
}

bool lv_color_format_has_alpha(lv_color_format_t cf) {
    switch(cf) {
    case LV_COLOR_FORMAT_A1:
    case LV_COLOR_FORMAT_A2:
    case LV_COLOR_FORMAT_A4:
    case LV_COLOR_FORMAT_A8:
    case LV_COLOR_FORMAT_ARGB8888:
    case LV_COLOR_FORMAT_ARGB8565:
    case LV_COLOR_FORMAT_RGB565A8:
    case LV_COLOR_FORMAT_AL88:
    case LV_COLOR_FORMAT_I1:
    case LV_COLOR_FORMAT_I2:
    case LV_COLOR_FORMAT_I4:
    case LV_COLOR_FORMAT_I8:
        // Alpha-only, alpha-carrying and indexed formats count as having alpha. RGB888, L8, RGB565
        // and XRGB8888 fall through to false.
        return true;
    default:
        return false;
    }
}

/* ---- Memory and strings: the C library (the system heap on the device). ---- */
void* lv_malloc(size_t size) {
    // Asks for at least one byte, since malloc(0) may return NULL.
    void* p = malloc(size ? size : 1);
    LV_ASSERT_MALLOC(p);
    return p;
}

void* lv_malloc_zeroed(size_t size) {
    void* p = calloc(1, size ? size : 1);
    LV_ASSERT_MALLOC(p);
    return p;
}

void* lv_realloc(void* data_p, size_t new_size) {
    // A new size of 0 becomes one byte, so realloc never gets the zero size whose behaviour is
    // implementation-defined.
    void* p = realloc(data_p, new_size ? new_size : 1);
    LV_ASSERT_MALLOC(p);
    return p;
}

void lv_free(void* data) {
    free(data);
}
void lv_memcpy(void* dst, const void* src, size_t len) {
    memcpy(dst, src, len);
}
void lv_memset(void* dst, uint8_t v, size_t len) {
    memset(dst, v, len);
}
void lv_memzero(void* dst, size_t len) {
    memset(dst, 0, len);
}
void* lv_memmove(void* dst, const void* src, size_t len) {
    return memmove(dst, src, len);
}
int lv_memcmp(const void* p1, const void* p2, size_t len) {
    return memcmp(p1, p2, len);
}
size_t lv_strlen(const char* str) {
    return strlen(str);
}
int lv_strcmp(const char* s1, const char* s2) {
    return strcmp(s1, s2);
}
char* lv_strcpy(char* dst, const char* src) {
    return strcpy(dst, src);
}

char* lv_strncpy(char* dst, const char* src, size_t dest_size) {
    // A zero-size destination is left untouched, since there is no room even for the terminator.
    if(dest_size == 0) return dst;
    // Copies at most dest_size - 1 bytes and always terminates: dest_size 4 with "hello" gives
    // "hel".
    size_t n = 0;
    while(n + 1 < dest_size && src[n] != '\0') n++;
    memcpy(dst, src, n);
    dst[n] = '\0';
    return dst;
}

char* lv_strdup(const char* src) {
    // The count includes the terminator, which the memcpy copies as well.
    size_t n = strlen(src) + 1;
    char* d = (char*)lv_malloc(n);
    memcpy(d, src, n);
    return d;
}

int lv_snprintf(char* buffer, size_t count, const char* format, ...) {
    va_list va;
    va_start(va, format);
    int r = vsnprintf(buffer, count, format, va);
    va_end(va);
    return r;
}

int lv_vsnprintf(char* buffer, size_t count, const char* format, va_list va) {
    return vsnprintf(buffer, count, format, va);
}

/* ---- Log ---- */
void lv_log_register_print_cb(lv_log_print_g_cb_t print_cb) {
    lv_global.log_cb = print_cb;
}

void lv_log_add(lv_log_level_t level, const char* file, int line, const char* func, const char* format, ...) {
    LV_UNUSED(file);
    LV_UNUSED(line);
    // Drops levels below LV_LOG_LEVEL and those at LV_LOG_LEVEL_NONE or above; the surviving level
    // indexes names[].
    if(level < LV_LOG_LEVEL || level >= LV_LOG_LEVEL_NONE) return;
    if(lv_global.log_cb == nullptr) return;
    static const char* const names[] = {"Trace", "Info", "Warn", "Error", "User"};
    char msg[192];
    va_list va;
    va_start(va, format);
    // The message is cut to 191 characters, and the whole line, with level name and function, to
    // 255.
    vsnprintf(msg, sizeof(msg), format, va);
    va_end(va);
    char buf[256];
    snprintf(buf, sizeof(buf), "[%s] %s: %s\n", names[level], func, msg);
    lv_global.log_cb(level, buf);
}

void lv_log(const char* format, ...) {
    // Sent at LV_LOG_LEVEL_USER with no level filtering; only a missing callback suppresses it.
    if(lv_global.log_cb == nullptr) return;
    char buf[256];
    va_list va;
    va_start(va, format);
    vsnprintf(buf, sizeof(buf), format, va);
    va_end(va);
    lv_global.log_cb(LV_LOG_LEVEL_USER, buf);
}

/* ---- Tick ---- */
void lv_tick_inc(uint32_t tick_period) {
    lv_global.sys_time = lv_global.sys_time + tick_period;
}

uint32_t lv_tick_get(void) {
    // A registered tick callback takes over from the counter advanced by lv_tick_inc.
    if(lv_global.tick_cb) return lv_global.tick_cb();
    return lv_global.sys_time;
}

uint32_t lv_tick_elaps(uint32_t prev_tick) {
    // Unsigned subtraction survives wrap-around: prev 0xFFFFFFF0 and a current tick of 0x10 give
    // 0x20.
    return lv_tick_get() - prev_tick;
}
void lv_tick_set_cb(lv_tick_get_cb_t cb) {
    lv_global.tick_cb = cb;
}
void lv_delay_set_cb(lv_delay_cb_t cb) {
    lv_global.delay_cb = cb;
}

void lv_delay_ms(uint32_t ms) {
    if(lv_global.delay_cb) {
        lv_global.delay_cb(ms);
        return;
    }
    // With no delay callback this busy-waits, which only ends if the tick advances meanwhile,
    // through the tick callback or lv_tick_inc called from elsewhere.
    uint32_t start = lv_tick_get();
    while(lv_tick_elaps(start) < ms) {
    }
}

/* ---- Timers ---- */
void lv_timer_core_init() {
    lv_global.timer_head = nullptr;
    lv_global.timer_act = nullptr;
    lv_global.timer_enabled = true;
    lv_global.timer_time_until_next = 0;
    // Starts the periodic handler's reference point at the current tick.
    lv_global.periodic_last_tick = lv_tick_get();
}

// Deletes the head each time until the list is empty.
void lv_timer_core_deinit() {
    while(lv_global.timer_head) lv_timer_delete(lv_global.timer_head);
}

lv_timer_t* lv_timer_create_basic(void) {
    // Creates a timer with no callback, a period of 500 and no user data.
    return lv_timer_create(nullptr, 500, nullptr);
}

lv_timer_t* lv_timer_create(lv_timer_cb_t timer_xcb, uint32_t period, void* user_data) {
    lv_timer_t* t = (lv_timer_t*)lv_malloc_zeroed(sizeof(lv_timer_t));
    t->period = period;
    t->timer_cb = timer_xcb;
    // A repeat_count of -1 repeats forever, and auto_delete removes the timer once its count
    // reaches 0. The zeroed allocation leaves the timer unpaused.
    t->repeat_count = -1;
    t->auto_delete = 1;
    t->last_run = lv_tick_get();
    t->user_data = user_data;
    // New timers go first, like LVGL's list head insertion.
    t->next_p = lv_global.timer_head;
    lv_global.timer_head = t;
    lv_global.timer_created = true;
    // Reset to 0 so that lv_timer_periodic_handler runs the handler on its next call.
    lv_global.timer_time_until_next = 0;
    return t;
}

void lv_timer_delete(lv_timer_t* timer) {
    // Walks the links rather than the nodes, so the head and inner timers unlink the same way. A
    // timer that is not in the list is left alone.
    lv_timer_t** pp = &lv_global.timer_head;
    while(*pp && *pp != timer) pp = &(*pp)->next_p;
    if(*pp == nullptr) return;
    *pp = timer->next_p;
    // Tells timer_exec that a timer was removed during a callback, which makes the handler restart
    // its walk.
    lv_global.timer_deleted = true;
    lv_free(timer);
}

void lv_timer_pause(lv_timer_t* timer) {
    timer->paused = 1;
}

void lv_timer_resume(lv_timer_t* timer) {
    timer->paused = 0;
    lv_global.timer_time_until_next = 0;
}

void lv_timer_set_cb(lv_timer_t* timer, lv_timer_cb_t timer_cb) {
    timer->timer_cb = timer_cb;
}
void lv_timer_set_period(lv_timer_t* timer, uint32_t period) {
    timer->period = period;
}

void lv_timer_ready(lv_timer_t* timer) {
    // Backdates last_run by period + 1 so the elapsed time already exceeds the period: now 1000
    // with period 100 gives last_run 899.
    timer->last_run = lv_tick_get() - timer->period - 1;
    lv_global.timer_time_until_next = 0;
}

void lv_timer_set_repeat_count(lv_timer_t* timer, int32_t repeat_count) {
    timer->repeat_count = repeat_count;
}
void lv_timer_set_auto_delete(lv_timer_t* timer, bool auto_delete) {
    timer->auto_delete = auto_delete ? 1 : 0;
}
void lv_timer_set_user_data(lv_timer_t* timer, void* user_data) {
    timer->user_data = user_data;
}
void lv_timer_reset(lv_timer_t* timer) {
    timer->last_run = lv_tick_get();
}
void* lv_timer_get_user_data(lv_timer_t* timer) {
    return timer->user_data;
}
bool lv_timer_get_paused(lv_timer_t* timer) {
    return timer->paused != 0;
}
lv_timer_t* lv_timer_get_next(lv_timer_t* timer) {
    return timer ? timer->next_p : lv_global.timer_head;
}
void lv_timer_enable(bool en) {
    lv_global.timer_enabled = en;
}

namespace {

uint32_t timer_time_remaining(lv_timer_t* t) {
    // Period 100 with 30 elapsed leaves 70; an overdue timer reports 0.
    uint32_t elp = lv_tick_elaps(t->last_run);
    return elp >= t->period ? 0 : t->period - elp;
}

// Runs the timer if due; true when the list changed under us (restart the walk).
bool timer_exec(lv_timer_t* t) {
    if(t->paused) return false;
    if(lv_tick_elaps(t->last_run) < t->period) return false;
    // A count of 0 means the timer has used up all its runs.
    if(t->repeat_count == 0) return false;
    // Stamped before the callback, so a callback that calls lv_timer_ready or lv_timer_reset
    // overrides this stamp.
    t->last_run = lv_tick_get();
    if(t->repeat_count > 0) t->repeat_count--;
    // Cleared here so that only changes made by this callback are seen.
    lv_global.timer_deleted = false;
    lv_global.timer_created = false;
    lv_global.timer_act = t;
    if(t->timer_cb) t->timer_cb(t);
    bool changed = lv_global.timer_deleted || lv_global.timer_created;
    // The deleted flag is tested first because the callback may have deleted t itself; in that
    // case t is not read again.
    if(!lv_global.timer_deleted && t->repeat_count == 0) {
        if(t->auto_delete) {
            lv_timer_delete(t);
            changed = true;
        } else {
            t->paused = 1;
        }
    }
    return changed;
}

} // namespace

uint32_t lv_timer_handler(void) {
    lv_lock();
    if(!lv_global.timer_enabled) {
        lv_unlock();
        // While timers are disabled, returns 1 without running anything.
        return 1;
    }
    // Each timer runs at most once per call; a change to the list restarts the walk, so keep
    // track of which timers already ran by their last_run stamp.
    uint32_t now = lv_tick_get();
    bool restart = true;
    int guard = 0;
    // Caps the walk at 64 passes, so callbacks that keep creating or deleting timers cannot hold
    // the handler forever.
    while(restart && guard++ < 64) {
        restart = false;
        for(lv_timer_t* t = lv_global.timer_head; t; t = t->next_p) {
            // Skips a timer whose last_run equals the tick taken at the start of this call. A
            // zero-period timer is never skipped this way, so it can run again on every restart.
            if(t->last_run == now && t->period != 0) continue;
            if(timer_exec(t)) {
                restart = true;
                break;
            }
        }
    }
    // LV_NO_TIMER_READY remains the result when no timer is active.
    uint32_t next = LV_NO_TIMER_READY;
    for(lv_timer_t* t = lv_global.timer_head; t; t = t->next_p) {
        // Paused and spent timers do not count toward the next deadline.
        if(t->paused || t->repeat_count == 0) continue;
        uint32_t r = timer_time_remaining(t);
        if(r < next) next = r;
    }
    lv_global.timer_act = nullptr;
    lv_global.timer_time_until_next = next;
    lv_unlock();
    return next;
}

void lv_timer_periodic_handler(void) {
    // Runs the handler only once the time it last reported has passed, then moves the reference
    // point to now. The 0 set by create, resume or ready makes the next call run it.
    if(lv_tick_elaps(lv_global.periodic_last_tick) >= lv_global.timer_time_until_next) {
        lv_timer_handler();
        lv_global.periodic_last_tick = lv_tick_get();
    }
}
