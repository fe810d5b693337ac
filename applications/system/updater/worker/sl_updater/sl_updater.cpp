/*
 * The co-processor boot-loader client: one attempt drives the 917's UART boot loader
 * through its menu and sends the image with Kermit, all from an event loop on the
 * calling thread. The receive interrupt only moves bytes into the stream buffer; the
 * loop gathers them into rx_string and takes one dialogue step per reception. The
 * idle timer is the watchdog: 3 s of silence end an attempt, except while the loader
 * installs, when it may take the install time-out on top.
 */
#include "sl_updater.h"

#include <kermit.h>
#include <storage/storage.h>
#include <tarn/tarn.h>
#include <tarn_hal/tarn_hal_power.h>
#include <tarn_hal/tarn_hal_serial.h>
#include <tarn_hal/tarn_hal_serial_control.h>

#define TAG "SlUpdater"

// Capacity in bytes of the stream buffer between the receive interrupt and the event loop; bytes
// that find no room are counted in rx_lost.
#define SL_UPDATER_RX_BUFFER_SIZE 512
// Longer than any prompt: garbage (a wrong baud rate at 921600) cannot grow it further.
#define SL_UPDATER_RX_STRING_LIMIT 1024
// Silence that ends an attempt; during Kermit it counts from the last send rather than the last
// reception.
#define SL_UPDATER_IDLE_TIMEOUT_MS 3000
// Period of sl_updater_tick, which reports install progress.
#define SL_UPDATER_TICK_MS 100
// The rate the port opens at after reset, before any baud menu choice.
#define SL_UPDATER_BOOT_BAUD_RATE 115200
// How long sl_updater_change_baud_rate may block measuring the loader's leader frame.
#define SL_UPDATER_AUTO_BAUD_TIMEOUT_MS 13000
// Passed to kermit_start as its time-out in seconds.
#define SL_UPDATER_KERMIT_TIMEOUT_S 2
// Pause between seeing "Enter Next Command" and sending the image type.
#define SL_UPDATER_IMAGE_TYPE_DELAY_MS 10

// Sent after the "Enter 'U'" prompt and after each baud change; 'U' is 0x55, the frame the
// auto-baud measurement is set up for.
#define SL_UPDATER_LEADER 'U'
#define SL_UPDATER_BAUD_MENU 'b'

// Indexed by baud_throttle: each row pairs the menu character sent to the loader with the rate the
// port then switches to, so throttle 0 asks for 921600 and later rows are slower.
const SlUpdaterBaudeRate sl_updater_baudrate[SL_UPDATER_BAUD_THROTTLE_MAX + 1] = {
    {'4', 921600},
    {'3', 460800},
    {'2', 230400},
    {'5', 115200},
    {'1', 38400},
    {'0', 9600},
};

// State of one client, used from the event loop's thread; the receive interrupt also uses
// serial_handle, rx_buffer and rx_lost.
struct SlUpdater {
    TarnEventLoop* event_loop;
    TarnStreamBuffer* rx_buffer;
    // Received text awaiting the dialogue: NULs dropped, capped at the newest 1024 characters,
    // cleared when a prompt matches and trimmed by what Kermit consumes.
    TarnString* rx_string;
    // Filled by sl_update_get_version with the text from "BootLoader Version" up to a CR.
    TarnString* bootloader_version;
    TarnHalSerialHandle* serial_handle;
    TarnEventLoopTimer* idle_timer;
    // Seconds the loader may take to install once the upload ends; 1 until sl_updater_run sets it.
    uint8_t install_timeout_seconds;
    bool is_stack_image;
    uint8_t baud_throttle;
    // Selects which prompt the next reception is checked for; InstallSuccess when the loop returns
    // is the only successful result.
    Si917BootloaderState bootloader_state;
    Si917BootloaderMode bootloader_mode;
    Storage* storage;
    // Open only during sl_updater_run, which closes it on both of its return paths.
    File* firmware_file;
    kermit_t* kermit;
    SlUpdaterProgressCallback progress_callback;
    void* progress_callback_context;
    volatile uint32_t rx_lost; // bytes the receive interrupt found no room for
    uint32_t last_send_tick;   // when the last Kermit packet was handed to the port
    uint32_t idle_interval;    // the watchdog's interval: 3 s, or the install time-out once stretched
};

static void sl_updater_report(SlUpdater* instance, SlUpdaterProgressPhase phase, uint8_t percentage) {
    if(instance->progress_callback != NULL) {
        instance->progress_callback(phase, percentage, instance->progress_callback_context);
    }
}

/* ---- Kermit callbacks ---- */

static int32_t kermit_src_file_read(void* context, uint8_t* buffer, size_t length) {
    SlUpdater* instance = (SlUpdater*)context;
    // A return of 0 with no file error is the end of the image for Kermit.
    size_t read = storage_file_read(instance->firmware_file, buffer, length);
    // A failed read must not look like the end of the image.
    if(storage_file_get_error(instance->firmware_file) != FSE_OK) return -1;
    if(read > 0) {
        uint64_t position = storage_file_tell(instance->firmware_file);
        uint64_t size = storage_file_size(instance->firmware_file);
        // position*100/(size+1) stays below 100 and never divides by zero: a 999-byte image read
        // to the end reports 99.
        sl_updater_report(instance, SL_UPDATER_PROGRESS_PHASE_UPLOADING, (uint8_t)((position * 100) / (size + 1)));
    }
    return (int32_t)read;
}

static int32_t kermit_comms_send(void* context, const uint8_t* buffer, size_t length) {
    SlUpdater* instance = (SlUpdater*)context;
    TARN_LOG_T(TAG, "Sending %d bytes", (int)length);
    // Blocks until the whole packet is handed to the port, so the full length is always reported
    // as sent.
    tarn_hal_serial_tx(instance->serial_handle, buffer, length, TarnWaitForever);
    // The watchdog measures Kermit silence from this tick.
    instance->last_send_tick = tarn_get_tick();
    return (int32_t)length;
}

static const kermit_io_t kermit_io = {
    kermit_src_file_read,
    kermit_comms_send,
};

/* ---- the dialogue ---- */

static void sl_updater_stop(SlUpdater* instance) {
    TARN_LOG_I(TAG, "Stopping event loop, state: %d", instance->bootloader_state);
    // Makes tarn_event_loop_run return in sl_update_inner_run; the state at that moment decides
    // the attempt's result.
    tarn_event_loop_stop(instance->event_loop);
}

static void sl_updater_send_char(SlUpdater* instance, char c) {
    uint8_t byte = (uint8_t)c;
    tarn_hal_serial_tx(instance->serial_handle, &byte, 1, TarnWaitForever);
}

/* True, with the text consumed, once `prompt` has arrived. */
static bool sl_updater_check_rx_for(SlUpdater* instance, const char* prompt) {
    // Searches all text gathered so far; on a match the whole string is cleared, so anything that
    // arrived after the prompt in the same reception is dropped too.
    if(tarn_string_search_str(instance->rx_string, prompt, 0) == TARN_STRING_FAILURE) return false;
    tarn_string_reset(instance->rx_string);
    return true;
}

static void sl_updater_change_baud_rate(SlUpdater* instance) {
    const SlUpdaterBaudeRate* row = &sl_updater_baudrate[instance->baud_throttle];
    TarnHalSerialHandle* handle = instance->serial_handle;
    const char choice[2] = {row->choice, '\0'};
    // The choice goes out at the old rate, then the local port moves to the row's rate and the
    // leader goes out at the new one.
    sl_updater_send_char(instance, row->choice);
    TARN_LOG_I(TAG, "UART Baud Rate speed request sent: %s", choice);

    tarn_hal_serial_set_baud_rate(handle, row->baudrate);
    TARN_LOG_I(TAG, "Reference baud set %ld", (long)tarn_hal_serial_get_baud_rate(handle));
    sl_updater_send_char(instance, SL_UPDATER_LEADER);

    // The loader answers at its own idea of the new rate: measure it.
    if(tarn_hal_serial_set_auto_baud_rate(
           handle, TarnHalSerialAutoBaudRateMode0x55Frame, SL_UPDATER_AUTO_BAUD_TIMEOUT_MS)) {
        TARN_LOG_I(TAG, "Baud rate auto set %ld", (long)tarn_hal_serial_get_baud_rate(handle));
    } else {
        TARN_LOG_E(TAG, "Baud rate auto set failed");
    }
}

static void sl_updater_wait_install(SlUpdater* instance) {
    // Checked on each reception in WaitInstall; until either report arrives, the watchdog decides.
    if(sl_updater_check_rx_for(instance, "Upgradation Successful")) {
        TARN_LOG_W(TAG, "Install success");
        instance->bootloader_state = Si917BootloaderStateInstallSuccess;
        sl_updater_stop(instance);
    } else if(sl_updater_check_rx_for(instance, "Upgradation Failed")) {
        TARN_LOG_E(TAG, "Install failed");
        instance->bootloader_state = Si917BootloaderStateInstallFail;
        sl_updater_stop(instance);
    }
}

static void sl_updater_kermit_send(SlUpdater* instance) {
    if(kermit_is_active(instance->kermit)) {
        size_t size = tarn_string_size(instance->rx_string);
        if(size == 0) return;
        // A failed feed stops the loop with the state still KermitSend, so the attempt returns
        // false.
        if(!kermit_feed_serial_data(
               instance->kermit, (const uint8_t*)tarn_string_get_cstr(instance->rx_string), size)) {
            TARN_LOG_E(TAG, "Kermit error");
            sl_updater_stop(instance);
            return;
        }
        // What came after the final ACK (the install report) stays for the next step.
        tarn_string_right(instance->rx_string, kermit_get_consumed_length(instance->kermit));
        // Still transferring: wait for the next reception.
        if(kermit_is_active(instance->kermit)) return;
    }
    // Also reached when Kermit is already inactive on entry.
    TARN_LOG_I(TAG, "Kermit upload complete");
    instance->bootloader_state = Si917BootloaderStateWaitInstall;
    sl_updater_report(instance, SL_UPDATER_PROGRESS_PHASE_AWAITING_INSTALL, 0);
    // The report may have come in the same reception as the final ACK.
    sl_updater_wait_install(instance);
}

static void sl_updater_handle_rx(SlUpdater* instance) {
    switch(instance->bootloader_state) {
    case Si917BootloaderStateInit:
        if(sl_updater_check_rx_for(instance, "Enter 'U'")) {
            sl_updater_send_char(instance, SL_UPDATER_LEADER);
            TARN_LOG_I(TAG, "Leader sent: %c", SL_UPDATER_LEADER);
            instance->bootloader_state = Si917BootloaderStateBoot;
        }
        break;
    case Si917BootloaderStateBoot:
        // A probe ends once the version line and its CR have arrived; the loop itself stops only
        // at the next reception or the watchdog, and either way the state reports success.
        if(instance->bootloader_mode == Si917BootloaderModeProbe && sl_update_get_version(instance)) {
            TARN_LOG_I(TAG, "Probe success");
            instance->bootloader_state = Si917BootloaderStateInstallSuccess;
            break;
        }
        if(sl_updater_check_rx_for(instance, "Change UART Baud Rate\r\n")) {
            sl_updater_send_char(instance, SL_UPDATER_BAUD_MENU);
            TARN_LOG_I(TAG, "UART Baud Rate change request sent: %c", SL_UPDATER_BAUD_MENU);
            instance->bootloader_state = Si917BootloaderStateChangeBaudRate;
        }
        break;
    case Si917BootloaderStateChangeBaudRate:
        if(sl_updater_check_rx_for(instance, "5 115200\r\n")) {
            sl_updater_change_baud_rate(instance);
            instance->bootloader_state = Si917BootloaderStateChangeBaudRateNewLeader;
        }
        break;
    case Si917BootloaderStateChangeBaudRateNewLeader:
        // The leader is repeated on every reception at the new rate until the loader confirms the
        // change.
        sl_updater_send_char(instance, SL_UPDATER_LEADER);
        TARN_LOG_I(TAG, "New Leader sent: %c", SL_UPDATER_LEADER);
        if(sl_updater_check_rx_for(instance, "Baud Rate was updated successfully!")) {
            TARN_LOG_I(TAG, "BL baud rate set to %ld", (long)sl_updater_baudrate[instance->baud_throttle].baudrate);
            instance->bootloader_state = Si917BootloaderStateSetImageType;
        }
        break;
    case Si917BootloaderStateSetImageType:
        if(sl_updater_check_rx_for(instance, "Enter Next Command")) {
            tarn_delay_ms(SL_UPDATER_IMAGE_TYPE_DELAY_MS);
            char type = instance->is_stack_image ? 'B' : '4';
            sl_updater_send_char(instance, type);
            TARN_LOG_I(TAG, "Image type set to: %c", type);
            instance->bootloader_state = Si917BootloaderStateSetImageSlot;
        }
        break;
    case Si917BootloaderStateSetImageSlot:
        if(sl_updater_check_rx_for(
               instance, instance->is_stack_image ? "Enter Wireless Image No(0-f)" : "Enter M4 Image No(1-f)")) {
            char slot = instance->is_stack_image ? '0' : '1';
            sl_updater_send_char(instance, slot);
            TARN_LOG_I(TAG, "Image slot set to: %c", slot);
            instance->bootloader_state = Si917BootloaderStateKermitInit;
        }
        break;
    case Si917BootloaderStateKermitInit:
        if(sl_updater_check_rx_for(
               instance, instance->is_stack_image ? "Send NWP firmware(*.rps) " : "Send MCU firmware(*.rps)")) {
            TARN_LOG_W(TAG, "Kermit init");
            // The state moves before kermit_start so the first reply reaches the Kermit branch; a
            // failed start stops the loop without success.
            instance->bootloader_state = Si917BootloaderStateKermitSend;
            if(!kermit_start(instance->kermit, SL_UPDATER_KERMIT_TIMEOUT_S)) {
                TARN_LOG_E(TAG, "Kermit error");
                sl_updater_stop(instance);
            }
        }
        break;
    case Si917BootloaderStateKermitSend:
        sl_updater_kermit_send(instance);
        break;
    case Si917BootloaderStateWaitInstall:
        sl_updater_wait_install(instance);
        break;
    case Si917BootloaderStateInstallSuccess:
    // Once a result is set, any further reception only ends the loop.
    case Si917BootloaderStateInstallFail:
        sl_updater_stop(instance);
        break;
    default:
        TARN_LOG_E(TAG, "Invalid state: %d", instance->bootloader_state);
        sl_updater_stop(instance);
        break;
    }
}

/* ---- reception ---- */

static void sl_updater_serial_irq_callback(TarnHalSerialHandle* handle, TarnHalSerialRxEvent event, void* context) {
    SlUpdater* instance = (SlUpdater*)context;
    tarn_check(handle == instance->serial_handle);
    if(!(event & TarnHalSerialRxEventData)) return;
    uint8_t chunk[16];
    size_t count = 0;
    while(tarn_hal_serial_rx_available(handle)) {
        chunk[count++] = tarn_hal_serial_rx(handle);
        if(count == sizeof(chunk)) {
            // A time-out of 0 never blocks inside the interrupt; whatever does not fit is counted
            // as lost.
            size_t sent = tarn_stream_buffer_send(instance->rx_buffer, chunk, count, 0);
            instance->rx_lost = instance->rx_lost + (uint32_t)(count - sent);
            count = 0;
        }
    }
    if(count > 0) {
        size_t sent = tarn_stream_buffer_send(instance->rx_buffer, chunk, count, 0);
        instance->rx_lost = instance->rx_lost + (uint32_t)(count - sent);
    }
}

static void sl_updater_rx_buffer_callback(TarnEventLoopObject* object, void* context) {
    SlUpdater* instance = (SlUpdater*)context;
    tarn_check(object == instance->rx_buffer);
    // Every reception restarts the watchdog with the current interval, so it measures silence, not
    // total time.
    tarn_event_loop_timer_start(instance->idle_timer, instance->idle_interval);

    uint8_t chunk[64];
    size_t received;
    while((received = tarn_stream_buffer_receive(instance->rx_buffer, chunk, sizeof(chunk), 0)) > 0) {
        for(size_t i = 0; i < received; i++) {
            // No prompt and no Kermit packet holds a NUL, and the text is searched as a C string.
            if(chunk[i] != 0) tarn_string_push_back(instance->rx_string, (char)chunk[i]);
        }
    }
    size_t size = tarn_string_size(instance->rx_string);
    // Keeps the newest 1024 characters: at 1100 the first 76 go.
    if(size > SL_UPDATER_RX_STRING_LIMIT) {
        tarn_string_right(instance->rx_string, size - SL_UPDATER_RX_STRING_LIMIT);
    }
    if(instance->rx_lost != 0) {
        TARN_LOG_E(TAG, "Receive buffer full, %lu bytes lost", (unsigned long)instance->rx_lost);
        instance->rx_lost = 0;
    }
    // One dialogue step per reception, taken after all waiting bytes are gathered.
    sl_updater_handle_rx(instance);
}

/* ---- watchdog and progress ---- */

static void sl_update_idle_timer_callback(void* context) {
    SlUpdater* instance = (SlUpdater*)context;
    const uint32_t install_interval = (uint32_t)instance->install_timeout_seconds * 1000U;
    // The loader cannot answer a packet before it has all of it, and a long packet at
    // a low rate takes seconds: silence counts from the end of our own sending.
    const uint32_t since_send = tarn_get_tick() - instance->last_send_tick;
    // The subtraction is unsigned, so a tick wrap still gives the elapsed time; 2200 ms after the
    // last send the timer restarts for 800 ms.
    if(instance->bootloader_state == Si917BootloaderStateKermitSend && since_send < SL_UPDATER_IDLE_TIMEOUT_MS) {
        tarn_event_loop_timer_start(instance->idle_timer, SL_UPDATER_IDLE_TIMEOUT_MS - since_send);
        return;
    }
    // The first expiry while waiting for the install stretches the interval to the install
    // time-out and starts over, and the next expiry ends the attempt; with a 3 s install time-out
    // the intervals already match and the first expiry ends it.
    if(instance->bootloader_state == Si917BootloaderStateWaitInstall && instance->idle_interval != install_interval) {
        instance->idle_interval = install_interval;
        tarn_event_loop_timer_start(instance->idle_timer, install_interval);
        TARN_LOG_I(TAG, "Setting install timeout to %d seconds", instance->install_timeout_seconds);
        return;
    }
    TARN_LOG_W(TAG, "Watchdog expired");
    sl_updater_stop(instance);
}

static void sl_updater_tick(void* context) {
    SlUpdater* instance = (SlUpdater*)context;
    if(instance->bootloader_state != Si917BootloaderStateWaitInstall) return;
    const uint32_t interval = tarn_event_loop_timer_get_interval(instance->idle_timer);
    // Reports only after the stretch, when timer interval, install time-out and idle_interval
    // agree; the zero test keeps the division below from dividing by zero.
    if(interval == 0 || interval != (uint32_t)instance->install_timeout_seconds * 1000U ||
        instance->idle_interval != interval) {
        return;
    }
    const uint32_t remaining = tarn_event_loop_timer_get_remaining_time(instance->idle_timer);
    const uint32_t elapsed = remaining < interval ? interval - remaining : 0;
    // With a 30 s install time-out and 12 s remaining, 18 s have passed and 60 is reported.
    sl_updater_report(instance, SL_UPDATER_PROGRESS_PHASE_AWAITING_INSTALL, (uint8_t)((elapsed * 100U) / interval));
}

/* ---- the client ---- */

SlUpdater* sl_updater_alloc(void) {
    TARN_LOG_I(TAG, "Starting");
    SlUpdater* instance = (SlUpdater*)calloc(1, sizeof(SlUpdater));
    instance->event_loop = tarn_event_loop_alloc();
    instance->rx_buffer = tarn_stream_buffer_alloc(SL_UPDATER_RX_BUFFER_SIZE, 1);
    instance->rx_string = tarn_string_alloc();
    instance->bootloader_version = tarn_string_alloc();
    instance->kermit = kermit_alloc(&kermit_io, instance);
    instance->storage = (Storage*)tarn_record_open(RECORD_STORAGE);
    instance->firmware_file = storage_file_alloc(instance->storage);
    // Periodic, but only started by sl_updater_run and restarted on every reception.
    instance->idle_timer = tarn_event_loop_timer_alloc(
        instance->event_loop, sl_update_idle_timer_callback, TarnEventLoopTimerTypePeriodic, instance);
    tarn_event_loop_subscribe_stream_buffer(
        instance->event_loop, instance->rx_buffer, TarnEventLoopEventIn, sl_updater_rx_buffer_callback, instance);
    tarn_event_loop_tick_set(instance->event_loop, SL_UPDATER_TICK_MS, sl_updater_tick, instance);
    instance->install_timeout_seconds = 1;
    instance->baud_throttle = 0;
    instance->bootloader_state = Si917BootloaderStateInit;
    instance->bootloader_mode = Si917BootloaderModeDefault;
    return instance;
}

void sl_updater_set_progress_callback(SlUpdater* instance, SlUpdaterProgressCallback callback, void* context) {
    tarn_check(instance != NULL);
    instance->progress_callback = callback;
    instance->progress_callback_context = context;
}

// Drops bytes still in the stream buffer, the gathered text and the loss count.
static void sl_updater_forget_rx(SlUpdater* instance) {
    uint8_t chunk[64];
    while(tarn_stream_buffer_receive(instance->rx_buffer, chunk, sizeof(chunk), 0) > 0) {
    }
    tarn_string_reset(instance->rx_string);
    instance->rx_lost = 0;
}

static bool sl_update_inner_run(SlUpdater* instance) {
    // Text of an earlier attempt must not answer this one's prompts.
    sl_updater_forget_rx(instance);

    // If another user holds the port, the attempt fails before anything is reset or sent.
    TarnHalSerialHandle* handle = tarn_hal_serial_control_acquire(TarnHalSerialIdUsart2);
    if(handle == NULL) {
        TARN_LOG_E(TAG, "Serial port is in use");
        return false;
    }
    instance->serial_handle = handle;
    tarn_hal_serial_init(handle, SL_UPDATER_BOOT_BAUD_RATE);
    tarn_hal_serial_set_callback(handle, NULL, sl_updater_serial_irq_callback, instance);
    // From here the interrupt callback feeds rx_buffer.
    tarn_hal_serial_async_rx_start(handle, false);

    // Paired with the false call after the loop, which comes before the port is released.
    tarn_hal_power_reset_917(true);
    sl_updater_send_char(instance, 0x00);

    // Blocks until sl_updater_stop is called by the dialogue or the watchdog.
    tarn_event_loop_run(instance->event_loop);

    const bool success = instance->bootloader_state == Si917BootloaderStateInstallSuccess;
    tarn_hal_power_reset_917(false);
    tarn_hal_serial_async_rx_stop(handle);
    tarn_hal_serial_set_callback(handle, NULL, NULL, NULL);
    tarn_hal_serial_control_release(handle);
    // A NULL handle is what sl_updater_run and sl_updater_free check to refuse use during an
    // attempt.
    instance->serial_handle = NULL;
    // Stops the watchdog so it cannot fire into the next attempt.
    tarn_event_loop_timer_stop(instance->idle_timer);
    return success;
}

bool sl_updater_run(SlUpdater* instance, const char* firmware_path, bool is_stack_image,
    uint8_t install_timeout_seconds, uint8_t baud_throttle) {
    tarn_check(instance != NULL);
    tarn_check(firmware_path != NULL);
    tarn_check(instance->serial_handle == NULL);
    // baud_throttle indexes sl_updater_baudrate, which has SL_UPDATER_BAUD_THROTTLE_MAX + 1 rows.
    tarn_check(baud_throttle <= SL_UPDATER_BAUD_THROTTLE_MAX);

    instance->is_stack_image = is_stack_image;
    instance->install_timeout_seconds = install_timeout_seconds;
    if(!storage_file_open(instance->firmware_file, firmware_path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        TARN_LOG_E(TAG, "Failed to open firmware file");
        storage_file_close(instance->firmware_file);
        return false;
    }

    instance->baud_throttle = baud_throttle;
    // Each attempt starts Kermit and the dialogue from scratch, with the 3 s watchdog already
    // running before the port is opened.
    kermit_reset_state(instance->kermit);
    instance->idle_interval = SL_UPDATER_IDLE_TIMEOUT_MS;
    tarn_event_loop_timer_start(instance->idle_timer, instance->idle_interval);
    instance->bootloader_mode = Si917BootloaderModeDefault;
    instance->bootloader_state = Si917BootloaderStateInit;

    bool success = sl_update_inner_run(instance);
    storage_file_close(instance->firmware_file);
    return success;
}

void sl_updater_free(SlUpdater* instance) {
    tarn_check(instance != NULL);
    tarn_check(instance->serial_handle == NULL);
    // The timer goes before the loop it belongs to, and the subscription before the stream buffer
    // it names.
    tarn_event_loop_timer_free(instance->idle_timer);
    tarn_event_loop_unsubscribe(instance->event_loop, instance->rx_buffer);
    tarn_string_free(instance->rx_string);
    tarn_string_free(instance->bootloader_version);
    tarn_stream_buffer_free(instance->rx_buffer);
    tarn_event_loop_free(instance->event_loop);
    kermit_free(instance->kermit);
    storage_file_free(instance->firmware_file);
    tarn_record_close(RECORD_STORAGE);
    free(instance);
    TARN_LOG_I(TAG, "Stopped");
}

bool sl_update_get_version(SlUpdater* instance) {
    tarn_check(instance != NULL);
    // Leaves rx_string untouched, so the same text can still match later prompts.
    size_t start = tarn_string_search_str(instance->rx_string, "BootLoader Version", 0);
    if(start == TARN_STRING_FAILURE) return false;
    tarn_string_set(instance->bootloader_version, instance->rx_string);
    // Keeps the text from "BootLoader Version" on and cuts it at the '\r' that
    // tarn_string_search_rchar finds.
    tarn_string_right(instance->bootloader_version, start);
    size_t cr = tarn_string_search_rchar(instance->bootloader_version, '\r', 0);
    if(cr == TARN_STRING_FAILURE) {
        // Without a CR the line is incomplete: the copy is cleared and the next reception tries
        // again.
        tarn_string_reset(instance->bootloader_version);
        return false;
    }
    tarn_string_left(instance->bootloader_version, cr);
    return true;
}
