// Reading the manifest's JSON: number conversions, wrong types, reuse of one
// manifest for a second load, and a parse failure that changes nothing.
#include "update_manifest.h"

#include <tarn/tarn.h>

#include <gtest/gtest.h>
#include <tarn_test.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

struct Numbers {
    bool parsed = false;
    uint32_t version = 0, crc = 0;
    uint8_t target = 0;
};

Numbers parse(const std::string& json) {
    Numbers numbers;
    auto result = corvid::testing::run([&] {
        UpdateManifest* manifest = updater_manifest_alloc();
        numbers.parsed = updater_manifest_init_from_memory(manifest, (const uint8_t*)json.data(), json.size());
        numbers.version = updater_manifest_get_version(manifest);
        numbers.crc = updater_manifest_get_updater_stage_crc32(manifest);
        numbers.target = updater_manifest_get_target(manifest);
        updater_manifest_free(manifest);
    });
    EXPECT_TRUE(result.finished && !result.crash) << result.console;
    return numbers;
}

struct NumberCase {
    const char* json;
    uint32_t version;
    uint32_t crc;
    uint8_t target;
};

TEST(UpdateManifest, NumbersAreConvertedAsDocumented) {
    const NumberCase cases[] = {
        {"{\"version\": 1.9, \"updater_stage_crc32\": 3700000000, \"target\": 20}", 1, 3700000000U, 20},
        {"{\"version\": -5, \"updater_stage_crc32\": 4294967296, \"target\": 276}", 0, 0xFFFFFFFFU, 20},
        {"{\"version\": 1e300, \"updater_stage_crc32\": -0.5, \"target\": 255}", 0xFFFFFFFFU, 0, 255},
        {"{\"version\": \"1\", \"updater_stage_crc32\": [1], \"target\": null}", 0, 0, 0},
        {"{\"Version\": 1, \"UPDATER_STAGE_CRC32\": 7, \"Target\": 20}", 1, 7, 20},
    };
    for(const NumberCase& c : cases) {
        SCOPED_TRACE(c.json);
        Numbers numbers = parse(c.json);
        EXPECT_TRUE(numbers.parsed);
        EXPECT_EQ(numbers.version, c.version);
        EXPECT_EQ(numbers.crc, c.crc);
        EXPECT_EQ(numbers.target, c.target);
    }
}

TEST(UpdateManifest, SecondLoadKeepsNothingAndAFailedOneChangesNothing) {
    std::string dfu_after_second, dfu_after_failed, stage_after_failed;
    uint32_t version_after_failed = 0;
    bool second = false, failed = true;
    auto result = corvid::testing::run([&] {
        UpdateManifest* manifest = updater_manifest_alloc();
        const char* first = "{\"version\": 1, \"updater_dfu\": \"a.dfu\", \"updater_stage\": \"s\"}";
        const char* next = "{\"version\": 3, \"updater_dfu\": 12}";
        const char* broken = "{\"version\": 9, \"updater_dfu\": \"b.dfu\"";
        updater_manifest_init_from_memory(manifest, (const uint8_t*)first, strlen(first));
        second = updater_manifest_init_from_memory(manifest, (const uint8_t*)next, strlen(next));
        {
            sim::HostAllocScope host;
            dfu_after_second = tarn_string_get_cstr(updater_manifest_get_path(manifest, UpdateManifestPathDfu));
        }
        failed = updater_manifest_init_from_memory(manifest, (const uint8_t*)broken, strlen(broken));
        {
            sim::HostAllocScope host;
            dfu_after_failed = tarn_string_get_cstr(updater_manifest_get_path(manifest, UpdateManifestPathDfu));
            stage_after_failed = tarn_string_get_cstr(updater_manifest_get_path(manifest, UpdateManifestPathStage));
        }
        version_after_failed = updater_manifest_get_version(manifest);
        updater_manifest_free(manifest);
        updater_manifest_free(NULL);
    });
    ASSERT_TRUE(result.finished && !result.crash) << result.console;
    EXPECT_TRUE(second);
    EXPECT_EQ(dfu_after_second, "");
    EXPECT_FALSE(failed);
    EXPECT_EQ(dfu_after_failed, "");
    EXPECT_EQ(stage_after_failed, "");
    EXPECT_EQ(version_after_failed, 3U);
}

// The reason given for a refusal is the reader's own verdict: refused exactly when a reason is given.
TEST(UpdateManifest, RefusalsNameTheirReason) {
    struct Case {
        std::string json;
        UpdateManifestRefusalReason reason;
        size_t error_offset;
        UpdateManifestPath path;
    };
    const std::vector<Case> cases = {
        {"{\"version\": 1}", UpdateManifestRefusalNone, 0, UpdateManifestPathStage},
        {"", UpdateManifestRefusalEmpty, 0, UpdateManifestPathStage},
        {"{\"a\": \"" + std::string(UPDATE_MANIFEST_MAX_SIZE, 'x') + "\"}", UpdateManifestRefusalTooLarge, 0,
            UpdateManifestPathStage},
        {std::string("{\"version\": 1}\0", 15), UpdateManifestRefusalNulByte, 0, UpdateManifestPathStage},
        {std::string(UPDATE_MANIFEST_MAX_DEPTH + 1, '[') + std::string(UPDATE_MANIFEST_MAX_DEPTH + 1, ']'),
            UpdateManifestRefusalTooDeep, 0, UpdateManifestPathStage},
        {"{\n  \"version\": 1,\n  oops\n}", UpdateManifestRefusalNotJson, 21, UpdateManifestPathStage},
        {"{\"updater_dfu\": \"a/../b.dfu\"}", UpdateManifestRefusalLeavesFolder, 0, UpdateManifestPathDfu},
        {"{\"UPDATER_SIL_FW\": \"... \"}", UpdateManifestRefusalLeavesFolder, 0, UpdateManifestPath917},
        {"{\"updater_resources\": \"..a/b..\"}", UpdateManifestRefusalNone, 0, UpdateManifestPathStage},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.json.substr(0, 40));
        UpdateManifestRefusal refusal{};
        bool parsed = false;
        auto result = corvid::testing::run([&] {
            refusal = updater_manifest_refusal((const uint8_t*)c.json.data(), c.json.size());
            if(!c.json.empty()) {
                UpdateManifest* manifest = updater_manifest_alloc();
                parsed = updater_manifest_init_from_memory(manifest, (const uint8_t*)c.json.data(), c.json.size());
                updater_manifest_free(manifest);
            }
        });
        ASSERT_TRUE(result.finished && !result.crash) << result.console;
        EXPECT_EQ(refusal.reason, c.reason);
        EXPECT_EQ(parsed, c.reason == UpdateManifestRefusalNone);
        if(c.reason == UpdateManifestRefusalNotJson) {
            EXPECT_EQ(refusal.error_offset, c.error_offset);
        }
        if(c.reason == UpdateManifestRefusalLeavesFolder) {
            EXPECT_EQ(refusal.path, c.path);
        }
    }
    EXPECT_STREQ(updater_manifest_path_key(UpdateManifestPathDfu), "updater_dfu");
    EXPECT_STREQ(updater_manifest_path_key(UpdateManifestPath917Radio), "updater_sil_radio_fw");
    // Unknown, yet inside the enumeration's range (a value outside it is undefined in C++).
    EXPECT_EQ(updater_manifest_path_key(static_cast<UpdateManifestPath>(7)), nullptr);
}

TEST(UpdateManifest, MissingTextIsMisuse) {
    auto result = corvid::testing::run([] {
        UpdateManifest* manifest = updater_manifest_alloc();
        updater_manifest_init_from_memory(manifest, (const uint8_t*)"{}", 0);
    });
    ASSERT_TRUE(result.crash.has_value());
    EXPECT_EQ(result.crash->message, "tarn_check failed");
}

} // namespace
