#include "path.h"

#include <tarn/tarn.h>

// The white space that editors and manifests leave around paths.
static const char* const path_space = " \n\r\t";

void path_cleanup(TarnString* path) {
    tarn_check(path);
    tarn_string_trim(path, path_space);
    while(tarn_string_end_with_str(path, "/")) {
        tarn_string_left(path, tarn_string_size(path) - 1);
    }
}

void path_extract_dirname(const char* path, TarnString* dirname) {
    tarn_check(path);
    tarn_check(dirname);
    tarn_string_set_str(dirname, path);
    path_cleanup(dirname);
    const size_t slash = tarn_string_search_rchar(dirname, '/', 0);
    if(slash != TARN_STRING_FAILURE) {
        tarn_string_left(dirname, slash);
    }
}

void path_append(TarnString* path, const char* suffix) {
    tarn_check(path);
    tarn_check(suffix);
    path_cleanup(path);
    TarnString* clean_suffix = tarn_string_alloc_set_str(suffix);
    tarn_string_trim(clean_suffix, path_space);
    tarn_string_trim(clean_suffix, "/");
    tarn_string_cat_printf(path, "/%s", tarn_string_get_cstr(clean_suffix));
    tarn_string_free(clean_suffix);
}

void path_concat(const char* path, const char* suffix, TarnString* out_path) {
    tarn_check(path);
    tarn_check(suffix);
    tarn_check(out_path);
    tarn_string_set_str(out_path, path);
    path_append(out_path, suffix);
}
