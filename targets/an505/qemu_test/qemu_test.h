/**
 * @file qemu_test.h
 * A small test layer for images that run on the QEMU board: named test bodies,
 * checks that report file, line and expression on the console, and a runner
 * thread whose result becomes QEMU's exit status (0 when every check held).
 */
#pragma once

#include <stdint.h>

struct QemuTest {
    const char* name;
    void (*body)(void);
    QemuTest* next;
};

/** Adds a test; tests run in the order they were added (static construction order). */
int qemu_test_add(QemuTest* test);
/** Records a failed check of the running test and prints it. */
void qemu_test_fail(const char* file, int line, const char* expression, uint32_t left, uint32_t right);
/** Prints to the console (thread context). */
void qemu_test_print(const char* text);
void qemu_test_print_u32(uint32_t value);

#define QEMU_TEST(name)                                                                                                \
    static void name##_body(void);                                                                                     \
    static QemuTest name##_test = {#name, name##_body, nullptr};                                                       \
    [[maybe_unused]] static int name##_added = qemu_test_add(&name##_test);                                            \
    static void name##_body(void)

/* A failed check ends the test body (it returns at once). */
#define CHECK(condition)                                                                                               \
    do {                                                                                                               \
        if(!(condition)) {                                                                                             \
            qemu_test_fail(__FILE__, __LINE__, #condition, 0, 0);                                                      \
            return;                                                                                                    \
        }                                                                                                              \
    } while(0)

#define CHECK_EQ(left, right)                                                                                          \
    do {                                                                                                               \
        uint32_t left_value_ = (uint32_t)(left);                                                                       \
        uint32_t right_value_ = (uint32_t)(right);                                                                     \
        if(left_value_ != right_value_) {                                                                              \
            qemu_test_fail(__FILE__, __LINE__, #left " == " #right, left_value_, right_value_);                        \
            return;                                                                                                    \
        }                                                                                                              \
    } while(0)
