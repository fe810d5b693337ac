// Power cuts at the flash array and the SD slot: what a write cut before or in its
// middle leaves, and that nothing is written after it.
#include <power_cut.h>
#include <sim_flash.h>
#include <sim_kernel.h>
#include <sim_sd_card.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

namespace {

namespace fs = std::filesystem;
using sim::CutMode;
using sim::InternalFlash;
using sim::SdCardSlot;

class PowerCutTest : public ::testing::Test {
protected:
    void SetUp() override {
        sim::shutdown();
        sim::power_cut().reset();
        InternalFlash& flash = sim::internal_flash();
        flash.erase_all();
        flash.set_locked(false);
    }
    void TearDown() override {
        sim::internal_flash().reset_controller();
        sim::internal_flash().erase_all();
        sim::power_cut().reset();
        sim::shutdown();
    }
};

std::vector<uint8_t> pattern(size_t size, uint8_t seed) {
    std::vector<uint8_t> bytes(size);
    for(size_t i = 0; i < size; i++) bytes[i] = static_cast<uint8_t>(seed + i * 7);
    return bytes;
}

struct ProgramCase {
    const char* name;
    size_t size; // one programming operation
    CutMode mode;
    size_t landed; // bytes of it that are programmed
};

class FlashProgramCut : public PowerCutTest, public ::testing::WithParamInterface<ProgramCase> {};

TEST_P(FlashProgramCut, LeavesItsPrefixAndATornQuadWord) {
    const ProgramCase& c = GetParam();
    InternalFlash& flash = sim::internal_flash();
    const uint32_t address = InternalFlash::kBase + InternalFlash::kPageSize;
    const std::vector<uint8_t> data = pattern(c.size, 0x11);
    const std::vector<uint8_t> first = pattern(32, 0x55);
    ASSERT_TRUE(flash.program(address, first.data(), 32)); // write 1
    sim::power_cut().arm(2, c.mode);
    EXPECT_FALSE(flash.program(address + 32, data.data(), c.size));
    EXPECT_TRUE(sim::power_cut().off());
    EXPECT_EQ(sim::power_cut().cut_at().kind, sim::WriteKind::FlashProgram);
    EXPECT_EQ(sim::power_cut().cut_at().where, address + 32);
    EXPECT_EQ(sim::halt_reason(), sim::kPowerCutReason);

    const std::vector<uint8_t> after = flash.read(address + 32, c.size);
    for(size_t i = 0; i < c.size; i++) {
        ASSERT_EQ(after[i], i < c.landed ? data[i] : 0xFF) << "byte " << i;
    }
    // Nothing more is written while the power is off.
    EXPECT_FALSE(flash.program(address + 32 + static_cast<uint32_t>(c.size), data.data(), 16));
    EXPECT_EQ(flash.read(address + 32 + static_cast<uint32_t>(c.size), 16), std::vector<uint8_t>(16, 0xFF));

    // Power back: a torn quad-word takes no programming until its page is erased.
    sim::power_cut().reset();
    const bool torn = c.mode == CutMode::During;
    EXPECT_EQ(flash.torn_quad_words().size(), torn ? 1u : 0u);
    if(torn) {
        const uint32_t torn_address = address + 32 + static_cast<uint32_t>(c.landed / 16 * 16);
        const std::vector<uint8_t> blank(16, 0xFF);
        EXPECT_EQ(*flash.torn_quad_words().begin(), torn_address);
        EXPECT_FALSE(flash.program(torn_address, blank.data(), blank.size()));
        flash.erase_page(1);
        EXPECT_TRUE(flash.torn_quad_words().empty());
    }
    EXPECT_TRUE(flash.program(address + 32, data.data(), c.size) || !torn);
}

INSTANTIATE_TEST_SUITE_P(Cuts, FlashProgramCut,
    ::testing::Values(ProgramCase{"BurstBefore", 128, CutMode::Before, 0},
        ProgramCase{"BurstDuring", 128, CutMode::During, 64 + 8}, ProgramCase{"QuadWordBefore", 16, CutMode::Before, 0},
        ProgramCase{"QuadWordDuring", 16, CutMode::During, 8}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PowerCutTest, AnEraseCutInItsMiddleErasesTheFirstHalfOfThePage) {
    for(CutMode mode : {CutMode::Before, CutMode::During}) {
        SCOPED_TRACE(sim::to_string(mode));
        sim::power_cut().reset();
        InternalFlash& flash = sim::internal_flash();
        flash.erase_all();
        flash.set_locked(false);
        const std::vector<uint8_t> old = pattern(InternalFlash::kPageSize, 0x5A);
        flash.write(InternalFlash::kBase + 2 * InternalFlash::kPageSize, old);
        sim::power_cut().arm(1, mode);
        flash.erase_page(2);
        const std::vector<uint8_t> after =
            flash.read(InternalFlash::kBase + 2 * InternalFlash::kPageSize, InternalFlash::kPageSize);
        const size_t erased = mode == CutMode::During ? InternalFlash::kPageSize / 2 : 0;
        for(size_t i = 0; i < after.size(); i++) ASSERT_EQ(after[i], i < erased ? 0xFF : old[i]) << "byte " << i;
        flash.erase_page(2); // power is off
        EXPECT_EQ(flash.read(InternalFlash::kBase + 3 * InternalFlash::kPageSize - 1, 1)[0], old.back());
    }
}

struct SectorCase {
    const char* name;
    uint64_t cut_at; // write number within a 4-sector write after one single-sector write
    CutMode mode;
};

class SdSectorCut : public PowerCutTest, public ::testing::WithParamInterface<SectorCase> {
protected:
    void SetUp() override {
        PowerCutTest::SetUp();
        image_ = fs::temp_directory_path() / ("power_cut_sd_" + std::to_string(::getpid()) + ".img");
        std::ofstream(image_, std::ios::binary) << std::string(16 * SdCardSlot::kBlockSize, '\x33');
        sim::sd_card_slot().insert(image_);
    }
    void TearDown() override {
        sim::sd_card_slot().eject();
        fs::remove(image_);
        PowerCutTest::TearDown();
    }
    fs::path image_;
};

TEST_P(SdSectorCut, SectorsBeforeTheCutLandTheTornOneInPart) {
    const SectorCase& c = GetParam();
    SdCardSlot& slot = sim::sd_card_slot();
    const std::vector<uint8_t> one = pattern(SdCardSlot::kBlockSize, 1);
    const std::vector<uint8_t> four = pattern(4 * SdCardSlot::kBlockSize, 9);
    uint32_t done = 0;
    sim::power_cut().arm(c.cut_at, c.mode);
    ASSERT_EQ(slot.write(one.data(), 2, 1, done), SdCardSlot::Result::Ok);
    EXPECT_EQ(slot.write(four.data(), 8, 4, done), SdCardSlot::Result::Timeout);
    const uint32_t whole = static_cast<uint32_t>(c.cut_at - 2);
    EXPECT_EQ(done, whole);
    EXPECT_EQ(sim::power_cut().cut_at().where, 8 + whole);
    EXPECT_EQ(slot.write(one.data(), 3, 1, done), SdCardSlot::Result::Timeout); // power is off

    std::vector<uint8_t> card(16 * SdCardSlot::kBlockSize);
    ASSERT_EQ(slot.read(card.data(), 0, 16, done), SdCardSlot::Result::Ok);
    const size_t torn = c.mode == CutMode::During ? SdCardSlot::kTornSectorBytes : 0;
    for(size_t i = 0; i < 4 * SdCardSlot::kBlockSize; i++) {
        const bool landed = i < whole * SdCardSlot::kBlockSize + torn;
        ASSERT_EQ(card[8 * SdCardSlot::kBlockSize + i], landed ? four[i] : 0x33) << "byte " << i;
    }
    EXPECT_EQ(card[3 * SdCardSlot::kBlockSize], 0x33);
    EXPECT_EQ(card[2 * SdCardSlot::kBlockSize + 5], one[5]);
}

INSTANTIATE_TEST_SUITE_P(Cuts, SdSectorCut,
    ::testing::Values(SectorCase{"FirstSectorBefore", 2, CutMode::Before},
        SectorCase{"FirstSectorDuring", 2, CutMode::During}, SectorCase{"ThirdSectorDuring", 4, CutMode::During},
        SectorCase{"LastSectorBefore", 5, CutMode::Before}, SectorCase{"LastSectorDuring", 5, CutMode::During}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
