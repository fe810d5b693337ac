#include "log.h"

#include "check.h"
#include "check_i.h"
#include "kernel.h"
#include "mutex.h"
#include "string.h"

#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

namespace {

struct TarnLogHandlerNode {
    TarnLogHandler handler;
    TarnLogHandlerNode* next;
};

/** Newest handler first. */
struct TarnLogHandlersList {
    TarnLogHandlerNode* head;
};

struct TarnLogParams {
    TarnLogLevel log_level;
    TarnMutex* mutex;
    TarnLogHandlersList tx_handlers;
};

TarnLogParams tarn_log = {};

struct LevelStyle {
    const char* letter;
    const char* colour;
};

LevelStyle level_style(TarnLogLevel level) {
    switch(level) {
    case TarnLogLevelError:
        return {"E", TARN_LOG_CLR_E};
    case TarnLogLevelWarn:
        return {"W", TARN_LOG_CLR_W};
    case TarnLogLevelInfo:
        return {"I", TARN_LOG_CLR_I};
    case TarnLogLevelDebug:
        return {"D", TARN_LOG_CLR_D};
    case TarnLogLevelTrace:
        return {"T", TARN_LOG_CLR_T};
    default:
        return {" ", TARN_LOG_CLR_RESET};
    }
}

void call_handlers(const uint8_t* data, size_t size) {
    for(TarnLogHandlerNode* node = tarn_log.tx_handlers.head; node != nullptr; node = node->next) {
        node->handler.callback(data, size, node->handler.context);
    }
}

bool handlers_equal(const TarnLogHandler& a, const TarnLogHandler& b) {
    return a.callback == b.callback && a.context == b.context;
}

} // namespace

extern "C" void tarn_log_init(void) {
    tarn_log.log_level = TarnLogLevelInfo;
    tarn_log.mutex = tarn_mutex_alloc(TarnMutexTypeRecursive);
    tarn_log.tx_handlers.head = nullptr;
}

extern "C" void tarn_log_set_level(TarnLogLevel level) {
    tarn_check(level <= TarnLogLevelTrace);
    tarn_log.log_level = level == TarnLogLevelDefault ? TarnLogLevelInfo : level;
}

extern "C" TarnLogLevel tarn_log_get_level(void) {
    return tarn_log.log_level;
}

extern "C" bool tarn_log_add_handler(TarnLogHandler handler) {
    tarn_check(handler.callback != nullptr);
    tarn_check(tarn_log.mutex != nullptr);
    tarn_check(tarn_mutex_acquire(tarn_log.mutex, TarnWaitForever) == TarnStatusOk);
    bool added = true;
    for(TarnLogHandlerNode* node = tarn_log.tx_handlers.head; node != nullptr; node = node->next) {
        if(handlers_equal(node->handler, handler)) {
            added = false;
            break;
        }
    }
    if(added) {
        TarnLogHandlerNode* node = static_cast<TarnLogHandlerNode*>(malloc(sizeof(TarnLogHandlerNode)));
        node->handler = handler;
        node->next = tarn_log.tx_handlers.head;
        tarn_log.tx_handlers.head = node;
    }
    tarn_check(tarn_mutex_release(tarn_log.mutex) == TarnStatusOk);
    return added;
}

extern "C" bool tarn_log_remove_handler(TarnLogHandler handler) {
    tarn_check(tarn_log.mutex != nullptr);
    tarn_check(tarn_mutex_acquire(tarn_log.mutex, TarnWaitForever) == TarnStatusOk);
    bool removed = false;
    TarnLogHandlerNode** link = &tarn_log.tx_handlers.head;
    while(*link != nullptr) {
        TarnLogHandlerNode* node = *link;
        if(handlers_equal(node->handler, handler)) {
            *link = node->next;
            free(node);
            removed = true;
        } else {
            link = &node->next;
        }
    }
    tarn_check(tarn_mutex_release(tarn_log.mutex) == TarnStatusOk);
    return removed;
}

extern "C" void tarn_log_tx(const uint8_t* data, size_t size) {
    if(tarn_log.mutex == nullptr) return; // the log does not exist yet
    if(tarn_kernel_is_irq_or_masked() || tarn_crash_is_in_progress()) {
        // Handlers are not re-entrant: a thread in the middle of a line wins.
        if(tarn_mutex_get_owner(tarn_log.mutex) == nullptr) call_handlers(data, size);
        return;
    }
    tarn_check(tarn_mutex_acquire(tarn_log.mutex, TarnWaitForever) == TarnStatusOk);
    call_handlers(data, size);
    tarn_check(tarn_mutex_release(tarn_log.mutex) == TarnStatusOk);
}

extern "C" void tarn_log_puts(const char* data) {
    tarn_check(data != nullptr);
    tarn_log_tx(reinterpret_cast<const uint8_t*>(data), strlen(data));
}

extern "C" void tarn_log_putu32(uint32_t data) {
    char buffer[11];
    size_t index = sizeof(buffer);
    do {
        buffer[--index] = (char)('0' + data % 10);
        data /= 10;
    } while(data != 0);
    tarn_log_tx(reinterpret_cast<const uint8_t*>(buffer + index), sizeof(buffer) - index);
}

extern "C" void tarn_log_puthex32(uint32_t data) {
    char buffer[8];
    size_t index = sizeof(buffer);
    do {
        buffer[--index] = "0123456789abcdef"[data & 0xFU];
        data >>= 4;
    } while(data != 0);
    tarn_log_tx(reinterpret_cast<const uint8_t*>(buffer + index), sizeof(buffer) - index);
}

extern "C" void tarn_log_print_format(TarnLogLevel level, const char* tag, const char* format, ...) {
    if(tarn_log.log_level < level) return;
    if(tarn_log.mutex == nullptr) return;

    uint32_t timeout = tarn_kernel_is_running() ? (uint32_t)TarnWaitForever : 0U;
    if(tarn_mutex_acquire(tarn_log.mutex, timeout) != TarnStatusOk) return;

    LevelStyle style = level_style(level);
    TarnString* string = tarn_string_alloc();
    tarn_string_printf(
        string, "%lu %s[%s][%s] " TARN_LOG_CLR_RESET, (unsigned long)tarn_get_tick(), style.colour, style.letter, tag);
    tarn_log_puts(tarn_string_get_cstr(string));

    va_list args;
    va_start(args, format);
    tarn_string_vprintf(string, format, args);
    va_end(args);
    tarn_log_puts(tarn_string_get_cstr(string));
    tarn_string_free(string);

    tarn_log_puts("\r\n");
    tarn_check(tarn_mutex_release(tarn_log.mutex) == TarnStatusOk);
}
