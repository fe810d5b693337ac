#include "storage_path.h"

#include <stddef.h>

namespace {

bool is_separator(char c) {
    return c == '/' || c == '\\';
}

// The file system reads a path only up to its first control byte.
bool is_end(char c) {
    return static_cast<unsigned char>(c) < 0x20;
}

struct Segment {
    const char* text;
    size_t length;
};

// Takes the next name of the path, skipping separators. Dots and blanks at the end
// of a name are not part of it; a name made only of them is kept whole, because the
// file system refuses it rather than mapping it to another name.
bool next_segment(const char*& cursor, Segment& segment) {
    while(is_separator(*cursor)) cursor++;
    if(is_end(*cursor)) return false;
    const char* start = cursor;
    while(!is_end(*cursor) && !is_separator(*cursor)) cursor++;
    size_t length = static_cast<size_t>(cursor - start);
    size_t trimmed = length;
    while(trimmed > 0 && (start[trimmed - 1] == '.' || start[trimmed - 1] == ' ')) trimmed--;
    segment = {start, trimmed > 0 ? trimmed : length};
    return true;
}

bool same_segment(const Segment& a, const Segment& b) {
    if(a.length != b.length) return false;
    for(size_t i = 0; i < a.length; i++) {
        if(storage_path_fold_char(static_cast<uint8_t>(a.text[i])) !=
            storage_path_fold_char(static_cast<uint8_t>(b.text[i]))) {
            return false;
        }
    }
    return true;
}

} // namespace

extern "C" uint8_t storage_path_fold_char(uint8_t c) {
    if(c >= 'a' && c <= 'z') return static_cast<uint8_t>(c - 'a' + 'A');
    // Lower-case letters of code page 437 whose upper-case form is also in the page.
    // The others (for example 0x83, a with circumflex) have no partner to meet.
    switch(c) {
    case 0x81:
        return 0x9A; // u diaeresis
    case 0x82:
        return 0x90; // e acute
    case 0x84:
        return 0x8E; // a diaeresis
    case 0x86:
        return 0x8F; // a ring
    case 0x87:
        return 0x80; // c cedilla
    case 0x91:
        return 0x92; // ae
    case 0x94:
        return 0x99; // o diaeresis
    case 0xA4:
        return 0xA5; // n tilde
    case 0xE5:
        return 0xE4; // sigma
    case 0xED:
        return 0xE8; // phi
    default:
        return c;
    }
}

extern "C" bool storage_path_same_file(const char* path1, const char* path2) {
    const char* cursor1 = path1;
    const char* cursor2 = path2;
    Segment segment1;
    Segment segment2;
    while(true) {
        bool more1 = next_segment(cursor1, segment1);
        bool more2 = next_segment(cursor2, segment2);
        if(!more1 || !more2) return more1 == more2;
        if(!same_segment(segment1, segment2)) return false;
    }
}
