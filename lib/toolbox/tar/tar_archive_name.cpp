#include "tar_archive_name.h"

#include <microtar.h>

#include <stddef.h>

extern "C" const char* tar_archive_name_strip(const char* name) {
    for(;;) {
        if(name[0] == '/') {
            name++;
        } else if(name[0] == '.' && (name[1] == '/' || name[1] == '\0')) {
            name++;
        } else {
            return name;
        }
    }
}

extern "C" bool tar_archive_name_is_safe(const char* name) {
    if(!mtar_name_is_safe(name)) return false;

    // On top of the reader's rule: the card's file system drops dots and blanks at
    // the end of a name, so a segment such as ". ." or "..." would turn into an
    // empty name or into a step up. Such names are never meant.
    const char* segment = name;
    while(*segment == '/') segment++;
    while(*segment != '\0') {
        bool only_dots_and_blanks = true;
        const char* end = segment;
        for(; *end != '\0' && *end != '/'; end++) {
            if(*end != '.' && *end != ' ') only_dots_and_blanks = false;
        }
        if(only_dots_and_blanks) return false;
        segment = *end == '/' ? end + 1 : end;
    }
    return true;
}
