/**
 * Focus groups: an ordered set of objects, one of them focused; keys go to the focused object.
 */
#ifndef LV_GROUP_H
#define LV_GROUP_H

#include "lv_obj.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    LV_KEY_UP = 17,
    LV_KEY_DOWN = 18,
    LV_KEY_RIGHT = 19,
    LV_KEY_LEFT = 20,
    LV_KEY_ESC = 27,
    LV_KEY_DEL = 127,
    LV_KEY_BACKSPACE = 8,
    LV_KEY_ENTER = 10,
    LV_KEY_NEXT = 9,
    LV_KEY_PREV = 11,
    LV_KEY_HOME = 2,
    LV_KEY_END = 3,
} lv_key_t;

typedef void (*lv_group_focus_cb_t)(lv_group_t*);
typedef void (*lv_group_edge_cb_t)(lv_group_t*, bool);

struct _lv_group_t {
    lv_obj_t** objs; /* in focus order */
    uint32_t obj_cnt;
    lv_obj_t* obj_focus;
    lv_group_focus_cb_t focus_cb;
    lv_group_edge_cb_t edge_cb;
    void* user_data;
    uint8_t frozen : 1;
    uint8_t editing : 1;
    uint8_t wrap : 1;
    lv_group_t* next_p; /* the library's list of groups */
};

lv_group_t* lv_group_create(void);
/** Delete the group; its objects stay and lose their group. */
void lv_group_delete(lv_group_t* group);
void lv_group_set_default(lv_group_t* group);
lv_group_t* lv_group_get_default(void);
/** Append an object; the first object of a group gets the focus. */
void lv_group_add_obj(lv_group_t* group, lv_obj_t* obj);
void lv_group_remove_obj(lv_obj_t* obj);
void lv_group_remove_all_objs(lv_group_t* group);
void lv_group_focus_obj(lv_obj_t* obj);
void lv_group_focus_next(lv_group_t* group);
void lv_group_focus_prev(lv_group_t* group);
void lv_group_focus_freeze(lv_group_t* group, bool en);
/** Send LV_EVENT_KEY with the key to the focused object. */
lv_result_t lv_group_send_data(lv_group_t* group, uint32_t c);
void lv_group_set_focus_cb(lv_group_t* group, lv_group_focus_cb_t focus_cb);
void lv_group_set_edge_cb(lv_group_t* group, lv_group_edge_cb_t edge_cb);
/** Editing mode: the focused object gets LV_STATE_EDITED. */
void lv_group_set_editing(lv_group_t* group, bool edit);
bool lv_group_get_editing(const lv_group_t* group);
/** Whether focus_next on the last object goes to the first (and back). */
void lv_group_set_wrap(lv_group_t* group, bool en);
bool lv_group_get_wrap(lv_group_t* group);
lv_obj_t* lv_group_get_focused(const lv_group_t* group);
uint32_t lv_group_get_obj_count(lv_group_t* group);
lv_obj_t* lv_group_get_obj_by_index(lv_group_t* group, uint32_t index);

#ifdef __cplusplus
}
#endif

#endif
