// Text measurement and line breaking with the test font (odd codes 5 px wide with the gap,
// even codes 4 px, space 4 px, '.' 2 px, line height 8).
#include "lv_test_fixture.h"

#include <string>

namespace {

using TextTest = LvglTest;

// One row of SizeOfWrappedText: the text and layout arguments passed to lv_text_get_size, then the
// expected width w and height h in pixels.
struct SizeCase {
    const char* text;
    int32_t letter_space;
    int32_t line_space;
    int32_t max_width;
    int32_t w;
    int32_t h;
};

// Height is lines x 8 + (lines - 1) x line_space, so "A\nB" with line_space 2 gives 18. Width is
// the widest line: "ABCDEFG" at 12 px splits into AB, CD, EF and G, each at most 9 px wide, giving
// 4 lines and 32 px.
TEST_F(TextTest, SizeOfWrappedText) {
    const SizeCase cases[] = {
        {"AB CD", 0, 0, LV_COORD_MAX, 22, 8}, // A5 B4 _4 C5 D4
        {"AB CD", 0, 0, 12, 13, 16},          // "AB " keeps its overflowing space, "CD" wraps
        {"ABCDEFG", 0, 0, 12, 9, 32},         // a word wider than the line is cut: AB CD EF G
        {"A\nB", 0, 0, LV_COORD_MAX, 5, 16},
        {"A\n", 0, 0, LV_COORD_MAX, 5, 16}, // a trailing newline opens an empty line
        {"A\r\nB", 0, 0, LV_COORD_MAX, 5, 16}, {"AB", 1, 0, LV_COORD_MAX, 10, 8}, // letter space between letters only
        {"A\nB", 0, 2, LV_COORD_MAX, 5, 18}, {"", 0, 0, LV_COORD_MAX, 0, 8},      // an empty text is one line high
        {"A.B", 0, 0, 8, 7, 16},                                                  // may break after '.'
        {"AAA AAA", 0, 0, 15, 19, 16}, // the second word does not fit after "AAA "
    };
    // Each failure message names the text and max width, so the failing row can be found among the
    // cases.
    for(const auto& c : cases) {
        lv_point_t p;
        lv_text_get_size(&p, c.text, &lv_font_test, c.letter_space, c.line_space, c.max_width, LV_TEXT_FLAG_NONE);
        EXPECT_EQ(p.x, c.w) << '"' << c.text << "\" max " << c.max_width;
        EXPECT_EQ(p.y, c.h) << '"' << c.text << "\" max " << c.max_width;
    }
}

TEST_F(TextTest, ExpandNeverWraps) {
    lv_point_t p;
    // A max width of 5 would wrap this text without the flag. With EXPAND the result matches the
    // unbounded row of the table: 22 x 8.
    lv_text_get_size(&p, "AB CD", &lv_font_test, 0, 0, 5, LV_TEXT_FLAG_EXPAND);
    EXPECT_EQ(p.x, 22);
    EXPECT_EQ(p.y, 8);
}

TEST_F(TextTest, Utf8DecodesMultiByteCharacters) {
    const char* s = "A\xE2\x96\xB9"
                    "B"; // A, U+25B9, B
    // The three-byte sequence after 'A' is one character. After two decodes the index is 1 + 3 =
    // 4, the byte of 'B', and the character count is 3 while strlen is 5.
    uint32_t i = 0;
    EXPECT_EQ(lv_text_encoded_next(s, &i), (uint32_t)'A');
    EXPECT_EQ(lv_text_encoded_next(s, &i), 0x25B9u);
    EXPECT_EQ(i, 4u);
    EXPECT_EQ(lv_text_encoded_next(s, &i), (uint32_t)'B');
    EXPECT_EQ(lv_text_get_encoded_length(s), 3u);
    // Letter space is 0, so the width is just the sum of the three glyph advances.
    EXPECT_EQ(lv_text_get_width(s, (uint32_t)strlen(s), &lv_font_test, 0), 5 + 4 + 4);
    // Starting from the byte of 'B', stepping back crosses the whole three-byte sequence and stops
    // at index 1, where that character begins.
    uint32_t back = 4;
    EXPECT_EQ(lv_text_encoded_prev(s, &back), 0x25B9u);
    EXPECT_EQ(back, 1u);
}

TEST_F(TextTest, MissingGlyphTakesAPlaceholderBox) {
    // U+00E9 is not in the font: half the line height wide plus 2.
    EXPECT_EQ(lv_font_get_glyph_width(&lv_font_test, 0xE9, 0), 8 / 2 + 2);
    // A newline has zero width, so it adds nothing to a measured line.
    EXPECT_EQ(lv_font_get_glyph_width(&lv_font_test, '\n', 0), 0);
}

TEST_F(TextTest, FmtTxtDescriptorsRoundAdvanceFromSixteenths) {
    lv_font_glyph_dsc_t g;
    // 'g' has a 3 x 6 box inside a 4 px advance and a negative vertical offset. Its resolved font
    // is the test font itself, and its pixels are 1-bit A1.
    ASSERT_TRUE(lv_font_get_glyph_dsc(&lv_font_test, &g, 'g', 0));
    EXPECT_EQ(g.adv_w, 4);
    EXPECT_EQ(g.box_w, 3);
    EXPECT_EQ(g.box_h, 6);
    EXPECT_EQ(g.ofs_y, -1);
    EXPECT_EQ(g.resolved_font, &lv_font_test);
    EXPECT_EQ(g.format, LV_FONT_GLYPH_FORMAT_A1);
    // The multi-byte code point from the UTF-8 test also has a glyph, with a 3 px wide box.
    ASSERT_TRUE(lv_font_get_glyph_dsc(&lv_font_test, &g, 0x25B9, 0));
    EXPECT_EQ(g.box_w, 3);
}

TEST_F(TextTest, FmtTxtBitmapExpandsToA8) {
    lv_font_glyph_dsc_t g;
    ASSERT_TRUE(lv_font_get_glyph_dsc(&lv_font_test, &g, 'A', 0));
    // The 64 bytes must cover box_w x box_h, because the result is read at one byte per pixel with
    // a row stride of box_w.
    uint8_t a8[64] = {};
    lv_draw_buf_t buf;
    memset(&buf, 0, sizeof(buf));
    buf.data = a8;
    buf.data_size = sizeof(a8);
    const uint8_t* bmp = (const uint8_t*)lv_font_get_glyph_bitmap(&g, &buf);
    ASSERT_NE(bmp, nullptr);
    for(int y = 0; y < g.box_h; y++) {
        for(int x = 0; x < g.box_w; x++) {
            // Each A1 bit must come out as a full 0 or 255 alpha byte.
            EXPECT_EQ(bmp[y * g.box_w + x], lv_test_glyph_pixel('A', x, y) ? 255 : 0) << x << "," << y;
        }
    }
}

// In-memory file that open_cb returns as the driver's opaque handle. pos is the cursor shared by
// read, seek and tell.
struct FsFile {
    std::string data;
    uint32_t pos = 0;
};

TEST_F(TextTest, FileSystemDriverGetsThePathAfterTheLetter) {
    // These are static because the callbacks are captureless lambdas, which convert to plain
    // function pointers and so can only reach static storage.
    static std::string opened;
    static FsFile file;
    static lv_fs_drv_t drv;
    lv_fs_drv_init(&drv);
    drv.letter = 'C';
    drv.open_cb = [](lv_fs_drv_t*, const char* path, lv_fs_mode_t mode) -> void* {
        opened = path;
        // Only read mode on exactly /ext/a.bin opens. Any other path or mode returns nullptr,
        // which the "C:/missing" check expects to fail.
        if(mode != LV_FS_MODE_RD || std::string(path) != "/ext/a.bin") return nullptr;
        file.data = "0123456789";
        file.pos = 0;
        return &file;
    };
    drv.close_cb = [](lv_fs_drv_t*, void*) { return LV_FS_RES_OK; };
    drv.read_cb = [](lv_fs_drv_t*, void* f, void* buf, uint32_t btr, uint32_t* br) {
        FsFile* ff = (FsFile*)f;
        // Reads are clamped to the bytes left, so br reports fewer than btr at the end of the
        // data.
        uint32_t n = std::min<uint32_t>(btr, (uint32_t)ff->data.size() - ff->pos);
        memcpy(buf, ff->data.data() + ff->pos, n);
        ff->pos += n;
        *br = n;
        return LV_FS_RES_OK;
    };
    drv.seek_cb = [](lv_fs_drv_t*, void* f, uint32_t pos, lv_fs_whence_t whence) {
        FsFile* ff = (FsFile*)f;
        ff->pos = whence == LV_FS_SEEK_SET   ? pos
                  : whence == LV_FS_SEEK_CUR ? ff->pos + pos
                                             : (uint32_t)ff->data.size() - pos;
        return LV_FS_RES_OK;
    };
    drv.tell_cb = [](lv_fs_drv_t*, void* f, uint32_t* pos) {
        *pos = ((FsFile*)f)->pos;
        return LV_FS_RES_OK;
    };
    lv_fs_drv_register(&drv);

    lv_fs_file_t f;
    // The letter C selects this driver, and open_cb receives the path with "C:" removed.
    ASSERT_EQ(lv_fs_open(&f, "C:/ext/a.bin", LV_FS_MODE_RD), LV_FS_RES_OK);
    EXPECT_EQ(opened, "/ext/a.bin");
    // Zero-filled with room for a terminator, so the three bytes read form a C string for
    // EXPECT_STREQ.
    char buf[4] = {};
    uint32_t br = 0;
    // Seeking to 3 and reading 3 yields "345" and leaves the cursor at 6.
    ASSERT_EQ(lv_fs_seek(&f, 3, LV_FS_SEEK_SET), LV_FS_RES_OK);
    ASSERT_EQ(lv_fs_read(&f, buf, 3, &br), LV_FS_RES_OK);
    EXPECT_EQ(br, 3u);
    EXPECT_STREQ(buf, "345");
    uint32_t pos = 0;
    lv_fs_tell(&f, &pos);
    EXPECT_EQ(pos, 6u);
    EXPECT_EQ(lv_fs_close(&f), LV_FS_RES_OK);

    EXPECT_NE(lv_fs_open(&f, "C:/missing", LV_FS_MODE_RD), LV_FS_RES_OK);
    // No driver is registered under D.
    EXPECT_EQ(lv_fs_open(&f, "D:/ext/a.bin", LV_FS_MODE_RD), LV_FS_RES_NOT_EX);
    char letters[8];
    EXPECT_STREQ(lv_fs_get_letters(letters), "C");
    EXPECT_STREQ(lv_fs_get_ext("a/b.png"), "png");
    // Directory operations the driver lacks are reported, not crashed on.
    lv_fs_dir_t dir;
    // No directory callbacks were set on the driver, and the call reports NOT_IMP.
    EXPECT_EQ(lv_fs_dir_open(&dir, "C:/ext"), LV_FS_RES_NOT_IMP);
}

TEST_F(TextTest, TimersRunWhenDueAndStopAfterTheirRepeatCount) {
    // The tick callback returns this static, so the test moves time by assigning now.
    static uint32_t now;
    now = 0;
    lv_tick_set_cb([] { return now; });
    static int runs;
    runs = 0;
    // The period is 10 and the repeat count is 2. At 0 the timer is not due, so the handler
    // returns 10. It runs at 10 and at 20, and at 15 the handler returns the 5 still left.
    lv_timer_t* t = lv_timer_create([](lv_timer_t*) { runs++; }, 10, nullptr);
    lv_timer_set_repeat_count(t, 2);
    EXPECT_EQ(lv_timer_handler(), 10u);
    now = 10;
    lv_timer_handler();
    EXPECT_EQ(runs, 1);
    now = 15;
    EXPECT_EQ(lv_timer_handler(), 5u);
    now = 20;
    lv_timer_handler();
    EXPECT_EQ(runs, 2);
    now = 40;
    lv_timer_handler(); // deleted after its second run
    EXPECT_EQ(runs, 2);
    // With the only timer gone, asking for the first timer gives nullptr.
    EXPECT_EQ(lv_timer_get_next(nullptr), nullptr);
}

TEST_F(TextTest, LogPassesWarningsAndAbove) {
    static std::string got;
    got.clear();
    lv_log_register_print_cb([](lv_log_level_t, const char* buf) { got += buf; });
    // At the configured log level, INFO is dropped and WARN reaches the callback.
    LV_LOG_INFO("quiet");
    EXPECT_EQ(got, "");
    LV_LOG_WARN("loud %d", 7);
    ASSERT_FALSE(got.empty());
    EXPECT_NE(got.find("loud 7"), std::string::npos);
    EXPECT_EQ(got.back(), '\n');
    // The printed line must begin with the level tag; rfind from position 0 tests only the prefix.
    EXPECT_EQ(got.rfind("[Warn]", 0), 0u);
}

} // namespace
