// The chip's flash driver against the flash controller's register model: what the
// model's registers show after the driver's sequences, and the controller's answers
// that the driver turns into crashes.
#include <sim_flash_controller.h>

#include <chip_drivers.h>
#include <gtest/gtest.h>
#include <sim_flash.h>
#include <sim_register_models.h>
#include <tarn/core/check.h>
#include <tarn_test.h>
#include <u5_flash.h>

#include <functional>
#include <vector>

namespace {

using namespace u5::flash;

// kBase is the start of flash as the driver addresses it, and kPage is the 8 KiB page size, so
// page n starts at kBase + n * kPage.
constexpr uint32_t kBase = 0x08000000U;
constexpr uint32_t kPage = 8192;

class FlashControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The flash array and the controller are shared singletons, so each test starts from the
        // default size and an erased array and saves the option bytes for TearDown.
        flash().set_size_register(sim::InternalFlash::kDefaultSizeRegister);
        flash().erase_all();
        saved_option_bytes_ = corvid_sim::flash_controller().option_bytes();
    }
    void TearDown() override {
        // Restores what a test changed, because the controller keeps its option bytes across runs.
        corvid_sim::flash_controller().set_option_bytes(saved_option_bytes_);
        flash().set_size_register(sim::InternalFlash::kDefaultSizeRegister);
        flash().erase_all();
    }
    static sim::InternalFlash& flash() { return sim::internal_flash(); }
    uint32_t saved_option_bytes_ = 0;
};

TEST_F(FlashControllerTest, SecondBankPagesOfTheTwoMegabytePart) {
    // 2048 KiB: 128 pages per bank, so page 130 is page 2 of bank 2.
    flash().set_size_register(0x0800);
    flash().erase_all();
    std::vector<uint8_t> data(kPage, 0x5A);
    uint32_t control_after_erase = 0;
    auto result = corvid::testing::run([&] {
        tarn_hal_chip_flash_erase(130);
        control_after_erase = U5_FLASH->NSCR;
        tarn_hal_chip_flash_program_page(130, data.data(), (uint16_t)data.size());
    });
    ASSERT_TRUE(result.finished) << result.console;
    EXPECT_TRUE(control_after_erase & CR_BKER);
    EXPECT_EQ((control_after_erase & CR_PNB_MASK) >> CR_PNB_SHIFT, 2U);
    EXPECT_EQ(flash().page_erases(130), 2U);
    // The page holds the data at its second-bank position, while page 2 of the first bank still
    // reads erased.
    EXPECT_EQ(flash().read(kBase + 130 * kPage, kPage), data);
    EXPECT_EQ(flash().read(kBase + 2 * kPage, 1)[0], 0xFF);
}

TEST_F(FlashControllerTest, OptionByteFixClearsThePa15PullUpOnce) {
    // Starts from option bytes with the PA15 pull-up set, so init has something to clear.
    corvid_sim::flash_controller().set_option_bytes(0x1FEFF8AAU);
    unsigned reloads_before = corvid_sim::flash_controller().option_byte_reloads();
    auto result = corvid::testing::run([] { tarn_hal_chip_flash_init(); });
    ASSERT_TRUE(result.finished) << result.console;
    EXPECT_EQ(corvid_sim::flash_controller().option_bytes() & OPTR_PA15_PUPEN, 0U);
    // OR-ing the bit back gives the starting value, which shows that init cleared only the PA15
    // pull-up.
    EXPECT_EQ(corvid_sim::flash_controller().option_bytes() | OPTR_PA15_PUPEN, 0x1FEFF8AAU);
    EXPECT_EQ(corvid_sim::flash_controller().option_byte_reloads(), reloads_before + 1);
    // After the fix, init leaves both the main array and the option bytes locked again.
    EXPECT_TRUE(flash().locked());
    EXPECT_TRUE(flash().option_bytes_locked());

    // The next start finds nothing to fix.
    result = corvid::testing::run([] { tarn_hal_chip_flash_init(); });
    ASSERT_TRUE(result.finished) << result.console;
    EXPECT_EQ(corvid_sim::flash_controller().option_byte_reloads(), reloads_before + 1);
}

struct FaultCase {
    const char* name;
    std::function<void()> inject;
    std::function<void()> body;
    const char* message;
};

TEST_F(FlashControllerTest, ControllerErrorsStopTheSystem) {
    static const uint8_t block[kPage] = {};
    // Each case runs on a freshly erased array after its injection and must end in a crash with
    // the given message, not finish normally.
    const FaultCase cases[] = {
        {"erase ends with OPERR", [] { corvid_sim::flash_controller().fail_next_erase(); },
            [] { tarn_hal_chip_flash_erase(4); }, "tarn_check failed"},
        {"wrong key locks the controller until reset", [] {},
            [] {
                // A value other than KEY1 sets the controller's key lock, so the driver's unlock
                // cannot succeed before a reset.
                U5_FLASH->NSKEYR = 0x12345678U;
                tarn_hal_chip_flash_unlock();
            },
            "tarn_check failed"},
        {"burst over programmed bytes (PROGERR)", [] {},
            [] {
                tarn_hal_chip_flash_program_page(6, block, 128);
                // Programming again without the erase: the burst hits programmed bytes.
                tarn_hal_chip_flash_unlock();
                // Page 6 already holds 128 zero bytes from the first call. Sixteen 8-byte stores
                // fill one burst over them, and finish_buffer refuses it with PROGERR.
                U5_FLASH->NSCR |= CR_BWR | CR_PG;
                for(unsigned i = 0; i < 16; i++) u5::write64(kBase + 6 * kPage + i * 8, 0);
                if(U5_FLASH->NSSR & SR_PROGERR) tarn_crash("error: QW write");
            },
            "error: QW write"},
        {"a store with PG clear (PGSERR) in the quad-word tail", [] {},
            [] {
                tarn_hal_chip_flash_unlock();
                // Clears the sticky error flags first, so the PGSERR checked afterwards comes only
                // from this store, which is made with PG clear.
                U5_FLASH->NSSR = SR_ERRORS;
                u5::write64(kBase + 9 * kPage, 0);
                tarn_check(!(U5_FLASH->NSSR & SR_PGSERR));
            },
            "tarn_check failed"},
    };
    for(const FaultCase& c : cases) {
        SCOPED_TRACE(c.name);
        flash().erase_all();
        c.inject();
        auto result = corvid::testing::run(c.body);
        EXPECT_FALSE(result.finished);
        ASSERT_TRUE(result.crash.has_value()) << result.console;
        EXPECT_EQ(result.crash->message, c.message);
    }
}

TEST_F(FlashControllerTest, AControllerThatStaysBusyEndsInTheTimeOutCrash) {
    // An erase that never finishes: the driver's one-second limit ends it.
    flash().timing().page_erase_us = 5000000;
    auto result = corvid::testing::run([] { tarn_hal_chip_flash_erase(1); });
    // The timing is restored before the assertions, so an early return from ASSERT cannot leave
    // the slow erase in place for later tests.
    flash().timing() = sim::FlashTiming{};
    EXPECT_FALSE(result.finished);
    ASSERT_TRUE(result.crash.has_value()) << result.console;
    EXPECT_EQ(result.crash->message, "erase timeout");
    EXPECT_GE(result.end_ms, 3000U);
}

} // namespace
