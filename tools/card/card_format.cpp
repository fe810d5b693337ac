#include "card_format.h"

#include "card_session.h"

#include <diskio.h>
#include <fatfs.h>
#include <ff.h>
#include <ff_gen_drv.h>
#include <tarn_hal/tarn_hal_sd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <system_error>

namespace corvid_card {

namespace {

// The work buffer of f_fdisk and f_mkfs. The device uses 512 bytes; a larger one only
// makes fewer, longer writes.
constexpr UINT kWorkBytes = 32 * 1024;

std::string fatfs_text(FRESULT result) {
    return "file-system error " + std::to_string(static_cast<int>(result));
}

// Partitions the card in the slot and formats both volumes. Runs on the tool thread of
// a session without the storage service, so this thread alone uses FatFs.
void partition_and_format() {
    if(!tarn_hal_sdmmc_init_card()) fail("the card does not answer");

    // The same two volumes as the storage back end: "0:" on partition 1, "1:" on 2.
    FATFS_UnLinkAll();
    char backup_path[4] = {};
    char main_path[4] = {};
    fatfs_init(backup_path, 0);
    fatfs_init(main_path, 1);

    LBA_t sector_count = 0;
    if(disk_ioctl(0, GET_SECTOR_COUNT, &sector_count) != RES_OK) fail("cannot read the card's size");
    if(sector_count <= kBackupSectors) fail("the card is too small for the backup partition");

    void* work = malloc(kWorkBytes);
    const LBA_t sizes[4] = {
        static_cast<LBA_t>(kBackupSectors), static_cast<LBA_t>(sector_count - kBackupSectors), 0, 0};
    FRESULT result = f_fdisk(0, sizes, work);
    const MKFS_PARM exfat = {FM_EXFAT, 0, 0, 0, 0};
    const char* volumes[2] = {backup_path, main_path};
    for(int i = 0; result == FR_OK && i < 2; i++) {
        result = f_mkfs(volumes[i], &exfat, work, kWorkBytes);
        if(result != FR_OK) break;
        // The label as the device's own formatting writes it: drive prefix, then text.
        FATFS* volume = static_cast<FATFS*>(calloc(1, sizeof(FATFS)));
        result = f_mount(volume, volumes[i], 1);
        std::string label = std::string(volumes[i], 2) + kVolumeLabel;
        if(result == FR_OK) result = f_setlabel(label.c_str());
        FRESULT unmount = f_mount(nullptr, volumes[i], 0);
        if(result == FR_OK) result = unmount;
        free(volume);
    }
    free(work);
    FATFS_UnLinkAll();
    if(result != FR_OK) fail("formatting the card failed: " + fatfs_text(result));
}

} // namespace

void create_card(const std::filesystem::path& image, uint64_t size_mib) {
    if(size_mib < kMinCardMiB || size_mib > kMaxCardMiB) {
        throw CardError("a card must have between " + std::to_string(kMinCardMiB) + " and " +
                        std::to_string(kMaxCardMiB) + " MiB, not " + std::to_string(size_mib));
    }
    std::error_code error;
    std::filesystem::remove(image, error);
    {
        std::ofstream file(image, std::ios::binary | std::ios::trunc);
        if(!file) throw CardError("cannot create " + image.string());
    }
    std::filesystem::resize_file(image, size_mib << 20, error);
    if(error) throw CardError("cannot size " + image.string() + ": " + error.message());

    SessionOptions options;
    options.start_storage = false;
    try {
        run_on_card(
            image, [](Storage*) { partition_and_format(); }, options);
    } catch(...) {
        std::filesystem::remove(image, error);
        throw;
    }
}

} // namespace corvid_card
