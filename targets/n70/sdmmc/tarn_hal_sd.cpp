// The SD host on the chip. The SDMMC1 register-level driver (bring-up, DMA block
// transfers) is not part of this image yet: until it is, the host reports that no
// card came up, so the storage service answers "not ready" rather than touching a
// card it cannot drive.

#include <tarn_hal/tarn_hal_sd.h>

#include <string.h>

#include <tarn/core/check.h>
#include <tarn/core/log.h>

#define TAG "TarnHalSDMMC"

namespace {

TarnHalSdInfo sd_info;

} // namespace

extern "C" {

void tarn_hal_sdmmc_init(bool have_rtos) {
    (void)have_rtos;
    memset(&sd_info, 0, sizeof(sd_info));
}

bool tarn_hal_sdmmc_init_card(void) {
    TARN_LOG_E(TAG, "SDMMC1 driver not in this image");
    return false;
}

bool tarn_hal_sd_alive(void) {
    return false;
}

bool tarn_hal_sdmmc_read_blocks(uint8_t* buffer, uint32_t address, uint32_t count, size_t timeout_ms) {
    (void)buffer;
    (void)address;
    (void)timeout_ms;
    return count == 0;
}

bool tarn_hal_sdmmc_write_blocks(const uint8_t* buffer, uint32_t address, uint32_t count, size_t timeout_ms) {
    (void)buffer;
    (void)address;
    (void)timeout_ms;
    return count == 0;
}

bool tarn_hal_sdmmc_get_card_info(TarnHalSdInfo* info) {
    tarn_check(info != NULL);
    *info = sd_info;
    return true;
}

} // extern "C"
