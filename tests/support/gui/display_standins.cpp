#include "display_standins.h"

#include <gui/gui_display_api.h>
#include <tarn/tarn.h>
#include <tarn_test.h>

#include <cstring>

// The stand-in records: just enough state to tell them apart.
struct Power {
    uint32_t unused;
};
struct FrontDisplaySrv {
    uint32_t draws;
};
struct BackDisplaySrv {
    uint32_t draws;
};

namespace corvid::testing {

DisplayCapture& display_capture() {
    static DisplayCapture capture;
    return capture;
}

void start_display_standins() {
    {
        sim::HostAllocScope host;
        display_capture().clear();
    }
    tarn_record_create(RECORD_POWER, calloc(1, sizeof(Power)));
    tarn_record_create(RECORD_FRONT_DISPLAY, calloc(1, sizeof(FrontDisplaySrv)));
    tarn_record_create(RECORD_BACK_DISPLAY, calloc(1, sizeof(BackDisplaySrv)));
}

} // namespace corvid::testing

extern "C" void front_display_draw(FrontDisplaySrv* instance, const uint8_t* frame_buffer) {
    tarn_check(instance && frame_buffer);
    instance->draws++;
    sim::HostAllocScope host;
    corvid::testing::display_capture().front.emplace_back(
        frame_buffer, frame_buffer + corvid::testing::kFrontWidth * corvid::testing::kFrontHeight * 3);
}

extern "C" void back_display_draw(BackDisplaySrv* instance, const uint8_t* data) {
    tarn_check(instance && data);
    instance->draws++;
    sim::HostAllocScope host;
    corvid::testing::display_capture().back.emplace_back(
        data, data + corvid::testing::kBackWidth * corvid::testing::kBackHeight);
}

extern "C" size_t back_display_get_width(void) {
    return corvid::testing::kBackWidth;
}

extern "C" size_t back_display_get_height(void) {
    return corvid::testing::kBackHeight;
}
