// Serial ports on the simulated board: line timing, rates, reception by interrupt,
// automatic baud detection and the serial control's ownership and log port.
#include <tarn/tarn.h>
#include <tarn_hal/tarn_hal.h>

#include <gtest/gtest.h>
#include <sim_register_models.h>
#include <sim_kernel.h>
#include <sim_rcc.h>
#include <sim_serial.h>
#include <sim_serial_line.h>
#include <tarn_test.h>

#include <string>
#include <vector>

namespace {

using corvid_sim::SerialChar;
using corvid_sim::SerialPeerUart;

// A device at the far end of USART3 (a port without pins: nobody else uses it).
// Every case runs at both depths: the simulator's serial functions, and the chip's
// serial driver over the USART register models, on the same lines.
class SerialDepthTest : public ::testing::TestWithParam<bool> {
protected:
    // A true parameter selects every chip driver, so the HAL runs over the USART register models;
    // false leaves the set empty, so the simulator's serial functions answer directly.
    void SetUp() override {
        corvid_sim::chip_drivers() = GetParam() ? corvid_sim::ChipDrivers::all() : corvid_sim::ChipDrivers{};
    }
    // Restores the empty driver set, so tests outside this suite see the default depth.
    void TearDown() override { corvid_sim::chip_drivers() = {}; }
};

INSTANTIATE_TEST_SUITE_P(Depths, SerialDepthTest, ::testing::Values(false, true),
    [](const auto& info) { return std::string(info.param ? "ChipDriver" : "SimFacade"); });

// Records every character USART3 sends to the far end, together with the simulated time it was
// taken, so tests can check content, framing and timing.
struct Peer {
    explicit Peer(double baud) {
        uart.set_baud(baud);
        uart.on_receive([this](SerialChar c) {
            received.push_back(c);
            times_ns.push_back(sim::now_ns());
        });
    }
    std::string text() const {
        std::string s;
        // The cast keeps only the low 8 bits of each character's data.
        for(const auto& c : received) s += (char)c.data;
        return s;
    }
    size_t frame_errors() const {
        size_t n = 0;
        for(const auto& c : received) n += c.frame_error ? 1 : 0;
        return n;
    }
    SerialPeerUart uart{TarnHalSerialIdUsart3};
    std::vector<SerialChar> received;
    std::vector<uint64_t> times_ns;
};

// USART3 acquired and brought up at `baud` for the body.
TarnHalSerialHandle* open_port(uint32_t baud) {
    TarnHalSerialHandle* handle = tarn_hal_serial_control_acquire(TarnHalSerialIdUsart3);
    // A second acquire of a held port returns null, and this check then stops the run.
    tarn_check(handle != nullptr);
    tarn_hal_serial_init(handle, baud);
    return handle;
}

void close_port(TarnHalSerialHandle* handle) {
    tarn_hal_serial_control_release(handle);
}

// Ten bit times per byte (start, eight data, stop). For example, 115200 baud gives 1e10 / 115200 ≈
// 86805.6 ns.
double byte_ns(double baud) {
    return 10.0 * 1e9 / baud;
}

TEST_P(SerialDepthTest, EachByteTakesTenBitTimesAndTxReturnsWhenTheLastIsInTheFifo) {
    Peer peer(115200);
    const std::string text = "0123456789abcdefghij";
    uint64_t start = 0, returned = 0;
    uint32_t rate = 0;
    size_t sent = 0;
    auto result = corvid::testing::run([&] {
        peer.uart.set_listening(true);
        TarnHalSerialHandle* port = open_port(115200);
        rate = tarn_hal_serial_get_baud_rate(port);
        start = sim::now_ns();
        sent = tarn_hal_serial_tx(port, (const uint8_t*)text.data(), text.size(), TarnWaitForever);
        returned = sim::now_ns();
        // Lets the bytes still held in the FIFO and shift register drain before the port is
        // released, so the peer receives all 20.
        tarn_delay_ms(5);
        close_port(port);
    });
    ASSERT_TRUE(result.finished) << result.console;
    EXPECT_EQ(rate, 115190U); // 160 MHz / BRR 1389
    EXPECT_EQ(sent, text.size());
    EXPECT_EQ(peer.text(), text);
    EXPECT_EQ(peer.frame_errors(), 0U);
    // The byte time at the rate actually produced: 10 × 1389 / 160e6 s = 86812.5 ns. With 20 bytes
    // and 9 still held, tx returns after about 11 × 86812.5 ≈ 954937.5 ns.
    const double byte = 10.0 * 1e9 * 1389 / 160e6;
    // The shift register and the 8-deep FIFO hold the last 9 bytes when tx returns.
    EXPECT_NEAR((double)(returned - start), (text.size() - 9) * byte, 1000.0);
    ASSERT_EQ(peer.times_ns.size(), text.size());
    // The receiver takes each byte in the middle of the stop bit, by its own clock. The
    // chip's driver reads the status register (one bus access) before the first write.
    EXPECT_NEAR((double)(peer.times_ns[0] - start), 9.5 * 1e9 / 115200, GetParam() ? 200.0 : 2.0);
    // After the first byte, the port paces the line, so each gap equals the port's byte time
    // within 2 ns at both depths.
    for(size_t i = 1; i < peer.times_ns.size(); i++) {
        EXPECT_NEAR((double)(peer.times_ns[i] - peer.times_ns[i - 1]), byte, 2.0) << i;
    }
}

// A peer 2% off still decodes every byte. Halving or doubling the rate corrupts the text, but
// characters still arrive, so the line is not silent.
TEST_P(SerialDepthTest, RatesTooFarApartGiveGarbageAndCloseOnesDoNot) {
    struct Case {
        uint32_t device;
        double peer;
        bool exact;
    };
    const Case cases[] = {
        {115200, 115200 * 1.02, true}, // a UART tolerates a few percent
        {115200, 57600, false},
        {115200, 230400, false},
        {921600, 460800, false},
    };
    const std::string text = "The quick brown fox";
    for(const Case& c : cases) {
        // Each case gets a fresh peer at its own rate and a fresh simulated run.
        Peer peer(c.peer);
        auto result = corvid::testing::run([&] {
            peer.uart.set_listening(true);
            TarnHalSerialHandle* port = open_port(c.device);
            tarn_hal_serial_tx(port, (const uint8_t*)text.data(), text.size(), TarnWaitForever);
            tarn_delay_ms(20);
            close_port(port);
        });
        ASSERT_TRUE(result.finished);
        if(c.exact) {
            EXPECT_EQ(peer.text(), text) << c.device << " vs " << c.peer;
        } else {
            EXPECT_NE(peer.text(), text) << c.device << " vs " << c.peer;
            EXPECT_FALSE(peer.received.empty()) << c.device << " vs " << c.peer;
        }
    }
}

// The receiver reads a character from the frame whose start bit it saw, and
// searches the line for samples beyond that frame. At the sender's rate and a hair
// off it every character must come out alike, for matching and for mismatched
// frame formats back to back.
TEST(SerialLine, ExactRateReadsLikeTheSampler) {
    using corvid_sim::SerialFormat;
    const SerialFormat n8{8, TarnHalSerialConfigParityNone, 1};
    const SerialFormat e8{9, TarnHalSerialConfigParityEven, 1};
    const SerialFormat o7{7, TarnHalSerialConfigParityOdd, 1};
    const SerialFormat n8s2{8, TarnHalSerialConfigParityNone, 2};
    const SerialFormat n9{9, TarnHalSerialConfigParityNone, 1};
    const struct {
        const char* name;
        SerialFormat sender;
        SerialFormat receiver;
    } cases[] = {
        {"8N1", n8, n8},
        {"8E1", e8, e8},
        {"7O1", o7, o7},
        {"8N2", n8s2, n8s2},
        {"9N1", n9, n9},
        {"8E1 into 8N1", e8, n8},
        {"8N1 into 8E1", n8, e8},
        {"8N2 into 9N1", n8s2, n9},
        {"9N1 into 7O1", n9, o7},
    };
    const double baud = 115200;
    // Drives a bare SerialLine with the 512 values 0..511, sent at 115200 in the sender's format,
    // and collects whatever the receiver makes of them at the given rate and format.
    auto receive = [](const SerialFormat& sender, const SerialFormat& receiver, double rate) {
        corvid_sim::SerialLine line;
        std::vector<SerialChar> got;
        auto result = corvid::testing::run([&] {
            line.set_receiver([&got](SerialChar c) { got.push_back(c); });
            line.set_receiver_rate(rate);
            line.set_receiver_format(receiver);
            line.set_receiver_enabled(true);
            for(uint16_t data = 0; data < 512; data++) line.send(data, 115200, sender);
            // 512 frames at 115200 baud need roughly 50 ms, so this wait lets every frame finish
            // before the run ends.
            tarn_delay_ms(100);
        });
        EXPECT_TRUE(result.finished);
        return got;
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<SerialChar> exact = receive(c.sender, c.receiver, baud);
        // A rate 1e-9 off the sender's takes the sampling path rather than the exact-rate read.
        // Both runs must then agree on data, frame errors and parity errors for each character.
        const std::vector<SerialChar> sampled = receive(c.sender, c.receiver, baud * (1 + 1e-9));
        // The sizes must match before the loop indexes both vectors.
        ASSERT_EQ(exact.size(), sampled.size());
        EXPECT_FALSE(exact.empty());
        for(size_t i = 0; i < exact.size(); i++) {
            EXPECT_EQ(exact[i].data, sampled[i].data) << "character " << i;
            EXPECT_EQ(exact[i].frame_error, sampled[i].frame_error) << "character " << i;
            EXPECT_EQ(exact[i].parity_error, sampled[i].parity_error) << "character " << i;
        }
    }
}

// Shared with the callback through its context pointer. events ORs together every event seen, and
// in_interrupt sticks once any call runs in interrupt or masked context.
struct RxLog {
    TarnStreamBuffer* buffer;
    uint32_t events;
    bool in_interrupt;
};

// Drains every available byte on each call into the stream buffer with a zero wait.
void rx_to_buffer(TarnHalSerialHandle* handle, TarnHalSerialRxEvent event, void* context) {
    RxLog* log = static_cast<RxLog*>(context);
    log->events |= event;
    log->in_interrupt = log->in_interrupt || tarn_kernel_is_irq_or_masked();
    while(tarn_hal_serial_rx_available(handle)) {
        uint8_t byte = tarn_hal_serial_rx(handle);
        tarn_stream_buffer_send(log->buffer, &byte, 1, 0);
    }
}

TEST_P(SerialDepthTest, ReceptionByInterruptAndOverrunWhileNobodyReads) {
    Peer peer(115200);
    std::string got;
    uint32_t events = 0;
    bool in_interrupt = false;
    auto result = corvid::testing::run([&] {
        TarnHalSerialHandle* port = open_port(115200);
        RxLog log{tarn_stream_buffer_alloc(64, 1), 0, false};
        // The callback is registered before reception starts, so nothing reaches it until
        // async_rx_start.
        tarn_hal_serial_set_callback(port, nullptr, rx_to_buffer, &log);
        // Twelve bytes while the interrupt is off: the FIFO keeps eight, the rest overrun.
        {
            // Host-side calls inside the run, such as the peer's transmit and the std::string
            // assignment, are wrapped in HostAllocScope.
            sim::HostAllocScope host;
            peer.uart.transmit("ABCDEFGHIJKL");
        }
        // Twelve bytes take about 12 × 86.8 µs ≈ 1.04 ms, so all have arrived, or overrun, before
        // reception starts.
        tarn_delay_ms(5);
        // After the start, the eight bytes kept in the FIFO and then "xyz" reach the callback,
        // giving "ABCDEFGHxyz"; the lost bytes show up as an overrun event.
        tarn_hal_serial_async_rx_start(port, true);
        {
            sim::HostAllocScope host;
            peer.uart.transmit("xyz");
        }
        tarn_delay_ms(5);
        char chunk[64];
        size_t n = tarn_stream_buffer_receive(log.buffer, chunk, sizeof(chunk), 0);
        {
            sim::HostAllocScope host;
            got.assign(chunk, n);
        }
        events = log.events;
        in_interrupt = log.in_interrupt;
        // Reception stops before the buffer is freed, so the callback cannot write into freed
        // memory.
        tarn_hal_serial_async_rx_stop(port);
        tarn_stream_buffer_free(log.buffer);
        close_port(port);
    });
    ASSERT_TRUE(result.finished) << result.console;
    EXPECT_EQ(got, "ABCDEFGHxyz");
    EXPECT_TRUE(events & TarnHalSerialRxEventData);
    EXPECT_TRUE(events & TarnHalSerialRxEventOverrunError);
    EXPECT_TRUE(in_interrupt);
}

// A 'U' at 500000 is measured and adopted. An 'A' sets the hardware error, so the call returns
// false and the rate stays at 919540, the rate actually produced for 921600. Silence times out
// with true and the rate unchanged.
TEST_P(SerialDepthTest, MeasuresTheNextUAndKeepsTheRateWhenNothingFits) {
    struct Case {
        std::string sent; // by the peer at 500000 baud; empty: nothing
        bool detected;
        uint32_t rate_after;
    };
    const Case cases[] = {
        {"U", true, 500000}, {"A", false, 919540},
        {"", true, 919540}, /* a time-out without a character is not an error */
    };
    for(const Case& c : cases) {
        Peer peer(500000);
        bool detected = true;
        uint32_t rate = 0;
        uint64_t waited_ms = 0;
        uint8_t first = 0;
        auto result = corvid::testing::run([&] {
            TarnHalSerialHandle* port = open_port(921600);
            if(!c.sent.empty()) {
                sim::HostAllocScope host;
                // The peer sends 2 ms after the run starts, so detection is already waiting when
                // the character arrives.
                sim::schedule_in(2 * sim::kNsPerMs, [&peer, &c] { peer.uart.transmit(c.sent); });
            }
            const uint32_t start = tarn_get_tick();
            detected = tarn_hal_serial_set_auto_baud_rate(port, TarnHalSerialAutoBaudRateMode0x55Frame, 50);
            waited_ms = tarn_get_tick() - start;
            rate = tarn_hal_serial_get_baud_rate(port);
            if(tarn_hal_serial_rx_available(port)) first = tarn_hal_serial_rx(port);
            close_port(port);
        });
        ASSERT_TRUE(result.finished) << result.console;
        // Only the hardware's auto-baud error (ABRE) is reported: a time-out without
        // any character returns true at both depths, the rate unchanged.
        EXPECT_EQ(detected, c.detected) << c.sent;
        EXPECT_EQ(rate, c.rate_after) << c.sent;
        if(!c.sent.empty() && c.detected) {
            // The 2 ms delay plus one 20 µs character at 500000 baud fits within 3 ticks.
            EXPECT_LE(waited_ms, 3U);
            EXPECT_EQ(first, 'U'); // the measured character is received too
        } else if(c.sent.empty()) {
            // With nothing sent, the call waits out the whole 50 ms time-out.
            EXPECT_GE(waited_ms, 50U);
        }
    }
}

TEST_P(SerialDepthTest, DividerArithmeticAndLimits) {
    // Each expected rate is 160 MHz divided by the rounded divider, then truncated. For example,
    // 230400 asks for 694.4, rounds to 694, and 160e6 / 694 = 230547.5 gives 230547; 9600 gives
    // 16667 and then 9599.
    const std::pair<uint32_t, uint32_t> rates[] = {
        {10, 10},
        {9600, 9599},
        {115200, 115190},
        {230400, 230547},
        {921600, 919540},
        {20000000, 20000000},
    };
    for(const auto& [asked_rate, got] : rates) {
        uint32_t asked = asked_rate; // a structured binding cannot be captured before clang 16
        uint32_t rate = 0;
        auto result = corvid::testing::run([&] {
            TarnHalSerialHandle* port = open_port(115200);
            tarn_hal_serial_set_baud_rate(port, asked);
            rate = tarn_hal_serial_get_baud_rate(port);
            close_port(port);
        });
        ASSERT_TRUE(result.finished) << result.console;
        EXPECT_EQ(rate, got) << asked;
    }
    // Rates just outside 10..20000000 stop the run through a tarn_check rather than returning.
    for(uint32_t bad : {9U, 20000001U}) {
        auto result = corvid::testing::run([&] {
            TarnHalSerialHandle* port = open_port(115200);
            tarn_hal_serial_set_baud_rate(port, bad);
        });
        ASSERT_TRUE(result.crash.has_value()) << bad;
        EXPECT_EQ(result.crash->message, "tarn_check failed");
    }
}

TEST_P(SerialDepthTest, SendTimesOutWhenTheTransmitterIsOff) {
    size_t sent = 0;
    uint64_t waited_ms = 0;
    auto result = corvid::testing::run([&] {
        TarnHalSerialHandle* port = open_port(115200);
        // With only reception enabled, nothing leaves the FIFO. tx accepts eight bytes, then waits
        // out its 10 ms time-out and returns the count it accepted.
        tarn_hal_serial_set_transfer_direction(port, TarnHalSerialDirectionRx);
        uint8_t data[32] = {};
        const uint32_t start = tarn_get_tick();
        sent = tarn_hal_serial_tx(port, data, sizeof(data), 10);
        waited_ms = tarn_get_tick() - start;
        close_port(port);
    });
    ASSERT_TRUE(result.finished) << result.console;
    EXPECT_EQ(sent, 8U); // the FIFO filled and nothing left it
    EXPECT_GE(waited_ms, 10U);
    EXPECT_LE(waited_ms, 11U);
}

// A null handle and an acquired but never initialised handle each stop the system with its own
// message.
TEST_P(SerialDepthTest, NullAndIdleHandlesStopTheSystem) {
    auto null_handle = corvid::testing::run([] { tarn_hal_serial_get_baud_rate(nullptr); });
    ASSERT_TRUE(null_handle.crash.has_value());
    EXPECT_EQ(null_handle.crash->message, "Serial: handle is NULL");
    auto idle = corvid::testing::run([] {
        TarnHalSerialHandle* port = tarn_hal_serial_control_acquire(TarnHalSerialIdUsart3);
        tarn_hal_serial_get_baud_rate(port);
    });
    ASSERT_TRUE(idle.crash.has_value());
    EXPECT_EQ(idle.crash->message, "Serial: handle is not initialized");
}

// A held port cannot be acquired again, and after release, acquiring it returns the same handle
// object.
TEST_P(SerialDepthTest, OnePortOneUser) {
    bool second_null = false;
    bool again = false;
    auto result = corvid::testing::run([&] {
        TarnHalSerialHandle* first = tarn_hal_serial_control_acquire(TarnHalSerialIdUsart2);
        second_null = tarn_hal_serial_control_acquire(TarnHalSerialIdUsart2) == nullptr;
        tarn_hal_serial_control_release(first);
        TarnHalSerialHandle* third = tarn_hal_serial_control_acquire(TarnHalSerialIdUsart2);
        again = third == first;
        tarn_hal_serial_control_release(third);
    });
    ASSERT_TRUE(result.finished) << result.console;
    EXPECT_TRUE(second_null);
    EXPECT_TRUE(again);
}

// USART6 carries the log. While it is borrowed, log lines are dropped and the borrower's raw bytes
// reach the console. Release restores logging; setting the logging port to TarnHalSerialIdMax
// detaches the log, and setting USART6 again reattaches it.
TEST_P(SerialDepthTest, TheLogPortCanBeBorrowedAndTheLogDetached) {
    auto result = corvid::testing::run([] {
        TARN_LOG_I("Test", "before");
        TarnHalSerialHandle* log_port = tarn_hal_serial_control_acquire(TarnHalSerialIdUsart6);
        TARN_LOG_I("Test", "while borrowed");
        tarn_hal_serial_init(log_port, 9600);
        tarn_hal_serial_tx(log_port, (const uint8_t*)"raw\r\n", 5, TarnWaitForever);
        tarn_hal_serial_control_release(log_port);
        TARN_LOG_I("Test", "after");
        tarn_hal_serial_control_set_logging_config(TarnHalSerialIdMax, 230400);
        TARN_LOG_I("Test", "detached");
        tarn_hal_serial_control_set_logging_config(TarnHalSerialIdUsart6, 230400);
        TARN_LOG_I("Test", "back");
    });
    ASSERT_TRUE(result.finished) << result.console;
    const std::string& c = result.console;
    EXPECT_NE(c.find("before"), std::string::npos);
    EXPECT_EQ(c.find("while borrowed"), std::string::npos);
    EXPECT_NE(c.find("raw\r\n"), std::string::npos);
    EXPECT_NE(c.find("after"), std::string::npos);
    EXPECT_EQ(c.find("detached"), std::string::npos);
    EXPECT_NE(c.find("back"), std::string::npos);
}

TEST_P(SerialDepthTest, ATimedConsoleMakesTheLoggerWaitForTheLine) {
    // Timing is switched on before the run and switched off before any assertion can return, so
    // later tests get an untimed console.
    corvid_sim::serial().set_console_timed(true);
    uint64_t start = 0, end = 0;
    auto result = corvid::testing::run([&] {
        start = sim::now_ns();
        TARN_LOG_I("Test", "%s", "a line of some length for the console");
        end = sim::now_ns();
    });
    corvid_sim::serial().set_console_timed(false);
    ASSERT_TRUE(result.finished) << result.console;
    // The line is well over 60 bytes: the writer waits for all but the last 9.
    EXPECT_GT((double)(end - start), 50 * byte_ns(230215));
    EXPECT_NE(result.console.find("a line of some length for the console"), std::string::npos);
}

// The chip's driver selects the system clock (01) as each port's kernel clock, in the
// field the reference manual gives the port, and leaves the neighbouring fields alone
// (USART6's field sits in CCIPR2 below I2C5's).
TEST(SerialKernelClock, EachPortSelectsTheSystemClockInItsOwnField) {
    struct Case {
        TarnHalSerialId id;
        uint32_t offset; // CCIPR1 0xE0, CCIPR2 0xE4
        unsigned shift;
    };
    const Case cases[] = {
        {TarnHalSerialIdUsart1, 0xE0, 0},
        {TarnHalSerialIdUsart2, 0xE0, 2},
        {TarnHalSerialIdUsart3, 0xE0, 4},
        {TarnHalSerialIdUart4, 0xE0, 6},
        {TarnHalSerialIdUart5, 0xE0, 8},
        {TarnHalSerialIdUsart6, 0xE4, 16},
    };
    // This test is not parameterised, so it forces the chip drivers itself and clears them again
    // at the end.
    corvid_sim::chip_drivers() = corvid_sim::ChipDrivers::all();
    for(const Case& c : cases) {
        SCOPED_TRACE(c.id);
        uint32_t before = 0, after = 0;
        auto result = corvid::testing::run([&] {
            TarnHalSerialHandle* handle = tarn_hal_serial_control_acquire(c.id);
            tarn_check(handle != nullptr);
            {
                sim::HostAllocScope host;
                // Snapshots the RCC register before init, so the check can tell which bits the
                // driver touched.
                before = corvid_sim::rcc().reg(c.offset);
            }
            tarn_hal_serial_init(handle, 115200);
            {
                sim::HostAllocScope host;
                after = corvid_sim::rcc().reg(c.offset);
            }
            tarn_hal_serial_control_release(handle);
        });
        ASSERT_TRUE(result.finished) << result.console;
        EXPECT_EQ(after >> c.shift & 3U, 1U);
        // Masks out the port's own 2-bit field and requires every other bit to be unchanged.
        EXPECT_EQ(after & ~(3U << c.shift), before & ~(3U << c.shift)) << "another field changed";
    }
    corvid_sim::chip_drivers() = {};
}

} // namespace
