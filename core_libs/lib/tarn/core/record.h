#pragma once

// Records: the service directory. A service publishes its handle under a fixed
// name; any thread opens it by name and waits until it has been published, so
// services may come up in any order. Thread context only.

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

// Bit of a record's event flag that is set once the record was created.
#define TARN_RECORD_FLAG_READY (0x1UL)

// Creates the registry; called once per boot by tarn_init.
void tarn_record_init(void);

// Publishes `data` (not null) under `name`. The name must stay valid for ever
// (a string literal) and must not have been created before.
void tarn_record_create(const char* name, void* data);

// Removes a created record that nobody holds and returns true; returns false
// and changes nothing while it is held. The name may be created again later.
bool tarn_record_destroy(const char* name);

// Whether `name` has been created.
bool tarn_record_exists(const char* name);

// Returns the handle published under `name`, waiting without limit until it is
// created. Every open must be matched by one close.
void* tarn_record_open(const char* name);

// Gives back one open of `name`.
void tarn_record_close(const char* name);

#ifdef __cplusplus
}
#endif
