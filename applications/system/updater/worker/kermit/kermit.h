/**
 * @file kermit.h
 * Kermit file sender: sends one file to a Kermit receiver (the co-processor's
 * UART boot loader) as Send-Init, File-Header, Data, End-of-File and Break packets.
 *
 * The sender knows nothing of the transport: it reads the file and sends bytes
 * through the caller's callbacks, and the caller feeds it every byte it receives.
 * It keeps no time: the caller decides how long silence may last.
 */
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Callbacks of one sender, supplied by the caller. */
typedef struct {
    /** Up to `length` bytes of the file into `buffer`: the count, 0 at the end of
     * the file, a negative value on a read error (which fails the transfer). */
    int32_t (*src_file_read)(void* context, uint8_t* buffer, size_t length);
    /** Sends `length` bytes; returns how many were sent. */
    int32_t (*comms_send)(void* context, const uint8_t* buffer, size_t length);
} kermit_io_t;

typedef enum : uint8_t {
    KERMIT_PACKET_TYPE_INIT = 83,  /**< "S" */
    KERMIT_PACKET_TYPE_DATA = 68,  /**< "D" */
    KERMIT_PACKET_TYPE_EOF = 90,   /**< "Z" */
    KERMIT_PACKET_TYPE_ACK = 89,   /**< "Y" */
    KERMIT_PACKET_TYPE_NAK = 78,   /**< "N" */
    KERMIT_PACKET_TYPE_BREAK = 66, /**< "B" */
    KERMIT_PACKET_TYPE_FILE = 70,  /**< "F" */
} kermit_packet_type_t;

typedef enum : uint8_t {
    KERMIT_PACKET_STATE_ERROR = 0,
    KERMIT_PACKET_STATE_WAIT_MARK = 1,
    KERMIT_PACKET_STATE_WAIT_LEN = 2,
    KERMIT_PACKET_STATE_WAIT_SEQ = 3,
    KERMIT_PACKET_STATE_WAIT_TYPE = 4,
    KERMIT_PACKET_STATE_WAIT_CONTENTS = 5,
    KERMIT_PACKET_STATE_WAIT_CHECKSUM = 6,
    KERMIT_PACKET_STATE_WAIT_END = 7,
} kermit_packet_state_t;

typedef enum : uint8_t {
    KERMIT_FILE_TRANSFER_STATE_IDLE = 0,
    KERMIT_FILE_TRANSFER_STATE_SYNC_PARAMS = 1,
    KERMIT_FILE_TRANSFER_STATE_SEND_FILE_NAME = 2, /**< never entered by this sender */
    KERMIT_FILE_TRANSFER_STATE_SEND_FILE_DATA = 3,
    KERMIT_FILE_TRANSFER_STATE_SEND_FILE_EOF = 4,
    KERMIT_FILE_TRANSFER_STATE_SEND_BREAK = 5,
    KERMIT_FILE_TRANSFER_STATE_DONE = 6,
} kermit_file_transfer_state_t;

/** A packet on the wire, or the data field of a received one. */
typedef struct {
    uint8_t* data; /**< owned; null when `sz` is 0 */
    int32_t sz;
} kermit_packet_t;

/** Receive parser state. */
typedef struct {
    kermit_packet_t* contents; /**< data field of the packet being received, or null */
    kermit_packet_type_t type;
    kermit_packet_state_t state;
    uint8_t seq;
    uint8_t len;       /**< data bytes still expected */
    uint16_t checksum; /**< the received block-check value */
    uint32_t sum;      /**< running sum of the bytes the block check covers */
} kermit_rx_t;

typedef struct {
    /** Longest normal packet (LEN value) the peer accepts: 94 until the handshake. */
    uint32_t max_packet_length;
    /** Longest extended length (data plus check) the peer accepts: 9024 until the handshake. */
    uint32_t max_ext_packet_length;
    uint8_t seq_counter; /**< sequence number of the next packet to send, 0 to 63 */
    const kermit_io_t* io;
    void* io_context;
    kermit_rx_t rx;
    kermit_file_transfer_state_t file_transfer_state;
    /** Bytes of the last kermit_feed_serial_data input the sender took. */
    size_t consumed_length;
} kermit_t;

/** Allocates a sender with the given callbacks (not null) and context, reset. */
kermit_t* kermit_alloc(const kermit_io_t* io, void* context);

/** Resets and frees a sender. */
void kermit_free(kermit_t* kermit);

/** Forgets any transfer: sequence 0, default limits, parser waiting for a packet, state IDLE. */
void kermit_reset_state(kermit_t* kermit);

/** Sends the Send-Init packet, asking the peer to time out after `timeout_seconds`
 * (at most 94). Must be IDLE. Returns whether the whole packet was sent. */
bool kermit_start(kermit_t* kermit, const uint8_t timeout_seconds);

/** Passes received bytes (not null, length not 0) to the sender. Returns false at the
 * first protocol problem; the sender then stays failed until reset. Stops taking
 * bytes once the transfer is done: see kermit_get_consumed_length. */
bool kermit_feed_serial_data(kermit_t* kermit, const uint8_t* data, size_t length);

/** True until the final ACK has been processed (also before kermit_start). */
bool kermit_is_active(kermit_t* kermit);

/** How many bytes of the last kermit_feed_serial_data call the sender took. Fewer
 * than were passed only when the transfer finished inside that call: the rest
 * arrived after the final ACK (for example the peer's install report) and
 * belongs to the caller. */
size_t kermit_get_consumed_length(const kermit_t* kermit);

/** Type-1 block check of `length` bytes: a printable character. */
uint8_t kermit_checksum(const uint8_t* data, size_t length);

#ifdef __cplusplus
}
#endif
