// Simulated wire time of a co-processor image sent with the Kermit sender.
//
// The sender is driven against the strict receiver model; every byte that
// crosses the line in either direction costs 10 bit times (start, 8 data, stop).
// Kermit without sliding windows is stop-and-wait: a packet, then its ACK, then
// the next packet, so the two directions never overlap.

#include "kermit.h"
#include "kermit_test_peer.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Line rate is kBaud / kBitsPerByte, so 921600 baud moves 92160 bytes per second.
constexpr double kBaud = 921600.0;
constexpr double kBitsPerByte = 10.0;
constexpr size_t kImageSize = 1024 * 1024;

// Stands in for file and serial port: read serves the image from `position`, and send collects
// what the sender emits in `sent`, which the loop in simulate hands to the peer and then clears.
struct Link {
    const Bytes* file = nullptr;
    size_t position = 0;
    Bytes sent;

    static int32_t read(void* context, uint8_t* buffer, size_t length) {
        auto* link = static_cast<Link*>(context);
        // At the end of the image count is 0, which makes the sender emit its EOF packet; position
        // never passes the image size.
        const size_t count = std::min(length, link->file->size() - link->position);
        std::memcpy(buffer, link->file->data() + link->position, count);
        link->position += count;
        return static_cast<int32_t>(count);
    }

    // Always reports the whole buffer as sent, so the sender never sees a short send here.
    static int32_t send(void* context, const uint8_t* buffer, size_t length) {
        auto* link = static_cast<Link*>(context);
        link->sent.insert(link->sent.end(), buffer, buffer + length);
        return static_cast<int32_t>(length);
    }
};

const kermit_io_t kIo = {Link::read, Link::send};

// The four byte counts are disjoint, so their sum in wire_bytes is every byte on the line in both
// directions.
struct Result {
    bool ok = false;
    size_t packets = 0;
    size_t file_bytes = 0;
    size_t prefix_bytes = 0;  // control-prefix characters inside data fields
    size_t framing_bytes = 0; // everything else the sender puts on the wire
    size_t ack_bytes = 0;     // what the receiver sends back
    size_t data_per_packet = 0;

    size_t wire_bytes() const { return file_bytes + prefix_bytes + framing_bytes + ack_bytes; }
    // Wire bytes times 10 bits over the baud rate, plus one turnaround per packet: 1,000,000 wire
    // bytes take 1e7 / 921600, about 10.85 s.
    double seconds(double turnaround_s) const { return wire_bytes() * kBitsPerByte / kBaud + packets * turnaround_s; }
    // The time the file bytes alone would take at line rate, as a share of the whole simulated
    // time.
    double goodput_share(double turnaround_s) const {
        return file_bytes * kBitsPerByte / kBaud / seconds(turnaround_s);
    }
};

Result simulate(const Bytes& file, uint32_t peer_max_ext) {
    Link link;
    link.file = &file;
    // The peer announces a normal maximum of 94 and the extended maximum under test.
    kermit_test::KermitTestPeer peer(kermit_test::init_ack_fields(94, peer_max_ext));
    kermit_t* kermit = kermit_alloc(&kIo, &link);
    Result result;
    bool ok = kermit_start(kermit, 2);
    while(ok && kermit_is_active(kermit)) {
        // Each round the peer gets everything the sender wrote since the last reply, so one round
        // is one packet and its answer.
        const Bytes reply = peer.receive(link.sent);
        link.sent.clear();
        result.ack_bytes += reply.size();
        // An empty reply ends the loop as a failure, since the sender would otherwise wait
        // forever.
        ok = !reply.empty() && kermit_feed_serial_data(kermit, reply.data(), reply.size());
    }
    kermit_free(kermit);

    // Success also needs the peer's reassembled file to match the image byte for byte.
    result.ok = ok && peer.finished() && !peer.failed() && peer.file() == file;
    result.packets = peer.packets().size();
    result.file_bytes = file.size();
    size_t data_chars = 0;
    size_t wire = 0;
    for(const auto& packet : peer.packets()) {
        wire += packet.wire_size;
        if(packet.type == 'D') data_chars += packet.data.size();
    }
    // Each file byte becomes one or two data characters, so data characters beyond the image size
    // are prefixes.
    result.prefix_bytes = data_chars - file.size();
    // Framing covers every character outside D data fields, including the S, F, Z and B packets.
    result.framing_bytes = wire - data_chars;
    // Mirrors the sender's chunk size: 9024 gives 4511 file bytes per D packet, 94 gives 46.
    result.data_per_packet = (peer_max_ext - 1) / 2;
    return result;
}

double percent(size_t part, size_t whole) {
    return 100.0 * static_cast<double>(part) / static_cast<double>(whole);
}

} // namespace

int main() {
    Bytes random_image(kImageSize);
    // A fixed seed keeps the random image and every printed figure the same on each run.
    std::mt19937 generator(20240521);
    for(auto& b : random_image) b = static_cast<uint8_t>(generator());
    // Every byte of this image needs a control prefix, so it takes two characters per byte.
    const Bytes control_image(kImageSize, 0x00);

    std::printf("Kermit sender: simulated transfer of a 1 MiB image at %.0f baud\n", kBaud);
    std::printf("(10 bits per byte on the wire, both directions counted, stop-and-wait,\n");
    std::printf(" no peer turnaround delay unless stated; line rate = %.0f bytes/s)\n\n", kBaud / kBitsPerByte);

    std::printf("%-26s %8s %9s %10s %8s %9s %9s\n", "image / peer max ext len", "bytes/D", "packets", "wire bytes",
        "ACK bytes", "time (s)", "goodput");
    // Runs from the sender's default 9024 down to 94; 4000 and 3999 both give 1999 bytes per D
    // packet.
    const uint32_t peer_limits[] = {9024, 4000, 3999, 1024, 500, 94};
    struct Image {
        const char* name;
        const Bytes* bytes;
    };
    const Image images[] = {{"random", &random_image}, {"all control bytes", &control_image}};
    bool all_ok = true;
    for(const auto& image : images) {
        for(uint32_t limit : peer_limits) {
            const Result r = simulate(*image.bytes, limit);
            // Any failed simulation makes main return 1.
            all_ok = all_ok && r.ok;
            const std::string label = std::string(image.name) + " / " + std::to_string(limit);
            std::printf("%-26s %8zu %9zu %10zu %8zu %9.3f %8.1f%%%s\n", label.c_str(), r.data_per_packet, r.packets,
                r.wire_bytes(), r.ack_bytes, r.seconds(0), 100.0 * r.goodput_share(0), r.ok ? "" : "  TRANSFER FAILED");
        }
    }

    const Result r = simulate(random_image, 9024);
    const size_t wire = r.wire_bytes();
    std::printf("\nWhere the wire time goes (random image, peer max 9024):\n");
    std::printf("  file bytes                 %5.1f %%\n", percent(r.file_bytes, wire));
    std::printf("  control-byte prefixes      %5.1f %%\n", percent(r.prefix_bytes, wire));
    std::printf("  packet framing             %5.1f %%\n", percent(r.framing_bytes, wire));
    std::printf("  ACKs (turnarounds)         %5.1f %%\n", percent(r.ack_bytes, wire));
    std::printf("\nWith a receiver turnaround delay per packet (random image, peer max 9024):\n");
    // Milliseconds become seconds; each packet adds one turnaround.
    for(double turnaround_ms : {0.0, 1.0, 5.0, 20.0}) {
        std::printf("  %5.1f ms  %7.3f s  goodput %5.1f %%\n", turnaround_ms, r.seconds(turnaround_ms / 1000.0),
            100.0 * r.goodput_share(turnaround_ms / 1000.0));
    }
    std::printf("\nCeiling: control-byte prefixing sets it. The line is 8-bit clean but the sender\n"
                "uses no repeat counts, so each of the 66 byte values that need a '#' prefix\n"
                "(C0 and C1 controls, DEL, '#') costs two characters: a random image needs about\n"
                "1.26 characters per byte and cannot pass ~79 %% of the line rate, and an image\n"
                "made only of control bytes falls to 50 %%. Packet framing (9 bytes per D packet)\n"
                "and the 6-byte ACKs cost well under 1 %% with large packets and grow as the\n"
                "peer's maximum shrinks; stop-and-wait adds one receiver turnaround per packet,\n"
                "which only matters when the receiver is slow to answer.\n");
    return all_ok ? 0 : 1;
}
