/**
 * @file label.h
 * Label: a text widget. It keeps its own copy of the text; colour and font come from the theme
 * unless set here. Under the GUI lock.
 */
#pragma once

#include "../widget.h"

#include <tarn/core/string.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    Widget base;
    lv_obj_t* label; /**< the inner library label, showing `text` without a copy */
    TarnString* text;
} Label;

typedef enum {
    TextAlignAuto = 0,
    TextAlignLeft,
    TextAlignCenter,
    TextAlignRight,
} TextAlign;

typedef enum {
    LabelLongContentModeWrap = 0,
    LabelLongContentModeDots,
    LabelLongContentModeScroll,
    LabelLongContentModeScrollCircular,
    LabelLongContentModeClip,
} LabelLongContentMode;

/** The theme's small, normal and large fonts. */
typedef enum {
    LabelFontSizeSmall = 0,
    LabelFontSizeNormal,
    LabelFontSizeLarge,
} LabelFontSize;

extern const lv_obj_class_t label_lvgl_class;

Label* label_alloc(Widget* parent);
void label_free(Label* instance);
Widget* label_get_base(Label* instance);

/** Copies the text; the caller's buffer may be freed right after. */
void label_set_text(Label* instance, const char* text);
void label_set_text_fmt(Label* instance, const char* fmt, ...) TARN_PRINTF_FORMAT(2, 3);

void label_set_text_color(Label* instance, Color color);
void label_set_text_font_size(Label* instance, LabelFontSize size);
void label_set_line_spacing(Label* instance, int32_t spacing);
void label_set_text_align(Label* instance, TextAlign align);
/** How text longer than the label is shown. The library scrolls without animation, so the
 *  duration of a scrolling mode has no effect. */
void label_set_long_content_mode(Label* instance, LabelLongContentMode mode, uint32_t duration);

#ifdef __cplusplus
}
#endif
