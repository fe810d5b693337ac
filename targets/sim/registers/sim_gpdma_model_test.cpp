// The chip's GPDMA driver over the GPDMA1 register model: the channel pool (order,
// exhaustion, freeing, the misuse crashes), transfers paced by a peripheral's request
// line in both directions, the self-linked pass, memory to memory, and the errors a
// channel reports to its user.
#include <sim_gpdma_model.h>

#include <gtest/gtest.h>
#include <sim_kernel.h>
#include <sim_register_models.h>
#include <tarn/core/kernel.h>
#include <tarn/tarn.h>
#include <tarn_hal/tarn_hal_dma.h>
#include <tarn_hal/tarn_hal_interrupt.h>
#include <tarn_hal/tarn_hal_sai.h>
#include <tarn_test.h>
#include <u5_gpdma.h>

#include <cstring>
#include <functional>
#include <vector>

namespace {

using corvid_sim::gpdma_model;

class GpdmaChipTest : public ::testing::Test {
protected:
    void SetUp() override { corvid_sim::chip_drivers().dma = true; }
    void TearDown() override {
        corvid_sim::chip_drivers().dma = false;
        gpdma_model().fail_next_transfer.fill(false);
        gpdma_model().fail_next_enable.fill(false);
    }
};

/* What the channel's interrupt saw: the flags standing at each call, cleared there. */
struct Seen {
    uint32_t channel;
    std::vector<uint32_t> flags;
};

void channel_isr(void* context) {
    Seen* seen = static_cast<Seen*>(context);
    const uint32_t flags = tarn_hal_dma_channel_get_flags(seen->channel);
    tarn_hal_dma_channel_clear_flags(seen->channel, flags);
    sim::HostAllocScope host;
    seen->flags.push_back(flags);
}

TEST_F(GpdmaChipTest, PoolHandsOutElevenDownToZeroThenRefuses) {
    std::vector<uint32_t> handed;
    bool thirteenth = true;
    uint32_t again = 99, id_of_11 = 0, cr_after_reuse = 1;
    auto result = corvid::testing::run([&] {
        // The audio start-up holds the first channel; with it given back the pool is whole.
        tarn_hal_dma_free_gpdma_channel(tarn_hal_sai.dma_channel);
        for(int i = 0; i < 12; i++) {
            uint32_t channel = 99;
            tarn_check(tarn_hal_dma_allocate_gpdma_channel(&channel));
            sim::HostAllocScope host;
            handed.push_back(channel);
        }
        uint32_t none = 99;
        thirteenth = tarn_hal_dma_allocate_gpdma_channel(&none);
        id_of_11 = tarn_hal_dma_get_gpdma_interrupt_id(11);
        // A freed channel comes back in its reset configuration.
        U5_GPDMA->C[5].CR = u5::gpdma::CR_TCIE | u5::gpdma::CR_HTIE;
        tarn_hal_dma_free_gpdma_channel(5);
        tarn_check(tarn_hal_dma_allocate_gpdma_channel(&again));
        cr_after_reuse = U5_GPDMA->C[5].CR;
    });
    ASSERT_TRUE(result.finished) << result.console;
    EXPECT_EQ(handed, (std::vector<uint32_t>{11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0}));
    EXPECT_FALSE(thirteenth);
    EXPECT_EQ(again, 5u);
    EXPECT_EQ(id_of_11, 12u);
    EXPECT_EQ(cr_after_reuse, 0u);
}

TEST_F(GpdmaChipTest, ChannelMisuseStopsTheSystem) {
    struct Case {
        const char* name;
        std::function<void()> body;
        const char* crash;
    };
    const Case cases[] = {
        {"interrupt id of channel 16", [] { (void)tarn_hal_dma_get_gpdma_interrupt_id(16); }, "Invalid GPDMA channel"},
        {"interrupt id of a free channel", [] { (void)tarn_hal_dma_get_gpdma_interrupt_id(3); },
            "GPDMA channel is not allocated"},
        {"freeing a free channel", [] { tarn_hal_dma_free_gpdma_channel(3); }, "GPDMA channel is not allocated"},
        {"freeing channel 16", [] { tarn_hal_dma_free_gpdma_channel(16); }, "Invalid GPDMA channel"},
        {"flags of a free channel", [] { (void)tarn_hal_dma_channel_get_flags(0); }, "GPDMA channel is not allocated"},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = corvid::testing::run(c.body);
        EXPECT_FALSE(result.finished);
        ASSERT_TRUE(result.crash.has_value()) << result.console;
        EXPECT_EQ(result.crash->message, c.crash);
    }
}

/* One transfer on request `request`: the peripheral side is played by the test
 * (pull for memory to peripheral, push for peripheral to memory). */
struct TransferRun {
    std::vector<uint32_t> pulled;
    std::vector<uint8_t> memory_after;
    Seen seen{};
    uint32_t remaining = 0;
    bool enabled_after = true;
    uint32_t flags_after = 0;
};

constexpr uint8_t kData[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};

TransferRun run_transfer(TarnHalDmaRequest request, TarnHalDmaDirection direction, bool circular, unsigned items,
    const std::function<void(uint32_t channel)>& before = {}) {
    TransferRun run;
    auto result = corvid::testing::run([&] {
        uint32_t channel = 0;
        tarn_check(tarn_hal_dma_allocate_gpdma_channel(&channel));
        run.seen.channel = channel;
        static uint8_t memory[8];
        static TarnHalDmaLinkNode node;
        std::memcpy(memory,
            direction == TarnHalDmaDirectionMemoryToPeripheral ? kData : (const uint8_t*)"\0\0\0\0\0\0\0\0",
            sizeof(memory));
        TarnHalDmaTransfer transfer = {};
        transfer.request = request;
        transfer.direction = direction;
        transfer.memory = memory;
        transfer.length = sizeof(memory);
        transfer.circular_node = circular ? &node : nullptr;
        transfer.trigger = TARN_HAL_DMA_TRIGGER_NONE;
        transfer.burst = 1;
        tarn_hal_dma_channel_setup(channel, &transfer);
        tarn_hal_interrupt_set_isr(
            (TarnHalInterruptId)tarn_hal_dma_get_gpdma_interrupt_id(channel), channel_isr, &run.seen);
        tarn_hal_dma_channel_set_interrupts(
            channel, TarnHalDmaFlagTransferComplete | TarnHalDmaFlagHalfTransfer | TARN_HAL_DMA_FLAG_ERRORS);
        if(before) before(channel);
        tarn_hal_dma_channel_enable(channel);
        for(unsigned i = 0; i < items; i++) {
            sim::HostAllocScope host;
            if(direction == TarnHalDmaDirectionMemoryToPeripheral) {
                uint32_t value = 0;
                if(!gpdma_model().pull((uint32_t)request, &value)) break;
                run.pulled.push_back(value);
            } else if(!gpdma_model().push((uint32_t)request, 0xA0U + i)) {
                break;
            }
        }
        tarn_delay_tick(1); // the channel's interrupts run
        run.remaining = tarn_hal_dma_channel_get_remaining(channel);
        run.enabled_after = tarn_hal_dma_channel_is_enabled(channel);
        run.flags_after = tarn_hal_dma_channel_get_flags(channel);
        sim::HostAllocScope host;
        run.memory_after.assign(memory, memory + sizeof(memory));
    });
    EXPECT_TRUE(result.finished) << result.console;
    return run;
}

constexpr uint32_t HT = TarnHalDmaFlagHalfTransfer;
constexpr uint32_t TC = TarnHalDmaFlagTransferComplete;

TEST_F(GpdmaChipTest, PeripheralPacedTransfers) {
    struct Case {
        const char* name;
        TarnHalDmaRequest request;
        TarnHalDmaDirection direction;
        bool circular;
        unsigned items;
        std::vector<uint32_t> pulled;
        std::vector<uint8_t> memory_after;
        std::vector<uint32_t> interrupts;
        bool enabled_after;
        uint32_t remaining;
    };
    const std::vector<uint8_t> data(kData, kData + 8);
    const Case cases[] = {
        {"memory to peripheral, one pass", TarnHalDmaRequestSpi2Tx, TarnHalDmaDirectionMemoryToPeripheral, false, 12,
            {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}, data, {HT | TC}, false, 0},
        {"memory to peripheral, stopped half way", TarnHalDmaRequestOctospi1, TarnHalDmaDirectionMemoryToPeripheral,
            false, 5, {0x11, 0x22, 0x33, 0x44, 0x55}, data, {HT}, true, 3},
        {"self-linked pass starts again", TarnHalDmaRequestSpi2Tx, TarnHalDmaDirectionMemoryToPeripheral, true, 10,
            {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x11, 0x22}, data, {HT | TC}, true, 6},
        {"peripheral to memory", TarnHalDmaRequestUcpd1Rx, TarnHalDmaDirectionPeripheralToMemory, false, 8, {},
            {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7}, {HT | TC}, false, 0},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TransferRun run = run_transfer(c.request, c.direction, c.circular, c.items);
        EXPECT_EQ(run.pulled, c.pulled);
        EXPECT_EQ(run.memory_after, c.memory_after);
        EXPECT_EQ(run.seen.flags, c.interrupts);
        EXPECT_EQ(run.enabled_after, c.enabled_after);
        EXPECT_EQ(run.remaining, c.remaining);
    }
}

TEST_F(GpdmaChipTest, ErrorsStopTheChannelAndReachItsInterrupt) {
    struct Case {
        const char* name;
        std::function<void(uint32_t channel)> before;
        unsigned items_moved;
        uint32_t flag;
    };
    const Case cases[] = {
        {"data transfer error on the first item",
            [](uint32_t channel) {
                sim::HostAllocScope host;
                gpdma_model().fail_next_transfer[channel] = true;
            },
            0, TarnHalDmaFlagDataTransferError},
        {"user setting error at enable",
            [](uint32_t channel) {
                sim::HostAllocScope host;
                gpdma_model().fail_next_enable[channel] = true;
            },
            0, TarnHalDmaFlagUserSettingError},
        {"16-bit source items from an odd address",
            [](uint32_t channel) {
                U5_GPDMA->C[channel].TR1 |= 1U;
                U5_GPDMA->C[channel].SAR |= 1U;
            },
            0, TarnHalDmaFlagUserSettingError},
        {"source address nothing answers", [](uint32_t channel) { U5_GPDMA->C[channel].SAR = 0x10000000U; }, 0,
            TarnHalDmaFlagDataTransferError},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TransferRun run =
            run_transfer(TarnHalDmaRequestSpi2Tx, TarnHalDmaDirectionMemoryToPeripheral, false, 8, c.before);
        EXPECT_EQ(run.pulled.size(), c.items_moved);
        EXPECT_EQ(run.seen.flags, (std::vector<uint32_t>{c.flag}));
        EXPECT_FALSE(run.enabled_after);
    }
}

TEST_F(GpdmaChipTest, DisableStopsAtOnceAndKeepsTheProgramming) {
    bool enabled = true;
    uint32_t remaining = 0, flags = 1;
    bool pulled_after = true;
    auto result = corvid::testing::run([&] {
        uint32_t channel = 0;
        tarn_check(tarn_hal_dma_allocate_gpdma_channel(&channel));
        static uint8_t memory[8];
        TarnHalDmaTransfer transfer = {};
        transfer.request = TarnHalDmaRequestSpi2Tx;
        transfer.direction = TarnHalDmaDirectionMemoryToPeripheral;
        transfer.memory = memory;
        transfer.length = sizeof(memory);
        transfer.trigger = TARN_HAL_DMA_TRIGGER_NONE;
        tarn_hal_dma_channel_setup(channel, &transfer);
        tarn_hal_dma_channel_enable(channel);
        {
            sim::HostAllocScope host;
            uint32_t value = 0;
            gpdma_model().pull(TarnHalDmaRequestSpi2Tx, &value);
            gpdma_model().pull(TarnHalDmaRequestSpi2Tx, &value);
        }
        tarn_hal_dma_channel_disable(channel);
        enabled = tarn_hal_dma_channel_is_enabled(channel);
        remaining = tarn_hal_dma_channel_get_remaining(channel);
        flags = tarn_hal_dma_channel_get_flags(channel);
        sim::HostAllocScope host;
        uint32_t value = 0;
        pulled_after = gpdma_model().pull(TarnHalDmaRequestSpi2Tx, &value);
    });
    ASSERT_TRUE(result.finished) << result.console;
    EXPECT_FALSE(enabled);
    EXPECT_EQ(remaining, 6u);
    EXPECT_EQ(flags, 0u);
    EXPECT_FALSE(pulled_after);
}

TEST_F(GpdmaChipTest, MemoryToMemoryAndBusRequests) {
    uint32_t source[4] = {0x01020304, 0x05060708, 0x090A0B0C, 0x0D0E0F10};
    uint32_t copy[4] = {};
    uint16_t paced[3] = {};
    uint32_t status = 0;
    auto result = corvid::testing::run([&] {
        using namespace u5::gpdma;
        uint32_t channel = 0;
        tarn_check(tarn_hal_dma_allocate_gpdma_channel(&channel));
        u5::GpdmaChannel& c = U5_GPDMA->C[channel];
        // Words, both sides incrementing, software request: the block moves at once.
        c.TR1 = 2U | TR1_SINC | 2U << TR1_DDW_SHIFT | TR1_DINC;
        c.TR2 = TR2_SWREQ;
        c.BR1 = sizeof(source);
        c.SAR = dma_address(source);
        c.DAR = dma_address(copy);
        c.CR = CR_EN;
        status = c.SR;
        // Half-words on a request line, both sides over the bus: one item per request.
        static const uint16_t samples[3] = {0x1111, 0x2222, 0x3333};
        c.FCR = SR_FLAGS;
        c.TR1 = 1U | TR1_SINC | 1U << TR1_DDW_SHIFT | TR1_DINC;
        c.TR2 = kRequestSai1A | TR2_DREQ;
        c.BR1 = sizeof(samples);
        c.SAR = dma_address(samples);
        c.DAR = dma_address(paced);
        c.CR = CR_EN;
        sim::HostAllocScope host;
        while(gpdma_model().request(kRequestSai1A)) {
        }
    });
    ASSERT_TRUE(result.finished) << result.console;
    EXPECT_EQ(std::memcmp(copy, source, sizeof(source)), 0);
    EXPECT_EQ(status & (u5::gpdma::SR_TCF | u5::gpdma::SR_IDLEF), u5::gpdma::SR_TCF | u5::gpdma::SR_IDLEF);
    EXPECT_EQ(paced[0], 0x1111);
    EXPECT_EQ(paced[2], 0x3333);
}

} // namespace
