// Sizes, positions, the layout pass, the flex layout, invalidation and scrolling.
#include "../lv_internal.hpp"

/* ---- Setting sizes and positions (local styles) ---- */
void lv_obj_set_pos(lv_obj_t* obj, int32_t x, int32_t y) {
    lv_obj_set_x(obj, x);
    lv_obj_set_y(obj, y);
}

void lv_obj_set_x(lv_obj_t* obj, int32_t x) {
    lv_obj_set_style_x(obj, x, 0);
}
void lv_obj_set_y(lv_obj_t* obj, int32_t y) {
    lv_obj_set_style_y(obj, y, 0);
}

void lv_obj_set_size(lv_obj_t* obj, int32_t w, int32_t h) {
    lv_obj_set_width(obj, w);
    lv_obj_set_height(obj, h);
}

void lv_obj_set_width(lv_obj_t* obj, int32_t w) {
    lv_obj_set_style_width(obj, w, 0);
}
void lv_obj_set_height(lv_obj_t* obj, int32_t h) {
    lv_obj_set_style_height(obj, h, 0);
}

void lv_obj_set_content_width(lv_obj_t* obj, int32_t w) {
    lv_obj_set_width(obj, w + lv_obj_get_style_space_left(obj, 0) + lv_obj_get_style_space_right(obj, 0));
}

void lv_obj_set_content_height(lv_obj_t* obj, int32_t h) {
    lv_obj_set_height(obj, h + lv_obj_get_style_space_top(obj, 0) + lv_obj_get_style_space_bottom(obj, 0));
}

void lv_obj_set_layout(lv_obj_t* obj, uint32_t layout) {
    lv_obj_set_style_layout(obj, (uint16_t)layout, 0);
}
void lv_obj_set_align(lv_obj_t* obj, lv_align_t align) {
    lv_obj_set_style_align(obj, align, 0);
}

void lv_obj_align(lv_obj_t* obj, lv_align_t align, int32_t x_ofs, int32_t y_ofs) {
    lv_obj_set_style_align(obj, align, 0);
    lv_obj_set_pos(obj, x_ofs, y_ofs);
}

void lv_obj_center(lv_obj_t* obj) {
    lv_obj_align(obj, LV_ALIGN_CENTER, 0, 0);
}

/* ---- Reading sizes and positions ---- */
void lv_obj_get_coords(const lv_obj_t* obj, lv_area_t* coords) {
    *coords = obj->coords;
}

int32_t lv_obj_get_x(const lv_obj_t* obj) {
    if(obj->parent == nullptr) return obj->coords.x1;
    return obj->coords.x1 - obj->parent->coords.x1 + lv_obj_get_scroll_x(obj->parent) -
           lv_obj_get_style_space_left(obj->parent, LV_PART_MAIN);
}

int32_t lv_obj_get_y(const lv_obj_t* obj) {
    if(obj->parent == nullptr) return obj->coords.y1;
    return obj->coords.y1 - obj->parent->coords.y1 + lv_obj_get_scroll_y(obj->parent) -
           lv_obj_get_style_space_top(obj->parent, LV_PART_MAIN);
}

int32_t lv_obj_get_x2(const lv_obj_t* obj) {
    return lv_obj_get_x(obj) + lv_obj_get_width(obj);
}
int32_t lv_obj_get_y2(const lv_obj_t* obj) {
    return lv_obj_get_y(obj) + lv_obj_get_height(obj);
}
int32_t lv_obj_get_width(const lv_obj_t* obj) {
    return lv_area_get_width(&obj->coords);
}
int32_t lv_obj_get_height(const lv_obj_t* obj) {
    return lv_area_get_height(&obj->coords);
}

int32_t lv_obj_get_content_width(const lv_obj_t* obj) {
    return lv_obj_get_width(obj) - lv_obj_get_style_space_left(obj, LV_PART_MAIN) -
           lv_obj_get_style_space_right(obj, LV_PART_MAIN);
}

int32_t lv_obj_get_content_height(const lv_obj_t* obj) {
    return lv_obj_get_height(obj) - lv_obj_get_style_space_top(obj, LV_PART_MAIN) -
           lv_obj_get_style_space_bottom(obj, LV_PART_MAIN);
}

void lv_obj_get_content_coords(const lv_obj_t* obj, lv_area_t* area) {
    *area = obj->coords;
    area->x1 += lv_obj_get_style_space_left(obj, LV_PART_MAIN);
    area->x2 -= lv_obj_get_style_space_right(obj, LV_PART_MAIN);
    area->y1 += lv_obj_get_style_space_top(obj, LV_PART_MAIN);
    area->y2 -= lv_obj_get_style_space_bottom(obj, LV_PART_MAIN);
}

int32_t lv_obj_get_self_width(const lv_obj_t* obj) {
    lv_point_t p = {0, 0};
    lv_obj_send_event((lv_obj_t*)obj, LV_EVENT_GET_SELF_SIZE, &p);
    return p.x;
}

int32_t lv_obj_get_self_height(const lv_obj_t* obj) {
    lv_point_t p = {0, 0};
    lv_obj_send_event((lv_obj_t*)obj, LV_EVENT_GET_SELF_SIZE, &p);
    return p.y;
}

bool lv_obj_refresh_self_size(lv_obj_t* obj) {
    int32_t w = lv_obj_get_style_width(obj, LV_PART_MAIN);
    int32_t h = lv_obj_get_style_height(obj, LV_PART_MAIN);
    if(w != LV_SIZE_CONTENT && h != LV_SIZE_CONTENT) return false;
    lv_obj_mark_layout_as_dirty(obj);
    return true;
}

/* ---- Layout pass ---- */
void lv_obj_mark_layout_as_dirty(lv_obj_t* obj) {
    obj->layout_inv = 1;
    lv_obj_t* scr = lv_obj_get_screen(obj);
    scr->scr_layout_inv = 1;
}

bool lv_obj_is_layout_positioned(const lv_obj_t* obj) {
    if(lv_obj_has_flag_any(obj, LV_OBJ_FLAG_IGNORE_LAYOUT | LV_OBJ_FLAG_HIDDEN | LV_OBJ_FLAG_FLOATING)) return false;
    if(obj->parent == nullptr) return false;
    return lv_obj_get_style_layout(obj->parent, LV_PART_MAIN) != LV_LAYOUT_NONE;
}

namespace {

// Width needed by the children and the object's own content, including padding and border.
int32_t calc_content_width(lv_obj_t* obj) {
    int32_t space_left = lv_obj_get_style_space_left(obj, LV_PART_MAIN);
    int32_t space_right = lv_obj_get_style_space_right(obj, LV_PART_MAIN);
    int32_t self_w = lv_obj_get_self_width(obj) + space_left + space_right;
    int32_t child_res = LV_COORD_MIN;
    int32_t scroll_x = lv_obj_get_scroll_x(obj);
    for(uint32_t i = 0; i < obj->spec_attr->child_cnt; i++) {
        lv_obj_t* child = obj->spec_attr->children[i];
        if(lv_obj_has_flag_any(child, LV_OBJ_FLAG_HIDDEN | LV_OBJ_FLAG_FLOATING)) continue;
        int32_t r;
        if(!lv_obj_is_layout_positioned(child)) {
            lv_align_t align = lv_obj_get_style_align(child, LV_PART_MAIN);
            if(align == LV_ALIGN_DEFAULT || align == LV_ALIGN_TOP_LEFT || align == LV_ALIGN_BOTTOM_LEFT ||
                align == LV_ALIGN_LEFT_MID) {
                int32_t x = lv_obj_get_style_x(child, LV_PART_MAIN);
                if(LV_COORD_IS_PCT(x)) x = 0; // would depend on this width
                r = x + lv_obj_get_width(child) + space_left;
            } else {
                r = lv_obj_get_width(child) + space_left;
            }
        } else {
            r = child->coords.x2 - obj->coords.x1 + 1 + scroll_x;
        }
        r += lv_obj_get_style_margin_right(child, LV_PART_MAIN);
        child_res = LV_MAX(child_res, r);
    }
    if(child_res != LV_COORD_MIN) child_res += space_right;
    return LV_MAX(child_res, self_w);
}

int32_t calc_content_height(lv_obj_t* obj) {
    int32_t space_top = lv_obj_get_style_space_top(obj, LV_PART_MAIN);
    int32_t space_bottom = lv_obj_get_style_space_bottom(obj, LV_PART_MAIN);
    int32_t self_h = lv_obj_get_self_height(obj) + space_top + space_bottom;
    int32_t child_res = LV_COORD_MIN;
    int32_t scroll_y = lv_obj_get_scroll_y(obj);
    for(uint32_t i = 0; i < obj->spec_attr->child_cnt; i++) {
        lv_obj_t* child = obj->spec_attr->children[i];
        if(lv_obj_has_flag_any(child, LV_OBJ_FLAG_HIDDEN | LV_OBJ_FLAG_FLOATING)) continue;
        int32_t r;
        if(!lv_obj_is_layout_positioned(child)) {
            lv_align_t align = lv_obj_get_style_align(child, LV_PART_MAIN);
            if(align == LV_ALIGN_DEFAULT || align == LV_ALIGN_TOP_LEFT || align == LV_ALIGN_TOP_MID ||
                align == LV_ALIGN_TOP_RIGHT) {
                int32_t y = lv_obj_get_style_y(child, LV_PART_MAIN);
                if(LV_COORD_IS_PCT(y)) y = 0;
                r = y + lv_obj_get_height(child) + space_top;
            } else {
                r = lv_obj_get_height(child) + space_top;
            }
        } else {
            r = child->coords.y2 - obj->coords.y1 + 1 + scroll_y;
        }
        r += lv_obj_get_style_margin_bottom(child, LV_PART_MAIN);
        child_res = LV_MAX(child_res, r);
    }
    if(child_res != LV_COORD_MIN) child_res += space_bottom;
    return LV_MAX(child_res, self_h);
}

int32_t resolve_size(lv_obj_t* obj, bool hor) {
    lv_obj_t* parent = obj->parent;
    int32_t parent_content = hor ? lv_obj_get_content_width(parent) : lv_obj_get_content_height(parent);
    int32_t v = hor ? lv_obj_get_style_width(obj, LV_PART_MAIN) : lv_obj_get_style_height(obj, LV_PART_MAIN);
    int32_t s;
    if(v == LV_SIZE_CONTENT)
        s = hor ? calc_content_width(obj) : calc_content_height(obj);
    else
        s = lv_pct_to_px(v, parent_content);
    int32_t mn = hor ? lv_obj_get_style_min_width(obj, LV_PART_MAIN) : lv_obj_get_style_min_height(obj, LV_PART_MAIN);
    int32_t mx = hor ? lv_obj_get_style_max_width(obj, LV_PART_MAIN) : lv_obj_get_style_max_height(obj, LV_PART_MAIN);
    mn = lv_pct_to_px(mn, parent_content);
    mx = lv_pct_to_px(mx, parent_content);
    if(s > mx) s = mx;
    if(s < mn) s = mn;
    return s;
}

} // namespace

void lv_obj_refr_size(lv_obj_t* obj) {
    if(obj->parent == nullptr) return; // screens keep the display's size
    if(obj->w_layout && obj->h_layout) return;
    int32_t w = obj->w_layout ? lv_obj_get_width(obj) : resolve_size(obj, true);
    int32_t h = obj->h_layout ? lv_obj_get_height(obj) : resolve_size(obj, false);
    if(w == lv_obj_get_width(obj) && h == lv_obj_get_height(obj)) return;
    lv_obj_invalidate(obj);
    lv_area_t old = obj->coords;
    obj->coords.x2 = obj->coords.x1 + w - 1;
    obj->coords.y2 = obj->coords.y1 + h - 1;
    lv_obj_send_event(obj, LV_EVENT_SIZE_CHANGED, &old);
    lv_obj_send_event(obj->parent, LV_EVENT_CHILD_CHANGED, obj);
    lv_obj_invalidate(obj);
    lv_obj_refresh_ext_draw_size(obj);
}

void lv_obj_move_children_by(lv_obj_t* obj, int32_t x_diff, int32_t y_diff, bool ignore_floating) {
    for(uint32_t i = 0; i < obj->spec_attr->child_cnt; i++) {
        lv_obj_t* child = obj->spec_attr->children[i];
        if(ignore_floating && lv_obj_has_flag(child, LV_OBJ_FLAG_FLOATING)) continue;
        lv_area_move(&child->coords, x_diff, y_diff);
        lv_obj_move_children_by(child, x_diff, y_diff, false);
    }
}

void lv_obj_move_to(lv_obj_t* obj, int32_t x, int32_t y) {
    lv_obj_t* parent = obj->parent;
    if(parent) {
        if(lv_obj_has_flag(obj, LV_OBJ_FLAG_FLOATING)) {
            x += parent->coords.x1;
            y += parent->coords.y1;
        } else {
            x += lv_obj_get_style_space_left(parent, LV_PART_MAIN) + parent->coords.x1 - lv_obj_get_scroll_x(parent);
            y += lv_obj_get_style_space_top(parent, LV_PART_MAIN) + parent->coords.y1 - lv_obj_get_scroll_y(parent);
        }
    }
    int32_t dx = x - obj->coords.x1;
    int32_t dy = y - obj->coords.y1;
    if(dx == 0 && dy == 0) return;
    lv_obj_invalidate(obj);
    lv_area_move(&obj->coords, dx, dy);
    lv_obj_move_children_by(obj, dx, dy, false);
    if(parent) lv_obj_scrollbar_invalidate(parent);
    lv_obj_invalidate(obj);
}

void lv_obj_refr_pos(lv_obj_t* obj) {
    if(lv_obj_is_layout_positioned(obj)) return;
    lv_obj_t* parent = obj->parent;
    int32_t x = lv_obj_get_style_x(obj, LV_PART_MAIN);
    int32_t y = lv_obj_get_style_y(obj, LV_PART_MAIN);
    if(parent == nullptr) {
        lv_obj_move_to(obj, x, y);
        return;
    }
    int32_t pw = lv_obj_get_content_width(parent);
    int32_t ph = lv_obj_get_content_height(parent);
    x = lv_pct_to_px(x, pw);
    y = lv_pct_to_px(y, ph);
    int32_t w = lv_obj_get_width(obj);
    int32_t h = lv_obj_get_height(obj);
    // Translation is relative to the object's own size.
    x += lv_pct_to_px(lv_obj_get_style_translate_x(obj, LV_PART_MAIN), w);
    y += lv_pct_to_px(lv_obj_get_style_translate_y(obj, LV_PART_MAIN), h);
    switch(lv_obj_get_style_align(obj, LV_PART_MAIN)) {
    case LV_ALIGN_TOP_MID:
        x += pw / 2 - w / 2;
        break;
    case LV_ALIGN_TOP_RIGHT:
        x += pw - w;
        break;
    case LV_ALIGN_LEFT_MID:
        y += ph / 2 - h / 2;
        break;
    case LV_ALIGN_BOTTOM_LEFT:
        y += ph - h;
        break;
    case LV_ALIGN_BOTTOM_MID:
        x += pw / 2 - w / 2;
        y += ph - h;
        break;
    case LV_ALIGN_BOTTOM_RIGHT:
        x += pw - w;
        y += ph - h;
        break;
    case LV_ALIGN_RIGHT_MID:
        x += pw - w;
        y += ph / 2 - h / 2;
        break;
    case LV_ALIGN_CENTER:
        x += pw / 2 - w / 2;
        y += ph / 2 - h / 2;
        break;
    default:
        break;
    }
    lv_obj_move_to(obj, x, y);
}

void lv_layout_apply(lv_obj_t* obj) {
    if(lv_obj_get_style_layout(obj, LV_PART_MAIN) == LV_LAYOUT_FLEX) lv_flex_update(obj);
}

namespace {

void layout_update_core(lv_obj_t* obj) {
    for(uint32_t i = 0; i < obj->spec_attr->child_cnt; i++) layout_update_core(obj->spec_attr->children[i]);
    if(obj->layout_inv) {
        obj->layout_inv = 0;
        lv_obj_refr_size(obj);
        lv_obj_refr_pos(obj);
        if(obj->spec_attr->child_cnt > 0) {
            lv_layout_apply(obj);
            lv_obj_scrollbar_invalidate(obj);
        }
    }
}

} // namespace

void lv_obj_update_layout(const lv_obj_t* obj) {
    lv_obj_t* scr = lv_obj_get_screen(obj);
    // Sizes that depend on each other settle in a few passes; a cycle (a content-sized parent
    // with a percentage-sized child) must not hang the system.
    int passes = 0;
    while(scr->scr_layout_inv) {
        scr->scr_layout_inv = 0;
        layout_update_core(scr);
        if(++passes > 32) {
            LV_LOG_WARN("layout does not settle");
            scr->scr_layout_inv = 0;
            break;
        }
    }
}

/* ---- Flex layout ---- */
void lv_obj_set_flex_flow(lv_obj_t* obj, lv_flex_flow_t flow) {
    lv_obj_set_style_flex_flow(obj, flow, 0);
    lv_obj_set_style_layout(obj, LV_LAYOUT_FLEX, 0);
}

void lv_obj_set_flex_align(
    lv_obj_t* obj, lv_flex_align_t main_place, lv_flex_align_t cross_place, lv_flex_align_t track_cross_place) {
    lv_obj_set_style_flex_main_place(obj, main_place, 0);
    lv_obj_set_style_flex_cross_place(obj, cross_place, 0);
    lv_obj_set_style_flex_track_place(obj, track_cross_place, 0);
    lv_obj_set_style_layout(obj, LV_LAYOUT_FLEX, 0);
}

void lv_obj_set_flex_grow(lv_obj_t* obj, uint8_t grow) {
    lv_obj_set_style_flex_grow(obj, grow, 0);
    if(obj->parent) lv_obj_mark_layout_as_dirty(obj->parent);
}

namespace {

struct flex_t {
    bool row;
    bool wrap;
    bool rev;
    lv_flex_align_t main_place;
    lv_flex_align_t cross_place;
    lv_flex_align_t track_place;
};

struct grow_item_t {
    lv_obj_t* item;
    int32_t min_size;
    int32_t max_size;
    int32_t grow;
    int32_t final_size;
    bool clamped;
};

struct track_t {
    int32_t main_size;     // the track's main-axis extent
    int32_t fix_main_size; // items that do not grow, with gaps
    int32_t cross_size;
    uint32_t item_cnt;
    uint32_t grow_cnt;
    grow_item_t* grow; // grow items (only when collected)
};

bool flex_skipped(const lv_obj_t* item) {
    return lv_obj_has_flag_any(item, LV_OBJ_FLAG_IGNORE_LAYOUT | LV_OBJ_FLAG_HIDDEN | LV_OBJ_FLAG_FLOATING);
}

int32_t main_size_of(const flex_t& f, const lv_obj_t* item) {
    if(f.row) {
        return lv_obj_get_width(item) + lv_obj_get_style_margin_left(item, 0) + lv_obj_get_style_margin_right(item, 0);
    }
    return lv_obj_get_height(item) + lv_obj_get_style_margin_top(item, 0) + lv_obj_get_style_margin_bottom(item, 0);
}

int32_t cross_size_of(const flex_t& f, const lv_obj_t* item) {
    if(!f.row) {
        return lv_obj_get_width(item) + lv_obj_get_style_margin_left(item, 0) + lv_obj_get_style_margin_right(item, 0);
    }
    return lv_obj_get_height(item) + lv_obj_get_style_margin_top(item, 0) + lv_obj_get_style_margin_bottom(item, 0);
}

// Next child index in flow order; -1 / child_cnt past the end.
int32_t next_index(const flex_t& f, int32_t i) {
    return f.rev ? i - 1 : i + 1;
}

bool index_valid(lv_obj_t* cont, int32_t i) {
    return i >= 0 && (uint32_t)i < cont->spec_attr->child_cnt;
}

// Collect the items of the track starting at `first`; returns the first index of the next track.
int32_t find_track_end(
    lv_obj_t* cont, flex_t& f, int32_t first, int32_t max_main, int32_t item_gap, track_t* t, bool collect_grow) {
    *t = track_t{};
    int32_t i = first;
    while(index_valid(cont, i)) {
        lv_obj_t* item = cont->spec_attr->children[i];
        if(i != first && lv_obj_has_flag(item, LV_OBJ_FLAG_FLEX_IN_NEW_TRACK)) break;
        if(!flex_skipped(item)) {
            int32_t grow = lv_obj_get_style_flex_grow(item, LV_PART_MAIN);
            if(grow) {
                t->fix_main_size += item_gap;
                if(collect_grow) {
                    t->grow = (grow_item_t*)lv_realloc(t->grow, sizeof(grow_item_t) * (t->grow_cnt + 1));
                    grow_item_t& g = t->grow[t->grow_cnt];
                    g.item = item;
                    g.min_size = f.row ? lv_obj_get_style_min_width(item, 0) : lv_obj_get_style_min_height(item, 0);
                    g.max_size = f.row ? lv_obj_get_style_max_width(item, 0) : lv_obj_get_style_max_height(item, 0);
                    g.grow = grow;
                    g.final_size = 0;
                    g.clamped = false;
                }
                t->grow_cnt++;
            } else {
                int32_t s = main_size_of(f, item);
                if(f.wrap && t->item_cnt > 0 && t->fix_main_size + s > max_main) break;
                t->fix_main_size += s + item_gap;
            }
            t->cross_size = LV_MAX(t->cross_size, cross_size_of(f, item));
            t->item_cnt++;
        }
        i = next_index(f, i);
    }
    if(t->fix_main_size > 0) t->fix_main_size -= item_gap; // no gap after the last item
    t->main_size = t->grow_cnt ? max_main : t->fix_main_size;
    return i;
}

// Start offset and extra gap for placing `cnt` things of total `content` in `max`.
void place_content(lv_flex_align_t place, int32_t max, int32_t content, int32_t cnt, int32_t* start, int32_t* gap) {
    if(cnt <= 1 && (place == LV_FLEX_ALIGN_SPACE_BETWEEN || place == LV_FLEX_ALIGN_SPACE_AROUND ||
                       place == LV_FLEX_ALIGN_SPACE_EVENLY)) {
        place = LV_FLEX_ALIGN_CENTER;
    }
    *gap = 0;
    switch(place) {
    case LV_FLEX_ALIGN_CENTER:
        *start += (max - content) / 2;
        break;
    case LV_FLEX_ALIGN_END:
        *start += max - content;
        break;
    case LV_FLEX_ALIGN_SPACE_BETWEEN:
        *gap = (max - content) / (cnt - 1);
        break;
    case LV_FLEX_ALIGN_SPACE_AROUND:
        *gap = (max - content) / cnt;
        *start += *gap / 2;
        break;
    case LV_FLEX_ALIGN_SPACE_EVENLY:
        *gap = (max - content) / (cnt + 1);
        *start += *gap;
        break;
    default:
        break;
    }
}

void resolve_grow(track_t* t) {
    bool again = true;
    while(again) {
        again = false;
        int32_t grow_sum = 0;
        int32_t free_space = t->main_size - t->fix_main_size;
        for(uint32_t i = 0; i < t->grow_cnt; i++) {
            if(t->grow[i].clamped)
                free_space -= t->grow[i].final_size;
            else
                grow_sum += t->grow[i].grow;
        }
        for(uint32_t i = 0; i < t->grow_cnt; i++) {
            grow_item_t& g = t->grow[i];
            if(g.clamped || grow_sum == 0) continue;
            int32_t unit = free_space / grow_sum;
            int32_t size = unit * g.grow;
            int32_t clamped = LV_CLAMP(g.min_size, size, g.max_size);
            if(clamped != size) {
                g.clamped = true;
                again = true;
            }
            g.final_size = clamped;
            grow_sum -= g.grow;
            free_space -= clamped;
        }
    }
}

void place_track(lv_obj_t* cont, const flex_t& f, int32_t first, int32_t end, int32_t abs_x, int32_t abs_y,
    int32_t max_main, int32_t item_gap, track_t* t) {
    resolve_grow(t);
    int32_t main_pos = 0;
    int32_t place_gap = 0;
    place_content(f.main_place, max_main, t->main_size, (int32_t)t->item_cnt, &main_pos, &place_gap);
    for(int32_t i = first; i != end && index_valid(cont, i); i = next_index(f, i)) {
        lv_obj_t* item = cont->spec_attr->children[i];
        if(flex_skipped(item)) continue;
        int32_t grow = lv_obj_get_style_flex_grow(item, LV_PART_MAIN);
        if(grow) {
            int32_t s = 0;
            for(uint32_t k = 0; k < t->grow_cnt; k++) {
                if(t->grow[k].item == item) s = t->grow[k].final_size;
            }
            item->w_layout = f.row ? 1 : 0;
            item->h_layout = f.row ? 0 : 1;
            int32_t cur = f.row ? lv_obj_get_width(item) : lv_obj_get_height(item);
            if(s != cur) {
                lv_obj_invalidate(item);
                lv_area_t old = item->coords;
                if(f.row)
                    lv_area_set_width(&item->coords, s);
                else
                    lv_area_set_height(&item->coords, s);
                lv_obj_send_event(item, LV_EVENT_SIZE_CHANGED, &old);
                lv_obj_send_event(cont, LV_EVENT_CHILD_CHANGED, item);
                lv_obj_invalidate(item);
            }
        } else {
            item->w_layout = 0;
            item->h_layout = 0;
        }
        int32_t item_cross = cross_size_of(f, item);
        int32_t cross_pos = 0;
        if(f.cross_place == LV_FLEX_ALIGN_CENTER) {
            // Round the track up to even so equal-parity items centre the same way.
            cross_pos = (((t->cross_size + 1) & ~1) - item_cross) / 2;
        } else if(f.cross_place == LV_FLEX_ALIGN_END) {
            cross_pos = t->cross_size - item_cross;
        }
        int32_t w = lv_obj_get_width(item);
        int32_t h = lv_obj_get_height(item);
        int32_t tr_x = lv_pct_to_px(lv_obj_get_style_translate_x(item, 0), w);
        int32_t tr_y = lv_pct_to_px(lv_obj_get_style_translate_y(item, 0), h);
        int32_t ml = lv_obj_get_style_margin_left(item, 0);
        int32_t mt = lv_obj_get_style_margin_top(item, 0);
        int32_t dx = abs_x - item->coords.x1 + tr_x + ml + (f.row ? main_pos : cross_pos);
        int32_t dy = abs_y - item->coords.y1 + tr_y + mt + (f.row ? cross_pos : main_pos);
        if(dx || dy) {
            lv_obj_invalidate(item);
            lv_area_move(&item->coords, dx, dy);
            lv_obj_move_children_by(item, dx, dy, false);
            lv_obj_invalidate(item);
        }
        main_pos += main_size_of(f, item) + item_gap + place_gap;
    }
}

} // namespace

void lv_flex_update(lv_obj_t* cont) {
    flex_t f;
    lv_flex_flow_t flow = lv_obj_get_style_flex_flow(cont, LV_PART_MAIN);
    f.row = (flow & LV_FLEX_COLUMN) == 0;
    f.wrap = (flow & LV_FLEX_WRAP) != 0;
    f.rev = (flow & LV_FLEX_REVERSE) != 0;
    f.main_place = lv_obj_get_style_flex_main_place(cont, LV_PART_MAIN);
    f.cross_place = lv_obj_get_style_flex_cross_place(cont, LV_PART_MAIN);
    f.track_place = lv_obj_get_style_flex_track_place(cont, LV_PART_MAIN);

    int32_t w_set = lv_obj_get_style_width(cont, LV_PART_MAIN);
    int32_t h_set = lv_obj_get_style_height(cont, LV_PART_MAIN);
    // A track cannot wrap when the container's size depends on the children.
    if(f.wrap && ((f.row && w_set == LV_SIZE_CONTENT) || (!f.row && h_set == LV_SIZE_CONTENT))) f.wrap = false;

    int32_t track_gap = f.row ? lv_obj_get_style_pad_row(cont, 0) : lv_obj_get_style_pad_column(cont, 0);
    int32_t item_gap = f.row ? lv_obj_get_style_pad_column(cont, 0) : lv_obj_get_style_pad_row(cont, 0);
    int32_t max_main = f.row ? lv_obj_get_content_width(cont) : lv_obj_get_content_height(cont);
    int32_t abs_y = cont->coords.y1 + lv_obj_get_style_space_top(cont, 0) - lv_obj_get_scroll_y(cont);
    int32_t abs_x = cont->coords.x1 + lv_obj_get_style_space_left(cont, 0) - lv_obj_get_scroll_x(cont);
    int32_t* cross_pos = f.row ? &abs_y : &abs_x;

    lv_flex_align_t track_place = f.track_place;
    if((f.row && h_set == LV_SIZE_CONTENT) || (!f.row && w_set == LV_SIZE_CONTENT)) track_place = LV_FLEX_ALIGN_START;

    int32_t child_cnt = (int32_t)cont->spec_attr->child_cnt;
    int32_t gap = 0;
    if(track_place != LV_FLEX_ALIGN_START) {
        int32_t total = 0;
        int32_t cnt = 0;
        int32_t first = f.rev ? child_cnt - 1 : 0;
        while(index_valid(cont, first)) {
            track_t t;
            int32_t next = find_track_end(cont, f, first, max_main, item_gap, &t, false);
            total += t.cross_size + track_gap;
            cnt++;
            if(next == first) break;
            first = next;
        }
        if(cnt) total -= track_gap;
        int32_t max_cross = f.row ? lv_obj_get_content_height(cont) : lv_obj_get_content_width(cont);
        place_content(track_place, max_cross, total, cnt, cross_pos, &gap);
    }

    int32_t first = f.rev ? child_cnt - 1 : 0;
    while(index_valid(cont, first)) {
        track_t t;
        int32_t next = find_track_end(cont, f, first, max_main, item_gap, &t, true);
        place_track(cont, f, first, next, abs_x, abs_y, max_main, item_gap, &t);
        lv_free(t.grow);
        *cross_pos += t.cross_size + gap + track_gap;
        if(next == first) break;
        first = next;
    }
    // The container's own content size may follow the children's new places.
    if(w_set == LV_SIZE_CONTENT || h_set == LV_SIZE_CONTENT) lv_obj_refr_size(cont);
    lv_obj_send_event(cont, LV_EVENT_LAYOUT_CHANGED, nullptr);
}

/* ---- Invalidation ---- */
void lv_obj_set_ext_click_area(lv_obj_t* obj, int32_t size) {
    obj->spec_attr->ext_click_pad = size;
}

void lv_obj_refresh_ext_draw_size(lv_obj_t* obj) {
    int32_t s = 0;
    lv_obj_send_event(obj, LV_EVENT_REFR_EXT_DRAW_SIZE, &s);
    if(s != obj->spec_attr->ext_draw_size) {
        lv_obj_invalidate(obj);
        obj->spec_attr->ext_draw_size = s;
        lv_obj_invalidate(obj);
    }
}

int32_t lv_obj_get_ext_draw_size(const lv_obj_t* obj) {
    return obj->spec_attr->ext_draw_size;
}

bool lv_obj_area_is_visible(const lv_obj_t* obj, lv_area_t* area) {
    if(lv_obj_has_flag(obj, LV_OBJ_FLAG_HIDDEN)) return false;
    lv_obj_t* scr = lv_obj_get_screen(obj);
    lv_display_t* disp = scr ? scr->spec_attr->disp : nullptr;
    if(disp == nullptr) return false;
    // Only the active screen and the layers are visible.
    if(scr != disp->act_scr && scr != disp->top_layer && scr != disp->sys_layer && scr != disp->bottom_layer) {
        return false;
    }
    lv_area_t clipped = obj->coords;
    int32_t ext_self = obj->spec_attr->ext_draw_size;
    lv_area_increase(&clipped, ext_self, ext_self);
    if(!lv_area_intersect(area, area, &clipped)) return false;
    for(const lv_obj_t* p = obj->parent; p; p = p->parent) {
        if(lv_obj_has_flag(p, LV_OBJ_FLAG_HIDDEN)) return false;
        if(!lv_obj_has_flag(p, LV_OBJ_FLAG_OVERFLOW_VISIBLE)) {
            lv_area_t pa = p->coords;
            int32_t ext = p->spec_attr->ext_draw_size;
            lv_area_increase(&pa, ext, ext);
            if(!lv_area_intersect(area, area, &pa)) return false;
        }
    }
    return true;
}

bool lv_obj_is_visible(const lv_obj_t* obj) {
    lv_area_t a = obj->coords;
    return lv_obj_area_is_visible(obj, &a);
}

void lv_obj_invalidate_area(const lv_obj_t* obj, const lv_area_t* area) {
    lv_display_t* disp = lv_obj_get_display(obj);
    if(disp == nullptr || !lv_display_is_invalidation_enabled(disp)) return;
    lv_area_t a = *area;
    if(!lv_obj_area_is_visible(obj, &a)) return;
    lv_inv_area(disp, &a);
}

void lv_obj_invalidate(const lv_obj_t* obj) {
    lv_area_t a = obj->coords;
    int32_t ext = obj->spec_attr->ext_draw_size;
    lv_area_increase(&a, ext, ext);
    if(a.x2 < a.x1 || a.y2 < a.y1) return;
    lv_obj_invalidate_area(obj, &a);
}

/* ---- Scrolling ---- */
void lv_obj_set_scrollbar_mode(lv_obj_t* obj, lv_scrollbar_mode_t mode) {
    if(obj->spec_attr->scrollbar_mode == mode) return;
    obj->spec_attr->scrollbar_mode = mode;
    lv_obj_invalidate(obj);
}

lv_scrollbar_mode_t lv_obj_get_scrollbar_mode(const lv_obj_t* obj) {
    return (lv_scrollbar_mode_t)obj->spec_attr->scrollbar_mode;
}

void lv_obj_set_scroll_dir(lv_obj_t* obj, lv_dir_t dir) {
    obj->spec_attr->scroll_dir = dir;
}
lv_dir_t lv_obj_get_scroll_dir(const lv_obj_t* obj) {
    return (lv_dir_t)obj->spec_attr->scroll_dir;
}
void lv_obj_set_scroll_snap_x(lv_obj_t* obj, lv_scroll_snap_t align) {
    obj->spec_attr->scroll_snap_x = align;
}
void lv_obj_set_scroll_snap_y(lv_obj_t* obj, lv_scroll_snap_t align) {
    obj->spec_attr->scroll_snap_y = align;
}
lv_scroll_snap_t lv_obj_get_scroll_snap_x(const lv_obj_t* obj) {
    return (lv_scroll_snap_t)obj->spec_attr->scroll_snap_x;
}
lv_scroll_snap_t lv_obj_get_scroll_snap_y(const lv_obj_t* obj) {
    return (lv_scroll_snap_t)obj->spec_attr->scroll_snap_y;
}
int32_t lv_obj_get_scroll_x(const lv_obj_t* obj) {
    return -obj->spec_attr->scroll.x;
}
int32_t lv_obj_get_scroll_y(const lv_obj_t* obj) {
    return -obj->spec_attr->scroll.y;
}
int32_t lv_obj_get_scroll_top(lv_obj_t* obj) {
    return lv_obj_get_scroll_y(obj);
}
int32_t lv_obj_get_scroll_left(lv_obj_t* obj) {
    return lv_obj_get_scroll_x(obj);
}

int32_t lv_obj_get_scroll_bottom(lv_obj_t* obj) {
    int32_t child_res = LV_COORD_MIN;
    for(uint32_t i = 0; i < obj->spec_attr->child_cnt; i++) {
        lv_obj_t* child = obj->spec_attr->children[i];
        if(lv_obj_has_flag_any(child, LV_OBJ_FLAG_HIDDEN | LV_OBJ_FLAG_FLOATING)) continue;
        child_res = LV_MAX(child_res, child->coords.y2 + lv_obj_get_style_margin_bottom(child, 0));
    }
    int32_t space_top = lv_obj_get_style_space_top(obj, 0);
    int32_t space_bottom = lv_obj_get_style_space_bottom(obj, 0);
    if(child_res != LV_COORD_MIN) child_res -= (obj->coords.y2 - space_bottom);
    int32_t self_h = lv_obj_get_self_height(obj);
    self_h = self_h - (lv_obj_get_height(obj) - space_top - space_bottom);
    self_h -= lv_obj_get_scroll_y(obj);
    return LV_MAX(child_res, self_h);
}

int32_t lv_obj_get_scroll_right(lv_obj_t* obj) {
    int32_t child_res = LV_COORD_MIN;
    for(uint32_t i = 0; i < obj->spec_attr->child_cnt; i++) {
        lv_obj_t* child = obj->spec_attr->children[i];
        if(lv_obj_has_flag_any(child, LV_OBJ_FLAG_HIDDEN | LV_OBJ_FLAG_FLOATING)) continue;
        child_res = LV_MAX(child_res, child->coords.x2 + lv_obj_get_style_margin_right(child, 0));
    }
    int32_t space_left = lv_obj_get_style_space_left(obj, 0);
    int32_t space_right = lv_obj_get_style_space_right(obj, 0);
    if(child_res != LV_COORD_MIN) child_res -= (obj->coords.x2 - space_right);
    int32_t self_w = lv_obj_get_self_width(obj);
    self_w = self_w - (lv_obj_get_width(obj) - space_left - space_right);
    self_w -= lv_obj_get_scroll_x(obj);
    return LV_MAX(child_res, self_w);
}

void lv_obj_scroll_by_raw(lv_obj_t* obj, int32_t x, int32_t y) {
    if(x == 0 && y == 0) return;
    lv_obj_invalidate(obj);
    obj->spec_attr->scroll.x += x;
    obj->spec_attr->scroll.y += y;
    lv_obj_move_children_by(obj, x, y, true);
    lv_obj_send_event(obj, LV_EVENT_SCROLL, nullptr);
    lv_obj_invalidate(obj);
}

void lv_obj_scroll_by(lv_obj_t* obj, int32_t dx, int32_t dy, lv_anim_enable_t anim_en) {
    LV_UNUSED(anim_en); // no animation engine: every scroll completes at once
    if(dx == 0 && dy == 0) return;
    lv_obj_send_event(obj, LV_EVENT_SCROLL_BEGIN, nullptr);
    lv_obj_scroll_by_raw(obj, dx, dy);
    lv_obj_send_event(obj, LV_EVENT_SCROLL_END, nullptr);
}

void lv_obj_scroll_by_bounded(lv_obj_t* obj, int32_t dx, int32_t dy, lv_anim_enable_t anim_en) {
    if(dx == 0 && dy == 0) return;
    lv_obj_update_layout(obj);
    int32_t x_cur = -lv_obj_get_scroll_x(obj);
    int32_t x_new = x_cur + dx;
    if(x_new > 0) x_new = 0;
    if(x_new < 0) {
        int32_t max = lv_obj_get_scroll_left(obj) + lv_obj_get_scroll_right(obj);
        if(max < 0) max = 0;
        if(x_new < -max) x_new = -max;
    }
    int32_t y_cur = -lv_obj_get_scroll_y(obj);
    int32_t y_new = y_cur + dy;
    if(y_new > 0) y_new = 0;
    if(y_new < 0) {
        int32_t max = lv_obj_get_scroll_top(obj) + lv_obj_get_scroll_bottom(obj);
        if(max < 0) max = 0;
        if(y_new < -max) y_new = -max;
    }
    dx = x_new - x_cur;
    dy = y_new - y_cur;
    if(dx || dy) lv_obj_scroll_by(obj, dx, dy, anim_en);
}

void lv_obj_scroll_to(lv_obj_t* obj, int32_t x, int32_t y, lv_anim_enable_t anim_en) {
    lv_obj_scroll_to_x(obj, x, anim_en);
    lv_obj_scroll_to_y(obj, y, anim_en);
}

void lv_obj_scroll_to_x(lv_obj_t* obj, int32_t x, lv_anim_enable_t anim_en) {
    lv_obj_scroll_by(obj, lv_obj_get_scroll_x(obj) - x, 0, anim_en);
}

void lv_obj_scroll_to_y(lv_obj_t* obj, int32_t y, lv_anim_enable_t anim_en) {
    lv_obj_scroll_by(obj, 0, lv_obj_get_scroll_y(obj) - y, anim_en);
}

namespace {

// Scroll needed on one axis to show [a1, a2] in the parent's content [p1, p2] with a snap mode.
int32_t scroll_into_view(lv_scroll_snap_t snap, int32_t a1, int32_t a2, int32_t p1, int32_t p2) {
    switch(snap) {
    case LV_SCROLL_SNAP_START:
        return p1 - a1;
    case LV_SCROLL_SNAP_END:
        return p2 - a2;
    case LV_SCROLL_SNAP_CENTER:
        return (p1 + (p2 - p1) / 2) - (a1 + (a2 - a1) / 2);
    default:
        if(a1 < p1) return p1 - a1;
        if(a2 > p2) return p2 - a2;
        return 0;
    }
}

} // namespace

void lv_obj_scroll_to_view(lv_obj_t* obj, lv_anim_enable_t anim_en) {
    lv_obj_update_layout(obj);
    lv_obj_t* parent = obj->parent;
    if(parent == nullptr) return;
    lv_area_t pc;
    lv_obj_get_content_coords(parent, &pc);
    lv_dir_t dir = lv_obj_get_scroll_dir(parent);
    int32_t dx = 0;
    int32_t dy = 0;
    if(dir & LV_DIR_HOR) {
        dx = scroll_into_view(lv_obj_get_scroll_snap_x(parent), obj->coords.x1 - lv_obj_get_style_margin_left(obj, 0),
            obj->coords.x2 + lv_obj_get_style_margin_right(obj, 0), pc.x1, pc.x2);
    }
    if(dir & LV_DIR_VER) {
        dy = scroll_into_view(lv_obj_get_scroll_snap_y(parent), obj->coords.y1 - lv_obj_get_style_margin_top(obj, 0),
            obj->coords.y2 + lv_obj_get_style_margin_bottom(obj, 0), pc.y1, pc.y2);
    }
    lv_obj_scroll_by(parent, dx, dy, anim_en);
}

void lv_obj_scroll_to_view_recursive(lv_obj_t* obj, lv_anim_enable_t anim_en) {
    for(lv_obj_t* o = obj; o && o->parent; o = o->parent) {
        if(lv_obj_has_flag(o->parent, LV_OBJ_FLAG_SCROLLABLE)) lv_obj_scroll_to_view(o, anim_en);
    }
}

bool lv_obj_is_scrolling(const lv_obj_t* obj) {
    LV_UNUSED(obj);
    return false;
}

void lv_obj_readjust_scroll(lv_obj_t* obj, lv_anim_enable_t anim_en) {
    // Keep the content inside its bounds after it shrank.
    int32_t bottom = lv_obj_get_scroll_bottom(obj);
    int32_t top = lv_obj_get_scroll_top(obj);
    if(bottom < 0 && top > 0) lv_obj_scroll_by(obj, 0, LV_MIN(-bottom, top), anim_en);
}
