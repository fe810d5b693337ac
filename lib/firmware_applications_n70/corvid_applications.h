/**
 * @file corvid_applications.h
 * The service table: the threads the image starts at boot, in start order.
 */
#pragma once

// The entry type and the table's declaration belong to the core start, which walks the
// table; this library defines the table and links every service in it.
#include <tarn/corvid.h>
