#include "dfu_file.h"

#include <toolbox/crc32_calc.h>
#include <tarn/core/check.h>
#include <tarn/core/log.h>
#include <tarn_hal/tarn_hal_flash.h>

#include <stdlib.h>
#include <string.h>

#define TAG "DfuFile"

static_assert(sizeof(DfuPrefix) == 11, "DfuSe prefix is 11 bytes");
static_assert(sizeof(TargetPrefix) == 274, "DfuSe target prefix is 274 bytes");
static_assert(sizeof(ImageElementHeader) == 8, "DfuSe element header is 8 bytes");
static_assert(sizeof(DfuSuffix) == 16, "DFU suffix is 16 bytes");

namespace {

// The highest page the 8-bit page numbers of the flash layer can name.
constexpr uint64_t kLastAddressablePage = 255;

void report_progress(const DfuUpdateTask* task, uint8_t progress) {
    if(task->progress_cb != NULL) task->progress_cb(progress, task->context);
}

enum class ReadResult { Complete, EndOfFile, Failed };

// A read shorter than asked is the end of the walk only when it stopped at the end
// of the file; anywhere else the card failed us.
ReadResult read_record(File* file, void* record, size_t size) {
    size_t read = storage_file_read(file, record, size);
    if(read == size) return ReadResult::Complete;
    if(storage_file_get_error(file) == FSE_OK && storage_file_tell(file) == storage_file_size(file)) {
        return ReadResult::EndOfFile;
    }
    return ReadResult::Failed;
}

// Moves forward over `size` bytes; false when the file does not hold them.
bool skip_forward(File* file, uint32_t size) {
    uint64_t target = storage_file_tell(file) + (uint64_t)size;
    if(target > storage_file_size(file)) return false;
    return storage_file_seek(file, size, false) && storage_file_tell(file) == target;
}

// The callback is asked about the first and the last byte. An address that does
// not fit size_t (only possible on a 32-bit chip) lies beyond any flash.
bool callback_accepts(DfuAddressValidationCb address_cb, uint64_t first, uint64_t last) {
    if(last > (uint64_t)SIZE_MAX) return false;
    return address_cb((size_t)first) && address_cb((size_t)last);
}

// Where the image ends: the size the prefix declares, and never past the suffix.
// Targets and elements must lie wholly before it, or the suffix (or bytes the
// prefix does not count) would be taken for firmware.
bool read_image_end(File* file, uint64_t* image_end) {
    const uint64_t file_size = storage_file_size(file);
    if(file_size < sizeof(DfuPrefix) + DFU_SUFFIX_LENGTH) return false;
    DfuPrefix prefix;
    if(!storage_file_seek(file, 0, true)) return false;
    if(storage_file_read(file, &prefix, sizeof(prefix)) != sizeof(prefix)) return false;
    const uint64_t declared = sizeof(DfuPrefix) > prefix.DFUImageSize ? sizeof(DfuPrefix) : prefix.DFUImageSize;
    *image_end = declared < file_size - DFU_SUFFIX_LENGTH ? declared : file_size - DFU_SUFFIX_LENGTH;
    return true;
}

enum class Room { Fits, AtEnd, Crosses };

// Whether `size` more bytes from the current position stay inside the image.
Room room_for(File* file, uint64_t image_end, uint64_t size) {
    const uint64_t position = storage_file_tell(file);
    if(position == image_end) return Room::AtEnd;
    return position + size <= image_end ? Room::Fits : Room::Crosses;
}

} // namespace

extern "C" bool dfu_file_validate_crc(File* dfuf, const DfuPageTaskProgressCb progress_cb, void* context) {
    tarn_check(dfuf != NULL);
    // Over the whole file, dwCRC included, the register ends at all ones exactly when
    // dwCRC holds the suffix CRC of the bytes before it.
    return crc32_calc_file(dfuf, progress_cb, context) == 0xFFFFFFFFU;
}

extern "C" uint8_t dfu_file_validate_headers(File* dfuf, const DfuValidationParams* reference) {
    tarn_assert(reference != NULL);
    tarn_check(dfuf != NULL);
    if(!storage_file_is_open(dfuf) || !storage_file_seek(dfuf, 0, true)) return 0;

    const uint64_t file_size = storage_file_size(dfuf);
    if(file_size < sizeof(DfuPrefix) + DFU_SUFFIX_LENGTH) return 0;

    DfuPrefix prefix;
    if(storage_file_read(dfuf, &prefix, sizeof(prefix)) != sizeof(prefix)) return 0;
    if(memcmp(prefix.szSignature, DFU_SIGNATURE, sizeof(prefix.szSignature)) != 0) return 0;
    if(prefix.bVersion != 1) return 0;
    if((uint64_t)prefix.DFUImageSize != file_size - DFU_SUFFIX_LENGTH) return 0;

    DfuSuffix suffix;
    if(file_size - DFU_SUFFIX_LENGTH > UINT32_MAX) return 0;
    if(!storage_file_seek(dfuf, (uint32_t)(file_size - DFU_SUFFIX_LENGTH), true)) return 0;
    if(storage_file_read(dfuf, &suffix, sizeof(suffix)) != sizeof(suffix)) return 0;
    if(suffix.bLength != DFU_SUFFIX_LENGTH) return 0;
    if(suffix.bcdDFU != DFU_BCD_DFU) return 0;
    if(suffix.idVendor != reference->vendor) return 0;
    if(suffix.idProduct != reference->product) return 0;
    if(suffix.bcdDevice != reference->device) return 0;
    return prefix.bTargets;
}

extern "C" size_t dfu_file_writable_end(void) {
    const uint64_t base = tarn_hal_flash_get_base();
    const uint64_t free_end = tarn_hal_flash_get_free_end_address();
    const uint64_t pages_end = base + (kLastAddressablePage + 1) * tarn_hal_flash_get_page_size();
    return (size_t)(free_end < pages_end ? free_end : pages_end);
}

namespace {

DfuUpdateBlockResult perform_element(
    const DfuUpdateTask* task, File* dfuf, const ImageElementHeader* header, DfuWalkFault* fault) {
    tarn_assert(task != NULL);
    tarn_assert(header != NULL);
    tarn_check(dfuf != NULL);
    report_progress(task, 0);

    const uint32_t address = header->dwElementAddress;
    const uint32_t size = header->dwElementSize;
    const size_t page_size = tarn_hal_flash_get_page_size();
    if((address & (page_size - 1)) != 0) {
        *fault = DfuWalkFaultUnaligned;
        return UpdateBlockResult_Failed;
    }
    if(size == 0) return UpdateBlockResult_OK;

    // 64 bits throughout: address + size can pass 4 GiB.
    const uint64_t base = tarn_hal_flash_get_base();
    const uint64_t free_end = tarn_hal_flash_get_free_end_address();
    const uint64_t first = address;
    const uint64_t end = first + size;
    const bool wholly_outside = end <= base || first >= free_end;

    const bool refused =
        task->address_cb != NULL ? !callback_accepts(task->address_cb, first, end - 1) : wholly_outside;
    if(refused) {
        // Skipping is for elements meant for other memories; anything that touches the
        // flash, or any element when nobody said it may be skipped, must not vanish.
        if(!wholly_outside || task->address_cb == NULL) {
            TARN_LOG_E(TAG, "Element at 0x%08lX, size %lu lies outside the writable flash", (unsigned long)address,
                (unsigned long)size);
            *fault = DfuWalkFaultAddressRefused;
            return UpdateBlockResult_Failed;
        }
        if(!skip_forward(dfuf, size)) {
            *fault = DfuWalkFaultRead;
            return UpdateBlockResult_Failed;
        }
        report_progress(task, 100);
        TARN_LOG_W(TAG, "Update task address callback failed for element at 0x%08lX, size %lu, skipping",
            (unsigned long)address, (unsigned long)size);
        return UpdateBlockResult_Skipped;
    }
    if(first < base || end > dfu_file_writable_end()) {
        TARN_LOG_E(TAG, "Element at 0x%08lX, size %lu does not fit the flash pages 0 to 255", (unsigned long)address,
            (unsigned long)size);
        *fault = DfuWalkFaultNotWritable;
        return UpdateBlockResult_Failed;
    }

    uint8_t* block = static_cast<uint8_t*>(malloc(page_size));
    TARN_LOG_D(TAG, "Processing update element at 0x%08lX, size %lu", (unsigned long)address, (unsigned long)size);
    uint64_t offset = 0;
    while(offset < size) {
        const size_t to_read = (size - offset) < page_size ? (size_t)(size - offset) : page_size;
        if(storage_file_read(dfuf, block, to_read) != to_read) {
            *fault = DfuWalkFaultRead;
            break;
        }
        const int16_t page = tarn_hal_flash_get_page_number((size_t)(first + offset));
        if(page < 0 || (uint64_t)page > kLastAddressablePage) {
            *fault = DfuWalkFaultNotWritable;
            break;
        }
        if(!task->task_cb((uint8_t)page, block, (uint16_t)to_read)) {
            *fault = DfuWalkFaultBlockRefused;
            break;
        }
        offset += to_read;
        report_progress(task, (uint8_t)(offset * 100 / size));
    }
    free(block);
    return offset == size ? UpdateBlockResult_OK : UpdateBlockResult_Failed;
}

// The walk; `report` says why it failed.
bool process_targets(const DfuUpdateTask* task, File* dfuf, const uint8_t n_targets, DfuWalkReport* report) {
    tarn_assert(task != NULL);
    tarn_check(dfuf != NULL);
    uint64_t image_end = 0;
    report->fault = DfuWalkFaultRead;
    if(!read_image_end(dfuf, &image_end)) return false;
    if(!storage_file_seek(dfuf, sizeof(DfuPrefix), true)) return false;
    report->fault = DfuWalkFaultNone;

    for(uint8_t target = 0; target < n_targets; target++) {
        // Fewer targets or elements than announced end the walk where the image ends.
        Room room = room_for(dfuf, image_end, sizeof(TargetPrefix));
        if(room == Room::AtEnd) return true;
        if(room == Room::Crosses) {
            TARN_LOG_E(TAG, "Target %u runs past the end of the image", (unsigned)target);
            report->fault = DfuWalkFaultPastImage;
            return false;
        }
        TargetPrefix target_prefix;
        ReadResult read = read_record(dfuf, &target_prefix, sizeof(target_prefix));
        if(read == ReadResult::Failed) report->fault = DfuWalkFaultRead;
        if(read != ReadResult::Complete) return read == ReadResult::EndOfFile;
        for(uint32_t element = 0; element < target_prefix.dwNbElements; element++) {
            report->element = ImageElementHeader{0, 0};
            room = room_for(dfuf, image_end, sizeof(ImageElementHeader));
            if(room == Room::AtEnd) return true;
            if(room == Room::Crosses) {
                TARN_LOG_E(TAG, "Element header of target %u runs past the end of the image", (unsigned)target);
                report->fault = DfuWalkFaultPastImage;
                return false;
            }
            ImageElementHeader header;
            read = read_record(dfuf, &header, sizeof(header));
            if(read == ReadResult::Failed) report->fault = DfuWalkFaultRead;
            if(read != ReadResult::Complete) return read == ReadResult::EndOfFile;
            report->element = header;
            if(storage_file_tell(dfuf) + (uint64_t)header.dwElementSize > image_end) {
                TARN_LOG_E(TAG, "Element at 0x%08lX, size %lu runs past the end of the image",
                    (unsigned long)header.dwElementAddress, (unsigned long)header.dwElementSize);
                report->fault = DfuWalkFaultPastImage;
                return false;
            }
            if(perform_element(task, dfuf, &header, &report->fault) == UpdateBlockResult_Failed) return false;
        }
    }
    return true;
}

} // namespace

extern "C" DfuUpdateBlockResult dfu_file_perform_task_for_update_pages(
    const DfuUpdateTask* task, File* dfuf, const ImageElementHeader* header) {
    DfuWalkFault fault = DfuWalkFaultNone;
    return perform_element(task, dfuf, header, &fault);
}

extern "C" bool dfu_file_process_targets(const DfuUpdateTask* task, File* dfuf, const uint8_t n_targets) {
    DfuWalkReport report = {};
    return process_targets(task, dfuf, n_targets, &report);
}

extern "C" bool dfu_file_process_targets_reporting(
    const DfuUpdateTask* task, File* dfuf, const uint8_t n_targets, DfuWalkReport* report) {
    tarn_assert(report != NULL);
    *report = DfuWalkReport{};
    const bool walked = process_targets(task, dfuf, n_targets, report);
    if(walked) *report = DfuWalkReport{};
    return walked;
}
