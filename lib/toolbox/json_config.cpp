#include "json_config.h"
#include "json_nesting.h"

#include <storage/storage.h>
#include <tarn/tarn.h>

#include <cJSON.h>

// A settings file holds a handful of keys. Anything much larger is not one of ours,
// and reading it whole would take the heap; anything nested deeper than a few
// levels would take the thread's stack in the recursive parser.
#define JSON_CONFIG_MAX_SIZE (16U * 1024U)
#define JSON_CONFIG_MAX_DEPTH 8U

struct JsonConfig {
    char* file_path;
    cJSON* root;
    bool write_pending;
};

JsonConfig* json_config_alloc(void) {
    return static_cast<JsonConfig*>(calloc(1, sizeof(JsonConfig)));
}

// A fresh object that replaces a missing or unusable file when the config is freed.
static JsonConfigStatus json_config_start_empty(JsonConfig* config) {
    config->root = cJSON_CreateObject();
    config->write_pending = true;
    return JsonConfigStatusMissing;
}

static JsonConfigStatus json_config_load(JsonConfig* config, File* file) {
    const uint64_t size = storage_file_size(file);
    if(size == 0) return json_config_start_empty(config);
    if(size > JSON_CONFIG_MAX_SIZE) return JsonConfigStatusError;

    char* text = static_cast<char*>(calloc(1, static_cast<size_t>(size) + 1));
    JsonConfigStatus status = JsonConfigStatusOk;
    if(storage_file_read(file, text, static_cast<size_t>(size)) != size) {
        status = JsonConfigStatusError;
    } else {
        cJSON* root = NULL;
        if(json_nesting_within(text, static_cast<size_t>(size), JSON_CONFIG_MAX_DEPTH)) {
            root = cJSON_Parse(text);
        }
        if(cJSON_IsObject(root)) {
            config->root = root;
        } else {
            cJSON_Delete(root);
            status = json_config_start_empty(config);
        }
    }
    free(text);
    return status;
}

JsonConfigStatus json_config_open(JsonConfig* config, const char* file_path) {
    tarn_assert(config);
    tarn_assert(file_path);
    tarn_assert(config->file_path == NULL);
    config->file_path = strdup(file_path);

    Storage* storage = static_cast<Storage*>(tarn_record_open(RECORD_STORAGE));
    File* file = storage_file_alloc(storage);
    JsonConfigStatus status = JsonConfigStatusError;
    if(storage_file_open(file, file_path, FSAM_READ_WRITE, FSOM_OPEN_ALWAYS)) {
        status = json_config_load(config, file);
    }
    storage_file_close(file);
    storage_file_free(file);
    tarn_record_close(RECORD_STORAGE);
    return status;
}

JsonConfigStatus json_config_write_int(JsonConfig* config, const char* key, int value) {
    tarn_assert(config);
    tarn_assert(key);
    // A file that could not be read has no object: it must not be overwritten.
    if(!config->root) return JsonConfigStatusError;
    cJSON_DeleteItemFromObject(config->root, key);
    cJSON_AddNumberToObject(config->root, key, value);
    config->write_pending = true;
    return JsonConfigStatusOk;
}

JsonConfigStatus json_config_read_int(JsonConfig* config, const char* key, int* value, const int* default_value) {
    tarn_assert(config);
    tarn_assert(key);
    tarn_assert(value);
    if(!config->root) {
        if(default_value) *value = *default_value;
        return JsonConfigStatusError;
    }
    const cJSON* item = cJSON_GetObjectItem(config->root, key);
    if(cJSON_IsNumber(item)) {
        *value = item->valueint;
        return JsonConfigStatusOk;
    }
    if(default_value) {
        json_config_write_int(config, key, *default_value);
        *value = *default_value;
    }
    return JsonConfigStatusMissing;
}

static JsonConfigStatus json_config_write_back(JsonConfig* config) {
    Storage* storage = static_cast<Storage*>(tarn_record_open(RECORD_STORAGE));
    File* file = storage_file_alloc(storage);
    JsonConfigStatus status = JsonConfigStatusError;
    if(storage_file_open(file, config->file_path, FSAM_WRITE, FSOM_CREATE_ALWAYS)) {
        status = JsonConfigStatusOk;
        char* text = cJSON_Print(config->root);
        if(text) {
            const size_t length = strlen(text);
            if(storage_file_write(file, text, length) != length) status = JsonConfigStatusError;
            cJSON_free(text);
        }
    }
    // The close writes the file's last sectors: a failed close is a failed write.
    if(!storage_file_close(file)) status = JsonConfigStatusError;
    storage_file_free(file);
    tarn_record_close(RECORD_STORAGE);
    return status;
}

JsonConfigStatus json_config_free(JsonConfig* config) {
    tarn_assert(config);
    JsonConfigStatus status = JsonConfigStatusOk;
    if(config->write_pending && config->root) {
        status = json_config_write_back(config);
    }
    free(config->file_path);
    cJSON_Delete(config->root);
    free(config);
    return status;
}

JsonConfigStatus json_config_read_single_int(
    const char* file_path, const char* key, int* value, const int* default_value) {
    tarn_assert(value);
    JsonConfig* config = json_config_alloc();
    JsonConfigStatus status = json_config_open(config, file_path);
    if(status == JsonConfigStatusError) {
        if(default_value) *value = *default_value;
    } else {
        status = json_config_read_int(config, key, value, default_value);
    }
    json_config_free(config);
    return status;
}

JsonConfigStatus json_config_write_single_int(const char* file_path, const char* key, int value) {
    JsonConfig* config = json_config_alloc();
    if(json_config_open(config, file_path) == JsonConfigStatusError) {
        json_config_free(config);
        return JsonConfigStatusError;
    }
    json_config_write_int(config, key, value);
    return json_config_free(config);
}
