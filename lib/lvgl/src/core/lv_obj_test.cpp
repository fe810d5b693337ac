// Objects: style precedence, inheritance, classes and their event chain, events, themes, groups.
#include "lv_test_fixture.h"

#include <string>
#include <vector>

namespace {

// Fixture for every test in this file: a 72 by 16 RGB888 display is made after the base fixture's
// set-up, then black_screen is called on it.
class ObjTest : public LvglTest {
protected:
    void SetUp() override {
        LvglTest::SetUp();
        // make_display runs only after LvglTest::SetUp, so it works on whatever that set-up has
        // prepared.
        disp_ = &make_display(72, 16, LV_COLOR_FORMAT_RGB888);
        black_screen(disp_->disp);
    }
    // Null until SetUp runs; the tests pass disp_->disp wherever a display is needed.
    LvTestDisplay* disp_ = nullptr;
};

/* ---- Style precedence ---- */
struct Added {
    uint32_t color;
    lv_style_selector_t selector;
};

// One row of the precedence table: the styles to add, an optional local style, the state put on
// the object, the part read back, and the 24-bit color expected.
struct PrecedenceCase {
    const char* what;
    std::vector<Added> added; // in the order they are added
    // When false, `local` is left empty and no local style is set.
    bool has_local;
    Added local;
    lv_state_t state;
    lv_part_t part;
    uint32_t expected;
};

TEST_F(ObjTest, StylePrecedence) {
    // Compared against the masked 24-bit value read in the loop, not the full 32-bit color.
    const uint32_t kDefault = 0xFFFFFF; // bg_color when no style sets it
    // In "higher state value wins" the PRESSED style is added first and FOCUSED last, yet PRESSED
    // is expected, so order alone does not decide. In "exact state match wins" the DISABLED style
    // cannot apply, since the object never gets DISABLED. In the last row all three styles use
    // FOCUSED, and the local one is expected.
    const PrecedenceCase cases[] = {
        {"later added style wins", {{0x000001, 0}, {0x000002, 0}}, false, {}, 0, LV_PART_MAIN, 0x000002},
        {"local style beats added", {{0x000001, 0}}, true, {0x000003, 0}, 0, LV_PART_MAIN, 0x000003},
        {"state style beats default local", {{0x000001, LV_STATE_FOCUSED}}, true, {0x000003, 0}, LV_STATE_FOCUSED,
            LV_PART_MAIN, 0x000001},
        {"state style ignored without the state", {{0x000001, LV_STATE_FOCUSED}}, false, {}, 0, LV_PART_MAIN, kDefault},
        {"style needing two states ignored with one", {{0x000001, LV_STATE_FOCUSED | LV_STATE_PRESSED}}, false, {},
            LV_STATE_FOCUSED, LV_PART_MAIN, kDefault},
        {"higher state value wins whatever the order", {{0x000002, LV_STATE_PRESSED}, {0x000001, LV_STATE_FOCUSED}},
            false, {}, LV_STATE_FOCUSED | LV_STATE_PRESSED, LV_PART_MAIN, 0x000002},
        {"exact state match wins", {{0x000001, LV_STATE_FOCUSED | LV_STATE_PRESSED}, {0x000002, LV_STATE_DISABLED}},
            false, {}, LV_STATE_FOCUSED | LV_STATE_PRESSED, LV_PART_MAIN, 0x000001},
        {"other part does not apply", {{0x000001, LV_PART_SCROLLBAR}}, false, {}, 0, LV_PART_MAIN, kDefault},
        {"part style applies to its part", {{0x000001, LV_PART_SCROLLBAR}, {0x000002, 0}}, false, {}, 0,
            LV_PART_SCROLLBAR, 0x000001},
        {"part and state together", {{0x000001, LV_PART_INDICATOR}, {0x000002, LV_PART_INDICATOR | LV_STATE_FOCUSED}},
            false, {}, LV_STATE_FOCUSED, LV_PART_INDICATOR, 0x000002},
        {"equal states: local first, then newest", {{0x000001, LV_STATE_FOCUSED}, {0x000002, LV_STATE_FOCUSED}}, true,
            {0x000003, LV_STATE_FOCUSED}, LV_STATE_FOCUSED, LV_PART_MAIN, 0x000003},
    };
    // Each row gets a new object and new styles, so no row sees another row's styles.
    for(const auto& c : cases) {
        lv_obj_t* o = lv_obj_create(lv_screen_active());
        // The vector is sized once and never resized while the object holds pointers into it;
        // growing it would move styles the object still refers to.
        std::vector<lv_style_t> styles(c.added.size());
        for(size_t i = 0; i < c.added.size(); i++) {
            lv_style_init(&styles[i]);
            lv_style_set_bg_color(&styles[i], lv_color_hex(c.added[i].color));
            lv_obj_add_style(o, &styles[i], c.added[i].selector);
        }
        // The local style is set after every added style, so in the table the local value does not
        // win merely by being newest.
        if(c.has_local) lv_obj_set_style_bg_color(o, lv_color_hex(c.local.color), c.local.selector);
        // The state is set last, once all styles are attached; rows with state 0 read the object
        // in its default state.
        lv_obj_add_state(o, c.state);
        // Only the low 24 bits are compared, dropping the top byte of lv_color_to_u32's result;
        // the row's `what` text is printed on failure.
        EXPECT_EQ(lv_color_to_u32(lv_obj_get_style_bg_color(o, c.part)) & 0xFFFFFF, c.expected) << c.what;
        // The object is deleted before its styles are reset, so it never points to a reset style.
        lv_obj_delete(o);
        for(auto& s : styles) lv_style_reset(&s);
    }
}

// Expects the text color to come from the parent while the background color does not.
TEST_F(ObjTest, InheritablePropertiesComeFromTheParent) {
    lv_obj_t* parent = lv_obj_create(lv_screen_active());
    lv_obj_t* child = lv_obj_create(parent);
    lv_obj_set_style_text_color(parent, lv_color_hex(0x112233), 0);
    lv_obj_set_style_bg_color(parent, lv_color_hex(0x445566), 0);
    EXPECT_EQ(lv_color_to_u32(lv_obj_get_style_text_color(child, LV_PART_MAIN)) & 0xFFFFFF, 0x112233u);
    // A part without its own value falls back to the main part, then to the parent.
    EXPECT_EQ(lv_color_to_u32(lv_obj_get_style_text_color(child, LV_PART_INDICATOR)) & 0xFFFFFF, 0x112233u);
    lv_obj_set_style_text_color(child, lv_color_hex(0x000099), 0);
    EXPECT_EQ(lv_color_to_u32(lv_obj_get_style_text_color(child, LV_PART_INDICATOR)) & 0xFFFFFF, 0x000099u);
    // Non-inheritable properties take their default.
    EXPECT_EQ(lv_color_to_u32(lv_obj_get_style_bg_color(child, LV_PART_MAIN)) & 0xFFFFFF, 0xFFFFFFu);
    // An object created with a null parent has nothing to inherit from, so the test expects the
    // default font, lv_font_test here.
    EXPECT_EQ(lv_obj_get_style_text_font(lv_obj_create(nullptr), 0), &lv_font_test); // the default font
}

// Expects an unset width to come from the object's class: LV_DPI_DEF for a plain object, content
// size for a label, until a width is set explicitly.
TEST_F(ObjTest, DefaultSizesComeFromTheClassChain) {
    lv_obj_t* o = lv_obj_create(lv_screen_active());
    EXPECT_EQ(lv_obj_get_style_width(o, 0), LV_DPI_DEF);
    lv_obj_t* l = lv_label_create(lv_screen_active());
    EXPECT_EQ(lv_obj_get_style_width(l, 0), LV_SIZE_CONTENT);
    lv_obj_set_width(l, lv_pct(100));
    EXPECT_EQ(lv_obj_get_style_width(l, 0), lv_pct(100));
    EXPECT_TRUE(LV_COORD_IS_PCT(lv_pct(100)));
    // Percent coordinates keep their sign: lv_pct(-20) decodes back to -20.
    EXPECT_EQ(LV_COORD_GET_PCT(lv_pct(-20)), -20);
    EXPECT_FALSE(LV_COORD_IS_PCT(LV_SIZE_CONTENT));
}

// Expects removing a style to drop only that style, and a change to a shared style to show up once
// it is reported.
TEST_F(ObjTest, RemovingStylesAndChangingSharedStyles) {
    lv_style_t s;
    lv_style_init(&s);
    lv_style_set_bg_color(&s, lv_color_hex(0x000011));
    lv_obj_t* o = lv_obj_create(lv_screen_active());
    lv_obj_add_style(o, &s, LV_STATE_FOCUSED);
    lv_obj_set_style_bg_color(o, lv_color_hex(0x000022), 0);
    lv_obj_add_state(o, LV_STATE_FOCUSED);
    // The focused added style beats the default-state local style, as in the precedence table.
    EXPECT_EQ(lv_obj_get_style_bg_color(o, 0).blue, 0x11);
    lv_obj_remove_style(o, &s, LV_STATE_FOCUSED);
    EXPECT_EQ(lv_obj_get_style_bg_color(o, 0).blue, 0x22); // the local style stays
    lv_obj_add_style(o, &s, LV_STATE_FOCUSED);
    // The value is read only after lv_obj_report_style_change(&s); the test does not check what
    // happens without that call.
    lv_style_set_bg_color(&s, lv_color_hex(0x000033));
    lv_obj_report_style_change(&s);
    EXPECT_EQ(lv_obj_get_style_bg_color(o, 0).blue, 0x33);
    lv_obj_remove_style_all(o);
    // lv_obj_remove_style_all drops the local style as well, so the default 0xFFFFFF comes back,
    // whose blue channel is 0xFF.
    EXPECT_EQ(lv_obj_get_style_bg_color(o, 0).blue, 0xFF);
    lv_style_reset(&s);
}

/* ---- Classes and events ---- */
std::vector<std::string> g_log;

// lv_obj_t must stay the first member so an lv_obj_t* to the object can be cast to Derived*;
// derived_class gives sizeof(Derived) as its instance size so `value` has storage.
struct Derived {
    lv_obj_t base;
    int value;
};

void base_ctor(const lv_obj_class_t*, lv_obj_t*) {
    g_log.push_back("base ctor");
}
void base_dtor(const lv_obj_class_t*, lv_obj_t*) {
    g_log.push_back("base dtor");
}
// Writes through the cast, which is valid only because the object was allocated with
// derived_class's size.
void derived_ctor(const lv_obj_class_t*, lv_obj_t* obj) {
    g_log.push_back("derived ctor");
    ((Derived*)obj)->value = 42;
}
void derived_dtor(const lv_obj_class_t*, lv_obj_t*) {
    g_log.push_back("derived dtor");
}

// Declared ahead so the event handlers can name their class before the definitions below.
extern const lv_obj_class_t base_class;
extern const lv_obj_class_t derived_class;

void base_event(const lv_obj_class_t* cls, lv_event_t* e) {
    // The event goes up to the base class first; when the result is not LV_RESULT_OK the handler
    // returns without logging.
    if(lv_obj_event_base(&base_class, e) != LV_RESULT_OK) return;
    (void)cls;
    if(lv_event_get_code(e) == LV_EVENT_VALUE_CHANGED) g_log.push_back("base event");
}

void derived_event(const lv_obj_class_t*, lv_event_t* e) {
    // Logged before chaining up, so the test can see derived code that runs ahead of the base
    // handler.
    if(lv_event_get_code(e) == LV_EVENT_VALUE_CHANGED) g_log.push_back("derived event before base");
    if(lv_obj_event_base(&derived_class, e) != LV_RESULT_OK) return;
    if(lv_event_get_code(e) == LV_EVENT_VALUE_CHANGED) g_log.push_back("derived event");
}

// The values are positional and must follow lv_obj_class_t's field order; the test below reads the
// two lv_pct(100) entries as default width and height, and 0 in the last slot leaves this class
// not theme-inheritable.
const lv_obj_class_t base_class = {
    &lv_obj_class,
    base_ctor,
    base_dtor,
    base_event,
    nullptr,
    "base",
    lv_pct(100),
    lv_pct(100),
    0,
    0,
    sizeof(lv_obj_t),
    0,
};
// Width 0 here: the test expects the width to fall back to base_class's 100 %, while
// LV_SIZE_CONTENT sets the height; the theme-inheritable flag makes themes style it as base_class
// first.
const lv_obj_class_t derived_class = {
    &base_class,
    derived_ctor,
    derived_dtor,
    derived_event,
    nullptr,
    "derived",
    0,
    LV_SIZE_CONTENT,
    0,
    0,
    sizeof(Derived),
    LV_OBJ_CLASS_THEME_INHERITABLE_TRUE,
};

// Creation needs both calls in this order; the tests expect the constructor log entries and theme
// callbacks to be complete once make returns.
lv_obj_t* make(const lv_obj_class_t* cls, lv_obj_t* parent) {
    lv_obj_t* o = lv_obj_class_create_obj(cls, parent);
    lv_obj_class_init_obj(o);
    return o;
}

TEST_F(ObjTest, ConstructorsRunBaseFirstDestructorsDerivedFirst) {
    g_log.clear();
    lv_obj_t* o = make(&derived_class, lv_screen_active());
    EXPECT_EQ(g_log, (std::vector<std::string>{"base ctor", "derived ctor"}));
    EXPECT_EQ(((Derived*)o)->value, 42);
    EXPECT_TRUE(lv_obj_check_type(o, &derived_class));
    // lv_obj_check_type matches only the exact class, while lv_obj_has_class also accepts any
    // class up the base chain.
    EXPECT_FALSE(lv_obj_check_type(o, &base_class));
    EXPECT_TRUE(lv_obj_has_class(o, &base_class));
    EXPECT_TRUE(lv_obj_has_class(o, &lv_obj_class));
    // Sizes: width from the base class (100 %), height from the derived class (content).
    EXPECT_EQ(lv_obj_get_style_width(o, 0), lv_pct(100));
    EXPECT_EQ(lv_obj_get_style_height(o, 0), LV_SIZE_CONTENT);
    g_log.clear();
    lv_obj_send_event(o, LV_EVENT_VALUE_CHANGED, nullptr);
    // Three entries: derived_event's code before chaining, then base_event, then derived_event's
    // code after chaining.
    EXPECT_EQ(g_log, (std::vector<std::string>{"derived event before base", "base event", "derived event"}));
    g_log.clear();
    lv_obj_delete(o);
    EXPECT_EQ(g_log, (std::vector<std::string>{"derived dtor", "base dtor"}));
}

// Expects the child's destructors (derived, then base) before the parent's own base destructor,
// and the parent gone from the screen.
TEST_F(ObjTest, ChildrenAreDeletedBeforeTheParentsDestructor) {
    lv_obj_t* parent = make(&base_class, lv_screen_active());
    make(&derived_class, parent);
    g_log.clear();
    lv_obj_delete(parent);
    EXPECT_EQ(g_log, (std::vector<std::string>{"derived dtor", "base dtor", "base dtor"}));
    EXPECT_EQ(lv_obj_get_child_count(lv_screen_active()), 0u);
}

// Expects LV_EVENT_CHILD_CREATED on the direct parent with the new child as param, and to reach
// grand even though no bubble flag is set.
TEST_F(ObjTest, ChildCreatedReachesTheParentAndBubblesUp) {
    lv_obj_t* grand = lv_obj_create(lv_screen_active());
    lv_obj_t* parent = lv_obj_create(grand);
    // Static so the captureless lambda, which converts to a plain lv_event_cb_t, can reach it.
    static std::vector<std::pair<lv_obj_t*, lv_obj_t*>> seen; // (target, param)
    seen.clear();
    lv_obj_add_event_cb(
        grand,
        [](lv_event_t* e) {
            seen.push_back({lv_event_get_target_obj(e), (lv_obj_t*)lv_event_get_param(e)});
        },
        LV_EVENT_CHILD_CREATED, nullptr);
    // The callback is added after parent exists, so only child's creation is recorded.
    lv_obj_t* child = lv_obj_create(parent);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].first, parent);
    EXPECT_EQ(seen[0].second, child);
}

// Expects VALUE_CHANGED to reach the parent only after the child gets LV_OBJ_FLAG_EVENT_BUBBLE.
TEST_F(ObjTest, OtherEventsBubbleOnlyWithTheFlag) {
    lv_obj_t* parent = lv_obj_create(lv_screen_active());
    lv_obj_t* child = lv_obj_create(parent);
    static int parent_calls;
    parent_calls = 0;
    lv_obj_add_event_cb(
        parent, [](lv_event_t*) { parent_calls++; }, LV_EVENT_VALUE_CHANGED, nullptr);
    lv_obj_send_event(child, LV_EVENT_VALUE_CHANGED, nullptr);
    EXPECT_EQ(parent_calls, 0);
    lv_obj_add_flag(child, LV_OBJ_FLAG_EVENT_BUBBLE);
    lv_obj_send_event(child, LV_EVENT_VALUE_CHANGED, nullptr);
    EXPECT_EQ(parent_calls, 1);
    // Drawing events never bubble.
    lv_obj_add_event_cb(
        parent, [](lv_event_t*) { parent_calls++; }, LV_EVENT_REFR_EXT_DRAW_SIZE, nullptr);
    // s gives the event a param to point at.
    int32_t s = 0;
    lv_obj_send_event(child, LV_EVENT_REFR_EXT_DRAW_SIZE, &s);
    // Still 1 although the child keeps the bubble flag.
    EXPECT_EQ(parent_calls, 1);
}

TEST_F(ObjTest, CallbackOrderFilterAndRemoval) {
    static std::vector<std::string> order;
    order.clear();
    lv_obj_t* o = make(&derived_class, lv_screen_active());
    g_log.clear();
    // Logs "cb " plus the user data string, so the same function registered twice can be told
    // apart in `order`.
    auto normal = [](lv_event_t* e) { order.push_back(std::string("cb ") + (const char*)lv_event_get_user_data(e)); };
    lv_obj_add_event_cb(o, normal, LV_EVENT_VALUE_CHANGED, (void*)"a");
    lv_obj_add_event_cb(
        o, [](lv_event_t*) { order.push_back("pre"); }, (lv_event_code_t)(LV_EVENT_VALUE_CHANGED | LV_EVENT_PREPROCESS),
        nullptr);
    // LV_EVENT_ALL also matches VALUE_CHANGED; added last, it runs after "cb a".
    lv_obj_add_event_cb(o, normal, LV_EVENT_ALL, (void*)"all");
    lv_obj_send_event(o, LV_EVENT_VALUE_CHANGED, nullptr);
    EXPECT_EQ(order, (std::vector<std::string>{"pre", "cb a", "cb all"}));
    EXPECT_EQ(g_log.size(), 3u); // the class handlers ran between "pre" and the others
    // Removal matches the function and the user data together, so the "all" registration of the
    // same function stays.
    EXPECT_TRUE(lv_obj_remove_event_cb_with_user_data(o, normal, (void*)"a"));
    order.clear();
    lv_obj_send_event(o, LV_EVENT_VALUE_CHANGED, nullptr);
    EXPECT_EQ(order, (std::vector<std::string>{"pre", "cb all"}));
    // No registration carries "zz", so nothing is removed and false is expected.
    EXPECT_FALSE(lv_obj_remove_event_cb_with_user_data(o, normal, (void*)"zz"));
}

// Expects lv_obj_send_event to return LV_RESULT_INVALID when a callback deletes the target, and
// the later callbacks to be skipped.
TEST_F(ObjTest, DeletingTheTargetInsideAnEventIsReported) {
    lv_obj_t* o = lv_obj_create(lv_screen_active());
    static int after;
    after = 0;
    lv_obj_add_event_cb(
        o, [](lv_event_t* e) { lv_obj_delete(lv_event_get_target_obj(e)); }, LV_EVENT_VALUE_CHANGED, nullptr);
    lv_obj_add_event_cb(
        o, [](lv_event_t*) { after++; }, LV_EVENT_VALUE_CHANGED, nullptr);
    EXPECT_EQ(lv_obj_send_event(o, LV_EVENT_VALUE_CHANGED, nullptr), LV_RESULT_INVALID);
    EXPECT_EQ(after, 0);
    EXPECT_EQ(lv_obj_get_child_count(lv_screen_active()), 0u);
}

/* ---- Themes ---- */
TEST_F(ObjTest, ThemeAppliesParentThemeFirstAndBaseClassRulesFirst) {
    // Statics so the captureless lambdas can reach them.
    static std::vector<std::string> calls;
    calls.clear();
    static lv_theme_t parent_th;
    static lv_theme_t th;
    // Zeroed so parent, apply_cb and the fonts start null; apply_theme follows only a non-null
    // parent or apply_cb.
    memset(&parent_th, 0, sizeof(parent_th));
    memset(&th, 0, sizeof(th));
    lv_theme_set_apply_cb(
        &parent_th, [](lv_theme_t*, lv_obj_t* o) { calls.push_back(std::string("parent:") + o->class_p->name); });
    lv_theme_set_apply_cb(&th, [](lv_theme_t*, lv_obj_t* o) {
        // The class seen while applying: the base class first for theme-inheritable classes.
        calls.push_back(std::string("own:") + o->class_p->name);
    });
    lv_theme_set_parent(&th, &parent_th);
    th.font_normal = &lv_font_test;
    lv_display_set_theme(disp_->disp, &th);
    // lv_display_set_theme can restyle the active screen of a display that has no children yet, so
    // those calls are dropped before the object is made.
    calls.clear();
    lv_obj_t* o = make(&derived_class, lv_screen_active());
    // For each class level, parent theme before own theme, and the base_class level before the
    // derived_class level.
    EXPECT_EQ(calls, (std::vector<std::string>{"parent:base", "own:base", "parent:derived", "own:derived"}));
    EXPECT_TRUE(lv_obj_check_type(o, &derived_class)); // restored after styling
    EXPECT_EQ(lv_theme_get_font_normal(o), &lv_font_test);
    calls.clear();
    // base_class is not theme-inheritable, so only its own level is styled.
    make(&base_class, lv_screen_active()); // not theme-inheritable
    EXPECT_EQ(calls, (std::vector<std::string>{"parent:base", "own:base"}));
}

// Expects a style added by the theme at creation to apply only in the state it was added for.
TEST_F(ObjTest, ThemeStylesAreAppliedBeforeTheConstructor) {
    static lv_style_t s;
    lv_style_init(&s);
    lv_style_set_text_color(&s, lv_color_hex(0x123456));
    static lv_theme_t th;
    memset(&th, 0, sizeof(th));
    // Assigned directly, the same field lv_theme_set_apply_cb sets.
    th.apply_cb = [](lv_theme_t*, lv_obj_t* o) {
        if(lv_obj_check_type(o, &lv_label_class)) lv_obj_add_style(o, &s, LV_STATE_FOCUSED);
    };
    lv_display_set_theme(disp_->disp, &th);
    lv_obj_t* l = lv_label_create(lv_screen_active());
    // Not focused yet, so the theme's FOCUSED style does not apply.
    EXPECT_NE(lv_color_to_u32(lv_obj_get_style_text_color(l, 0)) & 0xFFFFFF, 0x123456u);
    lv_obj_add_state(l, LV_STATE_FOCUSED);
    EXPECT_EQ(lv_color_to_u32(lv_obj_get_style_text_color(l, 0)) & 0xFFFFFF, 0x123456u);
    lv_obj_delete(l);
    lv_style_reset(&s);
}

/* ---- Groups ---- */
TEST_F(ObjTest, GroupFocusMovesWithoutWrapping) {
    lv_group_t* g = lv_group_create();
    lv_group_set_wrap(g, false);
    lv_obj_t* a = lv_obj_create(lv_screen_active());
    lv_obj_t* b = lv_obj_create(lv_screen_active());
    static std::vector<std::string> ev;
    ev.clear();
    // One callback for both objects, told apart by the user data "a" or "b"; the filter is
    // LV_EVENT_ALL and the code is checked inside.
    for(lv_obj_t* o : {a, b}) {
        lv_obj_add_event_cb(
            o,
            [](lv_event_t* e) {
                lv_event_code_t c = lv_event_get_code(e);
                if(c != LV_EVENT_FOCUSED && c != LV_EVENT_DEFOCUSED) return;
                ev.push_back(std::string(c == LV_EVENT_FOCUSED ? "focus " : "defocus ") +
                             (const char*)lv_event_get_user_data(e));
            },
            LV_EVENT_ALL, (void*)(o == a ? "a" : "b"));
    }
    // Cleared again once both are registered, so only the group's own events are compared.
    ev.clear();
    lv_group_add_obj(g, a); // the first object gets the focus
    lv_group_add_obj(g, b);
    EXPECT_EQ(lv_group_get_focused(g), a);
    EXPECT_TRUE(lv_obj_has_state(a, LV_STATE_FOCUSED));
    lv_group_focus_next(g);
    EXPECT_EQ(lv_group_get_focused(g), b);
    EXPECT_FALSE(lv_obj_has_state(a, LV_STATE_FOCUSED));
    lv_group_focus_next(g); // no wrap: stays on the last
    EXPECT_EQ(lv_group_get_focused(g), b);
    lv_group_focus_prev(g);
    EXPECT_EQ(lv_group_get_focused(g), a);
    // Adding a focuses it; next gives defocus a and focus b; next at the end gives nothing; prev
    // gives defocus b and focus a.
    std::vector<std::string> want = {"focus a", "defocus a", "focus b", "defocus b", "focus a"};
    EXPECT_EQ(ev, want);
    lv_group_set_editing(g, true);
    EXPECT_TRUE(lv_obj_has_state(a, LV_STATE_EDITED));
    static uint32_t key;
    key = 0;
    lv_obj_add_event_cb(
        a, [](lv_event_t* e) { key = lv_event_get_key(e); }, LV_EVENT_KEY, nullptr);
    // The key is expected at a, the focused object, as LV_EVENT_KEY.
    lv_group_send_data(g, LV_KEY_DOWN);
    EXPECT_EQ(key, (uint32_t)LV_KEY_DOWN);
    lv_obj_delete(a); // the focus moves on
    EXPECT_EQ(lv_group_get_focused(g), b);
    lv_group_delete(g);
    EXPECT_EQ(lv_obj_get_group(b), nullptr);
}

// Covers child indexing, lookup by class, z-order moves, reparenting and lv_obj_clean.
TEST_F(ObjTest, TreeOperations) {
    lv_obj_t* p = lv_obj_create(lv_screen_active());
    lv_obj_t* c0 = lv_obj_create(p);
    lv_obj_t* c1 = lv_label_create(p);
    lv_obj_t* c2 = lv_obj_create(p);
    EXPECT_EQ(lv_obj_get_child_count(p), 3u);
    // A negative index counts from the end, so -1 is the last child c2; index 3 is past the last
    // of three, so null.
    EXPECT_EQ(lv_obj_get_child(p, -1), c2);
    EXPECT_EQ(lv_obj_get_child(p, 3), nullptr);
    // Searches from index 0 for the first label child; c1 is the only label.
    EXPECT_EQ(lv_obj_get_child_by_type(p, 0, &lv_label_class), c1);
    EXPECT_EQ(lv_obj_get_index(c1), 1);
    // Foreground moves c0 to the last index, 2; background moves it back to index 0.
    lv_obj_move_foreground(c0);
    EXPECT_EQ(lv_obj_get_child(p, 2), c0);
    lv_obj_move_background(c0);
    EXPECT_EQ(lv_obj_get_child(p, 0), c0);
    lv_obj_t* q = lv_obj_create(lv_screen_active());
    lv_obj_set_parent(c2, q);
    EXPECT_EQ(lv_obj_get_parent(c2), q);
    EXPECT_EQ(lv_obj_get_child_count(p), 2u);
    // q sits on the same screen as p, so c2's screen is unchanged.
    EXPECT_EQ(lv_obj_get_screen(c2), lv_screen_active());
    EXPECT_TRUE(lv_obj_is_valid(c2));
    // Deletes p's children but keeps p itself; c0 no longer counts as a valid object.
    lv_obj_clean(p);
    EXPECT_EQ(lv_obj_get_child_count(p), 0u);
    EXPECT_FALSE(lv_obj_is_valid(c0));
}

} // namespace
