// Error codes, their texts, and how the SD back end maps FatFs results to them.

#include <gtest/gtest.h>

#include <ff.h>

#include "filesystem_api_defines.h"
#include "storage.h"
#include "storages/storage_ext.h"

namespace {

// Both lookup functions must give the same text for every code. Values outside the known codes,
// such as 10 and 255, fall back to "unknown error".
TEST(StorageErrorText, EveryCodeHasItsFixedText) {
    const struct {
        FS_Error code;
        const char* text;
    } cases[] = {
        {FSE_OK, "OK"},
        {FSE_NOT_READY, "filesystem not ready"},
        {FSE_EXIST, "file/dir already exist"},
        {FSE_NOT_EXIST, "file/dir not exist"},
        {FSE_INVALID_PARAMETER, "invalid parameter"},
        {FSE_DENIED, "access denied"},
        {FSE_INVALID_NAME, "invalid name/path"},
        {FSE_INTERNAL, "internal error"},
        {FSE_NOT_IMPLEMENTED, "function not implemented"},
        {FSE_ALREADY_OPEN, "file is already open"},
        {10, "unknown error"},
        {255, "unknown error"},
    };
    for(const auto& c : cases) {
        EXPECT_STREQ(filesystem_api_error_get_desc(c.code), c.text) << int(c.code);
        EXPECT_STREQ(storage_error_get_desc(c.code), c.text) << int(c.code);
    }
}

TEST(StorageErrorText, DirectoryFlag) {
    // Aggregate order is flags, then size.
    FileInfo dir = {FSF_DIRECTORY, 0};
    FileInfo file = {0, 12};
    EXPECT_TRUE(file_info_is_dir(&dir));
    EXPECT_FALSE(file_info_is_dir(&file));
}

// The table is indexed by the FRESULT value, so each row must sit at its result's position.
TEST(StorageExtParseError, MapsEveryFatFsResult) {
    const FS_Error expected[] = {
        FSE_OK,                // FR_OK
        FSE_INTERNAL,          // FR_DISK_ERR
        FSE_INTERNAL,          // FR_INT_ERR
        FSE_NOT_READY,         // FR_NOT_READY
        FSE_NOT_EXIST,         // FR_NO_FILE
        FSE_NOT_EXIST,         // FR_NO_PATH
        FSE_INVALID_NAME,      // FR_INVALID_NAME
        FSE_DENIED,            // FR_DENIED
        FSE_EXIST,             // FR_EXIST
        FSE_INVALID_PARAMETER, // FR_INVALID_OBJECT
        FSE_INTERNAL,          // FR_WRITE_PROTECTED
        FSE_INTERNAL,          // FR_INVALID_DRIVE
        FSE_INTERNAL,          // FR_NOT_ENABLED
        FSE_NOT_EXIST,         // FR_NO_FILESYSTEM
        FSE_INTERNAL,          // FR_MKFS_ABORTED
        FSE_INTERNAL,          // FR_TIMEOUT
        FSE_INTERNAL,          // FR_LOCKED
        FSE_INTERNAL,          // FR_NOT_ENOUGH_CORE
        FSE_INTERNAL,          // FR_TOO_MANY_OPEN_FILES
        FSE_INVALID_PARAMETER, // FR_INVALID_PARAMETER
    };
    // Pins the last value at 19, so the 20 rows stay matched to FR_OK through
    // FR_INVALID_PARAMETER.
    static_assert(FR_INVALID_PARAMETER == 19);
    for(int result = FR_OK; result <= FR_INVALID_PARAMETER; result++) {
        EXPECT_EQ(storage_ext_parse_error(result), expected[result]) << "FRESULT " << result;
    }
    // Values past the end of the table, and negative values, map to FSE_INTERNAL.
    EXPECT_EQ(storage_ext_parse_error(20), FSE_INTERNAL);
    EXPECT_EQ(storage_ext_parse_error(-1), FSE_INTERNAL);
}

} // namespace
