// The pointer file and the manifest loader on a card in the simulated slot: what
// each package defect returns and logs, how paths land under the manifest's folder,
// and the limits that protect the updater from hostile manifests.
#include "update_config.h"

#include <tarn/tarn.h>

#include <toolbox_test_fixture.h>
#include <zlib.h>

#include <string>
#include <vector>

namespace {

const char* const kManifestPath = "/ext/update/update.json";
const char* const kStagePath = "/ext/update/stage.bin";
const std::string kStage = "the updater stage image";

uint32_t stage_crc() {
    return (uint32_t)::crc32(0, reinterpret_cast<const Bytef*>(kStage.data()), (uInt)kStage.size());
}

std::string error_line(const std::string& message) {
    return "[E][Updater] \x1b[0m" + message + "\r\n";
}

// A manifest of a valid package with `members` in front: the first of two equal
// keys is the one read, so they override the defaults.
std::string manifest(const std::string& members) {
    return "{" + (members.empty() ? "" : members + ", ") +
           "\"version\": 1, \"target\": 20, \"updater_stage\": \"stage.bin\", \"updater_stage_crc32\": " +
           std::to_string(stage_crc()) + "}";
}

class UpdateConfigTest : public toolbox_test::CardTest {
protected:
    // Writes the files (path, content; a null content removes the file), then loads
    // `manifest_path` with a fresh config.
    corvid::testing::Result load(const std::vector<std::pair<std::string, const std::string*>>& files,
        UpdateConfigValidation& result, const std::function<void(const UpdateManifest*)>& inspect = nullptr,
        const char* manifest_path = kManifestPath) {
        return run([&](Storage* storage) {
            storage_simply_mkdir(storage, "/ext/update");
            for(const auto& [path, content] : files) {
                if(content == nullptr) {
                    storage_common_remove(storage, path.c_str());
                } else {
                    ASSERT_TRUE(toolbox_test::write_file(storage, path.c_str(), *content));
                }
            }
            UpdateConfig* config = update_config_alloc();
            result = update_config_load(config, manifest_path);
            if(inspect) inspect(update_config_get_manifest(config));
            update_config_free(config);
        });
    }
};

struct LoadCase {
    const char* name;
    std::string manifest;
    bool with_stage;
    UpdateConfigValidation result;
    std::string log; // the error line, empty for none
};

TEST_F(UpdateConfigTest, ValidationResultsAndLogLines) {
    char crc[9];
    snprintf(crc, sizeof(crc), "%08X", stage_crc());
    const std::string nested_8 = "\"x\": [[[[[[[1]]]]]]]";
    const std::string nested_9 = "\"x\": [[[[[[[[1]]]]]]]]";
    const std::string read_failed = "Failed to read manifest '/ext/update/update.json'";
    const LoadCase cases[] = {
        {"valid package", manifest(""), true, UpdateConfigValidationOK, ""},
        {"empty manifest", "", true, UpdateConfigValidationManifestInvalid, read_failed},
        {"not JSON", "version: 1", true, UpdateConfigValidationManifestInvalid, read_failed},
        {"no version", "{\"target\": 20, \"updater_stage\": \"stage.bin\"}", true,
            UpdateConfigValidationOutdatedManifestVersion, "Manifest version mismatch: expected 1, got 0"},
        {"version 2", manifest("\"version\": 2"), true, UpdateConfigValidationOutdatedManifestVersion,
            "Manifest version mismatch: expected 1, got 2"},
        {"version key in capitals", manifest("\"VERSION\": 1"), true, UpdateConfigValidationOK, ""},
        {"other target", manifest("\"target\": 21"), true, UpdateConfigValidationTargetMismatch,
            "Target mismatch: manifest for '21', device is '20'"},
        {"target plus 256", manifest("\"target\": 276"), true, UpdateConfigValidationOK, ""},
        {"no stage", "{\"version\": 1, \"target\": 20}", true, UpdateConfigValidationStageMissing,
            "Stage path is empty in manifest"},
        {"stage file missing", manifest(""), false, UpdateConfigValidationStageMissing,
            "Failed to open stage file /ext/update/stage.bin"},
        {"stage CRC wrong", manifest("\"updater_stage_crc32\": 1"), true, UpdateConfigValidationStageIntegrityError,
            "Stage /ext/update/stage.bin CRC mismatch: expected 00000001, got " + std::string(crc)},
        {"stage CRC absent", "{\"version\": 1, \"target\": 20, \"updater_stage\": \"stage.bin\"}", true,
            UpdateConfigValidationStageIntegrityError,
            "Stage /ext/update/stage.bin CRC mismatch: expected 00000000, got " + std::string(crc)},
        // Limits against hostile manifests.
        {"64 KiB", manifest("") + std::string(65536 - manifest("").size(), ' '), true, UpdateConfigValidationOK, ""},
        {"above 64 KiB", manifest("") + std::string(65537 - manifest("").size(), ' '), true,
            UpdateConfigValidationManifestInvalid, read_failed},
        {"nested 8 deep", manifest(nested_8), true, UpdateConfigValidationOK, ""},
        {"nested 9 deep", manifest(nested_9), true, UpdateConfigValidationManifestInvalid, read_failed},
        {"nested 30000 deep", manifest("\"x\": " + std::string(30000, '[')), true,
            UpdateConfigValidationManifestInvalid, read_failed},
        {"brackets inside strings", manifest("\"update_name\": \"[[[[[[[[[[{{{{{{{{{{\""), true,
            UpdateConfigValidationOK, ""},
        {"parent folder", manifest("\"updater_dfu\": \"../other/firmware.dfu\""), true,
            UpdateConfigValidationManifestInvalid, read_failed},
        {"parent folder inside", manifest("\"updater_resources\": \"res/../../x.tar\""), true,
            UpdateConfigValidationManifestInvalid, read_failed},
        {"parent folder with backslash", manifest("\"updater_sil_fw\": \"..\\\\fw.rps\""), true,
            UpdateConfigValidationManifestInvalid, read_failed},
        {"dots the card folds to ..", manifest("\"updater_stage\": \".../stage.bin\""), true,
            UpdateConfigValidationManifestInvalid, read_failed},
        {"dots inside a name", manifest("\"updater_dfu\": \"firmware..dfu\""), true, UpdateConfigValidationOK, ""},
        // Checked in the form the path is used in: trimmed, and ended at a control
        // byte as the card ends a name.
        {"parent folder behind a tab", manifest("\"updater_dfu\": \"\\t../firmware.dfu\""), true,
            UpdateConfigValidationManifestInvalid, read_failed},
        {"parent folder before a line feed", manifest("\"updater_resources\": \"..\\n\""), true,
            UpdateConfigValidationManifestInvalid, read_failed},
        {"parent folder before a control byte", manifest("\"updater_sil_fw\": \"..\\u0001/fw.rps\""), true,
            UpdateConfigValidationManifestInvalid, read_failed},
        {"blanks around a name", manifest("\"updater_dfu\": \"\\t firmware.dfu\\n\""), true, UpdateConfigValidationOK,
            ""},
        // cJSON takes a NUL byte for white space and parses on; the depth guard
        // would stop there.
        {"NUL byte before deep nesting", std::string(1, '\0') + std::string(900, '[') + "1" + std::string(900, ']'),
            true, UpdateConfigValidationManifestInvalid, read_failed},
        {"NUL byte after the object", manifest("") + std::string(1, '\0'), true, UpdateConfigValidationManifestInvalid,
            read_failed},
    };
    for(const LoadCase& c : cases) {
        SCOPED_TRACE(c.name);
        UpdateConfigValidation result = UpdateConfigValidationUnspecifiedError;
        const std::string* stage = c.with_stage ? &kStage : nullptr;
        auto run_result = load({{kManifestPath, &c.manifest}, {kStagePath, stage}}, result);
        ASSERT_TRUE(run_result.finished && !run_result.crash) << run_result.console;
        EXPECT_EQ(result, c.result);
        if(c.log.empty()) {
            EXPECT_EQ(run_result.console.find("[E][Updater]"), std::string::npos) << run_result.console;
        } else {
            EXPECT_NE(run_result.console.find(error_line(c.log)), std::string::npos) << run_result.console;
        }
    }
}

TEST_F(UpdateConfigTest, MissingManifest) {
    UpdateConfigValidation result = UpdateConfigValidationOK;
    auto run_result = load({}, result, nullptr, "/ext/update/missing.json");
    ASSERT_TRUE(run_result.finished) << run_result.console;
    EXPECT_EQ(result, UpdateConfigValidationManifestPathInvalid);
    EXPECT_NE(
        run_result.console.find(error_line("Failed to open manifest '/ext/update/missing.json'")), std::string::npos);
}

TEST_F(UpdateConfigTest, PathsLandUnderTheManifestFolder) {
    const std::string text =
        manifest("\"updater_dfu\": \"/firmware.dfu\", \"updater_resources\": \" res/ \", \"updater_sil_fw\": 5, "
                 "\"updater_sil_radio_fw\": null, \"update_name\": \"name/x\"");
    UpdateConfigValidation result = UpdateConfigValidationUnspecifiedError;
    std::vector<std::string> paths;
    std::string name;
    auto run_result = load({{kManifestPath, &text}, {kStagePath, &kStage}}, result, [&](const UpdateManifest* m) {
        sim::HostAllocScope host;
        for(int path = UpdateManifestPathStage; path <= UpdateManifestPathDfu; path++) {
            paths.push_back(tarn_string_get_cstr(updater_manifest_get_path(m, (UpdateManifestPath)path)));
        }
        EXPECT_EQ(updater_manifest_get_path(m, (UpdateManifestPath)5), nullptr);
        name = tarn_string_get_cstr(m->update_name);
    });
    ASSERT_TRUE(run_result.finished && !run_result.crash) << run_result.console;
    EXPECT_EQ(result, UpdateConfigValidationOK);
    EXPECT_EQ(paths,
        (std::vector<std::string>{"/ext/update/stage.bin", "/ext/update/res", "", "", "/ext/update/firmware.dfu"}));
    EXPECT_EQ(name, "name/x");
    EXPECT_NE(run_result.console.find("[I][Updater] \x1b[0mUpdater stage from manifest: /ext/update/stage.bin\r\n"),
        std::string::npos);
}

struct PointerCase {
    const char* name;
    const std::string* content; // null: no pointer file
    bool ok;
    std::string path;
    std::string log;
};

TEST_F(UpdateConfigTest, PointerFile) {
    const std::string plain = "/ext/update/update.json";
    const std::string line_feed = plain + "\n";
    const std::string long_path = "/ext/" + std::string(295, 'p');
    const std::string empty;
    const PointerCase cases[] = {
        {"plain path", &plain, true, plain, ""},
        {"trailing line feed stays", &line_feed, true, line_feed, ""},
        {"300 bytes give the first 255", &long_path, true, long_path.substr(0, 255), ""},
        {"empty file", &empty, false, "", "Ptr read failed: OK, Bytes: 0"},
        {"no pointer file", nullptr, false, "", "Ptr open failed: /ext/.sys_update.txt, Err: file/dir not exist"},
    };
    for(const PointerCase& c : cases) {
        SCOPED_TRACE(c.name);
        bool ok = !c.ok;
        std::string path = "unchanged";
        auto result = run([&](Storage* storage) {
            if(c.content != nullptr) {
                ASSERT_TRUE(toolbox_test::write_file(storage, UPDATE_CONFIG_POINTER_PATH, *c.content));
            } else {
                storage_common_remove(storage, UPDATE_CONFIG_POINTER_PATH);
            }
            TarnString* out = tarn_string_alloc_set_str("stale");
            ok = update_config_read_pointer_file(storage, out);
            {
                sim::HostAllocScope host;
                path = tarn_string_get_cstr(out);
            }
            tarn_string_free(out);
        });
        ASSERT_TRUE(result.finished && !result.crash) << result.console;
        EXPECT_EQ(ok, c.ok);
        EXPECT_EQ(path, c.path);
        if(!c.log.empty()) {
            EXPECT_NE(result.console.find(error_line(c.log)), std::string::npos) << result.console;
        }
    }
}

} // namespace
