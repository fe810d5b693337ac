#include "sd_diskio.h"

#include <tarn_hal/tarn_hal_sd.h>

namespace {

// The storage service brings the card up before the first mount, so there is
// nothing left to do here.
DSTATUS driver_initialize(BYTE lun) {
    (void)lun;
    return 0;
}

// A card that failed a transfer stays dead for the rest of the run: nothing
// initialises it again.
DSTATUS driver_status(BYTE lun) {
    (void)lun;
    return tarn_hal_sd_alive() ? 0 : STA_NOINIT;
}

DRESULT driver_read(BYTE lun, BYTE* buff, LBA_t sector, UINT count) {
    (void)lun;
    return tarn_hal_sdmmc_read_blocks(buff, sector, count, SD_DISKIO_TIMEOUT_MS) ? RES_OK : RES_ERROR;
}

DRESULT driver_write(BYTE lun, const BYTE* buff, LBA_t sector, UINT count) {
    (void)lun;
    return tarn_hal_sdmmc_write_blocks(buff, sector, count, SD_DISKIO_TIMEOUT_MS) ? RES_OK : RES_ERROR;
}

DRESULT driver_ioctl(BYTE lun, BYTE cmd, void* buff) {
    if(driver_status(lun) & STA_NOINIT) return RES_NOTRDY;
    TarnHalSdInfo info;
    switch(cmd) {
    case CTRL_SYNC:
        // Every write has reached the card when its transfer returns.
        return RES_OK;
    case GET_SECTOR_COUNT:
        tarn_hal_sdmmc_get_card_info(&info);
        *static_cast<LBA_t*>(buff) = info.logical_block_count;
        return RES_OK;
    case GET_SECTOR_SIZE:
        tarn_hal_sdmmc_get_card_info(&info);
        *static_cast<WORD*>(buff) = static_cast<WORD>(info.logical_block_size);
        return RES_OK;
    case GET_BLOCK_SIZE:
        // FatFs reads this as the erase-block size in sectors.
        tarn_hal_sdmmc_get_card_info(&info);
        *static_cast<DWORD*>(buff) = info.logical_block_size;
        return RES_OK;
    default:
        return RES_PARERR;
    }
}

} // namespace

extern "C" const Diskio_drvTypeDef sd_fatfs_driver = {
    driver_initialize,
    driver_status,
    driver_read,
    driver_write,
    driver_ioctl,
};
