#include <corvid_sim/device.h>

/* The chip's main.cpp, built for the simulator with `main` renamed to this. */
int corvid_image_main();

namespace corvid_sim {

void run_image() {
    corvid_image_main();
}

} // namespace corvid_sim
