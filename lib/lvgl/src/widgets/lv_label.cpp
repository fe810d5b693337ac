// Label widget.
#include "../lv_internal.hpp"

#include <stdio.h>
#include <string.h>

namespace {

// Declared ahead so that lv_label_class below can point at them.
void label_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj);
void label_destructor(const lv_obj_class_t* class_p, lv_obj_t* obj);
void label_event(const lv_obj_class_t* class_p, lv_event_t* e);

} // namespace

const lv_obj_class_t lv_label_class = {
    &lv_obj_class,
    label_constructor,
    label_destructor,
    label_event,
    nullptr,
    "lv_label",
    LV_SIZE_CONTENT,
    LV_SIZE_CONTENT,
    0,
    0,
    sizeof(lv_label_t),
    0,
};

// The constructor sets the text "Text", so a new label shows it until it is given other text.
lv_obj_t* lv_label_create(lv_obj_t* parent) {
    lv_obj_t* obj = lv_obj_class_create_obj(&lv_label_class, parent);
    lv_obj_class_init_obj(obj);
    return obj;
}

namespace {

lv_label_t* as_label(const lv_obj_t* obj) {
    // Public setters and getters go through this check before casting.
    LV_ASSERT_MSG(lv_obj_has_class(obj, &lv_label_class), "not a label");
    return (lv_label_t*)obj;
}

// Width the text wraps at: the content width, or max_width for a content-sized label.
int32_t wrap_width(lv_obj_t* obj) {
    lv_label_t* label = (lv_label_t*)obj;
    // The scroll modes lay text out without a wrap limit.
    if(label->long_mode == LV_LABEL_LONG_SCROLL || label->long_mode == LV_LABEL_LONG_SCROLL_CIRCULAR) {
        return LV_COORD_MAX;
    }
    // A content-sized width, with w_layout clear, wraps at max_width. A percentage is resolved
    // against the parent's content width, e.g. 50% of 300 gives 150, and left and right space are
    // then taken off. LV_COORD_MAX passes through unchanged and means no limit.
    if(lv_obj_get_style_width(obj, LV_PART_MAIN) == LV_SIZE_CONTENT && !obj->w_layout) {
        int32_t mx = lv_obj_get_style_max_width(obj, LV_PART_MAIN);
        if(LV_COORD_IS_PCT(mx) && obj->parent) mx = lv_pct_to_px(mx, lv_obj_get_content_width(obj->parent));
        if(mx != LV_COORD_MAX) {
            mx -= lv_obj_get_style_space_left(obj, 0) + lv_obj_get_style_space_right(obj, 0);
        }
        return mx;
    }
    return lv_obj_get_content_width(obj);
}

// In dots mode: the text that fits, ending in "..." (NULL when the whole text fits).
char* make_dot_text(lv_obj_t* obj, const char* text, int32_t max_w) {
    const lv_font_t* font = lv_obj_get_style_text_font(obj, LV_PART_MAIN);
    int32_t ls = lv_obj_get_style_text_letter_space(obj, LV_PART_MAIN);
    int32_t line_space = lv_obj_get_style_text_line_space(obj, LV_PART_MAIN);
    int32_t line_h = lv_font_get_line_height(font);
    int32_t h = lv_obj_get_content_height(obj);
    // Number of whole lines that fit, at least 1. With a height of 50, a line space of 2 and a
    // line height of 16, (50 + 2) / (16 + 2) = 2.
    int32_t lines_fit = LV_MAX(1, (h + line_space) / (line_h + line_space));
    uint32_t len = (uint32_t)strlen(text);
    uint32_t start = 0;
    // Skips the wrapped lines before the last visible one.
    for(int32_t l = 0; l < lines_fit - 1 && start < len; l++) {
        start += lv_text_get_next_line(&text[start], len - start, font, ls, max_w, nullptr, LV_TEXT_FLAG_NONE);
    }
    if(start >= len) return nullptr;
    uint32_t last_len = lv_text_get_next_line(&text[start], len - start, font, ls, max_w, nullptr, LV_TEXT_FLAG_NONE);
    if(start + last_len >= len) return nullptr; // the last visible line ends the text
    // Drop characters from the end of the last visible line until "..." fits behind it.
    int32_t dots_w = lv_text_get_width("...", 3, font, ls);
    uint32_t end = start + last_len;
    // Steps back one encoded character at a time, after trimming line breaks, until the line width
    // plus a letter space plus the width of "..." fits max_w. If nothing fits, only the earlier
    // lines remain before the dots.
    while(end > start) {
        while(end > start && (text[end - 1] == '\n' || text[end - 1] == '\r')) end--;
        int32_t w = lv_text_get_width(&text[start], end - start, font, ls);
        if(w + (w > 0 ? ls : 0) + dots_w <= max_w) break;
        lv_text_encoded_prev(text, &end);
    }
    // end + 3 dots + the terminator. The string is owned by the label and freed by refr_text or
    // the destructor.
    char* out = (char*)lv_malloc(end + 4);
    lv_memcpy(out, text, end);
    lv_memcpy(out + end, "...", 4);
    return out;
}

// Measures the text, rebuilds dot_text, then refreshes the size and redraws. Setters and events
// call it whenever the text, the style, the size or the mode changes. A label with no text is left
// as it is.
void refr_text(lv_obj_t* obj) {
    lv_label_t* label = (lv_label_t*)obj;
    if(label->text == nullptr) return;
    const lv_font_t* font = lv_obj_get_style_text_font(obj, LV_PART_MAIN);
    int32_t ls = lv_obj_get_style_text_letter_space(obj, LV_PART_MAIN);
    int32_t line_space = lv_obj_get_style_text_line_space(obj, LV_PART_MAIN);
    int32_t max_w = wrap_width(obj);
    lv_point_t size;
    lv_text_get_size(&size, label->text, font, ls, line_space, max_w, LV_TEXT_FLAG_NONE);
    // LV_EVENT_GET_SELF_SIZE reports size_cache, so it is updated before the self size is
    // refreshed.
    label->size_cache = size;
    lv_free(label->dot_text);
    label->dot_text = nullptr;
    // Dots are built only for a fixed height. A content-sized height always shows the whole text.
    if(label->long_mode == LV_LABEL_LONG_DOT && lv_obj_get_style_height(obj, LV_PART_MAIN) != LV_SIZE_CONTENT) {
        label->dot_text = make_dot_text(obj, label->text, max_w);
    }
    lv_obj_refresh_self_size(obj);
    lv_obj_invalidate(obj);
}

void label_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    LV_UNUSED(class_p);
    lv_label_t* label = (lv_label_t*)obj;
    label->long_mode = LV_LABEL_LONG_WRAP;
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_CLICKABLE);
    lv_label_set_text(obj, "Text");
}

void label_destructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    LV_UNUSED(class_p);
    lv_label_t* label = (lv_label_t*)obj;
    // Static text belongs to the caller and is never freed here.
    if(!label->static_txt) lv_free(label->text);
    label->text = nullptr;
    lv_free(label->dot_text);
    label->dot_text = nullptr;
}

void draw_text(lv_obj_t* obj, lv_layer_t* layer) {
    lv_label_t* label = (lv_label_t*)obj;
    if(label->text == nullptr) return;
    lv_area_t txt;
    lv_obj_get_content_coords(obj, &txt);
    lv_area_t clip;
    // Nothing is drawn when the content area is outside the clip.
    if(!lv_area_intersect(&clip, &txt, &layer->_clip_area)) return;
    lv_draw_label_dsc_t dsc;
    lv_draw_label_dsc_init(&dsc);
    lv_obj_init_draw_label_dsc(obj, LV_PART_MAIN, &dsc);
    dsc.text = label->dot_text ? label->dot_text : label->text;
    dsc.ofs_x = label->offset.x;
    dsc.ofs_y = label->offset.y;
    if(label->long_mode == LV_LABEL_LONG_SCROLL || label->long_mode == LV_LABEL_LONG_SCROLL_CIRCULAR) {
        dsc.flag = (lv_text_flag_t)(dsc.flag | LV_TEXT_FLAG_EXPAND);
    }
    // A content-sized width sets FIT, and also EXPAND when there is no wrap limit.
    if(lv_obj_get_style_width(obj, LV_PART_MAIN) == LV_SIZE_CONTENT && !obj->w_layout) {
        dsc.flag = (lv_text_flag_t)(dsc.flag | LV_TEXT_FLAG_FIT);
        int32_t mw = wrap_width(obj);
        if(mw == LV_COORD_MAX) dsc.flag = (lv_text_flag_t)(dsc.flag | LV_TEXT_FLAG_EXPAND);
    }
    if(label->long_mode == LV_LABEL_LONG_WRAP) {
        // The text follows the label's scroll and may run below its bottom edge (clipped).
        lv_area_move(&txt, 0, -lv_obj_get_scroll_top(obj));
        txt.y2 = LV_MAX(txt.y2, txt.y1 + label->size_cache.y - 1);
    }
    lv_area_t clip_ori = layer->_clip_area;
    // The clip is narrowed to the content area only for this draw, then restored.
    layer->_clip_area = clip;
    lv_draw_label(layer, &dsc, &txt);
    layer->_clip_area = clip_ori;
}

void label_event(const lv_obj_class_t* class_p, lv_event_t* e) {
    // The base handler runs first. The label does nothing more unless it reports OK.
    if(lv_obj_event_base(&lv_label_class, e) != LV_RESULT_OK) return;
    LV_UNUSED(class_p);
    lv_obj_t* obj = (lv_obj_t*)e->current_target;
    lv_label_t* label = (lv_label_t*)obj;
    switch(e->code) {
    case LV_EVENT_STYLE_CHANGED:
        // A style change can alter the font or spacing, so the text is measured again.
        label->invalid_size_cache = 1;
        refr_text(obj);
        break;
    case LV_EVENT_SIZE_CHANGED: {
        const lv_area_t* old = (const lv_area_t*)e->param;
        // Only a new width changes the wrapping (or a new height the dots).
        if(old == nullptr || lv_area_get_width(old) != lv_obj_get_width(obj) ||
            (label->long_mode == LV_LABEL_LONG_DOT && lv_area_get_height(old) != lv_obj_get_height(obj))) {
            refr_text(obj);
        }
        break;
    }
    case LV_EVENT_GET_SELF_SIZE: {
        lv_point_t* p = (lv_point_t*)e->param;
        p->x = LV_MAX(p->x, label->size_cache.x);
        p->y = LV_MAX(p->y, label->size_cache.y);
        break;
    }
    case LV_EVENT_DRAW_MAIN:
        draw_text(obj, (lv_layer_t*)e->param);
        break;
    default:
        break;
    }
}

} // namespace

void lv_label_set_text(lv_obj_t* obj, const char* text) {
    lv_label_t* label = as_label(obj);
    // nullptr re-measures the current text, e.g. after it was edited in place. If the label has no
    // text either, the call does nothing.
    if(text == nullptr) text = label->text;
    if(text == nullptr) return;
    // The copy is made before the old text is freed, so the new text may point into the old
    // buffer. Passing the label's own owned pointer only re-measures. Passing its static pointer
    // turns it into an owned copy.
    if(text != label->text || label->static_txt) {
        char* copy = lv_strdup(text);
        if(!label->static_txt) lv_free(label->text);
        label->text = copy;
        label->static_txt = 0;
    }
    refr_text(obj);
}

void lv_label_set_text_fmt(lv_obj_t* obj, const char* fmt, ...) {
    lv_label_t* label = as_label(obj);
    va_list va;
    va_start(va, fmt);
    va_list va2;
    va_copy(va2, va);
    // A first pass with no buffer measures the length. It consumes va, which is why a copy is kept
    // for the second pass that writes, e.g. "%d%%" with 42 gives n = 3 and a 4-byte buffer.
    int n = lv_vsnprintf(nullptr, 0, fmt, va);
    va_end(va);
    char* s = (char*)lv_malloc((size_t)(n < 0 ? 0 : n) + 1);
    lv_vsnprintf(s, (size_t)(n < 0 ? 0 : n) + 1, fmt, va2);
    va_end(va2);
    // A formatting error (n < 0) leaves an empty string.
    if(n < 0) s[0] = '\0';
    if(!label->static_txt) lv_free(label->text);
    label->text = s;
    label->static_txt = 0;
    refr_text(obj);
}

void lv_label_set_text_static(lv_obj_t* obj, const char* text) {
    lv_label_t* label = as_label(obj);
    // The label keeps the caller's pointer without copying, so that memory must stay valid while
    // the label shows it. Owned old text is freed unless it is the same pointer.
    if(!label->static_txt && label->text != text) lv_free(label->text);
    if(text) {
        label->text = (char*)text;
        label->static_txt = 1;
    }
    refr_text(obj);
}

void lv_label_set_long_mode(lv_obj_t* obj, lv_label_long_mode_t long_mode) {
    lv_label_t* label = as_label(obj);
    label->long_mode = long_mode;
    // The wrap width and the dots depend on the mode, so the text is laid out again.
    refr_text(obj);
}

char* lv_label_get_text(const lv_obj_t* obj) {
    // Returns the label's own pointer, which is either its owned copy or the caller's static text.
    return as_label(obj)->text;
}
lv_label_long_mode_t lv_label_get_long_mode(const lv_obj_t* obj) {
    return as_label(obj)->long_mode;
}
