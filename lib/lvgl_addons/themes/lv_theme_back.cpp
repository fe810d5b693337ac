// The back display's theme: its style table and the rules that give each object its styles.
#include "lv_theme_back.h"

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
    lv_style_t inverted;
    lv_style_t transparent;
    lv_style_t scrollbar;
    lv_style_t menu;
    lv_style_t menu_item;
    lv_style_t menu_icon;
    lv_style_t menu_arrow;
    lv_style_t submenu_item;
    lv_style_t submenu_cursor;
    lv_style_t var_item;
    lv_style_t var_item_editor;
    lv_style_t timer_card;
    lv_style_t title_card;
    lv_style_t title_card_label;
    lv_style_t slider_view;
    lv_style_t slider_view_bar;
    lv_style_t slider_view_text_container;
    lv_style_t progress_bar;
    lv_style_t progress_bar_fill;
    lv_style_t qr_code_card;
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
constexpr lv_style_selector_t kDisabled = LV_PART_MAIN | LV_STATE_DISABLED;

void list_item_padding(lv_style_t* style) {
    lv_style_set_pad_left(style, 3);
    lv_style_set_pad_right(style, 3);
    lv_style_set_pad_top(style, 2);
    lv_style_set_pad_bottom(style, 1);
    lv_style_set_pad_column(style, 3);
    lv_style_set_radius(style, 4);
}

void style_init(my_theme_t* theme) {
    my_theme_styles_t* s = &theme->styles;
    lv_style_t* all[] = {
        &s->screen,
        &s->normal,
        &s->focused,
        &s->disabled,
        &s->inverted,
        &s->transparent,
        &s->scrollbar,
        &s->menu,
        &s->menu_item,
        &s->menu_icon,
        &s->menu_arrow,
        &s->submenu_item,
        &s->submenu_cursor,
        &s->var_item,
        &s->var_item_editor,
        &s->timer_card,
        &s->title_card,
        &s->title_card_label,
        &s->slider_view,
        &s->slider_view_bar,
        &s->slider_view_text_container,
        &s->progress_bar,
        &s->progress_bar_fill,
        &s->qr_code_card,
        &s->status_view_icon,
        &s->status_view_header,
        &s->status_view_additional_text,
    };
    static_assert(sizeof(all) == sizeof(my_theme_styles_t) / sizeof(lv_style_t) * sizeof(lv_style_t*));
    for(lv_style_t* style : all) lv_style_init(style);

    lv_style_set_bg_opa(&s->screen, LV_OPA_COVER);
    lv_style_set_bg_color(&s->screen, lv_color_black());

    lv_style_set_text_opa(&s->normal, LV_OPA_COVER);
    lv_style_set_text_color(&s->normal, lv_color_hex(0xAAAAAA));
    lv_style_set_text_font(&s->normal, theme->base.font_normal);

    lv_style_set_text_opa(&s->focused, LV_OPA_COVER);
    lv_style_set_text_color(&s->focused, lv_color_white());

    lv_style_set_text_opa(&s->disabled, LV_OPA_COVER);
    lv_style_set_text_color(&s->disabled, lv_color_hex(0x444444));

    lv_style_set_bg_opa(&s->inverted, LV_OPA_COVER);
    lv_style_set_text_opa(&s->inverted, LV_OPA_COVER);
    lv_style_set_bg_color(&s->inverted, lv_color_white());
    lv_style_set_text_color(&s->inverted, lv_color_black());
    lv_style_set_image_recolor(&s->inverted, lv_color_black());

    lv_style_set_bg_opa(&s->transparent, LV_OPA_TRANSP);
    lv_style_set_text_opa(&s->transparent, LV_OPA_TRANSP);

    lv_style_set_bg_opa(&s->scrollbar, LV_OPA_COVER);
    lv_style_set_bg_color(&s->scrollbar, lv_color_white());
    lv_style_set_width(&s->scrollbar, 3);

    lv_style_set_pad_left(&s->menu, 2);
    lv_style_set_pad_top(&s->menu, 2);
    lv_style_set_pad_row(&s->menu, 2);
    lv_style_set_pad_right(&s->menu, 8);

    lv_style_set_pad_left(&s->menu_item, 3);
    lv_style_set_pad_right(&s->menu_item, 3);
    lv_style_set_pad_top(&s->menu_item, 2);
    lv_style_set_pad_bottom(&s->menu_item, 1);
    lv_style_set_radius(&s->menu_item, 4);
    lv_style_set_flex_cross_place(&s->menu_item, LV_FLEX_ALIGN_CENTER);

    lv_style_set_margin_right(&s->menu_icon, 6);
    lv_style_set_image_recolor(&s->menu_icon, lv_color_hex(0xAAAAAA));
    lv_style_set_image_recolor_opa(&s->menu_icon, LV_OPA_COVER);

    lv_style_set_pad_top(&s->menu_arrow, 1);
    lv_style_set_pad_left(&s->menu_arrow, 1);
    lv_style_set_text_font(&s->menu_arrow, theme->base.font_small);

    list_item_padding(&s->submenu_item);

    lv_style_set_width(&s->submenu_cursor, 0);
    lv_style_set_margin_right(&s->submenu_cursor, -3);

    list_item_padding(&s->var_item);

    lv_style_set_pad_column(&s->var_item_editor, 4);
    lv_style_set_margin_left(&s->var_item_editor, -3);
    lv_style_set_margin_right(&s->var_item_editor, -3);
    lv_style_set_margin_top(&s->var_item_editor, -2);
    lv_style_set_margin_bottom(&s->var_item_editor, -1);

    lv_style_set_bg_opa(&s->timer_card, LV_OPA_COVER);
    lv_style_set_bg_color(&s->timer_card, lv_color_white());
    lv_style_set_pad_row(&s->timer_card, 8);
    lv_style_set_pad_top(&s->timer_card, 4);
    lv_style_set_pad_bottom(&s->timer_card, 4);
    lv_style_set_translate_y(&s->timer_card, 2);
    lv_style_set_radius(&s->timer_card, 4);

    lv_style_set_pad_column(&s->title_card, 6);
    lv_style_set_text_font(&s->title_card, &lv_font_ark_regular_20);

    lv_style_set_translate_y(&s->title_card_label, 2);

    lv_style_set_margin_right(&s->slider_view, 4);
    lv_style_set_pad_row(&s->slider_view, 6);
    lv_style_set_layout(&s->slider_view, LV_LAYOUT_FLEX);
    lv_style_set_flex_flow(&s->slider_view, LV_FLEX_FLOW_COLUMN_REVERSE);
    lv_style_set_flex_main_place(&s->slider_view, LV_FLEX_ALIGN_START);
    lv_style_set_flex_cross_place(&s->slider_view, LV_FLEX_ALIGN_CENTER);

    lv_style_set_margin_left(&s->slider_view_bar, 4);
    lv_style_set_margin_right(&s->slider_view_bar, 4);
    lv_style_set_margin_top(&s->slider_view_bar, -2);
    lv_style_set_radius(&s->slider_view_bar, 4);
    lv_style_set_height(&s->slider_view_bar, 12);
    lv_style_set_bg_opa(&s->slider_view_bar, LV_OPA_COVER);
    lv_style_set_bg_color(&s->slider_view_bar, lv_color_hex(0x444444));

    lv_style_set_pad_column(&s->slider_view_text_container, 3);
    lv_style_set_text_font(&s->slider_view_text_container, theme->base.font_normal);

    lv_style_set_bg_opa(&s->progress_bar, 51);
    lv_style_set_radius(&s->progress_bar, 3);

    lv_style_set_bg_opa(&s->progress_bar_fill, LV_OPA_COVER);
    lv_style_set_bg_color(&s->progress_bar_fill, lv_color_white());
    lv_style_set_radius(&s->progress_bar_fill, 3);

    lv_style_set_radius(&s->qr_code_card, 4);
    lv_style_set_pad_all(&s->qr_code_card, 4);
    lv_style_set_bg_opa(&s->qr_code_card, LV_OPA_COVER);
    lv_style_set_bg_color(&s->qr_code_card, lv_color_white());

    lv_style_set_align(&s->status_view_icon, LV_ALIGN_CENTER);
    lv_style_set_y(&s->status_view_icon, -15);

    lv_style_set_align(&s->status_view_header, LV_ALIGN_CENTER);
    lv_style_set_y(&s->status_view_header, 2);
    lv_style_set_text_color(&s->status_view_header, lv_color_white());

    lv_style_set_align(&s->status_view_additional_text, LV_ALIGN_CENTER);
    lv_style_set_y(&s->status_view_additional_text, 15);
    lv_style_set_text_color(&s->status_view_additional_text, lv_color_hex(0xAAAAAA));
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
        lv_obj_add_style(obj, &s->scrollbar, kScrollbar);
    } else if(lv_obj_check_type(obj, &label_lvgl_class)) {
        lv_obj_add_style(obj, &s->focused, kMain);
        lv_obj_add_style(obj, &s->scrollbar, kScrollbar);
    } else if(lv_obj_check_type(obj, &menu_lvgl_class)) {
        lv_obj_add_style(obj, &s->menu, kMain);
        lv_obj_add_style(obj, &s->scrollbar, kScrollbar);
    } else if(lv_obj_check_type(obj, &menu_item_lvgl_class)) {
        lv_obj_add_style(obj, &s->normal, kMain);
        lv_obj_add_style(obj, &s->inverted, kFocused);
        lv_obj_add_style(obj, &s->menu_item, kMain);
    } else if(lv_obj_check_type(obj, &menu_icon_lvgl_class)) {
        lv_obj_add_style(obj, &s->menu_icon, kMain);
        lv_obj_add_style(obj, &s->inverted, kFocused);
    } else if(lv_obj_check_type(obj, &menu_sublabel_lvgl_class)) {
        lv_obj_add_style(obj, &s->transparent, kMain);
        lv_obj_add_style(obj, &s->inverted, kFocused);
    } else if(lv_obj_check_type(obj, &menu_arrow_lvgl_class)) {
        lv_obj_add_style(obj, &s->menu_arrow, kMain);
        lv_obj_add_style(obj, &s->transparent, kMain);
        lv_obj_add_style(obj, &s->inverted, kFocused);
    } else if(lv_obj_check_type(obj, &submenu_lvgl_class)) {
        lv_obj_add_style(obj, &s->menu, kMain);
        lv_obj_add_style(obj, &s->scrollbar, kScrollbar);
    } else if(lv_obj_check_type(obj, &submenu_item_lvgl_class)) {
        lv_obj_add_style(obj, &s->normal, kMain);
        lv_obj_add_style(obj, &s->inverted, kFocused);
        lv_obj_add_style(obj, &s->submenu_item, kMain);
    } else if(lv_obj_check_type(obj, &submenu_cursor_lvgl_class)) {
        lv_obj_add_style(obj, &s->submenu_cursor, kMain);
    } else if(lv_obj_check_type(obj, &var_item_list_lvgl_class)) {
        lv_obj_add_style(obj, &s->menu, kMain);
        lv_obj_add_style(obj, &s->scrollbar, kScrollbar);
    } else if(lv_obj_check_type(obj, &var_item_lvgl_class)) {
        lv_obj_add_style(obj, &s->normal, kMain);
        lv_obj_add_style(obj, &s->inverted, kFocused);
        lv_obj_add_style(obj, &s->var_item, kMain);
    } else if(lv_obj_check_type(obj, &var_item_editor_lvgl_class)) {
        lv_obj_add_style(obj, &s->var_item, kMain);
        lv_obj_add_style(obj, &s->var_item_editor, kMain);
        lv_obj_add_style(obj, &s->inverted, kEdited);
    } else if(lv_obj_check_type(obj, &var_item_cursor_lvgl_class)) {
        lv_obj_add_style(obj, &s->submenu_cursor, kMain);
    } else if(lv_obj_check_type(obj, &var_item_arrow_lvgl_class)) {
        lv_obj_add_style(obj, &s->normal, kDisabled);
        lv_obj_add_style(obj, &s->menu_arrow, kMain);
        lv_obj_add_style(obj, &s->menu_arrow, kDisabled);
    }
}

} // namespace

extern "C" lv_theme_t* lv_theme_back_alloc(lv_display_t* disp) {
    tarn_check(disp);
    my_theme_t* theme = static_cast<my_theme_t*>(calloc(1, sizeof(my_theme_t)));
    theme->base.disp = disp;
    theme->base.font_small = &lv_font_tiny5_8;
    theme->base.font_normal = &lv_font_ark_regular_10;
    theme->base.font_large = &lv_font_ark_regular_10;
    theme->base.apply_cb = theme_apply;
    style_init(theme);
    return &theme->base;
}
