#include "fresh_card.h"

#include <sim_sd_card.h>

#include <unistd.h>

#include <map>
#include <string>

namespace corvid::testing {

namespace fs = std::filesystem;

namespace {

// This process's folder of pristine images and copies, removed at exit.
const fs::path& scratch_folder() {
    static struct Folder {
        fs::path path = fs::temp_directory_path() / ("corvid-cards-" + std::to_string(::getpid()));
        Folder() { fs::create_directories(path); }
        ~Folder() {
            std::error_code ignored;
            fs::remove_all(path, ignored);
        }
    } folder;
    return folder.path;
}

std::string layout_key(const CardImageOptions& options) {
    return std::to_string(options.card_bytes) + "-" + std::to_string(options.first_sector) + "-" +
           std::to_string(options.backup_sectors) + "-" + std::to_string(options.format_backup) +
           std::to_string(options.format_main) + "-" + options.backup_label + "-" + options.main_label + "-" +
           std::to_string(static_cast<int>(options.main_file_system));
}

fs::path next_copy() {
    static unsigned count = 0;
    return scratch_folder() / ("card-" + std::to_string(++count) + ".img");
}

} // namespace

FreshCard::FreshCard(const CardImageOptions& options) {
    static std::map<std::string, fs::path> pristine_images;
    fs::path& pristine = pristine_images[layout_key(options)];
    if(pristine.empty()) {
        const fs::path path = scratch_folder() / ("pristine-" + std::to_string(pristine_images.size()) + ".img");
        make_card_image(path, options);
        pristine = path;
    }
    image_ = next_copy();
    copy_card_image(pristine, image_);
    sim::sd_card_slot().insert(image_);
}

FreshCard::FreshCard(Blank, uint64_t card_bytes) {
    image_ = next_copy();
    make_blank_card_image(image_, card_bytes);
    sim::sd_card_slot().insert(image_);
}

FreshCard FreshCard::blank(uint64_t card_bytes) {
    return FreshCard(Blank{}, card_bytes);
}

FreshCard::FreshCard(FreshCard&& other) noexcept : image_(std::move(other.image_)) {
    other.image_.clear();
}

FreshCard::~FreshCard() {
    if(image_.empty()) return;
    sim::sd_card_slot().eject();
    sim::sd_card_slot().reset_stats();
    std::error_code ignored;
    fs::remove(image_, ignored);
}

} // namespace corvid::testing
