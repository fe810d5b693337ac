/**
 * @file sim_sdmmc_model.h
 * SDMMC1 of the STM32U5 at register level (RM0456), driving the command-level card
 * model (sim_sd_card_model.h): POWER and CLKCR (the card clock is the kernel clock
 * divided by 2 x CLKDIV, or the kernel clock with CLKDIV 0), the command path
 * (CMDR, ARGR, RESPCMDR, RESP1-4; CMDREND, CMDSENT, CTIMEOUT, CCRCFAIL), the data path
 * (DTIMER, DLENR, DCTRL, DCNTR; DATAEND, DBCKEND, DCRCFAIL, DTIMEOUT) with the
 * receive FIFO for polled reads and the internal DMA (IDMACTRLR, IDMABASER) for block
 * transfers, which take the time the bus needs at the programmed clock and width;
 * BUSYD0 while the card programs; ICR, MASKR, and the SDMMC1 interrupt as a level on
 * the simulated interrupt controller. Host only.
 */
#pragma once

#include "sim_mmio.h"

#include <cstdint>
#include <deque>

namespace corvid_sim {

class SdmmcModel : public MmioDevice {
public:
    void reset();
    void attach(MmioBus& bus);

    uint64_t read(uint32_t offset, unsigned bytes) override;
    void write(uint32_t offset, uint64_t value, unsigned bytes) override;

    /** The card clock the registers give (0 with the power off). */
    uint32_t card_clock_hz() const;
    unsigned bus_width() const;
    /** The kernel clock the model assumes (the clock tree's SDMMC selection). */
    static constexpr uint32_t kKernelClockHz = 160'000'000;

private:
    void start_command(uint32_t cmdr);
    void start_data();
    void finish_data();
    void update_interrupt();
    uint8_t* dma_memory(uint32_t address);

    uint32_t power_ = 0, clkcr_ = 0, argr_ = 0, cmdr_ = 0, respcmd_ = 0, resp_[4] = {};
    uint32_t dtimer_ = 0, dlenr_ = 0, dctrl_ = 0, dcntr_ = 0, star_ = 0, mask_ = 0;
    uint32_t idmactrl_ = 0, idmabsize_ = 0, idmabase_ = 0;
    bool data_armed_ = false;
    uint64_t data_event_ = 0;
    std::deque<uint8_t> fifo_;
};

SdmmcModel& sdmmc_model();

} // namespace corvid_sim
