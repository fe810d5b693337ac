// The flash facade on the simulated board: geometry for both part sizes, page
// programming split into bursts and a padded quad-word tail, compare, the
// controller's rules, and the host side's image files. The facade's cases run at
// both depths: the simulator's own flash functions, and the chip's flash driver over
// the flash controller's register model (same array, same results).
#include <tarn_hal/tarn_hal_flash.h>

#include <gtest/gtest.h>
#include <sim_flash.h>
#include <sim_register_models.h>
#include <tarn_hal_flash_geometry.h>
#include <tarn_test.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

namespace {

constexpr uint32_t kBase = 0x08000000U;
constexpr uint32_t kPage = 8192;

class FlashTest : public ::testing::Test {
protected:
    void SetUp() override {
        flash().set_size_register(sim::InternalFlash::kDefaultSizeRegister);
        flash().erase_all();
    }
    void TearDown() override { SetUp(); }
    static sim::InternalFlash& flash() { return sim::internal_flash(); }
};

// The facade at one depth: false runs the simulator's flash functions, true the chip's driver.
class FlashDriverTest : public FlashTest, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        FlashTest::SetUp();
        corvid_sim::chip_drivers().flash = GetParam();
    }
    void TearDown() override {
        corvid_sim::chip_drivers().flash = false;
        FlashTest::TearDown();
    }
};

INSTANTIATE_TEST_SUITE_P(Depths, FlashDriverTest, ::testing::Values(false, true),
    [](const auto& info) { return std::string(info.param ? "ChipDriver" : "SimFacade"); });

std::vector<uint8_t> pattern(size_t size, uint8_t seed) {
    std::vector<uint8_t> bytes(size);
    for(size_t i = 0; i < size; i++) bytes[i] = (uint8_t)(seed + i * 7);
    return bytes;
}

struct GeometryCase {
    uint16_t size_register;
    size_t free_end;
    uint16_t page_count;
    uint16_t pages_per_bank;
};

TEST_P(FlashDriverTest, GeometryFollowsTheSizeRegister) {
    const GeometryCase cases[] = {
        {0x1000, 0x08400000U, 512, 256},
        {0x0800, 0x08200000U, 256, 128},
        {0x0000, 0x08400000U, 512, 256}, // never programmed: 4 MiB
        {0xFFFF, 0x08400000U, 512, 256},
    };
    for(const GeometryCase& c : cases) {
        SCOPED_TRACE(c.size_register);
        flash().set_size_register(c.size_register);
        EXPECT_EQ(tarn_hal_flash_get_base(), kBase);
        EXPECT_EQ(tarn_hal_flash_get_page_size(), kPage);
        EXPECT_EQ(tarn_hal_flash_get_free_end_address(), c.free_end);
        EXPECT_EQ(tarn_hal_flash_get_page_count(), c.page_count);
        EXPECT_EQ(flash().end_address(), c.free_end);
        EXPECT_EQ(tarn_hal_flash_get_page_number(0x07FFFFFFU), -1);
        EXPECT_EQ(tarn_hal_flash_get_page_number(kBase), 0);
        EXPECT_EQ(tarn_hal_flash_get_page_number(0x08003FFFU), 1);
        EXPECT_EQ(tarn_hal_flash_get_page_number(c.free_end - 1), c.page_count - 1);
        EXPECT_EQ(tarn_hal_flash_get_page_number(c.free_end), -1);
        EXPECT_EQ(tarn_hal_flash_get_page_number(SIZE_MAX), -1);

        TarnHalFlashGeometry geometry = tarn_hal_flash_geometry_from_register(c.size_register);
        EXPECT_EQ(geometry.pages_per_bank, c.pages_per_bank);
        TarnHalFlashBankPage first = tarn_hal_flash_geometry_locate(&geometry, c.pages_per_bank - 1);
        TarnHalFlashBankPage second = tarn_hal_flash_geometry_locate(&geometry, c.pages_per_bank + 2);
        EXPECT_EQ(first.bank, 0);
        EXPECT_EQ(first.page_in_bank, c.pages_per_bank - 1);
        EXPECT_EQ(second.bank, 1);
        EXPECT_EQ(second.page_in_bank, 2);
    }
}

TEST_F(FlashTest, ShrinkingKeepsTheBytesThatRemain) {
    std::vector<uint8_t> data = pattern(64, 1);
    flash().write(kBase + 5 * kPage, data);
    flash().set_size_register(0x0800);
    flash().set_size_register(0x1000);
    EXPECT_EQ(flash().read(kBase + 5 * kPage, data.size()), data);
    EXPECT_EQ(flash().read(0x08200000U, 1)[0], 0xFF);
    EXPECT_THROW(flash().read(0x08400000U - 4, 8), std::out_of_range);
    EXPECT_THROW(flash().write(kBase - 1, data), std::out_of_range);
}

TEST_P(FlashDriverTest, ProgramErasesThenWritesBurstsAndAPaddedTail) {
    // The page held data before: programming starts with an erase.
    flash().write(kBase + 3 * kPage, std::vector<uint8_t>(kPage, 0x00));
    std::vector<uint8_t> data = pattern(300, 9);
    bool compare_equal = false, compare_changed = true, compare_prefix = false;
    auto result = corvid::testing::run([&] {
        tarn_hal_flash_program_page(3, data.data(), (uint16_t)data.size());
        compare_equal = tarn_hal_flash_compare_page(3, data.data(), (uint16_t)data.size());
        compare_prefix = tarn_hal_flash_compare_page(3, data.data(), 17);
        std::vector<uint8_t> changed = data;
        changed[299] ^= 1;
        compare_changed = tarn_hal_flash_compare_page(3, changed.data(), (uint16_t)changed.size());
    });
    ASSERT_TRUE(result.finished) << result.console;
    EXPECT_TRUE(compare_equal);
    EXPECT_TRUE(compare_prefix);
    EXPECT_FALSE(compare_changed);
    // 300 bytes: two bursts (256), then three quad-words, the last 12 data bytes and 4 x 0xFF.
    EXPECT_EQ(flash().stats().page_erases, 1U);
    EXPECT_EQ(flash().page_erases(3), 1U);
    EXPECT_EQ(flash().stats().bursts, 2U);
    EXPECT_EQ(flash().stats().quad_words, 3U);
    std::vector<uint8_t> page = flash().read(kBase + 3 * kPage, kPage);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), page.begin()));
    EXPECT_TRUE(std::all_of(page.begin() + 300, page.end(), [](uint8_t b) { return b == 0xFF; }));
    // The neighbours are untouched.
    EXPECT_EQ(flash().read(kBase + 2 * kPage, kPage), std::vector<uint8_t>(kPage, 0xFF));
    EXPECT_EQ(flash().read(kBase + 4 * kPage, kPage), std::vector<uint8_t>(kPage, 0xFF));
    EXPECT_TRUE(flash().locked());
}

TEST_P(FlashDriverTest, FullPageAndLastReachablePageOfBothParts) {
    for(uint16_t size_register : {0x1000, 0x0800}) {
        SCOPED_TRACE(size_register);
        flash().set_size_register(size_register);
        flash().erase_all();
        std::vector<uint8_t> data = pattern(kPage, 3);
        auto result =
            corvid::testing::run([&] { tarn_hal_flash_program_page(255, data.data(), (uint16_t)data.size()); });
        ASSERT_TRUE(result.finished) << result.console;
        EXPECT_EQ(flash().stats().bursts, 64U);
        EXPECT_EQ(flash().stats().quad_words, 0U);
        EXPECT_EQ(flash().read(kBase + 255 * kPage, kPage), data);
    }
}

TEST_P(FlashDriverTest, ProgrammingTakesSimulatedTime) {
    std::vector<uint8_t> data = pattern(kPage, 5);
    uint64_t before = 0, after = 0;
    auto result = corvid::testing::run([&] {
        before = sim::now_ns();
        tarn_hal_flash_program_page(0, data.data(), (uint16_t)data.size());
        after = sim::now_ns();
    });
    ASSERT_TRUE(result.finished) << result.console;
    const sim::FlashTiming timing;
    EXPECT_GE(after - before, (uint64_t)(timing.page_erase_us + 64 * timing.burst_us) * 1000);
}

struct MisuseCase {
    const char* name;
    std::function<void()> body;
    const char* message;
};

TEST_P(FlashDriverTest, MisuseStopsTheSystem) {
    static const uint8_t block[kPage + 16] = {};
    const MisuseCase cases[] = {
        {"length 0", [] { tarn_hal_flash_program_page(0, block, 0); }, "tarn_check failed"},
        {"length 8193", [] { tarn_hal_flash_program_page(0, block, kPage + 1); }, "tarn_check failed"},
        {"null block", [] { tarn_hal_flash_program_page(0, nullptr, 16); }, "tarn_check failed"},
        {"compare null", [] { tarn_hal_flash_compare_page(0, nullptr, 16); }, "tarn_check failed"},
        {"unlock twice",
            [] {
                tarn_hal_flash_unlock();
                tarn_hal_flash_unlock();
            },
            "tarn_check failed"},
        {"option bytes while locked", [] { tarn_hal_flash_ob_unlock(); }, "tarn_check failed"},
        {"quad-words while locked",
            [] {
                uint16_t done = 0;
                tarn_hal_flash_program_quad_word_remainder(kBase, &done, block, 16);
            },
            "error: QW write"},
        {"quad-words over programmed bytes",
            [] {
                tarn_hal_flash_program_page(1, block, 32);
                tarn_hal_flash_unlock();
                uint16_t done = 16;
                tarn_hal_flash_program_quad_word_remainder(kBase + kPage, &done, block, 32);
            },
            "error: QW write"},
    };
    for(const MisuseCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = corvid::testing::run(c.body);
        EXPECT_FALSE(result.finished);
        ASSERT_TRUE(result.crash.has_value()) << result.console;
        EXPECT_EQ(result.crash->message, c.message);
    }
}

TEST_P(FlashDriverTest, QuadWordRemainderContinuesWhereItIsToldTo) {
    std::vector<uint8_t> data = pattern(40, 7);
    uint16_t done = 16;
    bool ok = false;
    auto result = corvid::testing::run([&] {
        tarn_hal_flash_unlock();
        tarn_hal_flash_ob_unlock();
        ok = tarn_hal_flash_program_quad_word_remainder(kBase + 7 * kPage, &done, data.data(), 40);
        tarn_hal_flash_lock();
    });
    ASSERT_TRUE(result.finished) << result.console;
    EXPECT_TRUE(ok);
    EXPECT_EQ(done, 48);
    std::vector<uint8_t> page = flash().read(kBase + 7 * kPage, 64);
    EXPECT_EQ(std::vector<uint8_t>(page.begin(), page.begin() + 16), std::vector<uint8_t>(16, 0xFF));
    EXPECT_TRUE(std::equal(data.begin() + 16, data.end(), page.begin() + 16));
    EXPECT_EQ(std::vector<uint8_t>(page.begin() + 40, page.end()), std::vector<uint8_t>(24, 0xFF));
    EXPECT_TRUE(flash().locked());
    EXPECT_TRUE(flash().option_bytes_locked());
}

TEST_F(FlashTest, ImageFilesLoadAndSave) {
    namespace fs = std::filesystem;
    fs::path dir = fs::temp_directory_path() / ("corvid-flash-test-" + std::to_string(getpid()));
    fs::create_directories(dir);
    std::vector<uint8_t> data = pattern(1000, 11);
    flash().write(kBase + kPage, data);
    flash().save(dir / "flash.bin");
    EXPECT_EQ(fs::file_size(dir / "flash.bin"), 4u << 20);

    flash().erase_all();
    flash().load(dir / "flash.bin");
    EXPECT_EQ(flash().read(kBase + kPage, data.size()), data);

    // A short image fills the start; the rest is erased.
    { std::ofstream(dir / "short.bin", std::ios::binary).write("\x01\x02", 2); }
    flash().load(dir / "short.bin");
    EXPECT_EQ(flash().read(kBase, 3), (std::vector<uint8_t>{1, 2, 0xFF}));
    EXPECT_EQ(flash().read(kBase + kPage, 1)[0], 0xFF);

    flash().set_size_register(0x0800);
    EXPECT_THROW(flash().load(dir / "flash.bin"), std::runtime_error);
    EXPECT_THROW(flash().load(dir / "missing.bin"), std::runtime_error);
    fs::remove_all(dir);
}

} // namespace
