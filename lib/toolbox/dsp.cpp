#include "dsp.h"

float dsp_low_pass(float input, float previous_output, float alpha) {
    return alpha * previous_output + (1.0f - alpha) * input;
}
