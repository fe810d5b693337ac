/*
 * Implements the receiver model declared in kermit_test_peer.h, plus the two packet builders tests
 * use to play the receiver's side. receive appends the sender's bytes to buffer_ and cuts off
 * whole packets once enough bytes are there. Each packet's framing, length, block check and
 * sequence are validated before handle checks the S F D* Z B order, rebuilds the file and appends
 * an ACK to the reply. The first failure is kept in error_ and stops all further parsing and
 * answering. The constructor reads the limits it enforces from the same ACK fields it will send.
 */
#include "kermit_test_peer.h"

#include <cstdio>

namespace kermit_test {

namespace {

uint8_t tochar(uint32_t x) {
    return static_cast<uint8_t>(x + 32);
}

// Bytes below a space wrap through the uint8_t cast, so 0x05 gives 229 and fails any check that
// expects a small value.
uint32_t unchar(uint8_t c) {
    return static_cast<uint8_t>(c - 32);
}

// Sums the bytes, folds bits 6 and 7 into the low six and makes the result printable: for "abc"
// the sum is 294, the fold adds 0, 294 & 0x3F is 38 and the check is 'F'.
uint8_t block_check(const uint8_t* data, size_t length) {
    uint32_t sum = 0;
    for(size_t i = 0; i < length; i++) sum += data[i];
    return tochar((sum + ((sum & 0xC0) >> 6)) & 0x3F);
}

// True for 0x00-0x1F, 0x80-0x9F and 0x7F, the bytes a data field must carry prefixed; 0xA0-0xFF
// pass bare.
bool is_control(uint8_t b) {
    return (b & 0x60) == 0 || b == 0x7F;
}

std::string hex(uint8_t b) {
    char text[8];
    std::snprintf(text, sizeof(text), "%02x", b);
    return text;
}

} // namespace

// The extended maximum is split into two base-95 digits, so the largest printable value is 9024,
// which gives 94 and 94, both sent as '~'.
std::string init_ack_fields(uint32_t maxl, uint32_t max_ext_length) {
    std::string fields;
    fields += static_cast<char>(tochar(maxl)); // MAXL
    fields += static_cast<char>(tochar(5));    // TIME
    fields += ' ';                             // NPAD
    fields += '@';                             // PADC
    fields += static_cast<char>(tochar(13));   // EOL
    fields += '#';                             // QCTL
    fields += 'Y';                             // QBIN: would prefix if asked
    fields += '1';                             // CHKT
    fields += ' ';                             // REPT
    fields += static_cast<char>(tochar(2));    // CAPAS: long packets
    fields += ' ';                             // WINDO
    fields += static_cast<char>(tochar(max_ext_length / 95));
    fields += static_cast<char>(tochar(max_ext_length % 95));
    return fields;
}

// The length character counts sequence, type, data and check, hence data size plus 3; seq goes
// through tochar with no modulus applied.
std::vector<uint8_t> make_packet(char type, uint8_t seq, const std::string& data) {
    std::vector<uint8_t> packet(data.size() + 6);
    packet[0] = 0x01;
    packet[1] = tochar(static_cast<uint32_t>(data.size()) + 3);
    packet[2] = tochar(seq);
    packet[3] = static_cast<uint8_t>(type);
    for(size_t i = 0; i < data.size(); i++) packet[4 + i] = static_cast<uint8_t>(data[i]);
    packet[4 + data.size()] = block_check(&packet[1], 3 + data.size());
    packet[5 + data.size()] = 0x0D;
    return packet;
}

// With fewer than 13 fields both limits stay 0, so every extended packet and every normal packet
// after the first fails the length checks.
KermitTestPeer::KermitTestPeer(std::string init_ack) : init_ack_(std::move(init_ack)) {
    if(init_ack_.size() >= 13) {
        const auto* f = reinterpret_cast<const uint8_t*>(init_ack_.data());
        maxl_ = unchar(f[0]);
        // CAPAS continues while its low bit is set; WINDO follows the last CAPAS byte and the two
        // extended-length digits come after it, so CAPAS tochar(2) stops at 9 and fields 11 and 12
        // are read.
        size_t capas = 9;
        while(capas < init_ack_.size() && (unchar(f[capas]) & 1) != 0) capas++;
        if(capas + 3 < init_ack_.size()) {
            max_ext_length_ = unchar(f[capas + 2]) * 95 + unchar(f[capas + 3]);
        }
    }
}

std::string KermitTestPeer::types() const {
    std::string types;
    for(const auto& packet : packets_) types += packet.type;
    return types;
}

// Only the first error is kept, so error() names the deviation that stopped the peer.
void KermitTestPeer::fail(const std::string& error) {
    if(error_.empty()) error_ = error;
}

std::vector<uint8_t> KermitTestPeer::receive(const uint8_t* data, size_t length) {
    std::vector<uint8_t> out;
    buffer_.insert(buffer_.end(), data, data + length);
    while(!failed() && !buffer_.empty()) {
        if(buffer_[0] != 0x01) {
            fail("byte outside a packet: " + hex(buffer_[0]));
            break;
        }
        // An incomplete packet leaves buffer_ as it is and waits for the next call.
        if(buffer_.size() < 2) break;
        ReceivedPacket packet;
        size_t data_start = 0;
        size_t data_length = 0;
        size_t total = 0;
        // A LEN of space marks an extended packet: the digits at 4 and 5 give the length of data
        // plus check, and byte 6 checks header bytes 1 to 5 on its own.
        if(buffer_[1] == ' ') {
            if(buffer_.size() < 7) break;
            if(block_check(&buffer_[1], 5) != buffer_[6]) {
                fail("bad header check");
                break;
            }
            const uint32_t ext_length = unchar(buffer_[4]) * 95 + unchar(buffer_[5]);
            if(ext_length < 1 || ext_length > max_ext_length_) {
                fail("extended length " + std::to_string(ext_length) + " beyond the limit " +
                     std::to_string(max_ext_length_));
                break;
            }
            packet.extended = true;
            data_start = 7;
            data_length = ext_length - 1;
            // SOH, five header bytes and the header check take 7, then data and the one-byte
            // check, then CR: ext_length 100 makes 108 bytes.
            total = 7 + ext_length + 1;
        } else {
            const uint32_t len = unchar(buffer_[1]);
            // The Send-Init goes out before the sender knows MAXL, so it is held to 94.
            const uint32_t limit = packets_.empty() ? 94 : maxl_;
            if(len < 3 || len > limit) {
                fail("packet length " + std::to_string(len) + " outside 3.." + std::to_string(limit));
                break;
            }
            data_start = 4;
            data_length = len - 3;
            // SOH and LEN, then LEN bytes, then CR: len 3 gives a 6-byte packet.
            total = 2 + len + 1;
        }
        if(buffer_.size() < total) break;
        if(buffer_[total - 1] != 0x0D) {
            fail("packet does not end with CR");
            break;
        }
        if(block_check(&buffer_[1], total - 3) != buffer_[total - 2]) {
            fail("bad block check");
            break;
        }
        packet.seq = static_cast<uint8_t>(unchar(buffer_[2]));
        packet.type = static_cast<char>(buffer_[3]);
        packet.data.assign(buffer_.begin() + data_start, buffer_.begin() + data_start + data_length);
        packet.wire_size = total;
        // The packet leaves the buffer before the Break and sequence checks, so a rejected packet
        // is consumed too.
        buffer_.erase(buffer_.begin(), buffer_.begin() + total);
        if(finished_) {
            fail("packet after Break");
            break;
        }
        if(packet.seq != expected_seq_) {
            fail("sequence " + std::to_string(packet.seq) + ", expected " + std::to_string(expected_seq_));
            break;
        }
        expected_seq_ = (expected_seq_ + 1) % 64;
        packets_.push_back(packet);
        handle(packet, out);
    }
    return out;
}

void KermitTestPeer::handle(const ReceivedPacket& packet, std::vector<uint8_t>& out) {
    // Kermit's packet order for one file: S F D* Z B.
    const std::string before = types().substr(0, packets_.size() - 1);
    const char previous = before.empty() ? 0 : before.back();
    bool in_order = false;
    std::string ack;
    switch(packet.type) {
    case 'S':
        in_order = previous == 0 && !packet.extended;
        ack = init_ack_;
        break;
    case 'F':
        in_order = previous == 'S' && !packet.extended;
        file_name_ = packet.data;
        break;
    case 'D': {
        in_order = previous == 'F' || previous == 'D';
        const auto& d = packet.data;
        for(size_t i = 0; i < d.size(); i++) {
            auto c = static_cast<uint8_t>(d[i]);
            if(is_control(c)) {
                fail("bare control character " + hex(c));
                return;
            }
            // '#' prefixes a byte with bit 6 flipped: '#@' gives 0x00, '#\xC0' gives 0x80, and a
            // prefixed '#' lies outside 0x3F-0x5F and stays '#'.
            if(c == '#') {
                if(++i == d.size()) {
                    fail("prefix at the end of a data field");
                    return;
                }
                c = static_cast<uint8_t>(d[i]);
                const uint8_t low = c & 0x7F;
                if(low >= 0x3F && low <= 0x5F) c ^= 0x40;
            }
            file_.push_back(c);
        }
        break;
    }
    case 'Z':
        in_order = previous == 'F' || previous == 'D';
        break;
    case 'B':
        in_order = previous == 'Z';
        finished_ = true;
        break;
    default:
        fail(std::string("unexpected packet type ") + packet.type);
        return;
    }
    if(!in_order) {
        fail(std::string("packet ") + packet.type + " out of order after '" + before + "'");
        return;
    }
    // Reached only when every check passed; the ACK echoes the sequence and carries data only for
    // Send-Init.
    const auto reply = make_packet('Y', packet.seq, ack);
    out.insert(out.end(), reply.begin(), reply.end());
}

} // namespace kermit_test
