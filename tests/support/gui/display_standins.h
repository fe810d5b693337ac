// Stand-ins for the records the GUI opens: "power", "front_display" and "back_display". They
// keep a host copy of every frame the GUI hands to front_display_draw and back_display_draw, so
// tests read what the displays would show. Host only; link them instead of the real services.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace corvid::testing {

inline constexpr int kFrontWidth = 72;
inline constexpr int kFrontHeight = 16;
inline constexpr int kBackWidth = 160;
inline constexpr int kBackHeight = 80;

// Frames as the display services received them, oldest first (host memory).
struct DisplayCapture {
    std::vector<std::vector<uint8_t>> front; // 72 x 16 RGB888, blue, green, red
    std::vector<std::vector<uint8_t>> back;  // 160 x 80 L8
    void clear() {
        front.clear();
        back.clear();
    }
};

// The frames of the running (or last) system. Cleared by start_display_standins.
DisplayCapture& display_capture();

// Inside a booted system: publishes the three records. Call before the GUI starts.
void start_display_standins();

} // namespace corvid::testing
