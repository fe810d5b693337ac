/**
 * @file tarn_hal_version.h
 * The image's version record as the hardware layer sees it.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include <version/version.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Hardware target number of this device. */
#define TARN_HAL_VERSION_HW_TARGET 20U

const Version* tarn_hal_version_get_firmware_version(void);
uint8_t tarn_hal_version_get_hw_target(void);
/** The image was built for this hardware target. */
bool tarn_hal_version_do_i_belong_here(void);

#ifdef __cplusplus
}
#endif
