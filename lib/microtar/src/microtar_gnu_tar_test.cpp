// GNU tar is the judge: archives it writes in ustar, gnu and pax formats read
// back to the same names, types, modes, times and bytes as the files it packed.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>

#include "microtar_test_support.h"

namespace microtar_test {
namespace {

namespace fs = std::filesystem;

// One entry as compared between GNU tar's input tree and the reader's output; the defaulted ==
// compares type, mode, mtime and data, so a mismatch in any of them fails the listing comparison.
struct Item {
    unsigned type;
    unsigned mode;
    unsigned mtime;
    std::string data;
    bool operator==(const Item&) const = default;
};

using Listing = std::map<std::string, Item>;

// gtest prints values through PrintTo; data is shown as a byte count so that a failing comparison
// does not dump the 3 MiB file.
void PrintTo(const Item& item, std::ostream* os) {
    *os << "{type " << char(item.type) << ", mode " << std::oct << item.mode << std::dec << ", mtime " << item.mtime
        << ", " << item.data.size() << " bytes}";
}

class MicrotarGnuTarTest : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        // Each format's test needs the tar command; when it cannot run, the test is skipped rather
        // than failed.
        if(std::system("tar --version >/dev/null 2>&1") != 0) {
            GTEST_SKIP() << "GNU tar is not installed";
        }
        // The directory name carries the format and the process id, so the three format instances
        // and concurrent test processes never share a tree; remove_all clears anything left by an
        // earlier run with the same name.
        root_ =
            fs::path(::testing::TempDir()) / ("microtar_" + std::string(GetParam()) + "_" + std::to_string(getpid()));
        fs::remove_all(root_);
        fs::create_directories(root_ / "res");
    }

    void TearDown() override {
        // root_ stays empty when SetUp skipped before setting it, and then nothing is removed.
        if(!root_.empty()) fs::remove_all(root_);
    }

    void write(const std::string& relative, const std::string& data) {
        const fs::path path = root_ / relative;
        // Parents are created first so callers can write deep paths in one call; binary mode keeps
        // the bytes as given.
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << data;
    }

    // What the reader must report for the packed tree: GNU tar names
    // directories with a trailing slash.
    Listing expected() const {
        Listing listing;
        for(const auto& e : fs::recursive_directory_iterator(root_ / "res")) {
            struct stat st;
            // lstat reports a link itself rather than its target; mode & 07777 keeps the
            // permission, setuid, setgid and sticky bits and drops the file-type bits, the part
            // the reader's mode is compared with.
            EXPECT_EQ(0, lstat(e.path().c_str(), &st));
            // Names are made relative to root_, so they begin with "res/", as tar stores them
            // because pack runs it from root_.
            std::string name = fs::relative(e.path(), root_).generic_string();
            Item item{MTAR_TREG, static_cast<unsigned>(st.st_mode & 07777), static_cast<unsigned>(st.st_mtime), {}};
            if(e.is_directory()) {
                name += "/";
                item.type = MTAR_TDIR;
            } else {
                std::ifstream f(e.path(), std::ios::binary);
                item.data.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
            }
            listing[name] = item;
        }
        // The iterator does not yield res itself, though tar stores it as "res/"; its mode comes
        // from its permissions and its mtime from stat, in whole seconds like the header's mtime.
        listing["res/"] = {MTAR_TDIR, static_cast<unsigned>(fs::status(root_ / "res").permissions()), 0, {}};
        struct stat st;
        stat((root_ / "res").c_str(), &st);
        listing["res/"].mtime = static_cast<unsigned>(st.st_mtime);
        return listing;
    }

    fs::path pack() {
        const fs::path archive = root_ / "out.tar";
        // --sort=name makes the stored order independent of the directory listing; -C root_ with
        // the relative name res keeps the stored names relative, and the paths are single-quoted
        // for the shell.
        const std::string cmd = "tar --format=" + std::string(GetParam()) + " --sort=name -cf '" + archive.string() +
                                "' -C '" + root_.string() + "' res";
        EXPECT_EQ(0, std::system(cmd.c_str())) << cmd;
        return archive;
    }

    fs::path root_;
};

// mtar_foreach callback: reads the whole entry, and refuses a data length that differs from the
// header size and a name seen twice, so each such case ends the walk with an error.
int collect(mtar_t* tar, const mtar_header_t* h, void* arg) {
    Item item{h->type, h->mode, h->mtime, {}};
    std::vector<char> piece(3000); // not a multiple of the block size
    int n;
    while((n = mtar_read_data(tar, piece.data(), static_cast<unsigned>(piece.size()))) > 0) {
        item.data.append(piece.data(), n);
    }
    if(n < 0) return n;
    if(item.data.size() != h->size) return MTAR_EWRONGSIZE;
    auto* listing = static_cast<Listing*>(arg);
    return listing->emplace(h->name, item).second ? 0 : MTAR_EFAILURE;
}

TEST_P(MicrotarGnuTarTest, ReadsWhatGnuTarWrote) {
    // A fixed seed makes the random large file the same on every run; 3 MiB + 77 bytes ends
    // partway through a block.
    std::mt19937 rng(7);
    std::string large(3 * 1024 * 1024 + 77, '\0');
    for(auto& c : large) c = static_cast<char>(rng());
    write("res/empty.txt", "");
    write("res/one", "1");
    write("res/block.bin", std::string(512, 'b'));
    write("res/large.bin", large);
    write("res/r\xc3\xa9sum\xc3\xa9.txt", "utf-8 name");
    fs::create_directories(root_ / "res/empty_dir");
    // Deep folders: a 230-byte path, which ustar stores through its prefix field.
    std::string deep = "res";
    for(int i = 0; i < 15; i++) deep += "/folder_" + std::to_string(i) + "_xxxxx";
    write(deep + "/leaf.txt", "deep");
    // ustar holds at most a 155-byte prefix and a 100-byte name, so names beyond that are only
    // written for the gnu and pax formats.
    const bool ustar = std::string(GetParam()) == "ustar";
    if(!ustar) {
        // Beyond ustar: a 180-byte file name and a path of about 700 bytes.
        write("res/" + std::string(180, 'n') + ".dat", "long name");
        std::string longer = "res";
        for(int i = 0; i < 7; i++) longer += "/" + std::string(90, static_cast<char>('a' + i));
        write(longer + "/end", "very deep");
    }
    // One file gets mode 0600 so the mode comparison sees a value set by the test, not only what
    // the umask gives.
    fs::permissions(root_ / "res/one", fs::perms(0600));
    const fs::path archive = pack();
    const Listing want = expected();

    // Through a file with short reads, and through memory.
    FileStream file{fopen(archive.c_str(), "rb")};
    ASSERT_NE(nullptr, file.file);
    mtar_t tar;
    mtar_init(&tar, MTAR_READ, &FileStream::ops, &file);
    Listing from_file;
    // Both walks must reach the end of the archive GNU tar wrote with MTAR_ESUCCESS and give
    // exactly the listing of the packed tree.
    EXPECT_EQ(MTAR_ESUCCESS, mtar_foreach(&tar, collect, &from_file));
    EXPECT_EQ(MTAR_ESUCCESS, mtar_close(&tar));
    EXPECT_EQ(want, from_file);

    std::ifstream in(archive, std::ios::binary);
    MemoryStream memory{Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>())};
    mtar_init(&tar, MTAR_READ, &MemoryStream::ops, &memory);
    Listing from_memory;
    EXPECT_EQ(MTAR_ESUCCESS, mtar_foreach(&tar, collect, &from_memory));
    EXPECT_EQ(want, from_memory);
    // Every name GNU tar stored, directory names with their trailing slash included, must pass
    // mtar_name_is_safe.
    for(const auto& [name, item] : from_memory) {
        EXPECT_TRUE(mtar_name_is_safe(name.c_str())) << name;
    }
}

// The name generator makes each instance's name its format, as in
// Formats/MicrotarGnuTarTest.ReadsWhatGnuTarWrote/pax.
INSTANTIATE_TEST_SUITE_P(Formats, MicrotarGnuTarTest, ::testing::Values("ustar", "gnu", "pax"),
    [](const auto& info) { return std::string(info.param); });

// Numeric fields ended by a blank (as libarchive writes them) are valid tar:
// GNU tar lists such an archive, and so do we.
TEST(MicrotarGnuTarJudgeTest, BlankTerminatedFieldsAreValidTar) {
    if(std::system("tar --version >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "GNU tar is not installed";
    }
    const fs::path path = fs::path(::testing::TempDir()) / ("microtar_blank_" + std::to_string(getpid()) + ".tar");
    // Offsets 100, 124 and 136 are the mode, size and mtime fields; each value ends with a blank,
    // the mode field with a blank followed by a NUL.
    const Bytes archive = ArchiveBuilder()
                              .add(HeaderBlock("blank.txt", 5)
                                       .field(100, "000644 \0")
                                       .field(124, "00000000005 ")
                                       .field(136, "14707006400 ")
                                       .finish())
                              .data("hello")
                              .end()
                              .bytes;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(archive.data()), static_cast<std::streamsize>(archive.size()));
    // -xOf writes the member's content to standard output; 2>&1 sends any complaint there too, so
    // an error shows up as a mismatch with "hello".
    const std::string cmd = "tar -xOf '" + path.string() + "' blank.txt 2>&1";
    FILE* pipe = popen(cmd.c_str(), "r");
    ASSERT_NE(nullptr, pipe);
    char out[64] = {};
    const size_t n = fread(out, 1, sizeof out - 1, pipe);
    // pclose gives tar's wait status, 0 only when it exited without error.
    EXPECT_EQ(0, pclose(pipe));
    EXPECT_EQ("hello", std::string(out, n));
    fs::remove(path);

    // The same bytes then go through this reader, which must parse the blank-ended size and mode.
    MemoryStream memory{archive};
    mtar_t tar;
    mtar_init(&tar, MTAR_READ, &MemoryStream::ops, &memory);
    mtar_header_t h;
    ASSERT_EQ(MTAR_ESUCCESS, mtar_read_header(&tar, &h));
    EXPECT_EQ(5u, h.size);
    EXPECT_EQ(0644u, h.mode);
}

} // namespace
} // namespace microtar_test
