#include "sim_i2c_model.h"

#include "sim_rcc.h"

#include <sim_kernel.h>
#include <sim_peripherals.h>
#include <u5_i2c.h>
#include <u5_rcc.h>

#include <cmath>

namespace corvid_sim {

namespace {

using namespace u5::i2c;

constexpr uint32_t kCR1 = 0x00, kCR2 = 0x04, kOAR1 = 0x08, kOAR2 = 0x0C, kTIMINGR = 0x10, kTIMEOUTR = 0x14, kISR = 0x18,
                   kICR = 0x1C, kRXDR = 0x24, kTXDR = 0x28;
constexpr uint32_t kRccCr = 0x00, kRccCfgr2 = 0x20, kRccApb1Rstr1 = 0x74, kRccApb1Enr1 = 0x9C, kRccCcipr1 = 0xE0;
constexpr uint32_t kI2c1Bit = 1U << 21;
constexpr uint32_t kHsi16Hz = 16000000;
// START plus the address byte, and one data byte with its acknowledge, in SCL periods.
constexpr uint64_t kAddressBits = 10, kByteBits = 9;
constexpr uint32_t kClearable = ICR_NACKCF | ICR_STOPCF | ICR_BERRCF | ICR_ARLOCF;

class I2cWindow : public MmioDevice {
public:
    uint64_t read(uint32_t offset, unsigned) override { return i2c_model().read_register(offset); }
    void write(uint32_t offset, uint64_t value, unsigned) override {
        i2c_model().write_register(offset, (uint32_t)value);
    }
};

uint32_t nbytes(uint32_t cr2) {
    return (cr2 & CR2_NBYTES_MASK) >> CR2_NBYTES_SHIFT;
}

} // namespace

void I2cModel::reset() {
    registers_reset();
    bus_stuck = false;
    nack_at = -1;
    starts_ = 0;
    chunks_.clear();
}

void I2cModel::registers_reset() {
    cr1_ = cr2_ = oar1_ = oar2_ = timingr_ = timeoutr_ = 0;
    isr_ = 0;
    rxdr_ = txdr_ = 0;
    phase_ = Phase::Idle;
    due_ns_ = 0;
    device_ = nullptr;
    read_ = false;
    nbytes_ = count_ = 0;
    step_ = 0;
}

void I2cModel::attach(MmioBus& bus) {
    static I2cWindow window;
    bus.attach((uint32_t)u5::kI2c1, 0x400, &window);
}

bool I2cModel::clocked() const {
    return (rcc().reg(kRccApb1Enr1) & kI2c1Bit) && !(rcc().reg(kRccApb1Rstr1) & kI2c1Bit);
}

uint32_t I2cModel::kernel_hz() const {
    switch((rcc().reg(kRccCcipr1) & RCC_CCIPR1_I2C1SEL_MASK) >> 10) {
    case 0: {
        // PCLK1: the AHB clock through PPRE1 (0xx undivided, 1xx divided by 2 to 16).
        const uint32_t ppre = (rcc().reg(kRccCfgr2) & u5::rcc::CFGR2_PPRE1_MASK) >> 4;
        const uint32_t ahb = rcc().ahb_clock_hz();
        return ppre < 4 ? ahb : ahb >> (ppre - 3);
    }
    case 1:
        return rcc().system_clock_hz();
    case 2:
        return (rcc().reg(kRccCr) & u5::rcc::CR_HSIRDY) ? kHsi16Hz : 0;
    default:
        return 0; // MSIK is not modelled: no kernel clock
    }
}

uint64_t I2cModel::bit_ns() const {
    const uint32_t hz = kernel_hz();
    if(hz == 0) return 0;
    const double clock_ns = 1e9 / hz;
    const double step_ns = ((timingr_ >> TIMINGR_PRESC_SHIFT) + 1) * clock_ns;
    const double low_ns = ((timingr_ & TIMINGR_SCLL_MASK) + 1) * step_ns;
    const double high_ns = (((timingr_ >> TIMINGR_SCLH_SHIFT) & 0xFFU) + 1) * step_ns;
    const double sync_ns = 3 * clock_ns + ((cr1_ & CR1_ANFOFF) ? 0.0 : 50.0) + ((cr1_ & CR1_DNF_MASK) >> 8) * clock_ns;
    return (uint64_t)std::llround(low_ns + high_ns + 2 * sync_ns + scl_rise_ns);
}

double I2cModel::scl_hz() const {
    const uint64_t ns = bit_ns();
    return ns == 0 ? 0.0 : 1e9 / (double)ns;
}

bool I2cModel::injected_nack(int step) {
    if(nack_at != step) return false;
    nack_at = -1;
    return true;
}

void I2cModel::stop(uint64_t at_ns) {
    phase_ = Phase::Stopping;
    due_ns_ = at_ns + bit_ns();
}

void I2cModel::nack() {
    // The master sends a STOP by itself after a NACK.
    isr_ |= ISR_NACKF;
    isr_ &= ~ISR_TXIS;
    i2c().stats().nacks++;
    stop(due_ns_);
}

void I2cModel::chunk_end() {
    if(cr2_ & CR2_RELOAD) {
        isr_ |= ISR_TCR;
        phase_ = Phase::Reload;
    } else if(cr2_ & CR2_AUTOEND) {
        stop(due_ns_);
    } else {
        isr_ |= ISR_TC;
        phase_ = Phase::Hold;
    }
}

void I2cModel::address_phase() {
    step_ = 0;
    i2c().stats().transactions++;
    read_ = cr2_ & CR2_RD_WRN;
    // Only 7-bit devices live on this board.
    I2cDevice* device = (cr2_ & CR2_ADD10) ? nullptr : i2c().device((uint8_t)(cr2_ & 0xFEU));
    if(device != nullptr) device_ = device;
    if(device == nullptr || injected_nack(0) || !device->i2c_start(read_)) {
        nack();
        return;
    }
    nbytes_ = nbytes(cr2_);
    count_ = 0;
    if(nbytes_ == 0) {
        chunk_end();
    } else if(read_) {
        phase_ = Phase::ReadByte;
        due_ns_ += kByteBits * bit_ns();
    } else {
        isr_ |= ISR_TXIS;
        phase_ = Phase::WaitTx;
    }
}

void I2cModel::update() {
    const uint64_t bit = bit_ns();
    if(bit == 0) return;
    for(;;) {
        const uint64_t now = sim::now_ns();
        switch(phase_) {
        case Phase::StartPending:
            if(bus_stuck) return;
            isr_ |= ISR_BUSY;
            starts_++;
            phase_ = Phase::Address;
            due_ns_ = now + kAddressBits * bit;
            continue;
        case Phase::Address:
            if(now < due_ns_) return;
            address_phase();
            continue;
        case Phase::WriteByte: {
            if(now < due_ns_) return;
            step_++;
            i2c().stats().bytes++;
            if(injected_nack(step_) || !device_->i2c_write(txdr_)) {
                nack();
                continue;
            }
            if(++count_ < nbytes_) {
                isr_ |= ISR_TXIS;
                phase_ = Phase::WaitTx;
            } else {
                chunk_end();
            }
            continue;
        }
        case Phase::ReadByte:
            // A byte that arrives while RXDR is still full holds SCL low.
            if(now < due_ns_ || (isr_ & ISR_RXNE)) return;
            rxdr_ = device_->i2c_read();
            i2c().stats().bytes++;
            isr_ |= ISR_RXNE;
            if(++count_ < nbytes_) {
                due_ns_ += kByteBits * bit;
            } else {
                chunk_end();
            }
            continue;
        case Phase::Stopping:
            if(now < due_ns_) return;
            isr_ |= ISR_STOPF;
            isr_ &= ~ISR_BUSY;
            if(device_ != nullptr) device_->i2c_stop();
            device_ = nullptr;
            phase_ = Phase::Idle;
            return;
        default:
            return;
        }
    }
}

uint32_t I2cModel::read_register(uint32_t offset) {
    // Held in reset, the registers are at their reset values.
    if(rcc().reg(kRccApb1Rstr1) & kI2c1Bit) registers_reset();
    if(!clocked()) return 0;
    update();
    switch(offset) {
    case kCR1:
        return cr1_;
    case kCR2:
        return cr2_;
    case kOAR1:
        return oar1_;
    case kOAR2:
        return oar2_;
    case kTIMINGR:
        return timingr_;
    case kTIMEOUTR:
        return timeoutr_;
    case kISR: {
        uint32_t isr = isr_;
        if(phase_ != Phase::WriteByte) isr |= ISR_TXE;
        if(bus_stuck) isr |= ISR_BUSY;
        return isr;
    }
    case kRXDR: {
        if(isr_ & ISR_RXNE) {
            isr_ &= ~ISR_RXNE;
            // A byte held back by a full RXDR completes now.
            if(phase_ == Phase::ReadByte && due_ns_ < sim::now_ns()) due_ns_ = sim::now_ns();
        }
        return rxdr_;
    }
    default:
        return 0;
    }
}

void I2cModel::write_register(uint32_t offset, uint32_t value) {
    if(rcc().reg(kRccApb1Rstr1) & kI2c1Bit) registers_reset();
    if(!clocked()) return;
    update();
    const uint64_t now = sim::now_ns();
    switch(offset) {
    case kCR1:
        cr1_ = value;
        if(!(cr1_ & CR1_PE)) {
            // Disabling the peripheral releases the lines and clears the transfer state.
            if(device_ != nullptr && phase_ != Phase::Idle) device_->i2c_stop();
            device_ = nullptr;
            phase_ = Phase::Idle;
            isr_ = 0;
            cr2_ &= ~(CR2_START | CR2_STOP | CR2_NACK);
        }
        break;
    case kCR2: {
        cr2_ = value & ~(CR2_START | CR2_STOP);
        if(!(cr1_ & CR1_PE)) break;
        if(phase_ == Phase::Reload && nbytes(value) > 0) {
            isr_ &= ~ISR_TCR;
            nbytes_ = nbytes(value);
            count_ = 0;
            chunks_.push_back(nbytes_);
            if(read_) {
                phase_ = Phase::ReadByte;
                due_ns_ = std::max(due_ns_, now) + kByteBits * bit_ns();
            } else {
                isr_ |= ISR_TXIS;
                phase_ = Phase::WaitTx;
            }
        }
        if(value & CR2_START) {
            if(phase_ == Phase::Idle) {
                phase_ = Phase::StartPending;
                chunks_.push_back(nbytes(value));
                update();
            } else if(phase_ == Phase::Hold) {
                // Repeated start.
                isr_ &= ~ISR_TC;
                starts_++;
                chunks_.push_back(nbytes(value));
                phase_ = Phase::Address;
                due_ns_ = now + kAddressBits * bit_ns();
            }
        } else if((value & CR2_STOP) && phase_ == Phase::Hold) {
            isr_ &= ~ISR_TC;
            stop(now);
        }
        break;
    }
    case kOAR1:
        oar1_ = value;
        break;
    case kOAR2:
        oar2_ = value;
        break;
    case kTIMINGR:
        // Taken only while the peripheral is off.
        if(!(cr1_ & CR1_PE)) timingr_ = value;
        break;
    case kTIMEOUTR:
        timeoutr_ = value;
        break;
    case kICR:
        isr_ &= ~(value & kClearable);
        break;
    case kTXDR:
        txdr_ = (uint8_t)value;
        if(phase_ == Phase::WaitTx) {
            isr_ &= ~ISR_TXIS;
            phase_ = Phase::WriteByte;
            due_ns_ = now + kByteBits * bit_ns();
        }
        break;
    default:
        break;
    }
}

I2cModel& i2c_model() {
    static I2cModel model;
    return model;
}

} // namespace corvid_sim
