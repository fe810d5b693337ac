/**
 * @file sim_rtc_registers.h
 * The RTC and the tamper unit's backup registers of the STM32U5 at register level,
 * over the board's battery-backed calendar (`sim::rtc_model()`, shared with the
 * simulator's own RTC functions). Host only.
 *
 * RTC: the write-protection keys (0xCA, 0x53; anything else locks), initialisation
 * mode (INITF a few RTC clock periods after INIT, only while the RTC has its clock:
 * RTCEN, LSE selected and running), time, date and prescalers written only in
 * initialisation mode and taken into the calendar when it is left, RSF set again a
 * few periods after it is cleared, the date's shadow frozen by a read of the time
 * until the date is read, BCD time and date from the running calendar.
 * TAMP: backup registers 0..31 (the calendar model's), SECCFGR, PRIVCFGR.
 * Both sit in the backup domain: a system reset keeps them, a backup-domain reset
 * (BDRST) returns them, the calendar and the backup registers to their reset state.
 * Without the RTC register clock (RTCAPBEN) reads give 0 and writes are lost.
 */
#pragma once

#include "sim_mmio.h"

#include <cstdint>

namespace corvid_sim {

class RtcRegisters {
public:
    /* The RTC clock's period; INITF and RSF follow their requests after two of them. */
    static constexpr uint64_t kSyncNs = 2 * 30518;

    uint32_t prer() const { return prer_; }
    uint32_t cr() const { return cr_; }
    uint32_t privcfgr() const { return privcfgr_; }
    uint32_t seccfgr() const { return seccfgr_; }
    uint32_t tamp_seccfgr() const { return tamp_seccfgr_; }
    uint32_t tamp_privcfgr() const { return tamp_privcfgr_; }
    /** Times initialisation mode was entered (each calendar or prescaler write). */
    unsigned init_entries() const { return init_entries_; }

    /** A system reset: only the write protection comes back on. */
    void reset();
    /** The backup domain's reset: registers, calendar and backup registers. */
    void backup_domain_reset();
    void attach(MmioBus& bus);

    uint32_t read_rtc(uint32_t offset);
    void write_rtc(uint32_t offset, uint32_t value);
    uint32_t read_tamp(uint32_t offset);
    void write_tamp(uint32_t offset, uint32_t value);

private:
    bool clocked() const;
    bool running() const;
    void update();
    uint32_t time_now() const;
    uint32_t date_now() const;

    unsigned key_stage_ = 0; // 2: unlocked
    uint32_t icsr_ = 0x7;
    uint32_t prer_ = 0x007F00FF;
    uint32_t cr_ = 0, privcfgr_ = 0, seccfgr_ = 0;
    uint32_t tamp_seccfgr_ = 0, tamp_privcfgr_ = 0;
    uint32_t staged_tr_ = 0, staged_dr_ = 0;
    bool staged_ = false;
    bool date_frozen_ = false;
    uint32_t frozen_dr_ = 0;
    uint64_t initf_at_ = 0, rsf_at_ = 0;
    unsigned init_entries_ = 0;
};

RtcRegisters& rtc_registers();

} // namespace corvid_sim
