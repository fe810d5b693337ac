// The resource manifest reader on a simulated card: entries forwards and
// backwards, the lines it passes over (long, malformed, unsafe paths) in both
// directions, the size error that ends the reading, and card failures that end it
// without stopping the system.

#include "manifest.h"

#include <toolbox_test_fixture.h>

#include <sim_sd_card.h>

#include <string>
#include <vector>

namespace {

using toolbox_test::write_file;

const std::string kHash = "00112233445566778899aabbccddeeff";

// One entry as the test sees it: type letter, name, size.
struct Seen {
    char type;
    std::string name;
    uint32_t size;
    bool operator==(const Seen&) const = default;
};

void PrintTo(const Seen& seen, std::ostream* os) {
    *os << seen.type << ":" << seen.name << ":" << seen.size;
}

Seen seen(const ResourceManifestEntry* entry) {
    static const char letters[] = {'?', 'V', 'T', 'D', 'F'};
    sim::HostAllocScope host;
    return {letters[entry->type], tarn_string_get_cstr(entry->name), entry->size};
}

struct Walk {
    bool opened = false;
    std::vector<Seen> forward;
    std::vector<Seen> backward;
    std::vector<Seen> forward_again; // after a rewind
};

class ResourceManifestTest : public toolbox_test::CardTest {
protected:
    // Writes `content` as the manifest, reads it to the end, then back to the start.
    Walk walk(const std::string& content) {
        Walk walk;
        run_ok([&](Storage* storage) {
            write_file(storage, "/ext/Manifest", content);
            ResourceManifestReader* reader = resource_manifest_reader_alloc(storage);
            walk.opened = resource_manifest_reader_open(reader, "/ext/Manifest");
            if(walk.opened) {
                collect(walk.forward, [&] { return resource_manifest_reader_next(reader); });
                collect(walk.backward, [&] { return resource_manifest_reader_previous(reader); });
                resource_manifest_rewind(reader);
                collect(walk.forward_again, [&] { return resource_manifest_reader_next(reader); });
            }
            resource_manifest_reader_free(reader);
        });
        return walk;
    }

    template <typename Read>
    static void collect(std::vector<Seen>& out, Read read) {
        // Bounded: a reader that goes round in circles fails the test instead of hanging it.
        for(int i = 0; i < 10000; i++) {
            const ResourceManifestEntry* entry = read();
            if(entry == nullptr) return;
            const Seen item = seen(entry);
            sim::HostAllocScope host;
            out.push_back(item);
        }
    }
};

std::vector<Seen> reversed(std::vector<Seen> entries) {
    return std::vector<Seen>(entries.rbegin(), entries.rend());
}

TEST_F(ResourceManifestTest, ReadsForwardsAndBackwardsWhateverTheLineEnds) {
    const std::vector<Seen> expected = {{'V', "0", 0}, {'F', "dir/a.txt", 12}, {'D', "dir", 0}};
    const struct {
        const char* name;
        std::string content;
    } cases[] = {
        {"LF", "V:0\nF:" + kHash + ":12:dir/a.txt\nD:dir\n"},
        {"no final LF", "V:0\nF:" + kHash + ":12:dir/a.txt\nD:dir"},
        {"CRLF and blanks", "  V:0\r\n\tF:" + kHash + ":12:dir/a.txt \r\nD:dir\r\n\r\n"},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Walk result = walk(c.content);
        ASSERT_TRUE(result.opened);
        EXPECT_EQ(result.forward, expected);
        EXPECT_EQ(result.backward, reversed(expected));
        EXPECT_EQ(result.forward_again, expected);
    }

    uint8_t hash[16] = {};
    std::string empty_next = "entry";
    run_ok([&](Storage* storage) {
        write_file(storage, "/ext/Manifest", "F:" + kHash + ":12:a\n");
        write_file(storage, "/ext/Empty", "");
        ResourceManifestReader* reader = resource_manifest_reader_alloc(storage);
        if(resource_manifest_reader_open(reader, "/ext/Manifest")) {
            const ResourceManifestEntry* entry = resource_manifest_reader_next(reader);
            if(entry) memcpy(hash, entry->hash, sizeof(hash));
        }
        resource_manifest_reader_free(reader);
        reader = resource_manifest_reader_alloc(storage);
        if(resource_manifest_reader_open(reader, "/ext/Empty") && !resource_manifest_reader_next(reader) &&
            !resource_manifest_reader_previous(reader)) {
            sim::HostAllocScope host;
            empty_next.clear();
        }
        resource_manifest_reader_free(reader);
    });
    const uint8_t expected_hash[16] = {
        0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
    EXPECT_EQ(memcmp(hash, expected_hash, sizeof(hash)), 0);
    EXPECT_EQ(empty_next, "");
}

TEST_F(ResourceManifestTest, PassesOverLongMalformedAndUnsafeLinesBothWays) {
    const std::string at_limit = "D:" + std::string(RESOURCE_MANIFEST_LINE_MAX - 2, 'k');
    const std::string content = "D:" + std::string(5000, 'x') +
                                "\n" // longer than the limit
                                "V:1\n"
                                "\n"
                                "# a comment\n"
                                "X:unknown\n"
                                "D:../outside\n"
                                "D:a/../../b\n"
                                "D:/\n"
                                "D:./\n"
                                "D:\n"
                                "D:c:\\x\n"
                                "D:bad\x01name\n"
                                "D:/abs\n" // "/" and "./" say nothing
                                "D:./rel/dir/\n"
                                "F:" +
                                kHash +
                                ":5:a\\b\n"
                                "F:" +
                                kHash +
                                ":5\n"
                                "F:" +
                                kHash.substr(0, 30) +
                                "zz:5:bad_hash\n"
                                "F:" +
                                kHash +
                                "0:5:colon_late\n"
                                "F:" +
                                kHash +
                                ":5:/\n"
                                "F:" +
                                kHash + ":7:rel/dir/f.bin\n" + at_limit +
                                "\n"
                                "D:" +
                                std::string(RESOURCE_MANIFEST_LINE_MAX, 'y') +
                                "\n" // one byte over
                                "D:last\n"
                                "F:" +
                                kHash + ":1:" + std::string(3000, 'z') + "\n";
    const std::vector<Seen> expected = {
        {'V', "1", 0},
        {'D', "abs", 0},
        {'D', "rel/dir/", 0},
        {'F', "rel/dir/f.bin", 7},
        {'D', at_limit.substr(2), 0},
        {'D', "last", 0},
    };
    const Walk result = walk(content);
    ASSERT_TRUE(result.opened);
    EXPECT_EQ(result.forward, expected);
    EXPECT_EQ(result.backward, reversed(expected));
    EXPECT_EQ(result.forward_again, expected);
}

TEST_F(ResourceManifestTest, BadSizeEndsTheReadingAndNextFollowsPrevious) {
    const Walk result = walk("V:1\nD:d1\nF:" + kHash + ":x:f\nD:d2\nD:d3\n");
    ASSERT_TRUE(result.opened);
    EXPECT_EQ(result.forward, (std::vector<Seen>{{'V', "1", 0}, {'D', "d1", 0}}));
    // Backwards from where the forward reading ended, the damaged line ends it again.
    EXPECT_EQ(result.backward, std::vector<Seen>{});

    // previous leaves the position before the entry it returns: next gives it again.
    std::vector<std::string> order;
    run_ok([&](Storage* storage) {
        write_file(storage, "/ext/Manifest", "D:a\nD:b\nD:c\n");
        ResourceManifestReader* reader = resource_manifest_reader_alloc(storage);
        if(resource_manifest_reader_open(reader, "/ext/Manifest")) {
            const char* steps = "nnpnppn";
            for(const char* step = steps; *step; step++) {
                const ResourceManifestEntry* entry =
                    *step == 'n' ? resource_manifest_reader_next(reader) : resource_manifest_reader_previous(reader);
                sim::HostAllocScope host;
                order.push_back(entry ? tarn_string_get_cstr(entry->name) : "-");
            }
        }
        resource_manifest_reader_free(reader);
    });
    EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "b", "b", "b", "a", "a"}));
}

TEST_F(ResourceManifestTest, MissingManifestAndCardFailures) {
    bool opened = true, rewritten = false;
    int forward = 0, backward = -1;
    std::string manifest;
    for(int i = 0; i < 400; i++) manifest += "D:folder_number_" + std::to_string(i) + "\n";
    const auto partitions = corvid::testing::card_partitions(image_);
    const auto result = run([&](Storage* storage) {
        ResourceManifestReader* reader = resource_manifest_reader_alloc(storage);
        opened = resource_manifest_reader_open(reader, "/ext/Manifest");
        resource_manifest_reader_free(reader);
        // The failed open holds nothing: the path can be written at once.
        rewritten = write_file(storage, "/ext/Manifest", manifest);

        reader = resource_manifest_reader_alloc(storage);
        if(resource_manifest_reader_open(reader, "/ext/Manifest")) {
            while(resource_manifest_reader_next(reader)) forward++;
            {
                // From now on every block of the main partition fails to read.
                sim::HostAllocScope host;
                for(uint64_t block = 0; block < partitions[1].sectors; block++) {
                    sim::sd_card_slot().add_failing_block(static_cast<uint32_t>(partitions[1].start_sector + block));
                }
            }
            backward = 0;
            while(resource_manifest_reader_previous(reader)) backward++;
        }
        resource_manifest_reader_free(reader);
    });
    sim::sd_card_slot().clear_faults();
    ASSERT_FALSE(result.crash) << result.crash->message;
    ASSERT_TRUE(result.finished);
    EXPECT_FALSE(opened);
    EXPECT_TRUE(rewritten);
    EXPECT_EQ(forward, 400);
    // The reading backwards stops early at the failure instead of stopping the system.
    EXPECT_GE(backward, 0);
    EXPECT_LT(backward, 400);
}

TEST_F(ResourceManifestTest, NullReaderStopsTheSystem) {
    const auto result = run([](Storage*) { resource_manifest_reader_next(nullptr); });
    ASSERT_TRUE(result.crash);
    EXPECT_EQ(result.crash->message, "tarn_assert failed");
}

} // namespace
