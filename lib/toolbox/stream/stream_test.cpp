// Streams on files of a simulated card with the storage service running: line
// reading, character searches and seeks on both kinds of file stream, the buffered
// stream against an in-memory model on random operation sequences, and the
// rewrite through a scratch file, including a card that dies during the copy back.

#include "buffered_file_stream.h"
#include "file_stream.h"
#include "stream.h"

#include <toolbox_test_fixture.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

using toolbox_test::read_file;
using toolbox_test::write_file;

enum class Kind { File, Buffered };

const char* kind_name(Kind kind) {
    return kind == Kind::File ? "file stream" : "buffered stream";
}

Stream* stream_alloc(Storage* storage, Kind kind) {
    return kind == Kind::File ? file_stream_alloc(storage) : buffered_file_stream_alloc(storage);
}

bool stream_open(Stream* stream, Kind kind, const char* path, FS_AccessMode access, FS_OpenMode mode) {
    return kind == Kind::File ? file_stream_open(stream, path, access, mode)
                              : buffered_file_stream_open(stream, path, access, mode);
}

// A stream on `content`, written first into `path`; opened for reading and writing.
Stream* stream_on(Storage* storage, Kind kind, const char* path, const std::string& content) {
    if(!write_file(storage, path, content)) return nullptr;
    Stream* stream = stream_alloc(storage, kind);
    if(!stream_open(stream, kind, path, FSAM_READ_WRITE, FSOM_OPEN_EXISTING)) {
        stream_free(stream);
        return nullptr;
    }
    return stream;
}

bool scratch_files_gone(Storage* storage) {
    return storage_common_stat(storage, "/ext/.scratch.pad", nullptr) == FSE_NOT_EXIST &&
           storage_common_stat(storage, "/ext/.scratch1.pad", nullptr) == FSE_NOT_EXIST;
}

class StreamTest : public toolbox_test::CardTest {
protected:
    void check_against_model(Kind kind, uint32_t seed, std::vector<std::string>& mismatches);
};

struct Line {
    bool result;
    std::string text;
    size_t position;
    bool operator==(const Line&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Line& line) {
    return out << "{" << line.result << ", \"" << line.text << "\", " << line.position << "}";
}

TEST_F(StreamTest, ReadLineKeepsLineFeedsAndDropsCarriageReturns) {
    const std::string long_line = std::string(70, 'x') + "\n";
    const std::pair<std::string, std::vector<Line>> cases[] = {
        {"ab\r\ncd", {{true, "ab\n", 4}, {true, "cd", 6}, {false, "", 6}}},
        {long_line + "tail", {{true, long_line, 71}, {true, "tail", 75}, {false, "", 75}}},
        {"", {{false, "", 0}}},
        {"\n\r\n", {{true, "\n", 1}, {true, "\n", 3}, {false, "", 3}}},
        {"a\rb\r", {{true, "ab", 4}, {false, "", 4}}},
    };
    for(Kind kind : {Kind::File, Kind::Buffered}) {
        for(const auto& row : cases) {
            // Named references: a structured binding cannot be captured before clang 16.
            const std::string& content = row.first;
            const std::vector<Line>& expected = row.second;
            SCOPED_TRACE(testing::Message() << kind_name(kind) << " on \"" << content << "\"");
            std::vector<Line> lines;
            run_ok([&](Storage* storage) {
                Stream* stream = stream_on(storage, kind, "/ext/lines.txt", content);
                if(!stream) return;
                TarnString* line = tarn_string_alloc();
                for(size_t i = 0; i < expected.size(); i++) {
                    const bool result = stream_read_line(stream, line);
                    const size_t position = stream_tell(stream);
                    sim::HostAllocScope host;
                    lines.push_back({result, tarn_string_get_cstr(line), position});
                }
                tarn_string_free(line);
                stream_free(stream);
            });
            EXPECT_EQ(lines, expected);
        }
    }
}

TEST_F(StreamTest, FileStreamSeekStaysInsideTheFile) {
    struct Case {
        size_t start;
        int32_t offset;
        StreamOffset type;
        bool result;
        size_t position;
    };
    const Case cases[] = {
        {50, -1, StreamOffsetFromStart, false, 0},
        {50, 101, StreamOffsetFromStart, false, 100},
        {50, 100, StreamOffsetFromStart, true, 100},
        {50, 0, StreamOffsetFromStart, true, 0},
        {50, -101, StreamOffsetFromEnd, false, 0},
        {50, -100, StreamOffsetFromEnd, true, 0},
        {50, 1, StreamOffsetFromEnd, false, 100},
        {50, -51, StreamOffsetFromCurrent, false, 0},
        {50, -50, StreamOffsetFromCurrent, true, 0},
        {50, 51, StreamOffsetFromCurrent, false, 100},
        {50, 7, static_cast<StreamOffset>(3), false, 0},
    };
    std::vector<std::pair<bool, size_t>> got;
    run_ok([&](Storage* storage) {
        Stream* stream = stream_on(storage, Kind::File, "/ext/seek.bin", std::string(100, 's'));
        if(!stream) return;
        for(const Case& c : cases) {
            stream_seek(stream, static_cast<int32_t>(c.start), StreamOffsetFromStart);
            const bool result = stream_seek(stream, c.offset, c.type);
            const size_t position = stream_tell(stream);
            sim::HostAllocScope host;
            got.emplace_back(result, position);
        }
        stream_free(stream);
    });
    ASSERT_EQ(got.size(), std::size(cases));
    for(size_t i = 0; i < got.size(); i++) {
        SCOPED_TRACE(testing::Message() << "case " << i);
        EXPECT_EQ(got[i].first, cases[i].result);
        EXPECT_EQ(got[i].second, cases[i].position);
    }
}

TEST_F(StreamTest, SeekToCharFindsTheNextAndThePreviousMatch) {
    // Commas at 5, 40 and 41 (the search crosses its 32-byte chunks), none after 41.
    std::string content(60, '.');
    content[5] = content[40] = content[41] = ',';
    struct Step {
        size_t start;
        StreamDirection direction;
        bool found;
        size_t position;
    };
    const Step steps[] = {
        {0, StreamDirectionForward, true, 5},
        {5, StreamDirectionForward, true, 40}, // the byte under the position is skipped
        {40, StreamDirectionForward, true, 41},
        {41, StreamDirectionForward, false, 41}, // not found: the position is kept
        {59, StreamDirectionForward, false, 59}, // from the last byte
        {59, StreamDirectionBackward, true, 41},
        {41, StreamDirectionBackward, true, 40},
        {40, StreamDirectionBackward, true, 5},
        {5, StreamDirectionBackward, false, 5},
        {0, StreamDirectionBackward, false, 0},
        {10, static_cast<StreamDirection>(2), false, 10},
    };
    for(Kind kind : {Kind::File, Kind::Buffered}) {
        SCOPED_TRACE(kind_name(kind));
        std::vector<std::pair<bool, size_t>> got;
        run_ok([&](Storage* storage) {
            Stream* stream = stream_on(storage, kind, "/ext/chars.txt", content);
            if(!stream) return;
            for(const Step& step : steps) {
                stream_seek(stream, static_cast<int32_t>(step.start), StreamOffsetFromStart);
                const bool found = stream_seek_to_char(stream, ',', step.direction);
                const size_t position = stream_tell(stream);
                sim::HostAllocScope host;
                got.emplace_back(found, position);
            }
            stream_free(stream);
        });
        ASSERT_EQ(got.size(), std::size(steps));
        for(size_t i = 0; i < got.size(); i++) {
            SCOPED_TRACE(testing::Message() << "step " << i);
            EXPECT_EQ(got[i].first, steps[i].found);
            EXPECT_EQ(got[i].second, steps[i].position);
        }
    }
}

TEST_F(StreamTest, BufferedSeekInsideTheCacheAndBeforeTheStart) {
    std::string content(2000, '\0');
    for(size_t i = 0; i < content.size(); i++) content[i] = static_cast<char>('a' + i % 26);
    bool ok = false;
    size_t after_read = 0, after_back5 = 0, after_back20 = 0;
    bool back5 = false, back20 = true;
    uint8_t byte = 0;
    run_ok([&](Storage* storage) {
        Stream* stream = stream_on(storage, Kind::Buffered, "/ext/cache.bin", content);
        if(!stream) return;
        uint8_t ten[10];
        ok = stream_read(stream, ten, 10) == 10;
        after_read = stream_tell(stream);
        back5 = stream_seek(stream, -5, StreamOffsetFromCurrent);
        after_back5 = stream_tell(stream);
        stream_read(stream, &byte, 1);
        back20 = stream_seek(stream, -20, StreamOffsetFromCurrent);
        after_back20 = stream_tell(stream);
        stream_free(stream);
    });
    EXPECT_TRUE(ok);
    EXPECT_EQ(after_read, 10u);
    EXPECT_TRUE(back5);
    EXPECT_EQ(after_back5, 5u);
    EXPECT_EQ(byte, 'f');
    EXPECT_FALSE(back20);
    EXPECT_EQ(after_back20, 0u);
}

// One random operation sequence on a stream and on a std::string model of the file;
// every result must match the model, and so must the file afterwards.
void StreamTest::check_against_model(Kind kind, uint32_t seed, std::vector<std::string>& mismatches) {
    std::mt19937 random(seed);
    std::string model(3000, '\0');
    for(char& c : model) c = static_cast<char>(random());
    const std::string initial = model;
    size_t position = 0;
    std::vector<uint8_t> buffer(4096);
    std::vector<uint8_t> data(4096);
    std::string file_after;

    auto note = [&](size_t step, const char* what, size_t got, size_t expected) {
        if(got != expected && mismatches.size() < 20) {
            sim::HostAllocScope host;
            mismatches.push_back("seed " + std::to_string(seed) + " step " + std::to_string(step) + " " + what +
                                 ": got " + std::to_string(got) + ", model " + std::to_string(expected));
        }
    };
    // Mostly small amounts, so the cache's edges are crossed often; now and then large.
    auto amount = [&]() -> size_t { return random() % 8 == 0 ? random() % 2600 : random() % 70; };

    SetUp();
    corvid::testing::Result result = corvid::testing::run([&] {
        Storage* storage = toolbox_test::start_storage();
        Stream* stream = stream_on(storage, kind, "/ext/model.bin", initial);
        if(!stream) {
            note(0, "open", 0, 1);
            return;
        }
        for(size_t step = 0; step < 600; step++) {
            const uint32_t op = random() % 10;
            if(op <= 2) {
                const size_t n = amount();
                const size_t got = stream_read(stream, buffer.data(), n);
                const size_t expected = position < model.size() ? std::min(n, model.size() - position) : 0;
                note(step, "read count", got, expected);
                if(got == expected && memcmp(buffer.data(), model.data() + position, got) != 0) {
                    note(step, "read bytes", 0, 1);
                }
                position += expected;
            } else if(op <= 4) {
                const size_t n = amount();
                for(size_t i = 0; i < n; i++) data[i] = static_cast<uint8_t>(random());
                note(step, "write count", stream_write(stream, data.data(), n), n);
                sim::HostAllocScope host;
                if(position + n > model.size()) model.resize(position + n);
                memcpy(model.data() + position, data.data(), n);
                position += n;
            } else if(op <= 7) {
                const StreamOffset type = static_cast<StreamOffset>(random() % 3);
                const int32_t size = static_cast<int32_t>(model.size());
                int32_t offset = 0;
                int64_t target = 0;
                if(type == StreamOffsetFromStart) {
                    offset = static_cast<int32_t>(random() % (size + 21)) - 10;
                    target = offset;
                } else if(type == StreamOffsetFromEnd) {
                    offset = -static_cast<int32_t>(random() % (size + 21)) + 10;
                    target = size + offset;
                } else {
                    offset = random() % 2 ? -static_cast<int32_t>(amount()) : static_cast<int32_t>(amount());
                    target = static_cast<int64_t>(position) + offset;
                }
                const bool in_range = target >= 0 && target <= size;
                note(step, "seek result", stream_seek(stream, offset, type), in_range);
                position = target < 0 ? 0 : (target > size ? size : static_cast<size_t>(target));
            } else if(op == 8) {
                note(step, "tell", stream_tell(stream), position);
                note(step, "size", stream_size(stream), model.size());
                note(step, "eof", stream_eof(stream), position == model.size());
            } else if(kind == Kind::Buffered) {
                note(step, "sync", buffered_file_stream_sync(stream), true);
            }
        }
        note(600, "final tell", stream_tell(stream), position);
        if(kind == Kind::Buffered) note(600, "close", buffered_file_stream_close(stream), true);
        stream_free(stream);
        read_file(storage, "/ext/model.bin", file_after);
        tarn_record_close(RECORD_STORAGE);
    });
    TearDown();
    if(result.crash || !result.finished) {
        mismatches.push_back("run did not finish: " + (result.crash ? result.crash->message : result.console));
    }
    if(file_after != model) mismatches.push_back("seed " + std::to_string(seed) + ": file differs from the model");
}

TEST_F(StreamTest, BufferedStreamMatchesAModelOnRandomSequences) {
    TearDown(); // each sequence gets a card of its own
    for(Kind kind : {Kind::Buffered, Kind::File}) {
        for(uint32_t seed : {1u, 2u, 3u}) {
            std::vector<std::string> mismatches;
            check_against_model(kind, seed, mismatches);
            EXPECT_TRUE(mismatches.empty()) << kind_name(kind) << ":\n" << testing::PrintToString(mismatches);
        }
    }
    SetUp();
}

// Writes the context's bytes (a std::string) into the scratch stream.
bool insert_text(Stream* stream, const void* context) {
    const std::string* text = static_cast<const std::string*>(context);
    return stream_write(stream, reinterpret_cast<const uint8_t*>(text->data()), text->size()) == text->size();
}

bool refuse(Stream*, const void*) {
    return false;
}

TEST_F(StreamTest, DeleteAndInsertRewritesAroundThePosition) {
    std::string big(1500, '\0');
    for(size_t i = 0; i < big.size(); i++) big[i] = static_cast<char>('A' + i % 23);
    const std::string big_insert(600, '#');
    struct Case {
        std::string content;
        size_t position;
        size_t delete_size;
        const std::string* insert; // none: a pure delete
        std::string expected;
        size_t expected_position;
    };
    const std::string abc = "abc", xy = "xy", nothing;
    const Case cases[] = {
        {"0123456789", 3, 2, &abc, "012abc56789", 6},
        {"0123456789", 3, 100, nullptr, "012", 3},
        {"0123456789", 10, 0, &xy, "0123456789xy", 12},
        {"0123456789", 0, 1, &nothing, "123456789", 0},
        {"", 0, 5, &abc, "abc", 3},
        {big, 700, 300, &big_insert, big.substr(0, 700) + big_insert + big.substr(1000), 1300},
    };
    for(Kind kind : {Kind::File, Kind::Buffered}) {
        for(const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << kind_name(kind) << ", " << c.content.size() << " bytes at " << c.position
                                            << " delete " << c.delete_size);
            bool result = false, clean = false;
            size_t position = 0, heap_before = 0, heap_after = 0;
            std::string after;
            run_ok([&](Storage* storage) {
                write_file(storage, "/ext/edit.txt", "");
                heap_before = memmgr_get_free_heap();
                Stream* stream = nullptr;
                if(kind == Kind::File) {
                    stream = stream_on(storage, kind, "/ext/edit.txt", c.content);
                    if(!stream) return;
                    stream_seek(stream, static_cast<int32_t>(c.position), StreamOffsetFromStart);
                } else {
                    // Written through the stream and moved back inside its cache: the
                    // rewrite must first flush what is pending.
                    stream = stream_alloc(storage, kind);
                    stream_open(stream, kind, "/ext/edit.txt", FSAM_READ_WRITE, FSOM_CREATE_ALWAYS);
                    stream_write(stream, reinterpret_cast<const uint8_t*>(c.content.data()), c.content.size());
                    stream_seek(stream, static_cast<int32_t>(c.position - c.content.size()), StreamOffsetFromCurrent);
                }
                result = stream_delete_and_insert(stream, c.delete_size, c.insert ? insert_text : nullptr, c.insert);
                position = stream_tell(stream);
                stream_free(stream);
                heap_after = memmgr_get_free_heap();
                read_file(storage, "/ext/edit.txt", after);
                clean = scratch_files_gone(storage);
            });
            EXPECT_TRUE(result);
            EXPECT_EQ(heap_after, heap_before) << "the rewrite leaks";
            EXPECT_EQ(position, c.expected_position);
            EXPECT_EQ(after, c.expected);
            EXPECT_TRUE(clean) << "a scratch file was left behind";
        }
    }
}

TEST_F(StreamTest, DeleteAndInsertAbandonedLeavesTheFileAndNoScratch) {
    bool result = true, clean = false;
    std::string after;
    run_ok([&](Storage* storage) {
        Stream* stream = stream_on(storage, Kind::Buffered, "/ext/keep.txt", "keep me");
        if(!stream) return;
        stream_seek(stream, 4, StreamOffsetFromStart);
        result = stream_delete_and_insert(stream, 2, refuse, nullptr);
        stream_free(stream);
        read_file(storage, "/ext/keep.txt", after);
        clean = scratch_files_gone(storage);
    });
    EXPECT_FALSE(result);
    EXPECT_EQ(after, "keep me");
    EXPECT_TRUE(clean);
}

TEST_F(StreamTest, DeleteAndInsertLeavesOtherScratchFilesAlone) {
    bool result = false;
    std::string foreign, after;
    FS_Error second = FSE_OK;
    run_ok([&](Storage* storage) {
        write_file(storage, "/ext/.scratch.pad", "not ours");
        Stream* stream = stream_on(storage, Kind::File, "/ext/edit.txt", "0123");
        if(!stream) return;
        stream_seek(stream, 2, StreamOffsetFromStart);
        const std::string text = "--";
        result = stream_delete_and_insert(stream, 0, insert_text, &text);
        stream_free(stream);
        read_file(storage, "/ext/edit.txt", after);
        read_file(storage, "/ext/.scratch.pad", foreign);
        second = storage_common_stat(storage, "/ext/.scratch1.pad", nullptr);
    });
    EXPECT_TRUE(result);
    EXPECT_EQ(after, "01--23");
    EXPECT_EQ(foreign, "not ours");
    EXPECT_EQ(second, FSE_NOT_EXIST);
}

TEST_F(StreamTest, DeleteAndInsertKeepsTheScratchFileWhenTheCardIsFullForTheCopyBack) {
    // The card is filled so that the scratch file (the file plus one cluster) just
    // fits, but the file cannot grow by that cluster during the copy back. The card
    // keeps working: only the kept scratch file still holds the whole content.
    bool result = true, setup = false;
    std::string kept, scratch_name_check;
    std::string content, insert;
    const corvid::testing::Result run_result = run([&](Storage* storage) {
        SDInfo info;
        uint64_t total = 0, free_space = 0;
        bool read_only = false;
        if(storage_sd_info(storage, "/ext", &info) != FSE_OK) return;
        const size_t cluster = static_cast<size_t>(info.cluster_size) * info.sector_size;
        {
            sim::HostAllocScope host;
            content.assign(16 * cluster, '\0');
            for(size_t i = 0; i < content.size(); i++) content[i] = static_cast<char>(i * 13 + i / 509);
            insert.assign(cluster, '+');
        }
        Stream* stream = stream_on(storage, Kind::File, "/ext/full.bin", content);
        if(!stream) return;
        if(storage_common_fs_info(storage, "/ext", &total, &free_space, &read_only) != FSE_OK) return;
        File* filler = storage_file_alloc(storage);
        storage_file_open(filler, "/ext/filler.bin", FSAM_WRITE, FSOM_CREATE_ALWAYS);
        uint8_t* zeros = static_cast<uint8_t*>(malloc(64 * 1024));
        uint64_t to_fill = free_space - 17 * cluster;
        while(to_fill > 0) {
            const size_t chunk = to_fill < 64 * 1024 ? static_cast<size_t>(to_fill) : 64 * 1024;
            if(storage_file_write(filler, zeros, chunk) != chunk) break;
            to_fill -= chunk;
        }
        free(zeros);
        storage_file_close(filler);
        storage_file_free(filler);
        storage_common_fs_info(storage, "/ext", &total, &free_space, &read_only);
        setup = to_fill == 0 && free_space == 17 * cluster;

        stream_rewind(stream);
        result = stream_delete_and_insert(stream, 0, insert_text, &insert);
        stream_free(stream);
        read_file(storage, "/ext/.scratch.pad", kept);
    });
    ASSERT_FALSE(run_result.crash) << run_result.crash->message;
    ASSERT_TRUE(setup) << "the card could not be filled to the cluster";
    EXPECT_FALSE(result);
    EXPECT_NE(run_result.console.find("the complete content is kept in /ext/.scratch.pad"), std::string::npos)
        << run_result.console;
    EXPECT_TRUE(kept == insert + content) << "kept " << kept.size() << " bytes";
}

TEST_F(StreamTest, DeleteAndInsertKeepsTheScratchFileWhenTheCopyBackFails) {
    // 64 KiB with one byte appended at the end: after the insert callback nearly all
    // card traffic is the copy back, so a card that dies halfway through the traffic
    // that follows the callback dies during the copy back.
    std::string content(64 * 1024, '\0');
    for(size_t i = 0; i < content.size(); i++) content[i] = static_cast<char>(i * 7 + i / 251);
    const std::string insert = "!";
    struct Probe {
        uint64_t die_after = 0; // 0: only count
        uint64_t at_callback = 0;
    };
    auto transfers = [] {
        const sim::SdCardStats& stats = sim::sd_card_slot().stats();
        return stats.read_commands + stats.write_commands;
    };
    static Probe probe;
    probe = {};
    static const std::string* text = &insert;
    auto callback = [](Stream* stream, const void*) {
        probe.at_callback = sim::sd_card_slot().stats().read_commands + sim::sd_card_slot().stats().write_commands;
        if(probe.die_after) sim::sd_card_slot().die_after(probe.die_after);
        return insert_text(stream, text);
    };

    // First on a healthy card: the rewrite succeeds, and the traffic after the callback is counted.
    bool result = false;
    uint64_t at_end = 0;
    std::string after;
    run_ok([&](Storage* storage) {
        Stream* stream = stream_on(storage, Kind::File, "/ext/big.bin", content);
        if(!stream) return;
        stream_seek(stream, 0, StreamOffsetFromEnd);
        result = stream_delete_and_insert(stream, 0, callback, nullptr);
        at_end = transfers();
        stream_free(stream);
        read_file(storage, "/ext/big.bin", after);
    });
    ASSERT_TRUE(result);
    ASSERT_TRUE(after == content + insert);
    const uint64_t after_callback = at_end - probe.at_callback;
    ASSERT_GT(after_callback, 200u);

    // Then on a fresh card that dies halfway through that traffic.
    TearDown();
    SetUp();
    probe = {};
    probe.die_after = after_callback / 2;
    result = true;
    const corvid::testing::Result run_result = run([&](Storage* storage) {
        Stream* stream = stream_on(storage, Kind::File, "/ext/big.bin", content);
        if(!stream) return;
        stream_seek(stream, 0, StreamOffsetFromEnd);
        result = stream_delete_and_insert(stream, 0, callback, nullptr);
        stream_free(stream);
    });
    ASSERT_FALSE(run_result.crash) << run_result.crash->message;
    EXPECT_FALSE(result);
    EXPECT_NE(run_result.console.find("the complete content is kept in /ext/.scratch.pad"), std::string::npos)
        << run_result.console;
    // The kept copy is complete on the card, as the tools read it.
    sim::sd_card_slot().eject();
    EXPECT_TRUE(card_file(".scratch.pad") == content + insert) << "the scratch file is not the complete content";
}

} // namespace
