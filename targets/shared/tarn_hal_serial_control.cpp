/*
 * The serial control: one thread owns the six port handles, hands each port to one
 * user at a time, and keeps the log on its configured port whenever nobody else
 * holds that port. Hardware-independent (it uses only the port operations), so the
 * chip and the simulated board run this same code.
 */
#include <tarn_hal/tarn_hal_serial_control.h>

#include <tarn/core/api_lock.h>
#include <tarn/core/check.h>
#include <tarn/core/log.h>
#include <tarn/core/message_queue.h>
#include <tarn/core/thread.h>

#include <stdlib.h>

#define TARN_HAL_SERIAL_CONTROL_QUEUE_SIZE 8
#define TARN_HAL_SERIAL_CONTROL_STACK_SIZE 512
#define TARN_HAL_SERIAL_CONTROL_LOG_BAUD_MIN 9600U
#define TARN_HAL_SERIAL_CONTROL_LOG_BAUD_MAX 4000000U

typedef enum {
    TarnHalSerialControlMessageTypeStop = 0,
    TarnHalSerialControlMessageTypeAcquire = 1,
    TarnHalSerialControlMessageTypeRelease = 2,
    TarnHalSerialControlMessageTypeIsPell = 3,
    TarnHalSerialControlMessageTypeLogging = 4,
} TarnHalSerialControlMessageType;

typedef struct {
    TarnHalSerialControlMessageType type;
    TarnApiLock api_lock;
    void* input;
    void* output;
} TarnHalSerialControlMessage;

typedef struct {
    TarnHalSerialId id;
    uint32_t baud_rate;
} TarnHalSerialControlMessageInputLogging;

typedef struct {
    TarnHalSerialHandle handles[TarnHalSerialIdMax];
    TarnMessageQueue* queue;
    TarnThread* thread;
    TarnHalSerialId log_config_serial_id;
    uint32_t log_config_serial_baud_rate;
    TarnLogHandler log_handler;
    TarnHalSerialHandle* log_serial;
} TarnHalSerialControl;

static TarnHalSerialControl* tarn_hal_serial_control = NULL;

static void tarn_hal_serial_control_log_callback(const uint8_t* data, size_t size, void* context) {
    // An empty chunk is nothing to send (and the port refuses a zero-length send).
    if(size == 0) return;
    tarn_hal_serial_tx((TarnHalSerialHandle*)context, data, size, TarnWaitForever);
}

static void tarn_hal_serial_control_log_set_handle(TarnHalSerialHandle* handle) {
    TarnHalSerialControl* control = tarn_hal_serial_control;
    if(control->log_serial != NULL) {
        tarn_log_remove_handler(control->log_handler);
        tarn_hal_serial_deinit(control->log_serial);
        control->log_serial = NULL;
    }
    if(handle != NULL) {
        control->log_serial = handle;
        tarn_hal_serial_init(handle, control->log_config_serial_baud_rate);
        control->log_handler.callback = tarn_hal_serial_control_log_callback;
        control->log_handler.context = handle;
        tarn_log_add_handler(control->log_handler);
    }
}

static bool tarn_hal_serial_control_handler_stop(void* input, void* output) {
    (void)input;
    (void)output;
    return false;
}

static bool tarn_hal_serial_control_handler_acquire(void* input, void* output) {
    TarnHalSerialControl* control = tarn_hal_serial_control;
    TarnHalSerialId id = *(const TarnHalSerialId*)input;
    tarn_check(id < TarnHalSerialIdMax);
    TarnHalSerialHandle* handle = &control->handles[id];
    if(handle->in_use) {
        *(TarnHalSerialHandle**)output = NULL;
    } else {
        if(id == control->log_config_serial_id) tarn_hal_serial_control_log_set_handle(NULL);
        handle->in_use = true;
        *(TarnHalSerialHandle**)output = handle;
    }
    return true;
}

static bool tarn_hal_serial_control_handler_release(void* input, void* output) {
    (void)output;
    TarnHalSerialControl* control = tarn_hal_serial_control;
    TarnHalSerialHandle* handle = (TarnHalSerialHandle*)input;
    tarn_check(handle->in_use);
    tarn_hal_serial_deinit(handle);
    handle->in_use = false;
    if(handle->id == control->log_config_serial_id) tarn_hal_serial_control_log_set_handle(handle);
    return true;
}

static bool tarn_hal_serial_control_handler_is_pell(void* input, void* output) {
    TarnHalSerialId id = *(const TarnHalSerialId*)input;
    tarn_check(id < TarnHalSerialIdMax);
    *(bool*)output = tarn_hal_serial_control->handles[id].in_use;
    return true;
}

static bool tarn_hal_serial_control_handler_logging(void* input, void* output) {
    (void)output;
    TarnHalSerialControl* control = tarn_hal_serial_control;
    const TarnHalSerialControlMessageInputLogging* config = (const TarnHalSerialControlMessageInputLogging*)input;
    control->log_config_serial_id = config->id;
    control->log_config_serial_baud_rate = config->baud_rate;
    if(config->id < TarnHalSerialIdMax && !control->handles[config->id].in_use) {
        tarn_hal_serial_control_log_set_handle(&control->handles[config->id]);
    } else {
        tarn_hal_serial_control_log_set_handle(NULL);
    }
    return true;
}

typedef bool (*TarnHalSerialControlHandler)(void* input, void* output);

static const TarnHalSerialControlHandler tarn_hal_serial_control_handlers[] = {
    tarn_hal_serial_control_handler_stop,
    tarn_hal_serial_control_handler_acquire,
    tarn_hal_serial_control_handler_release,
    tarn_hal_serial_control_handler_is_pell,
    tarn_hal_serial_control_handler_logging,
};

static bool tarn_hal_serial_control_handle_one(void) {
    TarnHalSerialControlMessage message;
    tarn_check(tarn_message_queue_get(tarn_hal_serial_control->queue, &message, TarnWaitForever) == TarnStatusOk);
    tarn_check((size_t)message.type < COUNT_OF(tarn_hal_serial_control_handlers));
    bool keep_going = tarn_hal_serial_control_handlers[message.type](message.input, message.output);
    if(message.api_lock != NULL) api_lock_unlock(message.api_lock);
    return keep_going;
}

static int32_t tarn_hal_serial_control_thread(void* context) {
    (void)context;
    while(tarn_hal_serial_control_handle_one()) {
    }
    // Stopped: answer whoever is still waiting in the queue, then end.
    while(tarn_message_queue_get_count(tarn_hal_serial_control->queue) > 0) {
        tarn_hal_serial_control_handle_one();
    }
    return 0;
}

static void tarn_hal_serial_control_send(TarnHalSerialControlMessageType type, void* input, void* output) {
    TarnHalSerialControlMessage message = {type, api_lock_alloc_locked(), input, output};
    tarn_check(tarn_message_queue_put(tarn_hal_serial_control->queue, &message, TarnWaitForever) == TarnStatusOk);
    api_lock_wait_unlock_and_free(message.api_lock);
}

extern "C" void tarn_hal_serial_control_init(void) {
    tarn_check(tarn_hal_serial_control == NULL);
    TarnHalSerialControl* control = (TarnHalSerialControl*)calloc(1, sizeof(TarnHalSerialControl));
    for(uint8_t i = 0; i < TarnHalSerialIdMax; i++) {
        control->handles[i].id = (TarnHalSerialId)i;
        control->handles[i].in_use = false;
    }
    control->queue = tarn_message_queue_alloc(TARN_HAL_SERIAL_CONTROL_QUEUE_SIZE, sizeof(TarnHalSerialControlMessage));
    control->thread = tarn_thread_alloc_ex(
        "SerialControlDriver", TARN_HAL_SERIAL_CONTROL_STACK_SIZE, tarn_hal_serial_control_thread, NULL);
    tarn_thread_set_priority(control->thread, TarnThreadPriorityHighest);
    control->log_config_serial_id = TarnHalSerialIdMax;
    tarn_hal_serial_control = control;
    tarn_thread_start(control->thread);
}

extern "C" TarnHalSerialHandle* tarn_hal_serial_control_acquire(TarnHalSerialId serial_id) {
    tarn_check(tarn_hal_serial_control != NULL);
    tarn_check(serial_id < TarnHalSerialIdMax);
    TarnHalSerialHandle* handle = NULL;
    tarn_hal_serial_control_send(TarnHalSerialControlMessageTypeAcquire, &serial_id, &handle);
    return handle;
}

extern "C" void tarn_hal_serial_control_release(TarnHalSerialHandle* handle) {
    tarn_check(tarn_hal_serial_control != NULL);
    tarn_check(handle != NULL);
    tarn_hal_serial_control_send(TarnHalSerialControlMessageTypeRelease, handle, NULL);
}

extern "C" void tarn_hal_serial_control_set_logging_config(TarnHalSerialId serial_id, uint32_t baud_rate) {
    // The id is checked as a range: TarnHalSerialIdMax is the valid "no log port".
    tarn_check(serial_id <= TarnHalSerialIdMax);
    tarn_check(baud_rate >= TARN_HAL_SERIAL_CONTROL_LOG_BAUD_MIN && baud_rate <= TARN_HAL_SERIAL_CONTROL_LOG_BAUD_MAX);
    if(tarn_hal_serial_control == NULL) return;
    // Only a real port has a rate range to check against.
    if(serial_id < TarnHalSerialIdMax) {
        tarn_check(tarn_hal_serial_is_baud_rate_supported(&tarn_hal_serial_control->handles[serial_id], baud_rate));
    }
    TarnHalSerialControlMessageInputLogging input = {serial_id, baud_rate};
    tarn_hal_serial_control_send(TarnHalSerialControlMessageTypeLogging, &input, NULL);
}

/* The power-on state: no control. The simulator's reset path calls this before each
 * boot (the chip starts from zeroed memory anyway). */
extern "C" void tarn_hal_serial_control_reset_state(void) {
    tarn_hal_serial_control = NULL;
}
