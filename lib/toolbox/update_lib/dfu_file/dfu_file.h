/**
 * @file dfu_file.h
 * The main firmware's DfuSe file (ST's multi-element DFU format with the DFU 1.1
 * suffix): CRC check, header check, and the walk that hands every image element
 * to a callback page by page with its internal-flash page number.
 *
 * Order of use: dfu_file_validate_crc, dfu_file_validate_headers (its result is the
 * target count), then dfu_file_process_targets as often as needed (each walk seeks
 * to the first target itself, so walks can follow one another on one open file).
 *
 * The walk, element by element (dfu_file_perform_task_for_update_pages):
 * - The element must start on a flash page boundary, else it fails.
 * - An element of size 0 succeeds with nothing handed over.
 * - The address callback, when given, is asked about the element's first byte and
 *   its last byte (address + size - 1). It says whether that address may be
 *   written; the walk itself computes in 64 bits, so it is never asked about a
 *   wrapped address.
 * - An element that the callback refuses and that lies wholly outside the internal
 *   flash is skipped, with a warning: both walks skip it alike. A refused element
 *   that overlaps the flash fails.
 * - Whatever the callback says, an element must fit the flash (address >= base and
 *   address + size <= free end address) and stay within pages 0 to 255 (the page
 *   numbers are 8 bits wide): an element that overlaps the flash without fitting, or
 *   that reaches page 256 or above, fails. So does an element wholly outside the
 *   flash when no callback is given.
 * - Each block is at most one page; the task callback refusing a block, or a read
 *   shorter than the block, fails the element.
 * A failed element fails the walk. A failed seek or a short read of a target prefix
 * or element header fails the walk too, except a short read that ends at the end of
 * the file: a target or element count larger than what the file holds ends the
 * walk there, successfully.
 */
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include <storage/storage.h>

#ifdef __cplusplus
extern "C" {
#endif

#define DFU_SIGNATURE "DfuSe"
#define DFU_SUFFIX_LENGTH 16U
#define DFU_BCD_DFU 0x011AU

typedef struct __attribute__((packed)) {
    char szSignature[5];   /**< "DfuSe" */
    uint8_t bVersion;      /**< 1 */
    uint32_t DFUImageSize; /**< file size minus the suffix */
    uint8_t bTargets;
} DfuPrefix;

typedef struct __attribute__((packed)) {
    char szSignature[6]; /**< "Target" */
    uint8_t bAlternateSetting;
    uint8_t bTargetNamed;
    uint8_t _pad[3];
    char szTargetName[255];
    uint32_t dwTargetSize;
    uint32_t dwNbElements;
} TargetPrefix;

typedef struct __attribute__((packed)) {
    uint32_t dwElementAddress; /**< absolute flash address of the first byte */
    uint32_t dwElementSize;    /**< bytes of data that follow */
} ImageElementHeader;

typedef struct __attribute__((packed)) {
    uint16_t bcdDevice;
    uint16_t idProduct;
    uint16_t idVendor;
    uint16_t bcdDFU; /**< 0x011A */
    uint8_t ucDfuSignature_U;
    uint8_t ucDfuSignature_F;
    uint8_t ucDfuSignature_D;
    uint8_t bLength; /**< 16 */
    uint32_t dwCRC;
} DfuSuffix;

/** The identifiers the suffix must carry. */
typedef struct {
    uint16_t vendor;
    uint16_t product;
    uint16_t device;
} DfuValidationParams;

typedef enum {
    UpdateBlockResult_Unknown = 0,
    UpdateBlockResult_OK = 1,
    UpdateBlockResult_Skipped = 2,
    UpdateBlockResult_Failed = 3,
} DfuUpdateBlockResult;

/** Handle one block (at most one page) for flash page `page`; false stops the element. */
typedef bool (*DfuPageTaskCb)(uint8_t page, const uint8_t* update_block, uint16_t update_block_len);
/** Progress in percent, with the task's context. */
typedef void (*DfuPageTaskProgressCb)(const uint8_t progress, void* context);
/** Whether the byte at `address` may be written. */
typedef bool (*DfuAddressValidationCb)(size_t address);

typedef struct {
    DfuPageTaskCb task_cb;
    DfuPageTaskProgressCb progress_cb;
    DfuAddressValidationCb address_cb; /**< may be null */
    void* context;                     /**< for progress_cb */
} DfuUpdateTask;

/** CRC-32 over the whole file, suffix included, equals 0xFFFFFFFF (the suffix's dwCRC holds). */
bool dfu_file_validate_crc(File* dfuf, const DfuPageTaskProgressCb progress_cb, void* context);

/** Checks prefix and suffix against `reference`; the number of targets, 0 when invalid. */
uint8_t dfu_file_validate_headers(File* dfuf, const DfuValidationParams* reference);

/** Walks `n_targets` targets and their elements (see the file comment); false when one fails. */
bool dfu_file_process_targets(const DfuUpdateTask* task, File* dfuf, const uint8_t n_targets);

/** Why a walk failed. */
typedef enum {
    DfuWalkFaultNone = 0,
    DfuWalkFaultUnaligned,      /**< an element does not start on a flash page boundary */
    DfuWalkFaultAddressRefused, /**< the address callback refused an element that touches the flash */
    DfuWalkFaultNotWritable,    /**< an element leaves the flash base .. dfu_file_writable_end() */
    DfuWalkFaultPastImage,      /**< a target, an element header or an element runs past the image's end */
    DfuWalkFaultBlockRefused,   /**< the task callback refused a block */
    DfuWalkFaultRead,           /**< the file could not be read or positioned */
} DfuWalkFault;

typedef struct {
    DfuWalkFault fault;
    /** The element that failed; zero when the fault is not about an element. */
    ImageElementHeader element;
} DfuWalkReport;

/** dfu_file_process_targets, also saying in `report` why the walk failed. */
bool dfu_file_process_targets_reporting(
    const DfuUpdateTask* task, File* dfuf, const uint8_t n_targets, DfuWalkReport* report);

/**
 * The end (exclusive) of the flash a walk can write: the flash's free end, or the end
 * of page 255 (the walk's page numbers are 8 bits), whichever comes first. Elements
 * must lie between the flash base and this address.
 */
size_t dfu_file_writable_end(void);

/** One element, the file positioned at its first data byte (see the file comment). */
DfuUpdateBlockResult dfu_file_perform_task_for_update_pages(
    const DfuUpdateTask* task, File* dfuf, const ImageElementHeader* header);

#ifdef __cplusplus
}
#endif
