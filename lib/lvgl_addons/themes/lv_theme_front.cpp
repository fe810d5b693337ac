// The front display's theme: its style table and the rules that give each object its styles.
#include "lv_theme_front.h"

#include "../fonts/lv_fonts.h"
#include "lv_theme_classes.h"

#include <stdlib.h>
#include <tarn/core/check.h>

namespace {

typedef struct {
    lv_style_t screen;
    lv_style_t normal;
    lv_style_t focused;
    lv_style_t disabled;
    lv_style_t transparent;
    lv_style_t scrollbar;
    lv_style_t menu_item;
    lv_style_t menu_icon;
    lv_style_t menu_sublabel;
    lv_style_t menu_arrow;
    lv_style_t submenu;
    lv_style_t submenu_cursor;
    lv_style_t var_item_editor;
    lv_style_t timer_label;
    lv_style_t margin_right;
    lv_style_t title_card;
    lv_style_t slider_view;
    lv_style_t slider_view_image;
    lv_style_t slider_view_text_container;
    lv_style_t progress_bar;
    lv_style_t progress_bar_fill;
    lv_style_t status_view_icon;
    lv_style_t status_view_header;
    lv_style_t status_view_additional_text;
} my_theme_styles_t;

typedef struct {
    lv_theme_t base;
    my_theme_styles_t styles;
} my_theme_t;

constexpr lv_style_selector_t kMain = LV_PART_MAIN | LV_STATE_DEFAULT;
constexpr lv_style_selector_t kScrollbar = LV_PART_SCROLLBAR | LV_STATE_DEFAULT;
constexpr lv_style_selector_t kIndicator = LV_PART_INDICATOR | LV_STATE_DEFAULT;
constexpr lv_style_selector_t kFocused = LV_PART_MAIN | LV_STATE_FOCUSED;
constexpr lv_style_selector_t kEdited = LV_PART_MAIN | LV_STATE_EDITED;

void style_init(my_theme_t* theme) {
    my_theme_styles_t* s = &theme->styles;
    lv_style_t* all[] = {
        &s->screen,
        &s->normal,
        &s->focused,
        &s->disabled,
        &s->transparent,
        &s->scrollbar,
        &s->menu_item,
        &s->menu_icon,
        &s->menu_sublabel,
        &s->menu_arrow,
        &s->submenu,
        &s->submenu_cursor,
        &s->var_item_editor,
        &s->timer_label,
        &s->margin_right,
        &s->title_card,
        &s->slider_view,
        &s->slider_view_image,
        &s->slider_view_text_container,
        &s->progress_bar,
        &s->progress_bar_fill,
        &s->status_view_icon,
        &s->status_view_header,
        &s->status_view_additional_text,
    };
    static_assert(sizeof(all) == sizeof(my_theme_styles_t) / sizeof(lv_style_t) * sizeof(lv_style_t*));
    for(lv_style_t* style : all) lv_style_init(style);

    lv_style_set_bg_opa(&s->screen, LV_OPA_COVER);
    lv_style_set_bg_color(&s->screen, lv_color_black());

    lv_style_set_text_opa(&s->normal, LV_OPA_COVER);
    lv_style_set_text_color(&s->normal, lv_color_hex(0x666666));
    lv_style_set_text_font(&s->normal, theme->base.font_normal);

    lv_style_set_text_opa(&s->focused, LV_OPA_COVER);
    lv_style_set_text_color(&s->focused, lv_color_white());

    lv_style_set_text_opa(&s->disabled, 127);
    lv_style_set_image_opa(&s->disabled, 127);

    lv_style_set_bg_opa(&s->transparent, LV_OPA_TRANSP);
    lv_style_set_text_opa(&s->transparent, LV_OPA_TRANSP);
    lv_style_set_image_opa(&s->transparent, LV_OPA_TRANSP);

    // The matrix has no room for a scrollbar: width 0 keeps it from being drawn.
    lv_style_set_bg_opa(&s->scrollbar, LV_OPA_COVER);
    lv_style_set_bg_color(&s->scrollbar, lv_color_white());
    lv_style_set_width(&s->scrollbar, 0);

    lv_style_set_pad_all(&s->menu_item, 0);

    lv_style_set_image_opa(&s->menu_icon, LV_OPA_COVER);

    lv_style_set_max_width(&s->menu_sublabel, 26);

    lv_style_set_pad_left(&s->menu_arrow, 1);

    lv_style_set_pad_row(&s->submenu, 1);

    lv_style_set_pad_left(&s->submenu_cursor, 2);
    lv_style_set_pad_right(&s->submenu_cursor, 1);

    lv_style_set_pad_column(&s->var_item_editor, 2);

    lv_style_set_pad_row(&s->timer_label, 1);
    lv_style_set_text_color(&s->timer_label, lv_color_white());

    lv_style_set_margin_right(&s->margin_right, 2);

    lv_style_set_pad_column(&s->title_card, 2);
    lv_style_set_text_font(&s->title_card, &lv_font_ark_regular_10);

    lv_style_set_pad_all(&s->slider_view, 1);

    lv_style_set_align(&s->slider_view_image, LV_ALIGN_LEFT_MID);
    lv_style_set_translate_x(&s->slider_view_image, 1);
    lv_style_set_translate_y(&s->slider_view_image, -1);

    lv_style_set_pad_column(&s->slider_view_text_container, 3);
    lv_style_set_align(&s->slider_view_text_container, LV_ALIGN_RIGHT_MID);
    lv_style_set_translate_x(&s->slider_view_text_container, -1);
    lv_style_set_text_font(&s->slider_view_text_container, &lv_font_ark_regular_10);

    lv_style_set_bg_opa(&s->progress_bar, LV_OPA_COVER);
    lv_style_set_bg_color(&s->progress_bar, lv_color_hex(0x333333));

    lv_style_set_bg_opa(&s->progress_bar_fill, LV_OPA_COVER);
    lv_style_set_bg_color(&s->progress_bar_fill, lv_color_hex(0x104224));
    lv_style_set_bg_grad_color(&s->progress_bar_fill, lv_color_hex(0x16A34A));
    lv_style_set_bg_grad_dir(&s->progress_bar_fill, LV_GRAD_DIR_HOR);

    lv_style_set_align(&s->status_view_icon, LV_ALIGN_LEFT_MID);

    lv_style_set_align(&s->status_view_header, LV_ALIGN_LEFT_MID);
    lv_style_set_x(&s->status_view_header, 10);
    lv_style_set_text_color(&s->status_view_header, lv_color_white());

    lv_style_set_align(&s->status_view_additional_text, LV_ALIGN_LEFT_MID);
    lv_style_set_x(&s->status_view_additional_text, 10);
    lv_style_set_text_color(&s->status_view_additional_text, lv_color_hex(0x666666));
}

// Exact classes only, first match wins; a label (theme-inheritable) comes here twice, first
// as a widget.
void theme_apply(lv_theme_t* th, lv_obj_t* obj) {
    my_theme_styles_t* s = &reinterpret_cast<my_theme_t*>(th)->styles;

    if(lv_obj_get_parent(obj) == nullptr) {
        lv_obj_add_style(obj, &s->screen, kMain);
        lv_obj_add_style(obj, &s->scrollbar, kScrollbar);
    } else if(lv_obj_check_type(obj, &lv_obj_class)) {
        lv_obj_add_style(obj, &s->normal, kMain);
        lv_obj_add_style(obj, &s->scrollbar, kScrollbar);
    } else if(lv_obj_check_type(obj, &lv_bar_class)) {
        lv_obj_add_style(obj, &s->normal, kMain);
        lv_obj_add_style(obj, &s->focused, kIndicator);
    } else if(lv_obj_check_type(obj, &widget_lvgl_class)) {
        lv_obj_add_style(obj, &s->normal, kMain);
    } else if(lv_obj_check_type(obj, &label_lvgl_class)) {
        lv_obj_add_style(obj, &s->focused, kMain);
    } else if(lv_obj_check_type(obj, &menu_lvgl_class)) {
        lv_obj_set_scroll_snap_y(obj, LV_SCROLL_SNAP_CENTER);
    } else if(lv_obj_check_type(obj, &menu_item_lvgl_class)) {
        lv_obj_add_style(obj, &s->normal, kMain);
        lv_obj_add_style(obj, &s->menu_item, kMain);
        lv_obj_add_style(obj, &s->focused, kFocused);
    } else if(lv_obj_check_type(obj, &menu_icon_lvgl_class)) {
        lv_obj_add_style(obj, &s->menu_icon, kFocused);
        lv_obj_add_style(obj, &s->transparent, kMain);
        lv_obj_add_style(obj, &s->margin_right, kMain);
        lv_obj_add_style(obj, &s->margin_right, kFocused);
    } else if(lv_obj_check_type(obj, &menu_sublabel_lvgl_class)) {
        lv_obj_add_style(obj, &s->menu_sublabel, kMain);
        lv_obj_add_style(obj, &s->transparent, kMain);
        lv_obj_add_style(obj, &s->focused, kFocused);
    } else if(lv_obj_check_type(obj, &menu_arrow_lvgl_class)) {
        lv_obj_add_style(obj, &s->menu_arrow, kMain);
        lv_obj_add_style(obj, &s->transparent, kMain);
        lv_obj_add_style(obj, &s->focused, kFocused);
    } else if(lv_obj_check_type(obj, &submenu_lvgl_class)) {
        lv_obj_set_scroll_snap_y(obj, LV_SCROLL_SNAP_CENTER);
        lv_obj_add_style(obj, &s->normal, kMain);
        lv_obj_add_style(obj, &s->submenu, kMain);
        lv_obj_add_style(obj, &s->scrollbar, kScrollbar);
    } else if(lv_obj_check_type(obj, &submenu_item_lvgl_class)) {
        lv_obj_add_style(obj, &s->focused, kFocused);
    } else if(lv_obj_check_type(obj, &submenu_cursor_lvgl_class)) {
        lv_obj_add_style(obj, &s->transparent, kMain);
        lv_obj_add_style(obj, &s->focused, kFocused);
        lv_obj_add_style(obj, &s->submenu_cursor, kMain);
    } else if(lv_obj_check_type(obj, &var_item_list_lvgl_class)) {
        lv_obj_set_scroll_snap_y(obj, LV_SCROLL_SNAP_CENTER);
        lv_obj_add_style(obj, &s->normal, kMain);
        lv_obj_add_style(obj, &s->scrollbar, kScrollbar);
    } else if(lv_obj_check_type(obj, &var_item_lvgl_class)) {
        lv_obj_add_style(obj, &s->normal, kMain);
        lv_obj_add_style(obj, &s->focused, kFocused);
    } else if(lv_obj_check_type(obj, &var_item_editor_lvgl_class)) {
        lv_obj_add_style(obj, &s->normal, kMain);
        lv_obj_add_style(obj, &s->focused, kEdited);
        lv_obj_add_style(obj, &s->var_item_editor, kMain);
    }
}

} // namespace

extern "C" lv_theme_t* lv_theme_front_alloc(lv_display_t* disp) {
    tarn_check(disp);
    my_theme_t* theme = static_cast<my_theme_t*>(calloc(1, sizeof(my_theme_t)));
    theme->base.disp = disp;
    theme->base.font_small = &lv_font_tiny_6;
    theme->base.font_normal = &lv_font_tiny5_8;
    theme->base.font_large = &lv_font_ark_numerals_regular_10;
    theme->base.apply_cb = theme_apply;
    style_init(theme);
    return &theme->base;
}
