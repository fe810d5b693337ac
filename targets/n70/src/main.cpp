/*
 * The image's start: `main` brings up the core runtime and the early hardware,
 * creates the "Init" thread and starts the scheduler; "Init" finishes the
 * hardware, attaches the log to the console port, starts the services and
 * stays on as the thread reaper.
 *
 * The simulator builds this same file (with `main` renamed), so a simulated
 * boot runs exactly this code.
 */
#include <tarn/corvid.h>
#include <tarn/tarn.h>
#include <tarn_hal/tarn_hal.h>

#define INIT_THREAD_NAME "Init"
#define INIT_THREAD_STACK_SIZE 4096
#define LOG_SERIAL_BAUD_RATE 230400

int32_t init_task(void* context) {
    (void)context;
    tarn_hal_init();
    // Lines logged before this point had no handler and are gone.
    tarn_hal_serial_control_set_logging_config(TarnHalSerialIdUsart6, LOG_SERIAL_BAUD_RATE);
    corvid_init();
    tarn_background();
}

int main(void) {
    tarn_init();
    tarn_hal_init_early();

    TarnThread* init_thread = tarn_thread_alloc_ex(INIT_THREAD_NAME, INIT_THREAD_STACK_SIZE, init_task, NULL);
    tarn_thread_set_priority(init_thread, TarnThreadPriorityInit);
    tarn_thread_start(init_thread);

    tarn_run();
    tarn_crash("Kernel is Dead");
}
