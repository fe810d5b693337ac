// The SD host of the simulated board, at the block level: commands go straight to
// the card in the slot (sim_sd_card.h). The controller and its DMA are not
// modelled; what the storage stack sees (results, the card's life, log lines, the
// time a transfer takes) is the chip's.

#include <tarn_hal/tarn_hal_sd.h>

#include <string.h>

#include <sim_kernel.h>
#include <tarn/core/check.h>
#include <tarn/core/log.h>

#include "sim_sd_card.h"

#include <chip_drivers.h>
#include <sim_register_models.h>

#define TAG "TarnHalSDMMC"

namespace {

// Supply settling time after power-up.
constexpr uint32_t kPowerUpDelayUs = 135'000;
// Command, response and card programming around each data transfer.
constexpr uint32_t kCommandOverheadUs = 100;

struct SdHost {
    bool card_alive;
    TarnHalSdInfo info;
};

SdHost sd_host;

void charge_bus_time(uint32_t blocks) {
    const uint64_t rate = sim::sd_card_slot().bytes_per_second();
    if(rate == 0) return;
    const uint64_t us = kCommandOverheadUs + uint64_t{blocks} * sim::SdCardSlot::kBlockSize * 1'000'000 / rate;
    sim_delay_us(static_cast<uint32_t>(us));
}

bool transfer(bool write, uint8_t* read_buffer, const uint8_t* write_buffer, uint32_t address, uint32_t count,
    size_t timeout_ms) {
    if(count == 0) return true;
    if(uint64_t{address} + count > sd_host.info.logical_block_count) {
        TARN_LOG_E(TAG, "Address out of range");
        return false;
    }

    uint32_t done = 0;
    sim::SdCardSlot::Result result;
    {
        sim::HostAllocScope host;
        sim::SdCardSlot& slot = sim::sd_card_slot();
        result = write ? slot.write(write_buffer, address, count, done) : slot.read(read_buffer, address, count, done);
    }

    switch(result) {
    case sim::SdCardSlot::Result::Ok:
        charge_bus_time(count);
        return true;
    case sim::SdCardSlot::Result::Failed:
        charge_bus_time(done + 1);
        TARN_LOG_E(TAG, "DMA operation error 0x%08x for %lu blocks at 0x%08lx", (unsigned)TarnHalSdErrorDataCrcFail,
            (unsigned long)count, (unsigned long)address);
        break;
    case sim::SdCardSlot::Result::Timeout:
        // A card that does not answer holds the host for the whole limit.
        sim_delay_us(static_cast<uint32_t>(timeout_ms * 1000));
        TARN_LOG_E(
            TAG, "DMA operation timeout for %lu blocks at 0x%08lx", (unsigned long)count, (unsigned long)address);
        break;
    case sim::SdCardSlot::Result::OutOfRange:
        // The card shrank under the host (another image was inserted).
        TARN_LOG_E(TAG, "Address out of range");
        break;
    }
    sd_host.card_alive = false;
    return false;
}

bool chip() {
    return corvid_sim::chip_drivers().sd;
}

} // namespace

extern "C" {

void tarn_hal_sdmmc_init(bool have_rtos) {
    if(chip()) return tarn_hal_chip_sdmmc_init(have_rtos);
    (void)have_rtos;
    // A new boot: the host knows nothing about the card until it is brought up.
    memset(&sd_host, 0, sizeof(sd_host));
    TARN_LOG_I(TAG, "Init OK");
}

bool tarn_hal_sdmmc_init_card(void) {
    if(chip()) return tarn_hal_chip_sdmmc_init_card();
    sd_host.card_alive = false;
    sim_delay_us(kPowerUpDelayUs);

    bool answers;
    uint32_t block_count = 0;
    sim::SdCardIdentity identity;
    {
        sim::HostAllocScope host;
        sim::SdCardSlot& slot = sim::sd_card_slot();
        answers = slot.answers();
        if(answers) {
            block_count = slot.block_count();
            identity = slot.identity();
        }
    }
    if(!answers) {
        TARN_LOG_E(TAG, "MMC init failed, trying SD card");
        TARN_LOG_E(TAG, "SD card init failed");
        return false;
    }

    // The simulated card is a high-capacity SD card in high-speed mode.
    TarnHalSdInfo& info = sd_host.info;
    info.logical_block_count = block_count;
    info.logical_block_size = sim::SdCardSlot::kBlockSize;
    info.version = TarnHalSdVersion2;
    info.type = TarnHalSdTypeHCXC;
    info.speed = TarnHalSdSpeedHigh;
    info.manufacturer_id = identity.manufacturer_id;
    memcpy(info.oem_id, identity.oem_id, sizeof(info.oem_id));
    memcpy(info.product_name, identity.product_name, sizeof(info.product_name));
    info.oem_id[sizeof(info.oem_id) - 1] = '\0';
    info.product_name[sizeof(info.product_name) - 1] = '\0';
    info.product_revision_major = identity.product_revision_major;
    info.product_revision_minor = identity.product_revision_minor;
    info.product_serial_number = identity.product_serial_number;
    info.manufacturing_month = identity.manufacturing_month;
    info.manufacturing_year = identity.manufacturing_year;
    sd_host.card_alive = true;
    return true;
}

bool tarn_hal_sd_alive(void) {
    if(chip()) return tarn_hal_chip_sd_alive();
    return sd_host.card_alive;
}

bool tarn_hal_sdmmc_read_blocks(uint8_t* buffer, uint32_t address, uint32_t count, size_t timeout_ms) {
    if(chip()) return tarn_hal_chip_sdmmc_read_blocks(buffer, address, count, timeout_ms);
    return transfer(false, buffer, nullptr, address, count, timeout_ms);
}

bool tarn_hal_sdmmc_write_blocks(const uint8_t* buffer, uint32_t address, uint32_t count, size_t timeout_ms) {
    if(chip()) return tarn_hal_chip_sdmmc_write_blocks(buffer, address, count, timeout_ms);
    return transfer(true, nullptr, buffer, address, count, timeout_ms);
}

bool tarn_hal_sdmmc_get_card_info(TarnHalSdInfo* info) {
    if(chip()) return tarn_hal_chip_sdmmc_get_card_info(info);
    tarn_check(info != NULL);
    *info = sd_host.info;
    return true;
}

} // extern "C"
