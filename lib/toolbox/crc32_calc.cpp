#include "crc32_calc.h"

#include <tarn/tarn.h>

// A 16-entry nibble table (64 bytes) instead of the usual 256 entries: the flash
// image is small and the speed is ample for the file sizes checked.
static const uint32_t crc32_nibble_table[16] = {
    0x00000000,
    0x1DB71064,
    0x3B6E20C8,
    0x26D930AC,
    0x76DC4190,
    0x6B6B51F4,
    0x4DB26158,
    0x5005713C,
    0xEDB88320,
    0xF00F9344,
    0xD6D6A3E8,
    0xCB61B38C,
    0x9B64C2B0,
    0x86D3D2D4,
    0xA00AE278,
    0xBDBDF21C,
};

#define CRC32_FILE_BLOCK 512U

uint32_t crc32_calc_buffer(uint32_t crc, const void* buffer, size_t size) {
    const uint8_t* bytes = static_cast<const uint8_t*>(buffer);
    uint32_t reg = ~crc;
    for(size_t i = 0; i < size; i++) {
        reg ^= bytes[i];
        reg = (reg >> 4) ^ crc32_nibble_table[reg & 0x0F];
        reg = (reg >> 4) ^ crc32_nibble_table[reg & 0x0F];
    }
    return ~reg;
}

uint32_t crc32_calc_file(File* file, const FileCrcProgressCb progress_cb, void* context) {
    tarn_check(storage_file_is_open(file));
    tarn_check(storage_file_seek(file, 0, true));

    const uint64_t file_size = storage_file_size(file);
    uint8_t* block = static_cast<uint8_t*>(malloc(CRC32_FILE_BLOCK));
    uint32_t crc = 0;
    uint64_t counted = 0;
    while(counted < file_size) {
        const size_t read = storage_file_read(file, block, CRC32_FILE_BLOCK);
        if(read == 0) break;
        counted += read;
        if(progress_cb && (counted % CRC32_FILE_BLOCK) == 0) {
            // 64-bit product: a file above 42 MiB would overflow 32 bits.
            progress_cb(static_cast<uint8_t>(counted * 100 / file_size), context);
        }
        crc = crc32_calc_buffer(crc, block, read);
    }
    free(block);
    return crc;
}
