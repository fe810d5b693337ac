#!/usr/bin/env python3
"""Regenerates the five 1-bit fonts of the GUI from the misc-fixed X11 bitmap fonts.

The glyphs come from the public-domain misc-fixed fonts that Debian ships in xfonts-base
(/usr/share/fonts/X11/misc/*.pcf.gz). This script reads the PCF files itself (no font tools
needed), keeps the character set each font needs, trims every glyph to its ink, fits it to the
font's line height and base line, adds the few symbols the source lacks, and writes one C++
source per font in the graphics library's "fmt_txt" format (1 bit per pixel, plain bitmaps).

    python3 lib/lvgl_addons/fonts/make_fonts.py [--misc DIR] [--out DIR]

The generated sources are committed; run this only to change a font.
"""

import argparse
import gzip
import os
import struct
import sys

# ---------------------------------------------------------------------------------------------
# PCF reader (the X11 "portable compiled format": a table of contents, then typed tables, each
# starting with its own format word that gives byte order, bit order and row padding).

PCF_PROPERTIES = 1 << 0
PCF_ACCELERATORS = 1 << 1
PCF_METRICS = 1 << 2
PCF_BITMAPS = 1 << 3
PCF_BDF_ENCODINGS = 1 << 5
PCF_BDF_ACCELERATORS = 1 << 8

PCF_COMPRESSED_METRICS = 0x100
PCF_GLYPH_PAD_MASK = 3
PCF_BYTE_MASK = 1 << 2  # most significant byte first
PCF_BIT_MASK = 1 << 3  # most significant bit first
PCF_SCAN_UNIT_MASK = 3 << 4


class Reader:
    def __init__(self, data, offset):
        self.data = data
        self.pos = offset
        self.fmt = struct.unpack_from("<I", data, offset)[0]
        self.pos += 4
        self.big = bool(self.fmt & PCF_BYTE_MASK)

    def _get(self, code, size):
        value = struct.unpack_from((">" if self.big else "<") + code, self.data, self.pos)[0]
        self.pos += size
        return value

    def i32(self):
        return self._get("i", 4)

    def i16(self):
        return self._get("h", 2)

    def u16(self):
        return self._get("H", 2)

    def u8(self):
        value = self.data[self.pos]
        self.pos += 1
        return value


class Glyph:
    def __init__(self, lsb, rsb, width, ascent, descent):
        self.lsb, self.rsb, self.width, self.ascent, self.descent = lsb, rsb, width, ascent, descent
        self.rows = []  # list of strings of '#' and '.', top row first, (rsb - lsb) wide


class PcfFont:
    def __init__(self, path):
        with gzip.open(path, "rb") if path.endswith(".gz") else open(path, "rb") as f:
            data = f.read()
        if data[:4] != b"\x01fcp":
            raise ValueError(f"{path}: not a PCF file")
        count = struct.unpack_from("<i", data, 4)[0]
        tables = {}
        for i in range(count):
            kind, fmt, size, offset = struct.unpack_from("<IIII", data, 8 + 16 * i)
            tables[kind] = offset
        self.properties = self._properties(data, tables[PCF_PROPERTIES])
        self.glyphs = self._metrics(data, tables[PCF_METRICS])
        self._bitmaps(data, tables[PCF_BITMAPS])
        self.encoding = self._encodings(data, tables[PCF_BDF_ENCODINGS])
        self.ascent, self.descent = self._accelerators(data, tables.get(PCF_BDF_ACCELERATORS,
                                                                         tables.get(PCF_ACCELERATORS)))

    @staticmethod
    def _accelerators(data, offset):
        r = Reader(data, offset)
        r.pos += 8  # the font's flags (overlap, constant metrics, ...), not needed here
        return r.i32(), r.i32()

    @staticmethod
    def _properties(data, offset):
        r = Reader(data, offset)
        n = r.i32()
        raw = []
        for _ in range(n):
            name, is_string, value = r.i32(), r.u8(), r.i32()
            raw.append((name, is_string, value))
        if n & 3:
            r.pos += 4 - (n & 3)
        size = r.i32()
        strings = data[r.pos:r.pos + size]

        def text(at):
            return strings[at:strings.index(b"\0", at)].decode("latin-1")

        return {text(name): (text(value) if is_string else value) for name, is_string, value in raw}

    @staticmethod
    def _metrics(data, offset):
        r = Reader(data, offset)
        glyphs = []
        if r.fmt & PCF_COMPRESSED_METRICS:
            for _ in range(r.i16()):
                lsb, rsb, width, ascent, descent = (r.u8() - 0x80 for _ in range(5))
                glyphs.append(Glyph(lsb, rsb, width, ascent, descent))
        else:
            for _ in range(r.i32()):
                lsb, rsb, width, ascent, descent = (r.i16() for _ in range(5))
                r.u16()
                glyphs.append(Glyph(lsb, rsb, width, ascent, descent))
        return glyphs

    def _bitmaps(self, data, offset):
        r = Reader(data, offset)
        if not r.fmt & PCF_BIT_MASK:
            raise ValueError("only fonts stored most significant bit first are read")
        if (r.fmt & PCF_SCAN_UNIT_MASK) and not r.big:
            raise ValueError("byte-swapped scan units are not read")
        n = r.i32()
        offsets = [r.i32() for _ in range(n)]
        sizes = [r.i32() for _ in range(4)]
        base = r.pos
        pad = 1 << (r.fmt & PCF_GLYPH_PAD_MASK)
        for glyph, at in zip(self.glyphs, offsets):
            w = glyph.rsb - glyph.lsb
            h = glyph.ascent + glyph.descent
            stride = ((w + 7) // 8 + pad - 1) // pad * pad
            for y in range(h):
                row = data[base + at + y * stride:base + at + (y + 1) * stride]
                glyph.rows.append("".join("#" if row[x // 8] & (0x80 >> (x % 8)) else "." for x in range(w)))
        del sizes

    @staticmethod
    def _encodings(data, offset):
        r = Reader(data, offset)
        min2, max2, min1, max1, _default = (r.i16() for _ in range(5))
        table = {}
        for b1 in range(min1, max1 + 1):
            for b2 in range(min2, max2 + 1):
                index = r.u16()
                if index != 0xFFFF:
                    table[(b1 << 8) | b2] = index
        return table


# ---------------------------------------------------------------------------------------------
# Glyphs as the fonts keep them: an ink box placed relative to the pen and the base line.

class Cell:
    """One glyph: advance, ink rows (top first) and the ink box's place (ofs_y: bottom above base)."""

    def __init__(self, advance, rows, ofs_x, ofs_y):
        self.advance, self.rows, self.ofs_x, self.ofs_y = advance, rows, ofs_x, ofs_y

    @property
    def box_w(self):
        return len(self.rows[0]) if self.rows else 0

    @property
    def box_h(self):
        return len(self.rows)


def trimmed(glyph):
    """The glyph cut to its ink (an empty box when it has none)."""
    rows = glyph.rows
    ink = [y for y, row in enumerate(rows) if "#" in row]
    if not ink:
        return Cell(glyph.width, [], 0, 0)
    top, bottom = ink[0], ink[-1]
    cols = [x for x in range(len(rows[0])) if any(row[x] == "#" for row in rows)]
    left, right = cols[0], cols[-1]
    kept = [row[left:right + 1] for row in rows[top:bottom + 1]]
    # Row y of the source is (ascent - 1 - y) rows above the base line.
    ofs_y = glyph.ascent - 1 - bottom
    return Cell(glyph.width, kept, glyph.lsb + left, ofs_y)


def drawn(advance, picture, ofs_x, ofs_y):
    """A glyph drawn here by hand, given as rows of '#' and '.'."""
    rows = [line.strip() for line in picture.strip().splitlines()]
    return Cell(advance, rows, ofs_x, ofs_y)


def squashed(cell, room):
    """Drops rows above the base line until the glyph fits under `room`: each time the row that
    differs least from the row below it (a repeated row first), so stems get shorter and the
    shape stays."""
    rows = list(cell.rows)
    while cell.ofs_y + len(rows) > room:
        # Rows that lie above the base line: indices 0 .. len - 1 - max(0, -ofs_y).
        last = len(rows) - 1 - max(0, -cell.ofs_y)

        def cost(i):
            below = rows[i + 1] if i + 1 < len(rows) else rows[i - 1]
            diff = sum(a != b for a, b in zip(rows[i], below))
            return (diff, abs(i - last / 2))

        drop = min(range(0, last + 1), key=cost)
        del rows[drop]
    return Cell(cell.advance, rows, cell.ofs_x, cell.ofs_y)


def fit(cell, line_height, base_line, code, squash=False, lift=False):
    """Moves a glyph into the line [-base_line, line_height - base_line) or fails loudly."""
    if not cell.rows:
        return cell
    if lift and cell.ofs_y < -base_line:
        cell = Cell(cell.advance, cell.rows, cell.ofs_x, -base_line)
    top = cell.ofs_y + cell.box_h  # rows above the base line, exclusive
    room = line_height - base_line
    if top > room and squash:
        cell = squashed(cell, room)
        top = cell.ofs_y + cell.box_h
    if top > room:
        raise ValueError(f"U+{code:04X} is {top - room} row(s) taller than the line")
    if cell.ofs_y < -base_line:
        raise ValueError(f"U+{code:04X} reaches {-base_line - cell.ofs_y} row(s) below the line")
    return cell


# Symbols that 6x10 lacks, drawn in its style (pen-relative, base line 0).
TRIANGLE_RIGHT_OPEN_6 = drawn(6, """
    #...
    ##..
    #.#.
    #..#
    #.#.
    ##..
    #...
""", 1, 0)
TRIANGLE_LEFT_OPEN_6 = drawn(6, """
    ...#
    ..##
    .#.#
    #..#
    .#.#
    ..##
    ...#
""", 1, 0)
TRIANGLE_RIGHT_FILLED_6 = drawn(6, """
    #...
    ##..
    ###.
    ####
    ###.
    ##..
    #...
""", 1, 0)


# ---------------------------------------------------------------------------------------------
# The fonts: name, source file, metrics, characters and the hand-drawn additions.

ASCII = list(range(0x20, 0x7F))
FONTS = [
    {
        "name": "lv_font_tiny_6",
        "source": "4x6.pcf.gz",
        "line_height": 5,
        "base_line": 1,
        "codes": list(range(0x20, 0x80)),
        "extra": {},
        # The source's capitals are 5 rows high; the line keeps 4 above the base line.
        "squash": True,
    },
    {
        "name": "lv_font_tiny5_8",
        "source": "5x7.pcf.gz",
        "line_height": 7,
        "base_line": 1,
        "codes": ASCII + [0x221E, 0x25B6, 0x25B9, 0x25C3],
        "extra": {},
    },
    {
        "name": "lv_font_ark_regular_10",
        "source": "6x10.pcf.gz",
        "line_height": 10,
        "base_line": 2,
        "codes": ASCII + [0x25B6, 0x25B9, 0x25C3],
        "extra": {0x25B6: TRIANGLE_RIGHT_FILLED_6, 0x25B9: TRIANGLE_RIGHT_OPEN_6, 0x25C3: TRIANGLE_LEFT_OPEN_6},
    },
    {
        "name": "lv_font_ark_regular_20",
        "source": "10x20.pcf.gz",
        "line_height": 20,
        "base_line": 4,
        "codes": ASCII + [0x25B6, 0x25B9, 0x25C3],
        "extra": {},
    },
    {
        "name": "lv_font_ark_numerals_regular_10",
        "source": "6x10.pcf.gz",
        "line_height": 7,
        "base_line": 0,
        "codes": list(range(0x30, 0x3B)) + [0x68, 0x6D],
        "extra": {},
        # Nothing goes below the base line: the colon's lower dot sits on it.
        "lift": True,
    },
]


def cells_of(spec, misc_dir):
    font = PcfFont(os.path.join(misc_dir, spec["source"]))
    cells = {}
    for code in spec["codes"]:
        if code in spec["extra"]:
            cell = spec["extra"][code]
        elif code in font.encoding:
            cell = trimmed(font.glyphs[font.encoding[code]])
        elif code == 0x7F:
            # DEL has no picture in the source: it takes the space of a blank.
            cell = Cell(font.glyphs[font.encoding[0x20]].width, [], 0, 0)
        else:
            raise ValueError(f"{spec['source']} has no U+{code:04X} and nothing is drawn for it")
        cells[code] = fit(cell, spec["line_height"], spec["base_line"], code, spec.get("squash", False),
                           spec.get("lift", False))
    return font, cells


def ranges_of(codes):
    """Consecutive runs of code points, as (first, count)."""
    runs = []
    for code in codes:
        if runs and runs[-1][0] + runs[-1][1] == code:
            runs[-1][1] += 1
        else:
            runs.append([code, 1])
    return runs


def emit(spec, cells):
    name = spec["name"]
    runs = ranges_of(sorted(cells))
    # Long runs become one "format 0 tiny" map each; short runs are gathered in one sparse map.
    # Glyph ids follow the maps in this order.
    dense = [r for r in runs if r[1] >= 4]
    sparse_codes = [c for r in runs if r[1] < 4 for c in range(r[0], r[0] + r[1])]
    ordered = [c for r in dense for c in range(r[0], r[0] + r[1])] + sparse_codes

    bitmap = []
    glyphs = []
    for code in ordered:
        cell = cells[code]
        bits = "".join(cell.rows)
        start = len(bitmap)
        for i in range(0, len(bits), 8):
            chunk = bits[i:i + 8].ljust(8, ".")
            bitmap.append(sum(0x80 >> j for j, ch in enumerate(chunk) if ch == "#"))
        label = chr(code) if 0x21 <= code < 0x7F and chr(code) != "\\" else f"U+{code:04X}"
        glyphs.append(f"    {{{start}, {cell.advance * 16}, {cell.box_w}, {cell.box_h}, {cell.ofs_x}, "
                      f"{cell.ofs_y}}}, // {label}")

    cmaps = []
    glyph_id = 1
    for first, count in dense:
        cmaps.append(f"    {{0x{first:04X}, {count}, {glyph_id}, nullptr, nullptr, 0, "
                     f"LV_FONT_FMT_TXT_CMAP_FORMAT0_TINY}},")
        glyph_id += count

    out = [
        f"// {name}: generated by make_fonts.py from the misc-fixed font {spec['source']}",
        "// (public domain, Debian package xfonts-base). Do not edit; regenerate instead.",
        f"// Line height {spec['line_height']}, base line {spec['base_line']}, {len(ordered)} characters, "
        "1 bit per pixel.",
        '#include "lv_fonts.h"',
        "",
        "namespace {",
        "",
        "const uint8_t kBitmap[] = {",
    ]
    for i in range(0, len(bitmap), 16):
        out.append("    " + ", ".join(f"0x{b:02X}" for b in bitmap[i:i + 16]) + ",")
    out += ["};", "", "// Glyph id 0 is reserved; the others follow the character maps below.",
            "const lv_font_fmt_txt_glyph_dsc_t kGlyphs[] = {", "    {0, 0, 0, 0, 0, 0},"]
    out += glyphs
    out += ["};", ""]
    if sparse_codes:
        first = sparse_codes[0]
        out.append("const uint16_t kSparse[] = {" + ", ".join(f"0x{c - first:04X}" for c in sparse_codes) + "};")
        out.append("")
        cmaps.append(f"    {{0x{first:04X}, {sparse_codes[-1] - first + 1}, {glyph_id}, kSparse, nullptr, "
                     f"{len(sparse_codes)}, LV_FONT_FMT_TXT_CMAP_SPARSE_TINY}},")
    out += ["const lv_font_fmt_txt_cmap_t kCmaps[] = {"] + cmaps + ["};", ""]
    out += [
        "const lv_font_fmt_txt_dsc_t kDsc = {",
        f"    kBitmap, kGlyphs, kCmaps, nullptr, 0, {len(cmaps)}, 1, 0, LV_FONT_FMT_TXT_PLAIN,",
        "};",
        "",
        "} // namespace",
        "",
        f"extern \"C\" const lv_font_t {name} = {{",
        "    lv_font_get_glyph_dsc_fmt_txt,",
        "    lv_font_get_bitmap_fmt_txt,",
        "    nullptr,",
        f"    {spec['line_height']},",
        f"    {spec['base_line']},",
        "    LV_FONT_SUBPX_NONE,",
        "    0,",
        "    -1,",
        "    1,",
        "    &kDsc,",
        "    nullptr,",
        "    nullptr,",
        "};",
        "",
    ]
    return "\n".join(out)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--misc", default="/usr/share/fonts/X11/misc")
    parser.add_argument("--out", default=os.path.dirname(os.path.abspath(__file__)))
    parser.add_argument("--show", help="print the glyphs of one font instead of writing sources")
    args = parser.parse_args()
    for spec in FONTS:
        font, cells = cells_of(spec, args.misc)
        if args.show == spec["name"]:
            for code in sorted(cells):
                cell = cells[code]
                print(f"U+{code:04X} adv {cell.advance} box {cell.box_w}x{cell.box_h} "
                      f"ofs {cell.ofs_x},{cell.ofs_y}")
                for row in cell.rows:
                    print("   ", row)
            continue
        if args.show:
            continue
        path = os.path.join(args.out, spec["name"] + ".cpp")
        with open(path, "w") as f:
            f.write(emit(spec, cells))
        print(f"wrote {path}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
