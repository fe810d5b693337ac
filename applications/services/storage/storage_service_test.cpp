// The storage service on a card laid out by the independent tools: start-up and
// the backup check, which storage a path names, application aliases, the read-only
// and already-open rules, open files across threads, and what reaches the card.

#include "storage_test_fixture.h"

#include <ff.h>
#include <tarn_hal/tarn_hal_rtc.h>

#include <regex>
#include <vector>

namespace storage_test {
namespace {

using corvid::testing::card_list;
using corvid::testing::card_read_file;
using corvid::testing::fsck_card_partition;

class StorageService : public CardTest {};

TEST_F(StorageService, NormalStartMakesTheBackupReadOnly) {
    insert_card();
    FS_Error backup_status = FSE_INTERNAL;
    FS_Error main_status = FSE_INTERNAL;
    bool write_open = true;
    FS_Error write_error = FSE_OK;
    FS_Error mkdir_error = FSE_OK;
    FS_Error remove_error = FSE_OK;
    bool backup_read_only = false;
    bool main_read_only = true;
    bool read_open = false;
    std::string content;
    auto result = corvid::testing::run([&] {
        Storage* storage = start_storage_service();
        backup_status = storage_sd_status(storage, "/bkp");
        main_status = storage_sd_status(storage, "/ext");
        storage_common_fs_info(storage, "/bkp", NULL, NULL, &backup_read_only);
        storage_common_fs_info(storage, "/ext", NULL, NULL, &main_read_only);

        File* file = storage_file_alloc(storage);
        write_open = storage_file_open(file, "/bkp/new.txt", FSAM_READ_WRITE, FSOM_OPEN_ALWAYS);
        write_error = storage_file_get_error(file);
        storage_file_close(file);
        mkdir_error = storage_common_mkdir(storage, "/bkp/dir");

        // A file put there while the backup is writable reads back once it is not.
        storage_backup_set_readonly(storage, false);
        write_file(storage, "/bkp/keep.txt", "kept", 4);
        storage_backup_set_readonly(storage, true);
        remove_error = storage_common_remove(storage, "/bkp/keep.txt");
        read_open = read_file(storage, "/bkp/keep.txt", content);
        storage_file_free(file);
    });
    ASSERT_TRUE(result.finished) << result.console;
    EXPECT_EQ(backup_status, FSE_OK);
    EXPECT_EQ(main_status, FSE_OK);
    EXPECT_TRUE(backup_read_only);
    EXPECT_FALSE(main_read_only);
    EXPECT_FALSE(write_open);
    EXPECT_EQ(write_error, FSE_DENIED);
    EXPECT_EQ(mkdir_error, FSE_DENIED);
    EXPECT_EQ(remove_error, FSE_DENIED);
    EXPECT_TRUE(read_open);
    EXPECT_EQ(content, "kept");
    EXPECT_EQ(result.console.find("[Storage]"), std::string::npos) << "a normal start logs nothing";
    EXPECT_EQ(card_read_file(image(), 1, "keep.txt"), "kept");
    EXPECT_EQ(fsck_card_partition(image(), 1).exit_code, 0);
}

// Whatever stops the start-up, both storages then answer "not ready" to every
// request for the rest of the run.
TEST_F(StorageService, FailedStartsLeaveTheStoragesNotReady) {
    enum class Card { None, Blank, BackupUnformatted, MainUnformatted };
    struct FailedStart {
        const char* what;
        Card card;
        const char* log_pattern;
    };
    const FailedStart cases[] = {
        {"no card", Card::None, R"(\[Storage\] .*Storage bsp init failed: 1)"},
        {"no partition table", Card::Blank, R"(\[Storage\] .*Backup mount failed: not ready)"},
        {"backup partition unformatted", Card::BackupUnformatted, R"(\[Storage\] .*Backup mount failed: not ready)"},
        {"main partition unformatted", Card::MainUnformatted, R"(\[Storage\] .*External mount failed: not ready)"},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.what);
        sim::sd_card_slot().eject();
        CardImageOptions options;
        switch(c.card) {
        case Card::None:
            break;
        case Card::Blank:
            insert_blank_card(320ull << 20);
            break;
        case Card::BackupUnformatted:
            options.format_backup = false;
            insert_card(options);
            break;
        case Card::MainUnformatted:
            options.format_main = false;
            insert_card(options);
            break;
        }
        std::vector<FS_Error> errors;
        bool opened = true;
        FS_Error open_error = FSE_OK;
        auto result = corvid::testing::run([&] {
            Storage* storage = start_storage_service();
            const FS_Error found[] = {
                storage_sd_status(storage, "/bkp"),
                storage_common_stat(storage, "/bkp/none", NULL),
                storage_sd_status(storage, "/ext"),
                storage_common_mkdir(storage, "/ext/dir"),
                storage_common_stat(storage, "/ext/dir", NULL),
                storage_common_remove(storage, "/ext/a"),
            };
            File* file = storage_file_alloc(storage);
            opened = storage_file_open(file, "/ext/a", FSAM_READ, FSOM_OPEN_EXISTING);
            open_error = storage_file_get_error(file);
            storage_file_free(file);
            sim::HostAllocScope host;
            errors.assign(std::begin(found), std::end(found));
        });
        ASSERT_TRUE(result.finished) << result.console;
        EXPECT_TRUE(std::regex_search(result.console, std::regex(c.log_pattern))) << result.console;
        // Only a card whose main partition alone is unusable keeps the backup.
        const bool backup_mounted = c.card == Card::MainUnformatted;
        const std::vector<FS_Error> expected = {
            backup_mounted ? FS_Error{FSE_OK} : FS_Error{FSE_NOT_READY},
            backup_mounted ? FS_Error{FSE_NOT_EXIST} : FS_Error{FSE_NOT_READY},
            FSE_NOT_READY,
            FSE_NOT_READY,
            FSE_NOT_READY,
            FSE_NOT_READY,
        };
        EXPECT_EQ(errors, expected);
        EXPECT_FALSE(opened);
        EXPECT_EQ(open_error, FSE_NOT_READY);
    }
}

// A card of an older layout has a larger first partition. Its data area of exactly
// 600 MiB is reported, and then nothing is mounted.
TEST_F(StorageService, ABackupPartitionOfAnOldLayoutStopsTheStart) {
    // Size the partition so that its cluster heap holds exactly 600 MiB: the heap's
    // offset comes from a trial volume of the tools.
    CardImageOptions options;
    options.card_bytes = 700ull << 20;
    options.backup_sectors = (616ull << 20) / 512;
    insert_card(options);
    const uint64_t heap_offset = corvid::testing::card_volume(image(), 1).heap_start_sector;
    options.backup_sectors = heap_offset + (600ull << 20) / 512;
    insert_card(options);
    const auto volume = corvid::testing::card_volume(image(), 1);
    ASSERT_EQ(volume.cluster_count * volume.cluster_size, 600ull << 20);

    FS_Error backup = FSE_OK;
    FS_Error main = FSE_OK;
    auto result = corvid::testing::run([&] {
        Storage* storage = start_storage_service();
        backup = storage_common_stat(storage, "/bkp/a", NULL);
        main = storage_common_stat(storage, "/ext/a", NULL);
    });
    ASSERT_TRUE(result.finished) << result.console;
    EXPECT_NE(
        result.console.find("[Storage] \033[0mBackup partition is too big, probably old partition table, size: 600MiB"),
        std::string::npos)
        << result.console;
    EXPECT_EQ(backup, FSE_NOT_READY);
    EXPECT_EQ(main, FSE_NOT_READY);
}

TEST_F(StorageService, APathNamesItsStorageByItsFirstFourCharacters) {
    insert_card();
    struct Case {
        const char* path;
        FS_Error stat;
    };
    const Case cases[] = {
        {"/ext/one", FSE_OK},
        {"/ext//two/", FSE_OK},
        {"/bkp/none", FSE_NOT_EXIST},
        // The roots are volumes, not entries: FatFs has nothing to stat there.
        {"/ext", FSE_INVALID_NAME},
        {"/bkp/", FSE_INVALID_NAME},
        {"/extra/file", FSE_INVALID_NAME},
        {"/EXT/a", FSE_INVALID_NAME},
        {"/ex", FSE_INVALID_NAME},
        {"", FSE_INVALID_NAME},
        {"/", FSE_INVALID_NAME},
        {"ext/a", FSE_INVALID_NAME},
        {"/ext/missing", FSE_NOT_EXIST},
        {"/ext/missing/deeper", FSE_NOT_EXIST},
    };
    std::vector<FS_Error> found;
    std::vector<std::string> root_names;
    auto result = corvid::testing::run([&] {
        Storage* storage = start_storage_service();
        write_file(storage, "/ext/one", "1", 1);
        storage_common_mkdir(storage, "/ext/two");
        for(const Case& c : cases) {
            FS_Error error = storage_common_stat(storage, c.path, NULL);
            sim::HostAllocScope host;
            found.push_back(error);
        }
        // "/ext" as a directory is the root of the main partition.
        File* dir = storage_file_alloc(storage);
        if(storage_dir_open(dir, "/ext")) {
            char name[64];
            while(storage_dir_read(dir, NULL, name, sizeof(name))) {
                sim::HostAllocScope host;
                root_names.push_back(name);
            }
        }
        storage_file_free(dir);
    });
    ASSERT_TRUE(result.finished) << result.console;
    ASSERT_EQ(found.size(), std::size(cases));
    for(size_t i = 0; i < found.size(); i++) {
        EXPECT_EQ(found[i], cases[i].stat) << cases[i].path;
    }
    EXPECT_EQ(root_names, (std::vector<std::string>{"one", "two"}));
}

TEST_F(StorageService, ApplicationPathsAreRewrittenPerApplication) {
    insert_card();
    bool data_written = false;
    bool assets_before_folder = true;
    bool assets_written = false;
    bool database_written = false;
    std::string resolved;
    bool equivalent = false;
    bool system_written = false;
    auto result = corvid::testing::run([&] {
        Storage* storage = start_storage_service();
        run_as_app("upd", [&] {
            data_written = write_file(storage, "/data/cfg", "cfg", 3);
            // "/assets" creates no folder: the open fails until the folder exists.
            File* file = storage_file_alloc(storage);
            assets_before_folder = storage_file_open(file, "/assets/logo", FSAM_WRITE, FSOM_CREATE_ALWAYS);
            storage_file_free(file);
            storage_common_mkdir(storage, "/ext/apps_assets");
            storage_common_mkdir(storage, "/ext/apps_assets/upd");
            assets_written = write_file(storage, "/assets/logo", "logo", 4);
            // A plain prefix test: "/database" lands in the data folder too.
            database_written = write_file(storage, "/database", "db", 2);
            TarnString* path = tarn_string_alloc_set_str("/data/x");
            storage_common_resolve_path_and_ensure_app_directory(storage, path);
            {
                sim::HostAllocScope host;
                resolved = tarn_string_get_cstr(path);
            }
            tarn_string_free(path);
            equivalent = storage_common_equivalent_path(storage, "/data/cfg", "/ext/apps_data/upd/cfg");
        });
        run_as_app("other", [&] { system_written = write_file(storage, "/data/cfg", "other", 5); });
    });
    ASSERT_TRUE(result.finished) << result.console;
    EXPECT_TRUE(data_written);
    EXPECT_FALSE(assets_before_folder);
    EXPECT_TRUE(assets_written);
    EXPECT_TRUE(database_written);
    EXPECT_TRUE(system_written);
    EXPECT_EQ(resolved, "/ext/apps_data/upd/x");
    EXPECT_TRUE(equivalent);

    const auto files = card_list(image(), 2);
    EXPECT_TRUE(files.count("apps_data/"));
    EXPECT_TRUE(files.count("apps_data/upd/"));
    EXPECT_EQ(card_read_file(image(), 2, "apps_data/upd/cfg"), "cfg");
    EXPECT_EQ(card_read_file(image(), 2, "apps_data/other/cfg"), "other");
    EXPECT_EQ(card_read_file(image(), 2, "apps_assets/upd/logo"), "logo");
    EXPECT_EQ(card_read_file(image(), 2, "apps_data/updbase"), "db");
    EXPECT_EQ(fsck_card_partition(image(), 2).exit_code, 0);
}

TEST_F(StorageService, PathEquivalenceAndSubdirectories) {
    insert_card();
    struct Case {
        const char* a;
        const char* b;
        bool subdir;
        bool expected;
    };
    const Case cases[] = {
        {"/ext/A/", "/ext/a", false, true},
        {"/ext/a", "/ext/b", false, false},
        {"/ext/a", "/bkp/a", false, false},
        {"/extra", "/extra", false, false}, // not a storage
        {"/ext/a", "/ext/ab", true, false},
        {"/ext/a", "/ext/a/b", true, true},
        {"/ext/a", "/ext/a", true, true},
        {"/ext/a/b", "/ext/a", true, false},
    };
    std::vector<bool> found;
    auto result = corvid::testing::run([&] {
        Storage* storage = start_storage_service();
        for(const Case& c : cases) {
            bool answer = c.subdir ? storage_common_is_subdir(storage, c.a, c.b)
                                   : storage_common_equivalent_path(storage, c.a, c.b);
            sim::HostAllocScope host;
            found.push_back(answer);
        }
    });
    ASSERT_TRUE(result.finished) << result.console;
    for(size_t i = 0; i < std::size(cases); i++) {
        EXPECT_EQ(found.at(i), cases[i].expected) << cases[i].a << (cases[i].subdir ? " above " : " = ") << cases[i].b;
    }
}

// Every spelling under which the card finds the same file counts as that file for
// the open-file rules: removing it is refused while it is open.
TEST_F(StorageService, AnOpenFileCannotBeRemovedUnderAnySpelling) {
    insert_card();
    const char* spellings[] = {"/ext/dir/a.txt", "/ext/DIR/A.TXT", "/ext//dir/a.txt", "/ext/dir/a.txt.",
        "/ext/dir/a.txt ", "/ext/dir\\a.txt", "/ext/dir./a.txt"};
    std::vector<FS_Error> while_open;
    FS_Error other_file = FSE_OK;
    FS_Error dir_open = FSE_OK;
    FS_Error after_close = FSE_INTERNAL;
    auto result = corvid::testing::run([&] {
        Storage* storage = start_storage_service();
        storage_common_mkdir(storage, "/ext/dir");
        write_file(storage, "/ext/dir/a.txt", "a", 1);
        write_file(storage, "/ext/dir/a.txt2", "b", 1);
        File* file = storage_file_alloc(storage);
        storage_file_open(file, "/ext/dir/a.txt", FSAM_READ, FSOM_OPEN_EXISTING);
        for(const char* spelling : spellings) {
            FS_Error error = storage_common_remove(storage, spelling);
            sim::HostAllocScope host;
            while_open.push_back(error);
        }
        other_file = storage_common_remove(storage, "/ext/dir/a.txt2");
        storage_file_close(file);
        // An open directory holds its path the same way.
        storage_dir_open(file, "/ext/Dir");
        dir_open = storage_common_remove(storage, "/ext/dir");
        storage_dir_close(file);
        after_close = storage_common_remove(storage, "/ext/dir/a.txt");
        storage_file_free(file);
    });
    ASSERT_TRUE(result.finished) << result.console;
    ASSERT_EQ(while_open.size(), std::size(spellings));
    for(size_t i = 0; i < while_open.size(); i++) {
        EXPECT_EQ(while_open[i], FSE_ALREADY_OPEN) << spellings[i];
    }
    EXPECT_EQ(other_file, FSE_OK);
    EXPECT_EQ(dir_open, FSE_ALREADY_OPEN);
    EXPECT_EQ(after_close, FSE_OK);
    EXPECT_TRUE(card_list(image(), 2).count("dir/"));
    EXPECT_FALSE(card_list(image(), 2).count("dir/a.txt"));
}

// Two threads, one file under two spellings: the second opener waits until the
// first has closed, so the two handles never write the file at the same time.
TEST_F(StorageService, ASecondOpenerWaitsForTheFirstToClose) {
    insert_card();
    struct Case {
        const char* first;
        const char* second;
        bool directory_first;
    };
    const Case cases[] = {
        {"/ext/log.txt", "/ext/log.txt", false}, {"/ext/log.txt", "/ext/LOG.TXT", false},
        {"/ext/log.txt", "/ext//log.txt.", false},
        {"/ext/d", "/ext/D", true}, // a directory and a file open conflict too
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(std::string(c.first) + " then " + c.second);
        uint32_t first_closed = 0;
        uint32_t second_opened = 0;
        bool second_ok = false;
        std::string content;
        auto result = corvid::testing::run([&] {
            Storage* storage = start_storage_service();
            if(c.directory_first) storage_common_mkdir(storage, c.first);
            File* first = storage_file_alloc(storage);
            if(c.directory_first) {
                storage_dir_open(first, c.first);
            } else {
                storage_file_open(first, c.first, FSAM_WRITE, FSOM_CREATE_ALWAYS);
                storage_file_write(first, "first", 5);
            }
            std::function<void()> second_body = [&] {
                File* second = storage_file_alloc(storage);
                // Reading a directory as a file fails, but only after the wait.
                second_ok = storage_file_open(second, c.second, FSAM_READ_WRITE, FSOM_OPEN_EXISTING);
                second_opened = tarn_get_tick();
                if(second_ok) {
                    char buffer[16] = {};
                    size_t got = storage_file_read(second, buffer, sizeof(buffer));
                    sim::HostAllocScope host;
                    content.assign(buffer, got);
                }
                storage_file_free(second);
            };
            AppThread context{&second_body};
            TarnThread* thread = start_app("second", context);
            tarn_delay_ms(200);
            first_closed = tarn_get_tick();
            if(c.directory_first) {
                storage_dir_close(first);
            } else {
                storage_file_close(first);
            }
            tarn_thread_join(thread);
            tarn_thread_free(thread);
            storage_file_free(first);
        });
        ASSERT_TRUE(result.finished) << result.console;
        EXPECT_GE(second_opened, first_closed);
        EXPECT_GE(first_closed, 200u);
        if(!c.directory_first) {
            EXPECT_TRUE(second_ok);
            EXPECT_EQ(content, "first");
        }
    }
}

// A failed open still holds its path until the handle is closed or freed.
TEST_F(StorageService, AFailedOpenHoldsThePathUntilClosed) {
    insert_card();
    bool first_open = true;
    FS_Error first_error = FSE_OK;
    bool still_open = false;
    FS_Error remove_while_held = FSE_OK;
    uint32_t freed_at = 0;
    uint32_t second_opened = 0;
    auto result = corvid::testing::run([&] {
        Storage* storage = start_storage_service();
        File* first = storage_file_alloc(storage);
        first_open = storage_file_open(first, "/ext/missing", FSAM_READ, FSOM_OPEN_EXISTING);
        first_error = storage_file_get_error(first);
        still_open = storage_file_is_open(first);
        remove_while_held = storage_common_remove(storage, "/ext/missing");
        std::function<void()> second_body = [&] {
            File* second = storage_file_alloc(storage);
            storage_file_open(second, "/ext/missing", FSAM_WRITE, FSOM_CREATE_NEW);
            second_opened = tarn_get_tick();
            storage_file_free(second);
        };
        AppThread context{&second_body};
        TarnThread* thread = start_app("second", context);
        tarn_delay_ms(100);
        freed_at = tarn_get_tick();
        storage_file_free(first);
        tarn_thread_join(thread);
        tarn_thread_free(thread);
    });
    ASSERT_TRUE(result.finished) << result.console;
    EXPECT_FALSE(first_open);
    EXPECT_EQ(first_error, FSE_NOT_EXIST);
    EXPECT_TRUE(still_open);
    EXPECT_EQ(remove_while_held, FSE_ALREADY_OPEN);
    EXPECT_GE(second_opened, freed_at);
    EXPECT_TRUE(card_list(image(), 2).count("missing"));
}

// A closed handle keeps no identity: whatever reuses its open-file entry afterwards
// is out of its reach.
TEST_F(StorageService, AClosedHandleCannotReachAnotherHandlesFile) {
    insert_card();
    size_t stale_write = 1;
    FS_Error stale_error = FSE_OK;
    std::string content;
    auto result = corvid::testing::run([&] {
        Storage* storage = start_storage_service();
        File* stale = storage_file_alloc(storage);
        storage_file_open(stale, "/ext/first", FSAM_WRITE, FSOM_CREATE_ALWAYS);
        storage_file_close(stale);
        File* live = storage_file_alloc(storage);
        storage_file_open(live, "/ext/second", FSAM_WRITE, FSOM_CREATE_ALWAYS);
        storage_file_write(live, "live", 4);
        stale->type = FileTypeOpenFile; // as if the caller kept using it
        stale_write = storage_file_write(stale, "stale", 5);
        stale_error = storage_file_get_error(stale);
        stale->type = FileTypeClosed;
        storage_file_free(live);
        storage_file_free(stale);
        read_file(storage, "/ext/second", content);
    });
    ASSERT_TRUE(result.finished) << result.console;
    EXPECT_EQ(stale_write, 0u);
    EXPECT_EQ(stale_error, FSE_INVALID_PARAMETER);
    EXPECT_EQ(content, "live");
}

TEST_F(StorageService, RequestsOnHandlesThatWereNeverOpened) {
    insert_card();
    bool seek = true;
    uint64_t size = 1;
    bool eof = true;
    bool closed = true;
    std::vector<FS_Error> errors;
    auto result = corvid::testing::run([&] {
        Storage* storage = start_storage_service();
        File* file = storage_file_alloc(storage);
        file->type = FileTypeOpenFile;
        seek = storage_file_seek(file, 0, true);
        FS_Error after_seek = storage_file_get_error(file);
        size = storage_file_size(file);
        eof = storage_file_eof(file);
        closed = storage_file_close(file);
        FS_Error after_close = storage_file_get_error(file);
        storage_file_free(file);
        sim::HostAllocScope host;
        errors = {after_seek, after_close};
    });
    ASSERT_TRUE(result.finished) << result.console;
    EXPECT_FALSE(seek);
    EXPECT_EQ(size, 0u);
    EXPECT_FALSE(eof);
    EXPECT_FALSE(closed);
    EXPECT_EQ(errors, (std::vector<FS_Error>{FSE_INVALID_PARAMETER, FSE_INVALID_PARAMETER}));
}

TEST_F(StorageService, UnmountWaitsForOpenFilesAndThenTakesTheStorageDown) {
    insert_card();
    FS_Error while_open = FSE_OK;
    FS_Error unmount = FSE_INTERNAL;
    FS_Error after = FSE_OK;
    FS_Error remount = FSE_OK;
    auto result = corvid::testing::run([&] {
        Storage* storage = start_storage_service();
        File* file = storage_file_alloc(storage);
        storage_file_open(file, "/ext/open", FSAM_WRITE, FSOM_CREATE_ALWAYS);
        storage_file_write(file, "data", 4);
        while_open = storage_sd_unmount(storage, "/ext");
        storage_file_close(file);
        storage_file_free(file);
        unmount = storage_sd_unmount(storage, "/ext");
        after = storage_common_stat(storage, "/ext/open", NULL);
        // Only a mounted storage takes mount requests.
        remount = storage_sd_mount(storage, "/ext");
    });
    ASSERT_TRUE(result.finished) << result.console;
    EXPECT_EQ(while_open, FSE_ALREADY_OPEN);
    EXPECT_EQ(unmount, FSE_OK);
    EXPECT_EQ(after, FSE_NOT_READY);
    EXPECT_EQ(remount, FSE_NOT_READY);
    EXPECT_EQ(card_read_file(image(), 2, "open"), "data");
}

// A storage's time stamp moves with changes on that storage only.
TEST_F(StorageService, TimestampsFollowChanges) {
    insert_card();
    uint32_t start = 0;
    uint32_t after_reads = 0;
    uint32_t after_write = 0;
    uint32_t backup_after = 0;
    uint32_t backup_start = 0;
    uint32_t clock_at_write = 0;
    FS_Error invalid = FSE_OK;
    auto result = corvid::testing::run([&] {
        Storage* storage = start_storage_service();
        storage_common_timestamp(storage, "/ext", &start);
        storage_common_timestamp(storage, "/bkp", &backup_start);
        tarn_delay_ms(3000);
        storage_common_stat(storage, "/ext/none", NULL);
        File* dir = storage_file_alloc(storage);
        storage_dir_open(dir, "/ext");
        storage_dir_read(dir, NULL, NULL, 0);
        storage_file_free(dir);
        storage_common_timestamp(storage, "/ext", &after_reads);
        tarn_delay_ms(3000);
        clock_at_write = tarn_hal_rtc_get_timestamp();
        write_file(storage, "/ext/changed", "x", 1);
        storage_common_timestamp(storage, "/ext/changed", &after_write);
        storage_common_timestamp(storage, "/bkp", &backup_after);
        uint32_t unused;
        invalid = storage_common_timestamp(storage, "/nowhere", &unused);
    });
    ASSERT_TRUE(result.finished) << result.console;
    EXPECT_EQ(after_reads, start);
    EXPECT_GE(after_write, clock_at_write);
    EXPECT_GE(after_write, start + 6);
    EXPECT_EQ(backup_after, backup_start);
    EXPECT_EQ(invalid, FSE_INVALID_NAME);
}

TEST_F(StorageService, FileSystemErrorsReachTheCaller) {
    insert_card();
    struct Case {
        const char* what;
        const char* path;
        FS_AccessMode access;
        FS_OpenMode mode;
        FS_Error error;
        int32_t internal;
    };
    const Case cases[] = {
        {"missing file", "/ext/nothing", FSAM_READ, FSOM_OPEN_EXISTING, FSE_NOT_EXIST, FR_NO_FILE},
        {"missing folder", "/ext/no/file", FSAM_READ, FSOM_OPEN_EXISTING, FSE_NOT_EXIST, FR_NO_PATH},
        {"create over a file", "/ext/exists", FSAM_WRITE, FSOM_CREATE_NEW, FSE_EXIST, FR_EXIST},
        {"bad character", "/ext/a*b", FSAM_WRITE, FSOM_CREATE_ALWAYS, FSE_INVALID_NAME, FR_INVALID_NAME},
        {"directory as a file", "/ext/folder", FSAM_READ, FSOM_OPEN_EXISTING, FSE_NOT_EXIST, FR_NO_FILE},
        {"directory replaced by a file", "/ext/folder", FSAM_WRITE, FSOM_CREATE_ALWAYS, FSE_DENIED, FR_DENIED},
        {"existing file", "/ext/exists", FSAM_READ, FSOM_OPEN_EXISTING, FSE_OK, FR_OK},
    };
    std::vector<std::pair<FS_Error, int32_t>> found;
    FS_Error remove_full_folder = FSE_OK;
    FS_Error remove_missing = FSE_OK;
    FS_Error mkdir_existing = FSE_OK;
    auto result = corvid::testing::run([&] {
        Storage* storage = start_storage_service();
        write_file(storage, "/ext/exists", "x", 1);
        storage_common_mkdir(storage, "/ext/folder");
        write_file(storage, "/ext/folder/inside", "y", 1);
        for(const Case& c : cases) {
            File* file = storage_file_alloc(storage);
            storage_file_open(file, c.path, c.access, c.mode);
            FS_Error error = storage_file_get_error(file);
            int32_t internal = storage_file_get_internal_error(file);
            storage_file_free(file);
            sim::HostAllocScope host;
            found.emplace_back(error, internal);
        }
        remove_full_folder = storage_common_remove(storage, "/ext/folder");
        remove_missing = storage_common_remove(storage, "/ext/nothing");
        mkdir_existing = storage_common_mkdir(storage, "/ext/folder");
    });
    ASSERT_TRUE(result.finished) << result.console;
    ASSERT_EQ(found.size(), std::size(cases));
    for(size_t i = 0; i < found.size(); i++) {
        EXPECT_EQ(found[i].first, cases[i].error) << cases[i].what;
        EXPECT_EQ(found[i].second, cases[i].internal) << cases[i].what;
    }
    EXPECT_EQ(remove_full_folder, FSE_DENIED);
    EXPECT_EQ(remove_missing, FSE_NOT_EXIST);
    EXPECT_EQ(mkdir_existing, FSE_EXIST);
}

} // namespace
} // namespace storage_test
