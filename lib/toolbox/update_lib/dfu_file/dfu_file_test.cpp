// The DfuSe reader on a card in the simulated slot: files made by the independent
// tools (fwupd's builder is accepted, dfuse-pack's image size is refused), the
// header checks, and the element walk: blocks, pages, progress, skipped and failed
// elements, and the end of the file.
#include "dfu_file.h"

#include <tarn/tarn.h>
#include <tarn_hal/tarn_hal_flash.h>

#include <dfuse_writer.h>
#include <sim_flash.h>
#include <toolbox_test_fixture.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

using corvid::package::build_dfuse;
using corvid::package::DfuseElement;
using corvid::package::DfuseFile;
using corvid::package::DfuseTarget;
using corvid::package::refresh_dfu_crc;
using corvid::testing::run_tool;
namespace fs = std::filesystem;

// Flash base and page size the expectations assume. An element at kBase + n * kPage is handed over
// as page n, so page 255 ends at kBase + 256 * 8192 = 0x08200000, the end of a 2 MiB flash.
constexpr uint32_t kBase = 0x08000000U;
constexpr uint32_t kPage = 8192;
// The vendor, product and device that every file here must carry in its suffix. The fwupd builder
// XML and the dfuse-pack edit below set these same three values.
const DfuValidationParams kParams = {0x0483, 0xDF11, 0xFFFF};
const char* const kDfuPath = "/ext/firmware.dfu";

// One call of the task callback: the page number it was given and a copy of the block's bytes,
// taken before the callback returns.
struct Block {
    uint8_t page;
    std::vector<uint8_t> data;
};

// What the walk handed over. The task callback has no context: the recorder of the
// running test is global.
struct Recorder {
    std::vector<Block> blocks;
    std::vector<uint8_t> progress;
    std::vector<size_t> asked;
    // Index of the block to refuse. When that many blocks are already recorded, record_block
    // returns false and records nothing; -1 never matches a size, so no block is refused.
    int refuse_block = -1;
};
// Set by walk() and by the card failure test for the time of one run, and null otherwise. The
// callbacks dereference it without a check.
Recorder* recorder = nullptr;

bool record_block(uint8_t page, const uint8_t* data, uint16_t length) {
    // Every touch of the test's vectors from inside the simulated run is wrapped in
    // sim::HostAllocScope, here and in each callback below.
    sim::HostAllocScope host;
    if((int)recorder->blocks.size() == recorder->refuse_block) return false;
    recorder->blocks.push_back({page, std::vector<uint8_t>(data, data + length)});
    return true;
}

void record_progress(const uint8_t progress, void* context) {
    sim::HostAllocScope host;
    // context is the vector given as the task's or the CRC check's context, so CRC progress and
    // walk progress land in separate vectors.
    static_cast<std::vector<uint8_t>*>(context)->push_back(progress);
}

// The update worker's boundary check: base <= address < free end.
bool flash_bounds(size_t address) {
    {
        sim::HostAllocScope host;
        // Logs each address the walk asks about, from both walks. A two-walk run over one element
        // with this callback therefore records four addresses.
        recorder->asked.push_back(address);
    }
    // Accepts an address only within the flash's own bounds. Because the walk asks about the first
    // and the last byte, an element ending exactly at the free end passes, and one byte longer
    // does not.
    return address >= tarn_hal_flash_get_base() && address < tarn_hal_flash_get_free_end_address();
}

// Refuses every address, so even an element wholly inside the flash fails as refused.
bool refuse_all(size_t) {
    return false;
}

// Results of one walk() call. record.blocks keeps the first walk's blocks and blocks_again the
// second's; record.progress and record.asked hold both walks, one after the other.
struct Walk {
    bool crc_ok = false;
    std::vector<uint8_t> crc_progress;
    uint8_t targets = 0;
    bool walked = false;
    bool walked_again = false;
    DfuWalkReport report = {}; // of the second walk
    std::vector<Block> blocks_again;
    Recorder record;
    std::string console;
};

// Deterministic test bytes. The i >> 8 term keeps the pattern from repeating every 256 bytes: 13 *
// 256 is 0 modulo 256, so without it byte 256 would equal byte 0, while with it byte 256 is seed +
// 1.
std::vector<uint8_t> pattern(size_t size, uint8_t seed) {
    std::vector<uint8_t> bytes(size);
    for(size_t i = 0; i < size; i++) bytes[i] = (uint8_t)(seed + i * 13 + (i >> 8));
    return bytes;
}

// A file with one target, alternate setting 0, holding the given elements.
DfuseFile one_target(std::vector<DfuseElement> elements) {
    DfuseFile file;
    file.targets.push_back({0, "Internal Flash", std::move(elements)});
    return file;
}

class DfuFileTest : public toolbox_test::CardTest {
protected:
    void TearDown() override {
        // The element cases change the simulated flash size register. Restoring it keeps a later
        // test from running on the last case's flash size.
        sim::internal_flash().set_size_register(sim::InternalFlash::kDefaultSizeRegister);
        toolbox_test::CardTest::TearDown();
    }

    // Writes the file to the card, checks it and, when it has targets, walks it twice
    // (as the update worker does: program, then compare).
    Walk walk(
        const std::vector<uint8_t>& bytes, DfuAddressValidationCb address_cb = flash_bounds, int refuse_block = -1) {
        Walk walk;
        walk.record.refuse_block = refuse_block;
        // The task callback reaches the recorder only through the global, so it must be set before
        // the run starts.
        recorder = &walk.record;
        const std::string content(bytes.begin(), bytes.end());
        auto result = run([&](Storage* storage) {
            ASSERT_TRUE(toolbox_test::write_file(storage, kDfuPath, content));
            File* file = storage_file_alloc(storage);
            ASSERT_TRUE(storage_file_open(file, kDfuPath, FSAM_READ, FSOM_OPEN_EXISTING));
            walk.crc_ok = dfu_file_validate_crc(file, record_progress, &walk.crc_progress);
            // A result of 0 means the headers were refused; then no walk runs, and walked and
            // walked_again stay false.
            walk.targets = dfu_file_validate_headers(file, &kParams);
            DfuUpdateTask task = {record_block, record_progress, address_cb, &walk.record.progress};
            if(walk.targets != 0) {
                // The second walk reuses the same open file right after the first, which relies on
                // each walk seeking to the first target itself.
                walk.walked = dfu_file_process_targets(&task, file, walk.targets);
                std::vector<Block> first;
                {
                    sim::HostAllocScope host;
                    // Moves the first walk's blocks aside so that the second walk records into an
                    // empty vector.
                    first.swap(walk.record.blocks);
                }
                walk.walked_again = dfu_file_process_targets_reporting(&task, file, walk.targets, &walk.report);
                sim::HostAllocScope host;
                // Puts the second walk's blocks into blocks_again, then swaps the first walk's
                // blocks back into record.blocks.
                walk.blocks_again.swap(walk.record.blocks);
                walk.record.blocks.swap(first);
            }
            storage_file_free(file);
        });
        recorder = nullptr;
        // A run that hangs or crashes fails the test; its console is kept for the log checks.
        EXPECT_TRUE(result.finished && !result.crash) << result.console;
        walk.console = result.console;
        return walk;
    }
};

// The whole host file as bytes, exactly as the external tool wrote it.
std::vector<uint8_t> read_host_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Standard base64 for the builder XML's data elements. Each 3 input bytes become 4 characters, and
// a final group of 1 or 2 bytes is padded with "=". For example, 100 bytes give 33 full groups
// plus one group ending in "==", while 9000 bytes need no padding.
std::string base64(const std::vector<uint8_t>& data) {
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for(size_t i = 0; i < data.size(); i += 3) {
        uint32_t n = (uint32_t)data[i] << 16;
        if(i + 1 < data.size()) n |= (uint32_t)data[i + 1] << 8;
        if(i + 2 < data.size()) n |= data[i + 2];
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        out += i + 1 < data.size() ? alphabet[(n >> 6) & 63] : '=';
        out += i + 2 < data.size() ? alphabet[n & 63] : '=';
    }
    return out;
}

TEST_F(DfuFileTest, FwupdBuiltFileIsAcceptedAndWalked) {
    // The first element spans pages 0 and 1 (8192 + 808 bytes). The second starts at 0x8004000,
    // which is 0x4000 = 2 * 8192 bytes above the base, so it is page 2: three blocks in all.
    const std::vector<uint8_t> first = pattern(9000, 1), second = pattern(100, 2);
    const fs::path xml = *dir_ / "firmware.builder.xml", dfu = *dir_ / "fwupd.dfu";
    std::ofstream(xml) << "<firmware gtype=\"FuDfuseFirmware\">\n"
                          "  <vendor>0x0483</vendor>\n  <product>0xDF11</product>\n  <release>0xFFFF</release>\n"
                          "  <firmware>\n    <id>Internal Flash</id>\n    <chunks>\n"
                          "      <chunk><addr>0x8000000</addr><data>"
                       << base64(first)
                       << "</data></chunk>\n"
                          "      <chunk><addr>0x8004000</addr><data>"
                       << base64(second) << "</data></chunk>\n    </chunks>\n  </firmware>\n</firmware>\n";
    auto built = run_tool({"fwupdtool", "firmware-build", xml.string(), dfu.string()});
    // Skips rather than fails where fwupdtool is absent or cannot build the file.
    if(built.exit_code != 0 || !fs::exists(dfu)) GTEST_SKIP() << "fwupdtool cannot build here: " << built.errors;

    Walk w = walk(read_host_file(dfu));
    EXPECT_TRUE(w.crc_ok);
    ASSERT_EQ(w.targets, 1);
    EXPECT_TRUE(w.walked);
    ASSERT_EQ(w.record.blocks.size(), 3U);
    EXPECT_EQ(w.record.blocks[0].page, 0);
    EXPECT_EQ(w.record.blocks[1].page, 1);
    EXPECT_EQ(w.record.blocks[2].page, 2);
    // The first element's two blocks, joined in order, must give back its data.
    std::vector<uint8_t> joined = w.record.blocks[0].data;
    joined.insert(joined.end(), w.record.blocks[1].data.begin(), w.record.blocks[1].data.end());
    EXPECT_EQ(joined, first);
    EXPECT_EQ(w.record.blocks[2].data, second);

    // The same file with its last element claiming the suffix's 16 bytes as data.
    std::vector<uint8_t> bytes = read_host_file(dfu);
    // Offset of the low byte of dwElementSize in the second element header: past the prefix,
    // target prefix, first element header and data, plus 4 for dwElementAddress. The value 100
    // fits that byte, so adding 16 makes the size 116 without a carry.
    const size_t last_size_field = corvid::package::kDfusePrefixSize + corvid::package::kDfuseTargetPrefixSize +
                                   corvid::package::kDfuseElementHeaderSize + first.size() + 4;
    ASSERT_EQ(bytes[last_size_field], second.size());
    bytes[last_size_field] += 16;
    // Recomputes the CRC so that only the element size differs and the CRC check still passes.
    refresh_dfu_crc(bytes);
    Walk into_suffix = walk(bytes);
    EXPECT_TRUE(into_suffix.crc_ok);
    ASSERT_EQ(into_suffix.targets, 1);
    EXPECT_FALSE(into_suffix.walked);
    EXPECT_EQ(into_suffix.record.blocks.size(), 2U); // the first element only
}

TEST_F(DfuFileTest, DfusePackFileIsRefused) {
    // dfuse-pack counts the suffix in the image size: not the layout the device takes.
    const fs::path bin = *dir_ / "image.bin", dfu = *dir_ / "packed.dfu";
    const std::vector<uint8_t> image = pattern(300, 3);
    std::ofstream(bin, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), (std::streamsize)image.size());
    // Runs dfuse-pack on one 300-byte binary at the flash base; skips where the tool cannot run.
    auto packed = run_tool({"dfuse-pack", "-b", "0x08000000:" + bin.string(), dfu.string()});
    if(packed.exit_code != 0) GTEST_SKIP() << "dfuse-pack cannot run here: " << packed.errors << packed.output;

    // It writes bcdDevice 0: make that the device's value, so only the image size differs.
    std::vector<uint8_t> bytes = read_host_file(dfu);
    ASSERT_GT(bytes.size(), 300U);
    // The suffix's first field, bcdDevice, sits at size - 16, little-endian. Setting both bytes to
    // 0xFF makes it 0xFFFF, which is kParams.device.
    bytes[bytes.size() - 16] = bytes[bytes.size() - 15] = 0xFF;
    refresh_dfu_crc(bytes);
    // The unedited file's CRC also holds, so the refusal below comes from the header check, not
    // from the CRC.
    EXPECT_TRUE(walk(read_host_file(dfu)).crc_ok);
    Walk w = walk(bytes);
    EXPECT_TRUE(w.crc_ok);
    EXPECT_EQ(w.targets, 0);
    // The same file with the image size the format asks for is taken.
    const uint32_t image_size = (uint32_t)bytes.size() - 16;
    for(int i = 0; i < 4; i++) bytes[6 + i] = (uint8_t)(image_size >> (8 * i));
    refresh_dfu_crc(bytes);
    EXPECT_EQ(walk(bytes).targets, 1);
}

struct HeaderCase {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> edit;
    uint8_t targets;
};

TEST_F(DfuFileTest, HeaderChecks) {
    // Writes v little-endian at `at`, the way the suffix fields are stored.
    auto set16 = [](std::vector<uint8_t>& b, size_t at, uint16_t v) {
        b[at] = (uint8_t)v;
        b[at + 1] = (uint8_t)(v >> 8);
    };
    // Prefix offsets are signature 0, version 5, image size 6 and bTargets 10. Suffix offsets from
    // the end are bcdDevice 16, idProduct 14, idVendor 12, bcdDFU 10, the three signature bytes 8
    // to 6, and bLength 5. Those signature bytes are not checked, so that row keeps 1 target; a
    // 20-byte file is shorter than 11 + 16.
    const HeaderCase cases[] = {
        {"valid", [](std::vector<uint8_t>&) {}, 1},
        {"signature", [](std::vector<uint8_t>& b) { b[0] = 'd'; }, 0},
        {"version 2", [](std::vector<uint8_t>& b) { b[5] = 2; }, 0},
        {"image size one more", [](std::vector<uint8_t>& b) { b[6]++; }, 0},
        {"bLength 15", [](std::vector<uint8_t>& b) { b[b.size() - 5] = 15; }, 0},
        {"bcdDFU 0x0100", [&](std::vector<uint8_t>& b) { set16(b, b.size() - 10, 0x0100); }, 0},
        {"vendor", [&](std::vector<uint8_t>& b) { set16(b, b.size() - 12, 0x1234); }, 0},
        {"product", [&](std::vector<uint8_t>& b) { set16(b, b.size() - 14, 0xDF12); }, 0},
        {"device", [&](std::vector<uint8_t>& b) { set16(b, b.size() - 16, 0x0200); }, 0},
        {"no targets", [](std::vector<uint8_t>& b) { b[10] = 0; }, 0},
        {"no UFD signature", [](std::vector<uint8_t>& b) { b[b.size() - 8] = b[b.size() - 7] = b[b.size() - 6] = 0; },
            1},
        {"shorter than prefix and suffix", [](std::vector<uint8_t>& b) { b.resize(20); }, 0},
    };
    const std::vector<uint8_t> good = build_dfuse(one_target({{kBase, pattern(100, 4)}}));
    for(const HeaderCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bytes = good;
        c.edit(bytes);
        // Refreshing the CRC after each edit leaves the header check as the only thing that
        // decides, so crc_ok is expected on every row.
        refresh_dfu_crc(bytes);
        Walk w = walk(bytes);
        EXPECT_TRUE(w.crc_ok);
        EXPECT_EQ(w.targets, c.targets);
    }
    std::vector<uint8_t> corrupt = good;
    // Byte 300 lies in the element's data, which spans bytes 293 to 392 (11 + 274 + 8 header bytes
    // come first). Flipping one bit there without refreshing the CRC must fail the CRC check.
    corrupt[300] ^= 0x40;
    EXPECT_FALSE(walk(corrupt).crc_ok);
}

TEST_F(DfuFileTest, BlocksPagesAndProgress) {
    const std::vector<uint8_t> data = pattern(20000, 5);
    // 20000 bytes starting at page 2 give blocks of 8192, 8192 and 20000 - 16384 = 3616 bytes, on
    // pages 2, 3 and 4.
    Walk w = walk(build_dfuse(one_target({{kBase + 2 * kPage, data}})));
    ASSERT_TRUE(w.crc_ok);
    EXPECT_TRUE(w.walked);
    ASSERT_EQ(w.record.blocks.size(), 3U);
    const size_t sizes[] = {8192, 8192, 3616};
    size_t offset = 0;
    for(size_t i = 0; i < 3; i++) {
        EXPECT_EQ(w.record.blocks[i].page, 2 + i);
        ASSERT_EQ(w.record.blocks[i].data.size(), sizes[i]);
        EXPECT_TRUE(std::equal(w.record.blocks[i].data.begin(), w.record.blocks[i].data.end(), data.begin() + offset));
        offset += sizes[i];
    }
    // Both walks report the same: 0 at the start, then after each block.
    EXPECT_EQ(w.record.progress, (std::vector<uint8_t>{0, 40, 81, 100, 0, 40, 81, 100}));
    EXPECT_TRUE(w.walked_again);
    ASSERT_EQ(w.blocks_again.size(), 3U);
    EXPECT_EQ(w.blocks_again[2].data, w.record.blocks[2].data);
    // The callback was asked about the first and the last byte.
    EXPECT_EQ(w.record.asked, (std::vector<size_t>{kBase + 2 * kPage, kBase + 2 * kPage + 19999, kBase + 2 * kPage,
                                  kBase + 2 * kPage + 19999}));
    // The CRC pass reports every 512 bytes, rising to at most 100.
    ASSERT_FALSE(w.crc_progress.empty());
    EXPECT_TRUE(std::is_sorted(w.crc_progress.begin(), w.crc_progress.end()));
    EXPECT_LE(w.crc_progress.back(), 100);
}

// One element table row: the flash size register to set, the elements of a one-target file, the
// address callback, and what both walks must give.
struct ElementCase {
    const char* name;
    uint16_t size_register;
    std::vector<DfuseElement> elements;
    DfuAddressValidationCb address_cb;
    bool walked;
    std::vector<uint8_t> pages; // pages handed over, in order
    const char* log;            // a line the walk must log, or null
    DfuWalkFault fault;         // the reason the walk gives
};

TEST_F(DfuFileTest, ElementsInsideOutsideAndAcrossTheFlash) {
    // Page numbers for the rows: 0x081FC000 is page 254 and 0x081FE000 is page 255, so two pages
    // from there either end with page 255 or reach page 256. 0x08001000 lies 4096 bytes into page
    // 0.
    const std::vector<uint8_t> page = pattern(kPage, 6), two_pages = pattern(2 * kPage, 7);
    // Rows with a third element value declare a size larger than the data written: 8192 over 100
    // bytes, 1 MiB, or 100 + 16 bytes reaching into the suffix. 0xFFFFE000 plus 16384 would wrap
    // to 0x2000 in 32 bits; because the walk computes in 64 bits, the element stays above the
    // flash and is skipped.
    const ElementCase cases[] = {
        {"size 0", 0x1000, {{kBase, {}}}, flash_bounds, true, {}, nullptr, DfuWalkFaultNone},
        {"not on a page boundary", 0x1000, {{0x08001000, page}}, flash_bounds, false, {}, nullptr,
            DfuWalkFaultUnaligned},
        {"ends exactly at the end of a 2 MiB flash", 0x0800, {{0x081FC000, two_pages}}, flash_bounds, true, {254, 255},
            nullptr, DfuWalkFaultNone},
        {"reaches page 256", 0x1000, {{0x081FE000, two_pages}}, flash_bounds, false, {},
            "[E][DfuFile] \x1b[0mElement at 0x081FE000, size 16384 does not fit the flash pages 0 to 255",
            DfuWalkFaultNotWritable},
        {"beyond the flash is skipped", 0x1000, {{0x90000000, page}, {kBase, page}}, flash_bounds, true, {0},
            "[W][DfuFile] \x1b[0mUpdate task address callback failed for element at 0x90000000, size 8192, skipping",
            DfuWalkFaultNone},
        {"below the flash is skipped", 0x1000, {{0x07FF0000, page}, {kBase + kPage, page}}, flash_bounds, true, {1},
            "skipping", DfuWalkFaultNone},
        {"near 4 GiB is skipped, not wrapped", 0x1000, {{0xFFFFE000, two_pages}, {kBase, page}}, flash_bounds, true,
            {0}, "skipping", DfuWalkFaultNone},
        {"overlaps the start", 0x1000, {{0x07FFE000, two_pages}}, flash_bounds, false, {},
            "[E][DfuFile] \x1b[0mElement at 0x07FFE000, size 16384 lies outside the writable flash",
            DfuWalkFaultAddressRefused},
        {"overlaps the end of a 2 MiB flash", 0x0800, {{0x081FE000, two_pages}}, flash_bounds, false, {},
            "lies outside the writable flash", DfuWalkFaultAddressRefused},
        {"outside without an address callback", 0x1000, {{0x90000000, page}}, nullptr, false, {},
            "lies outside the writable flash", DfuWalkFaultAddressRefused},
        {"inside without an address callback", 0x1000, {{kBase, page}}, nullptr, true, {0}, nullptr, DfuWalkFaultNone},
        {"refused inside the flash", 0x1000, {{kBase, page}}, refuse_all, false, {}, "lies outside the writable flash",
            DfuWalkFaultAddressRefused},
        {"data shorter than the element", 0x1000, {{kBase, pattern(100, 8), kPage}}, flash_bounds, false, {}, nullptr,
            DfuWalkFaultPastImage},
        {"skipped element longer than the file", 0x1000, {{0x90000000, page, 1u << 20}}, flash_bounds, false, {},
            nullptr, DfuWalkFaultPastImage},
        // The suffix is not firmware: data may not run into the file's last 16 bytes.
        {"data runs into the suffix", 0x1000, {{kBase, pattern(100, 8), 116}}, flash_bounds, false, {},
            "[E][DfuFile] \x1b[0mElement at 0x08000000, size 116 runs past the end of the image",
            DfuWalkFaultPastImage},
        {"skipped element runs into the suffix", 0x1000, {{0x90000000, page, kPage + 16}}, flash_bounds, false, {},
            "runs past the end of the image", DfuWalkFaultPastImage},
    };
    for(const ElementCase& c : cases) {
        SCOPED_TRACE(c.name);
        // 0x0800 gives the 2 MiB flash that the row names mention. Under 0x1000, flash_bounds
        // accepts 0x081FE000 + 16384, so that row fails only on the page limit, as NotWritable.
        sim::internal_flash().set_size_register(c.size_register);
        Walk w = walk(build_dfuse(one_target(c.elements)), c.address_cb);
        ASSERT_EQ(w.targets, 1);
        EXPECT_EQ(w.walked, c.walked);
        // Both walks must give the same result, so a skipped or failing element behaves alike on
        // the second walk; the report comes from the second walk.
        EXPECT_EQ(w.walked_again, c.walked);
        EXPECT_EQ(w.report.fault, c.fault);
        // The failing element is named (each table row fails, if at all, on its last one).
        if(c.fault != DfuWalkFaultNone) {
            EXPECT_EQ(w.report.element.dwElementAddress, c.elements.back().address);
        }
        std::vector<uint8_t> pages;
        // Collects pages from the first walk only.
        for(const Block& block : w.record.blocks) pages.push_back(block.page);
        EXPECT_EQ(pages, c.pages);
        if(c.log != nullptr) {
            EXPECT_NE(w.console.find(c.log), std::string::npos) << w.console;
        }
    }
}

TEST_F(DfuFileTest, RefusedBlockFailsTheWalk) {
    // refuse_block 1: the first of the three pages is recorded and the second is refused, so
    // exactly one block is kept and the walk fails.
    Walk w = walk(build_dfuse(one_target({{kBase, pattern(3 * kPage, 9)}})), flash_bounds, 1);
    EXPECT_FALSE(w.walked);
    EXPECT_EQ(w.record.blocks.size(), 1U);
}

TEST_F(DfuFileTest, TargetCountsAndTheEndOfTheFile) {
    DfuseFile file;
    file.targets.push_back({0, "A", {{kBase, pattern(100, 10)}}});
    file.targets.push_back({1, "B", {{kBase + kPage, pattern(100, 11)}}});
    // Two targets with one 100-byte element each, on pages 0 and 1.
    Walk both = walk(build_dfuse(file));
    EXPECT_TRUE(both.walked);
    EXPECT_EQ(both.record.blocks.size(), 2U);

    // More targets announced than present: the walk ends at the end of the file.
    file.target_count = 5;
    // Announces 5 targets while only 2 are present; reading past the second reaches the end of the
    // file, and the walk still succeeds.
    Walk more = walk(build_dfuse(file));
    ASSERT_EQ(more.targets, 5);
    EXPECT_TRUE(more.walked);
    EXPECT_EQ(more.record.blocks.size(), 2U);

    // A third target prefix that starts in the image and ends in the suffix.
    std::vector<uint8_t> bytes = build_dfuse(file);
    // Ten bytes of 0xEE before the suffix become the start of a third target prefix, which needs
    // 274 bytes.
    bytes.insert(bytes.end() - corvid::package::kDfuSuffixSize, 10, 0xEE);
    // Counting the 10 bytes in DFUImageSize keeps the header check passing, since an image size
    // that is off by one gets the file refused. The walk itself must then reject the prefix that
    // crosses the image's end.
    const uint32_t image_size = (uint32_t)(bytes.size() - corvid::package::kDfuSuffixSize);
    for(int i = 0; i < 4; i++) bytes[6 + i] = (uint8_t)(image_size >> (8 * i));
    refresh_dfu_crc(bytes);
    Walk crossing = walk(bytes);
    ASSERT_EQ(crossing.targets, 5);
    EXPECT_FALSE(crossing.walked);
}

TEST_F(DfuFileTest, CardFailureInTheMiddleFailsTheWalk) {
    // The first element's data ends on a sector boundary of the file, so the next
    // header has to come from the card, which has died by then.
    const size_t first_size = 2 * 512 * 9 - corvid::package::kDfusePrefixSize -
                              corvid::package::kDfuseTargetPrefixSize - corvid::package::kDfuseElementHeaderSize;
    const std::vector<uint8_t> bytes =
        build_dfuse(one_target({{kBase, pattern(first_size, 12)}, {kBase + 2 * kPage, pattern(kPage, 13)}}));
    const std::string content(bytes.begin(), bytes.end());
    // Starts as true, so a false result shows that the walk itself reported failure.
    bool walked = true;
    Recorder record;
    recorder = &record;
    auto result = run([&](Storage* storage) {
        ASSERT_TRUE(toolbox_test::write_file(storage, kDfuPath, content));
        File* file = storage_file_alloc(storage);
        ASSERT_TRUE(storage_file_open(file, kDfuPath, FSAM_READ, FSOM_OPEN_EXISTING));
        // A capture-less lambda converts to DfuPageTaskCb. It records the block and, once the
        // second block is in, makes the card die, so the second element's header is read from a
        // dead card.
        DfuUpdateTask task = {[](uint8_t page, const uint8_t* data, uint16_t length) {
                                  bool ok = record_block(page, data, length);
                                  if(recorder->blocks.size() == 2) sim::sd_card_slot().die_after(0);
                                  return ok;
                              },
            record_progress, flash_bounds, &record.progress};
        // Skips the header checks and walks one target directly.
        walked = dfu_file_process_targets(&task, file, 1);
        storage_file_free(file);
    });
    recorder = nullptr;
    ASSERT_TRUE(result.finished && !result.crash) << result.console;
    EXPECT_FALSE(walked);
    // 8192 / 8923 is about 91.8 percent, reported as 91, then 100 after the 731-byte block. The
    // second element adds no 0 of its own.
    EXPECT_EQ(record.blocks.size(), 2U);
    // The second element was never started: its header could not be read.
    EXPECT_EQ(record.progress, (std::vector<uint8_t>{0, 91, 100}));
}

} // namespace
