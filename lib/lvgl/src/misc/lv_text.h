/**
 * UTF-8 and text layout: line breaking and text size, as labels and lv_draw_label use them.
 */
#ifndef LV_TEXT_H
#define LV_TEXT_H

#include "lv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A line may break after these characters (the character stays on the line). */
#define LV_TXT_BREAK_CHARS " ,.;:-_)]}"
#define LV_TXT_ENC_UTF8 1

/** Decode the UTF-8 character at txt[*i] and advance *i past it. */
uint32_t lv_text_encoded_next(const char* txt, uint32_t* i);
/** Step *i back to the start of the previous character and return it. */
uint32_t lv_text_encoded_prev(const char* txt, uint32_t* i);
uint8_t lv_text_encoded_size(const char* txt);
/** Number of characters in a UTF-8 string. */
uint32_t lv_text_get_encoded_length(const char* txt);
/** Byte index of the character with the given character index. */
uint32_t lv_text_encoded_get_byte_id(const char* txt, uint32_t utf8_id);

/** Width of the first `length` bytes of txt on one line: glyph advances plus letter_space between them. */
int32_t lv_text_get_width(const char* txt, uint32_t length, const lv_font_t* font, int32_t letter_space);
/** Byte length of the first line of txt wrapped at max_width (newline characters end a line and
 *  belong to it). Never 0 for a non-empty text. */
uint32_t lv_text_get_next_line(const char* txt, uint32_t len, const lv_font_t* font, int32_t letter_space,
    int32_t max_width, int32_t* used_width, lv_text_flag_t flag);
/** Size of a text wrapped at max_width: the longest line and lines x (line height + line_space) - line_space. */
void lv_text_get_size(lv_point_t* size_res, const char* text, const lv_font_t* font, int32_t letter_space,
    int32_t line_space, int32_t max_width, lv_text_flag_t flag);

#ifdef __cplusplus
}
#endif

#endif
