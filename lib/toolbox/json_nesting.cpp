#include "json_nesting.h"

#include <tarn/tarn.h>

bool json_nesting_within(const char* text, size_t size, uint32_t max_depth) {
    tarn_check(text);
    uint32_t depth = 0;
    bool in_string = false;
    bool escaped = false;
    for(size_t i = 0; i < size && text[i] != '\0'; i++) {
        const char c = text[i];
        if(in_string) {
            if(escaped) {
                escaped = false;
            } else if(c == '\\') {
                escaped = true;
            } else if(c == '"') {
                in_string = false;
            }
        } else if(c == '"') {
            in_string = true;
        } else if(c == '{' || c == '[') {
            if(++depth > max_depth) return false;
        } else if((c == '}' || c == ']') && depth > 0) {
            depth--;
        }
    }
    return true;
}
