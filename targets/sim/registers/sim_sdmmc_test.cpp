// The chip's SD/MMC host over the SDMMC1 register model and the command-level card
// model: bring-up of each kind of card, what it decodes, addressing, the bounce
// buffer, the card clock it agreed to, and cards that fail.
#include <sim_emmc_model.h>
#include <sim_sd_card_model.h>
#include <sim_sdmmc_model.h>

#include <gtest/gtest.h>
#include <sd_diskio.h>
#include <sim_register_models.h>
#include <sim_sd_card.h>
#include <tarn_hal/tarn_hal_sd.h>
#include <tarn_test.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

using corvid_sim::BoardStorage;
using corvid_sim::emmc_model;
using corvid_sim::sd_card_model;
using corvid_sim::SdCardKind;

constexpr uint32_t kImageBlocks = 32768; /* 16 MiB */
constexpr size_t kTimeoutMs = 10000;

// Byte i is i × 7 + seed + i / 512; the last term shifts each 512-byte block, so blocks hold
// distinct contents and a block landing at the wrong address shows up. E.g. seed 3 gives byte 0 =
// 3 and byte 512 = 4.
std::vector<uint8_t> pattern(size_t bytes, uint8_t seed) {
    std::vector<uint8_t> data(bytes);
    for(size_t i = 0; i < bytes; i++) data[i] = (uint8_t)(i * 7 + seed + (i >> 9));
    return data;
}

class SdmmcTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id in the name keeps test processes running in parallel from sharing one
        // image file.
        image_ = std::filesystem::temp_directory_path() / ("sdmmc_test_" + std::to_string(getpid()) + ".img");
        std::ofstream(image_, std::ios::binary)
            .write(reinterpret_cast<const char*>(pattern(kImageBlocks * 512ULL, 3).data()), kImageBlocks * 512LL);
        sim::sd_card_slot().insert(image_);
        // Each test starts with every chip driver enabled and no SD card faults.
        corvid_sim::chip_drivers() = corvid_sim::ChipDrivers::all();
        sd_card_model().faults() = {};
    }
    void TearDown() override {
        // The card models and the board selection are process-wide singletons, so every knob a
        // test may touch goes back to its default here; otherwise it would leak into the next
        // test.
        corvid_sim::chip_drivers() = {};
        sd_card_model().faults() = {};
        sd_card_model().registers() = {};
        sd_card_model().set_kind(SdCardKind::Sdhc);
        emmc_model().faults() = {};
        emmc_model().registers() = {};
        emmc_model().options() = {};
        corvid_sim::set_board_storage(BoardStorage::SdCard);
        sim::sd_card_slot().eject();
        std::filesystem::remove(image_);
    }
    /** Runs `body` after the host and the card came up (or not: `up`). */
    corvid::testing::Result run(const std::function<void(bool up)>& body) {
        // Host initialisation comes before card bring-up; the body gets the bring-up result, even
        // on failure, so fault tests can check what followed.
        return corvid::testing::run([&] {
            tarn_hal_sdmmc_init(false);
            body(tarn_hal_sdmmc_init_card());
        });
    }
    /** Replaces the card by an image of `blocks` blocks (sparse past the first 16 MiB,
     * which hold the pattern). */
    void use_image(uint64_t blocks) {
        sim::sd_card_slot().eject();
        std::filesystem::remove(image_);
        // Only the first 32768 blocks are written; resize_file extends the rest without data. E.g.
        // 8650752 blocks give a file of 4,429,185,024 bytes that holds just 16 MiB of pattern.
        const uint64_t filled = blocks < kImageBlocks ? blocks : kImageBlocks;
        std::ofstream(image_, std::ios::binary)
            .write(reinterpret_cast<const char*>(pattern(filled * 512, 3).data()), (std::streamsize)(filled * 512));
        std::filesystem::resize_file(image_, blocks * 512);
        sim::sd_card_slot().insert(image_);
    }
    // Reads straight from the image file, to check what actually reached the card's backing store.
    std::vector<uint8_t> image_blocks(uint32_t block, uint32_t count) {
        std::vector<uint8_t> data(count * 512);
        std::ifstream file(image_, std::ios::binary);
        file.seekg((std::streamoff)block * 512);
        file.read(reinterpret_cast<char*>(data.data()), (std::streamsize)data.size());
        return data;
    }
    std::filesystem::path image_;
};

struct CardCase {
    const char* name;
    SdCardKind kind;
    uint8_t type;
    uint8_t version;
    uint8_t speed;
    // SDHC cards are block-addressed, so block 100 is sent as 100; standard-capacity cards are
    // byte-addressed, 100 × 512 = 51200.
    uint32_t argument_for_block_100;
    // The fastest data clock the card model may have seen: 50 MHz after the high-speed switch, 25
    // MHz at normal speed.
    uint32_t clock_limit_hz;
    const char* version_log;
};

const CardCase kCards[] = {
    {"sdhc", SdCardKind::Sdhc, TarnHalSdTypeHCXC, TarnHalSdVersion2, TarnHalSdSpeedHigh, 100, 50000000,
        "Response to CMD8, assume SD card v2.x"},
    {"sdsc_v2", SdCardKind::SdscV2, TarnHalSdTypeSC, TarnHalSdVersion2, TarnHalSdSpeedNormal, 51200, 25000000,
        "Response to CMD8, assume SD card v2.x"},
    {"sdsc_v1_no_cmd8", SdCardKind::SdscV1, TarnHalSdTypeSC, TarnHalSdVersion1, TarnHalSdSpeedNormal, 51200, 25000000,
        "No response to CMD8, assume SD card v1.x"},
};

class SdmmcCardTest : public SdmmcTest, public ::testing::WithParamInterface<CardCase> {};

TEST_P(SdmmcCardTest, ComesUpDecodesAndMovesBlocks) {
    const CardCase& c = GetParam();
    sd_card_model().set_kind(c.kind);
    TarnHalSdInfo info{};
    bool up = false, wrote = false, read_back = false, read_unaligned = false, alive = false;
    uint32_t argument = 0, commands_unaligned = 0;
    const std::vector<uint8_t> data = pattern(8 * 512, 91);
    std::vector<uint8_t> aligned(8 * 512), unaligned_store(8 * 512 + 1);
    corvid::testing::Options options;
    options.debug_log = true;
    auto result = corvid::testing::run(
        [&] {
            tarn_hal_sdmmc_init(false);
            up = tarn_hal_sdmmc_init_card();
            tarn_hal_sdmmc_get_card_info(&info);
            if(!up) return;
            wrote = tarn_hal_sdmmc_write_blocks(data.data(), 100, 8, kTimeoutMs);
            read_back = tarn_hal_sdmmc_read_blocks(aligned.data(), 100, 1, kTimeoutMs) &&
                        tarn_hal_sdmmc_read_blocks(aligned.data(), 100, 8, kTimeoutMs);
            argument = sd_card_model().last_data_argument();
            const uint32_t before = sd_card_model().data_commands();
            // The buffer is deliberately one byte off alignment, forcing the host through its
            // bounce buffer.
            read_unaligned = tarn_hal_sdmmc_read_blocks(unaligned_store.data() + 1, 100, 8, kTimeoutMs);
            commands_unaligned = sd_card_model().data_commands() - before;
            alive = tarn_hal_sd_alive();
        },
        options);
    ASSERT_TRUE(result.finished) << result.console;
    ASSERT_TRUE(up) << result.console;
    EXPECT_NE(result.console.find("[I][TarnHalSDMMC] \x1b[0mInit OK"), std::string::npos) << result.console;
    /* The MMC attempt first: CMD1 gets no answer from an SD card. */
    EXPECT_NE(result.console.find("sdmmc_mmc_power_on failed with error 0x10000000"), std::string::npos);
    EXPECT_NE(result.console.find("sdmmc_init_mmc failed"), std::string::npos);
    EXPECT_NE(result.console.find("MMC init failed, trying SD card"), std::string::npos);
    EXPECT_NE(result.console.find(c.version_log), std::string::npos) << result.console;
    EXPECT_EQ(info.type, c.type);
    EXPECT_EQ(info.version, c.version);
    EXPECT_EQ(info.speed, c.speed);
    EXPECT_EQ(info.logical_block_count, kImageBlocks);
    EXPECT_EQ(info.logical_block_size, 512U);
    EXPECT_EQ(info.manufacturer_id, 0x1B);
    EXPECT_STREQ(info.oem_id, "SM");
    EXPECT_STREQ(info.product_name, "CRVD1");
    EXPECT_EQ(info.product_revision_major, 1);
    EXPECT_EQ(info.product_revision_minor, 0);
    EXPECT_EQ(info.product_serial_number, 0x00C0FFEEU);
    EXPECT_EQ(info.manufacturing_month, 2);
    EXPECT_EQ(info.manufacturing_year, 2024);

    EXPECT_TRUE(wrote && read_back && read_unaligned && alive) << result.console;
    EXPECT_EQ(image_blocks(100, 8), data);
    EXPECT_EQ(aligned, data);
    EXPECT_EQ(std::vector<uint8_t>(unaligned_store.begin() + 1, unaligned_store.end()), data);
    EXPECT_EQ(commands_unaligned, 8U); /* one command per block through the bounce buffer */
    // Taken from the 8-block aligned read, the last data command before the counter snapshot.
    EXPECT_EQ(argument, c.argument_for_block_100);
    EXPECT_FALSE(sd_card_model().overclocked()) << sd_card_model().fastest_data_clock();
    EXPECT_LE(sd_card_model().fastest_data_clock(), c.clock_limit_hz);
    EXPECT_EQ(sd_card_model().high_speed(), c.speed == TarnHalSdSpeedHigh);
    EXPECT_EQ(sd_card_model().bus_width(), 4);
}

INSTANTIATE_TEST_SUITE_P(Cards, SdmmcCardTest, ::testing::ValuesIn(kCards),
    [](const ::testing::TestParamInfo<CardCase>& info) { return std::string(info.param.name); });

TEST_F(SdmmcTest, RangeIsCheckedIn64BitsAndZeroBlocksTouchNothing) {
    bool zero = false, past_end = false, wrapping = false, alive = false;
    // Starts non-zero so the zero check below fails if the body stops before it measures.
    uint32_t commands = 1;
    std::vector<uint8_t> buffer(2 * 512);
    auto result = run([&](bool up) {
        ASSERT_TRUE(up);
        const uint32_t before = sd_card_model().data_commands();
        // A zero-block read returns true without sending a command.
        zero = tarn_hal_sdmmc_read_blocks(buffer.data(), 0, 0, kTimeoutMs);
        // Two blocks from the last block reach one past the end, so the read is refused.
        past_end = tarn_hal_sdmmc_read_blocks(buffer.data(), kImageBlocks - 1, 2, kTimeoutMs);
        // In 32 bits, 0xFFFFFFFF + 2 wraps to 1 and would pass a range check; only a 64-bit sum
        // rejects it.
        wrapping = tarn_hal_sdmmc_read_blocks(buffer.data(), 0xFFFFFFFFU, 2, kTimeoutMs);
        commands = sd_card_model().data_commands() - before;
        alive = tarn_hal_sd_alive();
    });
    ASSERT_TRUE(result.finished) << result.console;
    EXPECT_TRUE(zero);
    EXPECT_FALSE(past_end);
    EXPECT_FALSE(wrapping);
    EXPECT_EQ(commands, 0U);
    // Rejected ranges never reach the card, so it stays alive.
    EXPECT_TRUE(alive);
    EXPECT_NE(result.console.find("Address out of range"), std::string::npos);
}

struct FaultCase {
    const char* name;
    std::function<void()> inject;
    bool write;
    const char* log;
    const char* also_log = nullptr;
    // Each transfer fault case uses four blocks from block 16 (0x10 in the logs) unless a row says
    // otherwise.
    uint32_t count = 4;
    // The host's own wait limit for the transfer, in milliseconds.
    size_t timeout_ms = kTimeoutMs;
};

const FaultCase kTransferFaults[] = {
    {"data_crc", [] { sd_card_model().faults().data_crc = true; }, false,
        "DMA operation error 0x00000002 for 4 blocks at 0x00000010"},
    {"data_timeout", [] { sd_card_model().faults().data_timeout = true; }, false,
        "DMA operation error 0x00000008 for 4 blocks at 0x00000010"},
    {"stays_busy", [] { sd_card_model().faults().stays_busy = true; }, true,
        "sdmmc_wait_for_transfer_state failed after DMA for 4 blocks at 0x00000010"},
    {"card_removed", [] { sim::sd_card_slot().die_after(0); }, false,
        "SDMMC_CmdReadSingle/MultiBlock failed with error 0x80000000",
        "sdmmc_read_blocks_dma call failed for 4 blocks at 0x00000010"},
    {"no_response", [] { sd_card_model().faults().no_response = true; }, true,
        "sdmmc_write_blocks_dma failed with error 0x80000000",
        "sdmmc_write_blocks_dma call failed for 4 blocks at 0x00000010"},
    {"failing_block_inside_multiple_block_read", [] { sim::sd_card_slot().add_failing_block(18); }, false,
        "DMA operation error 0x00000002 for 4 blocks at 0x00000010"},
    {"failing_block_inside_multiple_block_write", [] { sim::sd_card_slot().add_failing_block(18); }, true,
        "DMA operation error 0x00000002 for 4 blocks at 0x00000010"},
    {"removed_after_the_data", [] { sim::sd_card_slot().die_after(1); }, true,
        "SDMMC_CmdSendStatus failed with error 0x80000000", "sdmmc_send_status failed with error 0x80000000", 1},
    {"data_later_than_the_limit", [] { sd_card_model().faults().data_timeout = true; }, false,
        "DMA operation timeout for 4 blocks at 0x00000010", nullptr, 4, 1},
};

class SdmmcTransferFaultTest : public SdmmcTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(SdmmcTransferFaultTest, FailedTransferMarksTheCardNotAlive) {
    const FaultCase& c = GetParam();
    bool ok = true, alive_before = false, alive_after = true;
    DSTATUS disk_status = 0;
    DRESULT disk_answer = RES_OK;
    std::vector<uint8_t> buffer = pattern(4 * 512, 5);
    auto result = run([&](bool up) {
        ASSERT_TRUE(up);
        alive_before = tarn_hal_sd_alive();
        // Faults are injected only after a clean bring-up, so they affect the transfer alone.
        c.inject();
        ok = c.write ? tarn_hal_sdmmc_write_blocks(buffer.data(), 16, c.count, c.timeout_ms)
                     : tarn_hal_sdmmc_read_blocks(buffer.data(), 16, c.count, c.timeout_ms);
        alive_after = tarn_hal_sd_alive();
        /* What the file system's disk layer then sees. */
        disk_status = sd_fatfs_driver.disk_status(0);
        LBA_t sectors = 0;
        disk_answer = sd_fatfs_driver.disk_ioctl(0, GET_SECTOR_COUNT, &sectors);
    });
    ASSERT_TRUE(result.finished) << result.console;
    EXPECT_TRUE(disk_status & STA_NOINIT);
    EXPECT_EQ(disk_answer, RES_NOTRDY);
    EXPECT_TRUE(alive_before);
    EXPECT_FALSE(ok);
    EXPECT_FALSE(alive_after);
    EXPECT_NE(result.console.find(c.log), std::string::npos) << result.console;
    if(c.also_log) {
        EXPECT_NE(result.console.find(c.also_log), std::string::npos) << result.console;
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, SdmmcTransferFaultTest, ::testing::ValuesIn(kTransferFaults),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

const FaultCase kBringUpFaults[] = {
    {"no_card", [] { sim::sd_card_slot().eject(); }, false, "SD card init failed"},
    {"command_crc", [] { sd_card_model().faults().command_crc = true; }, false,
        "sdmmc_power_on failed with error 0x00001000"},
    {"locked", [] { sd_card_model().faults().locked = true; }, false, "sd_mmc_get_card_status failed"},
    {"no_address", [] { sd_card_model().faults().no_address = true; }, false,
        "sdmmc_init_card failed with error 0x80000000"},
    {"scr_crc", [] { sd_card_model().faults().scr_crc = true; }, false, "SDCRCFAIL",
        "sdmmc_wide_bus_enable failed with error 0x00000002"},
    {"no_wide_bus", [] { sd_card_model().faults().no_wide_bus = true; }, false,
        "sdmmc_wide_bus_enable failed with error 0x04000000", "sdmmc_config_wide_bus_operation failed"},
};

class SdmmcBringUpFaultTest : public SdmmcTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(SdmmcBringUpFaultTest, CardThatCannotServeIsNotBroughtUp) {
    const FaultCase& c = GetParam();
    // Injected before run(), so the fault acts during bring-up itself.
    c.inject();
    bool up = true, alive = true;
    auto result = run([&](bool came_up) {
        up = came_up;
        alive = tarn_hal_sd_alive();
    });
    ASSERT_TRUE(result.finished) << result.console;
    EXPECT_FALSE(up);
    EXPECT_FALSE(alive);
    // Every case first shows the MMC attempt failing before the SD path hits the injected fault.
    EXPECT_NE(result.console.find("MMC init failed, trying SD card"), std::string::npos) << result.console;
    EXPECT_NE(result.console.find(c.log), std::string::npos) << result.console;
    if(c.also_log) {
        EXPECT_NE(result.console.find(c.also_log), std::string::npos) << result.console;
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, SdmmcBringUpFaultTest, ::testing::ValuesIn(kBringUpFaults),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

/* eMMC devices that cannot serve: each failing step's log, then the SD attempt. */
const FaultCase kEmmcBringUpFaults[] = {
    {"ext_csd_never_arrives", [] { emmc_model().faults().data_timeout = true; }, false,
        "sdmmc_mmc_init_card failed with error 0x80000000", "sdmmc_init_mmc failed"},
    {"refuses_the_4_bit_bus", [] { emmc_model().faults().no_wide_bus = true; }, false,
        "sdmmc_mmc_wide_bus_mode failed"},
    {"refuses_high_speed", [] { emmc_model().options().high_speed_switch_fails = true; }, false,
        "sdmmc_mmc_config_speed_bus_mode failed"},
};

class SdmmcEmmcBringUpFaultTest : public SdmmcTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(SdmmcEmmcBringUpFaultTest, DeviceThatCannotServeIsNotBroughtUp) {
    const FaultCase& c = GetParam();
    // With board storage set to Emmc, card_device() routes every command, including the SD
    // fallback's, to the eMMC model; after the eMMC fault the SD attempt must fail too.
    corvid_sim::set_board_storage(BoardStorage::Emmc);
    c.inject();
    bool up = true;
    auto result = run([&](bool came_up) { up = came_up; });
    ASSERT_TRUE(result.finished) << result.console;
    EXPECT_FALSE(up);
    EXPECT_NE(result.console.find(c.log), std::string::npos) << result.console;
    if(c.also_log) {
        EXPECT_NE(result.console.find(c.also_log), std::string::npos) << result.console;
    }
    EXPECT_NE(result.console.find("SD card init failed"), std::string::npos) << result.console;
}

INSTANTIATE_TEST_SUITE_P(Faults, SdmmcEmmcBringUpFaultTest, ::testing::ValuesIn(kEmmcBringUpFaults),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

struct EmmcCase {
    const char* name;
    uint64_t image_blocks;
    uint8_t device_type; /* EXT_CSD DEVICE_TYPE the device offers */
    uint8_t type;
    uint8_t speed;
    uint32_t block_count;
    uint32_t argument_for_block_100;
    // 8400000 × 512 = 4,300,800,000 bytes, past 2^32, so this offset fits in no 32-bit byte count.
    uint32_t far_block;  /* a block near the end; above 4 GiB for the large device */
    // Checked against the device's EXT_CSD power class byte after bring-up.
    uint8_t power_class; /* the 4-bit class of the entry for the speed it runs at */
    uint32_t clock_limit_hz;
    const char* capacity_log;
};

const EmmcCase kEmmcCases[] = {
    {"high_capacity", 8650752, 0x03, TarnHalSdTypeMMCHighCapacity, TarnHalSdSpeedHigh, 8650752, 100, 8400000, 5,
        52000000, "Found high capacity MMC"},
    {"low_capacity", 32768, 0x03, TarnHalSdTypeMMCLowCapacity, TarnHalSdSpeedHigh, 32768, 51200, 32000, 5, 52000000,
        "Found low capacity MMC"},
    /* Dual data rate offered: the host stays at single data rate in high speed. */
    {"low_capacity_dual_data_rate_offered", 32768, 0x07, TarnHalSdTypeMMCLowCapacity, TarnHalSdSpeedHigh, 32768, 51200,
        32000, 5, 52000000, "Found low capacity MMC"},
    {"low_capacity_26mhz_only", 32768, 0x01, TarnHalSdTypeMMCLowCapacity, TarnHalSdSpeedNormal, 32768, 51200, 32000, 3,
        26000000, "Found low capacity MMC"},
};

class SdmmcEmmcTest : public SdmmcTest, public ::testing::WithParamInterface<EmmcCase> {};

TEST_P(SdmmcEmmcTest, ComesUpWithAnAssignedAddressAndMovesBlocks) {
    const EmmcCase& c = GetParam();
    // The image is replaced before the storage switch and the first command, so the device sizes
    // itself from the new file.
    use_image(c.image_blocks);
    corvid_sim::set_board_storage(BoardStorage::Emmc);
    // The device type the model offers decides which speed the host picks and which power class it
    // programs.
    emmc_model().options().device_type = c.device_type;
    TarnHalSdInfo info{};
    bool up = false, wrote = false, read_back = false, read_unaligned = false, far_ok = false, alive = false;
    uint32_t argument = 0, commands_unaligned = 0;
    const std::vector<uint8_t> data = pattern(8 * 512, 91);
    const std::vector<uint8_t> far_data = pattern(2 * 512, 17);
    std::vector<uint8_t> aligned(8 * 512), unaligned_store(8 * 512 + 1), far_back(2 * 512);
    corvid::testing::Options options;
    options.debug_log = true;
    auto result = corvid::testing::run(
        [&] {
            tarn_hal_sdmmc_init(false);
            up = tarn_hal_sdmmc_init_card();
            tarn_hal_sdmmc_get_card_info(&info);
            if(!up) return;
            wrote = tarn_hal_sdmmc_write_blocks(data.data(), 100, 8, kTimeoutMs);
            read_back = tarn_hal_sdmmc_read_blocks(aligned.data(), 100, 8, kTimeoutMs);
            argument = emmc_model().last_data_argument();
            const uint32_t before = emmc_model().data_commands();
            read_unaligned = tarn_hal_sdmmc_read_blocks(unaligned_store.data() + 1, 100, 8, kTimeoutMs);
            commands_unaligned = emmc_model().data_commands() - before;
            // The far range checks addressing near the end of the device, above 4 GiB in the
            // high-capacity case.
            far_ok = tarn_hal_sdmmc_write_blocks(far_data.data(), c.far_block, 2, kTimeoutMs) &&
                     tarn_hal_sdmmc_read_blocks(far_back.data(), c.far_block, 2, kTimeoutMs);
            alive = tarn_hal_sd_alive();
        },
        options);
    ASSERT_TRUE(result.finished) << result.console;
    ASSERT_TRUE(up) << result.console;
    // No "MMC init failed" line means the eMMC came up on the first path, with no fallback to SD.
    EXPECT_EQ(result.console.find("MMC init failed"), std::string::npos) << result.console;
    EXPECT_NE(result.console.find(c.capacity_log), std::string::npos) << result.console;
    EXPECT_NE(emmc_model().rca(), 0) << "the host assigns a non-zero address";
    // The host never tried to assign the reserved address 0.
    EXPECT_EQ(emmc_model().zero_rca_requests(), 0U);
    EXPECT_EQ(info.type, c.type);
    EXPECT_EQ(info.speed, c.speed);
    EXPECT_EQ(info.logical_block_count, c.block_count);
    EXPECT_EQ(info.logical_block_size, 512U);
    EXPECT_EQ(info.manufacturer_id, 0x1B);
    EXPECT_STREQ(info.oem_id, "SM");
    EXPECT_STREQ(info.product_name, "CRVD1");
    EXPECT_EQ(info.product_revision_major, 1);
    EXPECT_EQ(info.product_revision_minor, 0);
    EXPECT_EQ(info.product_serial_number, 0x00C0FFEEU);
    EXPECT_EQ(info.manufacturing_month, 2);
    EXPECT_EQ(info.manufacturing_year, 2024);

    EXPECT_TRUE(wrote && read_back && read_unaligned && far_ok && alive) << result.console;
    EXPECT_EQ(image_blocks(100, 8), data);
    EXPECT_EQ(aligned, data);
    EXPECT_EQ(std::vector<uint8_t>(unaligned_store.begin() + 1, unaligned_store.end()), data);
    EXPECT_EQ(commands_unaligned, 8U);
    EXPECT_EQ(argument, c.argument_for_block_100);
    EXPECT_EQ(image_blocks(c.far_block, 2), far_data);
    EXPECT_EQ(far_back, far_data);
    EXPECT_EQ(emmc_model().bus_width(), 4U);
    // The host register model and the device must agree on a 4-bit bus.
    EXPECT_EQ(corvid_sim::sdmmc_model().bus_width(), 4U);
    EXPECT_EQ(emmc_model().ext_csd(corvid_sim::EmmcModel::kPowerClass), c.power_class);
    EXPECT_EQ(emmc_model().high_speed(), c.speed == TarnHalSdSpeedHigh);
    EXPECT_FALSE(emmc_model().overclocked()) << emmc_model().fastest_data_clock();
    EXPECT_LE(emmc_model().fastest_data_clock(), c.clock_limit_hz);
}

INSTANTIATE_TEST_SUITE_P(Emmc, SdmmcEmmcTest, ::testing::ValuesIn(kEmmcCases),
    [](const ::testing::TestParamInfo<EmmcCase>& info) { return std::string(info.param.name); });

/* The device refuses the reserved relative address 0 and answers for the one the host
 * gives it. */
TEST_F(SdmmcTest, EmmcRefusesTheReservedAddressZero) {
    // Drives the eMMC model directly at 400 kHz, with no host in between, to test its addressing
    // rules.
    corvid_sim::EmmcModel& device = emmc_model();
    device.power_cycle();
    corvid_sim::CardDevice::Response ocr;
    // CMD1 is repeated, at most ten times, until OCR bit 31 reports power-up complete.
    for(int i = 0; i < 10 && !(ocr.words[0] >> 31); i++) ocr = device.command(1, 0xC0FF8000U, 400000);
    ASSERT_TRUE(ocr.words[0] >> 31);
    ASSERT_TRUE(device.command(2, 0, 400000).answered);
    // CMD3 with address 0 in the upper half of the argument gets no answer, and the device stays
    // in Identification.
    EXPECT_FALSE(device.command(3, 0, 400000).answered);
    EXPECT_EQ(device.state(), corvid_sim::EmmcModel::State::Identification);
    // Address 7 sits in the argument's upper 16 bits; the device accepts it and moves to Standby.
    EXPECT_TRUE(device.command(3, 7U << 16, 400000).answered);
    EXPECT_EQ(device.state(), corvid_sim::EmmcModel::State::Standby);
    // Addressed commands then answer only for the assigned address 7.
    EXPECT_FALSE(device.command(9, 0, 400000).answered);
    EXPECT_TRUE(device.command(9, 7U << 16, 400000).answered);
}

/* Register words from a field list: bit positions as the card registers number them. */
struct Field {
    unsigned high, low;
    uint32_t value;
};
std::array<uint32_t, 4> register_words(std::initializer_list<Field> fields) {
    std::array<uint32_t, 4> w{};
    for(const Field& f : fields) {
        for(unsigned b = f.low; b <= f.high; b++) {
            // Register bit b lands in w[3 - b / 32] at bit b % 32, so bits 127–96 fill w[0]; e.g.
            // the field 119–112 fills bits 16–23 of w[0]. Value bits above the field width are
            // ignored.
            if((f.value >> (b - f.low)) & 1) w[3 - b / 32] |= 1U << (b % 32);
        }
    }
    // Bit 0 of the last word is set for every register built here.
    w[3] |= 1; /* the stop bit */
    return w;
}

uint32_t chars(const char* text, unsigned count) {
    uint32_t value = 0;
    // Packs characters big-endian: the first character ends up in the highest byte.
    for(unsigned i = 0; i < count; i++) value = value << 8 | (uint8_t)text[i];
    return value;
}

/* An SD card's CSD version 1 with the fields the SanDisk SD Card Product Manual (rev.
 * 2.2) lists: TAAC 1.5 ms, 25 MHz, command classes 0x5F5, partial reads, the
 * currents, 32-block erase sectors, 128-sector write-protect groups, R2W x16. */
std::array<uint32_t, 4> sandisk_sd_csd(uint32_t c_size, uint32_t c_size_mult, uint32_t read_bl_len) {
    // Only the capacity fields vary; C_SIZE, C_SIZE_MULT and READ_BL_LEN give (C_SIZE + 1) ×
    // 2^(C_SIZE_MULT + 2) blocks of 2^READ_BL_LEN bytes.
    return register_words(
        {{127, 126, 0}, {119, 112, 0x26}, {111, 104, 0}, {103, 96, 0x32}, {95, 84, 0x5F5}, {83, 80, read_bl_len},
            {79, 79, 1}, {73, 62, c_size}, {61, 59, 7}, {58, 56, 6}, {55, 53, 7}, {52, 50, 6}, {49, 47, c_size_mult},
            {46, 46, 1}, {45, 39, 0x1F}, {38, 32, 0x7F}, {31, 31, 1}, {28, 26, 4}, {25, 22, read_bl_len}, {14, 14, 1}});
}

/* The SanDisk manual's CID: manufacturer 0x03, OEM "SD", the product name, and its
 * example date April 2001 (0x014); revision and serial number are this test's own. */
std::array<uint32_t, 4> sandisk_sd_cid(const char* name) {
    return register_words({{127, 120, 0x03}, {119, 104, chars("SD", 2)}, {103, 96, (uint8_t)name[0]},
        {95, 64, chars(name + 1, 4)}, {63, 56, 0x80}, {55, 24, 0x1A2B3C4D}, {19, 8, 0x014}});
}

struct DatasheetCase {
    const char* name;
    BoardStorage storage;
    uint64_t image_blocks;
    // When the flag is clear, the model keeps its own CID; csd_set works the same way for the CSD.
    bool cid_set;
    std::array<uint32_t, 4> cid;
    bool csd_set;
    std::array<uint32_t, 4> csd;
    TarnHalSdInfo expected;
};

const DatasheetCase kDatasheetCases[] = {
    /* SanDisk SD Card Product Manual rev. 2.2, the 256 MB card: C_SIZE 0xF13,
     * C_SIZE_MULT 5, 512-byte blocks. */
    {"sandisk_sd256", BoardStorage::SdCard, 494080, true, sandisk_sd_cid("SD256"), true, sandisk_sd_csd(0xF13, 5, 9),
        {494080, 512, TarnHalSdVersion1, TarnHalSdTypeSC, TarnHalSdSpeedNormal, 0x03, "SD", "SD256", 8, 0, 0x1A2B3C4D,
            4, 2001}},
    /* The same manual's 2 GB card: C_SIZE 0xF24, C_SIZE_MULT 7, 1024-byte blocks. */
    {"sandisk_sd02g", BoardStorage::SdCard, 3970048, true, sandisk_sd_cid("SD02G"), true, sandisk_sd_csd(0xF24, 7, 10),
        {3970048, 512, TarnHalSdVersion1, TarnHalSdTypeSC, TarnHalSdSpeedNormal, 0x03, "SD", "SD02G", 8, 0, 0x1A2B3C4D,
            4, 2001}},
    /* From the Hitachi HB288016MM1 MultiMediaCard datasheet: CSD structure 1, spec
     * version 2, TAAC 0x0E, NSAC 0x01, 20 Mbit/s, classes 0x0FF, C_SIZE 0x7AB,
     * C_SIZE_MULT 2, 512-byte blocks (16 MB). The device's own CID. */
    {"hitachi_hb288016mm1", BoardStorage::Emmc, 31424, false, {}, true,
        register_words({{127, 126, 1}, {125, 122, 2}, {119, 112, 0x0E}, {111, 104, 0x01}, {103, 96, 0x2A},
            {95, 84, 0x0FF}, {83, 80, 9}, {79, 79, 1}, {73, 62, 0x7AB}, {61, 59, 5}, {58, 56, 4}, {55, 53, 5},
            {52, 50, 4}, {49, 47, 2}, {41, 37, 0x0F}, {25, 22, 9}}),
        {31424, 512, TarnHalSdVersion1, TarnHalSdTypeMMCLowCapacity, TarnHalSdSpeedHigh, 0x1B, "SM", "CRVD1", 1, 0,
            0x00C0FFEE, 2, 2024}},
    /* An eMMC with the 7,729,152-sector user area published for the SanDisk
     * SDIN5C2-4G ("SEM04G"); its size comes from EXT_CSD SEC_COUNT. The CID follows
     * the JEDEC layout (BGA package, a six-character name of which five fit, the date
     * byte counting from 2013 above EXT_CSD revision 4); the other identity values are
     * this test's own. */
    {"emmc_sem04g", BoardStorage::Emmc, 7729152, true,
        register_words({{127, 120, 0x15}, {113, 112, 1}, {111, 104, 0x01}, {103, 72, chars("SEM0", 4)},
            {71, 56, chars("4G", 2)}, {55, 48, 0x08}, {47, 16, 0xE3A42A08}, {15, 12, 3}, {11, 8, 6}}),
        false, {},
        {7729152, 512, TarnHalSdVersion1, TarnHalSdTypeMMCHighCapacity, TarnHalSdSpeedHigh, 0x15, {0x01, 0x01, 0},
            "SEM04", 0, 8, 0xE3A42A08, 3, 2019}},
};

class SdmmcDatasheetTest : public SdmmcTest, public ::testing::WithParamInterface<DatasheetCase> {};

TEST_P(SdmmcDatasheetTest, DecodesPublishedRegisterContents) {
    const DatasheetCase& c = GetParam();
    use_image(c.image_blocks);
    corvid_sim::set_board_storage(c.storage);
    // The SD cases use CSD version 1 layouts, so the card model must act as a version 1
    // standard-capacity card.
    if(c.storage == BoardStorage::SdCard) sd_card_model().set_kind(SdCardKind::SdscV1);
    // Custom registers go into the model the board selection picks, before bring-up reads them.
    corvid_sim::CardRegisters& registers = corvid_sim::card_device().registers();
    registers.cid_set = c.cid_set;
    registers.csd_set = c.csd_set;
    std::copy(c.cid.begin(), c.cid.end(), registers.cid);
    std::copy(c.csd.begin(), c.csd.end(), registers.csd);
    TarnHalSdInfo info{};
    bool up = false;
    auto result = run([&](bool came_up) {
        up = came_up;
        tarn_hal_sdmmc_get_card_info(&info);
    });
    ASSERT_TRUE(result.finished) << result.console;
    ASSERT_TRUE(up) << result.console;
    const TarnHalSdInfo& e = c.expected;
    EXPECT_EQ(info.logical_block_count, e.logical_block_count);
    EXPECT_EQ(info.logical_block_size, e.logical_block_size);
    EXPECT_EQ(info.type, e.type);
    EXPECT_EQ(info.speed, e.speed);
    // The version field is compared only for SD cards.
    if(c.storage == BoardStorage::SdCard) {
        EXPECT_EQ(info.version, e.version);
    }
    EXPECT_EQ(info.manufacturer_id, e.manufacturer_id);
    // OEM ids are compared as strings, so the comparison stops at the first zero byte.
    EXPECT_EQ(std::string(info.oem_id), std::string(e.oem_id));
    EXPECT_STREQ(info.product_name, e.product_name);
    EXPECT_EQ(info.product_revision_major, e.product_revision_major);
    EXPECT_EQ(info.product_revision_minor, e.product_revision_minor);
    EXPECT_EQ(info.product_serial_number, e.product_serial_number);
    EXPECT_EQ(info.manufacturing_month, e.manufacturing_month);
    EXPECT_EQ(info.manufacturing_year, e.manufacturing_year);
}

INSTANTIATE_TEST_SUITE_P(Datasheets, SdmmcDatasheetTest, ::testing::ValuesIn(kDatasheetCases),
    [](const ::testing::TestParamInfo<DatasheetCase>& info) { return std::string(info.param.name); });

} // namespace
