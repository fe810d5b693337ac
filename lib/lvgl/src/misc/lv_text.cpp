// UTF-8 decoding, line breaking and text measurement; fonts; file-system drivers; styles.
#include "../lv_internal.hpp"

#include <string.h>

/* ---- UTF-8 ---- */
uint8_t lv_text_encoded_size(const char* txt) {
    // Classifies the lead byte: 0xxxxxxx is 1 byte, 110xxxxx is 2, 1110xxxx is 3 and 11110xxx is
    // 4. For example, 0xC3 & 0xE0 = 0xC0 gives 2. Continuation bytes and 0xF8 to 0xFF also count
    // as 1.
    uint8_t c = (uint8_t)txt[0];
    if((c & 0x80) == 0) return 1;
    if((c & 0xE0) == 0xC0) return 2;
    if((c & 0xF0) == 0xE0) return 3;
    if((c & 0xF8) == 0xF0) return 4;
    return 1;
}

// Decodes the character at byte *i and advances *i past it. With a null i it decodes at offset 0
// and only returns the code point.
uint32_t lv_text_encoded_next(const char* txt, uint32_t* i) {
    uint32_t i_tmp = 0;
    if(i == nullptr) i = &i_tmp;
    const uint8_t* s = (const uint8_t*)txt + *i;
    uint32_t c = s[0];
    if(c < 0x80) {
        (*i)++;
        return c;
    }
    uint32_t len = lv_text_encoded_size((const char*)s);
    if(len == 1) { // stray continuation byte: pass it through as one character
        (*i)++;
        return c;
    }
    // 0x7F >> len keeps the lead's payload bits: 0x1F for 2 bytes, 0x0F for 3, 0x07 for 4. For
    // example, C3 A9 gives r = 0x03, then (0x03 << 6) | 0x29 = 0xE9.
    uint32_t r = c & (0x7F >> len);
    for(uint32_t k = 1; k < len; k++) {
        // *i stops at the offending byte, so the next call decodes it as a new character. U+FFFD
        // is returned in place of the broken sequence.
        if((s[k] & 0xC0) != 0x80) { // truncated sequence
            *i += k;
            return 0xFFFD;
        }
        r = (r << 6) | (s[k] & 0x3F);
    }
    *i += len;
    return r;
}

// Steps back over at most three continuation bytes to the probable lead byte, then decodes forward
// from there and leaves *i at that lead. At *i == 0 it returns 0 and does not move.
uint32_t lv_text_encoded_prev(const char* txt, uint32_t* i) {
    if(*i == 0) return 0;
    uint32_t k = *i;
    do {
        k--;
    } while(k > 0 && (((uint8_t)txt[k]) & 0xC0) == 0x80 && *i - k < 4);
    uint32_t tmp = k;
    uint32_t letter = lv_text_encoded_next(txt, &tmp);
    *i = k;
    return letter;
}

// Counts decode steps, so stray bytes and truncated sequences each count as one character.
uint32_t lv_text_get_encoded_length(const char* txt) {
    uint32_t n = 0;
    uint32_t i = 0;
    while(txt[i] != '\0') {
        lv_text_encoded_next(txt, &i);
        n++;
    }
    return n;
}

// Byte offset of character number utf8_id. An index past the end gives the offset of the
// terminating NUL.
uint32_t lv_text_encoded_get_byte_id(const char* txt, uint32_t utf8_id) {
    uint32_t i = 0;
    for(uint32_t k = 0; k < utf8_id && txt[i] != '\0'; k++) lv_text_encoded_next(txt, &i);
    return i;
}

/* ---- Text layout ---- */
namespace {

// Compares each byte of LV_TXT_BREAK_CHARS as a code point, so only single-byte characters can act
// as break characters.
bool is_break_char(uint32_t letter) {
    for(const char* p = LV_TXT_BREAK_CHARS; *p; p++) {
        if((uint32_t)(uint8_t)*p == letter) return true;
    }
    return false;
}

bool is_newline(char c) {
    return c == '\n' || c == '\r';
}

} // namespace

// Sums adv_w plus letter_space for each glyph of positive width within length bytes, then removes
// the final spacing. For example, widths 5, 6 and 5 with spacing 1 give 6 + 7 + 6 - 1 = 18. The
// following letter is passed so the font can apply kerning.
int32_t lv_text_get_width(const char* txt, uint32_t length, const lv_font_t* font, int32_t letter_space) {
    if(txt == nullptr || font == nullptr) return 0;
    int32_t width = 0;
    uint32_t i = 0;
    while(i < length && txt[i] != '\0') {
        uint32_t letter = lv_text_encoded_next(txt, &i);
        uint32_t next_i = i;
        uint32_t letter_next = (i < length && txt[i] != '\0') ? lv_text_encoded_next(txt, &next_i) : 0;
        int32_t w = lv_font_get_glyph_width(font, letter, letter_next);
        if(w > 0) width += w + letter_space;
    }
    if(width > 0) width -= letter_space; // no spacing after the last letter
    return width;
}

// Returns how many bytes of txt form the first line, including its trailing newline. *used_width
// gets lv_text_get_width over those bytes. Empty input returns 0; otherwise the result is at least
// one character.
uint32_t lv_text_get_next_line(const char* txt, uint32_t len, const lv_font_t* font, int32_t letter_space,
    int32_t max_width, int32_t* used_width, lv_text_flag_t flag) {
    if(used_width) *used_width = 0;
    if(txt == nullptr || txt[0] == '\0' || len == 0) return 0;
    // With EXPAND, lines end only at newlines or at len.
    if(flag & LV_TEXT_FLAG_EXPAND) max_width = LV_COORD_MAX;

    uint32_t pos = 0;
    int32_t line_w = 0; // width of the accepted words including a trailing letter space
    while(pos < len && txt[pos] != '\0') {
        if(is_newline(txt[pos])) {
            // The newline belongs to this line; "\r\n" counts as one.
            if(txt[pos] == '\r' && pos + 1 < len && txt[pos + 1] == '\n') pos++;
            pos++;
            break;
        }
        // Measure the next word: up to and including a break character.
        uint32_t j = pos;
        // w starts from the width already on the line, so the word is tested against the whole
        // line and not on its own.
        int32_t w = line_w;
        bool overflow = false;
        uint32_t overflow_at = pos;
        while(j < len && txt[j] != '\0' && !is_newline(txt[j])) {
            uint32_t k = j;
            uint32_t letter = lv_text_encoded_next(txt, &k);
            uint32_t k2 = k;
            uint32_t letter_next = (k < len && txt[k] != '\0') ? lv_text_encoded_next(txt, &k2) : 0;
            int32_t gw = lv_font_get_glyph_width(font, letter, letter_next);
            bool brk = is_break_char(letter) && (flag & LV_TEXT_FLAG_BREAK_ALL) == 0;
            // Only glyphs of positive width can overflow. A break character may overflow unless it
            // is the first character of the word (j == pos).
            if(gw > 0 && w + gw > max_width && !(brk && j > pos)) {
                overflow = true;
                overflow_at = j;
                break;
            }
            // w includes a letter space after each accepted glyph, so w + gw is exactly the line
            // width if this glyph were the last. For example, 10 + 1 + 10 = 21 exceeds a max_width
            // of 20.
            if(gw > 0) w += gw + letter_space;
            j = k;
            // A break character ends the word and stays on the line even when it overflows.
            if(brk || (flag & LV_TEXT_FLAG_BREAK_ALL)) break;
        }
        if(overflow) {
            // Nothing is on the line yet, so the word cannot be moved to the next line.
            if(pos == 0) {
                // A word wider than the whole line: cut it where it overflows, at least one letter.
                uint32_t cut = overflow_at;
                // cut == 0 means even the first glyph is too wide. One character is taken anyway
                // so the caller still advances.
                if(cut == 0) lv_text_encoded_next(txt, &cut);
                if(used_width) *used_width = lv_text_get_width(txt, cut, font, letter_space);
                return cut;
            }
            break; // the word starts the next line
        }
        pos = j;
        line_w = w;
    }
    // Callers such as lv_text_get_size advance by this count, so a zero would loop forever.
    if(pos == 0) lv_text_encoded_next(txt, &pos); // never return an empty line
    if(used_width) *used_width = lv_text_get_width(txt, pos, font, letter_space);
    return pos;
}

// Width is the widest line. Height is lines × (line_h + line_space) − line_space. For example,
// "ab\ncd" with line_h 16 and spacing 2 gives 18 + 18 − 2 = 34, and "" gives 16.
void lv_text_get_size(lv_point_t* size_res, const char* text, const lv_font_t* font, int32_t letter_space,
    int32_t line_space, int32_t max_width, lv_text_flag_t flag) {
    size_res->x = 0;
    size_res->y = 0;
    if(text == nullptr || font == nullptr) return;
    if(flag & LV_TEXT_FLAG_EXPAND) max_width = LV_COORD_MAX;
    int32_t line_h = lv_font_get_line_height(font);
    // The length comes from strlen, so text must be NUL-terminated.
    uint32_t len = (uint32_t)strlen(text);
    uint32_t start = 0;
    while(start < len) {
        int32_t w = 0;
        uint32_t n = lv_text_get_next_line(&text[start], len - start, font, letter_space, max_width, &w, flag);
        size_res->y += line_h + line_space;
        size_res->x = LV_MAX(size_res->x, w);
        start += n;
    }
    // A text ending in a newline has an empty last line.
    if(start > 0 && is_newline(text[start - 1])) size_res->y += line_h + line_space;
    // With no lines, the text still takes one line height. Otherwise the spacing after the last
    // line is removed.
    if(size_res->y == 0)
        size_res->y = line_h;
    else
        size_res->y -= line_space;
}

/* ---- Fonts ---- */
const lv_font_t* lv_font_get_default(void) {
    // The same font that lv_style_prop_get_default returns for TEXT_FONT.
    return lv_port_default_font();
}

// Walks font and then its fallback chain. The first font whose get_glyph_dsc succeeds is stored as
// resolved_font, which lv_font_get_glyph_bitmap later draws from. dsc_out is zeroed first so each
// callback starts clean.
bool lv_font_get_glyph_dsc(const lv_font_t* font, lv_font_glyph_dsc_t* dsc_out, uint32_t letter, uint32_t letter_next) {
    lv_memzero(dsc_out, sizeof(*dsc_out));
    for(const lv_font_t* f = font; f; f = f->fallback) {
        if(f->get_glyph_dsc && f->get_glyph_dsc(f, dsc_out, letter, letter_next)) {
            dsc_out->resolved_font = f;
            return true;
        }
    }
    // Missing glyph: control characters take no space, others a placeholder box.
    lv_memzero(dsc_out, sizeof(*dsc_out));
    // font must not be null, because its line_height and base_line size the placeholder even when
    // a fallback was tried. For example, line height 16 gives box_w 8 and adv_w 10. resolved_font
    // stays null, so no bitmap is fetched for a placeholder.
    if(letter < 0x20 || letter == 0x200C || letter == 0xF8FF) {
        dsc_out->box_w = 0;
        dsc_out->adv_w = 0;
    } else {
        dsc_out->box_w = (uint16_t)(font->line_height / 2);
        dsc_out->adv_w = (uint16_t)(dsc_out->box_w + 2);
    }
    dsc_out->box_h = (uint16_t)font->line_height;
    dsc_out->ofs_y = (int16_t)(-font->base_line);
    dsc_out->format = LV_FONT_GLYPH_FORMAT_NONE;
    dsc_out->is_placeholder = 1;
    return false;
}

// Returns the advance width, which is the placeholder's width when no font in the chain has the
// glyph.
uint16_t lv_font_get_glyph_width(const lv_font_t* font, uint32_t letter, uint32_t letter_next) {
    lv_font_glyph_dsc_t g;
    lv_font_get_glyph_dsc(font, &g, letter, letter_next);
    return g.adv_w;
}

// Null for placeholders, whose resolved_font is null, and for fonts without a bitmap callback.
const void* lv_font_get_glyph_bitmap(lv_font_glyph_dsc_t* g_dsc, lv_draw_buf_t* draw_buf) {
    if(g_dsc->resolved_font == nullptr || g_dsc->resolved_font->get_glyph_bitmap == nullptr) return nullptr;
    return g_dsc->resolved_font->get_glyph_bitmap(g_dsc, draw_buf);
}

// Stored as a one-bit flag: 1 only for LV_FONT_KERNING_NORMAL, 0 for any other mode.
void lv_font_set_kerning(lv_font_t* font, lv_font_kerning_t kerning) {
    font->kerning = kerning == LV_FONT_KERNING_NORMAL;
}

namespace {

// Finds the first cmap range that covers letter. 0 means not found, so glyph id 0 is never
// returned as a real glyph. For example, with range_start 0x20, FORMAT0_TINY and glyph_id_start 1,
// 'A' (0x41) gives rcp 33 and gid 34. Sparse lists hold offsets from range_start and are searched
// linearly.
uint32_t fmt_txt_glyph_id(const lv_font_fmt_txt_dsc_t* fdsc, uint32_t letter) {
    for(uint32_t i = 0; i < fdsc->cmap_num; i++) {
        const lv_font_fmt_txt_cmap_t* c = &fdsc->cmaps[i];
        if(letter < c->range_start) continue;
        uint32_t rcp = letter - c->range_start;
        if(rcp >= c->range_length) continue;
        switch(c->type) {
        case LV_FONT_FMT_TXT_CMAP_FORMAT0_TINY:
            return c->glyph_id_start + rcp;
        case LV_FONT_FMT_TXT_CMAP_FORMAT0_FULL:
            return c->glyph_id_start + ((const uint8_t*)c->glyph_id_ofs_list)[rcp];
        case LV_FONT_FMT_TXT_CMAP_SPARSE_TINY:
        case LV_FONT_FMT_TXT_CMAP_SPARSE_FULL:
            for(uint32_t k = 0; k < c->list_length; k++) {
                if(c->unicode_list[k] == rcp) {
                    if(c->type == LV_FONT_FMT_TXT_CMAP_SPARSE_TINY) return c->glyph_id_start + k;
                    return c->glyph_id_start + ((const uint16_t*)c->glyph_id_ofs_list)[k];
                }
            }
            // Leaves the switch only, so a sparse miss goes on to the next range.
            break;
        }
    }
    return 0;
}

} // namespace

// Fills the descriptor from the font's static tables. The next letter is ignored, so these fonts
// apply no kerning here.
bool lv_font_get_glyph_dsc_fmt_txt(
    const lv_font_t* font, lv_font_glyph_dsc_t* dsc_out, uint32_t unicode_letter, uint32_t unicode_letter_next) {
    LV_UNUSED(unicode_letter_next);
    const lv_font_fmt_txt_dsc_t* fdsc = (const lv_font_fmt_txt_dsc_t*)font->dsc;
    // The tab takes the place of a space, like LVGL's tab handling in bitmap fonts.
    bool is_tab = unicode_letter == '\t';
    uint32_t gid = fmt_txt_glyph_id(fdsc, is_tab ? ' ' : unicode_letter);
    // Returning false lets lv_font_get_glyph_dsc try the fallback font.
    if(gid == 0) return false;
    const lv_font_fmt_txt_glyph_dsc_t* g = &fdsc->glyph_dsc[gid];
    // Advance widths are stored in 1/16 pixel; round to whole pixels.
    uint32_t adv = (g->adv_w + (1 << 3)) >> 4;
    dsc_out->adv_w = (uint16_t)adv;
    dsc_out->box_w = g->box_w;
    dsc_out->box_h = g->box_h;
    dsc_out->ofs_x = g->ofs_x;
    dsc_out->ofs_y = g->ofs_y;
    // The format value is the font's bits-per-pixel number.
    dsc_out->format = (lv_font_glyph_format_t)fdsc->bpp;
    dsc_out->is_placeholder = 0;
    dsc_out->gid.index = gid;
    dsc_out->resolved_font = font;
    // A tab keeps the space's advance but draws nothing.
    if(is_tab) dsc_out->box_w = 0;
    return true;
}

// Matching on the get_glyph_dsc pointer ensures the descriptor came from this format. Only plain,
// uncompressed bitmaps return data; anything else returns null.
const uint8_t* lv_font_fmt_txt_glyph_bits(const lv_font_glyph_dsc_t* g, uint8_t* bpp) {
    const lv_font_t* font = g->resolved_font;
    if(font == nullptr || font->get_glyph_dsc != lv_font_get_glyph_dsc_fmt_txt) return nullptr;
    const lv_font_fmt_txt_dsc_t* fdsc = (const lv_font_fmt_txt_dsc_t*)font->dsc;
    if(fdsc->bitmap_format != LV_FONT_FMT_TXT_PLAIN) return nullptr;
    *bpp = (uint8_t)fdsc->bpp;
    return &fdsc->glyph_bitmap[fdsc->glyph_dsc[g->gid.index].bitmap_index];
}

// Writes one byte per pixel into draw_buf->data, which needs at least box_w × box_h bytes.
const void* lv_font_get_bitmap_fmt_txt(lv_font_glyph_dsc_t* g_dsc, lv_draw_buf_t* draw_buf) {
    uint8_t bpp = 0;
    const uint8_t* bits = lv_font_fmt_txt_glyph_bits(g_dsc, &bpp);
    if(bits == nullptr || draw_buf == nullptr) return nullptr;
    uint32_t n = (uint32_t)g_dsc->box_w * g_dsc->box_h;
    if(draw_buf->data_size < n) return nullptr;
    // Expand the packed MSB-first bit stream to A8.
    uint32_t mask = (1u << bpp) - 1;
    for(uint32_t i = 0; i < n; i++) {
        uint32_t bit = i * bpp;
        uint32_t v = (bits[bit >> 3] >> (8 - bpp - (bit & 7))) & mask;
        draw_buf->data[i] = (uint8_t)(v * 255 / mask);
    }
    return draw_buf->data;
}

/* ---- File-system drivers ---- */
void lv_fs_drv_init(lv_fs_drv_t* drv) {
    // Unset callbacks stay null: lv_fs_* calls report them as NOT_IMP, and a null ready_cb counts
    // as ready.
    lv_memzero(drv, sizeof(*drv));
}

// A letter that is already registered is replaced in place. Only the pointer is stored, so drv
// must stay valid while registered. Once LV_FS_DRV_MAX drivers are stored, new letters are logged
// and dropped.
void lv_fs_drv_register(lv_fs_drv_t* drv) {
    for(uint32_t i = 0; i < lv_global.fs_drv_cnt; i++) {
        if(lv_global.fs_drvs[i]->letter == drv->letter) {
            lv_global.fs_drvs[i] = drv;
            return;
        }
    }
    if(lv_global.fs_drv_cnt >= LV_FS_DRV_MAX) {
        LV_LOG_ERROR("too many file-system drivers");
        return;
    }
    lv_global.fs_drvs[lv_global.fs_drv_cnt++] = drv;
}

// Linear search by drive letter; returns null when no driver matches.
lv_fs_drv_t* lv_fs_get_drv(char letter) {
    for(uint32_t i = 0; i < lv_global.fs_drv_cnt; i++) {
        if(lv_global.fs_drvs[i]->letter == letter) return lv_global.fs_drvs[i];
    }
    return nullptr;
}

bool lv_fs_is_ready(char letter) {
    lv_fs_drv_t* drv = lv_fs_get_drv(letter);
    if(drv == nullptr) return false;
    return drv->ready_cb == nullptr || drv->ready_cb(drv);
}

namespace {

// "C:/ext/a.png" -> driver 'C', "/ext/a.png"
lv_fs_drv_t* resolve(const char* path, const char** real) {
    // The path must start with a letter and ':'. Checking path[0] first keeps path[1] within the
    // string. *real is set only on success.
    if(path == nullptr || path[0] == '\0' || path[1] != ':') return nullptr;
    *real = path + 2;
    return lv_fs_get_drv(path[0]);
}

} // namespace

// The handle is cleared first, so a failed open leaves drv null and later calls on it return
// INV_PARAM. A null or (void*)-1 from open_cb counts as failure.
lv_fs_res_t lv_fs_open(lv_fs_file_t* file_p, const char* path, lv_fs_mode_t mode) {
    file_p->drv = nullptr;
    file_p->file_d = nullptr;
    const char* real = nullptr;
    lv_fs_drv_t* drv = resolve(path, &real);
    if(drv == nullptr) return LV_FS_RES_NOT_EX;
    if(drv->ready_cb && !drv->ready_cb(drv)) return LV_FS_RES_HW_ERR;
    if(drv->open_cb == nullptr) return LV_FS_RES_NOT_IMP;
    void* f = drv->open_cb(drv, real, mode);
    if(f == nullptr || f == (void*)-1) return LV_FS_RES_UNKNOWN;
    file_p->drv = drv;
    file_p->file_d = f;
    return LV_FS_RES_OK;
}

// The handle is cleared even when close_cb fails, so a second close returns INV_PARAM.
lv_fs_res_t lv_fs_close(lv_fs_file_t* file_p) {
    if(file_p->drv == nullptr) return LV_FS_RES_INV_PARAM;
    if(file_p->drv->close_cb == nullptr) return LV_FS_RES_NOT_IMP;
    lv_fs_res_t r = file_p->drv->close_cb(file_p->drv, file_p->file_d);
    file_p->file_d = nullptr;
    file_p->drv = nullptr;
    return r;
}

// *br is zeroed before any check, so every failure reports 0 bytes read. br may be null.
lv_fs_res_t lv_fs_read(lv_fs_file_t* file_p, void* buf, uint32_t btr, uint32_t* br) {
    uint32_t dummy = 0;
    if(br == nullptr) br = &dummy;
    *br = 0;
    if(file_p->drv == nullptr) return LV_FS_RES_INV_PARAM;
    if(file_p->drv->read_cb == nullptr) return LV_FS_RES_NOT_IMP;
    return file_p->drv->read_cb(file_p->drv, file_p->file_d, buf, btr, br);
}

lv_fs_res_t lv_fs_write(lv_fs_file_t* file_p, const void* buf, uint32_t btw, uint32_t* bw) {
    uint32_t dummy = 0;
    if(bw == nullptr) bw = &dummy;
    *bw = 0;
    if(file_p->drv == nullptr) return LV_FS_RES_INV_PARAM;
    if(file_p->drv->write_cb == nullptr) return LV_FS_RES_NOT_IMP;
    return file_p->drv->write_cb(file_p->drv, file_p->file_d, buf, btw, bw);
}

lv_fs_res_t lv_fs_seek(lv_fs_file_t* file_p, uint32_t pos, lv_fs_whence_t whence) {
    if(file_p->drv == nullptr) return LV_FS_RES_INV_PARAM;
    if(file_p->drv->seek_cb == nullptr) return LV_FS_RES_NOT_IMP;
    return file_p->drv->seek_cb(file_p->drv, file_p->file_d, pos, whence);
}

// *pos is written only by the driver; the early returns leave it untouched.
lv_fs_res_t lv_fs_tell(lv_fs_file_t* file_p, uint32_t* pos) {
    if(file_p->drv == nullptr) return LV_FS_RES_INV_PARAM;
    if(file_p->drv->tell_cb == nullptr) return LV_FS_RES_NOT_IMP;
    return file_p->drv->tell_cb(file_p->drv, file_p->file_d, pos);
}

// Follows the same steps and failure codes as lv_fs_open.
lv_fs_res_t lv_fs_dir_open(lv_fs_dir_t* rddir_p, const char* path) {
    rddir_p->drv = nullptr;
    rddir_p->dir_d = nullptr;
    const char* real = nullptr;
    lv_fs_drv_t* drv = resolve(path, &real);
    if(drv == nullptr) return LV_FS_RES_NOT_EX;
    if(drv->ready_cb && !drv->ready_cb(drv)) return LV_FS_RES_HW_ERR;
    if(drv->dir_open_cb == nullptr) return LV_FS_RES_NOT_IMP;
    void* d = drv->dir_open_cb(drv, real);
    if(d == nullptr || d == (void*)-1) return LV_FS_RES_UNKNOWN;
    rddir_p->drv = drv;
    rddir_p->dir_d = d;
    return LV_FS_RES_OK;
}

// fn is emptied first, so a failed read yields an empty name. With fn_len 0, fn is not touched.
lv_fs_res_t lv_fs_dir_read(lv_fs_dir_t* rddir_p, char* fn, uint32_t fn_len) {
    if(fn_len > 0) fn[0] = '\0';
    if(rddir_p->drv == nullptr || rddir_p->dir_d == nullptr) return LV_FS_RES_INV_PARAM;
    if(rddir_p->drv->dir_read_cb == nullptr) return LV_FS_RES_NOT_IMP;
    return rddir_p->drv->dir_read_cb(rddir_p->drv, rddir_p->dir_d, fn, fn_len);
}

lv_fs_res_t lv_fs_dir_close(lv_fs_dir_t* rddir_p) {
    if(rddir_p->drv == nullptr || rddir_p->dir_d == nullptr) return LV_FS_RES_INV_PARAM;
    if(rddir_p->drv->dir_close_cb == nullptr) return LV_FS_RES_NOT_IMP;
    lv_fs_res_t r = rddir_p->drv->dir_close_cb(rddir_p->drv, rddir_p->dir_d);
    rddir_p->dir_d = nullptr;
    rddir_p->drv = nullptr;
    return r;
}

// buf needs room for one letter per driver plus the NUL, at most LV_FS_DRV_MAX + 1 chars. Letters
// come in registration order.
char* lv_fs_get_letters(char* buf) {
    uint32_t i = 0;
    for(; i < lv_global.fs_drv_cnt; i++) buf[i] = lv_global.fs_drvs[i]->letter;
    buf[i] = '\0';
    return buf;
}

// Scans backward from the end to the first '.', stopping at a path separator. "a.tar.gz" gives
// "gz", and "dir.v1/file" gives "". The result points into fn.
const char* lv_fs_get_ext(const char* fn) {
    size_t i = strlen(fn);
    while(i > 0) {
        i--;
        if(fn[i] == '.') return &fn[i + 1];
        if(fn[i] == '/' || fn[i] == '\\') break;
    }
    return "";
}

/* ---- Styles ---- */
void lv_style_init(lv_style_t* style) {
    // Leaves entries null and prop_cnt 0, the same state lv_style_remove_prop leaves when the last
    // property goes.
    lv_memzero(style, sizeof(*style));
}

void lv_style_reset(lv_style_t* style) {
    // Afterwards the style is empty and can be filled again without another lv_style_init.
    lv_free(style->entries);
    lv_memzero(style, sizeof(*style));
}

// A duplicate overwrites its entry. A new property grows the array by one entry per lv_realloc and
// is appended, so entries stay in insertion order until a removal.
void lv_style_set_prop(lv_style_t* style, lv_style_prop_t prop, lv_style_value_t value) {
    LV_ASSERT(prop != LV_STYLE_PROP_INV && prop < _LV_STYLE_LAST_BUILT_IN_PROP);
    for(uint32_t i = 0; i < style->prop_cnt; i++) {
        if(style->entries[i].prop == prop) {
            style->entries[i].value = value;
            return;
        }
    }
    style->entries = (lv_style_entry_t*)lv_realloc(style->entries, (style->prop_cnt + 1) * sizeof(lv_style_entry_t));
    style->entries[style->prop_cnt].prop = prop;
    style->entries[style->prop_cnt].value = value;
    style->prop_cnt++;
}

lv_style_res_t lv_style_get_prop(const lv_style_t* style, lv_style_prop_t prop, lv_style_value_t* value) {
    for(uint32_t i = 0; i < style->prop_cnt; i++) {
        if(style->entries[i].prop == prop) {
            *value = style->entries[i].value;
            return LV_STYLE_RES_FOUND;
        }
    }
    return LV_STYLE_RES_NOT_FOUND;
}

bool lv_style_remove_prop(lv_style_t* style, lv_style_prop_t prop) {
    for(uint32_t i = 0; i < style->prop_cnt; i++) {
        if(style->entries[i].prop == prop) {
            // The last entry moves into the freed slot. Freeing at zero restores the empty state
            // with entries null.
            style->entries[i] = style->entries[style->prop_cnt - 1];
            style->prop_cnt--;
            if(style->prop_cnt == 0) {
                lv_free(style->entries);
                style->entries = nullptr;
            }
            return true;
        }
    }
    return false;
}

bool lv_style_is_empty(const lv_style_t* style) {
    return style->prop_cnt == 0;
}

namespace {

#define LV_STYLE_FLAGS_ENTRY_(id, name, type, field, flags) (uint8_t)(flags),
// The leading 0 stands for LV_STYLE_PROP_INV, so index = property id as long as the list order
// matches the enum.
const uint8_t prop_flags[] = {0, LV_STYLE_PROP_LIST(LV_STYLE_FLAGS_ENTRY_)};
#undef LV_STYLE_FLAGS_ENTRY_

} // namespace

uint8_t lv_style_prop_get_flags(lv_style_prop_t prop) {
    // Also covers LV_STYLE_PROP_ANY (0xFF), which lv_style_prop_has_flag handles before calling
    // this.
    if(prop >= _LV_STYLE_LAST_BUILT_IN_PROP) return 0;
    return prop_flags[prop];
}

bool lv_style_prop_has_flag(lv_style_prop_t prop, uint8_t flag) {
    if(prop == LV_STYLE_PROP_ANY) return true;
    return (lv_style_prop_get_flags(prop) & flag) != 0;
}

// Starts from all zero bits and overrides only the listed properties.
lv_style_value_t lv_style_prop_get_default(lv_style_prop_t prop) {
    lv_style_value_t v;
    lv_memzero(&v, sizeof(v));
    switch(prop) {
    case LV_STYLE_MAX_WIDTH:
    case LV_STYLE_MAX_HEIGHT:
        // No upper limit unless a style sets one.
        v.num = LV_COORD_MAX;
        break;
    case LV_STYLE_BG_COLOR:
        v.color = lv_color_white();
        break;
    case LV_STYLE_BG_GRAD_STOP:
        v.num = 255;
        break;
    case LV_STYLE_BG_MAIN_OPA:
    case LV_STYLE_BG_GRAD_OPA:
    case LV_STYLE_BORDER_OPA:
    case LV_STYLE_OUTLINE_OPA:
    case LV_STYLE_IMAGE_OPA:
    case LV_STYLE_TEXT_OPA:
    case LV_STYLE_OPA:
        v.num = LV_OPA_COVER;
        break;
    case LV_STYLE_BORDER_SIDE:
        v.num = LV_BORDER_SIDE_FULL;
        break;
    case LV_STYLE_TEXT_FONT:
        v.ptr = lv_port_default_font();
        break;
    default:
        break; // zero: black, transparent, 0 px, start, none
    }
    return v;
}

// The setter generators below are picked by the field column through token pasting. The num form
// casts enums, bools and uint8_t values to int32_t.
#define LV_STYLE_SETTER_DEF_num(name, type)                                                                            \
    void lv_style_set_##name(lv_style_t* style, type value) {                                                          \
        lv_style_value_t v;                                                                                            \
        lv_memzero(&v, sizeof(v));                                                                                     \
        v.num = (int32_t)value;                                                                                        \
        lv_style_set_prop(style, LV_STYLE_PROP_ID_OF_##name, v);                                                       \
    }
#define LV_STYLE_SETTER_DEF_color(name, type)                                                                          \
    void lv_style_set_##name(lv_style_t* style, type value) {                                                          \
        lv_style_value_t v;                                                                                            \
        lv_memzero(&v, sizeof(v));                                                                                     \
        v.color = value;                                                                                               \
        lv_style_set_prop(style, LV_STYLE_PROP_ID_OF_##name, v);                                                       \
    }
#define LV_STYLE_SETTER_DEF_ptr(name, type)                                                                            \
    void lv_style_set_##name(lv_style_t* style, type value) {                                                          \
        lv_style_value_t v;                                                                                            \
        lv_memzero(&v, sizeof(v));                                                                                     \
        v.ptr = (const void*)value;                                                                                    \
        lv_style_set_prop(style, LV_STYLE_PROP_ID_OF_##name, v);                                                       \
    }
// Maps each lower-case name to its id, because the setter generators receive only the name.
#define LV_STYLE_ID_ALIAS_(id, name, type, field, flags)                                                               \
    constexpr lv_style_prop_t LV_STYLE_PROP_ID_OF_##name = LV_STYLE_##id;
LV_STYLE_PROP_LIST(LV_STYLE_ID_ALIAS_)
#undef LV_STYLE_ID_ALIAS_
#define LV_STYLE_SETTER_DEF_(id, name, type, field, flags) LV_STYLE_SETTER_DEF_##field(name, type)
LV_STYLE_PROP_LIST(LV_STYLE_SETTER_DEF_)
#undef LV_STYLE_SETTER_DEF_

void lv_style_set_size(lv_style_t* style, int32_t width, int32_t height) {
    // Sets WIDTH and then HEIGHT as two separate entries.
    lv_style_set_width(style, width);
    lv_style_set_height(style, height);
}

// Sets all four sides to the same value; each side stays a separate property.
void lv_style_set_pad_all(lv_style_t* style, int32_t value) {
    lv_style_set_pad_left(style, value);
    lv_style_set_pad_right(style, value);
    lv_style_set_pad_top(style, value);
    lv_style_set_pad_bottom(style, value);
}

void lv_style_set_pad_hor(lv_style_t* style, int32_t value) {
    lv_style_set_pad_left(style, value);
    lv_style_set_pad_right(style, value);
}

void lv_style_set_pad_ver(lv_style_t* style, int32_t value) {
    lv_style_set_pad_top(style, value);
    lv_style_set_pad_bottom(style, value);
}

void lv_style_set_pad_gap(lv_style_t* style, int32_t value) {
    lv_style_set_pad_row(style, value);
    lv_style_set_pad_column(style, value);
}

// Sets left, right, top and bottom through the horizontal and vertical helpers.
void lv_style_set_margin_all(lv_style_t* style, int32_t value) {
    lv_style_set_margin_hor(style, value);
    lv_style_set_margin_ver(style, value);
}

void lv_style_set_margin_hor(lv_style_t* style, int32_t value) {
    lv_style_set_margin_left(style, value);
    lv_style_set_margin_right(style, value);
}

void lv_style_set_margin_ver(lv_style_t* style, int32_t value) {
    lv_style_set_margin_top(style, value);
    lv_style_set_margin_bottom(style, value);
}
