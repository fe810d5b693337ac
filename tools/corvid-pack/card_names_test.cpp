// The card commands with names beyond ASCII. The device's file system names files in
// code page 437; the user types and sees UTF-8. Cards are written by other tools
// (exfat-fuse on exFAT, mtools on FAT) and read by corvid-pack, and written by
// corvid-pack and read by those tools and by sleuthkit.
#include "corvid_pack_cli.h"

#include <card_image.h>
#include <cli_run.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using corvid::testing::CardFileSystem;
using corvid::testing::LoopMount;
using corvid::testing::run_tool;

struct NameCase {
    const char* name;
    // How the refusal names the character code page 437 cannot hold; null when it can.
    const char* refused_character;
};

const NameCase kNames[] = {
    {"café notes.txt", nullptr},
    {"Größe ÄÖÜ.bin", nullptr},
    {"╔═╗ box", nullptr},
    {"αß ≤ π", nullptr},
    {"€uro prices.txt", "€ (U+20AC)"},
    {"日記.txt", "日 (U+65E5)"},
};

// The folder every name goes into; its own name is beyond ASCII too.
const std::string kFolder = "Ordner Ä";

using PackRun = corvid::testing::CliRun;

PackRun pack(std::vector<std::string> arguments) {
    return corvid::testing::run_cli_entry("corvid-pack", std::move(arguments), corvid_pack::run);
}

bool mentions(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// What a file holds: its own name, so a file reached by the wrong name shows.
std::string content_of(const std::string& name) {
    return "this is " + name + "\n";
}

class CardNamesTest : public ::testing::TestWithParam<CardFileSystem> {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("corvid_card_names_test_" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        corvid::testing::CardImageOptions options;
        options.main_file_system = GetParam();
        card_ = (dir_ / "card.img").string();
        corvid::testing::make_card_image(card_, options);
        offset_ = corvid::testing::card_partitions(card_).at(1).start_sector * corvid::testing::kCardSectorSize;
    }
    void TearDown() override { fs::remove_all(dir_); }

    bool exfat() const { return GetParam() == CardFileSystem::Exfat; }

    std::string path(const std::string& name) const { return (dir_ / name).string(); }

    static void write_host(const fs::path& file, const std::string& text) {
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << text;
    }
    static std::string read_host(const fs::path& file) {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // mtools on the main partition, in a UTF-8 locale (names in and out are UTF-8).
    corvid::testing::ToolResult mtools(const std::string& command, std::vector<std::string> arguments) const {
        std::vector<std::string> argv = {
            "env", "LC_ALL=C.UTF-8", "MTOOLS_SKIP_CHECK=1", command, "-i", card_ + "@@" + std::to_string(offset_)};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return run_tool(argv);
    }

    // Writes every name of the table into the folder with the other tool.
    void other_tool_writes() {
        if(exfat()) {
            if(!LoopMount::available()) GTEST_SKIP() << "a loop device for exfat-fuse needs root";
            const fs::path mount_dir = path("mnt");
            fs::create_directories(mount_dir);
            LoopMount mount(card_, 2, mount_dir);
            ASSERT_TRUE(mount.mounted()) << mount.error();
            for(const NameCase& c : kNames) write_host(mount_dir / kFolder / c.name, content_of(c.name));
            mount.unmount();
            return;
        }
        ASSERT_EQ(mtools("mmd", {"::" + kFolder}).exit_code, 0);
        for(const NameCase& c : kNames) {
            write_host(path("staged"), content_of(c.name));
            auto copied = mtools("mcopy", {path("staged"), "::" + kFolder + "/" + c.name});
            ASSERT_EQ(copied.exit_code, 0) << c.name << ": " << copied.errors;
        }
    }

    // A file as the other tool reads it back.
    std::string other_tool_reads(const std::string& name) {
        if(exfat()) {
            const fs::path mount_dir = path("mnt");
            fs::create_directories(mount_dir);
            LoopMount mount(card_, 2, mount_dir);
            EXPECT_TRUE(mount.mounted()) << mount.error();
            return read_host(mount_dir / kFolder / name);
        }
        auto typed = mtools("mtype", {"::" + kFolder + "/" + name});
        EXPECT_EQ(typed.exit_code, 0) << name << ": " << typed.errors;
        return typed.output;
    }

    fs::path dir_;
    std::string card_;
    uint64_t offset_ = 0;
};

TEST_P(CardNamesTest, NamesWrittenByTheOtherToolAreListedAndReachedInUtf8) {
    other_tool_writes();
    if(IsSkipped()) return;
    // The judge: sleuthkit sees what the other tool wrote.
    const auto judged = corvid::testing::card_list(card_, 2);
    for(const NameCase& c : kNames) EXPECT_TRUE(judged.count(kFolder + "/" + c.name)) << c.name;

    const PackRun ls = pack({"card", "ls", card_, "/ext", "-r"});
    EXPECT_EQ(ls.status, 0) << ls.err;
    EXPECT_TRUE(mentions(ls.out, "  /ext/" + kFolder + "/\n")) << ls.out;
    for(const NameCase& c : kNames) {
        SCOPED_TRACE(c.name);
        const std::string card_path = "/ext/" + kFolder + "/" + c.name;
        if(c.refused_character == nullptr) {
            EXPECT_TRUE(mentions(ls.out, std::to_string(content_of(c.name).size()) + "  " + card_path + "\n"))
                << ls.out;
            const PackRun got = pack({"card", "get", card_, card_path, path("out.bin")});
            EXPECT_EQ(got.status, 0) << got.err;
            EXPECT_EQ(read_host(path("out.bin")), content_of(c.name));
        } else {
            EXPECT_FALSE(mentions(ls.out, c.name)) << ls.out;
            const PackRun got = pack({"card", "get", card_, card_path, path("never.bin")});
            EXPECT_EQ(got.status, corvid_pack::ExitFailed);
            EXPECT_TRUE(mentions(got.err, c.refused_character)) << got.err;
            EXPECT_FALSE(fs::exists(path("never.bin")));
        }
    }
    if(exfat()) {
        // The device lists a name it cannot show as "?" and cannot open it: a copy of
        // the folder stops before it writes anything.
        EXPECT_TRUE(mentions(ls.out, "/ext/" + kFolder + "/?  (a name outside code page 437")) << ls.out;
        const PackRun whole = pack({"card", "get", card_, "/ext/" + kFolder, path("whole")});
        EXPECT_EQ(whole.status, corvid_pack::ExitFailed);
        EXPECT_TRUE(mentions(whole.err, "outside code page 437")) << whole.err;
        EXPECT_FALSE(fs::exists(path("whole")));
    } else {
        // On FAT the device reaches such a file by its short name, and so does the copy.
        const PackRun whole = pack({"card", "get", card_, "/ext/" + kFolder, path("whole")});
        EXPECT_EQ(whole.status, 0) << whole.err;
        for(const NameCase& c : kNames) {
            if(c.refused_character == nullptr) {
                EXPECT_EQ(read_host(path("whole/" + std::string(c.name))), content_of(c.name));
            }
        }
        size_t copied = 0;
        for(const auto& entry : fs::directory_iterator(path("whole"))) copied += entry.is_regular_file();
        EXPECT_EQ(copied, std::size(kNames));
    }
}

TEST_P(CardNamesTest, NamesWrittenByCorvidPackAreReadByTheOtherToolAndSleuthkit) {
    for(const NameCase& c : kNames) {
        if(c.refused_character == nullptr) write_host(path("in/" + kFolder + "/" + c.name), content_of(c.name));
    }
    const PackRun put = pack({"card", "put", card_, path("in/" + kFolder), "/ext"});
    ASSERT_EQ(put.status, 0) << put.err;
    EXPECT_TRUE(mentions(put.out, "-> /ext/" + kFolder + "\n")) << put.out;

    for(const NameCase& c : kNames) {
        if(c.refused_character != nullptr) continue;
        SCOPED_TRACE(c.name);
        EXPECT_EQ(corvid::testing::card_read_file(card_, 2, kFolder + "/" + c.name), content_of(c.name));
        EXPECT_EQ(other_tool_reads(c.name), content_of(c.name));
    }
    EXPECT_EQ(corvid::testing::fsck_card_partition(card_, 2).exit_code, 0);

    const PackRun removed = pack({"card", "rm", card_, "/ext/" + kFolder + "/" + kNames[0].name});
    EXPECT_EQ(removed.status, 0) << removed.err;
    EXPECT_TRUE(mentions(removed.out, "removed /ext/" + kFolder + "/" + kNames[0].name)) << removed.out;
    const auto after = corvid::testing::card_list(card_, 2);
    EXPECT_FALSE(after.count(kFolder + "/" + kNames[0].name));
    EXPECT_TRUE(after.count(kFolder + "/" + kNames[1].name));

    // A name the device cannot hold is refused, naming the character, before the card
    // changes: as a card path, and inside a folder whose other files would fit.
    for(const NameCase& c : kNames) {
        if(c.refused_character == nullptr) continue;
        SCOPED_TRACE(c.name);
        write_host(path("bad/fine.txt"), "fine\n");
        write_host(path("bad/" + std::string(c.name)), "never\n");
        const auto before = corvid::testing::card_list(card_, 2);
        for(const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
                {"card", "put", card_, path("bad"), "/ext/bad"},
                {"card", "put", card_, path("bad/fine.txt"), "/ext/" + std::string(c.name)},
                {"card", "rm", card_, "/ext/" + std::string(c.name)},
            }) {
            const PackRun run = pack(args);
            EXPECT_EQ(run.status, corvid_pack::ExitFailed) << ::testing::PrintToString(args);
            EXPECT_TRUE(mentions(run.err, std::string("holds ") + c.refused_character)) << run.err;
            EXPECT_TRUE(mentions(run.err, "code page 437")) << run.err;
        }
        EXPECT_EQ(corvid::testing::card_list(card_, 2), before);
        fs::remove_all(path("bad"));
    }
}

INSTANTIATE_TEST_SUITE_P(FileSystems, CardNamesTest, ::testing::Values(CardFileSystem::Exfat, CardFileSystem::Fat),
    [](const ::testing::TestParamInfo<CardFileSystem>& info) {
        return std::string(info.param == CardFileSystem::Exfat ? "ExfatFuse" : "FatMtools");
    });

} // namespace
