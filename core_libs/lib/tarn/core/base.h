/**
 * @file base.h
 * Types shared by every core module: status codes, wait values and flag results.
 */
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#ifndef TARN_NORETURN
#define TARN_NORETURN __attribute__((__noreturn__))
#endif

#ifndef TARN_WARN_UNUSED
#define TARN_WARN_UNUSED __attribute__((__warn_unused_result__))
#endif

#ifndef TARN_PRINTF_FORMAT
#define TARN_PRINTF_FORMAT(format_index, first_arg) __attribute__((__format__(__printf__, format_index, first_arg)))
#endif

#ifndef COUNT_OF
#define COUNT_OF(x) (sizeof(x) / sizeof((x)[0]))
#endif

/** Time-out in kernel ticks; TarnWaitForever means no limit. */
typedef enum {
    TarnWaitForever = 0xFFFFFFFFU,
} TarnWait;

/** Options and error results of thread flags and event flags. */
typedef enum {
    TarnFlagWaitAny = 0x00000000U, /**< wait for any of the flags */
    TarnFlagWaitAll = 0x00000001U, /**< wait for all of the flags */
    TarnFlagNoClear = 0x00000002U, /**< leave the flags set on return */

    TarnFlagError = 0x80000000U, /**< error bit of a result */
    TarnFlagErrorUnknown = 0xFFFFFFFFU,
    TarnFlagErrorTimeout = 0xFFFFFFFEU,
    TarnFlagErrorResource = 0xFFFFFFFDU,
    TarnFlagErrorParameter = 0xFFFFFFFCU,
    TarnFlagErrorISR = 0xFFFFFFFAU,
} TarnFlag;

/** Result of core operations: 0 is success, negative values are errors. */
typedef enum {
    TarnStatusOk = 0,
    TarnStatusError = -1,
    TarnStatusErrorTimeout = -2,
    TarnStatusErrorResource = -3,
    TarnStatusErrorParameter = -4,
    TarnStatusErrorNoMemory = -5,
    TarnStatusErrorISR = -6,
    TarnStatusReserved = 0x7FFFFFFF,
} TarnStatus;

#ifdef __cplusplus
}
#endif
