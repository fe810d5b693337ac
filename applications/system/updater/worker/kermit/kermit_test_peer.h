/**
 * @file kermit_test_peer.h
 * A strict Kermit receiver model for tests and the benchmark (host only).
 *
 * It decodes every packet the sender produces, checks framing, lengths against the
 * limits it announced, both block checks and the sequence, rebuilds the file and
 * answers with ACKs. Any deviation is recorded as an error and the peer stops.
 */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kermit_test {

/** Send-Init ACK data field as a receiver would send it (13 fields, printable). */
std::string init_ack_fields(uint32_t maxl, uint32_t max_ext_length);

/** A complete normal packet with a correct block check. */
std::vector<uint8_t> make_packet(char type, uint8_t seq, const std::string& data = "");

/** The bytes of one received packet, decoded. */
struct ReceivedPacket {
    char type = 0;
    uint8_t seq = 0;
    bool extended = false;
    std::string data; // the data field as sent (still prefix-encoded)
    size_t wire_size = 0;
};

class KermitTestPeer {
public:
    /** `init_ack` is the data field of the ACK to Send-Init. */
    explicit KermitTestPeer(std::string init_ack = init_ack_fields(94, 9024));

    /** Takes bytes from the sender; returns the peer's answers (ACKs) produced by them. */
    std::vector<uint8_t> receive(const uint8_t* data, size_t length);
    std::vector<uint8_t> receive(const std::vector<uint8_t>& data) { return receive(data.data(), data.size()); }

    bool finished() const { return finished_; }
    bool failed() const { return !error_.empty(); }
    const std::string& error() const { return error_; }
    const std::string& file_name() const { return file_name_; }
    const std::vector<uint8_t>& file() const { return file_; }
    const std::vector<ReceivedPacket>& packets() const { return packets_; }
    /** The packet types in order, for example "SFDDZB". */
    std::string types() const;

    /** Peer limits it announced and enforces. */
    uint32_t maxl() const { return maxl_; }
    uint32_t max_ext_length() const { return max_ext_length_; }

private:
    void fail(const std::string& error);
    void handle(const ReceivedPacket& packet, std::vector<uint8_t>& out);

    std::string init_ack_;
    uint32_t maxl_ = 0;
    uint32_t max_ext_length_ = 0;
    std::vector<uint8_t> buffer_;
    std::vector<ReceivedPacket> packets_;
    std::vector<uint8_t> file_;
    std::string file_name_;
    uint8_t expected_seq_ = 0;
    bool finished_ = false;
    std::string error_;
};

} // namespace kermit_test
