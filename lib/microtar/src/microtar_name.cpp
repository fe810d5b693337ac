// Entry names become paths under the unpacking directory; a name that could
// climb out of it (".."), name a drive or stream (":"), mean another separator
// ("\\") or hide control bytes in a file name is refused before any path is made.
#include "microtar.h"

#include <cstring>

namespace {

bool segment_is_safe(const char* segment, size_t length) {
    if(length == 0) {
        return false;
    }
    if((length == 1 && segment[0] == '.') || (length == 2 && segment[0] == '.' && segment[1] == '.')) {
        return false;
    }
    for(size_t i = 0; i < length; i++) {
        const auto c = static_cast<uint8_t>(segment[i]);
        if(c < 0x20 || c == 0x7F || c == '\\' || c == ':') {
            return false;
        }
    }
    return true;
}

} // namespace

extern "C" int mtar_name_is_safe(const char* name) {
    if(name == nullptr) {
        return 0;
    }
    while(*name == '/') {
        name++;
    }
    size_t length = strlen(name);
    if(length > 0 && name[length - 1] == '/') {
        length--; // a directory entry
    }
    if(length == 0) {
        return 0;
    }
    size_t start = 0;
    for(size_t i = 0; i <= length; i++) {
        if(i == length || name[i] == '/') {
            if(!segment_is_safe(name + start, i - start)) {
                return 0;
            }
            start = i + 1;
        }
    }
    return 1;
}
