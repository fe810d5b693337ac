/**
 * @file storage_sd_api.h
 * What the SD information request reports about a volume and its card.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    FST_UNKNOWN = 0,
    FST_FAT12 = 1,
    FST_FAT16 = 2,
    FST_FAT32 = 3,
    FST_EXFAT = 4,
};
typedef uint8_t SDFsType;

#define SD_LABEL_LENGTH 34

typedef struct {
    SDFsType fs_type;
    uint32_t kb_total;           /**< data area in KiB, a whole multiple of 512 KiB */
    uint32_t kb_free;            /**< free space in KiB, a whole multiple of 512 KiB */
    uint16_t cluster_size;       /**< sectors per cluster */
    uint16_t sector_size;        /**< bytes per sector, always 512 */
    char label[SD_LABEL_LENGTH]; /**< volume label, NUL-terminated */

    /* Identity of the card, from its identification register. */
    uint8_t manufacturer_id;
    char oem_id[3];
    char product_name[6];
    uint8_t product_revision_major;
    uint8_t product_revision_minor;
    uint32_t product_serial_number;
    uint8_t manufacturing_month;
    uint16_t manufacturing_year;
} SDInfo;

#ifdef __cplusplus
}
#endif
