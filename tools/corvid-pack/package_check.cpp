#include "package_check.h"

#include <card_format.h>
#include <card_session.h>

#include <toolbox/crc32_calc.h>
#include <dfu_file/dfu_file.h>
#include <microtar.h>
#include <toolbox/path.h>
#include <sim_flash.h>
#include <sim_kernel.h>
#include <tarn/tarn.h>
#include <tarn_hal/tarn_hal_flash.h>
#include <tarn_hal/tarn_hal_version.h>
#include <toolbox/tar/tar_archive.h>
#include <update_config.h>
#include <update_manifest.h>
#include <update_task.h>

#include <cJSON.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <set>

namespace corvid_pack {

namespace fs = std::filesystem;
using corvid_card::CardFiles;
using corvid_card::host;

namespace {

// Where a package given by its manifest goes on the check's card.
constexpr const char* kCardPackageDir = "/ext/update/package";
// The check's own scratch folder for unpacking the resources.
constexpr const char* kScratchDir = "/ext/.corvid-pack-check";

std::string hex32(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof(text), "0x%08X", value);
    return text;
}

std::string hex64(uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof(text), "0x%08llX", static_cast<unsigned long long>(value));
    return text;
}

std::string hex16(uint16_t value) {
    char text[16];
    std::snprintf(text, sizeof(text), "0x%04X", value);
    return text;
}

// Findings are host memory; every change to them goes through host().
class Findings {
public:
    explicit Findings(CheckReport& report) : report_(report) {}
    void ok(const std::string& text) { add(Severity::Ok, text); }
    void warning(const std::string& text) { add(Severity::Warning, text); }
    void problem(const std::string& text) { add(Severity::Problem, text); }

private:
    void add(Severity severity, const std::string& text) {
        host([&] { report_.findings.push_back(Finding{severity, text}); });
    }
    CheckReport& report_;
};

struct Context {
    Storage* storage;
    CardFiles* files;
    Findings* findings;
    const CheckOptions* options;
};

void report_progress(const Context& context, const std::string& label, uint64_t done, uint64_t total) {
    if(context.options->progress) host([&] { context.options->progress(label, done, total); });
}

/* ---- the manifest ---- */

// Why the device's manifest reader refused the text, in words. Runs on the device
// side (the reader allocates there); `text` is host memory that it only reads.
std::string explain_manifest_refusal(const std::vector<uint8_t>& text) {
    const UpdateManifestRefusal refusal = updater_manifest_refusal(text.data(), text.size());
    std::string reason;
    host([&] {
        switch(refusal.reason) {
        case UpdateManifestRefusalEmpty:
            reason = "the manifest is empty";
            break;
        case UpdateManifestRefusalTooLarge:
            reason = "the manifest has " + std::to_string(text.size()) + " bytes; the device reads at most " +
                     std::to_string(UPDATE_MANIFEST_MAX_SIZE);
            break;
        case UpdateManifestRefusalNulByte:
            reason = "the manifest holds a NUL byte, which JSON text never does";
            break;
        case UpdateManifestRefusalTooDeep:
            reason = "the manifest nests deeper than the " + std::to_string(UPDATE_MANIFEST_MAX_DEPTH) +
                     " levels the device takes";
            break;
        case UpdateManifestRefusalNotJson: {
            size_t line = 1;
            size_t column = 1;
            for(size_t i = 0; i < refusal.error_offset && i < text.size(); i++) {
                if(text[i] == '\n') {
                    line++;
                    column = 1;
                } else {
                    column++;
                }
            }
            reason = "the manifest is not valid JSON (error at line " + std::to_string(line) + ", column " +
                     std::to_string(column) + ")";
            break;
        }
        case UpdateManifestRefusalLeavesFolder: {
            const char* key = updater_manifest_path_key(refusal.path);
            // The value is quoted as the user wrote it; the reader has judged it already.
            const std::string json(text.begin(), text.end());
            cJSON* root = cJSON_ParseWithLength(json.data(), json.size());
            const cJSON* item = cJSON_GetObjectItem(root, key);
            const std::string value = cJSON_IsString(item) ? item->valuestring : "";
            cJSON_Delete(root);
            reason = "\"" + std::string(key) + "\" names \"" + value +
                     "\", a path that leaves the package's folder (\"..\")";
            break;
        }
        case UpdateManifestRefusalNone:
            reason = "the device's manifest reader refuses it";
            break;
        }
    });
    return reason;
}

// A package's component files, as the worker takes them after the manifest stage:
// main firmware, co-processor network image, application image, resources (the
// manifest's path values from UpdateManifestPathDfu down).
const char* component_name(UpdateManifestPath path) {
    switch(path) {
    case UpdateManifestPathDfu:
        return "main firmware";
    case UpdateManifestPath917Radio:
        return "co-processor network image";
    case UpdateManifestPath917:
        return "co-processor application image";
    case UpdateManifestPathResources:
        return "resources archive";
    case UpdateManifestPathStage:
        break;
    }
    return "updater stage";
}

std::string manifest_string(const UpdateManifest* manifest, UpdateManifestPath path) {
    const char* text = tarn_string_get_cstr(updater_manifest_get_path(manifest, path));
    std::string result;
    host([&] { result = text; });
    return result;
}

/* ---- the main firmware ---- */

// The walk's page callback has no context: the check counts in these (one check at a time).
struct WalkCount {
    uint64_t pages = 0;
    uint64_t bytes = 0;
    std::vector<uint32_t>* refused = nullptr; // host memory
};
WalkCount walk_count;

bool count_page(uint8_t, const uint8_t*, uint16_t length) {
    walk_count.pages++;
    walk_count.bytes += length;
    return true;
}

bool flash_address(size_t address) {
    // The update worker's own boundary check decides; the check only notes refusals.
    const bool accepted = check_address_boundaries(address);
    if(!accepted) host([&] { walk_count.refused->push_back(static_cast<uint32_t>(address)); });
    return accepted;
}

struct ProgressContext {
    const Context* context;
    const char* label;
};

void percent_progress(const uint8_t percent, void* raw) {
    auto* progress = static_cast<ProgressContext*>(raw);
    report_progress(*progress->context, progress->label, percent, 100);
}

// Why the device's header check refused the file, from its raw prefix and suffix.
std::string dfu_header_refusal(const std::vector<uint8_t>& file) {
    if(file.size() < sizeof(DfuPrefix) + sizeof(DfuSuffix)) return "the file is too short to be a DfuSe file";
    DfuPrefix prefix;
    DfuSuffix suffix;
    std::memcpy(&prefix, file.data(), sizeof(prefix));
    std::memcpy(&suffix, file.data() + file.size() - sizeof(suffix), sizeof(suffix));
    std::vector<std::string> reasons;
    if(std::memcmp(prefix.szSignature, DFU_SIGNATURE, 5) != 0) reasons.push_back("it does not start with \"DfuSe\"");
    if(prefix.bVersion != 1) reasons.push_back("its DfuSe version is " + std::to_string(prefix.bVersion) + ", not 1");
    if(prefix.DFUImageSize != file.size() - DFU_SUFFIX_LENGTH) {
        reasons.push_back("its image size field says " + std::to_string(prefix.DFUImageSize) + " bytes, not " +
                          std::to_string(file.size() - DFU_SUFFIX_LENGTH));
    }
    if(prefix.bTargets == 0) reasons.push_back("it has no targets");
    if(suffix.bLength != DFU_SUFFIX_LENGTH) reasons.push_back("its suffix length is " + std::to_string(suffix.bLength));
    if(suffix.bcdDFU != DFU_BCD_DFU) reasons.push_back("its bcdDFU is " + hex16(suffix.bcdDFU) + ", not 0x011A");
    if(suffix.ucDfuSignature_U != 'U' || suffix.ucDfuSignature_F != 'F' || suffix.ucDfuSignature_D != 'D') {
        reasons.push_back("its suffix lacks the \"UFD\" signature");
    }
    if(suffix.idVendor != tal_dfu_params.vendor || suffix.idProduct != tal_dfu_params.product ||
        suffix.bcdDevice != tal_dfu_params.device) {
        reasons.push_back("it is for device " + hex16(suffix.idVendor) + ":" + hex16(suffix.idProduct) + " version " +
                          hex16(suffix.bcdDevice) + "; the device takes " + hex16(tal_dfu_params.vendor) + ":" +
                          hex16(tal_dfu_params.product) + " version " + hex16(tal_dfu_params.device));
    }
    if(reasons.empty()) return "the device's header check refuses it";
    std::string text;
    for(size_t i = 0; i < reasons.size(); i++) text += (i == 0 ? "" : "; ") + reasons[i];
    return text;
}

// Why the device's DFU walk stopped, in words.
std::string walk_refusal(const DfuWalkReport& walk) {
    const uint64_t first = walk.element.dwElementAddress;
    const uint64_t end = first + walk.element.dwElementSize;
    const std::string element = "the element at " + hex32(walk.element.dwElementAddress) + " (" +
                                std::to_string(walk.element.dwElementSize) + " bytes, to " + hex64(end) + ")";
    const std::string writable = "the flash the device writes (" + hex64(tarn_hal_flash_get_base()) + " to " +
                                 hex64(dfu_file_writable_end()) + ")";
    switch(walk.fault) {
    case DfuWalkFaultUnaligned:
        return element + " does not start on a " + std::to_string(tarn_hal_flash_get_page_size() / 1024) +
               " KiB flash page boundary";
    case DfuWalkFaultAddressRefused:
    case DfuWalkFaultNotWritable:
        return element + " does not fit " + writable;
    case DfuWalkFaultPastImage:
        return walk.element.dwElementSize != 0 ? element + " runs past the end of the file's image"
                                               : "a target or element header runs past the end of the file's image";
    case DfuWalkFaultBlockRefused:
        return element + " was refused while it was written";
    case DfuWalkFaultRead:
        return "the file could not be read to its end";
    case DfuWalkFaultNone:
        break;
    }
    return "the device's DFU walk refuses it";
}

void check_firmware(const Context& context, const std::string& path) {
    Findings& findings = *context.findings;
    File* file = storage_file_alloc(context.storage);
    if(!storage_file_open(file, path.c_str(), FSAM_READ, FSOM_OPEN_EXISTING)) {
        findings.problem("the main firmware " + path + " does not open");
        storage_file_free(file);
        return;
    }
    ProgressContext progress{&context, "firmware CRC"};
    if(!dfu_file_validate_crc(file, percent_progress, &progress)) {
        findings.problem(
            "the main firmware's CRC is wrong: the DfuSe suffix's dwCRC does not match the file (damaged or edited)");
        storage_file_free(file);
        return;
    }
    const uint8_t targets = dfu_file_validate_headers(file, &tal_dfu_params);
    if(targets == 0) {
        storage_file_free(file);
        std::vector<uint8_t> bytes = context.files->read_file(path);
        std::string reason;
        host([&] {
            reason = dfu_header_refusal(bytes);
            bytes.clear();
            bytes.shrink_to_fit();
        });
        findings.problem("the main firmware's DfuSe headers are wrong: " + reason);
        return;
    }
    std::vector<uint32_t>* refused = nullptr;
    host([&] { refused = new std::vector<uint32_t>(); });
    walk_count = WalkCount{0, 0, refused};
    ProgressContext walk_progress{&context, "firmware walk"};
    const DfuUpdateTask task = {count_page, percent_progress, flash_address, &walk_progress};
    DfuWalkReport walk = {};
    const bool walked = dfu_file_process_targets_reporting(&task, file, targets, &walk);
    storage_file_free(file);

    std::string skipped;
    host([&] {
        std::set<uint32_t> seen;
        for(uint32_t address : *refused) {
            if(seen.insert(address).second) skipped += (skipped.empty() ? "" : ", ") + hex32(address);
        }
        delete refused;
    });
    if(!walked) {
        findings.problem("the main firmware cannot be written: " + walk_refusal(walk));
        return;
    }
    if(!skipped.empty()) {
        findings.warning(
            "the main firmware has bytes outside the internal flash, which the device skips (at " + skipped + ")");
    }
    if(walk_count.pages == 0) findings.warning("the main firmware writes nothing into the flash");
    findings.ok("main firmware: DfuSe with " + std::to_string(targets) + " target(s), " +
                std::to_string(walk_count.bytes) + " bytes in " + std::to_string(walk_count.pages) + " page write(s)");
}

/* ---- the resources ---- */

struct UnpackSeen {
    std::vector<std::string>* names; // host memory
    TarArchive* archive;
    const Context* context;
};

bool note_entry(const char* name, bool is_directory, void* raw) {
    auto* seen = static_cast<UnpackSeen*>(raw);
    host([&] { seen->names->push_back(std::string(name) + (is_directory ? "/" : "")); });
    int32_t done = 0;
    int32_t total = 0;
    if(tar_archive_get_read_progress(seen->archive, &done, &total)) {
        report_progress(*seen->context, "resources", static_cast<uint64_t>(done), static_cast<uint64_t>(total));
    }
    return true;
}

void check_resources(const Context& context, const std::string& path) {
    Findings& findings = *context.findings;
    const bool compressed = tar_archive_get_read_mode(context.storage, path.c_str()) == TarOpenModeReadHeatshrink;
    TarArchive* archive = tar_archive_alloc(context.storage);
    if(!tar_archive_open(archive, path.c_str(), compressed ? TarOpenModeReadHeatshrink : TarOpenModeRead)) {
        tar_archive_free(archive);
        findings.problem(
            compressed ? "the resources archive starts with \"HSDS\" but its heatshrink header is not one the device "
                         "can decode (window 4 to 15, lookahead 3 to window - 1)"
                       : "the resources archive does not open");
        return;
    }
    std::vector<std::string>* names = nullptr;
    host([&] { names = new std::vector<std::string>(); });
    UnpackSeen seen{names, archive, &context};
    tar_archive_set_file_callback(archive, note_entry, &seen);
    context.files->remove(kScratchDir);
    context.files->make_directories(kScratchDir);
    const bool unpacked = tar_archive_unpack_to(archive, kScratchDir, nullptr);
    const int unpack_result = tar_archive_get_unpack_result(archive);
    tar_archive_free(archive);
    context.files->remove(kScratchDir);

    size_t entries = 0;
    bool has_manifest = false;
    std::string last;
    host([&] {
        entries = names->size();
        has_manifest = std::find(names->begin(), names->end(), "Manifest") != names->end();
        if(!names->empty()) last = names->back();
        delete names;
    });
    if(!unpacked && unpack_result == MTAR_EREADFAIL) {
        // The check's card does not fail reads: the archive itself stops early.
        findings.problem(std::string("the resources archive") + (compressed ? " (heatshrink-compressed)" : "") +
                         " is cut short: it ends " +
                         (entries == 0 ? "before its first entry"
                                       : "after " + std::to_string(entries) + " entries, last \"" + last + "\",") +
                         " without the end-of-archive blocks of a whole tar (an empty or "
                         "interrupted copy?). The device would remove the old resources and then stop");
        return;
    }
    if(!unpacked) {
        findings.problem(std::string("the resources archive is damaged") +
                         (compressed ? " (heatshrink-compressed)" : "") +
                         " or names a path the device refuses: unpacking stops" +
                         (entries == 0 ? " at its first entry"
                                       : " after " + std::to_string(entries) + " entries, last \"" + last + "\""));
        return;
    }
    if(entries == 0) findings.warning("the resources archive is empty");
    if(!has_manifest) {
        findings.warning(
            "the resources archive has no resource manifest \"Manifest\" at its root: the next update cannot clean up "
            "what this one installs");
    }
    findings.ok(std::string("resources: ") + (compressed ? "heatshrink-compressed tar" : "tar") + " with " +
                std::to_string(entries) + " entries");
}

/* ---- the whole package ---- */

// The package's own checks, each explained. Continues past problems where it can.
void diagnose(const Context& context) {
    Findings& findings = *context.findings;
    if(!context.files->exists("/ext")) {
        findings.problem("the card's /ext partition does not mount (no MBR with a second partition holding FAT or "
                         "exFAT): the device finds no package");
        return;
    }
    TarnString* pointer = tarn_string_alloc();
    if(!update_config_read_pointer_file(context.storage, pointer)) {
        tarn_string_free(pointer);
        findings.problem(std::string("there is no pointer file ") + UPDATE_CONFIG_POINTER_PATH +
                         " (or it is empty): the device finds no package");
        return;
    }
    std::string manifest_path;
    host([&] { manifest_path = tarn_string_get_cstr(pointer); });
    tarn_string_free(pointer);
    const uint64_t pointer_size = context.files->file_size(UPDATE_CONFIG_POINTER_PATH);
    if(pointer_size > UPDATE_CONFIG_POINTER_MAX_LENGTH) {
        findings.problem("the pointer file holds " + std::to_string(pointer_size) +
                         " bytes, but the device reads only the first " +
                         std::to_string(UPDATE_CONFIG_POINTER_MAX_LENGTH) + ": use a shorter path to the manifest");
    }
    if(manifest_path.find_first_of("\r\n") != std::string::npos) {
        findings.problem("the pointer file's text holds a line break, which the device takes as part of the manifest's "
                         "path: write the path alone");
    }
    if(!storage_file_exists(context.storage, manifest_path.c_str())) {
        findings.problem("the pointer file names \"" + manifest_path + "\", which is not on the card");
        return;
    }
    findings.ok("pointer file names " + manifest_path);

    UpdateManifest* manifest = updater_manifest_alloc();
    File* file = storage_file_alloc(context.storage);
    bool parsed = storage_file_open(file, manifest_path.c_str(), FSAM_READ, FSOM_OPEN_EXISTING) &&
                  updater_manifest_init_from_file(manifest, file);
    storage_file_free(file);
    if(!parsed) {
        updater_manifest_free(manifest);
        std::vector<uint8_t> text = context.files->read_file(manifest_path);
        const std::string reason = explain_manifest_refusal(text);
        host([&] {
            text.clear();
            text.shrink_to_fit();
        });
        findings.problem("the manifest cannot be read: " + reason);
        return;
    }
    TarnString* folder = tarn_string_alloc();
    path_extract_dirname(manifest_path.c_str(), folder);
    updater_manifest_prefix_paths(manifest, tarn_string_get_cstr(folder));
    tarn_string_free(folder);

    const uint32_t version = updater_manifest_get_version(manifest);
    if(version != UPDATE_MANIFEST_VERSION) {
        findings.problem("the manifest's version is " + std::to_string(version) + "; the device installs version " +
                         std::to_string(UPDATE_MANIFEST_VERSION) + " packages");
    }
    const uint8_t device_target = tarn_hal_version_get_hw_target();
    const uint8_t target = updater_manifest_get_target(manifest);
    if(target != device_target) {
        findings.problem("the package is for hardware target " + std::to_string(target) + "; this device is target " +
                         std::to_string(device_target));
    }
    if(version == UPDATE_MANIFEST_VERSION && target == device_target) {
        findings.ok("manifest: version " + std::to_string(version) + ", target " + std::to_string(target));
    }

    const std::string stage = manifest_string(manifest, UpdateManifestPathStage);
    if(stage.empty()) {
        findings.problem(std::string("the manifest names no updater stage file (\"") +
                         updater_manifest_path_key(UpdateManifestPathStage) + "\")");
    } else if(!storage_file_exists(context.storage, stage.c_str())) {
        findings.problem("the updater stage " + stage + " is missing");
    } else {
        File* stage_file = storage_file_alloc(context.storage);
        uint32_t crc = 0;
        if(storage_file_open(stage_file, stage.c_str(), FSAM_READ, FSOM_OPEN_EXISTING)) {
            crc = crc32_calc_file(stage_file, nullptr, nullptr);
        }
        storage_file_free(stage_file);
        const uint32_t expected = updater_manifest_get_updater_stage_crc32(manifest);
        if(crc != expected) {
            findings.problem("the updater stage's CRC-32 is " + hex32(crc) + " but the manifest says " +
                             hex32(expected) + " (\"updater_stage_crc32\")");
        } else {
            findings.ok("updater stage " + stage + ", CRC-32 " + hex32(crc));
        }
    }

    bool any = false;
    for(int value = UpdateManifestPathDfu; value > UpdateManifestPathStage; value--) {
        const auto component = static_cast<UpdateManifestPath>(value);
        const char* what = component_name(component);
        const std::string path = manifest_string(manifest, component);
        if(path.empty()) continue;
        any = true;
        if(!storage_file_exists(context.storage, path.c_str())) {
            findings.problem(std::string("the ") + what + " " + path + " (\"" + updater_manifest_path_key(component) +
                             "\") is missing");
            continue;
        }
        if(component == UpdateManifestPathDfu) {
            check_firmware(context, path);
        } else if(component == UpdateManifestPathResources) {
            check_resources(context, path);
        } else {
            const uint64_t size = context.files->file_size(path);
            if(size == 0) findings.warning(std::string("the ") + what + " " + path + " is empty");
            findings.ok(std::string(what) + ": " + std::to_string(size) + " bytes");
        }
    }
    if(!any)
        findings.warning(
            "the package names no firmware, co-processor image or resources: the update only restarts the device");
    updater_manifest_free(manifest);
}

/* ---- the device's own verdict ---- */

struct DeviceRun {
    std::string* error; // host memory
};

void record_device_report(const char* status, uint8_t, bool failed, void* raw) {
    if(!failed) return;
    auto* run = static_cast<DeviceRun*>(raw);
    host([&] { *run->error = status != nullptr ? status : "Unknown error"; });
}

// The update task's manifest, firmware and resources stages, as the worker runs them,
// on this session's simulated flash and card. The co-processor stages need the
// co-processor and are left out.
void device_verdict(CheckReport& report) {
    std::string* error = nullptr;
    host([&] { error = new std::string(); });
    DeviceRun run{error};
    UpdateTask* task = update_task_alloc();
    update_task_set_progress_cb(task, record_device_report, &run);
    const bool ok = update_task_run_stages(task, UpdateTaskStageGroupFirmware | UpdateTaskStageGroupResources);
    if(!ok) update_task_set_progress(task, UpdateTaskStageError, 0);
    update_task_free(task);
    host([&] {
        report.device_error = *error;
        std::replace(report.device_error.begin(), report.device_error.end(), '\n', ' ');
        delete error;
    });
}

void check_on_card(const fs::path& card, CheckReport& report, const CheckOptions& options,
    const std::function<void(CardFiles&)>& prepare) {
    Findings findings(report);
    corvid_card::SessionOptions session;
    session.debug_log = options.debug_log;
    // The device's flash stage writes the simulated flash; start from an erased one.
    sim::internal_flash().erase_all();
    corvid_card::SessionLog log = corvid_card::run_on_card(
        card,
        [&](Storage* storage) {
            CardFiles files(storage);
            prepare(files);
            Context context{storage, &files, &findings, &options};
            diagnose(context);
            device_verdict(report);
        },
        session);
    sim::internal_flash().erase_all();
    report.console = std::move(log.console);
    if(!report.device_error.empty() && report.problems() == 0) {
        report.findings.push_back(Finding{Severity::Problem, "the device refuses the package: " + report.device_error});
    }
}

// A card image copied with its holes, so a large mostly empty card costs little.
void copy_sparse(const fs::path& from, const fs::path& to) {
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if(in < 0) throw corvid_card::CardError("cannot read " + from.string());
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if(out < 0) {
        ::close(in);
        throw corvid_card::CardError("cannot write " + to.string());
    }
    const off_t size = ::lseek(in, 0, SEEK_END);
    bool ok = size >= 0 && ::ftruncate(out, size) == 0;
    std::vector<char> buffer(1 << 20);
    for(off_t data = ok ? ::lseek(in, 0, SEEK_DATA) : -1; ok && data >= 0 && data < size;) {
        off_t hole = ::lseek(in, data, SEEK_HOLE);
        if(hole < 0) hole = size;
        for(off_t at = data; ok && at < hole;) {
            const ssize_t got = ::pread(in, buffer.data(), std::min<off_t>(hole - at, (off_t)buffer.size()), at);
            ok = got > 0 && ::pwrite(out, buffer.data(), (size_t)got, at) == got;
            at += got;
        }
        data = ::lseek(in, hole, SEEK_DATA);
    }
    ::close(in);
    ::close(out);
    if(!ok) throw corvid_card::CardError("cannot copy " + from.string());
}

struct TempDir {
    fs::path path;
    TempDir() {
        char pattern[] = "/tmp/corvid-pack-XXXXXX";
        if(::mkdtemp(pattern) == nullptr) throw std::runtime_error("cannot make a temporary folder");
        path = pattern;
    }
    ~TempDir() {
        std::error_code error;
        fs::remove_all(path, error);
    }
};

} // namespace

size_t CheckReport::problems() const {
    return static_cast<size_t>(std::count_if(findings.begin(), findings.end(),
        [](const Finding& finding) { return finding.severity == Severity::Problem; }));
}

CheckReport check_manifest(const fs::path& manifest, const CheckOptions& options) {
    CheckReport report;
    std::error_code error;
    // A file that is not there is the user's slip, not a package the device would see.
    if(fs::is_directory(manifest, error)) {
        throw corvid_card::CardError(manifest.string() + " is a folder; give the package's manifest file");
    }
    if(!fs::is_regular_file(manifest, error)) throw corvid_card::CardError("no manifest file at " + manifest.string());
    // The card holds the manifest's whole folder; size it for that.
    const fs::path folder = fs::absolute(manifest).parent_path();
    uint64_t bytes = 0;
    for(const auto& entry :
        fs::recursive_directory_iterator(folder, fs::directory_options::skip_permission_denied, error)) {
        if(entry.is_regular_file(error)) bytes += entry.file_size(error);
    }
    TempDir temp;
    const fs::path card = temp.path / "check.img";
    const uint64_t mib = std::max<uint64_t>(corvid_card::kDefaultCardMiB, 320 + 3 * (bytes >> 20));
    corvid_card::create_card(card, std::min(mib, corvid_card::kMaxCardMiB));

    const std::string manifest_card_path = std::string(kCardPackageDir) + "/" + manifest.filename().string();
    check_on_card(card, report, options, [&](CardFiles& files) {
        files.put(folder, kCardPackageDir, [&](uint64_t done, uint64_t total) {
            if(options.progress) options.progress("copying", done, total);
        });
        const std::vector<uint8_t> pointer(manifest_card_path.begin(), manifest_card_path.end());
        files.write_file(corvid_card::kPointerPath, pointer);
    });
    // The user knows the package by its host folder, and the pointer file is the check's own.
    const std::string card_prefix = std::string(kCardPackageDir) + "/";
    const std::string host_prefix =
        (manifest.has_parent_path() ? manifest.parent_path().string() : std::string(".")) + "/";
    std::vector<Finding> shown;
    for(Finding& finding : report.findings) {
        if(finding.severity == Severity::Ok && finding.text.rfind("pointer file names", 0) == 0) continue;
        for(size_t at = finding.text.find(card_prefix); at != std::string::npos;
            at = finding.text.find(card_prefix, at + host_prefix.size())) {
            finding.text.replace(at, card_prefix.size(), host_prefix);
        }
        shown.push_back(std::move(finding));
    }
    report.findings = std::move(shown);
    return report;
}

CheckReport check_card(const fs::path& card, const CheckOptions& options) {
    CheckReport report;
    std::error_code error;
    if(!fs::is_regular_file(card, error)) throw corvid_card::CardError("no card image at " + card.string());
    TempDir temp;
    const fs::path copy = temp.path / "check.img";
    copy_sparse(card, copy);
    try {
        check_on_card(copy, report, options, [](CardFiles&) {});
    } catch(const corvid_card::CardError& failure) {
        // The user knows the card by its own name, not by the check's copy.
        std::string text = failure.what();
        for(size_t at = text.find(copy.string()); at != std::string::npos; at = text.find(copy.string(), at)) {
            text.replace(at, copy.string().size(), card.string());
        }
        throw corvid_card::CardError(text);
    }
    return report;
}

} // namespace corvid_pack
