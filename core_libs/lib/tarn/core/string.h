/**
 * @file string.h
 * TarnString: owned, growable, NUL-terminated byte string with printf-style formatting.
 */
#pragma once

#include "base.h"

#include <stdarg.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Result of the search operations when nothing is found. */
#define TARN_STRING_FAILURE ((size_t)-1)

typedef struct TarnString TarnString;

TarnString* tarn_string_alloc(void);
TarnString* tarn_string_alloc_set_str(const char* cstr);
TarnString* tarn_string_alloc_printf(const char* format, ...) TARN_PRINTF_FORMAT(1, 2);
TarnString* tarn_string_alloc_vprintf(const char* format, va_list args);
void tarn_string_free(TarnString* s);

/** Ensure a capacity of at least `alloc` bytes (terminator included). */
void tarn_string_reserve(TarnString* s, size_t alloc);
/** Release the buffer and return to the empty short form. */
void tarn_string_reset(TarnString* s);

/** Valid until the next operation that changes the string. */
const char* tarn_string_get_cstr(const TarnString* s);
size_t tarn_string_size(const TarnString* s);
bool tarn_string_empty(const TarnString* v);
char tarn_string_get_char(const TarnString* v, size_t index);

void tarn_string_set(TarnString* s, TarnString* source);
void tarn_string_set_str(TarnString* s, const char* cstr);
void tarn_string_cat(TarnString* v, const TarnString* v2);
void tarn_string_cat_str(TarnString* v, const char* str);
void tarn_string_push_back(TarnString* v, char c);

/** Replace the content by the formatted text; the formatted length or a negative error. */
int tarn_string_printf(TarnString* v, const char* format, ...) TARN_PRINTF_FORMAT(2, 3);
int tarn_string_vprintf(TarnString* v, const char* format, va_list args);
/** Append the formatted text; the formatted length. */
int tarn_string_cat_printf(TarnString* v, const char* format, ...) TARN_PRINTF_FORMAT(2, 3);
int tarn_string_cat_vprintf(TarnString* v, const char* format, va_list args);

int tarn_string_cmp(const TarnString* s1, const TarnString* s2);
int tarn_string_cmp_str(const TarnString* s1, const char* str);
bool tarn_string_start_with_str(const TarnString* v, const char* str);
bool tarn_string_end_with_str(const TarnString* v, const char* str);

/** First occurrence at or after `start` (start <= size), or TARN_STRING_FAILURE. */
size_t tarn_string_search_str(const TarnString* v, const char* needle, size_t start);
size_t tarn_string_search_char(const TarnString* v, char c, size_t start);
/** Last occurrence at or after `start` (start <= size), or TARN_STRING_FAILURE. */
size_t tarn_string_search_rchar(const TarnString* v, char c, size_t start);

/** Keep the first `index` bytes. */
void tarn_string_left(TarnString* v, size_t index);
/** Drop the first `index` bytes. */
void tarn_string_right(TarnString* v, size_t index);
/** Remove every byte of `charac` from both ends. */
void tarn_string_trim(TarnString* v, const char* charac);
/** Replace `len` bytes at `pos` by `str2` (pos + len <= size). */
void tarn_string_replace_at(TarnString* v, size_t pos, size_t len, const char* str2);

#ifdef __cplusplus
}
#endif
