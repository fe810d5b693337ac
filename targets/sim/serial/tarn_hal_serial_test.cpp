#include <tarn_hal/tarn_hal.h>

#include <gtest/gtest.h>

TEST(SerialBaud, Placeholder) {
}
