#include <ff.h>

#include "storage_ext.h"

extern "C" FS_Error storage_ext_parse_error(int fresult) {
    switch(fresult) {
    case FR_OK:
        return FSE_OK;
    case FR_DISK_ERR:
        return FSE_INTERNAL;
    case FR_INT_ERR:
        return FSE_INTERNAL;
    case FR_NOT_READY:
        return FSE_NOT_READY;
    case FR_NO_FILE:
        return FSE_NOT_EXIST;
    case FR_NO_PATH:
        return FSE_NOT_EXIST;
    case FR_INVALID_NAME:
        return FSE_INVALID_NAME;
    case FR_DENIED:
        return FSE_DENIED;
    case FR_EXIST:
        return FSE_EXIST;
    case FR_INVALID_OBJECT:
        return FSE_INVALID_PARAMETER;
    case FR_WRITE_PROTECTED:
        return FSE_INTERNAL;
    case FR_INVALID_DRIVE:
        return FSE_INTERNAL;
    case FR_NOT_ENABLED:
        return FSE_INTERNAL;
    case FR_NO_FILESYSTEM:
        return FSE_NOT_EXIST;
    case FR_MKFS_ABORTED:
        return FSE_INTERNAL;
    case FR_TIMEOUT:
        return FSE_INTERNAL;
    case FR_LOCKED:
        return FSE_INTERNAL;
    case FR_NOT_ENOUGH_CORE:
        return FSE_INTERNAL;
    case FR_TOO_MANY_OPEN_FILES:
        return FSE_INTERNAL;
    case FR_INVALID_PARAMETER:
        return FSE_INVALID_PARAMETER;
    default:
        return FSE_INTERNAL;
    }
}
