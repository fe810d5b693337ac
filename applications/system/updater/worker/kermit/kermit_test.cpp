#include "kermit.h"
#include "kermit_test_peer.h"

#include <gtest/gtest.h>

#include <sim_kernel.h>
#include <tarn/core/log.h>
#include <tarn/core/memmgr_heap.h>
#include <tarn_test.h>

#include <algorithm>
#include <cstring>
#include <functional>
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

// Host-side work inside a device run (test data that outlives the run, the
// receiver model) is done in a host allocation scope: the device heap is the
// system's, and it is gone when the run ends.
template <typename F>
auto host(F&& f) {
    sim::HostAllocScope scope;
    return f();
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
    long fail_read_at = -1;     // the read starting at this offset fails
    bool short_send = false;
    Bytes sent;
    std::vector<size_t> read_requests;

    static int32_t read(void* context, uint8_t* buffer, size_t length) {
        sim::HostAllocScope scope;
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
        sim::HostAllocScope scope;
        auto* link = static_cast<Link*>(context);
        if(link->short_send) length /= 2;
        link->sent.insert(link->sent.end(), buffer, buffer + length);
        return static_cast<int32_t>(length);
    }
};

const kermit_io_t kLinkIo = {Link::read, Link::send};

// Collects the log lines written while it lives (inside a running device).
class LogCapture {
public:
    explicit LogCapture(std::string& text) : text_(text) { tarn_log_add_handler(handler()); }
    ~LogCapture() { tarn_log_remove_handler(handler()); }

private:
    TarnLogHandler handler() { return {&LogCapture::write, this}; }
    static void write(const uint8_t* data, size_t size, void* context) {
        sim::HostAllocScope scope;
        static_cast<LogCapture*>(context)->text_.append(reinterpret_cast<const char*>(data), size);
    }
    std::string& text_;
};

// Every case runs the sender on a booted simulated device, as the boot-loader
// client's thread does: its packets come from the system heap, it logs through
// the system's log. Results are collected during the run and checked after it.
class KermitTest : public ::testing::Test {
protected:
    // Runs `script` on a device thread with `kermit` a fresh sender over `link`.
    void in_device(const std::function<void()>& script) {
        const corvid::testing::Result result = corvid::testing::run([&] {
            LogCapture capture(log);
            kermit = kermit_alloc(&kLinkIo, &link);
            script();
            kermit_free(kermit);
            kermit = nullptr;
        });
        EXPECT_TRUE(result.finished) << result.console;
        if(result.crash) ADD_FAILURE() << result.crash->message << " in " << result.crash->origin;
    }

    // Starts a new attempt over a fresh link carrying `file` (inside a run).
    void restart(const Bytes& file) {
        kermit_reset_state(kermit);
        host([&] {
            link = Link{};
            link.file = file;
        });
    }

    Bytes take_sent() {
        return host([&] {
            Bytes sent;
            sent.swap(link.sent);
            return sent;
        });
    }

    bool feed(const Bytes& data) { return kermit_feed_serial_data(kermit, data.data(), data.size()); }

    // Acknowledges packets 0..count-1 one after another, the first with `init_ack`.
    bool ack_packets(int count, const std::string& init_ack = init_ack_fields(94, 9024)) {
        for(int seq = 0; seq < count; seq++) {
            take_sent();
            const Bytes ack =
                host([&] { return make_packet('Y', static_cast<uint8_t>(seq), seq == 0 ? init_ack : ""); });
            if(!feed(ack)) return false;
        }
        return true;
    }

    // Runs a whole transfer against `peer`; returns the sender's last result.
    bool run(KermitTestPeer& peer) {
        if(!kermit_start(kermit, 2)) return false;
        while(kermit_is_active(kermit)) {
            const Bytes reply = host([&] { return peer.receive(take_sent()); });
            if(reply.empty() || !feed(reply)) return false;
        }
        return true;
    }

    Link link;
    std::string log;
    kermit_t* kermit = nullptr;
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
        {"Send-Init with reset values and a 2 s time-out", {}, init_ack_fields(94, 9024), 0,
            {0x01, 0x30, 0x20, 0x53, 0x7E, 0x22, 0x20, 0x40, 0x2D, 0x23, 0x4E, 0x31, 0x20, 0x22, 0x20, 0x7E, 0x7E, 0x33,
                0x0D}},
        {"File header with sequence 1", {}, init_ack_fields(94, 9024), 1,
            concat(concat({0x01, 0x2D, 0x21, 0x46}, bytes("FIRMWA.RPS")), {0x5E, 0x0D})},
        {"Data packet with sequence 2 carrying 00 41 23", {0x00, 0x41, 0x23}, init_ack_fields(94, 9024), 2,
            {0x01, 0x20, 0x22, 0x44, 0x20, 0x26, 0x2F, 0x23, 0x40, 0x41, 0x23, 0x23, 0x48, 0x0D}},
        // An extended maximum of 3 carries one byte per packet: D2, D3, D4, then Z5.
        {"End of file with sequence 5", {0x10, 0x20, 0x30}, init_ack_fields(94, 3), 5,
            {0x01, 0x23, 0x25, 0x5A, 0x44, 0x0D}},
    };
    std::vector<Bytes> packets(cases.size());
    in_device([&] {
        for(size_t i = 0; i < cases.size(); i++) {
            restart(cases[i].file);
            if(kermit_start(kermit, 2) && ack_packets(cases[i].acks, cases[i].init_ack)) {
                host([&] { packets[i] = take_sent(); });
            }
        }
    });
    for(size_t i = 0; i < cases.size(); i++) {
        EXPECT_EQ(packets[i], cases[i].expected) << cases[i].name;
    }
}

TEST_F(KermitTest, PrefixesControlBytesOnly) {
    struct Case {
        uint8_t byte;
        std::string field;
    };
    const std::vector<Case> cases = {
        {0x00, "#@"},
        {0x0D, "#M"},
        {0x1F, "#_"},
        {0x20, " "},
        {0x23, "##"},
        {0x41, "A"},
        {0x7E, "~"},
        {0x7F, "#?"},
        {0x80, "#\xC0"},
        {0x9F, "#\xDF"},
        {0xA0, "\xA0"},
        {0xFF, "\xFF"},
    };
    std::vector<KermitTestPeer> peers(cases.size());
    std::vector<char> sent(cases.size(), false);
    in_device([&] {
        for(size_t i = 0; i < cases.size(); i++) {
            restart({cases[i].byte});
            sent[i] = run(peers[i]);
        }
    });
    for(size_t i = 0; i < cases.size(); i++) {
        SCOPED_TRACE(testing::Message() << "byte " << int(cases[i].byte));
        ASSERT_TRUE(sent[i]) << peers[i].error();
        ASSERT_EQ(peers[i].types(), "SFDZB");
        EXPECT_EQ(peers[i].packets()[2].data, cases[i].field);
        EXPECT_EQ(peers[i].file(), Bytes{cases[i].byte});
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
    Bytes all_bytes(4 * 256);
    for(size_t i = 0; i < all_bytes.size(); i++) all_bytes[i] = static_cast<uint8_t>(i);
    const std::vector<Case> cases = {
        {"empty file", {}, init_ack_fields(94, 9024), SIZE_MAX, "SFZB"},
        {"exactly one chunk", random_file(4511, 1), init_ack_fields(94, 9024), SIZE_MAX, "SFDZB"},
        {"one byte over a chunk", random_file(4512, 2), init_ack_fields(94, 9024), SIZE_MAX, "SFDDZB"},
        {"every byte value", all_bytes, init_ack_fields(94, 9024), SIZE_MAX, "SFDZB"},
        {"control bytes fill the extended maximum", Bytes(4511, 0x00), init_ack_fields(94, 9024), SIZE_MAX, "SFDZB"},
        {"smallest limits the sender accepts", random_file(40, 3), init_ack_fields(13, 3), SIZE_MAX, nullptr},
        {"G-Kermit's 22-byte ACK", random_file(10000, 4), kGKermitInitAck, SIZE_MAX, "SFDDDDDDZB"},
        {"C-Kermit's 22-byte ACK", random_file(10000, 5), kCKermitInitAck, SIZE_MAX, "SFDDDDDDZB"},
        {"short reads from the file", random_file(5000, 6), init_ack_fields(94, 1000), 7, nullptr},
    };
    std::vector<KermitTestPeer> peers;
    for(const auto& c : cases) peers.emplace_back(c.init_ack);
    std::vector<char> sent(cases.size(), false);
    std::vector<char> active(cases.size(), true);
    std::vector<std::vector<size_t>> reads(cases.size());
    in_device([&] {
        for(size_t i = 0; i < cases.size(); i++) {
            restart(cases[i].file);
            link.max_read = cases[i].max_read;
            sent[i] = run(peers[i]);
            active[i] = kermit_is_active(kermit);
            host([&] { reads[i] = link.read_requests; });
        }
    });
    for(size_t i = 0; i < cases.size(); i++) {
        const Case& c = cases[i];
        const KermitTestPeer& peer = peers[i];
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(sent[i]) << peer.error() << log;
        EXPECT_FALSE(peer.failed()) << peer.error();
        EXPECT_TRUE(peer.finished());
        EXPECT_FALSE(active[i]);
        EXPECT_EQ(peer.file_name(), "FIRMWA.RPS");
        EXPECT_TRUE(peer.file() == c.file);
        if(c.types) {
            EXPECT_EQ(peer.types(), c.types);
        }
        // Every read asks for as much as the largest data field can carry.
        const size_t chunk = (peer.max_ext_length() - 1) / 2;
        for(size_t request : reads[i]) EXPECT_EQ(request, chunk);
    }
}

TEST_F(KermitTest, SequenceNumbersWrapAfter63) {
    const Bytes file = random_file(100, 7);
    KermitTestPeer peer(init_ack_fields(94, 3)); // one byte per data packet
    bool sent = false;
    in_device([&] {
        restart(file);
        sent = run(peer);
    });
    ASSERT_TRUE(sent) << peer.error();
    ASSERT_EQ(peer.packets().size(), 104u);
    EXPECT_EQ(peer.packets()[63].seq, 63);
    EXPECT_EQ(peer.packets()[64].seq, 0);
    EXPECT_EQ(peer.packets()[103].seq, 103 % 64);
    EXPECT_EQ(peer.file(), file);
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
    auto init_ack = [](const std::string& fields) { return make_packet('Y', 0, fields); };
    std::string unprintable = init_ack_fields(94, 9024);
    unprintable[4] = '\x05';
    std::string no_long_packets = init_ack_fields(94, 9024);
    no_long_packets[9] = ' ';
    std::string continued_capas = init_ack_fields(94, 9024);
    continued_capas[9] = static_cast<char>(32 + 3); // continues past the 13 bytes given
    const Bytes nak2 = make_packet('N', 2);

    struct Case {
        const char* name;
        int good_acks; // correct ACKs before the hostile input (the first carries the parameters)
        Bytes input;
        const char* log;
        std::string init_ack = init_ack_fields(94, 9024); // the parameters the first ACK carries
    };
    const std::vector<Case> cases = {
        {"Send-Init ACK of 12 bytes", 0, init_ack(init_ack_fields(94, 9024).substr(0, 12)),
            "Invalid ACK packet size: 12"},
        {"empty Send-Init ACK", 0, make_packet('Y', 0), "Invalid ACK packet size: 0"},
        {"CAPAS continued beyond the ACK", 0, init_ack(continued_capas), "Invalid ACK packet size: 13"},
        {"control character in the parameters", 0, init_ack(unprintable), "Invalid ACK field 4"},
        {"MAXL too small for the file header", 0, init_ack(init_ack_fields(12, 9024)), "Peer max len too small: 12"},
        {"extended maximum of 2", 0, init_ack(init_ack_fields(94, 2)), "Peer max ext len too small: 2"},
        {"no long packets", 0, init_ack(no_long_packets), "Peer does not accept long packets"},
        {"bad block check", 0, with_check(init_ack(init_ack_fields(94, 9024)), '!'), "Block check mismatch"},
        {"unprintable block check", 1, with_check(make_packet('Y', 1), 0x05), "Block check mismatch"},
        {"NAK of Send-Init", 0, make_packet('N', 0), "NAK received"},
        {"NAK of the file header", 1, make_packet('N', 1), "NAK received"},
        {"NAK of a data packet", 2, nak2, "NAK received"},
        {"NAK of End-of-File", 3, make_packet('N', 3), "NAK received"},
        {"NAK of Break", 4, make_packet('N', 4), "NAK received"},
        {"NAK storm", 2, concat(concat(nak2, nak2), nak2), "NAK received"},
        {"ACK of the wrong packet", 1, make_packet('Y', 0), "Broken sequencing"},
        {"sequence character out of range", 1, with_byte(make_packet('Y', 1), 2, 0x7E), "Invalid packet sequence"},
        {"error packet", 1, make_packet('E', 1, "Disk full"), "Unsupported packet type: 'E' (45h)"},
        {"extended packet from the peer", 1, with_byte(make_packet('Y', 1), 1, ' '), "Invalid packet length: 0 < 3"},
        {"length beyond 94", 1, with_byte(make_packet('Y', 1), 1, 0x7F), "Invalid packet length: 95 > 94"},
        {"length beyond the peer's MAXL", 1, make_packet('Y', 1, std::string(40, 'a')),
            "Invalid packet length: 43 > 40", init_ack_fields(40, 9024)},
        {"CR inside the data field", 1, Bytes{0x01, 0x25, 0x21, 'Y', 'a', 0x0D}, "Unexpected end of packet"},
        {"missing end of packet", 1, with_byte(make_packet('Y', 1), 5, 'x'), "Invalid end of packet"},
        {"receiver cancels the file", 2, make_packet('Y', 2, "X"), "Transfer cancelled by peer"},
    };
    struct Outcome {
        bool prepared = false;
        bool hostile_result = true;
        bool answered = true;
        bool later_ack_result = true;
        bool active = false;
        std::string log;
    };
    std::vector<Outcome> outcomes(cases.size());
    std::vector<Bytes> right_acks;
    for(const auto& c : cases) right_acks.push_back(make_packet('Y', static_cast<uint8_t>(c.good_acks)));
    const Bytes file = random_file(100, 8);
    in_device([&] {
        for(size_t i = 0; i < cases.size(); i++) {
            Outcome& o = outcomes[i];
            restart(file);
            const size_t log_start = host([&] { return log.size(); });
            o.prepared = kermit_start(kermit, 2) && ack_packets(cases[i].good_acks, cases[i].init_ack);
            take_sent();
            o.hostile_result = feed(cases[i].input);
            o.answered = !take_sent().empty();
            // The sender stays failed: even the right ACK is refused now.
            o.later_ack_result = feed(right_acks[i]);
            o.answered = o.answered || !take_sent().empty();
            o.active = kermit_is_active(kermit);
            host([&] { o.log = log.substr(log_start); });
        }
    });
    for(size_t i = 0; i < cases.size(); i++) {
        const Outcome& o = outcomes[i];
        SCOPED_TRACE(cases[i].name);
        ASSERT_TRUE(o.prepared) << o.log;
        EXPECT_FALSE(o.hostile_result);
        EXPECT_NE(o.log.find(cases[i].log), std::string::npos) << o.log;
        EXPECT_FALSE(o.answered) << "nothing answers a bad packet";
        EXPECT_FALSE(o.later_ack_result);
        EXPECT_TRUE(o.active);
    }
}

TEST_F(KermitTest, ErrorPacketTextIsLogged) {
    const Bytes error = make_packet('E', 1, "Disk full");
    bool result = true;
    in_device([&] { result = kermit_start(kermit, 2) && ack_packets(1) && feed(error); });
    EXPECT_FALSE(result);
    EXPECT_NE(log.find("Peer error: Disk full"), std::string::npos) << log;
}

TEST_F(KermitTest, FileReadErrorIsNotTheEndOfTheFile) {
    const Bytes file = random_file(10000, 9);
    const Bytes ack2 = make_packet('Y', 2);
    bool prepared = false;
    bool result = true;
    Bytes after;
    in_device([&] {
        restart(file);
        link.fail_read_at = 4511;                             // the second chunk cannot be read
        prepared = kermit_start(kermit, 2) && ack_packets(2); // S and F: the first D goes out
        take_sent();
        result = feed(ack2);
        host([&] { after = take_sent(); });
    });
    ASSERT_TRUE(prepared) << log;
    EXPECT_FALSE(result);
    EXPECT_TRUE(after.empty()) << "no End-of-File for a truncated image";
    EXPECT_NE(log.find("File read error"), std::string::npos) << log;
}

TEST_F(KermitTest, ShortSendFails) {
    bool started = true;
    in_device([&] {
        link.short_send = true;
        started = kermit_start(kermit, 2);
    });
    EXPECT_FALSE(started);
    EXPECT_NE(log.find("Short send"), std::string::npos) << log;
}

// The boot loader's install report may arrive in the same reception as the
// final ACK; it belongs to the caller. Noise before a packet is the sender's.
TEST_F(KermitTest, OnlyTextAfterTheFinalAckIsLeftToTheCaller) {
    const Bytes final_ack = make_packet('Y', 3);
    const Bytes report = bytes("\r\nUpgradation Successful\r\n");
    const Bytes final_reception = concat(final_ack, report);
    const Bytes noisy_reception =
        concat(bytes("boot loader chatter\r\n"), make_packet('Y', 0, init_ack_fields(94, 9024)));
    bool prepared = false;
    bool final_result = false;
    bool active = true;
    size_t final_consumed = 0;
    bool noisy_result = false;
    size_t noisy_consumed = 0;
    in_device([&] {
        prepared = kermit_start(kermit, 2) && ack_packets(3); // empty file: S, F, Z acknowledged
        final_result = feed(final_reception);
        final_consumed = kermit_get_consumed_length(kermit);
        active = kermit_is_active(kermit);

        restart({});
        noisy_result = kermit_start(kermit, 2) && feed(noisy_reception);
        noisy_consumed = kermit_get_consumed_length(kermit);
    });
    ASSERT_TRUE(prepared) << log;
    EXPECT_TRUE(final_result);
    EXPECT_FALSE(active);
    ASSERT_EQ(final_consumed, final_ack.size());
    EXPECT_EQ(Bytes(final_reception.begin() + static_cast<long>(final_consumed), final_reception.end()), report);
    EXPECT_TRUE(noisy_result);
    EXPECT_EQ(noisy_consumed, noisy_reception.size());
}

// A failed attempt is followed by a fresh one on the same sender, and the
// sender's memory all goes back to the system heap.
TEST_F(KermitTest, ResetAllowsAFreshAttemptAndFreesEverything) {
    const Bytes file = random_file(20000, 10);
    const Bytes nak = make_packet('N', 2);
    KermitTestPeer peer(init_ack_fields(40, 2000));
    bool failed_first = false;
    uint32_t limit_after_reset = 0;
    bool sent = false;
    size_t heap_before = 0;
    size_t heap_after = 0;
    in_device([&] {
        restart(file);
        heap_before = xPortGetFreeHeapSize();
        failed_first = kermit_start(kermit, 2) && ack_packets(2) && !feed(nak);
        restart(file);
        limit_after_reset = kermit->max_ext_packet_length;
        sent = run(peer);
        heap_after = xPortGetFreeHeapSize();
    });
    EXPECT_TRUE(failed_first) << log;
    EXPECT_EQ(limit_after_reset, 9024u);
    ASSERT_TRUE(sent) << peer.error() << log;
    EXPECT_EQ(peer.file(), file);
    EXPECT_EQ(heap_after, heap_before);
}

} // namespace

// Misuse by the caller is fatal, as everywhere in the system.
TEST(KermitMisuse, StopsTheSystem) {
    static Link link;
    struct Case {
        const char* name;
        void (*misuse)();
    };
    const Case cases[] = {
        {"no callbacks", [] { kermit_alloc(nullptr, nullptr); }},
        {"started twice",
            [] {
                kermit_t* kermit = kermit_alloc(&kLinkIo, &link);
                kermit_start(kermit, 2);
                kermit_start(kermit, 2);
            }},
        {"empty reception",
            [] {
                kermit_t* kermit = kermit_alloc(&kLinkIo, &link);
                const uint8_t byte = 0;
                kermit_feed_serial_data(kermit, &byte, 0);
            }},
    };
    for(const auto& c : cases) {
        const corvid::testing::Result result = corvid::testing::run(c.misuse);
        ASSERT_TRUE(result.crash.has_value()) << c.name;
        EXPECT_EQ(result.crash->message, "tarn_check failed") << c.name;
    }
}
