#include "fatfs.h"

#include <ff.h>
#include <tarn/core/check.h>

#include "ff_gen_drv.h"
#include "sd_diskio.h"

// Both volumes are partitions of physical drive 0, the SD card.
PARTITION VolToPart[FF_VOLUMES] = {
    {0, 1}, // "0:/": partition 1, the backup storage
    {0, 2}, // "1:/": partition 2, the main storage
};

// The board has no clock that survives power-off, so every entry gets one fixed
// stamp: 2024-02-23 00:00:00.
extern "C" DWORD get_fattime(void) {
    return (DWORD)(2024 - 1980) << 25 | (DWORD)2 << 21 | (DWORD)23 << 16;
}

extern "C" void fatfs_init(char* path, size_t logical_unit_number) {
    // Two volumes, two slots: a third registration is a fault of the caller.
    tarn_check(FATFS_LinkDriverEx(&sd_fatfs_driver, path, static_cast<uint8_t>(logical_unit_number)) == 0);
}
