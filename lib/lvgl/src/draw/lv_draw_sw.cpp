// The software draw unit: its thread, and the renderer for fills, borders, glyphs and images
// into RGB888, XRGB8888, ARGB8888, RGB565 and L8 buffers.
#include "../lv_internal.hpp"

#include <atomic>
#include <math.h>
#include <string.h>

namespace {

struct sw_unit_t {
    std::atomic<lv_draw_task_t*> task_act;
    std::atomic<bool> exit_request;
    std::atomic<bool> exited;
};

sw_unit_t g_unit;

/* ---- Pixel blending ---- */
struct target_t {
    uint8_t* data;
    uint32_t stride;
    lv_color_format_t cf;
    lv_area_t buf_area; // layer coordinates of the buffer's (0, 0)
};

inline uint8_t mix8(uint8_t src, uint8_t dst, uint8_t mix) {
    // LVGL's blend: full cover from LV_OPA_MAX, otherwise (src * mix + dst * (255 - mix)) >> 8.
    if(mix >= LV_OPA_MAX) return src;
    return (uint8_t)(((uint32_t)src * mix + (uint32_t)dst * (255 - mix)) >> 8);
}

inline uint8_t blend_channel(lv_blend_mode_t mode, uint8_t src, uint8_t dst) {
    switch(mode) {
    case LV_BLEND_MODE_ADDITIVE:
        return (uint8_t)LV_MIN(255, (int32_t)src + dst);
    case LV_BLEND_MODE_SUBTRACTIVE:
        return (uint8_t)LV_MAX(0, (int32_t)dst - src);
    case LV_BLEND_MODE_MULTIPLY:
        return (uint8_t)(((uint32_t)src * dst) >> 8);
    case LV_BLEND_MODE_DIFFERENCE:
        return (uint8_t)LV_ABS((int32_t)dst - src);
    default:
        return src;
    }
}

void blend_px(const target_t& t, int32_t x, int32_t y, lv_color_t c, lv_opa_t opa, lv_blend_mode_t mode) {
    if(opa <= LV_OPA_MIN) return;
    int32_t bx = x - t.buf_area.x1;
    int32_t by = y - t.buf_area.y1;
    uint8_t* row = t.data + (uint32_t)by * t.stride;
    switch(t.cf) {
    case LV_COLOR_FORMAT_RGB888:
    case LV_COLOR_FORMAT_XRGB8888: {
        uint8_t* p = row + bx * (t.cf == LV_COLOR_FORMAT_RGB888 ? 3 : 4);
        p[0] = mix8(blend_channel(mode, c.blue, p[0]), p[0], opa);
        p[1] = mix8(blend_channel(mode, c.green, p[1]), p[1], opa);
        p[2] = mix8(blend_channel(mode, c.red, p[2]), p[2], opa);
        if(t.cf == LV_COLOR_FORMAT_XRGB8888) p[3] = 0xFF;
        break;
    }
    case LV_COLOR_FORMAT_ARGB8888: {
        uint8_t* p = row + bx * 4;
        uint32_t da = p[3];
        if(opa >= LV_OPA_MAX || da == 0) {
            p[0] = c.blue;
            p[1] = c.green;
            p[2] = c.red;
            p[3] = opa >= LV_OPA_MAX ? 255 : opa;
            break;
        }
        // "Source over" with a translucent destination.
        uint32_t ra = opa + ((da * (255 - opa)) >> 8);
        uint32_t src_w = (opa * 255) / ra;
        p[0] = mix8(blend_channel(mode, c.blue, p[0]), p[0], (uint8_t)src_w);
        p[1] = mix8(blend_channel(mode, c.green, p[1]), p[1], (uint8_t)src_w);
        p[2] = mix8(blend_channel(mode, c.red, p[2]), p[2], (uint8_t)src_w);
        p[3] = (uint8_t)LV_MIN(ra, 255u);
        break;
    }
    case LV_COLOR_FORMAT_RGB565: {
        uint8_t* p = row + bx * 2;
        uint16_t v = (uint16_t)(p[0] | (p[1] << 8));
        uint8_t dr = (uint8_t)(((v >> 11) & 0x1F) * 255 / 31);
        uint8_t dg = (uint8_t)(((v >> 5) & 0x3F) * 255 / 63);
        uint8_t db = (uint8_t)((v & 0x1F) * 255 / 31);
        uint8_t r = mix8(blend_channel(mode, c.red, dr), dr, opa);
        uint8_t g = mix8(blend_channel(mode, c.green, dg), dg, opa);
        uint8_t b = mix8(blend_channel(mode, c.blue, db), db, opa);
        v = (uint16_t)(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3));
        p[0] = (uint8_t)(v & 0xFF);
        p[1] = (uint8_t)(v >> 8);
        break;
    }
    case LV_COLOR_FORMAT_L8: {
        uint8_t* p = row + bx;
        *p = mix8(blend_channel(mode, lv_color_luminance(c), *p), *p, opa);
        break;
    }
    default:
        break;
    }
}

// A run of pixels in one colour: the common case of backgrounds and clears.
void fill_span(const target_t& t, int32_t y, int32_t x1, int32_t x2, lv_color_t c, lv_opa_t opa) {
    if(opa >= LV_OPA_MAX) {
        uint8_t* row = t.data + (uint32_t)(y - t.buf_area.y1) * t.stride;
        int32_t bx1 = x1 - t.buf_area.x1;
        int32_t n = x2 - x1 + 1;
        if(t.cf == LV_COLOR_FORMAT_L8) {
            memset(row + bx1, lv_color_luminance(c), (size_t)n);
            return;
        }
        if(t.cf == LV_COLOR_FORMAT_RGB888) {
            uint8_t* p = row + bx1 * 3;
            for(int32_t i = 0; i < n; i++, p += 3) {
                p[0] = c.blue;
                p[1] = c.green;
                p[2] = c.red;
            }
            return;
        }
    }
    for(int32_t x = x1; x <= x2; x++) blend_px(t, x, y, c, opa, LV_BLEND_MODE_NORMAL);
}

target_t target_of(lv_draw_task_t* task) {
    lv_layer_t* layer = task->target_layer;
    target_t t;
    t.data = layer->draw_buf->data;
    t.stride = layer->draw_buf->header.stride;
    t.cf = layer->color_format != LV_COLOR_FORMAT_UNKNOWN ? layer->color_format
                                                          : (lv_color_format_t)layer->draw_buf->header.cf;
    t.buf_area = layer->buf_area;
    return t;
}

inline lv_opa_t opa_mix(lv_opa_t opa, uint8_t cov) {
    if(cov >= LV_OPA_MAX) return opa;
    if(cov <= LV_OPA_MIN) return 0;
    return (lv_opa_t)LV_OPA_MIX2(opa, cov);
}

/* ---- Rounded rectangle coverage (anti-aliased corners) ---- */
uint8_t rrect_cov(const lv_area_t& a, int32_t r, int32_t x, int32_t y) {
    if(x < a.x1 || x > a.x2 || y < a.y1 || y > a.y2) return 0;
    if(r <= 0) return 255;
    float cx;
    float cy;
    if(x < a.x1 + r)
        cx = (float)(a.x1 + r);
    else if(x > a.x2 - r)
        cx = (float)(a.x2 + 1 - r);
    else
        return 255;
    if(y < a.y1 + r)
        cy = (float)(a.y1 + r);
    else if(y > a.y2 - r)
        cy = (float)(a.y2 + 1 - r);
    else
        return 255;
    float dx = (float)x + 0.5f - cx;
    float dy = (float)y + 0.5f - cy;
    float d = sqrtf(dx * dx + dy * dy);
    float cov = (float)r - d + 0.5f;
    if(cov <= 0.0f) return 0;
    if(cov >= 1.0f) return 255;
    return (uint8_t)(cov * 255.0f + 0.5f);
}

// Gradient colour and opacity at position i of a range of `size` pixels.
void grad_at(const lv_grad_dsc_t& g, int32_t i, int32_t size, lv_color_t* c, lv_opa_t* o) {
    const lv_gradient_stop_t& s0 = g.stops[0];
    const lv_gradient_stop_t& s1 = g.stops[g.stops_count - 1];
    int32_t min = (s0.frac * size) >> 8;
    int32_t max = (s1.frac * size) >> 8;
    if(i <= min) {
        *c = s0.color;
        *o = s0.opa;
        return;
    }
    if(i >= max) {
        *c = s1.color;
        *o = s1.opa;
        return;
    }
    int32_t d = max - min;
    uint32_t mix = (uint32_t)(((i - min) * 255) / d);
    uint32_t imix = 255 - mix;
    c->red = (uint8_t)LV_UDIV255(s1.color.red * mix + s0.color.red * imix);
    c->green = (uint8_t)LV_UDIV255(s1.color.green * mix + s0.color.green * imix);
    c->blue = (uint8_t)LV_UDIV255(s1.color.blue * mix + s0.color.blue * imix);
    *o = (lv_opa_t)LV_UDIV255(s1.opa * mix + s0.opa * imix);
}

void exec_fill(lv_draw_task_t* task) {
    const lv_draw_fill_dsc_t* d = (const lv_draw_fill_dsc_t*)task->draw_dsc;
    target_t t = target_of(task);
    const lv_area_t& a = task->area;
    const lv_area_t& clip = task->clip_area;
    int32_t w = lv_area_get_width(&a);
    int32_t h = lv_area_get_height(&a);
    if(d->radius == 0 && d->grad.dir == LV_GRAD_DIR_NONE) {
        if(d->opa <= LV_OPA_MIN) return;
        for(int32_t y = clip.y1; y <= clip.y2; y++) fill_span(t, y, clip.x1, clip.x2, d->color, d->opa);
        return;
    }
    for(int32_t y = clip.y1; y <= clip.y2; y++) {
        for(int32_t x = clip.x1; x <= clip.x2; x++) {
            uint8_t cov = rrect_cov(a, d->radius, x, y);
            if(cov == 0) continue;
            lv_color_t c = d->color;
            lv_opa_t o = d->opa;
            if(d->grad.dir == LV_GRAD_DIR_HOR || d->grad.dir == LV_GRAD_DIR_VER) {
                lv_opa_t go;
                if(d->grad.dir == LV_GRAD_DIR_HOR)
                    grad_at(d->grad, x - a.x1, w, &c, &go);
                else
                    grad_at(d->grad, y - a.y1, h, &c, &go);
                if(go < LV_OPA_MAX) o = (lv_opa_t)LV_OPA_MIX2(o, go);
            }
            blend_px(t, x, y, c, opa_mix(o, cov), LV_BLEND_MODE_NORMAL);
        }
    }
}

void exec_border(lv_draw_task_t* task) {
    const lv_draw_border_dsc_t* d = (const lv_draw_border_dsc_t*)task->draw_dsc;
    target_t t = target_of(task);
    const lv_area_t& a = task->area;
    int32_t bw = d->width;
    // The inner edge; a side without border pushes it beyond the outer edge.
    int32_t far = d->radius + bw + 1;
    lv_area_t in = a;
    in.x1 += (d->side & LV_BORDER_SIDE_LEFT) ? bw : -far;
    in.x2 -= (d->side & LV_BORDER_SIDE_RIGHT) ? bw : -far;
    in.y1 += (d->side & LV_BORDER_SIDE_TOP) ? bw : -far;
    in.y2 -= (d->side & LV_BORDER_SIDE_BOTTOM) ? bw : -far;
    int32_t r_in = LV_MAX(d->radius - bw, 0);
    bool has_inner = in.x1 <= in.x2 && in.y1 <= in.y2;
    const lv_area_t& clip = task->clip_area;
    for(int32_t y = clip.y1; y <= clip.y2; y++) {
        for(int32_t x = clip.x1; x <= clip.x2; x++) {
            uint8_t cov = rrect_cov(a, d->radius, x, y);
            if(cov == 0) continue;
            if(has_inner) {
                uint8_t ci = rrect_cov(in, r_in, x, y);
                cov = (uint8_t)((cov * (255 - ci)) / 255);
            }
            if(cov == 0) continue;
            blend_px(t, x, y, d->color, opa_mix(d->opa, cov), LV_BLEND_MODE_NORMAL);
        }
    }
}

/* ---- Text ---- */
void draw_placeholder(const target_t& t, const lv_area_t& box, const lv_area_t& clip, lv_color_t c, lv_opa_t opa) {
    for(int32_t y = LV_MAX(box.y1, clip.y1); y <= LV_MIN(box.y2, clip.y2); y++) {
        for(int32_t x = LV_MAX(box.x1, clip.x1); x <= LV_MIN(box.x2, clip.x2); x++) {
            if(x == box.x1 || x == box.x2 || y == box.y1 || y == box.y2)
                blend_px(t, x, y, c, opa, LV_BLEND_MODE_NORMAL);
        }
    }
}

void draw_glyph(const target_t& t, const lv_draw_label_dsc_t* d, const lv_area_t& clip, int32_t pen_x, int32_t pen_y,
    uint32_t letter, uint32_t letter_next) {
    lv_font_glyph_dsc_t g;
    lv_font_get_glyph_dsc(d->font, &g, letter, letter_next);
    if(g.box_w == 0 || g.box_h == 0) return;
    const lv_font_t* font = d->font;
    lv_area_t box;
    box.x1 = pen_x + g.ofs_x;
    box.x2 = box.x1 + g.box_w - 1;
    // The bitmap's bottom sits ofs_y above the base line; the base line is base_line above the
    // bottom of the line.
    box.y1 = pen_y + (font->line_height - font->base_line) - g.box_h - g.ofs_y;
    box.y2 = box.y1 + g.box_h - 1;
    lv_area_t vis;
    if(!lv_area_intersect(&vis, &box, &clip)) return;
    if(g.is_placeholder) {
#if LV_USE_FONT_PLACEHOLDER
        draw_placeholder(t, box, clip, d->color, d->opa);
#endif
        return;
    }
    uint8_t bpp = 0;
    const uint8_t* bits = lv_font_fmt_txt_glyph_bits(&g, &bpp);
    uint8_t* a8 = nullptr;
    if(bits == nullptr) {
        // Another font engine: ask it for an A8 bitmap of box_w x box_h.
        lv_draw_buf_t tmp;
        lv_memzero(&tmp, sizeof(tmp));
        a8 = (uint8_t*)lv_malloc_zeroed((size_t)g.box_w * g.box_h);
        tmp.data = a8;
        tmp.data_size = (uint32_t)g.box_w * g.box_h;
        tmp.header.w = g.box_w;
        tmp.header.h = g.box_h;
        tmp.header.stride = g.box_w;
        tmp.header.cf = LV_COLOR_FORMAT_A8;
        const uint8_t* res = (const uint8_t*)lv_font_get_glyph_bitmap(&g, &tmp);
        if(res == nullptr) {
            lv_free(a8);
            return;
        }
        if(res != a8) lv_memcpy(a8, res, (size_t)g.box_w * g.box_h);
    }
    uint32_t mask_max = bpp ? (1u << bpp) - 1 : 255;
    for(int32_t y = vis.y1; y <= vis.y2; y++) {
        for(int32_t x = vis.x1; x <= vis.x2; x++) {
            uint32_t i = (uint32_t)(y - box.y1) * g.box_w + (uint32_t)(x - box.x1);
            uint8_t m;
            if(a8) {
                m = a8[i];
            } else {
                uint32_t bit = i * bpp;
                uint32_t v = (bits[bit >> 3] >> (8 - bpp - (bit & 7))) & mask_max;
                m = (uint8_t)(v * 255 / mask_max);
            }
            if(m == 0) continue;
            blend_px(t, x, y, d->color, opa_mix(d->opa, m), d->blend_mode);
        }
    }
    lv_free(a8);
    if(font->release_glyph) font->release_glyph(font, &g);
}

void exec_label(lv_draw_task_t* task) {
    const lv_draw_label_dsc_t* d = (const lv_draw_label_dsc_t*)task->draw_dsc;
    target_t t = target_of(task);
    const lv_area_t& a = task->area;
    const lv_area_t& clip = task->clip_area;
    const lv_font_t* font = d->font;
    const char* txt = d->text;
    uint32_t len = d->text_length ? d->text_length : (uint32_t)strlen(txt);
    int32_t w;
    if(d->flag & LV_TEXT_FLAG_EXPAND) {
        lv_point_t p;
        lv_text_get_size(&p, txt, font, d->letter_space, d->line_space, LV_COORD_MAX, d->flag);
        w = p.x;
    } else {
        w = lv_area_get_width(&a);
    }
    int32_t font_h = lv_font_get_line_height(font);
    int32_t line_h = font_h + d->line_space;
    int32_t pen_y = a.y1 + d->ofs_y;
    uint32_t start = 0;
    while(start < len && txt[start] != '\0') {
        int32_t line_w = 0;
        uint32_t n = lv_text_get_next_line(&txt[start], len - start, font, d->letter_space, w, &line_w, d->flag);
        if(n == 0) break;
        if(pen_y > clip.y2) break;
        if(pen_y + font_h >= clip.y1) {
            int32_t pen_x = a.x1 + d->ofs_x;
            if(d->align == LV_TEXT_ALIGN_CENTER)
                pen_x += (lv_area_get_width(&a) - line_w) / 2;
            else if(d->align == LV_TEXT_ALIGN_RIGHT)
                pen_x += lv_area_get_width(&a) - line_w;
            uint32_t i = start;
            uint32_t end = start + n;
            while(i < end) {
                uint32_t letter = lv_text_encoded_next(txt, &i);
                uint32_t k = i;
                uint32_t letter_next = i < end ? lv_text_encoded_next(txt, &k) : 0;
                if(letter == '\n' || letter == '\r') continue;
                draw_glyph(t, d, clip, pen_x, pen_y, letter, letter_next);
                int32_t adv = lv_font_get_glyph_width(font, letter, letter_next);
                if(adv > 0) pen_x += adv + d->letter_space;
            }
        }
        pen_y += line_h;
        start += n;
    }
}

/* ---- Images ---- */
bool image_px(const lv_image_header_t& h, const uint8_t* data, int32_t x, int32_t y, lv_color_t* c, uint8_t* a,
    bool* alpha_only) {
    lv_color_format_t cf = (lv_color_format_t)h.cf;
    uint32_t stride = h.stride ? h.stride : lv_draw_buf_width_to_stride(h.w, cf);
    *alpha_only = false;
    *a = 255;
    switch(cf) {
    case LV_COLOR_FORMAT_RGB888: {
        const uint8_t* p = data + y * stride + x * 3;
        *c = lv_color_make(p[2], p[1], p[0]);
        return true;
    }
    case LV_COLOR_FORMAT_XRGB8888:
    case LV_COLOR_FORMAT_ARGB8888: {
        const uint8_t* p = data + y * stride + x * 4;
        *c = lv_color_make(p[2], p[1], p[0]);
        if(cf == LV_COLOR_FORMAT_ARGB8888) *a = p[3];
        return true;
    }
    case LV_COLOR_FORMAT_RGB565: {
        const uint8_t* p = data + y * stride + x * 2;
        uint16_t v = (uint16_t)(p[0] | (p[1] << 8));
        *c = lv_color_make((uint8_t)(((v >> 11) & 0x1F) * 255 / 31), (uint8_t)(((v >> 5) & 0x3F) * 255 / 63),
            (uint8_t)((v & 0x1F) * 255 / 31));
        return true;
    }
    case LV_COLOR_FORMAT_L8: {
        uint8_t l = data[y * stride + x];
        *c = lv_color_make(l, l, l);
        return true;
    }
    case LV_COLOR_FORMAT_A1:
    case LV_COLOR_FORMAT_A2:
    case LV_COLOR_FORMAT_A4:
    case LV_COLOR_FORMAT_A8: {
        uint32_t bpp = lv_color_format_get_bpp(cf);
        uint32_t bit = (uint32_t)x * bpp;
        uint32_t mask = (1u << bpp) - 1;
        uint32_t v = (data[y * stride + (bit >> 3)] >> (8 - bpp - (bit & 7))) & mask;
        *a = (uint8_t)(v * 255 / mask);
        *alpha_only = true;
        return true;
    }
    case LV_COLOR_FORMAT_I1:
    case LV_COLOR_FORMAT_I2:
    case LV_COLOR_FORMAT_I4:
    case LV_COLOR_FORMAT_I8: {
        uint32_t bpp = lv_color_format_get_bpp(cf);
        const uint8_t* palette = data;
        const uint8_t* px = data + (4u << bpp);
        uint32_t bit = (uint32_t)x * bpp;
        uint32_t mask = (1u << bpp) - 1;
        uint32_t idx = (px[y * stride + (bit >> 3)] >> (8 - bpp - (bit & 7))) & mask;
        const uint8_t* e = palette + idx * 4;
        *c = lv_color_make(e[2], e[1], e[0]);
        *a = e[3];
        return true;
    }
    default:
        return false;
    }
}

void exec_image(lv_draw_task_t* task) {
    const lv_draw_image_dsc_t* d = (const lv_draw_image_dsc_t*)task->draw_dsc;
    const lv_image_dsc_t* img = (const lv_image_dsc_t*)d->src;
    target_t t = target_of(task);
    const lv_area_t& a = task->area;
    const lv_area_t& clip = task->clip_area;
    for(int32_t y = clip.y1; y <= clip.y2; y++) {
        for(int32_t x = clip.x1; x <= clip.x2; x++) {
            lv_color_t c;
            uint8_t alpha;
            bool alpha_only;
            if(!image_px(d->header, img->data, x - a.x1, y - a.y1, &c, &alpha, &alpha_only)) return;
            if(alpha_only)
                c = d->recolor; // alpha-only images take the recolour colour
            else if(d->recolor_opa > LV_OPA_MIN)
                c = lv_color_mix(d->recolor, c, d->recolor_opa);
            blend_px(t, x, y, c, opa_mix(d->opa, alpha), d->blend_mode);
        }
    }
}

} // namespace

void lv_draw_sw_execute(lv_draw_task_t* task) {
    switch(task->type) {
    case LV_DRAW_TASK_TYPE_FILL:
        exec_fill(task);
        break;
    case LV_DRAW_TASK_TYPE_BORDER:
        exec_border(task);
        break;
    case LV_DRAW_TASK_TYPE_LABEL:
        exec_label(task);
        break;
    case LV_DRAW_TASK_TYPE_IMAGE:
        exec_image(task);
        break;
    default:
        break;
    }
}

void lv_draw_sw_fill_solid(lv_draw_buf_t* buf, lv_color_format_t cf, const lv_area_t* buf_area, const lv_area_t* area,
    lv_color_t color, lv_opa_t opa) {
    target_t t;
    t.data = buf->data;
    t.stride = buf->header.stride;
    t.cf = cf;
    t.buf_area = *buf_area;
    lv_area_t clip;
    if(!lv_area_intersect(&clip, area, buf_area)) return;
    for(int32_t y = clip.y1; y <= clip.y2; y++) fill_span(t, y, clip.x1, clip.x2, color, opa);
}

/* ---- The unit ---- */
void lv_draw_sw_unit_init() {
    g_unit.task_act.store(nullptr);
    g_unit.exit_request.store(false);
    g_unit.exited.store(false);
}

void lv_draw_sw_unit_deinit() {
    g_unit.exit_request.store(true);
    lv_port_unit_signal();
#if LV_USE_OS != LV_OS_NONE
    while(!g_unit.exited.load()) lv_port_dispatch_wait();
#endif
}

bool lv_draw_sw_unit_busy() {
    return g_unit.task_act.load() != nullptr;
}

void lv_draw_sw_unit_assign(lv_draw_task_t* task) {
    g_unit.task_act.store(task);
    lv_port_unit_signal();
}

void lv_draw_sw_thread_body(void* unused) {
    LV_UNUSED(unused);
    for(;;) {
        while(g_unit.task_act.load() == nullptr && !g_unit.exit_request.load()) lv_port_unit_wait();
        if(g_unit.exit_request.load()) break;
        lv_draw_task_t* t = g_unit.task_act.load();
        lv_draw_sw_execute(t);
        t->state = LV_DRAW_TASK_STATE_READY;
        g_unit.task_act.store(nullptr);
        lv_port_dispatch_signal();
    }
    g_unit.exited.store(true);
    lv_port_dispatch_signal();
}

void lv_draw_sw_poll() {
    lv_draw_task_t* t = g_unit.task_act.load();
    if(t == nullptr) return;
    lv_draw_sw_execute(t);
    t->state = LV_DRAW_TASK_STATE_READY;
    g_unit.task_act.store(nullptr);
}

extern "C" void lv_port_draw_thread_body(void* unused) {
    lv_draw_sw_thread_body(unused);
}
extern "C" void lv_port_draw_poll(void) {
    lv_draw_sw_poll();
}
