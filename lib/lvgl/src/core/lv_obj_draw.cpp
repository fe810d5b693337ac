// Drawing objects: descriptors from styles, the object tree walk, scrollbars.
#include "../lv_internal.hpp"

// Fills a rectangle descriptor from the part's styles, scaled by the opacity of the object and its
// ancestors. When that combined opacity is at most LV_OPA_MIN, it returns early with only obj,
// part, radius and the three opacities set, so callers must initialise the descriptor first, as
// lv_obj_scrollbar_draw does.
void lv_obj_init_draw_rect_dsc(lv_obj_t* obj, lv_part_t part, lv_draw_rect_dsc_t* dsc) {
    lv_opa_t opa = lv_obj_get_style_opa_recursive(obj, part);
    dsc->base.obj = obj;
    dsc->base.part = part;
    dsc->radius = lv_obj_get_style_radius(obj, part);
    if(opa <= LV_OPA_MIN) {
        dsc->bg_opa = LV_OPA_TRANSP;
        dsc->border_opa = LV_OPA_TRANSP;
        dsc->outline_opa = LV_OPA_TRANSP;
        return;
    }
    dsc->bg_opa = lv_obj_get_style_bg_opa(obj, part);
    // Colour and gradient are read only for a visible background; otherwise they keep the values
    // the caller initialised.
    if(dsc->bg_opa > LV_OPA_MIN) {
        dsc->bg_color = lv_obj_get_style_bg_color(obj, part);
        lv_grad_dir_t dir = lv_obj_get_style_bg_grad_dir(obj, part);
        dsc->bg_grad.dir = dir;
        // A gradient always gets two stops: bg_color at the main stop and bg_grad_color at the
        // grad stop, each with its own opacity.
        if(dir != LV_GRAD_DIR_NONE) {
            dsc->bg_grad.stops_count = 2;
            dsc->bg_grad.stops[0].color = dsc->bg_color;
            dsc->bg_grad.stops[0].frac = (uint8_t)lv_obj_get_style_bg_main_stop(obj, part);
            dsc->bg_grad.stops[0].opa = lv_obj_get_style_bg_main_opa(obj, part);
            dsc->bg_grad.stops[1].color = lv_obj_get_style_bg_grad_color(obj, part);
            dsc->bg_grad.stops[1].frac = (uint8_t)lv_obj_get_style_bg_grad_stop(obj, part);
            dsc->bg_grad.stops[1].opa = lv_obj_get_style_bg_grad_opa(obj, part);
        }
    }
    dsc->border_width = lv_obj_get_style_border_width(obj, part);
    // A zero width forces the border and outline opacities to transparent, so later opacity checks
    // can skip them without reading widths.
    if(dsc->border_width) {
        dsc->border_opa = lv_obj_get_style_border_opa(obj, part);
        dsc->border_color = lv_obj_get_style_border_color(obj, part);
        dsc->border_side = lv_obj_get_style_border_side(obj, part);
    } else {
        dsc->border_opa = LV_OPA_TRANSP;
    }
    dsc->outline_width = lv_obj_get_style_outline_width(obj, part);
    if(dsc->outline_width) {
        dsc->outline_opa = lv_obj_get_style_outline_opa(obj, part);
        dsc->outline_color = lv_obj_get_style_outline_color(obj, part);
        dsc->outline_pad = lv_obj_get_style_outline_pad(obj, part);
    } else {
        dsc->outline_opa = LV_OPA_TRANSP;
    }
    // Each part opacity is scaled by the inherited opacity; for example, a bg_opa of 255 mixed
    // with an inherited 128 gives about half coverage.
    if(opa < LV_OPA_MAX) {
        dsc->bg_opa = (lv_opa_t)LV_OPA_MIX2(dsc->bg_opa, opa);
        dsc->border_opa = (lv_opa_t)LV_OPA_MIX2(dsc->border_opa, opa);
        dsc->outline_opa = (lv_opa_t)LV_OPA_MIX2(dsc->outline_opa, opa);
    }
}

// Unlike the rectangle case, text opacity is mixed with the inherited opacity before the
// visibility test. Below LV_OPA_MIN it returns with colour, font and spacing left as the caller
// set them. Base direction is always LTR here.
void lv_obj_init_draw_label_dsc(lv_obj_t* obj, lv_part_t part, lv_draw_label_dsc_t* dsc) {
    dsc->base.obj = obj;
    dsc->base.part = part;
    dsc->opa = lv_obj_get_style_text_opa(obj, part);
    lv_opa_t opa = lv_obj_get_style_opa_recursive(obj, part);
    if(opa < LV_OPA_MAX) dsc->opa = (lv_opa_t)LV_OPA_MIX2(dsc->opa, opa);
    if(dsc->opa <= LV_OPA_MIN) return;
    dsc->color = lv_obj_get_style_text_color(obj, part);
    dsc->letter_space = lv_obj_get_style_text_letter_space(obj, part);
    dsc->line_space = lv_obj_get_style_text_line_space(obj, part);
    dsc->decor = lv_obj_get_style_text_decor(obj, part);
    dsc->blend_mode = lv_obj_get_style_blend_mode(obj, part);
    dsc->font = lv_obj_get_style_text_font(obj, part);
    dsc->align = lv_obj_get_style_text_align(obj, part);
    dsc->bidi_dir = LV_BASE_DIR_LTR;
}

// Follows the same pattern as the label helper: image opacity is mixed with the inherited opacity,
// and recolour and blend mode are read only when the result is visible.
void lv_obj_init_draw_image_dsc(lv_obj_t* obj, lv_part_t part, lv_draw_image_dsc_t* dsc) {
    dsc->base.obj = obj;
    dsc->base.part = part;
    dsc->opa = lv_obj_get_style_image_opa(obj, part);
    lv_opa_t opa = lv_obj_get_style_opa_recursive(obj, part);
    if(opa < LV_OPA_MAX) dsc->opa = (lv_opa_t)LV_OPA_MIX2(dsc->opa, opa);
    if(dsc->opa <= LV_OPA_MIN) return;
    dsc->recolor_opa = lv_obj_get_style_image_recolor_opa(obj, part);
    dsc->recolor = lv_obj_get_style_image_recolor(obj, part);
    dsc->blend_mode = lv_obj_get_style_blend_mode(obj, part);
}

// Draws an object and its subtree by narrowing the layer's clip area. The object's own clip is its
// coords grown by ext_draw_size, so shadows and outlines fit. If that misses the current clip,
// neither the object nor any of its children is drawn, even overflow-visible ones.
void lv_obj_redraw(lv_layer_t* layer, lv_obj_t* obj) {
    if(lv_obj_has_flag(obj, LV_OBJ_FLAG_HIDDEN)) return;
    lv_area_t clip_ori = layer->_clip_area;
    lv_area_t obj_area = obj->coords;
    int32_t ext = obj->spec_attr->ext_draw_size;
    lv_area_increase(&obj_area, ext, ext);
    lv_area_t clip;
    if(!lv_area_intersect(&clip, &clip_ori, &obj_area)) return;
    layer->_clip_area = clip;
    lv_obj_send_event(obj, LV_EVENT_DRAW_MAIN_BEGIN, layer);
    lv_obj_send_event(obj, LV_EVENT_DRAW_MAIN, layer);
    lv_obj_send_event(obj, LV_EVENT_DRAW_MAIN_END, layer);
    // Children are clipped to this object unless it lets them overflow.
    lv_area_t clip_children;
    // Without OVERFLOW_VISIBLE, children are clipped to the plain coords, not the extended area.
    // With it, they get the caller's clip unchanged.
    bool has_room = true;
    if(lv_obj_has_flag(obj, LV_OBJ_FLAG_OVERFLOW_VISIBLE))
        clip_children = clip_ori;
    else
        has_room = lv_area_intersect(&clip_children, &clip_ori, &obj->coords);
    if(has_room) {
        // Children draw in index order, so later children paint over earlier ones. The clip is
        // reset before each child because a child's handlers run on the shared layer.
        for(uint32_t i = 0; i < obj->spec_attr->child_cnt; i++) {
            layer->_clip_area = clip_children;
            lv_obj_redraw(layer, obj->spec_attr->children[i]);
        }
    }
    // POST events run after the children with the object's own clip, so what they draw, such as
    // scrollbars, sits above the content.
    layer->_clip_area = clip;
    lv_obj_send_event(obj, LV_EVENT_DRAW_POST_BEGIN, layer);
    lv_obj_send_event(obj, LV_EVENT_DRAW_POST, layer);
    lv_obj_send_event(obj, LV_EVENT_DRAW_POST_END, layer);
    // Restoring the caller's clip keeps the next sibling from inheriting this object's clip.
    layer->_clip_area = clip_ori;
}

/* ---- Scrollbars ---- */
void lv_obj_get_scrollbar_area(lv_obj_t* obj, lv_area_t* hor, lv_area_t* ver) {
    // Both areas start empty, with x2 < x1, so their size is 0 and callers can test size to see
    // whether a bar exists.
    lv_area_set(hor, 0, 0, -1, -1);
    lv_area_set(ver, 0, 0, -1, -1);
    if(!lv_obj_has_flag(obj, LV_OBJ_FLAG_SCROLLABLE)) return;
    lv_scrollbar_mode_t mode = lv_obj_get_scrollbar_mode(obj);
    if(mode == LV_SCROLLBAR_MODE_OFF || mode == LV_SCROLLBAR_MODE_ACTIVE) return; // ACTIVE: only while dragged
    lv_dir_t dir = lv_obj_get_scroll_dir(obj);
    int32_t st = lv_obj_get_scroll_top(obj);
    int32_t sb = lv_obj_get_scroll_bottom(obj);
    int32_t sl = lv_obj_get_scroll_left(obj);
    int32_t sr = lv_obj_get_scroll_right(obj);
    // ON shows a bar whenever the direction allows it. AUTO shows one only when content extends
    // past that edge.
    bool ver_draw = (dir & LV_DIR_VER) && (mode == LV_SCROLLBAR_MODE_ON || st > 0 || sb > 0);
    bool hor_draw = (dir & LV_DIR_HOR) && (mode == LV_SCROLLBAR_MODE_ON || sl > 0 || sr > 0);
    if(!ver_draw && !hor_draw) return;
    int32_t top_space = lv_obj_get_style_pad_top(obj, LV_PART_SCROLLBAR);
    int32_t bottom_space = lv_obj_get_style_pad_bottom(obj, LV_PART_SCROLLBAR);
    int32_t left_space = lv_obj_get_style_pad_left(obj, LV_PART_SCROLLBAR);
    int32_t right_space = lv_obj_get_style_pad_right(obj, LV_PART_SCROLLBAR);
    int32_t thickness = lv_obj_get_style_width(obj, LV_PART_SCROLLBAR);
    if(thickness <= 0) return;
    int32_t obj_h = lv_obj_get_height(obj);
    int32_t obj_w = lv_obj_get_width(obj);
    // A visible bar on one axis shortens the other bar's track by its thickness, so the two never
    // overlap in the corner.
    int32_t ver_space = ver_draw ? thickness : 0;
    int32_t hor_space = hor_draw ? thickness : 0;
    const int32_t min_size = LV_DPX(10);
    if(ver_draw) {
        // The bar length is the track scaled by the visible share of the content, with a floor of
        // LV_DPX(10). Example: obj_h 200, st 100, sb 300 gives content_h 600; with no padding,
        // track is 200, len is 66, rem is 134 and pos is 134*100/400 = 33.
        int32_t content_h = obj_h + LV_MAX(st, 0) + LV_MAX(sb, 0);
        int32_t track = obj_h - top_space - bottom_space - hor_space;
        int32_t len = LV_MAX((track * obj_h) / content_h, min_size);
        int32_t rem = track - len;
        int32_t scroll_h = content_h - obj_h;
        ver->x2 = obj->coords.x2 - right_space;
        ver->x1 = ver->x2 - thickness + 1;
        // With nothing to scroll, which happens in ON mode, the bar fills the whole track.
        if(scroll_h <= 0) {
            ver->y1 = obj->coords.y1 + top_space;
            ver->y2 = obj->coords.y2 - bottom_space - hor_space;
        } else {
            int32_t pos = (rem * LV_MAX(st, 0)) / scroll_h;
            ver->y1 = obj->coords.y1 + top_space + pos;
            ver->y2 = ver->y1 + len - 1;
        }
    }
    if(hor_draw) {
        int32_t content_w = obj_w + LV_MAX(sl, 0) + LV_MAX(sr, 0);
        int32_t track = obj_w - left_space - right_space - ver_space;
        int32_t len = LV_MAX((track * obj_w) / content_w, min_size);
        int32_t rem = track - len;
        int32_t scroll_w = content_w - obj_w;
        hor->y2 = obj->coords.y2 - bottom_space;
        hor->y1 = hor->y2 - thickness + 1;
        if(scroll_w <= 0) {
            hor->x1 = obj->coords.x1 + left_space;
            hor->x2 = obj->coords.x2 - right_space - ver_space;
        } else {
            int32_t pos = (rem * LV_MAX(sl, 0)) / scroll_w;
            hor->x1 = obj->coords.x1 + left_space + pos;
            hor->x2 = hor->x1 + len - 1;
        }
    }
}

// Invalidates only the bar rectangles that exist, leaving the rest of the object alone.
void lv_obj_scrollbar_invalidate(lv_obj_t* obj) {
    lv_area_t hor;
    lv_area_t ver;
    lv_obj_get_scrollbar_area(obj, &hor, &ver);
    if(lv_area_get_size(&hor) > 0) lv_obj_invalidate_area(obj, &hor);
    if(lv_area_get_size(&ver) > 0) lv_obj_invalidate_area(obj, &ver);
}

// Both bars share one descriptor built from the SCROLLBAR part. Drawing is skipped when background
// and border are both invisible; the outline is not considered.
void lv_obj_scrollbar_draw(lv_obj_t* obj, lv_layer_t* layer) {
    lv_area_t hor;
    lv_area_t ver;
    lv_obj_get_scrollbar_area(obj, &hor, &ver);
    if(lv_area_get_size(&hor) == 0 && lv_area_get_size(&ver) == 0) return;
    lv_draw_rect_dsc_t dsc;
    lv_draw_rect_dsc_init(&dsc);
    lv_obj_init_draw_rect_dsc(obj, LV_PART_SCROLLBAR, &dsc);
    if(dsc.bg_opa <= LV_OPA_MIN && dsc.border_opa <= LV_OPA_MIN) return;
    if(lv_area_get_size(&hor) > 0) lv_draw_rect(layer, &dsc, &hor);
    if(lv_area_get_size(&ver) > 0) lv_draw_rect(layer, &dsc, &ver);
}
