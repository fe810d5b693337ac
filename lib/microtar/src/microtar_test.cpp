/*
 * Unit tests of the reader over archives built in memory: each test assembles blocks with
 * ArchiveBuilder and HeaderBlock, reads them back through a MemoryStream and checks entries,
 * header fields and error codes. The walk helper drives mtar_foreach and gathers every entry with
 * its data, while other tests call mtar_find, mtar_next, mtar_read_header and mtar_read_data
 * directly to check random access and the order those calls allow. Case tables cover numeric
 * fields, checksums, long names and damaged archives, each case with a fresh mtar_t over its own
 * stream.
 */
#include <gtest/gtest.h>

#include "microtar_test_support.h"

namespace microtar_test {
namespace {

struct Entry {
    std::string name;
    unsigned type;
    std::string data;
};

// What one walk yields: the entries in archive order and the value mtar_foreach returned.
struct Walk {
    std::vector<Entry> entries;
    int result = 0;
};

// Walks the whole archive with mtar_foreach, reading each entry's data in
// 100-byte pieces.
Walk walk(const Bytes& archive) {
    MemoryStream stream{archive};
    mtar_t tar;
    mtar_init(&tar, MTAR_READ, &MemoryStream::ops, &stream);
    Walk walk;
    // The callback pushes the entry even when a read failed and then returns that error, so a walk
    // that stops inside an entry's data still counts that entry; the entry counts in
    // HostileArchivesFailCleanly rely on this.
    walk.result = mtar_foreach(
        &tar,
        [](mtar_t* t, const mtar_header_t* h, void* arg) {
            Entry entry{h->name, h->type, {}};
            char piece[100];
            int n;
            while((n = mtar_read_data(t, piece, sizeof piece)) > 0) entry.data.append(piece, n);
            static_cast<Walk*>(arg)->entries.push_back(entry);
            return n < 0 ? n : 0;
        },
        &walk);
    mtar_close(&tar);
    return walk;
}

TEST(MicrotarTest, ReadsEntriesAndTheirData) {
    const std::string big(1500, 'x');
    // Five entries: a regular file, a directory and a symlink without data, a 1500-byte file
    // spanning three data blocks so that 100-byte pieces cross block boundaries, and an empty
    // file.
    const Bytes archive = ArchiveBuilder()
                              .file("a.txt", "hello")
                              .add(HeaderBlock("dir/", 0, '5').finish())
                              .file("dir/big.bin", big)
                              .file("dir/empty", "")
                              .add(HeaderBlock("link", 0, '2').field(157, "a.txt").finish())
                              .end()
                              .bytes;
    const Walk w = walk(archive);
    EXPECT_EQ(MTAR_ESUCCESS, w.result);
    ASSERT_EQ(5u, w.entries.size());
    EXPECT_EQ("a.txt", w.entries[0].name);
    EXPECT_EQ("hello", w.entries[0].data);
    EXPECT_EQ(unsigned{MTAR_TDIR}, w.entries[1].type);
    EXPECT_EQ(big, w.entries[2].data);
    EXPECT_EQ("", w.entries[3].data);
    EXPECT_EQ(unsigned{MTAR_TSYM}, w.entries[4].type);

    // Random access: find, header fields, partial reads, eof.
    MemoryStream stream{archive};
    mtar_t tar;
    mtar_init(&tar, MTAR_READ, &MemoryStream::ops, &stream);
    mtar_header_t h;
    // mtar_find rewinds first, so finding "link", the last entry, and then "dir/big.bin", an
    // earlier one, both work on the same archive.
    ASSERT_EQ(MTAR_ESUCCESS, mtar_find(&tar, "link", &h));
    EXPECT_STREQ("a.txt", h.linkname);
    // This test sets neither mode nor mtime; the expected values are those the builder puts in a
    // header it is given none for, the same mtime the blank-field test writes by hand.
    EXPECT_EQ(0644u, h.mode);
    EXPECT_EQ(014707006400u, h.mtime);
    ASSERT_EQ(MTAR_ESUCCESS, mtar_find(&tar, "dir/big.bin", &h));
    EXPECT_EQ(1500u, h.size);
    char buf[1000];
    EXPECT_FALSE(mtar_eof_data(&tar));
    // Reads are capped at what is left of the entry: 1000 of 1500 bytes, then only the remaining
    // 500 although 1000 were asked, then 0 with mtar_eof_data true.
    EXPECT_EQ(1000, mtar_read_data(&tar, buf, sizeof buf));
    EXPECT_EQ(500, mtar_read_data(&tar, buf, sizeof buf));
    EXPECT_TRUE(mtar_eof_data(&tar));
    EXPECT_EQ(0, mtar_read_data(&tar, buf, sizeof buf));
    // mtar_next from the exhausted big.bin skips its padding and loads dir/empty, the next entry;
    // mtar_read_header then only copies the loaded header.
    ASSERT_EQ(MTAR_ESUCCESS, mtar_next(&tar));
    ASSERT_EQ(MTAR_ESUCCESS, mtar_read_header(&tar, &h));
    EXPECT_STREQ("dir/empty", h.name);
    EXPECT_EQ(MTAR_ENOTFOUND, mtar_find(&tar, "missing", &h));
    // The stream is closed exactly once through ops->close; afterwards the archive is not open and
    // mtar_next returns MTAR_EAPI.
    EXPECT_EQ(MTAR_ESUCCESS, mtar_close(&tar));
    EXPECT_EQ(1, stream.closes);
    EXPECT_FALSE(mtar_is_open(&tar));
    EXPECT_EQ(MTAR_EAPI, mtar_next(&tar));
}

TEST(MicrotarTest, CallbackResultStopsTheWalk) {
    MemoryStream stream{ArchiveBuilder().file("a", "1").file("b", "2").end().bytes};
    mtar_t tar;
    mtar_init(&tar, MTAR_READ, &MemoryStream::ops, &stream);
    int calls = 0;
    // The callback returns 42 on its first call; a nonzero result ends mtar_foreach at once and
    // becomes its return value, so the second entry is never visited and calls stays 1.
    EXPECT_EQ(
        42, mtar_foreach(
                &tar, [](mtar_t*, const mtar_header_t*, void* arg) { return ++*static_cast<int*>(arg) * 42; }, &calls));
    EXPECT_EQ(1, calls);
}

TEST(MicrotarTest, WriteModeRefusesReading) {
    MemoryStream stream{ArchiveBuilder().file("a", "1").end().bytes};
    mtar_t tar;
    // An archive opened with MTAR_WRITE refuses each reading call with MTAR_EACCESS, even though
    // the stream holds a valid archive.
    mtar_init(&tar, MTAR_WRITE, &MemoryStream::ops, &stream);
    EXPECT_EQ(MTAR_WRITE, mtar_access_mode(&tar));
    mtar_header_t h;
    char c;
    EXPECT_EQ(MTAR_EACCESS, mtar_read_header(&tar, &h));
    EXPECT_EQ(MTAR_EACCESS, mtar_read_data(&tar, &c, 1));
    EXPECT_EQ(MTAR_EACCESS, mtar_next(&tar));
    EXPECT_EQ(MTAR_EACCESS, mtar_rewind(&tar));
}

// Names longer than the classic 100-byte field, in every encoding writers use.
TEST(MicrotarTest, EveryEntryGetsItsRealName) {
    // The 150-byte dir fits the 155-byte ustar prefix field and the 90-byte file the 100-byte name
    // field; long_name is 150 + 1 + 90 + 1 + 300 = 542 bytes, too long for either yet within
    // MTAR_PATH_MAX, and the 200-byte target overflows the 100-byte linkname field.
    const std::string dir(150, 'd');
    const std::string file(90, 'f');
    const std::string long_name = dir + "/" + file + "/" + std::string(300, 'g');
    const std::string gnu_link_target = std::string(200, 't');
    // The path record sits between records other than path, and the 700-byte xattr makes the
    // header's data span two blocks, so records must be parsed across a block boundary.
    std::string pax = pax_record("mtime", "1700000000.5") + pax_record("path", long_name) +
                      pax_record("SCHILY.xattr.user.note", std::string(700, 'n')); // spans blocks
    // Ten header blocks yield five entries: the 'L', 'K' and 'x' blocks only change the entry
    // after them, 'g' changes nothing, and the second 'x' sets an empty path, so "plain" keeps its
    // own name.
    const Bytes archive =
        ArchiveBuilder()
            // POSIX ustar: prefix "ddd..." + name "fff..."
            .add(HeaderBlock(file, 3).field(345, dir).finish())
            .data("one")
            // GNU: 'L' header with the name as data, then the entry with a truncated name
            .add(HeaderBlock("././@LongLink", long_name.size() + 1, 'L').finish())
            .data(long_name + std::string(1, '\0'))
            .add(HeaderBlock(long_name.substr(0, 100), 3).field(257, std::string("ustar  \0", 8)).finish())
            .data("two")
            // GNU long link target
            .add(HeaderBlock("././@LongLink", gnu_link_target.size() + 1, 'K').finish())
            .data(gnu_link_target + std::string(1, '\0'))
            .add(HeaderBlock("short-link", 0, '2').finish())
            // pax: 'x' header with path, then the entry
            .add(HeaderBlock("PaxHeaders/x", pax.size(), 'x').finish())
            .data(pax)
            .add(HeaderBlock("truncated-name", 5).finish())
            .data("three")
            // a global header changes nothing for this reader; an empty pax path
            // falls back to the block's name
            .add(HeaderBlock("global", pax_record("comment", "hi").size(), 'g').finish())
            .data(pax_record("comment", "hi"))
            .add(HeaderBlock("PaxHeaders/y", pax_record("path", "").size(), 'x').finish())
            .data(pax_record("path", ""))
            .file("plain", "four")
            .end()
            .bytes;
    const Walk w = walk(archive);
    ASSERT_EQ(MTAR_ESUCCESS, w.result);
    ASSERT_EQ(5u, w.entries.size());
    EXPECT_EQ(dir + "/" + file, w.entries[0].name);
    EXPECT_EQ("one", w.entries[0].data);
    EXPECT_EQ(long_name, w.entries[1].name);
    EXPECT_EQ("two", w.entries[1].data);
    EXPECT_EQ("short-link", w.entries[2].name);
    // The pax path replaces the block's own name "truncated-name".
    EXPECT_EQ(long_name, w.entries[3].name);
    EXPECT_EQ("three", w.entries[3].data);
    EXPECT_EQ("plain", w.entries[4].name);

    MemoryStream stream{archive};
    mtar_t tar;
    mtar_init(&tar, MTAR_READ, &MemoryStream::ops, &stream);
    mtar_header_t h;
    ASSERT_EQ(MTAR_ESUCCESS, mtar_find(&tar, "short-link", &h));
    // The walk records only names, so the 'K' target is checked through mtar_find: linkname holds
    // the 200-byte target although the block's own linkname field is empty.
    EXPECT_EQ(gnu_link_target, h.linkname);
}

// Numeric fields: what POSIX writers produce is read, anything else refused.
TEST(MicrotarTest, NumericFields) {
    const struct {
        const char* what;
        std::string size_field;
        int result; // of reading the header
        unsigned size;
    } cases[] = {
        {"GNU style: digits, NUL", std::string("00000000005\0", 12), MTAR_ESUCCESS, 5},
        {"digits ended by a blank (libarchive)", "00000000005 ", MTAR_ESUCCESS, 5},
        {"leading blanks (old tars)", std::string("         5 \0", 12), MTAR_ESUCCESS, 5},
        {"empty field", std::string(12, '\0'), MTAR_ESUCCESS, 0},
        {"blank inside the digits", "000000 00005", MTAR_EOVERFLOW, 0},
        // No writer puts 8 or 9 in an octal field; GNU tar refuses them too.
        {"digit 8 is not octal", std::string("00000000008\0", 12), MTAR_EOVERFLOW, 0},
        {"digit 9 is not octal", std::string("00000000019\0", 12), MTAR_EOVERFLOW, 0},
        {"letter", std::string("0000000000x\0", 12), MTAR_EOVERFLOW, 0},
        {"0xFFFFFFFF: no room for the data in 4 GiB", std::string("37777777777\0", 12), MTAR_EOVERFLOW, 0},
        {"8 GiB - 1", std::string("77777777777\0", 12), MTAR_EOVERFLOW, 0},
        {"12 octal digits, beyond 32 bits", "777777777777", MTAR_EOVERFLOW, 0},
        {"base-256 small", std::string("\x80\0\0\0\0\0\0\0\0\0\0\x05", 12), MTAR_ESUCCESS, 5},
        {"base-256 huge", std::string("\x80\0\0\0\0\0\0\x01\0\0\0\0", 12), MTAR_EOVERFLOW, 0},
        {"base-256 negative", std::string(12, '\xff'), MTAR_EOVERFLOW, 0},
    };
    // Each case puts the size field at offset 124 of one header followed by five data bytes; a
    // size refused for its form or its magnitude fails the header read with MTAR_EOVERFLOW.
    // Worked: octal 37777777777 is 0xFFFFFFFF, and data starting at 512 would end beyond 4 GiB; in
    // base-256 a first byte 0x80 marks a binary number, so 0x01 followed by four zero bytes is
    // 2^32.
    for(const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MemoryStream stream{
            ArchiveBuilder().add(HeaderBlock("f").field(124, c.size_field).finish()).data("12345").end().bytes};
        mtar_t tar;
        mtar_init(&tar, MTAR_READ, &MemoryStream::ops, &stream);
        mtar_header_t h;
        ASSERT_EQ(c.result, mtar_read_header(&tar, &h)) << mtar_strerror(mtar_read_header(&tar, &h));
        if(c.result == MTAR_ESUCCESS) {
            EXPECT_EQ(c.size, h.size);
        }
    }
}

// POSIX sums the header bytes unsigned; some historic writers summed them as
// signed chars. GNU tar accepts both, and so does this reader; any other sum is damage.
TEST(MicrotarTest, ChecksumSummedUnsignedOrSigned) {
    // An unsigned sum counts 0xE9 as 233, a signed sum as -23, which is 256 less; with two such
    // bytes the sums are 512 apart, so the cases shift the stored checksum by 0, by -512 (the
    // signed sum) and by -256, which matches neither.
    const std::string name = "\xE9t\xE9.txt"; // two bytes with the top bit set: the sums differ by 512
    const struct {
        const char* what;
        int checksum_error;
        int result;
    } cases[] = {
        {"unsigned sum", 0, MTAR_ESUCCESS},
        {"signed sum", -512, MTAR_ESUCCESS},
        {"neither", -256, MTAR_EBADCHKSUM},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MemoryStream stream{ArchiveBuilder().add(HeaderBlock(name, 1).finish(c.checksum_error)).data("x").end().bytes};
        mtar_t tar;
        mtar_init(&tar, MTAR_READ, &MemoryStream::ops, &stream);
        mtar_header_t h;
        EXPECT_EQ(c.result, mtar_read_header(&tar, &h));
    }
}

// Damaged or hostile archives end with an error, never with a wrong entry,
// an endless walk or a read outside the archive.
TEST(MicrotarTest, HostileArchivesFailCleanly) {
    const Bytes good = ArchiveBuilder().file("a", "hello").file("b", std::string(600, 'b')).end().bytes;
    // Layout of good: header a at 0, "hello" in block 1, header b at 1024, its 600 bytes from 1536
    // to 2136 padded to 2560, then the end blocks; cut keeps that many leading bytes, so 512 * 5
    // drops exactly the end blocks and 512 * 3 + 600 stops at the start of b's padding.
    auto cut = [&](size_t size) { return Bytes(good.begin(), good.begin() + static_cast<long>(size)); };
    auto pax_archive = [](const std::string& records) {
        return ArchiveBuilder()
            .add(HeaderBlock("x", records.size(), 'x').finish())
            .data(records)
            .file("f", "1")
            .end()
            .bytes;
    };
    // Near 4 GiB: the data ends inside 32 bits but its padding would not.
    const Bytes wrap = ArchiveBuilder().add(HeaderBlock("w").field(124, "37777776001").finish()).end().bytes;
    // A non-zero block whose checksum field is empty is damage, not the end.
    Bytes no_checksum = ArchiveBuilder().file("a", "1").add(HeaderBlock("b").finish()).end().bytes;
    // Offset 1024 is header b and 148 its 8-byte checksum field; zeroing the field leaves a
    // non-zero block that must not be taken for the end of the archive.
    memset(no_checksum.data() + 1024 + 148, 0, 8);

    // Worked wrap: size octal 37777776001 is 0xFFFFFC01, so data starting at 512 ends at
    // 0xFFFFFE01, still inside 32 bits, but rounding up to the next 512-byte header position gives
    // 2^32.
    const struct {
        const char* what;
        Bytes archive;
        int result;
        size_t entries; // seen before the walk ended
    } cases[] = {
        {"intact", good, MTAR_ESUCCESS, 2},
        // The end blocks are the only sign that an archive is whole: without them
        // it was cut, even where the cut falls between two entries.
        {"no end blocks", cut(512 * 5), MTAR_EREADFAIL, 2},
        {"cut right before a header", cut(512 * 2), MTAR_EREADFAIL, 1},
        {"empty", Bytes{}, MTAR_EREADFAIL, 0},
        {"bad checksum", ArchiveBuilder().file("a", "1").add(HeaderBlock("b").finish(1)).end().bytes, MTAR_EBADCHKSUM,
            1},
        {"empty checksum field", no_checksum, MTAR_EBADCHKSUM, 1},
        {"cut inside a header", cut(512 * 2 + 100), MTAR_EREADFAIL, 1},
        {"cut inside data", cut(512 * 3 + 10), MTAR_EREADFAIL, 2},
        {"cut inside the padding", cut(512 * 3 + 600), MTAR_ESEEKFAIL, 2},
        {"size wraps the next header", wrap, MTAR_EOVERFLOW, 0},
        {"pax length too short", pax_archive("5 path=abc\n"), MTAR_EBADHEADER, 0},
        {"pax length too long", pax_archive("30 path=abc\n"), MTAR_EBADHEADER, 0},
        {"pax record without newline", pax_archive("12 path=abcd"), MTAR_EBADHEADER, 0},
        {"pax path with NUL", pax_archive(pax_record("path", std::string("a\0b", 3))), MTAR_EBADHEADER, 0},
        {"pax size beyond 32 bits", pax_archive(pax_record("size", "4294967296")), MTAR_EOVERFLOW, 0},
        {"pax size wraps", pax_archive(pax_record("size", "4294966784")), MTAR_EOVERFLOW, 0},
        {"pax path too long", pax_archive(pax_record("path", std::string(MTAR_PATH_MAX, 'p'))), MTAR_ENAMETOOLONG, 0},
        {"long name too long",
            ArchiveBuilder()
                .add(HeaderBlock("L", MTAR_PATH_MAX + 1, 'L').finish())
                .data(std::string(MTAR_PATH_MAX + 1, 'n'))
                .end()
                .bytes,
            MTAR_ENAMETOOLONG, 0},
        {"long name then the end", ArchiveBuilder().add(HeaderBlock("L", 4, 'L').finish()).data("abc").end().bytes,
            MTAR_EBADHEADER, 0},
        {"long name then nothing", ArchiveBuilder().add(HeaderBlock("L", 4, 'L').finish()).data("abc").bytes,
            MTAR_EREADFAIL, 0},
    };
    // Pax cases: "5 path=abc\n" is 11 bytes and "30" claims more than is there, "12 path=abcd" is
    // 12 bytes but lacks the newline; size 4294966784 is 2^32 - 512 and from the data start at
    // 1536 ends beyond 2^32; a path of MTAR_PATH_MAX bytes needs one more for its NUL.
    for(const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Walk w = walk(c.archive);
        EXPECT_EQ(c.result, w.result) << mtar_strerror(w.result);
        EXPECT_EQ(c.entries, w.entries.size());
    }
    // A pax size overrides the block's size field.
    const std::string size_record = pax_record("size", "3");
    // The pax size 3 replaces the block's size of 0, so the three data bytes are read as the
    // entry's data instead of being read where the next header belongs.
    const Walk sized = walk(ArchiveBuilder()
                                .add(HeaderBlock("x", size_record.size(), 'x').finish())
                                .data(size_record)
                                .add(HeaderBlock("f", 0).finish())
                                .data("abc")
                                .end()
                                .bytes);
    EXPECT_EQ(MTAR_ESUCCESS, sized.result);
    ASSERT_EQ(1u, sized.entries.size());
    EXPECT_EQ("abc", sized.entries[0].data);
}

} // namespace
} // namespace microtar_test
