#include "kermit.h"
#include "kermit_test_peer.h"

#include <gtest/gtest.h>

#include <tarn/core/log.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

using kermit_test::init_ack_fields;
using kermit_test::KermitTestPeer;
using kermit_test::make_packet;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes bytes(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

Bytes concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes random_file(size_t size, uint32_t seed) {
    std::mt19937 generator(seed);
    Bytes file(size);
    for(auto& b : file) b = static_cast<uint8_t>(generator());
    return file;
}

// The two real receivers' Send-Init ACKs, as captured from G-Kermit 2.01 and
// C-Kermit 10.0: 22 bytes each, extended maxima 4000 and 3999.
const std::string kGKermitInitAck = "~' @-#Y1~*!J*0+++J\"U1A";
const std::string kCKermitInitAck = "~/ @-#Y1~^>J)0___F\"U1A";

// The caller's side of the sender: a file to read and a wire to write.
struct Link {
    Bytes file;
    size_t position = 0;
    size_t max_read = SIZE_MAX; // the callback returns at most this much per call
    long fail_read_at = -1; // the read starting at this offset fails
    bool short_send = false;
    Bytes sent;
    std::vector<size_t> read_requests;

    static int32_t read(void* context, uint8_t* buffer, size_t length) {
        auto* link = static_cast<Link*>(context);
        link->read_requests.push_back(length);
        if(link->fail_read_at >= 0 && link->position >= static_cast<size_t>(link->fail_read_at)) {
            return -1;
        }
        const size_t count = std::min({length, link->max_read, link->file.size() - link->position});
        if(count > 0) std::memcpy(buffer, link->file.data() + link->position, count);
        link->position += count;
        return static_cast<int32_t>(count);
    }

    static int32_t send(void* context, const uint8_t* buffer, size_t length) {
        auto* link = static_cast<Link*>(context);
        if(link->short_send) length /= 2;
        link->sent.insert(link->sent.end(), buffer, buffer + length);
        return static_cast<int32_t>(length);
    }
};

const kermit_io_t kLinkIo = {Link::read, Link::send};

// Collects the log lines written while it lives.
class LogCapture {
public:
    LogCapture() { tarn_log_add_handler(handler()); }
    ~LogCapture() { tarn_log_remove_handler(handler()); }
    const std::string& text() const { return text_; }

private:
    TarnLogHandler handler() { return {&LogCapture::write, this}; }
    static void write(const uint8_t* data, size_t size, void* context) {
        static_cast<LogCapture*>(context)->text_.append(reinterpret_cast<const char*>(data), size);
    }
    std::string text_;
};

class KermitTest : public ::testing::Test {
protected:
    ~KermitTest() override { kermit_free(kermit); }

    Bytes take_sent() {
        Bytes sent;
        sent.swap(link.sent);
        return sent;
    }

    bool feed(const Bytes& data) { return kermit_feed_serial_data(kermit, data.data(), data.size()); }

    // Acknowledges packets 0..count-1 one after another, the first with `init_ack`.
    void ack_packets(int count, const std::string& init_ack = init_ack_fields(94, 9024)) {
        for(int seq = 0; seq < count; seq++) {
            take_sent();
            ASSERT_TRUE(feed(make_packet('Y', static_cast<uint8_t>(seq), seq == 0 ? init_ack : "")))
                << "ACK " << seq;
        }
    }

    // Runs a whole transfer against `peer`; returns the sender's last feed result.
    bool run(KermitTestPeer& peer) {
        EXPECT_TRUE(kermit_start(kermit, 2));
        while(kermit_is_active(kermit)) {
            const Bytes reply = peer.receive(take_sent());
            if(reply.empty()) return false;
            if(!feed(reply)) return false;
        }
        return true;
    }

    Link link;
    LogCapture log;
    kermit_t* kermit = kermit_alloc(&kLinkIo, &link);
};

TEST(KermitChecksum, FoldsTheSumIntoSixBits) {
    EXPECT_EQ(kermit_checksum(reinterpret_cast<const uint8_t*>("abc"), 3), 'F');
}

// The exact packets the co-processor's boot loader is known to accept.
TEST_F(KermitTest, PacketsMatchTheirWireFormat) {
    struct Case {
        const char* name;
        Bytes file;
        std::string init_ack;
        int acks; // ACKs fed before the packet under test is sent
        Bytes expected;
    };
    const std::vector<Case> cases = {
        {"Send-Init with reset values and a 2 s time-out",
         {},
         init_ack_fields(94, 9024),
         0,
         {0x01, 0x30, 0x20, 0x53, 0x7E, 0x22, 0x20, 0x40, 0x2D, 0x23,
          0x4E, 0x31, 0x20, 0x22, 0x20, 0x7E, 0x7E, 0x33, 0x0D}},
        {"File header with sequence 1",
         {},
         init_ack_fields(94, 9024),
         1,
         concat(concat({0x01, 0x2D, 0x21, 0x46}, bytes("FIRMWA.RPS")), {0x5E, 0x0D})},
        {"Data packet with sequence 2 carrying 00 41 23",
         {0x00, 0x41, 0x23},
         init_ack_fields(94, 9024),
         2,
         {0x01, 0x20, 0x22, 0x44, 0x20, 0x26, 0x2F, 0x23, 0x40, 0x41, 0x23, 0x23, 0x48, 0x0D}},
        // An extended maximum of 3 carries one byte per packet: D2, D3, D4, then Z5.
        {"End of file with sequence 5",
         {0x10, 0x20, 0x30},
         init_ack_fields(94, 3),
         5,
         {0x01, 0x23, 0x25, 0x5A, 0x44, 0x0D}},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kermit_reset_state(kermit);
        link = Link{};
        link.file = c.file;
        ASSERT_TRUE(kermit_start(kermit, 2));
        ack_packets(c.acks, c.init_ack);
        EXPECT_EQ(take_sent(), c.expected);
    }
}

TEST_F(KermitTest, PrefixesControlBytesOnly) {
    struct Case {
        uint8_t byte;
        std::string field;
    };
    const std::vector<Case> cases = {
        {0x00, "#@"}, {0x0D, "#M"}, {0x1F, "#_"}, {0x20, " "}, {0x23, "##"}, {0x41, "A"},
        {0x7E, "~"}, {0x7F, "#?"}, {0x80, "#\xC0"}, {0x9F, "#\xDF"}, {0xA0, "\xA0"}, {0xFF, "\xFF"},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "byte " << int(c.byte));
        kermit_reset_state(kermit);
        link = Link{};
        link.file = {c.byte};
        KermitTestPeer peer;
        ASSERT_TRUE(run(peer)) << peer.error();
        ASSERT_EQ(peer.types(), "SFDZB");
        EXPECT_EQ(peer.packets()[2].data, c.field);
        EXPECT_EQ(peer.file(), link.file);
    }
}

// Whole transfers against a strict receiver: the file arrives intact and every
// packet respects the limits the receiver announced.
TEST_F(KermitTest, TransfersFilesWithinThePeersLimits) {
    struct Case {
        const char* name;
        Bytes file;
        std::string init_ack;
        size_t max_read;
        const char* types; // expected packet types, or null to skip the check
    };
    const Bytes all_bytes = [] {
        Bytes b(4 * 256);
        for(size_t i = 0; i < b.size(); i++) b[i] = static_cast<uint8_t>(i);
        return b;
    }();
    const std::vector<Case> cases = {
        {"empty file", {}, init_ack_fields(94, 9024), SIZE_MAX, "SFZB"},
        {"exactly one chunk", random_file(4511, 1), init_ack_fields(94, 9024), SIZE_MAX, "SFDZB"},
        {"one byte over a chunk", random_file(4512, 2), init_ack_fields(94, 9024), SIZE_MAX, "SFDDZB"},
        {"every byte value", all_bytes, init_ack_fields(94, 9024), SIZE_MAX, "SFDZB"},
        {"all-prefix bytes fill the extended maximum", Bytes(4511, 0x00), init_ack_fields(94, 9024),
         SIZE_MAX, "SFDZB"},
        {"smallest limits the sender accepts", random_file(40, 3), init_ack_fields(13, 3), SIZE_MAX,
         nullptr},
        {"G-Kermit's 22-byte ACK", random_file(10000, 4), kGKermitInitAck, SIZE_MAX, "SFDDDDDDZB"},
        {"C-Kermit's 22-byte ACK", random_file(10000, 5), kCKermitInitAck, SIZE_MAX, "SFDDDDDDZB"},
        {"short reads from the file", random_file(5000, 6), init_ack_fields(94, 1000), 7, nullptr},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kermit_reset_state(kermit);
        link = Link{};
        link.file = c.file;
        link.max_read = c.max_read;
        KermitTestPeer peer(c.init_ack);
        ASSERT_TRUE(run(peer)) << peer.error() << log.text();
        EXPECT_FALSE(peer.failed()) << peer.error();
        EXPECT_TRUE(peer.finished());
        EXPECT_FALSE(kermit_is_active(kermit));
        EXPECT_EQ(peer.file_name(), "FIRMWA.RPS");
        EXPECT_EQ(peer.file(), c.file);
        if(c.types) {
            EXPECT_EQ(peer.types(), c.types);
        }
        // Every read asks for as much as the largest data field can carry.
        const size_t chunk = (peer.max_ext_length() - 1) / 2;
        for(size_t request : link.read_requests) EXPECT_EQ(request, chunk);
    }
}

TEST_F(KermitTest, SequenceNumbersWrapAfter63) {
    link.file = random_file(100, 7);
    KermitTestPeer peer(init_ack_fields(94, 3)); // one byte per data packet
    ASSERT_TRUE(run(peer)) << peer.error();
    ASSERT_EQ(peer.packets().size(), 104u);
    EXPECT_EQ(peer.packets()[63].seq, 63);
    EXPECT_EQ(peer.packets()[64].seq, 0);
    EXPECT_EQ(peer.packets()[103].seq, 103 % 64);
    EXPECT_EQ(peer.file(), link.file);
}

// Whatever the peer says, a bad answer ends the transfer with false and never
// with a halt; once failed, the sender takes nothing more until it is reset.
TEST_F(KermitTest, HostilePeersFailTheTransfer) {
    auto with_check = [](Bytes packet, uint8_t check) {
        packet[packet.size() - 2] = check;
        return packet;
    };
    auto with_byte = [](Bytes packet, size_t index, uint8_t value) {
        packet[index] = value;
        return packet;
    };
    auto raw_init_ack = [](std::string fields) {
        // make_packet computes the check over whatever bytes it is given.
        return make_packet('Y', 0, fields);
    };
    std::string unprintable = init_ack_fields(94, 9024);
    unprintable[4] = '\x05';
    std::string no_long_packets = init_ack_fields(94, 9024);
    no_long_packets[9] = ' ';
    std::string continued_capas = init_ack_fields(94, 9024);
    continued_capas[9] = static_cast<char>(32 + 3); // continues past the 13 bytes given

    struct Case {
        const char* name;
        int good_acks; // correct ACKs before the hostile input (the first carries the parameters)
        Bytes input;
        const char* log;
    };
    const std::vector<Case> cases = {
        {"Send-Init ACK of 12 bytes", 0, raw_init_ack(init_ack_fields(94, 9024).substr(0, 12)),
         "Invalid ACK packet size: 12"},
        {"empty Send-Init ACK", 0, make_packet('Y', 0), "Invalid ACK packet size: 0"},
        {"CAPAS continued beyond the ACK", 0, raw_init_ack(continued_capas),
         "Invalid ACK packet size: 13"},
        {"control character in the parameters", 0, raw_init_ack(unprintable), "Invalid ACK field 4"},
        {"MAXL too small for the file header", 0, raw_init_ack(init_ack_fields(12, 9024)),
         "Peer max len too small: 12"},
        {"extended maximum of 2", 0, raw_init_ack(init_ack_fields(94, 2)),
         "Peer max ext len too small: 2"},
        {"no long packets", 0, raw_init_ack(no_long_packets), "Peer does not accept long packets"},
        {"bad block check", 0, with_check(raw_init_ack(init_ack_fields(94, 9024)), '!'),
         "Block check mismatch"},
        {"unprintable block check", 0, with_check(make_packet('Y', 1), 0x05), "Block check mismatch"},
        {"NAK of Send-Init", 0, make_packet('N', 0), "NAK received"},
        {"NAK of the file header", 1, make_packet('N', 1), "NAK received"},
        {"NAK of a data packet", 2, make_packet('N', 2), "NAK received"},
        {"NAK of End-of-File", 3, make_packet('N', 3), "NAK received"},
        {"NAK of Break", 4, make_packet('N', 4), "NAK received"},
        {"NAK storm", 2,
         concat(concat(make_packet('N', 2), make_packet('N', 2)), make_packet('N', 2)), "NAK received"},
        {"ACK of the wrong packet", 1, make_packet('Y', 0), "Broken sequencing"},
        {"sequence character out of range", 1, with_byte(make_packet('Y', 1), 2, 0x7E),
         "Invalid packet sequence"},
        {"error packet", 1, make_packet('E', 1, "Disk full"), "Unsupported packet type: 'E' (45h)"},
        {"extended packet from the peer", 1, with_byte(make_packet('Y', 1), 1, ' '),
         "Invalid packet length: 0 < 3"},
        {"length beyond 94", 1, with_byte(make_packet('Y', 1), 1, 0x7F), "Invalid packet length: 95 > 94"},
        {"CR inside the data field", 1, Bytes{0x01, 0x25, 0x21, 'Y', 'a', 0x0D}, "Unexpected end of packet"},
        {"missing end of packet", 1, with_byte(make_packet('Y', 1), 5, 'x'), "Invalid end of packet"},
        {"receiver cancels the file", 2, make_packet('Y', 2, "X"), "Transfer cancelled by peer"},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kermit_reset_state(kermit);
        link = Link{};
        link.file = random_file(100, 8);
        const size_t log_start = log.text().size();
        ASSERT_TRUE(kermit_start(kermit, 2));
        ack_packets(c.good_acks);
        take_sent();
        EXPECT_FALSE(feed(c.input));
        EXPECT_NE(log.text().find(c.log, log_start), std::string::npos) << log.text().substr(log_start);
        EXPECT_TRUE(take_sent().empty()) << "nothing answers a bad packet";
        // The sender stays failed: even the right ACK is refused now.
        EXPECT_FALSE(feed(make_packet('Y', static_cast<uint8_t>(c.good_acks))));
        EXPECT_TRUE(take_sent().empty());
        EXPECT_TRUE(kermit_is_active(kermit));
    }
}

TEST_F(KermitTest, ErrorPacketTextIsLogged) {
    ASSERT_TRUE(kermit_start(kermit, 2));
    ack_packets(1);
    EXPECT_FALSE(feed(make_packet('E', 1, "Disk full")));
    EXPECT_NE(log.text().find("Peer error: Disk full"), std::string::npos);
}

TEST_F(KermitTest, FileReadErrorIsNotTheEndOfTheFile) {
    link.file = random_file(10000, 9);
    link.fail_read_at = 4511; // the second chunk cannot be read
    ASSERT_TRUE(kermit_start(kermit, 2));
    ack_packets(2); // S and F: the first D packet goes out
    take_sent();
    EXPECT_FALSE(feed(make_packet('Y', 2)));
    EXPECT_TRUE(take_sent().empty()) << "no End-of-File for a truncated image";
    EXPECT_NE(log.text().find("File read error"), std::string::npos);
}

TEST_F(KermitTest, ShortSendFails) {
    link.short_send = true;
    EXPECT_FALSE(kermit_start(kermit, 2));
}

// The boot loader's install report may arrive in the same reception as the
// final ACK; it belongs to the caller.
TEST_F(KermitTest, TextAfterTheFinalAckIsLeftToTheCaller) {
    ASSERT_TRUE(kermit_start(kermit, 2));
    ack_packets(3); // an empty file: S, F and Z acknowledged, Break outstanding
    const Bytes final_ack = make_packet('Y', 3);
    const Bytes report = bytes("\r\nUpgradation Successful\r\n");
    const Bytes reception = concat(final_ack, report);
    EXPECT_TRUE(feed(reception));
    EXPECT_FALSE(kermit_is_active(kermit));
    ASSERT_EQ(kermit_get_consumed_length(kermit), final_ack.size());
    EXPECT_EQ(Bytes(reception.begin() + kermit_get_consumed_length(kermit), reception.end()), report);
}

TEST_F(KermitTest, NoiseBetweenPacketsIsConsumed) {
    ASSERT_TRUE(kermit_start(kermit, 2));
    const Bytes reception = concat(bytes("boot loader chatter\r\n"),
                                   make_packet('Y', 0, init_ack_fields(94, 9024)));
    EXPECT_TRUE(feed(reception));
    EXPECT_EQ(kermit_get_consumed_length(kermit), reception.size());
}

TEST_F(KermitTest, ResetAllowsAFreshAttempt) {
    link.file = random_file(3000, 10);
    ASSERT_TRUE(kermit_start(kermit, 2));
    ack_packets(2);
    EXPECT_FALSE(feed(make_packet('N', 2)));

    kermit_reset_state(kermit);
    EXPECT_EQ(kermit->max_ext_packet_length, 9024u);
    link.position = 0;
    link.sent.clear();
    KermitTestPeer peer(init_ack_fields(40, 500));
    ASSERT_TRUE(run(peer)) << peer.error();
    EXPECT_EQ(peer.file(), link.file);
}

} // namespace
