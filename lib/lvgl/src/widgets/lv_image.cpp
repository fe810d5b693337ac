// Image, canvas and bar widgets.
#include "../lv_internal.hpp"

#include <string.h>

/* ---- Image ---- */
namespace {

// Declared ahead so that lv_image_class below can point at them; they are defined further down in
// this anonymous namespace.
void image_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj);
void image_destructor(const lv_obj_class_t* class_p, lv_obj_t* obj);
void image_event(const lv_obj_class_t* class_p, lv_event_t* e);

} // namespace

// Its base is lv_obj_class, and the size entry sizeof(lv_image_t) gives each object room for the
// image fields that follow the embedded lv_obj_t.
const lv_obj_class_t lv_image_class = {
    &lv_obj_class,
    image_constructor,
    image_destructor,
    image_event,
    nullptr,
    "lv_image",
    LV_SIZE_CONTENT,
    LV_SIZE_CONTENT,
    0,
    0,
    sizeof(lv_image_t),
    0,
};

// Creating an object takes two steps: allocate it for the class under parent, then initialise it.
// The new image has no source until lv_image_set_src is called.
lv_obj_t* lv_image_create(lv_obj_t* parent) {
    lv_obj_t* obj = lv_obj_class_create_obj(&lv_image_class, parent);
    lv_obj_class_init_obj(obj);
    return obj;
}

// Classifies a source by its first byte. The header magic test comes first, so a descriptor is
// recognised as VARIABLE before any text rule is tried. A printable ASCII byte (0x20..0x7F) means
// a file path. A byte of 0x80 or above means symbol text. Any other byte, or a null pointer, gives
// UNKNOWN.
lv_image_src_t lv_image_src_get_type(const void* src) {
    if(src == nullptr) return LV_IMAGE_SRC_UNKNOWN;
    const uint8_t* p = (const uint8_t*)src;
    if(p[0] == LV_IMAGE_HEADER_MAGIC) return LV_IMAGE_SRC_VARIABLE;
    if(p[0] >= 0x20 && p[0] <= 0x7F) return LV_IMAGE_SRC_FILE;
    if(p[0] >= 0x80) return LV_IMAGE_SRC_SYMBOL;
    return LV_IMAGE_SRC_UNKNOWN;
}

// Returns a newly allocated descriptor that owns a copy of the file's pixels, or nullptr with a
// warning when the open, the header read, the magic check or the pixel read fails. The caller
// frees both the data and the descriptor, as free_src does.
lv_image_dsc_t* lv_image_load_file(const char* path) {
    lv_fs_file_t f;
    if(lv_fs_open(&f, path, LV_FS_MODE_RD) != LV_FS_RES_OK) return nullptr;
    lv_image_header_t h;
    uint32_t br = 0;
    lv_image_dsc_t* dsc = nullptr;
    if(lv_fs_read(&f, &h, sizeof(h), &br) == LV_FS_RES_OK && br == sizeof(h) && h.magic == LV_IMAGE_HEADER_MAGIC) {
        lv_color_format_t cf = (lv_color_format_t)h.cf;
        // A stride of 0 in the file header means rows are packed at the library's stride for the
        // width and colour format.
        uint32_t stride = h.stride ? h.stride : lv_draw_buf_width_to_stride(h.w, cf);
        // Indexed formats carry 4 bytes per palette entry, with 2^bpp entries. I4 gives 4 << 4 =
        // 64 bytes for 16 entries, and I8 gives 1024 bytes.
        uint32_t pal = (cf >= LV_COLOR_FORMAT_I1 && cf <= LV_COLOR_FORMAT_I8) ? (4u << lv_color_format_get_bpp(cf)) : 0;
        uint32_t size = stride * h.h + pal;
        // At least one byte is requested, so an image of zero size still gets a distinct buffer.
        uint8_t* data = (uint8_t*)lv_malloc(size ? size : 1);
        // Exactly size bytes must be read. A short file is treated as a failure, and the buffer is
        // released.
        if(lv_fs_read(&f, data, size, &br) == LV_FS_RES_OK && br == size) {
            dsc = (lv_image_dsc_t*)lv_malloc_zeroed(sizeof(lv_image_dsc_t));
            dsc->header = h;
            // The resolved stride is stored, so later users of the descriptor never see a stride
            // of 0.
            dsc->header.stride = stride;
            dsc->data = data;
            dsc->data_size = size;
        } else {
            lv_free(data);
        }
    }
    // Once the open has succeeded, the file is closed on every path, whether or not the load
    // worked.
    lv_fs_close(&f);
    if(dsc == nullptr) LV_LOG_WARN("cannot load image %s", path);
    return dsc;
}

namespace {

// Releases only what the image owns: the duplicated path or symbol text, and the descriptor loaded
// from a file together with its pixels. A VARIABLE source stays with its caller. The fields are
// then reset, so a second call or the destructor frees nothing twice.
void free_src(lv_image_t* img) {
    if(img->src_type == LV_IMAGE_SRC_FILE || img->src_type == LV_IMAGE_SRC_SYMBOL) lv_free((void*)img->src);
    if(img->file_dsc) {
        lv_free((void*)img->file_dsc->data);
        lv_free(img->file_dsc);
    }
    img->file_dsc = nullptr;
    img->src = nullptr;
    img->src_type = LV_IMAGE_SRC_UNKNOWN;
}

// A new image starts with no source and does not take clicks.
void image_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    LV_UNUSED(class_p);
    lv_image_t* img = (lv_image_t*)obj;
    img->src_type = LV_IMAGE_SRC_UNKNOWN;
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_CLICKABLE);
    lv_obj_add_flag(obj, LV_OBJ_FLAG_ADV_HITTEST);
}

void image_destructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    LV_UNUSED(class_p);
    free_src((lv_image_t*)obj);
}

// Returns the descriptor to draw: the variable itself, or the pixels loaded from a file. A file
// that failed to load gives nullptr, as do symbols and unknown sources.
const lv_image_dsc_t* pixels_of(lv_image_t* img) {
    if(img->src_type == LV_IMAGE_SRC_VARIABLE) return (const lv_image_dsc_t*)img->src;
    if(img->src_type == LV_IMAGE_SRC_FILE) return img->file_dsc;
    return nullptr;
}

void image_event(const lv_obj_class_t* class_p, lv_event_t* e) {
    LV_UNUSED(class_p);
    // The base handler runs first. If it reports anything other than OK, the image does no further
    // handling.
    if(lv_obj_event_base(&lv_image_class, e) != LV_RESULT_OK) return;
    lv_obj_t* obj = (lv_obj_t*)e->current_target;
    lv_image_t* img = (lv_image_t*)obj;
    switch(e->code) {
    case LV_EVENT_GET_SELF_SIZE: {
        lv_point_t* p = (lv_point_t*)e->param;
        // Raises the requested self size to at least the image size, so a content-sized image
        // grows to fit its source.
        p->x = LV_MAX(p->x, img->w);
        p->y = LV_MAX(p->y, img->h);
        break;
    }
    case LV_EVENT_STYLE_CHANGED:
        // A symbol's size depends on the font and letter spacing, so it is measured again whenever
        // the style changes.
        if(img->src_type == LV_IMAGE_SRC_SYMBOL) {
            lv_point_t s;
            lv_text_get_size(&s, (const char*)img->src, lv_obj_get_style_text_font(obj, 0),
                lv_obj_get_style_text_letter_space(obj, 0), 0, LV_COORD_MAX, LV_TEXT_FLAG_NONE);
            img->w = s.x;
            img->h = s.y;
            lv_obj_refresh_self_size(obj);
        }
        break;
    case LV_EVENT_DRAW_MAIN: {
        lv_layer_t* layer = (lv_layer_t*)e->param;
        lv_area_t content;
        lv_obj_get_content_coords(obj, &content);
        // The image sits in the middle of the content area.
        lv_area_t a;
        // Centres the image in the content area. With content 100 wide and an image 40 wide, x1 =
        // content.x1 + 30 and x2 = x1 + 39. A larger image gets a negative offset, and the clip
        // below cuts it to the content area.
        a.x1 = content.x1 + (lv_area_get_width(&content) - img->w) / 2;
        a.y1 = content.y1 + (lv_area_get_height(&content) - img->h) / 2;
        a.x2 = a.x1 + img->w - 1;
        a.y2 = a.y1 + img->h - 1;
        lv_area_t clip_ori = layer->_clip_area;
        lv_area_t clip;
        // When the content area lies outside the current clip, nothing is drawn. The clip has not
        // been changed yet, so there is nothing to restore.
        if(!lv_area_intersect(&clip, &clip_ori, &content)) break;
        layer->_clip_area = clip;
        if(img->src_type == LV_IMAGE_SRC_SYMBOL) {
            lv_draw_label_dsc_t dsc;
            lv_draw_label_dsc_init(&dsc);
            lv_obj_init_draw_label_dsc(obj, LV_PART_MAIN, &dsc);
            dsc.text = (const char*)img->src;
            dsc.flag = LV_TEXT_FLAG_EXPAND;
            lv_draw_label(layer, &dsc, &a);
        } else if(const lv_image_dsc_t* px = pixels_of(img)) {
            lv_draw_image_dsc_t dsc;
            lv_draw_image_dsc_init(&dsc);
            lv_obj_init_draw_image_dsc(obj, LV_PART_MAIN, &dsc);
            dsc.src = px;
            lv_draw_image(layer, &dsc, &a);
        }
        // Restores the caller's clip, so that whatever the layer draws next is not confined to
        // this image's content area.
        layer->_clip_area = clip_ori;
        break;
    }
    default:
        break;
    }
}

} // namespace

void lv_image_set_src(lv_obj_t* obj, const void* src) {
    lv_image_t* img = (lv_image_t*)obj;
    // Marks the old area for redraw before the size can change. The call at the end marks the new
    // area.
    lv_obj_invalidate(obj);
    lv_image_src_t type = lv_image_src_get_type(src);
    // Setting the same descriptor again keeps the source and takes up its current header size,
    // without freeing or reloading anything.
    if(type == LV_IMAGE_SRC_VARIABLE && src == img->src) {
        // The same buffer with possibly new content or size.
        const lv_image_dsc_t* d = (const lv_image_dsc_t*)src;
        img->w = d->header.w;
        img->h = d->header.h;
        lv_obj_refresh_self_size(obj);
        lv_obj_invalidate(obj);
        return;
    }
    // The old owned source is released before the new one is stored, and the size is cleared, so a
    // failed load leaves a 0 x 0 image.
    free_src(img);
    img->w = 0;
    img->h = 0;
    switch(type) {
    case LV_IMAGE_SRC_VARIABLE: {
        const lv_image_dsc_t* d = (const lv_image_dsc_t*)src;
        img->src = src;
        img->w = d->header.w;
        img->h = d->header.h;
        break;
    }
    case LV_IMAGE_SRC_FILE:
        // The path is copied and the pixels are loaded at once. If loading fails, the path copy is
        // kept, but pixels_of returns nullptr and nothing is drawn.
        img->src = lv_strdup((const char*)src);
        img->file_dsc = lv_image_load_file((const char*)src);
        if(img->file_dsc) {
            img->w = img->file_dsc->header.w;
            img->h = img->file_dsc->header.h;
        }
        break;
    case LV_IMAGE_SRC_SYMBOL: {
        // Symbol text is copied and measured with the current font. LV_EVENT_STYLE_CHANGED
        // measures it again later.
        img->src = lv_strdup((const char*)src);
        lv_point_t s;
        lv_text_get_size(&s, (const char*)src, lv_obj_get_style_text_font(obj, 0),
            lv_obj_get_style_text_letter_space(obj, 0), 0, LV_COORD_MAX, LV_TEXT_FLAG_NONE);
        img->w = s.x;
        img->h = s.y;
        break;
    }
    default:
        break;
    }
    // The type is recorded only when a source pointer was stored. An UNKNOWN source, or a copy
    // that came back nullptr, leaves the image without a source.
    img->src_type = img->src ? type : LV_IMAGE_SRC_UNKNOWN;
    lv_obj_refresh_self_size(obj);
    lv_obj_invalidate(obj);
}

const void* lv_image_get_src(lv_obj_t* obj) {
    return ((lv_image_t*)obj)->src;
}

/* ---- Canvas ---- */
const lv_obj_class_t lv_canvas_class = {
    &lv_image_class,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    "lv_canvas",
    0,
    0,
    0,
    0,
    sizeof(lv_canvas_t),
    0,
};

// Canvas objects are images underneath. The pixels are shown only after lv_canvas_set_buffer or
// lv_canvas_set_draw_buf.
lv_obj_t* lv_canvas_create(lv_obj_t* parent) {
    lv_obj_t* obj = lv_obj_class_create_obj(&lv_canvas_class, parent);
    lv_obj_class_init_obj(obj);
    return obj;
}

void lv_canvas_set_buffer(lv_obj_t* obj, void* buf, int32_t w, int32_t h, lv_color_format_t cf) {
    lv_canvas_t* canvas = (lv_canvas_t*)obj;
    // The stride comes from the library for the width and format, and the palette size is worked
    // out as in lv_image_load_file, e.g. I1 gives 4 << 1 = 8 bytes. buf must hold stride * h + pal
    // bytes and outlive its use by the canvas.
    uint32_t stride = lv_draw_buf_width_to_stride((uint32_t)w, cf);
    uint32_t pal = (cf >= LV_COLOR_FORMAT_I1 && cf <= LV_COLOR_FORMAT_I8) ? (4u << lv_color_format_get_bpp(cf)) : 0;
    lv_result_t r =
        lv_draw_buf_init(&canvas->static_buf, (uint32_t)w, (uint32_t)h, cf, stride, buf, stride * (uint32_t)h + pal);
    LV_ASSERT(r == LV_RESULT_OK);
    // static_buf only wraps the caller's memory. The descriptor lives inside the canvas, so its
    // address stays fixed for lv_image_set_src.
    lv_canvas_set_draw_buf(obj, &canvas->static_buf);
}

void lv_canvas_set_draw_buf(lv_obj_t* obj, lv_draw_buf_t* draw_buf) {
    LV_ASSERT_NULL(draw_buf);
    lv_canvas_t* canvas = (lv_canvas_t*)obj;
    canvas->draw_buf = draw_buf;
    // lv_image_set_src classifies the buffer by its first byte, so it is shown as a variable
    // source. Passing the same buffer again only refreshes the size.
    lv_image_set_src(obj, draw_buf);
}

lv_draw_buf_t* lv_canvas_get_draw_buf(lv_obj_t* obj) {
    return ((lv_canvas_t*)obj)->draw_buf;
}

const void* lv_canvas_get_buf(lv_obj_t* obj) {
    lv_canvas_t* canvas = (lv_canvas_t*)obj;
    // Gives nullptr before any buffer has been set.
    return canvas->draw_buf ? canvas->draw_buf->data : nullptr;
}

// Returns the same pointer as lv_canvas_get_draw_buf, viewed as an image descriptor.
lv_image_dsc_t* lv_canvas_get_image(lv_obj_t* obj) {
    return (lv_image_dsc_t*)((lv_canvas_t*)obj)->draw_buf;
}

void lv_canvas_set_px(lv_obj_t* obj, int32_t x, int32_t y, lv_color_t color, lv_opa_t opa) {
    lv_canvas_t* canvas = (lv_canvas_t*)obj;
    lv_draw_buf_t* b = canvas->draw_buf;
    // Without a buffer the call does nothing. Otherwise the whole canvas is invalidated, not just
    // the one pixel.
    if(b == nullptr) return;
    lv_area_t buf_area;
    lv_area_set(&buf_area, 0, 0, (int32_t)b->header.w - 1, (int32_t)b->header.h - 1);
    lv_area_t px;
    lv_area_set(&px, x, y, x, y);
    lv_color_format_t cf = (lv_color_format_t)b->header.cf;
    // For A8 only the alpha byte is written, set straight to opa, and color is ignored. A pixel
    // outside the buffer, e.g. x = -1, is skipped.
    if(cf == LV_COLOR_FORMAT_A8) {
        if(lv_area_is_in(&px, &buf_area, 0)) *(uint8_t*)lv_draw_buf_goto_xy(b, (uint32_t)x, (uint32_t)y) = opa;
    } else {
        // Other formats fill a 1 x 1 area in the buffer's pixel coordinates, blending color at
        // opa.
        lv_draw_sw_fill_solid(b, cf, &buf_area, &px, color, opa);
    }
    lv_obj_invalidate(obj);
}

lv_color32_t lv_canvas_get_px(lv_obj_t* obj, int32_t x, int32_t y) {
    lv_color32_t r = {0, 0, 0, 0};
    lv_canvas_t* canvas = (lv_canvas_t*)obj;
    lv_draw_buf_t* b = canvas->draw_buf;
    // No buffer, or coordinates outside 0..w-1 and 0..h-1, gives all zeros.
    if(b == nullptr || x < 0 || y < 0 || x >= (int32_t)b->header.w || y >= (int32_t)b->header.h) return r;
    const uint8_t* p = (const uint8_t*)lv_draw_buf_goto_xy(b, (uint32_t)x, (uint32_t)y);
    switch((lv_color_format_t)b->header.cf) {
    // The bytes are copied in memory order. Formats without alpha report 0xFF, and formats not
    // listed (e.g. RGB565 or indexed ones) give all zeros.
    case LV_COLOR_FORMAT_RGB888:
        r = {p[0], p[1], p[2], 0xFF};
        break;
    case LV_COLOR_FORMAT_XRGB8888:
        r = {p[0], p[1], p[2], 0xFF};
        break;
    case LV_COLOR_FORMAT_ARGB8888:
        r = {p[0], p[1], p[2], p[3]};
        break;
    case LV_COLOR_FORMAT_L8:
        // A grey L8 value is repeated into all three colour channels.
        r = {p[0], p[0], p[0], 0xFF};
        break;
    case LV_COLOR_FORMAT_A8:
        r = {0, 0, 0, p[0]};
        break;
    default:
        break;
    }
    return r;
}

void lv_canvas_fill_bg(lv_obj_t* obj, lv_color_t color, lv_opa_t opa) {
    lv_canvas_t* canvas = (lv_canvas_t*)obj;
    lv_draw_buf_t* b = canvas->draw_buf;
    if(b == nullptr) return;
    lv_area_t a;
    lv_area_set(&a, 0, 0, (int32_t)b->header.w - 1, (int32_t)b->header.h - 1);
    lv_color_format_t cf = (lv_color_format_t)b->header.cf;
    if(cf == LV_COLOR_FORMAT_A8) {
        // Each A8 row is reached through lv_draw_buf_goto_xy, so only the first w bytes of a row
        // are set and any stride padding is left untouched.
        for(uint32_t y = 0; y < b->header.h; y++) lv_memset(lv_draw_buf_goto_xy(b, 0, y), opa, b->header.w);
    } else {
        lv_draw_sw_fill_solid(b, cf, &a, &a, color, opa);
    }
    lv_obj_invalidate(obj);
}

// The canvas must already have a buffer. The layer then draws straight into it with origin 0,0,
// clipped to the whole buffer. Call lv_canvas_finish_layer after queuing draws on the layer.
void lv_canvas_init_layer(lv_obj_t* obj, lv_layer_t* layer) {
    lv_canvas_t* canvas = (lv_canvas_t*)obj;
    LV_ASSERT_MSG(canvas->draw_buf != nullptr, "canvas without a buffer");
    lv_layer_init(layer);
    layer->draw_buf = canvas->draw_buf;
    layer->color_format = (lv_color_format_t)canvas->draw_buf->header.cf;
    lv_area_set(
        &layer->buf_area, 0, 0, (int32_t)canvas->draw_buf->header.w - 1, (int32_t)canvas->draw_buf->header.h - 1);
    layer->_clip_area = layer->buf_area;
}

void lv_canvas_finish_layer(lv_obj_t* canvas, lv_layer_t* layer) {
    // With no draw tasks queued, neither rendering nor invalidation happens.
    if(layer->draw_task_head == nullptr) return;
    lv_draw_layer_render(layer);
    lv_obj_invalidate(canvas);
}

/* ---- Bar ---- */
namespace {

// A new bar covers the range 0..100 with value 0 in normal mode, and can be neither checked nor
// scrolled.
void bar_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    LV_UNUSED(class_p);
    lv_bar_t* bar = (lv_bar_t*)obj;
    bar->min_value = 0;
    bar->max_value = 100;
    bar->cur_value = 0;
    bar->start_value = 0;
    bar->mode = LV_BAR_MODE_NORMAL;
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_CHECKABLE);
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
}

void bar_draw_indicator(lv_obj_t* obj, lv_layer_t* layer) {
    lv_bar_t* bar = (lv_bar_t*)obj;
    int32_t range = bar->max_value - bar->min_value;
    // An empty range (min == max) draws no indicator and leaves indic_area unchanged.
    if(range <= 0) return;
    lv_area_t indic = obj->coords;
    // The indicator is placed inside the main part's padding.
    indic.x1 += lv_obj_get_style_pad_left(obj, LV_PART_MAIN);
    indic.x2 -= lv_obj_get_style_pad_right(obj, LV_PART_MAIN);
    indic.y1 += lv_obj_get_style_pad_top(obj, LV_PART_MAIN);
    indic.y2 -= lv_obj_get_style_pad_bottom(obj, LV_PART_MAIN);
    int32_t start = bar->min_value;
    if(bar->mode == LV_BAR_MODE_RANGE)
        start = bar->start_value;
    else if(bar->mode == LV_BAR_MODE_SYMMETRICAL)
        start = LV_CLAMP(bar->min_value, 0, bar->max_value);
    int32_t v1 = LV_MIN(start, bar->cur_value) - bar->min_value;
    int32_t v2 = LV_MAX(start, bar->cur_value) - bar->min_value;
    // A square bar counts as horizontal.
    bool hor = lv_obj_get_width(obj) >= lv_obj_get_height(obj);
    if(hor) {
        int32_t len = lv_area_get_width(&indic);
        // Pixel positions are proportional offsets from min. For 0..100, a value of 40 and a
        // length of 200, x1 = indic.x1 and x2 = indic.x1 + 79. For a range of -50..50 in
        // symmetrical mode with a value of -20, v1 = 30 and v2 = 50, giving pixels 60..99.
        int32_t x1 = indic.x1 + (len * v1) / range;
        int32_t x2 = indic.x1 + (len * v2) / range - 1;
        indic.x1 = x1;
        indic.x2 = x2;
    } else {
        // Vertical bars grow upwards.
        int32_t len = lv_area_get_height(&indic);
        // Measured from the bottom edge: for a length of 100, 0..100 and a value of 40, y2 =
        // indic.y2 and y1 = indic.y2 - 39.
        int32_t y2 = indic.y2 - (len * v1) / range;
        int32_t y1 = indic.y2 - (len * v2) / range + 1;
        indic.y1 = y1;
        indic.y2 = y2;
    }
    // indic_area is stored even when empty. When the value equals the start, x2 or y2 ends up one
    // before x1 or y1, and the drawing is skipped.
    bar->indic_area = indic;
    if(indic.x2 < indic.x1 || indic.y2 < indic.y1) return;
    lv_draw_rect_dsc_t dsc;
    lv_draw_rect_dsc_init(&dsc);
    lv_obj_init_draw_rect_dsc(obj, LV_PART_INDICATOR, &dsc);
    lv_draw_rect(layer, &dsc, &indic);
}

void bar_event(const lv_obj_class_t* class_p, lv_event_t* e) {
    LV_UNUSED(class_p);
    if(lv_obj_event_base(&lv_bar_class, e) != LV_RESULT_OK) return;
    // The indicator is drawn after the base class has handled the draw event.
    if(e->code == LV_EVENT_DRAW_MAIN) bar_draw_indicator((lv_obj_t*)e->current_target, (lv_layer_t*)e->param);
}

} // namespace

const lv_obj_class_t lv_bar_class = {
    &lv_obj_class,
    bar_constructor,
    nullptr,
    bar_event,
    nullptr,
    "lv_bar",
    LV_DPI_DEF * 2,
    LV_DPI_DEF / 10,
    0,
    0,
    sizeof(lv_bar_t),
    0,
};

lv_obj_t* lv_bar_create(lv_obj_t* parent) {
    lv_obj_t* obj = lv_obj_class_create_obj(&lv_bar_class, parent);
    lv_obj_class_init_obj(obj);
    return obj;
}

// anim is ignored, so the change is immediate. The value is clamped, e.g. 150 in 0..100 becomes
// 100. An unchanged value causes no redraw.
void lv_bar_set_value(lv_obj_t* obj, int32_t value, lv_anim_enable_t anim) {
    LV_UNUSED(anim);
    lv_bar_t* bar = (lv_bar_t*)obj;
    value = LV_CLAMP(bar->min_value, value, bar->max_value);
    if(value == bar->cur_value) return;
    bar->cur_value = value;
    lv_obj_invalidate(obj);
}

// The start value is clamped like the value. Drawing uses it only in range mode.
void lv_bar_set_start_value(lv_obj_t* obj, int32_t start_value, lv_anim_enable_t anim) {
    LV_UNUSED(anim);
    lv_bar_t* bar = (lv_bar_t*)obj;
    bar->start_value = LV_CLAMP(bar->min_value, start_value, bar->max_value);
    lv_obj_invalidate(obj);
}

void lv_bar_set_range(lv_obj_t* obj, int32_t min, int32_t max) {
    lv_bar_t* bar = (lv_bar_t*)obj;
    // Reversed bounds are swapped, so (100, 0) gives 0..100. The value and start value are then
    // clamped into the new range.
    if(min > max) {
        int32_t t = min;
        min = max;
        max = t;
    }
    bar->min_value = min;
    bar->max_value = max;
    bar->cur_value = LV_CLAMP(min, bar->cur_value, max);
    bar->start_value = LV_CLAMP(min, bar->start_value, max);
    lv_obj_invalidate(obj);
}

// The mode is read at the next draw, which the invalidation triggers.
void lv_bar_set_mode(lv_obj_t* obj, lv_bar_mode_t mode) {
    ((lv_bar_t*)obj)->mode = mode;
    lv_obj_invalidate(obj);
}

int32_t lv_bar_get_value(const lv_obj_t* obj) {
    return ((const lv_bar_t*)obj)->cur_value;
}
int32_t lv_bar_get_start_value(const lv_obj_t* obj) {
    return ((const lv_bar_t*)obj)->start_value;
}
int32_t lv_bar_get_min_value(const lv_obj_t* obj) {
    return ((const lv_bar_t*)obj)->min_value;
}
int32_t lv_bar_get_max_value(const lv_obj_t* obj) {
    return ((const lv_bar_t*)obj)->max_value;
}
lv_bar_mode_t lv_bar_get_mode(lv_obj_t* obj) {
    return ((lv_bar_t*)obj)->mode;
}
