#include "kermit.h"

#include <stdlib.h>
#include <string.h>

#include <tarn/core/check.h>
#include <tarn/core/log.h>

#define TAG "Kermit"

namespace {

constexpr uint8_t kMark = 0x01;
constexpr uint8_t kEnd = 0x0D;
constexpr uint8_t kControlPrefix = '#';

// Our own receive limits, announced in the Send-Init packet.
constexpr uint32_t kDefaultMaxPacketLength = 94;
constexpr uint32_t kDefaultMaxExtPacketLength = 9024;

// LEN counts the sequence, type and check characters besides the data.
constexpr uint32_t kNormalPacketOverhead = 3;
// Extended packets carry the data plus a type-1 check in their extended length.
constexpr uint32_t kExtLengthCheckSize = 1;

constexpr char kFileName[] = "FIRMWA.RPS";
constexpr uint32_t kFileNameLength = sizeof(kFileName) - 1;

// Peer limits below these leave no room for our packets: the F packet needs
// LEN 13, and a data packet must carry at least one prefixed byte plus its check.
constexpr uint32_t kMinPeerMaxPacketLength = kFileNameLength + kNormalPacketOverhead;
constexpr uint32_t kMinPeerMaxExtPacketLength = 2 + kExtLengthCheckSize;

// Send-Init data field: the first 13 fields are the ones we send and read.
constexpr size_t kInitFieldCount = 13;
constexpr size_t kInitMaxl = 0;
constexpr size_t kInitCapas = 9;
constexpr uint8_t kCapasContinues = 0x01;
constexpr uint8_t kCapasLongPackets = 0x02;

constexpr uint8_t tochar(uint32_t x) {
    return (uint8_t)(x + 32);
}

constexpr uint8_t unchar(uint8_t c) {
    return (uint8_t)(c - 32);
}

constexpr bool is_printable(uint8_t c) {
    return c >= 32 && c <= 126;
}

// Bytes that cannot travel bare on a Kermit link: C0 and C1 controls and DEL.
constexpr bool needs_control_prefix(uint8_t b) {
    return (b & 0x60) == 0 || b == 0x7F;
}

uint8_t checksum_fold(uint32_t sum) {
    return tochar((sum + ((sum & 0xC0) >> 6)) & 0x3F);
}

kermit_packet_t* kermit_packet_alloc(size_t size) {
    kermit_packet_t* packet = (kermit_packet_t*)calloc(1, sizeof(kermit_packet_t));
    // The heap refuses zero-size requests; an empty data field has no buffer.
    packet->data = size > 0 ? (uint8_t*)calloc(1, size) : nullptr;
    packet->sz = (int32_t)size;
    return packet;
}

void kermit_packet_free(kermit_packet_t* packet) {
    if(packet == nullptr) return;
    free(packet->data);
    free(packet);
}

void kermit_advance_seq(kermit_t* kermit) {
    kermit->seq_counter = (uint8_t)((kermit->seq_counter + 1) % 64);
}

kermit_packet_t* kermit_create_packet(kermit_t* kermit, kermit_packet_type_t type, const uint8_t* data, size_t length) {
    tarn_check(length == 0 || data != nullptr);
    tarn_check(length + kNormalPacketOverhead <= kermit->max_packet_length);

    kermit_packet_t* packet = kermit_packet_alloc(length + 6);
    uint8_t* p = packet->data;
    p[0] = kMark;
    p[1] = tochar((uint32_t)length + kNormalPacketOverhead);
    p[2] = tochar(kermit->seq_counter);
    p[3] = type;
    if(length > 0) memcpy(&p[4], data, length);
    p[4 + length] = kermit_checksum(&p[1], 3 + length);
    p[5 + length] = kEnd;
    kermit_advance_seq(kermit);
    return packet;
}

kermit_packet_t* kermit_create_ext_packet(
    kermit_t* kermit, kermit_packet_type_t type, const uint8_t* data, size_t length) {
    tarn_check(data != nullptr);
    const uint32_t ext_length = (uint32_t)length + kExtLengthCheckSize;
    tarn_check(ext_length <= kermit->max_ext_packet_length);

    kermit_packet_t* packet = kermit_packet_alloc(length + 9);
    uint8_t* p = packet->data;
    p[0] = kMark;
    p[1] = tochar(0);
    p[2] = tochar(kermit->seq_counter);
    p[3] = type;
    p[4] = tochar(ext_length / 95);
    p[5] = tochar(ext_length % 95);
    p[6] = kermit_checksum(&p[1], 5);
    memcpy(&p[7], data, length);
    p[7 + length] = kermit_checksum(&p[1], 6 + length);
    p[8 + length] = kEnd;
    kermit_advance_seq(kermit);
    return packet;
}

bool kermit_tx_and_release_packet(kermit_t* kermit, kermit_packet_t* packet) {
    tarn_check(packet != nullptr);
    const int32_t size = packet->sz;
    const int32_t sent = kermit->io->comms_send(kermit->io_context, packet->data, (size_t)size);
    kermit_packet_free(packet);
    if(sent != size) {
        TARN_LOG_E(TAG, "Short send: %ld of %ld bytes", (long)sent, (long)size);
        return false;
    }
    return true;
}

kermit_packet_t* kermit_encode_file_header_packet(kermit_t* kermit) {
    return kermit_create_packet(kermit, KERMIT_PACKET_TYPE_FILE, (const uint8_t*)kFileName, kFileNameLength);
}

// Builds the next D packet, or the Z packet once the file is exhausted. Returns
// null when the file cannot be read: a truncated image must never look complete.
kermit_packet_t* kermit_encode_file_data_packet(kermit_t* kermit) {
    tarn_check(kermit->file_transfer_state == KERMIT_FILE_TRANSFER_STATE_SEND_FILE_DATA);
    tarn_check(kermit->max_ext_packet_length >= kMinPeerMaxExtPacketLength);

    // Each byte may take two characters, and the extended length also counts the check.
    const size_t field_capacity = kermit->max_ext_packet_length - kExtLengthCheckSize;
    const size_t chunk = field_capacity / 2;

    uint8_t* file_data = (uint8_t*)malloc(chunk);
    const int32_t read = kermit->io->src_file_read(kermit->io_context, file_data, chunk);
    if(read < 0) {
        TARN_LOG_E(TAG, "File read error: %ld", (long)read);
        free(file_data);
        return nullptr;
    }
    // A callback that claims more than it was given is broken, not a run-time condition.
    tarn_check((size_t)read <= chunk);

    kermit_packet_t* packet;
    if(read == 0) {
        TARN_LOG_I(TAG, "EOF packet");
        packet = kermit_create_packet(kermit, KERMIT_PACKET_TYPE_EOF, nullptr, 0);
        kermit->file_transfer_state = KERMIT_FILE_TRANSFER_STATE_SEND_FILE_EOF;
    } else {
        uint8_t* field = (uint8_t*)malloc(field_capacity);
        size_t field_length = 0;
        for(int32_t i = 0; i < read; i++) {
            const uint8_t b = file_data[i];
            if(needs_control_prefix(b)) {
                field[field_length++] = kControlPrefix;
                field[field_length++] = b ^ 0x40;
            } else if(b == kControlPrefix) {
                field[field_length++] = kControlPrefix;
                field[field_length++] = kControlPrefix;
            } else {
                field[field_length++] = b;
            }
        }
        packet = kermit_create_ext_packet(kermit, KERMIT_PACKET_TYPE_DATA, field, field_length);
        free(field);
    }
    free(file_data);
    return packet;
}

// Takes the peer's limits from its Send-Init ACK. Everything in it is outside
// input: a value we cannot work with fails the transfer and changes nothing.
bool kermit_parse_session_params(kermit_t* kermit, const kermit_packet_t* packet) {
    tarn_check(kermit->rx.type == KERMIT_PACKET_TYPE_ACK);
    tarn_check(packet != nullptr);

    const size_t size = (size_t)packet->sz;
    const uint8_t* field = packet->data;
    // Receivers may append fields of newer protocol revisions after the thirteenth.
    if(size < kInitFieldCount) {
        TARN_LOG_E(TAG, "Invalid ACK packet size: %ld", (long)size);
        return false;
    }
    for(size_t i = 0; i < size; i++) {
        if(!is_printable(field[i])) {
            TARN_LOG_E(TAG, "Invalid ACK field %u: %02xh", (unsigned)i, field[i]);
            return false;
        }
    }

    // CAPAS may span several bytes; the window size and the extended length follow its last.
    size_t capas_end = kInitCapas;
    while(capas_end < size && (unchar(field[capas_end]) & kCapasContinues) != 0) {
        capas_end++;
    }
    const size_t maxlx1 = capas_end + 2;
    const size_t maxlx2 = capas_end + 3;
    if(maxlx2 >= size) {
        TARN_LOG_E(TAG, "Invalid ACK packet size: %ld", (long)size);
        return false;
    }
    if((unchar(field[kInitCapas]) & kCapasLongPackets) == 0) {
        TARN_LOG_E(TAG, "Peer does not accept long packets");
        return false;
    }

    const uint32_t max_length = unchar(field[kInitMaxl]);
    const uint32_t max_ext_length = unchar(field[maxlx1]) * 95U + unchar(field[maxlx2]);
    if(max_length < kMinPeerMaxPacketLength) {
        TARN_LOG_E(TAG, "Peer max len too small: %ld", (long)max_length);
        return false;
    }
    if(max_ext_length < kMinPeerMaxExtPacketLength) {
        TARN_LOG_E(TAG, "Peer max ext len too small: %ld", (long)max_ext_length);
        return false;
    }

    kermit->max_packet_length = max_length;
    kermit->max_ext_packet_length = max_ext_length;
    TARN_LOG_I(TAG, "Established max len: %ld, max ext len: %ld", (long)kermit->max_packet_length,
        (long)kermit->max_ext_packet_length);
    return true;
}

// A receiver asks the sender to stop by putting "X" (this file) or "Z" (all files)
// into the ACK of a data packet.
bool kermit_ack_cancels(const kermit_packet_t* packet) {
    return packet->sz == 1 && (packet->data[0] == 'X' || packet->data[0] == 'Z');
}

bool kermit_process_ack(kermit_t* kermit, const kermit_packet_t* packet) {
    kermit_packet_t* response = nullptr;
    switch(kermit->file_transfer_state) {
    case KERMIT_FILE_TRANSFER_STATE_SYNC_PARAMS:
        // A peer whose limits we cannot meet gets no F packet.
        if(!kermit_parse_session_params(kermit, packet)) return false;
        kermit->file_transfer_state = KERMIT_FILE_TRANSFER_STATE_SEND_FILE_DATA;
        response = kermit_encode_file_header_packet(kermit);
        break;
    case KERMIT_FILE_TRANSFER_STATE_SEND_FILE_DATA:
        if(kermit_ack_cancels(packet)) {
            TARN_LOG_E(TAG, "Transfer cancelled by peer");
            return false;
        }
        response = kermit_encode_file_data_packet(kermit);
        break;
    case KERMIT_FILE_TRANSFER_STATE_SEND_FILE_EOF:
        response = kermit_create_packet(kermit, KERMIT_PACKET_TYPE_BREAK, nullptr, 0);
        kermit->file_transfer_state = KERMIT_FILE_TRANSFER_STATE_SEND_BREAK;
        break;
    case KERMIT_FILE_TRANSFER_STATE_SEND_BREAK:
        TARN_LOG_I(TAG, "File transfer done");
        kermit->file_transfer_state = KERMIT_FILE_TRANSFER_STATE_DONE;
        return true;
    default:
        TARN_LOG_E(TAG, "Invalid state for ACK packet: %d", (int)kermit->file_transfer_state);
        return false;
    }
    if(response == nullptr) return false;
    return kermit_tx_and_release_packet(kermit, response);
}

bool kermit_process_packet(kermit_t* kermit) {
    kermit_packet_t* packet = kermit->rx.contents;
    tarn_check(packet != nullptr);
    kermit->rx.contents = nullptr;

    bool result = false;
    if((kermit->rx.seq + 1) % 64 != kermit->seq_counter) {
        TARN_LOG_E(TAG, "Broken sequencing");
    } else if(kermit->rx.type == KERMIT_PACKET_TYPE_NAK) {
        TARN_LOG_E(TAG, "NAK received");
    } else if(kermit->rx.type == KERMIT_PACKET_TYPE_ACK) {
        result = kermit_process_ack(kermit, packet);
    } else {
        const uint8_t type = kermit->rx.type;
        TARN_LOG_E(TAG, "Unsupported packet type: '%c' (%02xh)", type, type);
        if(type == 'E' && packet->sz > 0) {
            TARN_LOG_E(TAG, "Peer error: %.*s", (int)packet->sz, (const char*)packet->data);
        }
    }
    kermit_packet_free(packet);
    return result;
}

bool kermit_fail_rx(kermit_t* kermit) {
    kermit->rx.state = KERMIT_PACKET_STATE_ERROR;
    return false;
}

bool kermit_feed_byte(kermit_t* kermit, uint8_t c) {
    kermit_rx_t* rx = &kermit->rx;
    switch(rx->state) {
    case KERMIT_PACKET_STATE_WAIT_MARK:
        if(c == kMark) rx->state = KERMIT_PACKET_STATE_WAIT_LEN;
        return true;

    case KERMIT_PACKET_STATE_WAIT_LEN: {
        // Until the handshake the limit is our own 94; after it, the length the peer
        // announced, which no packet of the dialogue needs to exceed.
        const uint8_t length = unchar(c);
        if(length > kermit->max_packet_length) {
            TARN_LOG_E(
                TAG, "Invalid packet length: %u > %lu", (unsigned)length, (unsigned long)kermit->max_packet_length);
            return kermit_fail_rx(kermit);
        }
        if(rx->contents != nullptr) {
            TARN_LOG_E(TAG, "Packet already allocated but not processed");
            return kermit_fail_rx(kermit);
        }
        if(length < kNormalPacketOverhead) {
            TARN_LOG_E(TAG, "Invalid packet length: %u < 3", (unsigned)length);
            return kermit_fail_rx(kermit);
        }
        rx->contents = kermit_packet_alloc(length - kNormalPacketOverhead);
        rx->len = (uint8_t)(length - kNormalPacketOverhead);
        rx->sum = c;
        rx->state = KERMIT_PACKET_STATE_WAIT_SEQ;
        return true;
    }

    case KERMIT_PACKET_STATE_WAIT_SEQ:
        rx->seq = unchar(c);
        if(rx->seq > 63) {
            TARN_LOG_E(TAG, "Invalid packet sequence: %02xh", c);
            return kermit_fail_rx(kermit);
        }
        rx->sum += c;
        rx->state = KERMIT_PACKET_STATE_WAIT_TYPE;
        return true;

    case KERMIT_PACKET_STATE_WAIT_TYPE:
        rx->type = (kermit_packet_type_t)c;
        rx->sum += c;
        rx->state = rx->len > 0 ? KERMIT_PACKET_STATE_WAIT_CONTENTS : KERMIT_PACKET_STATE_WAIT_CHECKSUM;
        return true;

    case KERMIT_PACKET_STATE_WAIT_CONTENTS:
        if(c == kEnd) {
            // Kermit data is printable: a CR here means the packet was cut short.
            TARN_LOG_E(TAG, "Unexpected end of packet");
            return kermit_fail_rx(kermit);
        }
        rx->contents->data[rx->contents->sz - rx->len] = c;
        rx->sum += c;
        rx->len--;
        if(rx->len == 0) rx->state = KERMIT_PACKET_STATE_WAIT_CHECKSUM;
        return true;

    case KERMIT_PACKET_STATE_WAIT_CHECKSUM: {
        rx->checksum = unchar(c);
        const uint8_t expected = checksum_fold(rx->sum);
        if(c != expected) {
            TARN_LOG_E(TAG, "Block check mismatch: %02xh, expected %02xh", c, expected);
            return kermit_fail_rx(kermit);
        }
        rx->state = KERMIT_PACKET_STATE_WAIT_END;
        return true;
    }

    case KERMIT_PACKET_STATE_WAIT_END:
        if(c != kEnd) {
            TARN_LOG_E(TAG, "Invalid end of packet");
            return kermit_fail_rx(kermit);
        }
        // A failed transfer is never resumed, only reset: a later valid ACK must not revive it.
        rx->state = KERMIT_PACKET_STATE_WAIT_MARK;
        if(!kermit_process_packet(kermit)) return kermit_fail_rx(kermit);
        return true;

    case KERMIT_PACKET_STATE_ERROR:
        TARN_LOG_E(TAG, "Error state");
        [[fallthrough]];
    default:
        TARN_LOG_E(TAG, "Invalid state: %d", (int)rx->state);
        return false;
    }
}

} // namespace

uint8_t kermit_checksum(const uint8_t* data, size_t length) {
    uint32_t sum = 0;
    for(size_t i = 0; i < length; i++) {
        sum += data[i];
    }
    return checksum_fold(sum);
}

kermit_t* kermit_alloc(const kermit_io_t* io, void* context) {
    tarn_check(io != nullptr);
    kermit_t* kermit = (kermit_t*)calloc(1, sizeof(kermit_t));
    kermit->io = io;
    kermit->io_context = context;
    kermit_reset_state(kermit);
    return kermit;
}

void kermit_free(kermit_t* kermit) {
    tarn_check(kermit != nullptr);
    kermit_reset_state(kermit);
    free(kermit);
}

void kermit_reset_state(kermit_t* kermit) {
    tarn_check(kermit != nullptr);
    kermit->seq_counter = 0;
    kermit->max_packet_length = kDefaultMaxPacketLength;
    kermit->max_ext_packet_length = kDefaultMaxExtPacketLength;
    kermit_packet_free(kermit->rx.contents);
    kermit->rx = kermit_rx_t{};
    kermit->rx.state = KERMIT_PACKET_STATE_WAIT_MARK;
    kermit->file_transfer_state = KERMIT_FILE_TRANSFER_STATE_IDLE;
    kermit->consumed_length = 0;
}

bool kermit_start(kermit_t* kermit, const uint8_t timeout_seconds) {
    tarn_check(kermit != nullptr);
    tarn_check(kermit->file_transfer_state == KERMIT_FILE_TRANSFER_STATE_IDLE);
    tarn_check(timeout_seconds <= 94);
    kermit->file_transfer_state = KERMIT_FILE_TRANSFER_STATE_SYNC_PARAMS;

    const uint8_t init[kInitFieldCount] = {
        tochar(kermit->max_packet_length),          // MAXL: longest packet we accept
        tochar(timeout_seconds),                    // TIME
        tochar(0),                                  // NPAD: no padding
        0x40,                                       // PADC: ctl(0)
        tochar(kEnd),                               // EOL: packets to us end with CR
        kControlPrefix,                             // QCTL
        'N',                                        // QBIN: no eighth-bit prefixing
        '1',                                        // CHKT: one-character block check
        tochar(0),                                  // REPT: no repeat counts
        tochar(kCapasLongPackets),                  // CAPAS
        tochar(0),                                  // WINDO: no sliding windows
        tochar(kermit->max_ext_packet_length / 95), // MAXLX1
        tochar(kermit->max_ext_packet_length % 95), // MAXLX2
    };
    kermit_packet_t* packet = kermit_create_packet(kermit, KERMIT_PACKET_TYPE_INIT, init, sizeof(init));
    return kermit_tx_and_release_packet(kermit, packet);
}

bool kermit_feed_serial_data(kermit_t* kermit, const uint8_t* data, size_t length) {
    tarn_check(kermit != nullptr);
    tarn_check(data != nullptr);
    tarn_check(length != 0);
    kermit->consumed_length = 0;
    for(size_t i = 0; i < length; i++) {
        // Whatever follows the final ACK is the peer's next message, not ours to swallow.
        if(kermit->file_transfer_state == KERMIT_FILE_TRANSFER_STATE_DONE) break;
        kermit->consumed_length = i + 1;
        if(!kermit_feed_byte(kermit, data[i])) return false;
    }
    return true;
}

bool kermit_is_active(kermit_t* kermit) {
    tarn_check(kermit != nullptr);
    return kermit->file_transfer_state != KERMIT_FILE_TRANSFER_STATE_DONE;
}

size_t kermit_get_consumed_length(const kermit_t* kermit) {
    tarn_check(kermit != nullptr);
    return kermit->consumed_length;
}
