/*
 * Models a co-processor's serial bootloader on USART2 of the simulated board. The reset pin and
 * the strap pin decide, as reset is released, whether the device runs its firmware or enters
 * loader mode. In loader mode, each character from the port drives a menu state machine: wake,
 * sync 'U', main commands, baud change and slot choice. A Kermit receiver then collects one file
 * and, after a delay, stores it as the image of one of two slots. Replies are queued as chunks and
 * pumped onto the line one at a time, and every scheduled event carries the reset generation, so a
 * reset silently cancels it. Config fields inject faults (silence, wrong rate, corruption, ignored
 * baud change, NAKs, hangs, failed installs), and the public methods expose images, counters and
 * the received record.
 */
#include "si917_bootloader.h"

#include <sim_gpio.h>
#include <sim_kernel.h>
#include <sim_serial.h>
#include <tarn_hal/tarn_hal_resources.h>

#include <algorithm>
#include <array>
#include <deque>
#include <fstream>
#include <functional>
#include <stdexcept>

namespace corvid_sim {

namespace {

// The port this model listens on and answers through.
constexpr TarnHalSerialId kPort = TarnHalSerialIdUsart2;
// The rate the loader uses on each entry after reset.
constexpr double kResetBaud = 115200;
// The loader's own pauses: between a menu answer and its next prompt, and before
// the "U" that follows a rate change (long enough for the host to start measuring).
constexpr uint64_t kMenuPauseNs = 5 * sim::kNsPerMs;
constexpr uint64_t kNewLeaderPauseNs = 1 * sim::kNsPerMs;
// The largest file a transfer may collect (8 MiB); a data packet that would pass it is answered
// with an error packet.
constexpr size_t kMaxImageBytes = 8u << 20;
// The largest extended-packet length accepted and advertised: 94 × 95 + 94 = 9024.
constexpr uint32_t kMaxExtendedLength = 9024;
// Above config.max_clean_baud, every 500th character received in the session has one bit flipped.
constexpr unsigned kCorruptEvery = 500;
// Characters a session's record has room for before it grows (an image is a few hundred KiB).
constexpr size_t kReceivedReserve = size_t{1} << 20;

constexpr const char* kSyncPrompt = "\r\nEnter 'U' to start\r\n";
constexpr const char* kMainMenu = "\r\n\r\nBootLoader Version 1.6.2\r\n"
                                  "1 Load Wireless Firmware (TA)\r\n"
                                  "B Burn Wireless Firmware (TA)\r\n"
                                  "4 Burn M4 Firmware\r\n"
                                  "5 Select Default Wireless Firmware\r\n"
                                  "7 Enable GPIO Based Bypass Mode\r\n"
                                  "K Check Integrity\r\n"
                                  "b Change UART Baud Rate\r\n";
constexpr const char* kNextCommand = "\r\nEnter Next Command\r\n";
constexpr const char* kBaudMenu = "\r\n0 9600\r\n1 38400\r\n2 230400\r\n3 460800\r\n4 921600\r\n5 115200\r\n";
constexpr const char* kBaudUpdated = "\r\nBaud Rate was updated successfully!\r\n";
constexpr const char* kNetworkSlotPrompt = "\r\nEnter Wireless Image No(0-f)\r\n";
constexpr const char* kApplicationSlotPrompt = "\r\nEnter M4 Image No(1-f)\r\n";
constexpr const char* kNetworkSendPrompt = "\r\nSend NWP firmware(*.rps) \r\n";
constexpr const char* kApplicationSendPrompt = "\r\nSend MCU firmware(*.rps) \r\n";
constexpr const char* kInstallSuccess = "\r\nUpgradation Successful\r\n";
constexpr const char* kInstallFailure = "\r\nUpgradation Failed\r\n";

// Kermit's printable encoding adds 32. For example, 13 becomes 45 ('-'); unchar undoes it.
uint8_t tochar(uint32_t x) {
    return (uint8_t)(x + 32);
}

// The result wraps to 8 bits, so a byte below 32 becomes large (31 gives 255), which the length
// checks reject.
uint32_t unchar(uint8_t c) {
    return (uint8_t)(c - 32);
}

// Sums the bytes, folds the top two bits of the low byte back in, and keeps 6 bits. For example, a
// sum of 197 (0xC5) gives 197 + 3 = 200, then 200 & 0x3F = 8, which tochar turns into '('.
uint8_t block_check(const uint8_t* data, size_t length) {
    uint32_t sum = 0;
    for(size_t i = 0; i < length; i++) sum += data[i];
    return tochar((sum + ((sum & 0xC0) >> 6)) & 0x3F);
}

// Layout: mark 0x01, LEN, SEQ, TYPE, data, check and CR. LEN counts SEQ, TYPE, data and check,
// which is data + 3; the check covers LEN through the end of the data.
std::vector<uint8_t> kermit_packet(char type, uint8_t seq, const std::string& data) {
    std::vector<uint8_t> packet(data.size() + 6);
    packet[0] = 0x01;
    packet[1] = tochar((uint32_t)data.size() + 3);
    packet[2] = tochar(seq);
    packet[3] = (uint8_t)type;
    for(size_t i = 0; i < data.size(); i++) packet[4 + i] = (uint8_t)data[i];
    packet[4 + data.size()] = block_check(&packet[1], 3 + data.size());
    packet[5 + data.size()] = 0x0D;
    return packet;
}

// The Send-Init reply as C-Kermit gives it: the 13 basic fields, then checkpoint,
// WHATAMI, system id and WHATAMI2 (22 characters).
std::string init_reply() {
    std::string f;
    f += (char)tochar(94);                      // MAXL
    f += (char)tochar(5);                       // TIME
    f += ' ';                                   // NPAD
    f += '@';                                   // PADC
    f += (char)tochar(13);                      // EOL
    f += '#';                                   // QCTL
    f += 'Y';                                   // QBIN: only if the sender asks
    f += '1';                                   // CHKT
    f += ' ';                                   // REPT: none
    f += (char)tochar(2 | 8);                   // CAPAS: long packets, attributes
    f += ' ';                                   // WINDO
    // 9024 / 95 = 94 and 9024 % 95 = 94, so both extended-length fields encode 94.
    f += (char)tochar(kMaxExtendedLength / 95); // MAXLX1
    f += (char)tochar(kMaxExtendedLength % 95); // MAXLX2
    f += "0___";                                // CHKPNT, CHKINT
    f += (char)tochar(0x28);                    // WHATAMI
    f += (char)tochar(2);                       // system id length
    f += "U1";                                  // system id
    f += (char)tochar(0x08);                    // WHATAMI2
    return f;
}

// Indexed by the digit chosen in the baud menu, in kBaudMenu's order: '2' gives 230400.
const std::array<double, 6> kMenuRates = {9600, 38400, 230400, 460800, 921600, 115200};

} // namespace

// Holds the whole model state. Callbacks from the peer UART, the pins and the serial power-on all
// run methods on this object, and the constructor registers them.
struct Si917Bootloader::Impl {
    enum class Mode { Reset, Firmware, Loader };
    enum class Menu { AwaitWake, AwaitSync, Main, BaudMenu, AwaitNewLeader, Slot, Kermit, Installing };

    Si917BootloaderConfig config;
    // rst is the reset pin, and swo is the strap sampled when reset is released.
    SerialPeerUart uart{kPort};
    PinId rst = pin_id(gpio_917_rst);
    PinId swo = pin_id(gpio_917_swo);

    Mode mode = Mode::Firmware;
    Menu menu = Menu::AwaitWake;
    uint64_t generation = 0; // bumped by every reset: pending events of the old run do nothing
    double baud = kResetBaud;
    uint64_t received_count = 0;
    Si917Slot slot = Si917Slot::Network;
    unsigned slot_number = 0;

    // Kermit reception.
    std::vector<uint8_t> packet; // from LEN on
    // packet holds a packet from LEN on and never includes the mark. expected_seq runs modulo 64,
    // and last_reply is kept so a lost ACK can be resent.
    bool in_packet = false;
    uint8_t expected_seq = 0;
    std::vector<uint8_t> last_reply;
    unsigned data_packets = 0;
    std::string file_name;
    std::vector<uint8_t> file;

    // Slot images: index 0 is Network and index 1 is Application.
    std::optional<Si917Image> images[2];
    // sessions counts loader entries. install_reports counts finished installs, successful or not.
    unsigned sessions = 0;
    unsigned install_reports = 0;
    // One entry per character received in loader mode, with its byte after any injected
    // corruption, the rate in use and the frame-error flag.
    std::vector<Si917Received> received;
    // The type letter of each in-sequence Kermit packet, in order.
    std::string kermit_types;

    explicit Impl(Si917BootloaderConfig c) : config(c) {
        // A session takes a whole image: room for it up front, instead of copying the
        // record at every doubling (pages are only touched as it fills).
        received.reserve(kReceivedReserve);
        uart.on_receive([this](SerialChar ch) { on_char(ch); });
        gpio().set_listener(rst, [this](PinOutput) { pins_changed(); });
        gpio().set_listener(swo, [](PinOutput) {});
        serial().add_power_on_listener(this, [this] { power_on(); });
    }

    ~Impl() {
        // Listeners are removed before the members they capture are destroyed.
        serial().remove_power_on_listener(this);
        gpio().set_listener(rst, nullptr);
        gpio().set_listener(swo, nullptr);
    }

    // The device's reset leaves the co-processor running its firmware.
    void power_on() {
        // A new generation cancels pending events and the queued output. Menu state is left alone,
        // because only entering the loader resets it.
        generation++;
        output.clear();
        pumping = false;
        mode = Mode::Firmware;
        uart.set_listening(false);
    }

    // Runs action after the delay only if no reset happened meanwhile, by comparing the generation
    // captured now with the current one.
    void later(uint64_t delay_ns, std::function<void()> action) {
        const uint64_t g = generation;
        sim::schedule_in(delay_ns, [this, g, action = std::move(action)] {
            if(g == generation) action();
        });
    }

    // Pin listeners run inside the simulated system: act in a model event.
    void pins_changed() {
        const bool reset_high = gpio().level(rst);
        // The level is read now and acted on in a zero-delay model event.
        sim::schedule_in(0, [this, reset_high] { reset_line(reset_high); });
    }

    void reset_line(bool high) {
        if(!high) {
            // Repeated low levels enter Reset only once, so the generation is bumped once per
            // reset.
            if(mode != Mode::Reset) {
                generation++;
                output.clear();
                pumping = false;
                mode = Mode::Reset;
                uart.set_listening(false);
            }
            return;
        }
        // A high level only matters after a low one: a running device ignores it.
        if(mode != Mode::Reset) return;
        // The strap is sampled as the chip leaves reset.
        if(gpio().level(swo)) {
            mode = Mode::Firmware;
            return;
        }
        // Entering the loader starts a new session at 115200, with an empty record and the menu
        // waiting for any wake character.
        mode = Mode::Loader;
        sessions++;
        menu = Menu::AwaitWake;
        baud = kResetBaud;
        uart.set_baud(baud);
        received.clear();
        kermit_types.clear();
        received_count = 0;
        uart.set_listening(true);
    }

    void send_bytes(const std::vector<uint8_t>& bytes) {
        // silent drops every reply. garbled sends at 1.4 × the rate, far beyond what a receiver
        // tolerates.
        if(config.silent) return;
        const double rate = config.garbled ? baud * 1.4 : baud;
        SerialLine& line = serial().from_peer(kPort);
        for(uint8_t b : bytes) line.send(b, rate, SerialFormat{});
    }

    // Menu texts leave one after another, each no earlier than it was asked for.
    struct Chunk {
        uint64_t not_before;
        // When nonzero, the chunk waits until the line from the peer is idle plus this gap, rather
        // than only until not_before.
        uint64_t gap_after_previous;
        std::vector<uint8_t> bytes;
    };

    void say(const std::string& text, uint64_t extra_delay_ns = 0) {
        // Every chunk waits the configured reply delay, plus any extra delay the caller asks for.
        const uint64_t at = sim::now_ns() + extra_delay_ns + (uint64_t)config.reply_delay_ms * sim::kNsPerMs;
        const uint64_t pause = (uint64_t)config.mid_reply_pause_ms * sim::kNsPerMs;
        // With a mid-reply pause, the text is split in two. For example, 22 characters go as 11,
        // then the other 11 once the line has been idle for the pause.
        const size_t half = pause == 0 ? text.size() : text.size() / 2;
        output.push_back({at, 0, std::vector<uint8_t>(text.begin(), text.begin() + (std::ptrdiff_t)half)});
        if(half < text.size()) {
            output.push_back({at, pause, std::vector<uint8_t>(text.begin() + (std::ptrdiff_t)half, text.end())});
        }
        pump();
    }

    void pump() {
        // pumping keeps at most one send pending. Each send pops its chunk and then pumps the next
        // one.
        if(pumping || output.empty()) return;
        const Chunk& next = output.front();
        const uint64_t now = sim::now_ns();
        // at is never before now, so the delay passed to later cannot underflow.
        uint64_t at = std::max(now, next.not_before);
        if(next.gap_after_previous != 0)
            at = std::max(at, serial().from_peer(kPort).idle_at() + next.gap_after_previous);
        pumping = true;
        later(at - now, [this] {
            send_bytes(output.front().bytes);
            output.pop_front();
            pumping = false;
            pump();
        });
    }

    void on_char(SerialChar ch) {
        if(mode != Mode::Loader) return;
        uint8_t byte = (uint8_t)ch.data;
        received_count++;
        // The corruption counter counts every character of the session, including ones with frame
        // errors.
        if(config.max_clean_baud != 0 && baud > config.max_clean_baud && received_count % kCorruptEvery == 0) {
            byte ^= 0x08;
        }
        received.push_back({byte, (uint32_t)baud, ch.frame_error});
        // A character with a frame error is recorded but does not move the menu.
        if(ch.frame_error) return;
        switch(menu) {
        case Menu::AwaitWake:
            // Any character wakes the loader, which then asks for the sync character.
            say(kSyncPrompt);
            menu = Menu::AwaitSync;
            break;
        case Menu::AwaitSync:
            // Only 'U' syncs; anything else leaves the loader waiting.
            if(byte == 'U') {
                say(std::string(kMainMenu) + kNextCommand);
                menu = Menu::Main;
            }
            break;
        case Menu::Main:
            main_command(byte);
            break;
        case Menu::BaudMenu:
            baud_choice(byte);
            break;
        case Menu::AwaitNewLeader:
            if(byte == 'U') {
                // The host's "U" at the new rate: answer with ours for the host to
                // measure, then confirm.
                later(kNewLeaderPauseNs, [this] { send_bytes({'U'}); });
                // The confirmation and the next prompt are scheduled after the loader's own 'U',
                // with the prompt 5 ms later.
                say(kBaudUpdated, kNewLeaderPauseNs);
                say(kNextCommand, kNewLeaderPauseNs + kMenuPauseNs);
                menu = Menu::Main;
            }
            break;
        case Menu::Slot:
            slot_choice(byte);
            break;
        case Menu::Kermit:
            kermit_byte(byte);
            break;
        case Menu::Installing:
            break;
        }
    }

    void main_command(uint8_t byte) {
        // Only 'b', 'B' and '4' act; the other menu entries are ignored like noise.
        switch(byte) {
        case 'b':
            say(kBaudMenu);
            menu = Menu::BaudMenu;
            break;
        case 'B':
            slot = Si917Slot::Network;
            say(kNetworkSlotPrompt);
            menu = Menu::Slot;
            break;
        case '4':
            slot = Si917Slot::Application;
            say(kApplicationSlotPrompt);
            menu = Menu::Slot;
            break;
        default:
            // Sync characters and line noise are not commands.
            break;
        }
    }

    void baud_choice(uint8_t byte) {
        // Digits outside '0'..'5' are ignored and the baud menu stays open.
        if(byte < '0' || byte > '5') return;
        menu = Menu::AwaitNewLeader;
        // With the change ignored, the loader stays at its old rate but still waits for the host's
        // 'U'.
        if(config.baud_change_ignored) return;
        // The loader reprograms its UART at once, so it hears the host's next "U"
        // at the new rate.
        baud = kMenuRates[byte - '0'];
        uart.set_baud(baud);
    }

    void slot_choice(uint8_t byte) {
        unsigned number;
        // Takes one hex digit 0..f as the slot number.
        if(byte >= '0' && byte <= '9') {
            number = byte - '0';
        } else if(byte >= 'a' && byte <= 'f') {
            number = 10 + byte - 'a';
        } else {
            return;
        }
        // The application slot refuses 0, and the loader keeps waiting for a digit.
        if(slot == Si917Slot::Application && number == 0) return;
        slot_number = number;
        say(slot == Si917Slot::Network ? kNetworkSendPrompt : kApplicationSendPrompt);
        menu = Menu::Kermit;
        // Clears all Kermit state, so the transfer starts at sequence 0 with no file.
        in_packet = false;
        packet.clear();
        expected_seq = 0;
        last_reply.clear();
        data_packets = 0;
        file_name.clear();
        file.clear();
    }

    void reply(std::vector<uint8_t> bytes) {
        // The bytes are copied into the event and sent after config.ack_delay_us, subject to the
        // reset generation.
        later((uint64_t)config.ack_delay_us * 1000, [this, bytes] { send_bytes(bytes); });
    }

    void nak(uint8_t seq) { reply(kermit_packet('N', seq, "")); }

    void kermit_byte(uint8_t byte) {
        if(byte == 0x01) {
            // A mark always starts a packet: a receiver resynchronises on it.
            in_packet = true;
            packet.clear();
            return;
        }
        // Bytes between packets, including the CR after each check, are dropped here.
        if(!in_packet) return;
        packet.push_back(byte);
        size_t total = 0;
        // A LEN of ' ' (zero) marks an extended packet: LEN, SEQ, TYPE, LENX1, LENX2 and a header
        // check over the first five bytes. Its extended length counts the data plus the final
        // check.
        if(packet[0] == ' ') {
            if(packet.size() < 6) return;
            if(block_check(packet.data(), 5) != packet[5]) return drop_packet();
            const uint32_t extended = unchar(packet[3]) * 95 + unchar(packet[4]);
            if(extended < 1 || extended > kMaxExtendedLength) return drop_packet();
            total = 6 + extended;
        } else {
            // A normal packet is LEN plus len further bytes. For example, LEN = tochar(5) gives
            // total 6: LEN, SEQ, TYPE, two data bytes and the check.
            const uint32_t len = unchar(packet[0]);
            if(len < 3 || len > 94) return drop_packet();
            total = 1 + len;
        }
        if(packet.size() < total) return;
        in_packet = false;
        // The final check covers every byte from LEN up to the check itself.
        if(block_check(packet.data(), total - 1) != packet[total - 1]) return drop_packet();
        const uint8_t seq = (uint8_t)unchar(packet[1]);
        const char type = (char)packet[2];
        const size_t data_start = packet[0] == ' ' ? 6 : 3;
        std::string data(packet.begin() + data_start, packet.begin() + total - 1);
        kermit_packet_received(seq, type, data);
    }

    void drop_packet() {
        // Any broken packet is answered with a NAK for the sequence still expected.
        in_packet = false;
        nak(expected_seq);
    }

    // Undoes '#' prefixing: the next character is taken, and if its low 7 bits lie in 0x3F..0x5F,
    // bit 6 is flipped. For example, "#M" gives 0x0D and "##" gives '#'; a trailing '#' stays as
    // it is.
    std::string decode(const std::string& field) {
        std::string out;
        for(size_t i = 0; i < field.size(); i++) {
            uint8_t c = (uint8_t)field[i];
            if(c == '#' && i + 1 < field.size()) {
                c = (uint8_t)field[++i];
                const uint8_t low = c & 0x7F;
                if(low >= 0x3F && low <= 0x5F) c ^= 0x40;
            }
            out += (char)c;
        }
        return out;
    }

    void kermit_packet_received(uint8_t seq, char type, const std::string& data) {
        if(seq != expected_seq) {
            // A repeat of the packet just acknowledged: the ACK was lost, send it again.
            if(seq == (expected_seq + 63) % 64 && !last_reply.empty()) {
                reply(last_reply);
            } else {
                nak(expected_seq);
            }
            return;
        }
        // Only in-sequence packets are recorded, so a resent packet appears once.
        kermit_types += type;
        std::string answer;
        switch(type) {
        case 'S':
            answer = init_reply();
            break;
        case 'F':
            file_name = decode(data);
            // The ACK to a file header echoes the decoded name.
            answer = file_name;
            break;
        case 'D': {
            data_packets++;
            // From the configured packet on, each in-sequence data packet is counted and gets no
            // reply, so the sequence never advances.
            if(config.hang_at_data_packet != 0 && data_packets >= config.hang_at_data_packet) return;
            if(config.nak_data_packet != 0 && data_packets == config.nak_data_packet) {
                // The sequence does not advance, so the sender's retry of this packet is accepted,
                // because data_packets has then moved past the configured number.
                nak(seq);
                return;
            }
            std::string bytes = decode(data);
            if(file.size() + bytes.size() > kMaxImageBytes) {
                reply(kermit_packet('E', seq, "Image too large"));
                menu = Menu::Main;
                return;
            }
            file.insert(file.end(), bytes.begin(), bytes.end());
            break;
        }
        case 'Z':
            break;
        case 'B':
            // A break is acknowledged and the sequence advanced before the install starts, which
            // ignores further bytes.
            last_reply = kermit_packet('Y', seq, "");
            reply(last_reply);
            expected_seq = (uint8_t)((expected_seq + 1) % 64);
            install();
            return;
        default:
            // Any other type, such as 'X', ends the transfer with an error packet and returns to
            // the main menu.
            reply(kermit_packet('E', seq, "Unsupported packet"));
            menu = Menu::Main;
            return;
        }
        last_reply = kermit_packet('Y', seq, answer);
        reply(last_reply);
        expected_seq = (uint8_t)((expected_seq + 1) % 64);
    }

    void install() {
        menu = Menu::Installing;
        const uint64_t ack_time = (uint64_t)config.ack_delay_us * 1000;
        later(ack_time + (uint64_t)config.install_ms * sim::kNsPerMs, [this] {
            // The first fail_first_attempts loader sessions fail, and so does an empty file.
            const bool ok = !config.install_fails && sessions > config.fail_first_attempts && !file.empty();
            install_reports++;
            if(ok) {
                const int k = slot == Si917Slot::Network ? 0 : 1;
                installs[k]++;
                images[k] = Si917Image{file, file_name, slot_number, installs[k]};
            }
            // The result goes straight to the line, bypassing the say queue and the reply delay.
            send_bytes([&] {
                std::string text = std::string(ok ? kInstallSuccess : kInstallFailure) + kNextCommand;
                return std::vector<uint8_t>(text.begin(), text.end());
            }());
            menu = Menu::Main;
        });
    }

    // Successful installs per slot; the count becomes the image's install number.
    unsigned installs[2] = {0, 0};
    // Chunks not yet sent. pumping is set while one send is scheduled.
    std::deque<Chunk> output;
    bool pumping = false;
};

Si917Bootloader::Si917Bootloader(Si917BootloaderConfig config) : impl_(std::make_unique<Impl>(config)) {}

Si917Bootloader::~Si917Bootloader() = default;

Si917BootloaderConfig& Si917Bootloader::config() {
    return impl_->config;
}

const Si917Image* Si917Bootloader::image(Si917Slot slot) const {
    // The pointer refers into the model, so erase_images or a later install into that slot changes
    // what it refers to.
    const auto& image = impl_->images[slot == Si917Slot::Network ? 0 : 1];
    return image ? &*image : nullptr;
}

void Si917Bootloader::erase_images() {
    impl_->images[0].reset();
    impl_->images[1].reset();
}

void Si917Bootloader::save_images(const std::filesystem::path& directory) const {
    // Creates the directory first. Only present images are written, and a failed write throws with
    // the file's path.
    std::filesystem::create_directories(directory);
    const char* names[2] = {"network.rps", "application.rps"};
    for(int i = 0; i < 2; i++) {
        if(!impl_->images[i]) continue;
        std::ofstream out(directory / names[i], std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(impl_->images[i]->data.data()),
            (std::streamsize)impl_->images[i]->data.size());
        if(!out) throw std::runtime_error("cannot write " + (directory / names[i]).string());
    }
}

void Si917Bootloader::load_images(const std::filesystem::path& directory) {
    const char* names[2] = {"network.rps", "application.rps"};
    // A missing file leaves its slot as it was. A file that is found replaces the slot's image,
    // named after the file.
    for(int i = 0; i < 2; i++) {
        std::ifstream in(directory / names[i], std::ios::binary);
        if(!in) continue;
        Si917Image image;
        image.data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        image.file_name = names[i];
        impl_->images[i] = std::move(image);
    }
}

unsigned Si917Bootloader::sessions() const {
    return impl_->sessions;
}

unsigned Si917Bootloader::install_reports() const {
    return impl_->install_reports;
}

bool Si917Bootloader::in_bootloader() const {
    return impl_->mode == Impl::Mode::Loader;
}

uint32_t Si917Bootloader::baud() const {
    // The rate is held as a double and truncated here; every menu rate is a whole number.
    return (uint32_t)impl_->baud;
}

const std::vector<Si917Received>& Si917Bootloader::received() const {
    return impl_->received;
}

const std::string& Si917Bootloader::kermit_packets() const {
    return impl_->kermit_types;
}

} // namespace corvid_sim
