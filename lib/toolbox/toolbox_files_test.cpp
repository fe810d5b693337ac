// The utilities that work on files of a simulated card: the CRC of a whole file with
// its progress reports, judged by zlib, and the one-key JSON settings file. Also
// the misuse that must stop the system rather than go on.

#include "color.h"
#include "crc32_calc.h"
#include "json_config.h"
#include "path.h"
#include "stream/buffered_file_stream.h"
#include "stream/file_stream.h"
#include "stream/stream.h"

#include <toolbox_test_fixture.h>

#include <cJSON.h>
#include <zlib.h>

#include <string>
#include <vector>

namespace {

using toolbox_test::read_file;
using toolbox_test::write_file;

class ToolboxFilesTest : public toolbox_test::CardTest {};

void collect_progress(const uint8_t progress, void* context) {
    sim::HostAllocScope host;
    static_cast<std::vector<int>*>(context)->push_back(progress);
}

TEST_F(ToolboxFilesTest, FileCrcMatchesZlibAndReportsProgressPer512Bytes) {
    struct Case {
        size_t size;
        std::vector<int> progress;
    };
    const Case cases[] = {
        {0, {}}, {1000, {51}}, {1024, {50, 100}}, {3000, {17, 34, 51, 68, 85}},
        {200000, {}}, // progress checked by count only
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.size);
        std::string content(c.size, '\0');
        for(size_t i = 0; i < c.size; i++) content[i] = static_cast<char>(i * 31 + (i >> 9));
        uint32_t crc = 0, crc_without_callback = 0;
        uint64_t left_at = 0;
        std::vector<int> progress;
        run_ok([&](Storage* storage) {
            if(!write_file(storage, "/ext/crc.bin", content)) return;
            File* file = storage_file_alloc(storage);
            if(storage_file_open(file, "/ext/crc.bin", FSAM_READ, FSOM_OPEN_EXISTING)) {
                crc = crc32_calc_file(file, collect_progress, &progress);
                left_at = storage_file_tell(file);
                crc_without_callback = crc32_calc_file(file, nullptr, nullptr);
            }
            storage_file_free(file);
        });
        EXPECT_EQ(
            crc, static_cast<uint32_t>(::crc32(0, reinterpret_cast<const Bytef*>(content.data()), content.size())));
        EXPECT_EQ(crc_without_callback, crc);
        EXPECT_EQ(left_at, c.size);
        if(c.size == 200000) {
            EXPECT_EQ(progress.size(), 200000u / 512u);
            EXPECT_EQ(progress.back(), 99);
        } else {
            EXPECT_EQ(progress, c.progress);
        }
    }
}

// The integer under `key` in a JSON file of the card, as cJSON reads it; "missing"
// or "unparsable" otherwise.
std::string card_json_int(const std::string& text, const char* key) {
    cJSON* root = cJSON_Parse(text.c_str());
    if(!root) return "unparsable";
    const cJSON* item = cJSON_GetObjectItem(root, key);
    std::string result = cJSON_IsNumber(item) ? std::to_string(item->valueint) : "missing";
    cJSON_Delete(root);
    return result;
}

TEST_F(ToolboxFilesTest, JsonConfigReadsWritesAndReplacesBadFiles) {
    struct Case {
        const char* name;
        const char* initial; // nullptr: no file
        bool with_default;
        JsonConfigStatus status;
        int value;
        std::string file_key; // the key in the file afterwards, as cJSON reads it
    };
    const Case cases[] = {
        {"missing file, default", nullptr, true, JsonConfigStatusMissing, 7, "7"},
        {"missing file, no default", nullptr, false, JsonConfigStatusMissing, -1, "missing"},
        {"empty file", "", true, JsonConfigStatusMissing, 7, "7"},
        {"key present", "{\"brightness\": 42, \"other\": 1}", true, JsonConfigStatusOk, 42, "42"},
        {"key not a number", "{\"brightness\": \"high\"}", true, JsonConfigStatusMissing, 7, "7"},
        {"malformed", "{\"brightness\": 4", true, JsonConfigStatusMissing, 7, "7"},
        {"not an object", "[1, 2]", true, JsonConfigStatusMissing, 7, "7"},
        {"nested too deep", "{\"a\":[[[[[[[[[[1]]]]]]]]]], \"brightness\": 3}", true, JsonConfigStatusMissing, 7, "7"},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JsonConfigStatus status = JsonConfigStatusError;
        int value = -1;
        std::string file;
        run_ok([&](Storage* storage) {
            storage_common_remove(storage, "/ext/config.json");
            if(c.initial && !write_file(storage, "/ext/config.json", c.initial)) return;
            const int fallback = 7;
            status = json_config_read_single_int(
                "/ext/config.json", "brightness", &value, c.with_default ? &fallback : nullptr);
            read_file(storage, "/ext/config.json", file);
        });
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(value, c.value);
        EXPECT_EQ(card_json_int(file, "brightness"), c.file_key) << file;
    }
}

TEST_F(ToolboxFilesTest, JsonConfigWriteKeepsOtherKeysAndReadsBack) {
    JsonConfigStatus write_status = JsonConfigStatusError, read_status = JsonConfigStatusError;
    JsonConfigStatus free_status = JsonConfigStatusError;
    int value = 0, other = 0;
    size_t heap_before = 0, heap_after = 0, heap_used = 0;
    std::string file;
    run_ok([&](Storage* storage) {
        write_file(storage, "/ext/config.json", "{\"other\": 5, \"brightness\": 1}");
        heap_before = memmgr_get_free_heap();
        write_status = json_config_write_single_int("/ext/config.json", "brightness", 200);
        JsonConfig* config = json_config_alloc();
        read_status = json_config_open(config, "/ext/config.json");
        if(read_status == JsonConfigStatusOk) read_status = json_config_read_int(config, "brightness", &value, nullptr);
        json_config_read_int(config, "other", &other, nullptr);
        heap_used = heap_before - memmgr_get_free_heap();
        free_status = json_config_free(config);
        heap_after = memmgr_get_free_heap();
        read_file(storage, "/ext/config.json", file);
    });
    EXPECT_EQ(write_status, JsonConfigStatusOk);
    EXPECT_EQ(read_status, JsonConfigStatusOk);
    EXPECT_EQ(free_status, JsonConfigStatusOk);
    EXPECT_EQ(value, 200);
    EXPECT_EQ(other, 5);
    EXPECT_GT(heap_used, 0u) << "cJSON must allocate from the device heap";
    EXPECT_EQ(heap_after, heap_before) << "the config leaks";
    EXPECT_EQ(card_json_int(file, "brightness"), "200");
    EXPECT_EQ(card_json_int(file, "other"), "5");
}

TEST_F(ToolboxFilesTest, JsonConfigFileThatCannotBeUsedIsAnErrorAndStaysUntouched) {
    const std::string oversized = "{\"brightness\": 1, \"pad\": \"" + std::string(20000, 'p') + "\"}";
    JsonConfigStatus no_folder = JsonConfigStatusOk, too_big = JsonConfigStatusOk, write = JsonConfigStatusOk;
    int value = -1, value_too_big = -1;
    std::string after;
    run_ok([&](Storage* storage) {
        const int fallback = 9;
        no_folder = json_config_read_single_int("/ext/no/such/folder.json", "brightness", &value, &fallback);
        write_file(storage, "/ext/big.json", oversized);
        too_big = json_config_read_single_int("/ext/big.json", "brightness", &value_too_big, &fallback);
        write = json_config_write_single_int("/ext/big.json", "brightness", 3);
        read_file(storage, "/ext/big.json", after);
    });
    EXPECT_EQ(no_folder, JsonConfigStatusError);
    EXPECT_EQ(value, 9);
    EXPECT_EQ(too_big, JsonConfigStatusError);
    EXPECT_EQ(value_too_big, 9);
    EXPECT_EQ(write, JsonConfigStatusError);
    EXPECT_TRUE(after == oversized);
}

TEST_F(ToolboxFilesTest, JsonConfigWriteBackOnAFailingCardIsAnError) {
    JsonConfigStatus open_status = JsonConfigStatusError, free_status = JsonConfigStatusOk;
    run_ok([&](Storage* storage) {
        write_file(storage, "/ext/config.json", "{\"brightness\": 1}");
        JsonConfig* config = json_config_alloc();
        open_status = json_config_open(config, "/ext/config.json");
        json_config_write_int(config, "brightness", 2);
        sim::sd_card_slot().die_after(0);
        free_status = json_config_free(config);
    });
    EXPECT_EQ(open_status, JsonConfigStatusOk);
    EXPECT_EQ(free_status, JsonConfigStatusError);
}

TEST_F(ToolboxFilesTest, MisuseStopsTheSystem) {
    struct Case {
        const char* name;
        std::function<void(Storage*)> body;
        const char* message;
    };
    const Case cases[] = {
        {"null stream", [](Storage*) { stream_read(nullptr, nullptr, 1); }, "tarn_check failed"},
        {"file open of a buffered stream",
            [](Storage* storage) {
                file_stream_open(buffered_file_stream_alloc(storage), "/ext/x", FSAM_READ, FSOM_OPEN_EXISTING);
            },
            "tarn_check failed"},
        {"buffered sync of a file stream",
            [](Storage* storage) { buffered_file_stream_sync(file_stream_alloc(storage)); }, "tarn_check failed"},
        {"file stream without storage", [](Storage*) { file_stream_alloc(nullptr); }, "tarn_check failed"},
        {"CRC of a closed file",
            [](Storage* storage) { crc32_calc_file(storage_file_alloc(storage), nullptr, nullptr); },
            "tarn_check failed"},
        {"colour above 24 bits", [](Storage*) { color_hex_to_rgb(0x1000000); }, "tarn_check failed"},
        {"null path", [](Storage*) { path_concat(nullptr, "x", tarn_string_alloc()); }, "tarn_check failed"},
        {"config opened twice",
            [](Storage*) {
                JsonConfig* config = json_config_alloc();
                json_config_open(config, "/ext/a.json");
                json_config_open(config, "/ext/b.json");
            },
            "tarn_assert failed"},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const corvid::testing::Result result = run(c.body);
        ASSERT_TRUE(result.crash);
        EXPECT_EQ(result.crash->message, c.message);
        EXPECT_EQ(result.crash->origin, "Test");
    }
}

} // namespace
