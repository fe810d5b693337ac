// The chip's I2C driver over the I2C1 register model: long transfers in chunks of
// 255 with reload, the fast-mode timing, the bus conditions a device sees for a
// register read, a NACK ending the transfer early with STOPF cleared, a bus that
// stays busy ending at the time-out, and the misuse checks.
#include <sim_i2c_model.h>

#include <chip_drivers.h>
#include <gtest/gtest.h>
#include <sim_kernel.h>
#include <sim_peripherals.h>
#include <sim_register_models.h>
#include <tarn/tarn.h>
#include <tarn_hal/tarn_hal_i2c.h>
#include <tarn_test.h>
#include <u5_i2c.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using corvid_sim::i2c_model;
using namespace u5::i2c;

constexpr uint8_t kAddress = 0xA0;
constexpr uint32_t kTimeoutMs = 50;

/* A device that answers every byte and writes down what it sees on the bus. */
class RecordingDevice : public corvid_sim::I2cDevice {
public:
    std::vector<std::string> events;
    std::vector<uint8_t> written;
    size_t reads = 0;

    bool i2c_start(bool read) override {
        events.push_back(read ? "start read" : "start write");
        return true;
    }
    bool i2c_write(uint8_t byte) override {
        written.push_back(byte);
        events.push_back("write " + std::to_string(byte));
        return true;
    }
    uint8_t i2c_read() override {
        events.push_back("read");
        return (uint8_t)(reads++ * 7);
    }
    void i2c_stop() override { events.push_back("stop"); }
};

class I2cChipTest : public ::testing::Test {
protected:
    void SetUp() override {
        corvid_sim::chip_drivers() = corvid_sim::ChipDrivers::all();
        corvid_sim::i2c().attach(kAddress, &device);
    }
    void TearDown() override {
        corvid_sim::i2c().attach(kAddress, nullptr);
        corvid_sim::chip_drivers() = {};
    }

    /* Runs `body` with the bus held; faults are set after the boot. */
    corvid::testing::Result with_bus(const std::function<void()>& faults, const std::function<void()>& body) {
        return corvid::testing::run([&] {
            {
                sim::HostAllocScope host;
                if(faults) faults();
            }
            tarn_hal_i2c_acquire(&tarn_hal_i2c_handle_1);
            body();
            tarn_hal_i2c_release(&tarn_hal_i2c_handle_1);
        });
    }

    RecordingDevice device;
};

struct ChunkCase {
    const char* name;
    bool read;
    size_t size;
    std::vector<uint32_t> chunks;
};

TEST_F(I2cChipTest, LongTransfersGoInChunksOf255WithReloadAndOneStart) {
    const ChunkCase cases[] = {
        {"read 300", true, 300, {255, 45}},
        {"write 300", false, 300, {255, 45}},
        {"read 255", true, 255, {255}},
        {"read 256", true, 256, {255, 1}},
        {"write 511", false, 511, {255, 255, 1}},
        {"read 510", true, 510, {255, 255}},
        {"write 1", false, 1, {1}},
    };
    for(const ChunkCase& c : cases) {
        device = RecordingDevice{};
        std::vector<uint8_t> data(c.size);
        for(size_t i = 0; i < c.size; i++) data[i] = (uint8_t)(i * 3);
        bool ok = false;
        auto result = with_bus({}, [&] {
            ok = c.read ? tarn_hal_i2c_rx_ext(&tarn_hal_i2c_handle_1, kAddress, false, data.data(), c.size,
                              TarnHalI2cBeginStart, TarnHalI2cEndStop, kTimeoutMs)
                        : tarn_hal_i2c_tx_ext(&tarn_hal_i2c_handle_1, kAddress, false, data.data(), c.size,
                              TarnHalI2cBeginStart, TarnHalI2cEndStop, kTimeoutMs);
        });
        ASSERT_TRUE(result.finished) << c.name << result.console;
        EXPECT_TRUE(ok) << c.name;
        EXPECT_EQ(i2c_model().chunks(), c.chunks) << c.name;
        EXPECT_EQ(i2c_model().starts(), 1U) << c.name;
        ASSERT_GE(device.events.size(), 2U) << c.name;
        EXPECT_EQ(device.events.front(), c.read ? "start read" : "start write") << c.name;
        EXPECT_EQ(device.events.back(), "stop") << c.name;
        if(c.read) {
            ASSERT_EQ(device.reads, c.size) << c.name;
            for(size_t i = 0; i < c.size; i++) ASSERT_EQ(data[i], (uint8_t)(i * 7)) << c.name << " byte " << i;
        } else {
            EXPECT_EQ(device.written, data) << c.name;
        }
    }
}

TEST_F(I2cChipTest, FastModeTimingFromTheApb1Clock) {
    uint64_t elapsed_ns = 0;
    uint32_t timingr = 0;
    bool ok = false;
    auto result = with_bus({}, [&] {
        timingr = u5::i2c1()->TIMINGR;
        uint64_t start = sim::now_ns();
        ok = tarn_hal_i2c_write_reg_8(&tarn_hal_i2c_handle_1, kAddress, 0x12, 0x34, kTimeoutMs);
        elapsed_ns = sim::now_ns() - start;
    });
    ASSERT_TRUE(result.finished) << result.console;
    EXPECT_TRUE(ok);
    EXPECT_EQ(timingr, 0x10F02A89U);
    // (138 + 43) x 12.5 ns of SCL low and high, synchronisation and rise time.
    EXPECT_NEAR(i2c_model().scl_hz(), 400000.0, 5000.0);
    // START and address (10 periods), two bytes (18) and STOP (1) at 2.5 us.
    EXPECT_NEAR((double)elapsed_ns, 29 * 2500.0, 2500.0);
}

TEST_F(I2cChipTest, RegisterReadIsAWriteThenAReadEachWithStartAndStop) {
    uint8_t value = 0;
    bool ok = false;
    auto result =
        with_bus({}, [&] { ok = tarn_hal_i2c_read_reg_8(&tarn_hal_i2c_handle_1, kAddress, 0x48, &value, kTimeoutMs); });
    ASSERT_TRUE(result.finished) << result.console;
    EXPECT_TRUE(ok);
    EXPECT_EQ(
        device.events, (std::vector<std::string>{"start write", "write 72", "stop", "start read", "read", "stop"}));
    EXPECT_EQ(i2c_model().starts(), 2U);
}

struct NackCase {
    const char* name;
    uint8_t address;
    int nack_at;
    bool read;
    std::vector<std::string> events;
};

TEST_F(I2cChipTest, NackEndsTheTransferEarlyWithFalseAndStopfCleared) {
    const NackCase cases[] = {
        {"address of a write", kAddress, 0, false, {"stop"}},
        {"address of a read", kAddress, 0, true, {"stop"}},
        {"second byte written", kAddress, 2, false, {"start write", "write 1", "stop"}},
        {"no device at the address", 0x50, -1, false, {}},
    };
    for(const NackCase& c : cases) {
        device = RecordingDevice{};
        bool ok = true;
        uint32_t isr_after = 0;
        uint64_t elapsed_ns = 0;
        bool next_ok = false;
        auto result = with_bus([&] { i2c_model().nack_at = c.nack_at; },
            [&] {
                uint8_t data[4] = {1, 2, 3, 4};
                uint64_t start = sim::now_ns();
                ok = c.read ? tarn_hal_i2c_rx_ext(&tarn_hal_i2c_handle_1, c.address, false, data, sizeof(data),
                                  TarnHalI2cBeginStart, TarnHalI2cEndStop, kTimeoutMs)
                            : tarn_hal_i2c_tx(&tarn_hal_i2c_handle_1, c.address, data, sizeof(data), kTimeoutMs);
                elapsed_ns = sim::now_ns() - start;
                isr_after = u5::i2c1()->ISR;
                // The bus is free for the next transfer.
                next_ok = tarn_hal_i2c_write_reg_8(&tarn_hal_i2c_handle_1, kAddress, 0x01, 0x02, kTimeoutMs);
            });
        ASSERT_TRUE(result.finished) << c.name << result.console;
        EXPECT_FALSE(ok) << c.name;
        EXPECT_EQ(isr_after & ISR_STOPF, 0U) << c.name;
        EXPECT_EQ(isr_after & ISR_BUSY, 0U) << c.name;
        // Seen at the next byte step, not at the end of the time-out.
        EXPECT_LT(elapsed_ns, 200'000U) << c.name;
        EXPECT_TRUE(next_ok) << c.name;
        std::vector<std::string> events(device.events.begin(), device.events.begin() + c.events.size());
        EXPECT_EQ(events, c.events) << c.name;
    }
}

struct StuckCase {
    const char* name;
    uint32_t timeout_ms;
};

TEST_F(I2cChipTest, BusThatStaysBusyFailsAtTheTimeOut) {
    for(const StuckCase& c : {StuckCase{"50 ms", 50}, StuckCase{"5 ms", 5}}) {
        device = RecordingDevice{};
        bool ok = true;
        uint64_t elapsed_ns = 0;
        auto result = with_bus([] { i2c_model().bus_stuck = true; },
            [&] {
                uint64_t start = sim::now_ns();
                ok = tarn_hal_i2c_write_reg_8(&tarn_hal_i2c_handle_1, kAddress, 0x01, 0x02, c.timeout_ms);
                elapsed_ns = sim::now_ns() - start;
            });
        ASSERT_TRUE(result.finished) << c.name << result.console;
        EXPECT_FALSE(ok) << c.name;
        EXPECT_GE(elapsed_ns, c.timeout_ms * 1'000'000ULL) << c.name;
        EXPECT_LT(elapsed_ns, c.timeout_ms * 1'000'000ULL + 100'000ULL) << c.name;
        EXPECT_TRUE(device.events.empty()) << c.name;
        EXPECT_EQ(i2c_model().starts(), 0U) << c.name;
    }
}

struct MisuseCase {
    const char* name;
    std::function<void()> call;
};

TEST_F(I2cChipTest, MisuseIsAFailedCheck) {
    const MisuseCase cases[] = {
        {"tx with time-out 0",
            [] {
                tarn_hal_i2c_acquire(&tarn_hal_i2c_handle_1);
                uint8_t byte = 0;
                tarn_hal_i2c_tx(&tarn_hal_i2c_handle_1, kAddress, &byte, 1, 0);
            }},
        {"transfer without the bus",
            [] {
                uint8_t byte = 0;
                tarn_hal_i2c_tx(&tarn_hal_i2c_handle_1, kAddress, &byte, 1, kTimeoutMs);
            }},
        {"null handle", [] { tarn_hal_i2c_write_reg_8(nullptr, kAddress, 0, 0, kTimeoutMs); }},
        {"release of a bus not held", [] { tarn_hal_i2c_release(&tarn_hal_i2c_handle_1); }},
    };
    for(const MisuseCase& c : cases) {
        device = RecordingDevice{};
        auto result = corvid::testing::run(c.call);
        ASSERT_TRUE(result.crash.has_value()) << c.name << result.console;
        EXPECT_EQ(result.crash->message, "tarn_check failed") << c.name;
        EXPECT_TRUE(device.events.empty()) << c.name;
    }
}

} // namespace
