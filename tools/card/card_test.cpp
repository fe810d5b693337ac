// Cards made and filled by the host tools' card library, judged by independent tools
// (sfdisk, dump.exfat, fsck.exfat, sleuthkit), and cards made by those tools read back.
#include "card_files.h"
#include "card_format.h"
#include "card_names.h"
#include "card_session.h"

#include <card_image.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>

namespace {

namespace fs = std::filesystem;
using namespace corvid_card;
using corvid::testing::card_list;
using corvid::testing::card_partitions;
using corvid::testing::card_read_file;
using corvid::testing::card_volume;
using corvid::testing::fsck_card_partition;

class CardTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("corvid_card_test_" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path path(const std::string& name) const { return dir_ / name; }

    static void write_host(const fs::path& file, const std::string& content) {
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << content;
    }
    static std::string read_host(const fs::path& file) {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    fs::path dir_;
};

std::string random_text(size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string text(size, '\0');
    for(char& c : text) c = static_cast<char>(random());
    return text;
}

TEST_F(CardTest, NewCardHasTheDeviceLayout) {
    const fs::path card = path("card.img");
    create_card(card, 300);
    EXPECT_EQ(fs::file_size(card), 300ull << 20);

    auto partitions = card_partitions(card);
    ASSERT_EQ(partitions.size(), 2u);
    EXPECT_EQ(partitions[0].sectors, kBackupSectors);
    EXPECT_EQ(partitions[1].start_sector, partitions[0].start_sector + partitions[0].sectors);
    EXPECT_EQ(partitions[1].start_sector + partitions[1].sectors, (300ull << 20) / 512);
    for(int partition : {1, 2}) {
        SCOPED_TRACE(partition);
        EXPECT_EQ(partitions[partition - 1].type, 0x07u); // exFAT
        auto volume = card_volume(card, partition);
        EXPECT_EQ(volume.type, "exFAT");
        EXPECT_EQ(volume.label, kVolumeLabel);
        auto check = fsck_card_partition(card, partition);
        EXPECT_EQ(check.exit_code, 0) << check.output << check.errors;
    }
}

TEST_F(CardTest, SizesOutsideTheRangeAreRefused) {
    EXPECT_THROW(create_card(path("small.img"), kMinCardMiB - 1), CardError);
    EXPECT_FALSE(fs::exists(path("small.img")));
    EXPECT_THROW(create_card(path("huge.img"), kMaxCardMiB + 1), CardError);
}

TEST_F(CardTest, FilesAndFoldersGoInAndComeBackOut) {
    const fs::path card = path("card.img");
    create_card(card, 300);
    const std::string big = random_text(300 * 1024 + 17, 1);
    write_host(path("in/pkg/update.json"), "{\"version\": 1}");
    write_host(path("in/pkg/data/big.bin"), big);
    write_host(path("in/pkg/data/deep/empty.txt"), "");
    fs::create_directories(path("in/pkg/empty_folder"));
    write_host(path("in/single.txt"), "hello");

    fs::create_directories(path("out"));
    std::vector<std::pair<uint64_t, uint64_t>> reports;
    std::vector<CardEntry> listing;
    run_on_card(card, [&](Storage* storage) {
        CardFiles files(storage);
        // Into an existing folder under its own name, or as the name given.
        EXPECT_EQ(files.put(path("in/pkg"), "/ext",
                      [&](uint64_t done, uint64_t total) { reports.emplace_back(done, total); }),
            "/ext/pkg");
        EXPECT_EQ(files.put(path("in/single.txt"), "/ext/a/b/renamed.txt"), "/ext/a/b/renamed.txt");
        listing = files.list("/ext", true);
        // Into an existing host folder under its own name, or as the name given.
        files.get("/ext/pkg", path("out"));
        files.get("/ext/a/b/renamed.txt", path("out/renamed.txt"));
    });

    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back(), std::make_pair(uint64_t{big.size() + 14}, uint64_t{big.size() + 14}));
    std::vector<std::string> paths;
    for(const CardEntry& entry : listing) paths.push_back(entry.path + (entry.directory ? "/" : ""));
    EXPECT_EQ(paths, (std::vector<std::string>{"/ext/a/", "/ext/a/b/", "/ext/a/b/renamed.txt", "/ext/pkg/",
                         "/ext/pkg/data/", "/ext/pkg/data/big.bin", "/ext/pkg/data/deep/",
                         "/ext/pkg/data/deep/empty.txt", "/ext/pkg/empty_folder/", "/ext/pkg/update.json"}));

    // What sleuthkit reads from the card, and what came back out.
    EXPECT_TRUE(card_read_file(card, 2, "pkg/data/big.bin") == big);
    EXPECT_EQ(card_read_file(card, 2, "a/b/renamed.txt"), "hello");
    EXPECT_EQ(card_list(card, 2).count("pkg/empty_folder/"), 1u);
    EXPECT_EQ(fsck_card_partition(card, 2).exit_code, 0);
    EXPECT_TRUE(read_host(path("out/pkg/data/big.bin")) == big);
    EXPECT_EQ(read_host(path("out/pkg/update.json")), "{\"version\": 1}");
    EXPECT_TRUE(fs::exists(path("out/pkg/data/deep/empty.txt")));
    EXPECT_TRUE(fs::is_directory(path("out/pkg/empty_folder")));
    EXPECT_EQ(read_host(path("out/renamed.txt")), "hello");
}

TEST_F(CardTest, BackupPartitionIsWritableOnlyWhenAsked) {
    const fs::path card = path("card.img");
    create_card(card, 300);
    write_host(path("note.txt"), "backup");
    EXPECT_THROW(
        run_on_card(card, [&](Storage* storage) { CardFiles(storage).put(path("note.txt"), "/bkp/note.txt"); }),
        CardError);
    SessionOptions writable;
    writable.writable_backup = true;
    run_on_card(
        card, [&](Storage* storage) { CardFiles(storage).put(path("note.txt"), "/bkp/note.txt"); }, writable);
    EXPECT_EQ(card_read_file(card, 1, "note.txt"), "backup");
}

TEST_F(CardTest, RemoveTakesWholeFolders) {
    const fs::path card = path("card.img");
    create_card(card, 300);
    write_host(path("tree/x/y.txt"), "y");
    write_host(path("tree/z.txt"), "z");
    bool gone = false;
    run_on_card(card, [&](Storage* storage) {
        CardFiles files(storage);
        files.put(path("tree"), "/ext/tree");
        files.remove("/ext/tree");
        files.remove("/ext/never_there");
        gone = !files.exists("/ext/tree");
        EXPECT_THROW(files.remove("/ext"), CardError);
    });
    EXPECT_TRUE(gone);
    EXPECT_EQ(fsck_card_partition(card, 2).exit_code, 0);
}

TEST_F(CardTest, CardMadeByMkfsExfatIsRead) {
    const fs::path card = path("tool.img");
    corvid::testing::make_card_image(card);
    write_host(path("f.txt"), "from the host");
    std::string back;
    run_on_card(card, [&](Storage* storage) {
        CardFiles files(storage);
        files.put(path("f.txt"), "/ext/f.txt");
        std::vector<uint8_t> data = files.read_file("/ext/f.txt");
        host([&] { back.assign(data.begin(), data.end()); });
    });
    EXPECT_EQ(back, "from the host");
    EXPECT_EQ(card_read_file(card, 2, "f.txt"), "from the host");
}

TEST_F(CardTest, MistakesAreExplained) {
    struct Case {
        const char* name;
        std::function<void(CardFiles&)> action;
        const char* says;
    };
    const fs::path card = path("card.img");
    create_card(card, 300);
    write_host(path("file.txt"), "x");
    const std::vector<Case> cases = {
        {"missing host file", [&](CardFiles& f) { f.put(path("nothing"), "/ext/x"); }, "no such host file"},
        {"missing card file", [&](CardFiles& f) { f.get("/ext/nothing", path("x")); },
            "no such file or folder on the card"},
        {"file in the way",
            [&](CardFiles& f) {
                f.put(path("file.txt"), "/ext/blocker");
                f.put(path("file.txt"), "/ext/blocker/inside.txt");
            },
            "is a file, not a folder"},
        {"list a missing folder", [&](CardFiles& f) { f.list("/ext/nothing"); }, "no such file or folder"},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            run_on_card(card, [&](Storage* storage) {
                CardFiles files(storage);
                c.action(files);
            });
            ADD_FAILURE() << "no error";
        } catch(const CardError& error) {
            EXPECT_NE(std::string(error.what()).find(c.says), std::string::npos) << error.what();
        }
    }
    for(const char* bad : {"ext/x", "/data/x", "/ext/../bkp", "/", ""}) {
        EXPECT_THROW(normalize_card_path(bad), CardError) << bad;
    }
    EXPECT_EQ(normalize_card_path("/ext//a/b/"), "/ext/a/b");
    EXPECT_THROW(run_on_card(path("no_card.img"), [](Storage*) {}), CardError);
}

// Host names the card cannot hold as given: each would reach another file or none.
TEST_F(CardTest, HostNamesTheCardCannotHoldAreRefusedByTheirCharacter) {
    const std::pair<std::string, std::string> cases[] = {
        {"a\\b.txt", "\\ (U+005C)"}, // the device's file system takes it for a folder separator
        {"what?.txt", "? (U+003F)"}, {"12:30", ": (U+003A)"}, {std::string("line\x01"), "U+0001"},
        {"\xC3(", "is not UTF-8"}, {"\xC0\xAF", "is not UTF-8"},   // an overlong "/"
        {"\xED\xA0\x80", "is not UTF-8"},                          // a lone surrogate
        {"\xF0\x9F\x93\x81 photos", "\xF0\x9F\x93\x81 (U+1F4C1)"}, // beyond the BMP: code page 437 has none
    };
    for(const auto& [name, says] : cases) {
        SCOPED_TRACE(name);
        try {
            card_text(name);
            ADD_FAILURE() << "accepted";
        } catch(const CardError& error) {
            EXPECT_NE(std::string(error.what()).find(says), std::string::npos) << error.what();
        }
    }
    EXPECT_EQ(card_text("/ext/Ordner \xC3\x84/caf\xC3\xA9"), "/ext/Ordner \x8E/caf\x82");
    EXPECT_EQ(host_text("\xC9\xCD\xBB \xE0\xE1"), "\xE2\x95\x94\xE2\x95\x90\xE2\x95\x97 \xCE\xB1\xC3\x9F");
}

TEST_F(CardTest, AnUnformattedCardIsNotMounted) {
    const fs::path card = path("blank.img");
    corvid::testing::make_blank_card_image(card, 300ull << 20);
    write_host(path("f.txt"), "x");
    try {
        run_on_card(card, [&](Storage* storage) { CardFiles(storage).put(path("f.txt"), "/ext/f.txt"); });
        ADD_FAILURE() << "no error";
    } catch(const CardError& error) {
        EXPECT_NE(std::string(error.what()).find("/ext is not mounted"), std::string::npos) << error.what();
    }
}

} // namespace
