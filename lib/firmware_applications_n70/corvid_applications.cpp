#include "corvid_applications.h"

/*
 * Services in start order. Each runs at the default priority and finds the
 * others through records, so the order only decides who is created first.
 * An entry joins the table when its service exists.
 */
extern "C" const CorvidInternalApplication CORVID_SERVICES[] = {
};

extern "C" const size_t CORVID_SERVICES_COUNT = sizeof(CORVID_SERVICES) / sizeof(CorvidInternalApplication);
