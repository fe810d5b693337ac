// The boot-loader client against the simulated 917 boot loader on USART2: whole
// installations through the real serial path, the bytes the loader receives, and
// every way an attempt fails.
#include "sl_updater.h"

#include <si917_bootloader.h>
#include <sim_gpio.h>
#include <storage/storage.h>
#include <tarn/tarn.h>
#include <tarn_hal/tarn_hal.h>

#include <card_image.h>
#include <gtest/gtest.h>
#include <sim_sd_card.h>
#include <tarn_test.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

// Storage service entry point, started inside each run by start_storage.
extern "C" int32_t storage_srv(void* p);

// The storage service stamps files with the calendar; the board's clock may not be linked.
extern "C" __attribute__((weak)) uint32_t tarn_hal_rtc_get_timestamp(void) {
    return 0;
}

namespace {

namespace fs = std::filesystem;
using corvid_sim::Si917Bootloader;
using corvid_sim::Si917Slot;

constexpr const char* kNetworkPath = "/ext/917_nwp.rps";
constexpr const char* kApplicationPath = "/ext/917_m4.rps";

// One card image per process, made by the independent tools, copied for each test.
class Card {
public:
    // The pristine image is built once per process. Its copy sits beside it under the same name
    // with ".copy" appended.
    Card() {
        pristine_ = fs::temp_directory_path() / ("sl_updater_" + std::to_string(getpid()) + ".img");
        copy_ = pristine_;
        copy_ += ".copy";
        corvid::testing::make_card_image(pristine_);
    }
    ~Card() {
        std::error_code ignored;
        fs::remove(pristine_, ignored);
        fs::remove(copy_, ignored);
    }
    // Each test starts from an unmodified copy, so files written by an earlier test never reach a
    // later one.
    void insert_fresh() {
        corvid::testing::copy_card_image(pristine_, copy_);
        sim::sd_card_slot().insert(copy_);
    }

private:
    fs::path pristine_;
    fs::path copy_;
};

// Function-local static: the image is made on first use and both files are removed by the
// destructor at process exit.
Card& card() {
    static Card instance;
    return instance;
}

// Every byte value, in an order that is not a pattern.
std::vector<uint8_t> image_bytes(size_t size, uint32_t seed) {
    // Linear congruential generator keeping the top byte of each state. Distinct seeds give
    // distinct images, and the same seed gives the same bytes on every call.
    std::vector<uint8_t> data(size);
    uint32_t x = seed;
    for(size_t i = 0; i < size; i++) {
        x = x * 1664525U + 1013904223U;
        data[i] = (uint8_t)(x >> 24);
    }
    return data;
}

Storage* start_storage() {
    TarnThread* thread = tarn_thread_alloc_service("StorageSrv", 8192, storage_srv, NULL);
    tarn_thread_set_appid(thread, "storage");
    tarn_thread_start(thread);
    return static_cast<Storage*>(tarn_record_open(RECORD_STORAGE));
}

// Every step is checked with tarn_check, so a failed write ends the run instead of leaving a short
// image behind.
void write_file(Storage* storage, const char* path, const std::vector<uint8_t>& data) {
    File* file = storage_file_alloc(storage);
    tarn_check(storage_file_open(file, path, FSAM_WRITE, FSOM_CREATE_ALWAYS));
    tarn_check(storage_file_write(file, data.data(), data.size()) == data.size());
    tarn_check(storage_file_close(file));
    storage_file_free(file);
}

// The numbers of the log lines that contain `text`, by their tick stamps.
std::vector<uint32_t> ticks_of(const std::string& console, const std::string& text) {
    // Each log line starts with its tick number, which strtoul reads up to the first non-digit.
    // For example, "1234 [I]..." gives 1234, and a line without a leading number gives 0.
    std::vector<uint32_t> ticks;
    size_t line_start = 0;
    while(line_start < console.size()) {
        size_t end = console.find("\r\n", line_start);
        if(end == std::string::npos) end = console.size();
        std::string line = console.substr(line_start, end - line_start);
        if(line.find(text) != std::string::npos) ticks.push_back((uint32_t)std::strtoul(line.c_str(), nullptr, 10));
        // Skips the CRLF. On the last line end equals size, so the loop ends.
        line_start = end + 2;
    }
    return ticks;
}

struct Progress {
    std::vector<std::pair<SlUpdaterProgressPhase, uint8_t>> reports;
};

void record_progress(SlUpdaterProgressPhase phase, uint8_t percentage, void* context) {
    // Held while the host vector grows from inside the run, as around every host container access
    // in these tests.
    sim::HostAllocScope host;
    static_cast<Progress*>(context)->reports.emplace_back(phase, percentage);
}

class SlUpdaterTest : public ::testing::Test {
protected:
    // Every test gets a fresh card before its run writes the images.
    void SetUp() override { card().insert_fresh(); }

    // Boots, starts the storage service, writes both images, then runs `body` with a client.
    corvid::testing::Result run(const std::function<void(SlUpdater*)>& body, uint64_t time_limit_ms = 120000) {
        corvid::testing::Options options;
        options.time_limit_ms = time_limit_ms;
        return corvid::testing::run(
            [&] {
                Storage* storage = start_storage();
                write_file(storage, kNetworkPath, network_image);
                write_file(storage, kApplicationPath, application_image);
                SlUpdater* updater = sl_updater_alloc();
                sl_updater_set_progress_callback(updater, record_progress, &progress);
                body(updater);
                sl_updater_free(updater);
                tarn_record_close(RECORD_STORAGE);
            },
            options);
    }

    // Different sizes and seeds, so a mix-up between the two slots shows up as a data mismatch.
    std::vector<uint8_t> network_image = image_bytes(5000, 1);
    std::vector<uint8_t> application_image = image_bytes(7001, 2);
    // Lives for the whole test, so its session count and images cover every attempt made in one
    // run.
    Si917Bootloader loader;
    Progress progress;
};

// The loader heard the dialogue the client must send, at the rates it must use.
void expect_dialogue(const Si917Bootloader& loader, uint8_t throttle, bool stack) {
    // Collects the menu bytes up to the first 0x01, the mark that starts a Kermit packet. The
    // first four bytes must arrive at 115200 baud: 0x00, 'U', 'b' and the menu character of the
    // throttle's row.
    const SlUpdaterBaudeRate row = sl_updater_baudrate[throttle];
    std::vector<corvid_sim::Si917Received> menu;
    for(const auto& r : loader.received()) {
        if(r.byte == 0x01) break;
        menu.push_back(r);
    }
    const std::vector<uint8_t> at_boot_rate = {0x00, 'U', 'b', (uint8_t)row.choice};
    // Four more than the boot-rate bytes: at least two leaders, then the image type and the slot.
    ASSERT_GE(menu.size(), at_boot_rate.size() + 4);
    for(size_t i = 0; i < at_boot_rate.size(); i++) {
        EXPECT_EQ(menu[i].byte, at_boot_rate[i]) << i;
        EXPECT_EQ(menu[i].baud, 115200U) << i;
    }
    size_t i = at_boot_rate.size();
    size_t leaders = 0;
    // Counts the 'U' leaders, each of which must arrive at the new rate from the table row.
    for(; i < menu.size() && menu[i].byte == 'U'; i++, leaders++) EXPECT_EQ(menu[i].baud, row.baudrate);
    // The first "U" at the new rate, then one for each reception until the loader confirms.
    EXPECT_GE(leaders, 2U);
    // After the leaders come exactly two bytes: 'B' and '0' for the network image, or '4' and '1'
    // for the application image.
    ASSERT_EQ(menu.size(), i + 2);
    EXPECT_EQ(menu[i].byte, stack ? 'B' : '4');
    EXPECT_EQ(menu[i + 1].byte, stack ? '0' : '1');
    for(const auto& r : menu) EXPECT_FALSE(r.frame_error);
}

// Six throttles times two image kinds makes the 12 sessions and 12 install successes checked after
// the run.
TEST_F(SlUpdaterTest, InstallsBothImageKindsAtEachThrottle) {
    auto result = run([&](SlUpdater* updater) {
        for(uint8_t throttle = 0; throttle <= SL_UPDATER_BAUD_THROTTLE_MAX; throttle++) {
            for(bool stack : {true, false}) {
                const bool ok = sl_updater_run(updater, stack ? kNetworkPath : kApplicationPath, stack, 15, throttle);
                sim::HostAllocScope host;
                SCOPED_TRACE(std::to_string(throttle) + (stack ? " network" : " application"));
                EXPECT_TRUE(ok);
                expect_dialogue(loader, throttle, stack);
                const auto* image = loader.image(stack ? Si917Slot::Network : Si917Slot::Application);
                ASSERT_NE(image, nullptr);
                EXPECT_EQ(image->data, stack ? network_image : application_image);
                EXPECT_EQ(image->slot_number, stack ? 0U : 1U);
                EXPECT_EQ(image->file_name, "FIRMWA.RPS");
                // Send-Init, File header, two Data packets, EOF and Break: either image fits in
                // two data packets.
                EXPECT_EQ(loader.kermit_packets(), "SFDDZB");
                // Back in normal operation, pins released.
                EXPECT_FALSE(loader.in_bootloader());
                EXPECT_EQ(corvid_sim::gpio().mode(corvid_sim::pin_id(gpio_917_swo)), GpioModeAnalog);
                EXPECT_EQ(corvid_sim::gpio().mode(corvid_sim::pin_id(gpio_917_rst)), GpioModeAnalog);
            }
        }
    });
    ASSERT_TRUE(result.finished) << result.console;
    EXPECT_EQ(loader.sessions(), 12U);
    // These two lines appear in the log only for the throttle 0 attempts.
    EXPECT_NE(result.console.find("Baud rate auto set 919540"), std::string::npos);
    EXPECT_NE(result.console.find("BL baud rate set to 921600"), std::string::npos);
    EXPECT_EQ(ticks_of(result.console, "Install success").size(), 12U);
    // Upload progress rises to the end, then the wait for the installation starts at 0.
    ASSERT_FALSE(progress.reports.empty());
    uint8_t last_upload = 0;
    bool awaiting = false;
    // Keeps only the last upload percentage and whether any awaiting-install 0 % report arrived.
    // The order of the reports is not checked.
    for(auto [phase, percentage] : progress.reports) {
        if(phase == SL_UPDATER_PROGRESS_PHASE_UPLOADING) last_upload = percentage;
        if(phase == SL_UPDATER_PROGRESS_PHASE_AWAITING_INSTALL && percentage == 0) awaiting = true;
    }
    EXPECT_GE(last_upload, 99);
    EXPECT_TRUE(awaiting);
}

TEST_F(SlUpdaterTest, PromptsArrivingInPiecesAreRecognised) {
    // Every menu text stops half-way for a second: each prompt comes in two receptions
    // (at least) with the client asleep in between.
    loader.config().mid_reply_pause_ms = 1000;
    bool ok = false;
    auto result = run([&](SlUpdater* updater) { ok = sl_updater_run(updater, kApplicationPath, false, 15, 0); });
    ASSERT_TRUE(result.finished) << result.console;
    EXPECT_TRUE(ok);
    expect_dialogue(loader, 0, false);
    EXPECT_EQ(ticks_of(result.console, "Watchdog expired").size(), 0U);
    ASSERT_NE(loader.image(Si917Slot::Application), nullptr);
    EXPECT_EQ(loader.image(Si917Slot::Application)->data, application_image);
}

TEST_F(SlUpdaterTest, SilentBootLoaderFailsAfterThreeSeconds) {
    loader.config().silent = true;
    bool ok = true;
    uint32_t took = 0;
    auto result = run([&](SlUpdater* updater) {
        // Measured in ticks around the call alone, after storage and the images are already set
        // up.
        uint32_t start = tarn_get_tick();
        ok = sl_updater_run(updater, kNetworkPath, true, 30, 0);
        took = tarn_get_tick() - start;
    });
    ASSERT_TRUE(result.finished) << result.console;
    EXPECT_FALSE(ok);
    EXPECT_NE(result.console.find("[W][SlUpdater] \x1b[0mWatchdog expired\r\n"), std::string::npos);
    EXPECT_NE(result.console.find("Stopping event loop, state: 0\r\n"), std::string::npos);
    // Reset into the loader (20 + 150 ms), 3 s of silence, the normal reset (20 ms).
    EXPECT_GE(took, 3190U);
    EXPECT_LE(took, 3195U);
    EXPECT_EQ(loader.sessions(), 1U);
    EXPECT_FALSE(loader.in_bootloader());
}

TEST_F(SlUpdaterTest, SilentInstallationEndsAfterTheInstallTimeout) {
    // 60 s is longer than 3 s plus the 15 s install timeout, so the watchdog ends the wait first.
    loader.config().install_ms = 60000;
    bool ok = true;
    auto result = run([&](SlUpdater* updater) { ok = sl_updater_run(updater, kApplicationPath, false, 15, 1); });
    ASSERT_TRUE(result.finished) << result.console;
    EXPECT_FALSE(ok);
    auto complete = ticks_of(result.console, "Kermit upload complete");
    auto extended = ticks_of(result.console, "Setting install timeout to 15 seconds");
    auto expired = ticks_of(result.console, "Watchdog expired");
    ASSERT_EQ(complete.size(), 1U);
    ASSERT_EQ(extended.size(), 1U);
    ASSERT_EQ(expired.size(), 1U);
    // The extended timeout is set 3000 ticks after the upload completes, and the watchdog fires
    // 15000 ticks after that, each within 1 tick.
    EXPECT_NEAR((double)extended[0] - complete[0], 3000, 1);
    EXPECT_NEAR((double)expired[0] - extended[0], 15000, 1);
    EXPECT_NE(result.console.find("Stopping event loop, state: 9"), std::string::npos);
    // The wait is reported as it passes.
    uint8_t highest = 0;
    for(auto [phase, percentage] : progress.reports) {
        if(phase == SL_UPDATER_PROGRESS_PHASE_AWAITING_INSTALL) highest = std::max(highest, percentage);
    }
    // Awaiting-install reports rise while the wait passes, reaching at least 95 % before it
    // expires.
    EXPECT_GE(highest, 95);
    EXPECT_FALSE(loader.in_bootloader());
}

// Kermit's data field encoding of `data` (control characters prefixed, "#" doubled).
size_t encoded_size(const std::vector<uint8_t>& data, size_t count) {
    // Counts 2 bytes for each byte whose bits 5 and 6 are both clear (0x00–0x1F and 0x80–0x9F),
    // for 0x7F and for '#', and 1 byte otherwise. For example, 0x05 counts 2 and 0x41 counts 1.
    size_t size = 0;
    for(size_t i = 0; i < count && i < data.size(); i++) {
        const uint8_t b = data[i];
        size += ((b & 0x60) == 0 || b == 0x7F || b == 0x23) ? 2 : 1;
    }
    return size;
}

TEST_F(SlUpdaterTest, SilenceDuringTheTransferCountsFromTheEndOfOurPacket) {
    // At 9600 baud the first data packet alone is on the line for about 6 s; the loader
    // then hangs. The watchdog gives it 3 s from the end of that packet.
    loader.config().hang_at_data_packet = 1;
    bool ok = true;
    auto result = run([&](SlUpdater* updater) { ok = sl_updater_run(updater, kApplicationPath, false, 15, 5); });
    ASSERT_TRUE(result.finished) << result.console;
    EXPECT_FALSE(ok);
    EXPECT_NE(result.console.find("Stopping event loop, state: 8"), std::string::npos);
    auto established = ticks_of(result.console, "Established max len");
    auto expired = ticks_of(result.console, "Watchdog expired");
    ASSERT_EQ(established.size(), 1U);
    ASSERT_EQ(expired.size(), 1U);
    // After the Send-Init ACK: the F packet and its ACK (about 30 ms), the D packet.
    const double port_baud = 160e6 / 16667;
    // Seven bytes before the data and two after, at 10 line bits per byte, converted to
    // milliseconds at port_baud rather than at the nominal table rate. The data is the first 4511
    // image bytes.
    const double d_packet_ms = (7 + encoded_size(application_image, 4511) + 2) * 10 * 1000 / port_baud;
    const double waited = (double)expired[0] - established[0];
    EXPECT_GE(waited, d_packet_ms + 3000);
    // The upper bound allows 50 ms beyond the packet time and the 3 s of silence.
    EXPECT_LE(waited, d_packet_ms + 3000 + 50);
}

TEST_F(SlUpdaterTest, FailuresOfTheBootLoaderFailTheAttempt) {
    struct Case {
        const char* name;
        std::function<void(corvid_sim::Si917BootloaderConfig&)> set;
        std::vector<std::string> lines;
    };
    // Each case names a loader misbehaviour and the log fragments the attempt must leave. The
    // state numbers are those of Si917BootloaderState.
    const Case cases[] = {
        {"install fails", [](auto& c) { c.install_fails = true; },
            {"[E][SlUpdater] \x1b[0mInstall failed", "state: 11"}},
        {"NAK", [](auto& c) { c.nak_data_packet = 2; },
            {"NAK received", "[E][SlUpdater] \x1b[0mKermit error", "state: 8"}},
        {"garbled", [](auto& c) { c.garbled = true; }, {"Watchdog expired", "state: 0"}},
        {"late", [](auto& c) { c.reply_delay_ms = 3100; }, {"Watchdog expired", "state: 0"}},
        // Nothing answers at the new rate: the measurement times out without an
        // error, the rate stays as set, and the dialogue's watchdog ends the attempt.
        {"baud change ignored", [](auto& c) { c.baud_change_ignored = true; },
            {"[I][SlUpdater] \x1b[0mBaud rate auto set ", "Watchdog expired", "state: 3"}},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        card().insert_fresh();
        progress.reports.clear();
        // Back to the default configuration before each case, so no setting carries over from the
        // previous case.
        loader.config() = corvid_sim::Si917BootloaderConfig{};
        c.set(loader.config());
        bool ok = true;
        auto result = run([&](SlUpdater* updater) { ok = sl_updater_run(updater, kNetworkPath, true, 15, 0); });
        ASSERT_TRUE(result.finished) << result.console;
        EXPECT_FALSE(ok);
        for(const auto& line : c.lines) EXPECT_NE(result.console.find(line), std::string::npos) << line;
        // No case may leave an image in the Network slot, and each must return the co-processor to
        // normal operation.
        EXPECT_EQ(loader.image(Si917Slot::Network), nullptr);
        EXPECT_FALSE(loader.in_bootloader());
    }
}

TEST_F(SlUpdaterTest, SlowerRatesGetThroughALineThatFailsFast) {
    // 921600 baud at throttle 0 exceeds the clean limit, while 460800 baud at throttle 1 does not.
    // The loop stops at the first success, which gives {false, true}.
    loader.config().max_clean_baud = 460800;
    std::vector<bool> results;
    auto result = run([&](SlUpdater* updater) {
        for(uint8_t throttle = 0; throttle < 3; throttle++) {
            bool ok = sl_updater_run(updater, kApplicationPath, false, 15, throttle);
            sim::HostAllocScope host;
            results.push_back(ok);
            if(ok) break;
        }
    });
    ASSERT_TRUE(result.finished) << result.console;
    EXPECT_EQ(results, (std::vector<bool>{false, true}));
    ASSERT_NE(loader.image(Si917Slot::Application), nullptr);
    EXPECT_EQ(loader.image(Si917Slot::Application)->data, application_image);
}

TEST_F(SlUpdaterTest, FirstAttemptsFailThenOneSucceeds) {
    // No break here, so all three attempts run. Only the third installs, once.
    loader.config().fail_first_attempts = 2;
    std::vector<bool> results;
    auto result = run([&](SlUpdater* updater) {
        for(uint8_t throttle = 0; throttle < 3; throttle++) {
            bool ok = sl_updater_run(updater, kNetworkPath, true, 30, throttle);
            sim::HostAllocScope host;
            results.push_back(ok);
        }
    });
    ASSERT_TRUE(result.finished) << result.console;
    EXPECT_EQ(results, (std::vector<bool>{false, false, true}));
    EXPECT_EQ(ticks_of(result.console, "Install failed").size(), 2U);
    EXPECT_EQ(loader.image(Si917Slot::Network)->installs, 1U);
}

// A thread above the client's priority keeps the processor busy while the final ACK
// and the install report arrive, so both land in one reception.
struct Hog {
    const Si917Bootloader* loader;
    bool done;
};

// Polls every millisecond until the last Kermit packet recorded is the Break, then holds for 30 ms
// before marking itself done.
int32_t hog_thread(void* context) {
    Hog* hog = static_cast<Hog*>(context);
    while(true) {
        bool break_seen;
        {
            sim::HostAllocScope host;
            const std::string& packets = hog->loader->kermit_packets();
            break_seen = !packets.empty() && packets.back() == 'B';
        }
        if(break_seen) break;
        tarn_delay_ms(1);
    }
    tarn_delay_us(30000);
    hog->done = true;
    return 0;
}

TEST_F(SlUpdaterTest, InstallReportInTheSameReceptionAsTheFinalAckCounts) {
    // With no install time and a 5 ms ACK delay, the report follows the final ACK well inside the
    // hog's 30 ms.
    loader.config().install_ms = 0;
    loader.config().ack_delay_us = 5000;
    bool ok = false;
    bool hogged = false;
    auto result = run([&](SlUpdater* updater) {
        Hog hog{&loader, false};
        TarnThread* thread = tarn_thread_alloc_ex("Hog", 2048, hog_thread, &hog);
        tarn_thread_set_priority(thread, TarnThreadPriorityHigh);
        tarn_thread_start(thread);
        ok = sl_updater_run(updater, kNetworkPath, true, 15, 0);
        // Joined before hog.done is read, so the flag is final.
        tarn_thread_join(thread);
        tarn_thread_free(thread);
        hogged = hog.done;
    });
    ASSERT_TRUE(result.finished) << result.console;
    EXPECT_TRUE(hogged);
    EXPECT_TRUE(ok);
    EXPECT_EQ(ticks_of(result.console, "Watchdog expired").size(), 0U);
    // One step took both: upload complete and the result at the same tick.
    auto complete = ticks_of(result.console, "Kermit upload complete");
    auto success = ticks_of(result.console, "Install success");
    ASSERT_EQ(complete.size(), 1U);
    ASSERT_EQ(success.size(), 1U);
    EXPECT_EQ(complete[0], success[0]);
}

TEST_F(SlUpdaterTest, MissingImageFailsWithoutTouchingTheCoProcessor) {
    bool ok = true;
    bool port_free = false;
    auto result = run([&](SlUpdater* updater) {
        ok = sl_updater_run(updater, "/ext/none.rps", true, 15, 0);
        // USART2 can only be acquired here if the failed attempt left the port unclaimed.
        TarnHalSerialHandle* port = tarn_hal_serial_control_acquire(TarnHalSerialIdUsart2);
        port_free = port != nullptr;
        if(port) tarn_hal_serial_control_release(port);
    });
    ASSERT_TRUE(result.finished) << result.console;
    EXPECT_FALSE(ok);
    EXPECT_TRUE(port_free);
    EXPECT_NE(result.console.find("[E][SlUpdater] \x1b[0mFailed to open firmware file"), std::string::npos);
    EXPECT_EQ(loader.sessions(), 0U);
}

struct Nested {
    SlUpdater* updater;
};

// Starts a second attempt from inside the first attempt's progress report, on the same client.
void run_again(SlUpdaterProgressPhase, uint8_t, void* context) {
    Nested* nested = static_cast<Nested*>(context);
    sl_updater_run(nested->updater, kNetworkPath, true, 15, 0);
}

TEST_F(SlUpdaterTest, RunDuringARunIsFatal) {
    auto result = run([&](SlUpdater* updater) {
        Nested nested{updater};
        sl_updater_set_progress_callback(updater, run_again, &nested);
        sl_updater_run(updater, kNetworkPath, true, 15, 0);
    });
    // The nested call must stop the run through a tarn_check rather than return.
    ASSERT_TRUE(result.crash.has_value()) << result.console;
    EXPECT_EQ(result.crash->message, "tarn_check failed");
}

} // namespace
