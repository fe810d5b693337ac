/**
 * @file storage_path.h
 * When two paths name one file on the card.
 *
 * The card's file systems ignore letter case (code page 437, the names' encoding),
 * treat runs of "/" or "\" as one separator and drop dots and blanks at the end of
 * every name, and they end a path at its first control byte. So "/ext/A", "/ext/a",
 * "/ext//a", "/ext/a." and "/ext/a\x01" are one file, and the service's open-file
 * rules must see them as one.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** The byte that `c` compares as: its upper-case form where code page 437 has one. */
uint8_t storage_path_fold_char(uint8_t c);

/** True when both paths resolve to the same file or directory. */
bool storage_path_same_file(const char* path1, const char* path2);

#ifdef __cplusplus
}
#endif
