/**
 * @file dsp.h
 * Signal helpers.
 */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/** First-order low-pass: alpha x previous output + (1 - alpha) x input. */
float dsp_low_pass(float input, float previous_output, float alpha);

#ifdef __cplusplus
}
#endif
