// The co-processor boot-loader client against a hostile boot loader: whatever
// the client sends, the far end of USART2 answers with the next piece of the
// input. An input is a list of pieces, each a length byte and that many bytes; the
// first byte chooses the baud-rate throttle. The client must end (success or
// failure) within its time limits, without a crash.
#include <sl_updater.h>

#include <sim_serial.h>
#include <tarn/tarn.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_device.h"

namespace {

const char* const kImagePath = "/ext/917_m4.rps";

struct Script {
    std::vector<std::string> pieces;
    size_t next = 0;
};

Script g_script;

corvid_sim::SerialPeerUart& peer() {
    static corvid_sim::SerialPeerUart* uart = [] {
        auto* created = new corvid_sim::SerialPeerUart(TarnHalSerialIdUsart2);
        // Every character from the client is a turn of the dialogue: answer with the
        // next piece once the previous one has left.
        created->on_receive([created](corvid_sim::SerialChar) {
            if(g_script.next < g_script.pieces.size()) {
                created->transmit(g_script.pieces[g_script.next++]);
            }
        });
        return created;
    }();
    return *uart;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if(size == 0 || size > 16384) return 0;
    const uint8_t throttle = data[0] % (SL_UPDATER_BAUD_THROTTLE_MAX + 1);
    g_script = Script{};
    for(size_t i = 1; i < size;) {
        const size_t length = std::min<size_t>(data[i], size - i - 1);
        g_script.pieces.emplace_back(reinterpret_cast<const char*>(data + i + 1), length);
        i += 1 + length;
    }
    corvid_sim::SerialPeerUart& uart = peer();
    uart.set_baud(115200);
    uart.set_listening(true);
    std::string image(3000, '\0');
    for(size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i * 7 + 3);
    corvid_fuzz::run_on_card(
        [&](Storage* storage) {
            corvid_fuzz::put_file(storage, kImagePath, image);
            SlUpdater* updater = sl_updater_alloc();
            sl_update_get_version(updater);
            sl_updater_run(updater, kImagePath, (data[0] & 0x80) != 0, 5, throttle);
            sl_updater_free(updater);
        },
        600000);
    return 0;
}
