/* OS layer types of the host build: handles to host threading objects (see lv_os_test.cpp). */
#ifndef LV_OS_TEST_H
#define LV_OS_TEST_H

typedef struct {
    void* impl;
} lv_thread_t;

typedef struct {
    void* impl;
} lv_mutex_t;

typedef struct {
    void* impl;
} lv_thread_sync_t;

#endif
