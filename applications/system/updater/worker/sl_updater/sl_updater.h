/**
 * @file sl_updater.h
 * Co-processor boot-loader client: installs one firmware image into the SiWx917
 * ("917") through its UART boot loader on USART2.
 *
 * One attempt resets the co-processor into its boot loader, follows the loader's
 * text menu (a faster baud rate, the image type, the image slot), sends the image
 * with the Kermit sender and waits for the loader's installation report. The
 * client is created, run and freed on one thread: its event loop runs in that
 * thread during an attempt, which blocks the thread for its whole length.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SlUpdater SlUpdater;

typedef enum {
    SL_UPDATER_PROGRESS_PHASE_UPLOADING = 0,
    SL_UPDATER_PROGRESS_PHASE_AWAITING_INSTALL = 1,
} SlUpdaterProgressPhase;

/** Progress of an attempt: the phase and its percentage (0 to 100), on the client's thread. */
typedef void (*SlUpdaterProgressCallback)(SlUpdaterProgressPhase phase, uint8_t percentage, void* context);

/** Dialogue states of an attempt. */
typedef enum : uint8_t {
    Si917BootloaderStateInit = 0,
    Si917BootloaderStateBoot = 1,
    Si917BootloaderStateChangeBaudRate = 2,
    Si917BootloaderStateChangeBaudRateNewLeader = 3,
    Si917BootloaderStateChangeBaudRateSuccess = 4,
    Si917BootloaderStateSetImageType = 5,
    Si917BootloaderStateSetImageSlot = 6,
    Si917BootloaderStateKermitInit = 7,
    Si917BootloaderStateKermitSend = 8,
    Si917BootloaderStateWaitInstall = 9,
    Si917BootloaderStateInstallSuccess = 10,
    Si917BootloaderStateInstallFail = 11,
} Si917BootloaderState;

typedef enum : uint8_t {
    Si917BootloaderModeDefault = 0, /**< install an image */
    Si917BootloaderModeProbe = 1,   /**< read the boot loader's version only */
} Si917BootloaderMode;

/** A row of the baud table: the boot loader's menu character and its rate. */
typedef struct {
    char choice;
    uint32_t baudrate;
} SlUpdaterBaudeRate;

#define SL_UPDATER_BAUD_THROTTLE_MAX 5

/** Indexed by baud throttle: 921600, 460800, 230400, 115200, 38400, 9600 baud. */
extern const SlUpdaterBaudeRate sl_updater_baudrate[SL_UPDATER_BAUD_THROTTLE_MAX + 1];

/** Creates a client on the calling thread (opens the "storage" record). */
SlUpdater* sl_updater_alloc(void);

void sl_updater_set_progress_callback(SlUpdater* instance, SlUpdaterProgressCallback callback, void* context);

/**
 * One attempt to install `firmware_path`: the network-processor image when
 * `is_stack_image`, else the application (MCU) image. The boot loader may take
 * 3 s plus `install_timeout_seconds` to report the installation; the transfer runs
 * at sl_updater_baudrate[baud_throttle] (0 to 5). True only when the boot loader
 * reported a successful installation. The co-processor is reset into normal
 * operation at the end, whatever the outcome.
 */
bool sl_updater_run(SlUpdater* instance, const char* firmware_path, bool is_stack_image,
    uint8_t install_timeout_seconds, uint8_t baud_throttle);

void sl_updater_free(SlUpdater* instance);

/** Probe mode: takes the boot loader's version line from the received text. */
bool sl_update_get_version(SlUpdater* instance);

#ifdef __cplusplus
}
#endif
