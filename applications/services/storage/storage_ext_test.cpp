// The SD card back end on cards made and judged by independent tools (sfdisk,
// mkfs.exfat, fsck.exfat, sleuthkit): file and directory operations, volume
// information, formatting, partitioning, and cards that fail.

#include "storage_test_fixture.h"

#include <ff.h>
#include <sim_register_models.h>
#include <tarn_hal/tarn_hal_sd.h>

#include <strings.h>

#include <regex>
#include <vector>

namespace storage_test {
namespace {

using corvid::testing::card_list;
using corvid::testing::card_partitions;
using corvid::testing::card_read_file;
using corvid::testing::card_volume;
using corvid::testing::fsck_card_partition;

// Every test here inserts its own card image through the CardTest fixture.
class StorageExt : public CardTest {};

// Deterministic pseudo-random bytes: the same size and seed always give the same string. Each byte
// is the low 8 bits of the state shifted right by 16.
std::string pattern(size_t size, uint32_t seed) {
    std::string data(size, '\0');
    for(size_t i = 0; i < size; i++) {
        seed = seed * 1103515245u + 12345u;
        data[i] = static_cast<char>(seed >> 16);
    }
    return data;
}

// 200000 bytes take more than one 65535-byte chunk in each direction. The read asks for 1000 bytes
// more than the file holds, and must return exactly the file's size with FSE_OK and end-of-file
// set. An independent tool then reads the file from partition 2, the /ext volume, and fsck checks
// that partition.
TEST_F(StorageExt, LargeFilesGoThroughInChunksAndReachTheCardIntact) {
    insert_card();
    const std::string data = pattern(200000, 7);
    size_t written = 0;
    size_t read = 0;
    bool same = false;
    FS_Error error_at_end = FSE_INTERNAL;
    bool eof = false;
    auto result = corvid::testing::run([&] {
        Storage* storage = start_storage_service();
        File* file = storage_file_alloc(storage);
        storage_file_open(file, "/ext/big.bin", FSAM_WRITE, FSOM_CREATE_ALWAYS);
        written = storage_file_write(file, data.data(), data.size());
        storage_file_close(file);

        storage_file_open(file, "/ext/big.bin", FSAM_READ, FSOM_OPEN_EXISTING);
        char* buffer = static_cast<char*>(malloc(data.size() + 1000));
        // Asking for more than there is gives what is left, and no error.
        read = storage_file_read(file, buffer, data.size() + 1000);
        same = read == data.size() && memcmp(buffer, data.data(), data.size()) == 0;
        error_at_end = storage_file_get_error(file);
        eof = storage_file_eof(file);
        free(buffer);
        storage_file_free(file);
    });
    ASSERT_TRUE(result.finished) << result.console;
    EXPECT_EQ(written, data.size());
    EXPECT_EQ(read, data.size());
    EXPECT_TRUE(same);
    EXPECT_EQ(error_at_end, FSE_OK);
    EXPECT_TRUE(eof);
    EXPECT_TRUE(card_read_file(image(), 2, "big.bin") == data);
    EXPECT_EQ(fsck_card_partition(image(), 2).exit_code, 0);
}

// Traced: in a read-only handle a seek to 1000 is clipped to 10, which is the end of the file. An
// absolute seek to 2 followed by a relative seek of 3 lands at 5. With write access, a seek to 20
// grows the file to 20 bytes, and truncating at 4 leaves "0123" on the card.
TEST_F(StorageExt, SeekTellTruncateAndEndOfFile) {
    insert_card();
    struct Observed {
        uint64_t tell_after_far_seek = 0;
        bool eof_after_far_seek = false;
        uint64_t tell_after_relative_seek = 0;
        uint64_t size_after_extending_seek = 0;
        uint64_t size_after_truncate = 0;
        bool eof_in_middle = true;
    } seen;
    auto result = corvid::testing::run([&] {
        Storage* storage = start_storage_service();
        write_file(storage, "/ext/ten", "0123456789", 10);
        File* file = storage_file_alloc(storage);
        storage_file_open(file, "/ext/ten", FSAM_READ, FSOM_OPEN_EXISTING);
        storage_file_seek(file, 1000, true); // clipped to the end when reading
        seen.tell_after_far_seek = storage_file_tell(file);
        seen.eof_after_far_seek = storage_file_eof(file);
        storage_file_seek(file, 2, true);
        storage_file_seek(file, 3, false); // forward from the current position
        seen.tell_after_relative_seek = storage_file_tell(file);
        seen.eof_in_middle = storage_file_eof(file);
        storage_file_close(file);

        storage_file_open(file, "/ext/ten", FSAM_READ_WRITE, FSOM_OPEN_EXISTING);
        storage_file_seek(file, 20, true); // extends a file open for writing
        seen.size_after_extending_seek = storage_file_size(file);
        storage_file_seek(file, 4, true);
        storage_file_truncate(file);
        seen.size_after_truncate = storage_file_size(file);
        // Freeing the open handle sends its close before the image is inspected.
        storage_file_free(file);
    });
    ASSERT_TRUE(result.finished) << result.console;
    EXPECT_EQ(seen.tell_after_far_seek, 10u);
    EXPECT_TRUE(seen.eof_after_far_seek);
    EXPECT_EQ(seen.tell_after_relative_seek, 5u);
    EXPECT_FALSE(seen.eof_in_middle);
    EXPECT_EQ(seen.size_after_extending_seek, 20u);
    EXPECT_EQ(seen.size_after_truncate, 4u);
    EXPECT_EQ(card_read_file(image(), 2, "ten"), "0123");
}

// An empty directory gives false on the first read, with FSE_NOT_EXIST. The full one lists sub and
// then the file, in the order they were made. After a rewind, a 5-byte buffer holds "sub", and a
// read with no room consumes the next entry without writing anything.
TEST_F(StorageExt, DirectoryListing) {
    insert_card();
    struct Entry {
        std::string name;
        uint64_t size;
        bool dir;
    };
    bool empty_first_read = true;
    FS_Error empty_error = FSE_OK;
    std::vector<Entry> entries;
    std::string truncated;
    char untouched = 'x';
    bool rewound_again = false;
    auto result = corvid::testing::run([&] {
        Storage* storage = start_storage_service();
        storage_common_mkdir(storage, "/ext/empty");
        storage_common_mkdir(storage, "/ext/full");
        storage_common_mkdir(storage, "/ext/full/sub");
        write_file(storage, "/ext/full/a long file name.text", "12345", 5);

        File* dir = storage_file_alloc(storage);
        storage_dir_open(dir, "/ext/empty");
        // A null name with size 0 is allowed. The read still reports whether an entry was there.
        empty_first_read = storage_dir_read(dir, NULL, NULL, 0);
        empty_error = storage_file_get_error(dir);
        storage_dir_close(dir);

        storage_dir_open(dir, "/ext/full");
        FileInfo info;
        char name[64];
        while(storage_dir_read(dir, &info, name, sizeof(name))) {
            sim::HostAllocScope host;
            // name and the vector element are built on the host side, under the scope.
            entries.push_back({name, info.size, file_info_is_dir(&info)});
        }
        storage_dir_rewind(dir);
        char short_name[5];
        storage_dir_read(dir, NULL, short_name, sizeof(short_name));
        // No room at all: nothing is written, not even a terminator.
        storage_dir_read(dir, NULL, &untouched, 0);
        // True only if the rewind succeeded and the first entry can be read again.
        rewound_again = storage_dir_rewind(dir) && storage_dir_read(dir, NULL, NULL, 0);
        {
            sim::HostAllocScope host;
            truncated = short_name;
        }
        storage_file_free(dir);
    });
    ASSERT_TRUE(result.finished) << result.console;
    EXPECT_FALSE(empty_first_read);
    EXPECT_EQ(empty_error, FSE_NOT_EXIST);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].name, "sub");
    EXPECT_TRUE(entries[0].dir);
    EXPECT_EQ(entries[1].name, "a long file name.text");
    EXPECT_FALSE(entries[1].dir);
    EXPECT_EQ(entries[1].size, 5u);
    EXPECT_EQ(truncated, "sub");
    EXPECT_EQ(untouched, 'x');
    EXPECT_TRUE(rewound_again);
}

// Compares the card's own report with the values an independent tool reads from partition 2, then
// checks that writing 256 KiB lowers the free space by whole clusters.
TEST_F(StorageExt, VolumeInformationMatchesTheTools) {
    const fs::path& card = insert_card();
    const auto volume = card_volume(card, 2);
    SDInfo info = {};
    FS_Error info_error = FSE_INTERNAL;
    uint64_t total = 0;
    uint64_t free_before = 0;
    uint64_t free_after = 0;
    auto result = corvid::testing::run([&] {
        Storage* storage = start_storage_service();
        info_error = storage_sd_info(storage, "/ext", &info);
        bool read_only;
        storage_common_fs_info(storage, "/ext", &total, &free_before, &read_only);
        // 256 KiB of zeros.
        const size_t size = 256 << 10;
        char* data = static_cast<char*>(calloc(1, size));
        write_file(storage, "/ext/mega", data, size);
        free(data);
        storage_common_fs_info(storage, "/ext", NULL, &free_after, &read_only);
    });
    ASSERT_TRUE(result.finished) << result.console;
    ASSERT_EQ(info_error, FSE_OK);
    // SDInfo gives the cluster size in 512-byte sectors, not in bytes.
    const uint64_t sectors_per_cluster = volume.cluster_size / 512;
    EXPECT_EQ(info.fs_type, FST_EXFAT);
    EXPECT_EQ(info.cluster_size, sectors_per_cluster);
    EXPECT_EQ(info.sector_size, 512);
    EXPECT_STREQ(info.label, "Corvid SD");
    // Whole multiples of 512 KiB, rounded down.
    EXPECT_EQ(info.kb_total, volume.cluster_count * sectors_per_cluster / 1024 * 512);
    EXPECT_EQ(info.kb_total % 512, 0u);
    EXPECT_LE(info.kb_free, info.kb_total);
    const sim::SdCardIdentity identity;
    EXPECT_EQ(info.manufacturer_id, identity.manufacturer_id);
    EXPECT_STREQ(info.oem_id, identity.oem_id);
    EXPECT_STREQ(info.product_name, identity.product_name);
    EXPECT_EQ(info.product_serial_number, identity.product_serial_number);
    EXPECT_EQ(info.manufacturing_year, identity.manufacturing_year);

    EXPECT_EQ(total, volume.cluster_count * volume.cluster_size);
    EXPECT_EQ(free_before, volume.free_clusters * volume.cluster_size);
    // 256 KiB rounded up to whole clusters. With 128 KiB clusters that is 2 clusters, exactly
    // 262144 bytes.
    EXPECT_EQ(
        free_before - free_after, ((256u << 10) + volume.cluster_size - 1) / volume.cluster_size * volume.cluster_size);
}

// /bkp is read-only after a normal start, so formatting it is refused. Formatting /ext removes
// old.txt, accepts new files, and leaves partition 1's label alone.
TEST_F(StorageExt, FormattingTheMainVolumeLeavesTheBackupAlone) {
    CardImageOptions options;
    options.backup_label = "Old backup";
    options.main_label = "Old main";
    const fs::path& card = insert_card(options);
    FS_Error format_main = FSE_INTERNAL;
    FS_Error format_backup = FSE_OK;
    bool old_file_after = true;
    bool new_file = false;
    auto result = corvid::testing::run([&] {
        Storage* storage = start_storage_service();
        write_file(storage, "/ext/old.txt", "old", 3);
        format_backup = storage_sd_format(storage, "/bkp");
        format_main = storage_sd_format(storage, "/ext");
        old_file_after = storage_file_exists(storage, "/ext/old.txt");
        new_file = write_file(storage, "/ext/new.txt", "new", 3);
    });
    ASSERT_TRUE(result.finished) << result.console;
    EXPECT_EQ(format_backup, FSE_DENIED) << "the backup is read-only after a normal start";
    EXPECT_EQ(format_main, FSE_OK);
    EXPECT_FALSE(old_file_after);
    EXPECT_TRUE(new_file);
    // FatFs picks the file system by the volume's size (FAT below 32 GiB); a FAT
    // label is kept in upper case.
    const auto formatted = card_volume(card, 2);
    EXPECT_EQ(formatted.type.substr(0, 3), "FAT");
    // Compared without case, because a FAT label is stored in upper case.
    EXPECT_TRUE(strcasecmp(formatted.label.c_str(), "Corvid SD") == 0) << formatted.label;
    EXPECT_EQ(card_volume(card, 1).label, "Old backup");
    EXPECT_EQ(card_read_file(card, 2, "new.txt"), "new");
    const auto fsck = fsck_card_partition(card, 2);
    EXPECT_EQ(fsck.exit_code, 0) << fsck.output << fsck.errors;
}

// Partitioning is accepted only for "/". It is refused while the backup is read-only, and "/ext"
// is an invalid name. Afterwards partition 1 is 0x80000 sectors of 512 bytes, which is 256 MiB,
// and partition 2 starts after it and ends within the card. Both are exFAT and pass fsck.
TEST_F(StorageExt, PartitioningLaysOutTheCardAsTheDeviceExpects) {
    const fs::path& card = insert_card();
    const uint64_t card_sectors = fs::file_size(card) / 512;
    FS_Error while_read_only = FSE_OK;
    FS_Error wrong_path = FSE_OK;
    FS_Error made = FSE_INTERNAL;
    bool written_after = false;
    auto result = corvid::testing::run([&] {
        Storage* storage = start_storage_service();
        while_read_only = storage_sd_make_filesystem(storage, "/");
        // Without this, "/" is refused with FSE_DENIED, as the first call shows.
        storage_backup_set_readonly(storage, false);
        wrong_path = storage_sd_make_filesystem(storage, "/ext");
        made = storage_sd_make_filesystem(storage, "/");
        // The mounted volumes find the new file systems on their next use.
        written_after =
            write_file(storage, "/ext/after.txt", "after", 5) && write_file(storage, "/bkp/after.txt", "bkp", 3);
    });
    ASSERT_TRUE(result.finished) << result.console;
    EXPECT_EQ(while_read_only, FSE_DENIED);
    EXPECT_EQ(wrong_path, FSE_INVALID_NAME);
    ASSERT_EQ(made, FSE_OK) << result.console;
    EXPECT_TRUE(written_after);

    const auto parts = card_partitions(card);
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0].sectors, 0x80000u);
    // The main partition starts after the last sector of the backup partition.
    EXPECT_GT(parts[1].start_sector, parts[0].start_sector + parts[0].sectors - 1);
    EXPECT_LE(parts[1].start_sector + parts[1].sectors, card_sectors);
    for(int partition = 1; partition <= 2; partition++) {
        SCOPED_TRACE(partition);
        EXPECT_EQ(card_volume(card, partition).type, "exFAT");
        const auto fsck = fsck_card_partition(card, partition);
        EXPECT_EQ(fsck.exit_code, 0) << fsck.output << fsck.errors;
    }
    EXPECT_EQ(card_read_file(card, 2, "after.txt"), "after");
    EXPECT_EQ(card_read_file(card, 1, "after.txt"), "bkp");
}

// The main partition would be what is left after 256 MiB: nothing, or a sector
// count that wraps around. Such a card is refused and left as it was.
TEST_F(StorageExt, PartitioningRefusesCardsOfTheBackupSizeOrLess) {
    // Both sizes are at or below the backup's 256 MiB. Each must be refused with
    // FSE_INVALID_PARAMETER and a "[StorageExt] " console line, with the partition table unchanged
    // and partition 2 still passing fsck.
    for(uint64_t card_bytes : {256ull << 20, 128ull << 20}) {
        SCOPED_TRACE(card_bytes);
        // A small FAT-free card still mounts nothing: give it a valid layout so the
        // service starts, then ask for the partitions on the whole card.
        CardImageOptions options;
        options.card_bytes = card_bytes;
        // Half the card goes to the backup. For a 256 MiB card that is 524288 / 2 = 262144
        // sectors.
        options.backup_sectors = card_bytes / 512 / 2;
        options.first_sector = 2048;
        const fs::path& card = insert_card(options);
        const auto before = card_partitions(card);
        FS_Error made = FSE_OK;
        auto result = corvid::testing::run([&] {
            Storage* storage = start_storage_service();
            storage_backup_set_readonly(storage, false);
            made = storage_sd_make_filesystem(storage, "/");
        });
        ASSERT_TRUE(result.finished) << result.console;
        EXPECT_EQ(made, FSE_INVALID_PARAMETER);
        EXPECT_NE(result.console.find("[StorageExt] "), std::string::npos) << result.console;
        const auto after = card_partitions(card);
        ASSERT_EQ(after.size(), before.size());
        for(size_t i = 0; i < after.size(); i++) {
            EXPECT_EQ(after[i].start_sector, before[i].start_sector);
            EXPECT_EQ(after[i].sectors, before[i].sectors);
        }
        EXPECT_EQ(fsck_card_partition(card, 2).exit_code, 0);
    }
}

// A block that fails takes the file being written with it, and nothing else: the
// files already on the card stay whole and the volume stays consistent. The card
// counts as dead for the rest of the run, so later reads fail instead of returning
// anything wrong.
TEST_F(StorageExt, AFailingBlockLosesOnlyTheFileBeingWritten) {
    // keep.bin is written before any fault exists. The 4 MiB victim.bin then runs into the failing
    // band and fails with FSE_INTERNAL and FR_DISK_ERR. Reading keep.bin afterwards fails too, yet
    // the image still holds it intact and fsck passes.
    const fs::path& card = insert_card();
    const auto main = card_partitions(card).at(1);
    const auto volume = card_volume(card, 2);
    // A band of failing blocks 1 MiB into the cluster heap, where the next large
    // file lands after the small ones.
    const uint32_t band = static_cast<uint32_t>(main.start_sector + volume.heap_start_sector + 2048);
    const std::string keep = pattern(100000, 1);
    const std::string victim = pattern(4 << 20, 2);
    bool kept_written = false;
    size_t victim_written = 0;
    FS_Error victim_error = FSE_OK;
    int32_t victim_internal = 0;
    bool kept_read = false;
    std::string kept_back;
    auto result = corvid::testing::run([&] {
        Storage* storage = start_storage_service();
        storage_common_mkdir(storage, "/ext/dir");
        kept_written = write_file(storage, "/ext/dir/keep.bin", keep.data(), keep.size());
        {
            sim::HostAllocScope host;
            // 64 consecutive failing blocks, added under the host scope.
            for(uint32_t block = band; block < band + 64; block++) sim::sd_card_slot().add_failing_block(block);
        }
        File* file = storage_file_alloc(storage);
        storage_file_open(file, "/ext/victim.bin", FSAM_WRITE, FSOM_CREATE_ALWAYS);
        victim_written = storage_file_write(file, victim.data(), victim.size());
        victim_error = storage_file_get_error(file);
        victim_internal = storage_file_get_internal_error(file);
        // Freeing the handle after the failed write still closes it.
        storage_file_free(file);
        kept_read = read_file(storage, "/ext/dir/keep.bin", kept_back);
    });
    ASSERT_TRUE(result.finished) << result.console;
    EXPECT_TRUE(kept_written);
    EXPECT_LT(victim_written, victim.size());
    EXPECT_EQ(victim_error, FSE_INTERNAL);
    EXPECT_EQ(victim_internal, FR_DISK_ERR);
    EXPECT_NE(result.console.find("DMA operation error"), std::string::npos);
    EXPECT_FALSE(kept_read);
    EXPECT_TRUE(card_read_file(card, 2, "dir/keep.bin") == keep);
    const auto fsck = fsck_card_partition(card, 2);
    EXPECT_EQ(fsck.exit_code, 0) << fsck.output << fsck.errors;
}

// A card that stops answering: every transfer runs into the host's 10-second limit,
// the requests fail, and the card is not touched again by anything that succeeds.
TEST_F(StorageExt, ACardThatDiesFailsTheRequestsAfterIt) {
    // The card is written once and then dies. The following read and stat both fail, and the
    // read's failure comes at least 10000 ticks after the card died. The file written before the
    // death is still on the image and the volume passes fsck.
    const fs::path& card = insert_card();
    bool before = false;
    FS_Error read_error = FSE_OK;
    FS_Error stat_error = FSE_OK;
    uint32_t died_at = 0;
    uint32_t read_failed_at = 0;
    // The run gets a 120000 ms limit because each failed transfer can hold the host for about 10
    // s.
    auto result = corvid::testing::run(
        [&] {
            Storage* storage = start_storage_service();
            before = write_file(storage, "/ext/before.txt", "before", 6);
            {
                sim::HostAllocScope host;
                sim::sd_card_slot().die_after(0);
            }
            died_at = tarn_get_tick();
            std::string content;
            File* file = storage_file_alloc(storage);
            storage_file_open(file, "/ext/before.txt", FSAM_READ, FSOM_OPEN_EXISTING);
            char buffer[8];
            storage_file_read(file, buffer, sizeof(buffer));
            read_error = storage_file_get_error(file);
            read_failed_at = tarn_get_tick();
            storage_file_free(file);
            stat_error = storage_common_stat(storage, "/ext/before.txt", NULL);
        },
        {.time_limit_ms = 120000});
    ASSERT_TRUE(result.finished) << result.console;
    EXPECT_TRUE(before);
    EXPECT_NE(read_error, FSE_OK);
    EXPECT_NE(stat_error, FSE_OK);
    EXPECT_GE(read_failed_at - died_at, 10000u) << "a dead card holds the host for the whole limit";
    EXPECT_NE(result.console.find("DMA operation timeout"), std::string::npos);
    EXPECT_EQ(card_read_file(card, 2, "before.txt"), "before");
    EXPECT_EQ(fsck_card_partition(card, 2).exit_code, 0);
}

// With the chip's own SD/MMC host over the register models: a card that fails in the
// middle of a multiple-block transfer is marked not alive, and from then on the
// storage answers "filesystem not ready" instead of touching the card again.
TEST_F(StorageExt, ACardFailingInsideAMultipleBlockTransferLeavesTheStorageNotReady) {
    // Runs once for a read and once for a write of big.bin across one failing block. Each case
    // must leave tarn_hal_sd_alive() false, and the later stat must answer FSE_NOT_READY without
    // issuing any card command.
    struct Case {
        const char* what;
        bool write;
    };
    for(const Case& c : {Case{"multiple-block read", false}, Case{"multiple-block write", true}}) {
        SCOPED_TRACE(c.what);
        // Set before the run and restored to {} right after it, so the driver choice applies only
        // to this case.
        corvid_sim::chip_drivers() = corvid_sim::ChipDrivers::all();
        const fs::path& card = insert_card();
        const auto main = card_partitions(card).at(1);
        const auto volume = card_volume(card, 2);
        // A failing block 1 MiB into the cluster heap, inside the large file's run.
        const uint32_t failing = static_cast<uint32_t>(main.start_sector + volume.heap_start_sector + 2048 + 17);
        // 3 << 19 is 1572864 bytes, which is 1.5 MiB.
        const std::string big = pattern(3 << 19, 3);
        bool setup_ok = false, transfer_ok = true, alive_after = true;
        FS_Error stat_error = FSE_OK;
        std::string stat_text;
        uint64_t commands_after = 1;
        auto result = corvid::testing::run([&] {
            Storage* storage = start_storage_service();
            setup_ok = write_file(storage, "/ext/small.txt", "small", 5);
            // For the read case, big.bin is written while the card is still healthy. For the write
            // case, it is written after the fault is added.
            if(!c.write) setup_ok = setup_ok && write_file(storage, "/ext/big.bin", big.data(), big.size());
            {
                sim::HostAllocScope host;
                sim::sd_card_slot().add_failing_block(failing);
            }
            if(c.write) {
                transfer_ok = write_file(storage, "/ext/big.bin", big.data(), big.size());
            } else {
                std::string back;
                transfer_ok = read_file(storage, "/ext/big.bin", back);
            }
            alive_after = tarn_hal_sd_alive();
            uint64_t before;
            {
                sim::HostAllocScope host;
                // Read and write commands are counted on both sides of the stat. The difference
                // must be 0.
                before = sim::sd_card_slot().stats().read_commands + sim::sd_card_slot().stats().write_commands;
            }
            stat_error = storage_common_stat(storage, "/ext/small.txt", NULL);
            {
                sim::HostAllocScope host;
                stat_text = filesystem_api_error_get_desc(stat_error);
                commands_after =
                    sim::sd_card_slot().stats().read_commands + sim::sd_card_slot().stats().write_commands - before;
            }
        });
        corvid_sim::chip_drivers() = {};
        ASSERT_TRUE(result.finished) << result.console;
        EXPECT_TRUE(setup_ok) << result.console;
        EXPECT_FALSE(transfer_ok);
        EXPECT_FALSE(alive_after);
        EXPECT_TRUE(std::regex_search(result.console, std::regex(R"(DMA operation error 0x00000002 for \d+ blocks)")))
            << result.console;
        EXPECT_EQ(stat_error, FSE_NOT_READY);
        EXPECT_EQ(stat_text, "filesystem not ready");
        EXPECT_EQ(commands_after, 0u) << "a card that is not alive is not touched again";
        EXPECT_EQ(card_read_file(card, 2, "small.txt"), "small");
        // Removes the slot's injected faults before the next case inserts its card.
        sim::sd_card_slot().clear_faults();
    }
}

} // namespace
} // namespace storage_test
