/**
 * @file list_common.h
 * What the three list widgets (menu, submenu, variable item list) share: immediate scrolling,
 * focus moves by keys and the creation of their item objects.
 */
#pragma once

#include "../widget.h"

#include <stddef.h>

/** Makes a scroll that starts with an animation complete at once. */
void list_scroll_begin_immediate(lv_event_t* e);

/** Makes `obj` a list: a column whose scrolls are immediate; returns its focus group (no wrap). */
lv_group_t* list_init(lv_obj_t* obj, lv_event_cb_t scroll_event_callback);

/** True for the key event types the lists act on: a short press and its repeats. */
bool list_key_event(const InputEvent* event);

/** Up/Down move the focus; true when the key was one of them and the group has items. */
bool list_move_focus(lv_group_t* group, const InputEvent* event);

/** Creates and initialises an object of `class_p` under `parent`. */
lv_obj_t* list_create_obj(const lv_obj_class_t* class_p, lv_obj_t* parent);

/** A row item: flex row, not scrollable itself, scrolled into view when focused. */
void list_item_init(lv_obj_t* obj);

/** Adds or removes the focused state on `part` when the item gains or loses the focus. */
void list_item_mirror_focus(lv_event_t* e, lv_obj_t* const* parts, size_t count);
