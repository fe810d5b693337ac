// Draw buffers, layers, draw descriptors, queuing tasks and dispatching them to the draw unit.
#include "../lv_internal.hpp"

#include <string.h>

/* ---- Draw buffers ---- */
uint32_t lv_draw_buf_width_to_stride(uint32_t w, lv_color_format_t color_format) {
    uint32_t bits = w * lv_color_format_get_bpp(color_format);
    uint32_t stride = (bits + 7) >> 3;
    const uint32_t align = LV_DRAW_BUF_STRIDE_ALIGN;
    return (stride + align - 1) / align * align;
}

namespace {

uint32_t palette_size(lv_color_format_t cf) {
    switch(cf) {
    case LV_COLOR_FORMAT_I1:
        return 2 * 4;
    case LV_COLOR_FORMAT_I2:
        return 4 * 4;
    case LV_COLOR_FORMAT_I4:
        return 16 * 4;
    case LV_COLOR_FORMAT_I8:
        return 256 * 4;
    default:
        return 0;
    }
}

void header_init(lv_image_header_t* h, uint32_t w, uint32_t hgt, lv_color_format_t cf, uint32_t stride) {
    lv_memzero(h, sizeof(*h));
    h->magic = LV_IMAGE_HEADER_MAGIC;
    h->cf = cf;
    h->w = w;
    h->h = hgt;
    h->stride = stride;
}

} // namespace

lv_draw_buf_t* lv_draw_buf_create(uint32_t w, uint32_t h, lv_color_format_t cf, uint32_t stride) {
    if(w == 0 || h == 0) return nullptr;
    if(stride == 0) stride = lv_draw_buf_width_to_stride(w, cf);
    uint32_t size = stride * h + palette_size(cf);
    lv_draw_buf_t* buf = (lv_draw_buf_t*)lv_malloc_zeroed(sizeof(lv_draw_buf_t));
    buf->unaligned_data = lv_malloc_zeroed(size + LV_DRAW_BUF_ALIGN - 1);
    uintptr_t p = (uintptr_t)buf->unaligned_data;
    p = (p + LV_DRAW_BUF_ALIGN - 1) & ~(uintptr_t)(LV_DRAW_BUF_ALIGN - 1);
    buf->data = (uint8_t*)p;
    buf->data_size = size;
    header_init(&buf->header, w, h, cf, stride);
    buf->header.flags = LV_IMAGE_FLAGS_ALLOCATED | LV_IMAGE_FLAGS_MODIFIABLE;
    return buf;
}

void lv_draw_buf_destroy(lv_draw_buf_t* draw_buf) {
    if(draw_buf == nullptr) return;
    if(draw_buf->header.flags & LV_IMAGE_FLAGS_ALLOCATED) {
        lv_free(draw_buf->unaligned_data);
        lv_free(draw_buf);
    } else {
        LV_LOG_WARN("not destroying a draw buffer the library did not allocate");
    }
}

lv_result_t lv_draw_buf_init(lv_draw_buf_t* draw_buf, uint32_t w, uint32_t h, lv_color_format_t cf, uint32_t stride,
    void* data, uint32_t data_size) {
    if(stride == 0) stride = lv_draw_buf_width_to_stride(w, cf);
    if(data == nullptr || stride * h + palette_size(cf) > data_size) return LV_RESULT_INVALID;
    lv_memzero(draw_buf, sizeof(*draw_buf));
    header_init(&draw_buf->header, w, h, cf, stride);
    draw_buf->header.flags = LV_IMAGE_FLAGS_MODIFIABLE;
    draw_buf->data = (uint8_t*)data;
    draw_buf->unaligned_data = data;
    draw_buf->data_size = data_size;
    return LV_RESULT_OK;
}

void* lv_draw_buf_goto_xy(const lv_draw_buf_t* buf, uint32_t x, uint32_t y) {
    lv_color_format_t cf = (lv_color_format_t)buf->header.cf;
    uint8_t* p = buf->data + palette_size(cf) + buf->header.stride * y;
    return p + ((x * lv_color_format_get_bpp(cf)) >> 3);
}

void lv_draw_buf_clear(lv_draw_buf_t* draw_buf, const lv_area_t* a) {
    lv_area_t full;
    lv_area_set(&full, 0, 0, (int32_t)draw_buf->header.w - 1, (int32_t)draw_buf->header.h - 1);
    lv_area_t clip;
    if(a == nullptr)
        clip = full;
    else if(!lv_area_intersect(&clip, a, &full))
        return;
    uint32_t bpp = lv_color_format_get_bpp((lv_color_format_t)draw_buf->header.cf);
    for(int32_t y = clip.y1; y <= clip.y2; y++) {
        uint8_t* row =
            draw_buf->data + palette_size((lv_color_format_t)draw_buf->header.cf) + draw_buf->header.stride * y;
        if(bpp >= 8) {
            lv_memzero(row + clip.x1 * (bpp / 8), (size_t)lv_area_get_width(&clip) * (bpp / 8));
        } else {
            for(int32_t x = clip.x1; x <= clip.x2; x++) {
                uint32_t bit = (uint32_t)x * bpp;
                uint8_t mask = (uint8_t)(((1u << bpp) - 1) << (8 - bpp - (bit & 7)));
                row[bit >> 3] &= (uint8_t)~mask;
            }
        }
    }
}

void lv_draw_buf_copy(
    lv_draw_buf_t* dest, const lv_area_t* dest_area, const lv_draw_buf_t* src, const lv_area_t* src_area) {
    LV_ASSERT(dest->header.cf == src->header.cf);
    uint32_t px = lv_color_format_get_size((lv_color_format_t)dest->header.cf);
    int32_t w = LV_MIN(lv_area_get_width(dest_area), lv_area_get_width(src_area));
    int32_t h = LV_MIN(lv_area_get_height(dest_area), lv_area_get_height(src_area));
    for(int32_t y = 0; y < h; y++) {
        lv_memcpy(lv_draw_buf_goto_xy(dest, dest_area->x1, dest_area->y1 + y),
            lv_draw_buf_goto_xy(src, src_area->x1, src_area->y1 + y), (size_t)w * px);
    }
}

/* ---- Descriptors ---- */
void lv_layer_init(lv_layer_t* layer) {
    lv_memzero(layer, sizeof(*layer));
}

void lv_draw_rect_dsc_init(lv_draw_rect_dsc_t* dsc) {
    lv_memzero(dsc, sizeof(*dsc));
    dsc->bg_color = lv_color_white();
    dsc->bg_grad.stops[0].color = lv_color_white();
    dsc->bg_grad.stops[1].frac = 0xFF;
    dsc->bg_grad.stops[0].opa = LV_OPA_COVER;
    dsc->bg_grad.stops[1].opa = LV_OPA_COVER;
    dsc->bg_grad.stops_count = 2;
    dsc->bg_opa = LV_OPA_COVER;
    dsc->border_color = lv_color_black();
    dsc->border_opa = LV_OPA_COVER;
    dsc->border_side = LV_BORDER_SIDE_FULL;
    dsc->outline_opa = LV_OPA_COVER;
    dsc->base.dsc_size = sizeof(*dsc);
}

void lv_draw_label_dsc_init(lv_draw_label_dsc_t* dsc) {
    lv_memzero(dsc, sizeof(*dsc));
    dsc->opa = LV_OPA_COVER;
    dsc->color = lv_color_black();
    dsc->font = lv_font_get_default();
    dsc->sel_start = LV_DRAW_LABEL_NO_TXT_SEL;
    dsc->sel_end = LV_DRAW_LABEL_NO_TXT_SEL;
    dsc->bidi_dir = LV_BASE_DIR_LTR;
    dsc->base.dsc_size = sizeof(*dsc);
}

void lv_draw_image_dsc_init(lv_draw_image_dsc_t* dsc) {
    lv_memzero(dsc, sizeof(*dsc));
    dsc->recolor = lv_color_black();
    dsc->opa = LV_OPA_COVER;
    dsc->scale_x = LV_SCALE_NONE;
    dsc->scale_y = LV_SCALE_NONE;
    dsc->antialias = 1;
    dsc->base.dsc_size = sizeof(*dsc);
}

/* ---- Tasks ---- */
lv_draw_task_t* lv_draw_add_task(
    lv_layer_t* layer, const lv_area_t* coords, lv_draw_task_type_t type, const void* dsc, size_t dsc_size) {
    lv_area_t vis;
    if(!lv_area_intersect(&vis, coords, &layer->_clip_area)) return nullptr;
    if(!lv_area_intersect(&vis, &vis, &layer->buf_area)) return nullptr;
    lv_draw_task_t* t = (lv_draw_task_t*)lv_malloc_zeroed(sizeof(lv_draw_task_t));
    t->type = type;
    t->area = *coords;
    t->clip_area = vis;
    t->target_layer = layer;
    t->draw_dsc = lv_malloc(dsc_size);
    lv_memcpy(t->draw_dsc, dsc, dsc_size);
    ((lv_draw_dsc_base_t*)t->draw_dsc)->layer = layer;
    t->state = LV_DRAW_TASK_STATE_QUEUED;
    lv_draw_task_t** pp = &layer->draw_task_head;
    while(*pp) pp = &(*pp)->next;
    *pp = t;
    return t;
}

namespace {

bool area_valid(const lv_area_t* a) {
    return a->x1 <= a->x2 && a->y1 <= a->y2;
}

} // namespace

void lv_draw_rect(lv_layer_t* layer, const lv_draw_rect_dsc_t* dsc, const lv_area_t* coords) {
    if(!area_valid(coords)) return;
    int32_t w = lv_area_get_width(coords);
    int32_t h = lv_area_get_height(coords);
    int32_t rmax = LV_MIN(w, h) / 2;
    int32_t radius = LV_CLAMP(0, dsc->radius, rmax);

    if(dsc->bg_opa > LV_OPA_MIN) {
        lv_draw_fill_dsc_t fill;
        lv_memzero(&fill, sizeof(fill));
        fill.base = dsc->base;
        fill.radius = radius;
        fill.opa = dsc->bg_opa;
        fill.color = dsc->bg_color;
        fill.grad = dsc->bg_grad;
        if(fill.grad.dir != LV_GRAD_DIR_NONE && fill.grad.stops_count < 2) fill.grad.dir = LV_GRAD_DIR_NONE;
        lv_draw_add_task(layer, coords, LV_DRAW_TASK_TYPE_FILL, &fill, sizeof(fill));
    }
    if(dsc->border_width > 0 && dsc->border_opa > LV_OPA_MIN && (dsc->border_side & LV_BORDER_SIDE_FULL)) {
        lv_draw_border_dsc_t b;
        lv_memzero(&b, sizeof(b));
        b.base = dsc->base;
        b.radius = radius;
        b.color = dsc->border_color;
        b.width = dsc->border_width;
        b.opa = dsc->border_opa;
        b.side = dsc->border_side;
        lv_draw_add_task(layer, coords, LV_DRAW_TASK_TYPE_BORDER, &b, sizeof(b));
    }
    if(dsc->outline_width > 0 && dsc->outline_opa > LV_OPA_MIN) {
        lv_area_t oa = *coords;
        int32_t grow = dsc->outline_pad + dsc->outline_width;
        lv_area_increase(&oa, grow, grow);
        lv_draw_border_dsc_t b;
        lv_memzero(&b, sizeof(b));
        b.base = dsc->base;
        b.radius = radius == 0 ? 0 : radius + grow;
        int32_t ormax = LV_MIN(lv_area_get_width(&oa), lv_area_get_height(&oa)) / 2;
        if(b.radius > ormax) b.radius = ormax;
        b.color = dsc->outline_color;
        b.width = dsc->outline_width;
        b.opa = dsc->outline_opa;
        b.side = LV_BORDER_SIDE_FULL;
        lv_draw_add_task(layer, &oa, LV_DRAW_TASK_TYPE_BORDER, &b, sizeof(b));
    }
}

void lv_draw_label(lv_layer_t* layer, const lv_draw_label_dsc_t* dsc, const lv_area_t* coords) {
    if(dsc->opa <= LV_OPA_MIN || dsc->text == nullptr || dsc->text[0] == '\0') return;
    if(!area_valid(coords)) return;
    lv_draw_label_dsc_t copy = *dsc;
    if(copy.font == nullptr) copy.font = lv_font_get_default();
    lv_draw_task_t* t = lv_draw_add_task(layer, coords, LV_DRAW_TASK_TYPE_LABEL, &copy, sizeof(copy));
    if(t && dsc->text_local) {
        lv_draw_label_dsc_t* d = (lv_draw_label_dsc_t*)t->draw_dsc;
        size_t n = dsc->text_length ? dsc->text_length : strlen(dsc->text);
        char* s = (char*)lv_malloc(n + 1);
        lv_memcpy(s, dsc->text, n);
        s[n] = '\0';
        d->text = s;
        d->text_length = (uint32_t)n;
    }
}

void lv_draw_image(lv_layer_t* layer, const lv_draw_image_dsc_t* dsc, const lv_area_t* coords) {
    if(dsc->src == nullptr || dsc->opa <= LV_OPA_MIN) return;
    const lv_image_dsc_t* img = (const lv_image_dsc_t*)dsc->src;
    if(img->header.magic != LV_IMAGE_HEADER_MAGIC) {
        LV_LOG_WARN("image source is not an image descriptor");
        return;
    }
    if(dsc->rotation != 0 || dsc->scale_x != LV_SCALE_NONE || dsc->scale_y != LV_SCALE_NONE) {
        LV_LOG_WARN("rotated or scaled images are not supported; drawn unscaled");
    }
    lv_draw_image_dsc_t copy = *dsc;
    copy.header = img->header;
    lv_area_t a = *coords;
    a.x2 = a.x1 + (int32_t)img->header.w - 1;
    a.y2 = a.y1 + (int32_t)img->header.h - 1;
    lv_area_t vis;
    if(!lv_area_intersect(&vis, &a, coords)) return;
    // Draw only the part of the image inside the given coordinates.
    lv_layer_t tmp = *layer;
    lv_area_intersect(&tmp._clip_area, &layer->_clip_area, coords);
    lv_area_t clip_save = layer->_clip_area;
    layer->_clip_area = tmp._clip_area;
    lv_draw_add_task(layer, &a, LV_DRAW_TASK_TYPE_IMAGE, &copy, sizeof(copy));
    layer->_clip_area = clip_save;
}

namespace {

void free_task(lv_draw_task_t* t) {
    if(t->type == LV_DRAW_TASK_TYPE_LABEL) {
        lv_draw_label_dsc_t* d = (lv_draw_label_dsc_t*)t->draw_dsc;
        if(d->text_local) lv_free((void*)d->text);
    }
    lv_free(t->draw_dsc);
    lv_free(t);
}

} // namespace

void lv_draw_layer_render(lv_layer_t* layer) {
    while(layer->draw_task_head) {
        while(layer->draw_task_head && layer->draw_task_head->state == LV_DRAW_TASK_STATE_READY) {
            lv_draw_task_t* t = layer->draw_task_head;
            layer->draw_task_head = t->next;
            free_task(t);
        }
        if(layer->draw_task_head == nullptr) break;
        if(!lv_draw_sw_unit_busy()) {
            // One unit renders tasks in order, so the first queued task never overlaps an
            // unfinished earlier one.
            for(lv_draw_task_t* t = layer->draw_task_head; t; t = t->next) {
                if(t->state == LV_DRAW_TASK_STATE_QUEUED) {
                    t->state = LV_DRAW_TASK_STATE_IN_PROGRESS;
                    lv_draw_sw_unit_assign(t);
                    break;
                }
            }
        }
        lv_port_dispatch_wait();
    }
}

void lv_draw_dispatch_request(void) {
    lv_port_dispatch_signal();
}
void lv_draw_dispatch_wait_for_request(void) {
    lv_port_dispatch_wait();
}
