/**
 * @file tarn_hal_tim.h
 * The two timers that run the front matrix's scan: TIM5 (the scan-line clock, whose
 * update event is its trigger output and DMA trigger input 46) and TIM8 (the LED
 * drivers' grey-scale clock, a burst started by each TIM5 update). Timers count the
 * 160 MHz kernel clock divided by the prescaler.
 *
 * TIM5's interrupt calls TIM5_IRQHandler, which its user defines. Thread context,
 * except the compare flag and interrupt operations, which are interrupt safe.
 */
#pragma once

#include <tarn_hal/tarn_hal_gpio.h>

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    TarnHalTim5 = 5,
    TarnHalTim8 = 8,
} TarnHalTim;

/** DMA trigger input of TIM5's trigger output. */
#define TARN_HAL_TIM5_TRGO_DMA_TRIGGER 46U

typedef struct {
    uint32_t prescaler;      /**< divider of the 160 MHz clock (1 .. 65536) */
    uint32_t period;         /**< counts per cycle (the auto-reload value + 1) */
    bool preload;            /**< period changes take effect at the next update */
    bool trgo_on_update;     /**< the update event is the trigger output */
    bool one_pulse;          /**< stop after one cycle (with the repetition counter: a burst) */
    uint32_t repetition;     /**< advanced timers: cycles per burst - 1 */
    bool slave_trigger_tim5; /**< each TIM5 trigger output starts the counter */
} TarnHalTimConfig;

typedef enum {
    TarnHalTimOutputModeToggle = 0,
    TarnHalTimOutputModePwm1 = 1,
} TarnHalTimOutputMode;

typedef struct {
    uint32_t channel; /**< 1 .. 4 */
    TarnHalTimOutputMode mode;
    uint32_t compare;
    bool active_low;
    bool complementary; /**< drive the complementary output (advanced timers) */
    const GpioPin* pin; /**< NULL: the channel is used only for its flag and interrupt */
} TarnHalTimOutput;

/** Clock on, counter stopped and programmed. */
void tarn_hal_tim_init(TarnHalTim tim, const TarnHalTimConfig* config);
void tarn_hal_tim_output_init(TarnHalTim tim, const TarnHalTimOutput* output);
/** The counter runs (a slave timer waits for its trigger). */
void tarn_hal_tim_start(TarnHalTim tim);
/** Peripheral reset, clock off, pins back to inputs, its interrupt disabled. */
void tarn_hal_tim_deinit(TarnHalTim tim);

/** TIM5's interrupt at an NVIC priority (0 is the most urgent). */
void tarn_hal_tim_interrupt_enable(TarnHalTim tim, uint8_t nvic_priority);

void tarn_hal_tim_compare_clear_flag(TarnHalTim tim, uint32_t channel);
bool tarn_hal_tim_compare_is_flag_set(TarnHalTim tim, uint32_t channel);
void tarn_hal_tim_compare_set_interrupt(TarnHalTim tim, uint32_t channel, bool enabled);
bool tarn_hal_tim_compare_is_interrupt_enabled(TarnHalTim tim, uint32_t channel);

#ifdef __cplusplus
}
#endif
