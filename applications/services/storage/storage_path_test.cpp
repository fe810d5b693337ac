// Which paths the open-file rules treat as one file: the forms the card's file
// system resolves to the same entry.

#include <gtest/gtest.h>

#include "storage_path.h"

namespace {

struct PathCase {
    const char* a;
    const char* b;
    bool same;
};

class StoragePathSameFile : public ::testing::TestWithParam<PathCase> {};

TEST_P(StoragePathSameFile, MatchesTheFileSystemsResolution) {
    const PathCase& c = GetParam();
    EXPECT_EQ(storage_path_same_file(c.a, c.b), c.same) << c.a << " vs " << c.b;
    EXPECT_EQ(storage_path_same_file(c.b, c.a), c.same) << c.b << " vs " << c.a;
}

INSTANTIATE_TEST_SUITE_P(Cases, StoragePathSameFile,
    ::testing::Values(PathCase{"/ext/a", "/ext/a", true}, PathCase{"/ext/A", "/ext/a", true},
        PathCase{"/ext//a", "/ext/a", true}, PathCase{"/ext/a.", "/ext/a", true}, PathCase{"/ext/a. .", "/ext/a", true},
        PathCase{"/ext/a ", "/ext/a", true}, PathCase{"/ext/Dir/FILE.TXT", "/ext/dir//file.txt", true},
        PathCase{"/ext/dir./file", "/ext/dir/file", true}, PathCase{"/ext/dir\\file", "/ext/dir/file", true},
        PathCase{"/ext/dir/", "/ext/dir", true}, PathCase{"/ext", "/ext/", true},
        // The file system ends a path at its first control byte.
        PathCase{"/ext/a.txt\x01", "/ext/a.txt", true}, PathCase{"/ext/a.txt\n", "/ext/A.TXT", true},
        PathCase{"/ext/dir\x1f/b", "/ext/dir", true}, PathCase{"/ext/a\tb", "/ext/a", true},
        // Code page 437 letters with an upper-case partner in the page.
        PathCase{"/ext/\x84", "/ext/\x8E", true},           // a and A with diaeresis
        PathCase{"/ext/\x82t\x82", "/ext/\x90T\x90", true}, // e and E acute
        PathCase{"/ext/\xE5", "/ext/\xE4", true},           // sigma
        // Different files.
        PathCase{"/ext/a", "/ext/b", false}, PathCase{"/ext/a", "/ext/ab", false},
        PathCase{"/ext/a", "/ext/a/b", false}, PathCase{"/ext/a.b", "/ext/ab", false},
        PathCase{"/ext/.a", "/ext/a", false}, // leading dots are part of the name
        PathCase{"/ext/ a", "/ext/a", false}, // so are leading blanks
        PathCase{"/ext/a/b", "/ext/ab", false},
        PathCase{"/ext/\x83", "/ext/A", false}, // a with circumflex has no partner
        PathCase{"/ext/\x84", "/ext/A", false}, // accents are not dropped
        // A name of dots only is refused by the file system, not mapped to its parent.
        PathCase{"/ext/a/..", "/ext/a", false}));

TEST(StoragePathFoldChar, FoldsAsciiAndCodePageLetters) {
    EXPECT_EQ(storage_path_fold_char('a'), 'A');
    EXPECT_EQ(storage_path_fold_char('z'), 'Z');
    EXPECT_EQ(storage_path_fold_char('Z'), 'Z');
    EXPECT_EQ(storage_path_fold_char('_'), '_');
    EXPECT_EQ(storage_path_fold_char(0x81), 0x9A);
    EXPECT_EQ(storage_path_fold_char(0x87), 0x80);
    EXPECT_EQ(storage_path_fold_char(0xA4), 0xA5);
    EXPECT_EQ(storage_path_fold_char(0x9A), 0x9A);
}

} // namespace
