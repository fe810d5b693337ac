// The chip's audio driver over the SAI1 and GPDMA1 register models: what the start-up
// leaves (the block configured and stopped, the amplifier off, a DMA channel armed),
// a block that does not stop, and the DMA channel's events through the interrupt.
#include <sim_gpdma_model.h>
#include <sim_gpio.h>
#include <sim_rcc.h>
#include <sim_sai_model.h>

#include <chip_drivers.h>
#include <gtest/gtest.h>
#include <sim_kernel.h>
#include <sim_register_models.h>
#include <tarn/core/kernel.h>
#include <tarn/tarn.h>
#include <tarn_hal/tarn_hal_bus.h>
#include <tarn_hal/tarn_hal_dma.h>
#include <tarn_hal/tarn_hal_resources.h>
#include <tarn_hal/tarn_hal_sai.h>
#include <tarn_test.h>
#include <u5_gpdma.h>
#include <u5_rcc.h>
#include <u5_sai.h>

#include <functional>
#include <vector>

namespace {

using corvid_sim::gpdma_model;

/* The bring-up's audio start-up once more, so that its log lines reach the console
 * (the log port is attached after the bring-up): SAI1 back off and in reset, its
 * channel given back. */
bool start_audio_again() {
    tarn_hal_bus_disable(TarnHalBusSAI1);
    tarn_hal_dma_free_gpdma_channel(tarn_hal_chip_sai.dma_channel);
    return tarn_hal_sai_init();
}
using corvid_sim::sai_model;

class SaiChipTest : public ::testing::Test {
protected:
    void SetUp() override {
        corvid_sim::chip_drivers().clocks = true;
        corvid_sim::chip_drivers().pins = true;
        corvid_sim::chip_drivers().dma = true;
        corvid_sim::chip_drivers().audio = true;
    }
    void TearDown() override {
        corvid_sim::chip_drivers() = corvid_sim::ChipDrivers{};
        sai_model().never_stops = false;
        gpdma_model().fail_next_transfer.fill(false);
    }
};

TEST_F(SaiChipTest, StartUpLeavesTheBlockConfiguredAndStoppedWithTheAmplifierOff) {
    uint32_t cr1 = 0, cr2 = 1, frcr = 0, slotr = 0, gcr = 1, pdmcr = 1, channel = 99, channel_cr = 0;
    uint32_t first_channel = 99;
    bool started = false;
    auto result = corvid::testing::run([&] {
        first_channel = tarn_hal_chip_sai.dma_channel;
        started = start_audio_again();
        channel = tarn_hal_chip_sai.dma_channel;
        sim::HostAllocScope host;
        cr1 = sai_model().block_a(0x00);
        cr2 = sai_model().block_a(0x04);
        frcr = sai_model().block_a(0x08);
        slotr = sai_model().block_a(0x0C);
        gcr = sai_model().gcr();
        pdmcr = sai_model().pdmcr();
        channel_cr = gpdma_model().channel(channel).cr;
    });
    ASSERT_TRUE(result.finished) << result.console;
    using namespace u5::sai;
    // Master transmitter, free protocol, 16-bit data, CKSTR, mono, divider 14, DMA
    // requests on, the block stopped.
    EXPECT_EQ(cr1, CR1_DS_16 | CR1_CKSTR | CR1_MONO | 14U << CR1_MCKDIV_SHIFT | CR1_DMAEN);
    EXPECT_EQ(cr2, 0u); // threshold "empty", no companding
    // 32 bit clocks, frame sync 16 long, channel side, active low, one bit early.
    EXPECT_EQ(frcr, 31u | 15u << FRCR_FSALL_SHIFT | FRCR_FSDEF | FRCR_FSOFF);
    EXPECT_EQ(slotr, SLOTR_SLOTSZ_16 | 1u << SLOTR_NBSLOT_SHIFT | SLOTR_SLOTEN_MASK);
    EXPECT_EQ(gcr, 0u);
    EXPECT_EQ(pdmcr, 0u);
    EXPECT_EQ(corvid_sim::rcc().reg(0xE4) & u5::rcc::CCIPR2_SAI1SEL_MASK, u5::rcc::CCIPR2_SAI1SEL_PLL1P);
    EXPECT_TRUE(started);
    // The first channel handed out, with every event but suspension armed.
    EXPECT_EQ(first_channel, 11u);
    EXPECT_EQ(channel, 11u);
    using namespace u5::gpdma;
    EXPECT_EQ(channel_cr & CR_FLAG_IE, CR_TCIE | CR_HTIE | CR_DTEIE | CR_ULEIE | CR_USEIE | CR_TOIE);
    const corvid_sim::PinId amplifier = corvid_sim::pin_id(gpio_audio_en);
    EXPECT_EQ(corvid_sim::gpio().mode(amplifier), GpioModeOutputPushPull);
    EXPECT_FALSE(corvid_sim::gpio().level(amplifier));
    for(const GpioPin* pin : {&gpio_i2s_sck, &gpio_i2s_fs, &gpio_i2s_sd}) {
        EXPECT_EQ(corvid_sim::gpio().mode(corvid_sim::pin_id(*pin)), GpioModeAltFunctionPushPull);
    }
    EXPECT_NE(result.console.find("[TarnHalSAI] \x1b[0mmckdiv: 14, real_freq: 44642\r\n"), std::string::npos)
        << result.console;
    EXPECT_NE(result.console.find("error: 1.23%\r\n"), std::string::npos);
    EXPECT_NE(result.console.find("tarn_hal_sai_init done\r\n"), std::string::npos);
}

TEST_F(SaiChipTest, DisableWaitsForTheFrameEndAndGivesUpOnABlockThatNeverStops) {
    struct Case {
        const char* name;
        bool never_stops;
        bool stopped;
    };
    const Case cases[] = {
        {"stops at the end of its frame", false, true},
        {"never stops: the start-up gives up too", true, false},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool stopped = !c.stopped, started = c.never_stops;
        uint64_t waited_ns = 0;
        auto result = corvid::testing::run([&] {
            U5_SAI1->A.CR1 |= u5::sai::CR1_SAIEN; // playing
            {
                sim::HostAllocScope host;
                sai_model().never_stops = c.never_stops;
            }
            const uint64_t start = sim::now_ns();
            stopped = tarn_hal_sai_disable();
            waited_ns = sim::now_ns() - start;
            started = start_audio_again();
        });
        ASSERT_TRUE(result.finished) << result.console;
        EXPECT_EQ(stopped, c.stopped);
        EXPECT_EQ(started, !c.never_stops);
        const bool failed =
            result.console.find("[E][TarnHalSAI] \x1b[0mtarn_hal_sai_disable failed\r\n") != std::string::npos;
        const bool done = result.console.find("tarn_hal_sai_init done") != std::string::npos;
        EXPECT_EQ(failed, c.never_stops) << result.console;
        EXPECT_EQ(done, !c.never_stops);
        if(c.stopped) {
            // One frame at 44 642 Hz is 22.4 us.
            EXPECT_GE(waited_ns, 22000u);
            EXPECT_LT(waited_ns, 100000u);
        }
    }
}

/* The events the audio callback saw. */
std::vector<TarnHalSaiEvent>* events;

void record_event(TarnHalSaiEvent event, void*) {
    sim::HostAllocScope host;
    events->push_back(event);
}

TEST_F(SaiChipTest, ChannelEventsReachTheCallbackAndErrorsStopTheSystem) {
    struct Case {
        const char* name;
        uint32_t samples;
        bool transfer_error;
        std::vector<TarnHalSaiEvent> events;
        bool crashes;
    };
    const Case cases[] = {
        // The FIFO takes 8 samples at the first frame, then one per frame.
        {"16 samples: half, then complete", 16, false, {TarnHalSaiEventHalfTransfer, TarnHalSaiEventTransferComplete},
            false},
        {"8 samples: both at once, complete first", 8, false,
            {TarnHalSaiEventTransferComplete, TarnHalSaiEventHalfTransfer}, false},
        {"transfer error", 16, true, {}, true},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<TarnHalSaiEvent> seen;
        events = &seen;
        auto result = corvid::testing::run([&] {
            using namespace u5::gpdma;
            static uint16_t samples[16];
            const uint32_t channel = tarn_hal_chip_sai.dma_channel;
            tarn_hal_chip_sai.callback = record_event;
            u5::GpdmaChannel& ch = U5_GPDMA->C[channel];
            ch.TR1 = 1U | TR1_SINC | 1U << TR1_DDW_SHIFT;
            ch.TR2 = kRequestSai1A | TR2_DREQ;
            ch.BR1 = c.samples * 2;
            ch.SAR = dma_address(samples);
            ch.DAR = (uint32_t)(uintptr_t)&U5_SAI1->A.DR;
            ch.CR |= CR_EN;
            if(c.transfer_error) {
                sim::HostAllocScope host;
                gpdma_model().fail_next_transfer[channel] = true;
            }
            U5_SAI1->A.CR1 |= u5::sai::CR1_SAIEN;
            tarn_delay_ms(2); // about 90 frames
            U5_SAI1->A.SR.read();
        });
        EXPECT_EQ(seen, c.events);
        if(c.crashes) {
            EXPECT_FALSE(result.finished);
            ASSERT_TRUE(result.crash.has_value()) << result.console;
            EXPECT_EQ(result.crash->message, "tarn_check failed");
        } else {
            EXPECT_TRUE(result.finished) << result.console;
        }
    }
}

} // namespace
