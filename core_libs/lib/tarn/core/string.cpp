#include "string.h"

#include "check.h"
#include "format.h"

#include <stdlib.h>
#include <string.h>

/*
 * Texts of up to 6 characters live inside the object (one allocation); longer
 * ones in a separate buffer that grows to 1.5 times the size needed, so that
 * repeated appends stay amortised linear. A string only returns to the short
 * form through reset or free.
 */

namespace {
constexpr size_t kShortCapacity = 7; // 6 characters and the terminator
} // namespace

struct TarnString {
    char* buffer; // null in short form
    size_t size;
    size_t alloc; // capacity of the long buffer, terminator included
    char short_text[kShortCapacity];
};

/* A broken contract stops the system with the failed expression as the message. */
#define STRING_CONTRACT(condition)                                                                                     \
    do {                                                                                                               \
        if(__builtin_expect(!(condition), 0)) {                                                                        \
            tarn_crash("string: " #condition);                                                                         \
        }                                                                                                              \
    } while(0)

namespace {

char* text(TarnString* s) {
    return s->buffer != nullptr ? s->buffer : s->short_text;
}

const char* text(const TarnString* s) {
    return s->buffer != nullptr ? s->buffer : s->short_text;
}

size_t capacity(const TarnString* s) {
    return s->buffer != nullptr ? s->alloc : kShortCapacity;
}

void check_invariants(const TarnString* s) {
    STRING_CONTRACT(s != nullptr);
    STRING_CONTRACT(s->size < capacity(s));
    STRING_CONTRACT(text(s)[s->size] == '\0');
}

/** Move to a buffer of exactly `new_capacity` bytes (at least size + 1). */
void set_capacity(TarnString* s, size_t new_capacity) {
    char* buffer = static_cast<char*>(malloc(new_capacity)); // zero-filled
    memcpy(buffer, text(s), s->size + 1);
    if(s->buffer != nullptr) free(s->buffer);
    s->buffer = buffer;
    s->alloc = new_capacity;
}

/** Make room for `needed` bytes (terminator included), growing by half again. */
void fit(TarnString* s, size_t needed) {
    if(needed <= capacity(s)) return;
    size_t grown = needed + needed / 2;
    if(grown < needed) abort(); // the capacity computation overflowed
    set_capacity(s, grown);
}

void set_size(TarnString* s, size_t size) {
    s->size = size;
    text(s)[size] = '\0';
}

void append(TarnString* s, const char* data, size_t length) {
    size_t needed = s->size + length + 1;
    if(needed < length) abort();
    // `data` may point into this very string: copy before the buffer moves.
    if(needed > capacity(s) && data >= text(s) && data < text(s) + capacity(s)) {
        size_t offset = (size_t)(data - text(s));
        fit(s, needed);
        data = text(s) + offset;
    } else {
        fit(s, needed);
    }
    memmove(text(s) + s->size, data, length);
    set_size(s, s->size + length);
}

} // namespace

extern "C" TarnString* tarn_string_alloc(void) {
    // The system's malloc zero-fills too; calloc says so to the compiler, which at -O3
    // otherwise takes the short form's fields for uninitialised.
    return static_cast<TarnString*>(calloc(1, sizeof(TarnString)));
}

extern "C" TarnString* tarn_string_alloc_set_str(const char* cstr) {
    TarnString* s = tarn_string_alloc();
    tarn_string_set_str(s, cstr);
    return s;
}

extern "C" TarnString* tarn_string_alloc_printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    TarnString* s = tarn_string_alloc_vprintf(format, args);
    va_end(args);
    return s;
}

extern "C" TarnString* tarn_string_alloc_vprintf(const char* format, va_list args) {
    TarnString* s = tarn_string_alloc();
    tarn_string_vprintf(s, format, args);
    return s;
}

extern "C" void tarn_string_free(TarnString* s) {
    check_invariants(s);
    if(s->buffer != nullptr) free(s->buffer);
    free(s);
}

extern "C" void tarn_string_reserve(TarnString* s, size_t alloc) {
    check_invariants(s);
    if(alloc > capacity(s)) set_capacity(s, alloc);
}

extern "C" void tarn_string_reset(TarnString* s) {
    check_invariants(s);
    if(s->buffer != nullptr) free(s->buffer);
    s->buffer = nullptr;
    s->alloc = 0;
    memset(s->short_text, 0, sizeof(s->short_text));
    s->size = 0;
}

extern "C" const char* tarn_string_get_cstr(const TarnString* s) {
    check_invariants(s);
    return text(s);
}

extern "C" size_t tarn_string_size(const TarnString* s) {
    check_invariants(s);
    return s->size;
}

extern "C" bool tarn_string_empty(const TarnString* v) {
    check_invariants(v);
    return v->size == 0;
}

extern "C" char tarn_string_get_char(const TarnString* v, size_t index) {
    check_invariants(v);
    STRING_CONTRACT(index < v->size);
    return text(v)[index];
}

extern "C" void tarn_string_set(TarnString* s, TarnString* source) {
    check_invariants(s);
    check_invariants(source);
    if(s == source) return;
    set_size(s, 0);
    append(s, text(source), source->size);
}

extern "C" void tarn_string_set_str(TarnString* s, const char* cstr) {
    check_invariants(s);
    STRING_CONTRACT(cstr != nullptr);
    size_t length = strlen(cstr);
    if(cstr >= text(s) && cstr < text(s) + capacity(s)) {
        // Assigning a tail of itself: shift it down in place.
        memmove(text(s), cstr, length);
        set_size(s, length);
        return;
    }
    set_size(s, 0);
    append(s, cstr, length);
}

extern "C" void tarn_string_cat(TarnString* v, const TarnString* v2) {
    check_invariants(v);
    check_invariants(v2);
    append(v, text(v2), v2->size);
}

extern "C" void tarn_string_cat_str(TarnString* v, const char* str) {
    check_invariants(v);
    STRING_CONTRACT(str != nullptr);
    append(v, str, strlen(str));
}

extern "C" void tarn_string_push_back(TarnString* v, char c) {
    check_invariants(v);
    append(v, &c, 1);
}

extern "C" int tarn_string_printf(TarnString* v, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int result = tarn_string_vprintf(v, format, args);
    va_end(args);
    return result;
}

extern "C" int tarn_string_vprintf(TarnString* v, const char* format, va_list args) {
    check_invariants(v);
    STRING_CONTRACT(format != nullptr);
    // The arguments may point into this very string (a path built from itself), so
    // the text is formatted into a fresh buffer and only then replaces the old one.
    size_t target_capacity = capacity(v);
    char short_text[kShortCapacity];
    char* target = v->buffer != nullptr ? static_cast<char*>(malloc(target_capacity)) : short_text;
    va_list copy;
    va_copy(copy, args);
    int length = tarn_vsnprintf(target, target_capacity, format, copy);
    va_end(copy);
    if(length >= 0 && (size_t)length + 1 > target_capacity) {
        if(target != short_text) free(target);
        target_capacity = (size_t)length + 1;
        target = static_cast<char*>(malloc(target_capacity));
        va_copy(copy, args);
        length = tarn_vsnprintf(target, target_capacity, format, copy);
        va_end(copy);
    }
    if(v->buffer != nullptr) free(v->buffer);
    if(target == short_text) {
        v->buffer = nullptr;
        v->alloc = 0;
        memcpy(v->short_text, short_text, sizeof(short_text));
    } else {
        v->buffer = target;
        v->alloc = target_capacity;
    }
    set_size(v, length < 0 ? 0 : (size_t)length);
    return length;
}

extern "C" int tarn_string_cat_printf(TarnString* v, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int result = tarn_string_cat_vprintf(v, format, args);
    va_end(args);
    return result;
}

extern "C" int tarn_string_cat_vprintf(TarnString* v, const char* format, va_list args) {
    check_invariants(v);
    TarnString* temporary = tarn_string_alloc();
    int result = tarn_string_vprintf(temporary, format, args);
    if(result > 0) append(v, text(temporary), temporary->size);
    tarn_string_free(temporary);
    return result;
}

extern "C" int tarn_string_cmp(const TarnString* s1, const TarnString* s2) {
    check_invariants(s1);
    check_invariants(s2);
    return strcmp(text(s1), text(s2));
}

extern "C" int tarn_string_cmp_str(const TarnString* s1, const char* str) {
    check_invariants(s1);
    STRING_CONTRACT(str != nullptr);
    return strcmp(text(s1), str);
}

extern "C" bool tarn_string_start_with_str(const TarnString* v, const char* str) {
    check_invariants(v);
    STRING_CONTRACT(str != nullptr);
    size_t length = strlen(str);
    return length <= v->size && memcmp(text(v), str, length) == 0;
}

extern "C" bool tarn_string_end_with_str(const TarnString* v, const char* str) {
    check_invariants(v);
    STRING_CONTRACT(str != nullptr);
    size_t length = strlen(str);
    return length <= v->size && memcmp(text(v) + v->size - length, str, length) == 0;
}

extern "C" size_t tarn_string_search_str(const TarnString* v, const char* needle, size_t start) {
    check_invariants(v);
    STRING_CONTRACT(needle != nullptr);
    STRING_CONTRACT(start <= v->size);
    const char* found = strstr(text(v) + start, needle);
    return found != nullptr ? (size_t)(found - text(v)) : TARN_STRING_FAILURE;
}

extern "C" size_t tarn_string_search_char(const TarnString* v, char c, size_t start) {
    check_invariants(v);
    STRING_CONTRACT(start <= v->size);
    const void* found = memchr(text(v) + start, c, v->size - start);
    return found != nullptr ? (size_t)((const char*)found - text(v)) : TARN_STRING_FAILURE;
}

extern "C" size_t tarn_string_search_rchar(const TarnString* v, char c, size_t start) {
    check_invariants(v);
    STRING_CONTRACT(start <= v->size);
    for(size_t i = v->size; i > start; i--) {
        if(text(v)[i - 1] == c) return i - 1;
    }
    return TARN_STRING_FAILURE;
}

extern "C" void tarn_string_left(TarnString* v, size_t index) {
    check_invariants(v);
    if(index < v->size) set_size(v, index);
}

extern "C" void tarn_string_right(TarnString* v, size_t index) {
    check_invariants(v);
    if(index >= v->size) {
        set_size(v, 0);
        return;
    }
    memmove(text(v), text(v) + index, v->size - index);
    set_size(v, v->size - index);
}

extern "C" void tarn_string_trim(TarnString* v, const char* charac) {
    check_invariants(v);
    STRING_CONTRACT(charac != nullptr);
    auto trimmed = [charac](char c) { return c != '\0' && strchr(charac, c) != nullptr; };
    size_t end = v->size;
    while(end > 0 && trimmed(text(v)[end - 1])) end--;
    size_t begin = 0;
    while(begin < end && trimmed(text(v)[begin])) begin++;
    memmove(text(v), text(v) + begin, end - begin);
    set_size(v, end - begin);
}

extern "C" void tarn_string_replace_at(TarnString* v, size_t pos, size_t len, const char* str2) {
    check_invariants(v);
    STRING_CONTRACT(str2 != nullptr);
    STRING_CONTRACT(pos <= v->size && len <= v->size - pos);
    size_t length = strlen(str2);
    size_t new_size = v->size - len + length;
    // The replacement may be part of this string; keep a copy across the move.
    TarnString* copy = nullptr;
    if(str2 >= text(v) && str2 < text(v) + capacity(v)) {
        copy = tarn_string_alloc_set_str(str2);
        str2 = text(copy);
    }
    fit(v, new_size + 1);
    char* base = text(v);
    memmove(base + pos + length, base + pos + len, v->size - pos - len);
    memcpy(base + pos, str2, length);
    set_size(v, new_size);
    if(copy != nullptr) tarn_string_free(copy);
}
