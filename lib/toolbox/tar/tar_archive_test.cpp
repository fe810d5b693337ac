// The archive layer on a simulated card with the storage service running: GNU tar
// archives in every format and their heatshrink-compressed forms unpack to the
// tree that was packed (read back through the storage API, judged by fsck.exfat and
// sleuthkit); hostile archives fail without writing outside the destination.

#include "tar_archive.h"
#include "tar_archive_name.h"
#include "tar_test_support.h"

#include <microtar_test_support.h>
#include <toolbox_test_fixture.h>

#include <iconv.h>

#include <algorithm>
#include <stdexcept>
#include <set>
#include <string>
#include <vector>

namespace {

using corvid::testing::card_list;
using tar_test::card_listing;
using tar_test::card_write;
using tar_test::Listing;
using tar_test::Tree;

TEST(TarArchiveNameTest, StripsNoOpPrefixesAndRefusesEscapes) {
    const struct {
        const char* name;
        const char* stripped;
    } strips[] = {
        {"/abs", "abs"},
        {"///abs/x", "abs/x"},
        {"./dir/f", "dir/f"},
        {"/./a", "a"},
        {".//a", "a"},
        {"././x/", "x/"},
        {"./", ""},
        {".", ""},
        {"/", ""},
        {"../x", "../x"},
        {"...", "..."},
        {".hidden", ".hidden"},
        {"./.hidden", ".hidden"},
        {"a/./b", "a/./b"},
    };
    for(const auto& c : strips) {
        EXPECT_STREQ(tar_archive_name_strip(c.name), c.stripped) << c.name;
    }

    const struct {
        const char* name;
        bool safe;
    } rules[] = {
        {"a", true},
        {"dir/", true},
        {"a/b/c.txt", true},
        {"gr\xC3\xBC\xC3\x9F"
         "e",
            true},
        {".hidden", true},
        {"a.b.", true},
        {"/abs", true},
        {"", false},
        {"/", false},
        {"../x", false},
        {"a/../../b", false},
        {"a/..", false},
        {"a/./b", false},
        {"a//b", false},
        {"dir//", false},
        {"..\\x", false},
        {"c:x", false},
        {"a\x01"
         "b",
            false},
        {"a\x7f", false},
        {"a\r", false},
        {"...", false},
        {". .", false},
        {"a/ /b", false},
        {"x/.. ", false},
    };
    for(const auto& c : rules) {
        EXPECT_EQ(tar_archive_name_is_safe(c.name), c.safe) << '"' << c.name << '"';
    }
}

class TarArchiveTest : public toolbox_test::CardTest {
protected:
    // Boots, runs `body` with the storage service and expects it to finish.
    corvid::testing::Result run_body(const std::function<void(Storage*)>& body, uint64_t time_limit_ms = 600000) {
        corvid::testing::Options options;
        options.time_limit_ms = time_limit_ms;
        corvid::testing::Result result = run(body, options);
        EXPECT_FALSE(result.crash) << result.crash->message << "\n" << result.console;
        EXPECT_TRUE(result.finished) << result.console;
        return result;
    }

    void expect_clean_card() {
        const auto fsck = corvid::testing::fsck_card_partition(image_, 2);
        EXPECT_EQ(fsck.exit_code, 0) << fsck.output << fsck.errors;
    }

    // The paths of a sleuthkit listing below `prefix`, relative to it.
    static std::set<std::string> paths_below(
        const std::map<std::string, std::string>& listing, const std::string& prefix) {
        std::set<std::string> paths;
        for(const auto& [path, inode] : listing) {
            if(path.rfind(prefix, 0) == 0 && path != prefix) paths.insert(path.substr(prefix.size()));
        }
        return paths;
    }

    void check_gnu_tar_format(const char* format, bool dot_members, size_t big_file_size);
};

std::string cp437_to_utf8(const std::string& text) {
    iconv_t conversion = iconv_open("UTF-8", "IBM437");
    if(conversion == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("no IBM437 conversion");
    std::string out(text.size() * 4, '\0');
    char* in_cursor = const_cast<char*>(text.data());
    char* out_cursor = out.data();
    size_t in_left = text.size(), out_left = out.size();
    const size_t converted = iconv(conversion, &in_cursor, &in_left, &out_cursor, &out_left);
    iconv_close(conversion);
    if(converted == static_cast<size_t>(-1)) throw std::runtime_error("IBM437 conversion failed");
    out.resize(out.size() - out_left);
    return out;
}

Tree sample_tree(size_t big_file_size) {
    Tree tree;
    const std::string long_dir(60, 'd');
    const std::string long_file(90, 'f');
    tree["res/"] = "";
    tree["res/readme.txt"] = "resources of the corvid device\n";
    tree["res/empty.bin"] = "";
    tree["res/empty_dir/"] = "";
    tree["res/a/"] = "";
    tree["res/a/b/"] = "";
    tree["res/a/b/c/"] = "";
    tree["res/a/b/c/d/"] = "";
    tree["res/a/b/c/d/e/"] = "";
    tree["res/a/b/c/d/e/f/"] = "";
    tree["res/a/b/c/d/e/f/g/"] = "";
    tree["res/a/b/c/d/e/f/g/h/"] = "";
    tree["res/a/b/c/d/e/f/g/h/deep.txt"] = "deep\n";
    // Longer than the 100-byte name field in total, each part short enough for
    // ustar's prefix field.
    tree["res/" + long_dir + "/"] = "";
    tree["res/" + long_dir + "/" + long_dir + "/"] = "";
    tree["res/" + long_dir + "/" + long_dir + "/" + long_file] = tar_test::pattern_bytes(5000, 7);
    tree["res/gr\xC3\xBC\xC3\x9F"
         "e.txt"] = "utf-8 name\n";
    tree["res/block.bin"] = tar_test::pattern_bytes(512, 8);
    tree["res/odd.bin"] = tar_test::pattern_bytes(70001, 9);
    if(big_file_size > 0) tree["res/big.bin"] = tar_test::pattern_bytes(big_file_size, 10);
    return tree;
}

// The tree below "res/", as `tar -C res .` packs it.
Tree inside_res(const Tree& tree) {
    Tree inside;
    for(const auto& [name, content] : tree) {
        if(name != "res/") inside[name.substr(4)] = content;
    }
    return inside;
}

// Packs `tree` with GNU tar in `format` (by the name "res", or as `tar -C res .`
// with `dot_members`), unpacks it into "/ext/dest" and compares.
void TarArchiveTest::check_gnu_tar_format(const char* format, bool dot_members, size_t big_file_size) {
    const Tree tree = sample_tree(big_file_size);
    const Tree expected = dot_members ? inside_res(tree) : tree;
    const std::string archive =
        dot_members ? tar_test::gnu_tar(expected, format, {"."}) : tar_test::gnu_tar(tree, format, {"res"});

    bool written = false, unpacked = false, listed = false;
    Listing listing;
    const auto result = run_body([&](Storage* storage) {
        written = card_write(storage, "/ext/resources.tar", archive) && storage_simply_mkdir(storage, "/ext/dest");
        TarArchive* tar = tar_archive_alloc(storage);
        if(written && tar_archive_open(tar, "/ext/resources.tar", TarOpenModeRead)) {
            unpacked = tar_archive_unpack_to(tar, "/ext/dest", nullptr);
        }
        tar_archive_free(tar);
        listed = card_listing(storage, "/ext/dest", listing);
    });
    ASSERT_TRUE(written);
    EXPECT_TRUE(unpacked) << result.console;
    ASSERT_TRUE(listed);
    EXPECT_EQ(listing, tar_test::listing_of(expected));
    EXPECT_NE(result.console.find("[I][TarArch] \x1b[0mRestoring '/ext/dest'"), std::string::npos);

    // The independent tools see the same tree on a clean volume. Names are kept
    // on the card in code page 437, so other systems see the bytes of a UTF-8
    // name as that page's characters.
    expect_clean_card();
    std::set<std::string> names;
    for(const auto& [name, content] : expected) names.insert(cp437_to_utf8(name));
    EXPECT_EQ(paths_below(card_list(image_, 2), "dest/"), names);
    const std::string deep = dot_members ? "a/b/c/d/e/f/g/h/deep.txt" : "res/a/b/c/d/e/f/g/h/deep.txt";
    EXPECT_EQ(corvid::testing::card_read_file(image_, 2, "dest/" + deep), "deep\n");
}

TEST_F(TarArchiveTest, GnuTarUstarUnpacksTheSameTree) {
    check_gnu_tar_format("ustar", false, 0);
}

TEST_F(TarArchiveTest, GnuTarGnuUnpacksTheSameTree) {
    check_gnu_tar_format("gnu", false, 0);
}

TEST_F(TarArchiveTest, GnuTarPaxWith20MiBFileUnpacksTheSameTree) {
    check_gnu_tar_format("pax", false, 20u << 20);
}

// `tar -C dir .` names every entry "./...", the most common way to pack a folder.
TEST_F(TarArchiveTest, GnuTarDotMembersUnpackTheSameTree) {
    check_gnu_tar_format("gnu", true, 0);
}

TEST_F(TarArchiveTest, GnuTarPaxDotMembersUnpackTheSameTree) {
    check_gnu_tar_format("pax", true, 0);
}

// Hand-built archives that GNU tar would never write.
struct Hostile {
    const char* name;
    std::string archive;
    bool unpacks;
    std::set<std::string> extracted; // below the destination
};

std::string bytes(const microtar_test::Bytes& b) {
    return std::string(b.begin(), b.end());
}

microtar_test::ArchiveBuilder builder() {
    return microtar_test::ArchiveBuilder{};
}

std::vector<Hostile> hostile_archives() {
    using microtar_test::HeaderBlock;
    std::vector<Hostile> cases;
    auto file = [](const std::string& name, const std::string& content = "x") {
        return bytes(builder().file(name, content).end().bytes);
    };
    cases.push_back({"parent", file("../x"), false, {}});
    cases.push_back({"parent inside", file("a/../../b"), false, {}});
    cases.push_back(
        {"parent directory", bytes(builder().add(HeaderBlock("../up/", 0, '5').finish()).end().bytes), false, {}});
    cases.push_back(
        {"after a good entry", bytes(builder().file("ok.txt", "ok").file("../x", "x").end().bytes), false, {"ok.txt"}});
    cases.push_back({"absolute", file("/abs", "A"), true, {"abs"}});
    cases.push_back({"absolute tree",
        bytes(builder()
                  .add(HeaderBlock("/", 0, '5').finish())
                  .add(HeaderBlock("//tree/", 0, '5').finish())
                  .file("/tree/f", "f")
                  .end()
                  .bytes),
        true, {"tree/", "tree/f"}});
    cases.push_back({"dot segment", file("a/./b"), false, {}});
    cases.push_back({"empty segment", file("a//b"), false, {}});
    cases.push_back({"backslash", file("..\\x"), false, {}});
    cases.push_back({"colon", file("c:x"), false, {}});
    cases.push_back({"control byte",
        file("a\x01"
             "b"),
        false, {}});
    cases.push_back({"dots only", file("..."), false, {}});
    cases.push_back({"dots and blanks", file(". ./x"), false, {}});
    cases.push_back({"size 0xFFFFFFFF",
        bytes(builder()
                  .add(HeaderBlock("huge").field(124, "37777777777").finish())
                  .data(std::string(512, 'h'))
                  .end()
                  .bytes),
        false, {}});
    // Without its end blocks an archive was cut short, wherever the cut fell.
    cases.push_back({"no end blocks", bytes(builder().file("f", "data").bytes), false, {"f"}});
    cases.push_back({"empty", "", false, {}});
    {
        // The data stops in the middle: the partial file is not left behind.
        std::string cut = file("cut", std::string(2000, 'c'));
        cut.resize(512 + 1024);
        cases.push_back({"cut inside data", cut, false, {}});
    }
    {
        // The file's data is whole; the archive stops in its padding.
        std::string cut = file("f", std::string(100, 'f'));
        cut.resize(512 + 300);
        cases.push_back({"cut inside padding", cut, false, {"f"}});
    }
    {
        std::string cut = file("f", "data");
        cut.resize(300);
        cases.push_back({"cut inside header", cut, false, {}});
    }
    cases.push_back(
        {"bad checksum", bytes(builder().add(HeaderBlock("f", 1).finish(1)).data("x").end().bytes), false, {}});
    cases.push_back({"symbolic link",
        bytes(
            builder().add(HeaderBlock("link", 0, '2').field(157, "../../outside").finish()).file("f", "f").end().bytes),
        true, {"f"}});
    return cases;
}

TEST_F(TarArchiveTest, HostileArchivesFailWithoutWritingOutsideTheDestination) {
    const std::vector<Hostile> cases = hostile_archives();
    std::vector<int> results(cases.size(), -1);
    run_body([&](Storage* storage) {
        for(size_t i = 0; i < cases.size(); i++) {
            char dir[32], archive_path[40], dest[40];
            snprintf(dir, sizeof(dir), "/ext/h%zu", i);
            snprintf(archive_path, sizeof(archive_path), "%s/a.tar", dir);
            snprintf(dest, sizeof(dest), "%s/d", dir);
            if(!storage_simply_mkdir(storage, dir) || !storage_simply_mkdir(storage, dest) ||
                !card_write(storage, archive_path, cases[i].archive)) {
                continue;
            }
            TarArchive* tar = tar_archive_alloc(storage);
            if(tar_archive_open(tar, archive_path, TarOpenModeRead)) {
                results[i] = tar_archive_unpack_to(tar, dest, nullptr) ? 1 : 0;
            }
            tar_archive_free(tar);
        }
    });

    // Each case's folder holds its archive and its destination, and nothing else
    // appeared on the card.
    const auto listing = card_list(image_, 2);
    const auto pristine = card_list(*dir_ / "pristine.img", 2);
    for(const auto& [path, inode] : listing) {
        if(pristine.count(path)) continue;
        const size_t slash = path.find('/');
        ASSERT_NE(slash, std::string::npos) << "outside: " << path;
        const std::string rest = path.substr(slash + 1);
        EXPECT_TRUE(rest.empty() || rest == "a.tar" || rest.rfind("d/", 0) == 0) << "outside: " << path;
    }
    for(size_t i = 0; i < cases.size(); i++) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(results[i], cases[i].unpacks ? 1 : 0);
        EXPECT_EQ(paths_below(listing, "h" + std::to_string(i) + "/d/"), cases[i].extracted);
    }
    expect_clean_card();
}

TEST_F(TarArchiveTest, NeverOverwritesTheArchiveItself) {
    // Opening the archive for writing while it is open would wait for ever; the
    // time limit catches that.
    const std::string payload = "would replace the archive";
    const std::string archives[] = {
        bytes(builder().file("pack.tar", payload).end().bytes),
        bytes(builder().file("ok", "ok").file("PACK.TAR.", payload).end().bytes),
    };
    bool unpacked[2] = {true, true};
    std::string after[2];
    const auto result = run_body(
        [&](Storage* storage) {
            storage_simply_mkdir(storage, "/ext/self");
            for(int i = 0; i < 2; i++) {
                card_write(storage, "/ext/self/pack.tar", archives[i]);
                TarArchive* tar = tar_archive_alloc(storage);
                if(tar_archive_open(tar, "/ext/self/pack.tar", TarOpenModeRead)) {
                    unpacked[i] = tar_archive_unpack_to(tar, "/ext/self", nullptr);
                }
                tar_archive_free(tar);
                toolbox_test::read_file(storage, "/ext/self/pack.tar", after[i]);
            }
        },
        20000);
    for(int i = 0; i < 2; i++) {
        EXPECT_FALSE(unpacked[i]);
        EXPECT_EQ(after[i], archives[i]);
    }
    EXPECT_NE(result.console.find("refusing to overwrite the archive"), std::string::npos);
}

struct FilterRecord {
    std::string name;
    bool is_directory;
    int32_t processed;
    int32_t total;
};

struct FilterContext {
    TarArchive* archive;
    std::vector<FilterRecord> records;
};

bool skip_directories(const char* name, bool is_directory, void* context) {
    FilterContext* filter = static_cast<FilterContext*>(context);
    int32_t processed = -1, total = -1;
    tar_archive_get_read_progress(filter->archive, &processed, &total);
    sim::HostAllocScope host;
    filter->records.push_back({name, is_directory, processed, total});
    return !is_directory;
}

void upper_case(TarnString* name) {
    TarnString* upper = tarn_string_alloc();
    for(size_t i = 0; i < tarn_string_size(name); i++) {
        const char c = tarn_string_get_char(name, i);
        tarn_string_push_back(upper, c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
    }
    tarn_string_set(name, upper);
    tarn_string_free(upper);
}

TEST_F(TarArchiveTest, FilterProgressAndNameConverter) {
    Tree tree;
    tree["top/"] = "";
    tree["top/sub/"] = "";
    tree["top/one.txt"] = tar_test::pattern_bytes(3000, 1);
    tree["top/sub/two.txt"] = tar_test::pattern_bytes(100, 2);
    tree["top/link"] = ""; // replaced by a symbolic link below
    tar_test::HostDir host;
    tar_test::write_host_tree(host.path() / "tree", tree);
    std::filesystem::remove(host.path() / "tree/top/link");
    std::filesystem::create_symlink("one.txt", host.path() / "tree/top/link");
    const auto packed = corvid::testing::run_tool(
        {"tar", "--format=gnu", "-C", (host.path() / "tree").string(), "-cf", (host.path() / "a.tar").string(), "top"});
    ASSERT_EQ(packed.exit_code, 0) << packed.errors;
    const std::string archive = tar_test::read_host_file(host.path() / "a.tar");

    FilterContext filter{};
    bool filtered = false, converted = false;
    Listing filtered_listing, converted_listing;
    const auto result = run_body([&](Storage* storage) {
        card_write(storage, "/ext/a.tar", archive);
        // The filter refuses directories, so they must exist beforehand.
        for(const char* dir : {"/ext/f", "/ext/f/top", "/ext/f/top/sub", "/ext/c"}) storage_simply_mkdir(storage, dir);
        TarArchive* tar = tar_archive_alloc(storage);
        if(tar_archive_open(tar, "/ext/a.tar", TarOpenModeRead)) {
            filter.archive = tar;
            tar_archive_set_file_callback(tar, skip_directories, &filter);
            filtered = tar_archive_unpack_to(tar, "/ext/f", nullptr);
            // Every unpacking walks from the start: without the filter, with the converter.
            tar_archive_set_file_callback(tar, nullptr, nullptr);
            converted = tar_archive_unpack_to(tar, "/ext/c", upper_case);
        }
        tar_archive_free(tar);
        card_listing(storage, "/ext/f", filtered_listing);
        card_listing(storage, "/ext/c", converted_listing);
    });
    EXPECT_TRUE(filtered);
    EXPECT_TRUE(converted);

    Tree files_only = tree;
    files_only.erase("top/link");
    EXPECT_EQ(filtered_listing, tar_test::listing_of(files_only));
    // Directory names are not converted; file names are.
    EXPECT_EQ(
        converted_listing, tar_test::listing_of({{"top/", ""}, {"top/sub/", ""}, {"top/ONE.TXT", tree["top/one.txt"]},
                               {"top/sub/TWO.TXT", tree["top/sub/two.txt"]}}));

    // The reader has taken an entry's header when the filter sees it: the figure is
    // the end of that header, whatever the reader fetched ahead of it.
    const auto header_end = [&archive](const std::string& name) {
        for(size_t offset = 0; offset + 512 <= archive.size(); offset += 512) {
            if(archive.compare(offset, name.size() + 1, name.c_str(), name.size() + 1) == 0) {
                return static_cast<int32_t>(offset + 512);
            }
        }
        return int32_t{-1};
    };
    ASSERT_EQ(filter.records.size(), 5u);
    for(const FilterRecord& record : filter.records) {
        EXPECT_EQ(record.is_directory, record.name.back() == '/') << record.name;
        EXPECT_EQ(record.total, static_cast<int32_t>(archive.size()));
        EXPECT_EQ(record.processed, header_end(record.name)) << record.name;
    }
    EXPECT_EQ(filter.records.front().name, "top/");
    EXPECT_NE(result.console.find("[W][TarArch] \x1b[0m"
                                  "filter: skipping entry \"top/\""),
        std::string::npos);
    EXPECT_NE(result.console.find("not extracting unsupported type \"top/link\""), std::string::npos);
}

TEST_F(TarArchiveTest, OpenModes) {
    const std::string archive = bytes(builder().file("f", "data").end().bytes);
    struct Outcome {
        bool missing = true, unknown_mode = true, plain_as_heatshrink = true, short_header = true, bad_window = true,
             write = false, write_progress = true, write_unpack = true, read = false, read_progress = false,
             rewritten = false;
        int32_t processed = -1, total = -1;
    } o;
    std::string written_after;
    run_body([&](Storage* storage) {
        card_write(storage, "/ext/plain.tar", archive);
        card_write(storage, "/ext/short.hs", "HSD");
        card_write(storage, "/ext/window.hs", tar_test::hsds_header(20, 4) + "zzzz");
        auto open = [&](const char* path, char mode) {
            TarArchive* tar = tar_archive_alloc(storage);
            const bool ok = tar_archive_open(tar, path, static_cast<TarOpenMode>(mode));
            tar_archive_free(tar);
            return ok;
        };
        o.missing = open("/ext/missing.tar", 'r');
        o.unknown_mode = open("/ext/plain.tar", 'x');
        o.plain_as_heatshrink = open("/ext/plain.tar", 'h');
        o.short_header = open("/ext/short.hs", 'h');
        o.bad_window = open("/ext/window.hs", 'h');
        // A failed open holds nothing: the same path can be written at once.
        o.rewritten = card_write(storage, "/ext/missing.tar", "now here");

        TarArchive* tar = tar_archive_alloc(storage);
        o.write = tar_archive_open(tar, "/ext/new.tar", TarOpenModeWrite);
        o.write_progress = tar_archive_get_read_progress(tar, nullptr, nullptr);
        o.write_unpack = tar_archive_unpack_to(tar, "/ext", nullptr);
        tar_archive_free(tar);

        tar = tar_archive_alloc(storage);
        o.read = tar_archive_open(tar, "/ext/plain.tar", TarOpenModeRead);
        o.read_progress = tar_archive_get_read_progress(tar, &o.processed, &o.total);
        tar_archive_free(tar);
        toolbox_test::read_file(storage, "/ext/new.tar", written_after);
    });
    EXPECT_FALSE(o.missing);
    EXPECT_FALSE(o.unknown_mode);
    EXPECT_FALSE(o.plain_as_heatshrink);
    EXPECT_FALSE(o.short_header);
    EXPECT_FALSE(o.bad_window);
    EXPECT_TRUE(o.rewritten);
    EXPECT_TRUE(o.write);
    EXPECT_FALSE(o.write_progress);
    EXPECT_FALSE(o.write_unpack);
    EXPECT_EQ(written_after, "");
    EXPECT_TRUE(o.read);
    EXPECT_TRUE(o.read_progress);
    EXPECT_EQ(o.processed, 0);
    EXPECT_EQ(o.total, static_cast<int32_t>(archive.size()));
}

// An archive cut at a block boundary (empty, or right before a header, as an
// interrupted copy often is) fails, plain and compressed; the mode is chosen by
// the whole first block, so a plain archive whose first name starts with "HSDS"
// is still read as plain.
TEST_F(TarArchiveTest, CutArchivesFailAndTheModeFollowsTheFirstBlock) {
    Tree tree;
    tree["HSDS notes.txt"] = "not compressed\n";
    tree["b.txt"] = "second\n";
    const std::string whole = tar_test::gnu_tar(tree, "ustar", {"HSDS notes.txt", "b.txt"});
    const std::string cut = whole.substr(0, 1024); // the first entry, then b.txt's header was never copied
    const struct {
        const char* name;
        std::string file;
        TarOpenMode mode;
        bool unpacks;
        size_t extracted;
    } cases[] = {
        {"whole, first name HSDS", whole, TarOpenModeRead, true, 2},
        {"empty", "", TarOpenModeRead, false, 0},
        {"cut before a header", cut, TarOpenModeRead, false, 1},
        {"compressed whole", tar_test::heatshrink_ours(whole, 8, 4), TarOpenModeReadHeatshrink, true, 2},
        {"compressed empty", tar_test::heatshrink_ours("", 8, 4), TarOpenModeReadHeatshrink, false, 0},
        {"compressed cut before a header", tar_test::heatshrink_ours(cut, 8, 4), TarOpenModeReadHeatshrink, false, 1},
        {"HSDS with a bad window", tar_test::hsds_header(20, 4) + "zzzz", TarOpenModeReadHeatshrink, false, 0},
    };
    const size_t count = sizeof(cases) / sizeof(cases[0]);
    std::vector<TarOpenMode> modes(count, TarOpenModeWrite);
    std::vector<int> unpacked(count, -1), results(count, 1);
    std::vector<Listing> listings(count);
    run_body([&](Storage* storage) {
        for(size_t i = 0; i < count; i++) {
            char dest[40];
            snprintf(dest, sizeof(dest), "/ext/cut%zu", i);
            storage_simply_mkdir(storage, dest);
            if(!card_write(storage, "/ext/res.tar", cases[i].file)) continue;
            modes[i] = tar_archive_get_read_mode(storage, "/ext/res.tar");
            TarArchive* tar = tar_archive_alloc(storage);
            unpacked[i] = 0;
            if(tar_archive_open(tar, "/ext/res.tar", modes[i])) {
                unpacked[i] = tar_archive_unpack_to(tar, dest, nullptr) ? 1 : 0;
                results[i] = tar_archive_get_unpack_result(tar);
            }
            tar_archive_free(tar);
            card_listing(storage, dest, listings[i]);
        }
    });
    for(size_t i = 0; i < count; i++) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(modes[i], cases[i].mode);
        EXPECT_EQ(unpacked[i], cases[i].unpacks ? 1 : 0);
        EXPECT_EQ(listings[i].size(), cases[i].extracted);
        if(cases[i].unpacks) {
            EXPECT_EQ(results[i], MTAR_ESUCCESS);
        }
    }
    // The cut archives stop for want of their end blocks.
    EXPECT_EQ(results[1], MTAR_EREADFAIL);
    EXPECT_EQ(results[2], MTAR_EREADFAIL);
    EXPECT_EQ(results[4], MTAR_EREADFAIL);
    EXPECT_EQ(results[5], MTAR_EREADFAIL);
}

TEST_F(TarArchiveTest, HeatshrinkArchivesUnpackTheSame) {
    const Tree tree = sample_tree(1u << 20);
    const std::string plain = tar_test::gnu_tar(tree, "pax", {"res"});
    struct Compressed {
        const char* name;
        std::string file;
    };
    std::vector<Compressed> files = {
        {"ours W11 L4", tar_test::heatshrink_ours(plain, 11, 4)},
        {"ours W8 L4", tar_test::heatshrink_ours(plain, 8, 4)},
    };
    const std::string reference = tar_test::heatshrink_reference(plain, 13, 6);
    if(!reference.empty()) files.push_back({"upstream W13 L6", reference});
    std::string truncated = files.front().file;
    truncated.resize(truncated.size() * 2 / 3);
    files.push_back({"truncated", truncated});

    std::vector<int> unpacked(files.size(), -1);
    std::vector<Listing> listings(files.size());
    std::vector<int32_t> processed(files.size(), -1), total(files.size(), -1);
    run_body([&](Storage* storage) {
        for(size_t i = 0; i < files.size(); i++) {
            char dest[40];
            snprintf(dest, sizeof(dest), "/ext/hs%zu", i);
            storage_simply_mkdir(storage, dest);
            if(!card_write(storage, "/ext/res.hs", files[i].file)) continue;
            TarArchive* tar = tar_archive_alloc(storage);
            if(tar_archive_open(tar, "/ext/res.hs", TarOpenModeReadHeatshrink)) {
                unpacked[i] = tar_archive_unpack_to(tar, dest, nullptr) ? 1 : 0;
                tar_archive_get_read_progress(tar, &processed[i], &total[i]);
            }
            tar_archive_free(tar);
            card_listing(storage, dest, listings[i]);
        }
    });
    for(size_t i = 0; i < files.size(); i++) {
        SCOPED_TRACE(files[i].name);
        EXPECT_EQ(total[i], static_cast<int32_t>(files[i].file.size()));
        EXPECT_EQ(processed[i], total[i]);
        if(files[i].name == std::string("truncated")) {
            EXPECT_EQ(unpacked[i], 0);
            // What was extracted is whole; the cut file is not left behind.
            for(const auto& [name, content] : listings[i]) {
                ASSERT_TRUE(tree.count(name)) << name;
                EXPECT_EQ(content, tar_test::content_of(tree.at(name))) << name;
            }
            EXPECT_LT(listings[i].size(), tree.size());
        } else {
            EXPECT_EQ(unpacked[i], 1);
            EXPECT_EQ(listings[i], tar_test::listing_of(tree));
        }
    }
    if(reference.empty()) {
        GTEST_SKIP() << "upstream heatshrink not built: " << heatshrink_test::Reference().why_unavailable();
    }
    expect_clean_card();
}

} // namespace
