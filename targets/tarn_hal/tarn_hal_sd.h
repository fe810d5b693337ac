/**
 * @file tarn_hal_sd.h
 * SD/MMC host: brings up the memory card and moves 512-byte blocks.
 *
 * The storage service's file-system glue is the only user. It initialises the card
 * once at start-up and then reads and writes blocks for the file system. A failed
 * transfer marks the card dead until the next successful initialisation.
 */
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Physical-layer version of an SD card, as told by its answer to CMD8. */
typedef enum {
    TarnHalSdVersion1 = 0,
    TarnHalSdVersion2 = 1,
} TarnHalSdVersion;

typedef enum {
    TarnHalSdTypeSC = 0,   /**< standard capacity SD: byte addresses */
    TarnHalSdTypeHCXC = 1, /**< high/extended capacity SD: block addresses */
    TarnHalSdTypeMMCLowCapacity = 2,
    TarnHalSdTypeMMCHighCapacity = 3,
} TarnHalSdType;

typedef enum {
    TarnHalSdSpeedNormal = 0,
    TarnHalSdSpeedHigh = 1,
    TarnHalSdSpeedUltraHigh = 2,
} TarnHalSdSpeed;

/** Size and identity of the card (zeros before a successful initialisation). */
typedef struct {
    uint32_t logical_block_count; /**< capacity in 512-byte blocks */
    uint32_t logical_block_size;  /**< always 512 */
    uint8_t version;              /**< TarnHalSdVersion */
    uint8_t type;                 /**< TarnHalSdType */
    uint8_t speed;                /**< TarnHalSdSpeed */
    uint8_t manufacturer_id;
    char oem_id[3];       /**< two characters and a NUL */
    char product_name[6]; /**< five characters and a NUL */
    uint8_t product_revision_major;
    uint8_t product_revision_minor;
    uint32_t product_serial_number;
    uint8_t manufacturing_month;
    uint16_t manufacturing_year; /**< year field + 2000 */
} TarnHalSdInfo;

/** Error bits of the command layer and of block transfers. */
typedef enum {
    TarnHalSdErrorNone = 0,
    TarnHalSdErrorDataCrcFail = 0x2,
    TarnHalSdErrorDataTimeout = 0x8,
    TarnHalSdErrorTxUnderrun = 0x10,
    TarnHalSdErrorRxOverrun = 0x20,
    TarnHalSdErrorAddrMisaligned = 0x40,
    TarnHalSdErrorBlockLenErr = 0x80,
    TarnHalSdErrorEraseSeqErr = 0x100,
    TarnHalSdErrorBadEraseParam = 0x200,
    TarnHalSdErrorWriteProtViolation = 0x400,
    TarnHalSdErrorLockUnlockFailed = 0x800,
    TarnHalSdErrorComCrcFailed = 0x1000,
    TarnHalSdErrorIllegalCmd = 0x2000,
    TarnHalSdErrorCardEccFailed = 0x4000,
    TarnHalSdErrorCcErr = 0x8000,
    TarnHalSdErrorGeneralUnknownErr = 0x10000,
    TarnHalSdErrorStreamReadUnderrun = 0x20000,
    TarnHalSdErrorStreamWriteOverrun = 0x40000,
    TarnHalSdErrorCidCsdOverwrite = 0x80000,
    TarnHalSdErrorWpEraseSkip = 0x100000,
    TarnHalSdErrorCardEccDisabled = 0x200000,
    TarnHalSdErrorEraseReset = 0x400000,
    TarnHalSdErrorAkeSeqErr = 0x800000,
    TarnHalSdErrorInvalidVoltRange = 0x1000000,
    TarnHalSdErrorAddrOutOfRange = 0x2000000,
    TarnHalSdErrorRequestNotApplicable = 0x4000000,
    TarnHalSdErrorParam = 0x8000000,
    TarnHalSdErrorUnsupportedFeature = 0x10000000,
    TarnHalSdErrorPell = 0x20000000,
    TarnHalSdErrorDma = 0x40000000,
    TarnHalSdErrorTimeout = 0x80000000U,
} TarnHalSdError;

/** Prepare the host; with have_rtos the DMA completion waits on an event flag,
 * without it they poll. The card is not alive afterwards. */
void tarn_hal_sdmmc_init(bool have_rtos);

/** Bring up the card; true when it is ready for block transfers. */
bool tarn_hal_sdmmc_init_card(void);

/** True from a successful initialisation until a transfer fails. */
bool tarn_hal_sd_alive(void);

/** Read `count` blocks starting at block `address`; each wait is limited to `timeout_ms`.
 * Buffers of any alignment are accepted. */
bool tarn_hal_sdmmc_read_blocks(uint8_t* buffer, uint32_t address, uint32_t count, size_t timeout_ms);

/** Write `count` blocks starting at block `address`. */
bool tarn_hal_sdmmc_write_blocks(const uint8_t* buffer, uint32_t address, uint32_t count, size_t timeout_ms);

/** Copy the card's size and identity; always true. */
bool tarn_hal_sdmmc_get_card_info(TarnHalSdInfo* info);

#ifdef __cplusplus
}
#endif
