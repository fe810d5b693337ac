/*
 * Models the flash interface's registers and memory window over the shared internal flash array.
 * Three bus devices route accesses into one model: the register block goes to read_register and
 * write_register, the memory window reads the array directly and sends writes to store, and the
 * size register returns the array's size value. Writes to NSCR start a page erase or an
 * option-byte commit, while stores fill a write buffer that finish_buffer programs once a
 * quad-word or burst is complete. Busy time is kept as an end time on the simulator clock, and
 * status derives BSY and WDW from it and from the buffer on each read.
 */
#include "sim_flash_controller.h"

#include <sim_flash.h>
#include <sim_kernel.h>
#include <tarn_hal_flash_geometry.h>
#include <u5_flash.h>

#include <algorithm>
#include <cstring>

namespace corvid_sim {

namespace {

using namespace u5::flash;

// Busy time after OPTSTRT commits OPTR to the option bytes: 1000 us, or 1,000,000 ns on the
// simulator clock.
constexpr uint32_t kOptionProgramUs = 1000;

sim::InternalFlash& array() {
    return sim::internal_flash();
}

} // namespace

// Forwards each register access to the model as a 32-bit value, whatever the access width.
class FlashControllerModel::Registers : public MmioDevice {
public:
    explicit Registers(FlashControllerModel& model) : model_(model) {}
    uint64_t read(uint32_t offset, unsigned bytes) override {
        (void)bytes;
        return model_.read_register(offset);
    }
    void write(uint32_t offset, uint64_t value, unsigned bytes) override {
        (void)bytes;
        model_.write_register(offset, (uint32_t)value);
    }

private:
    FlashControllerModel& model_;
};

class FlashControllerModel::Memory : public MmioDevice {
public:
    explicit Memory(FlashControllerModel& model) : model_(model) {}
    // Reads come straight from the array bytes without any controller checks; a read that runs
    // past a smaller part's end returns zero.
    uint64_t read(uint32_t offset, unsigned bytes) override {
        uint64_t value = 0;
        std::span<const uint8_t> flash = array().bytes();
        if(offset + bytes <= flash.size()) std::memcpy(&value, flash.data() + offset, bytes);
        return value;
    }
    void write(uint32_t offset, uint64_t value, unsigned bytes) override {
        // Turns the window offset back into a bus address, because store and the array work on
        // absolute addresses.
        model_.store((uint32_t)u5::kFlashMemory + offset, value, bytes);
    }
    const uint8_t* memory(uint32_t offset, size_t size) override {
        std::span<const uint8_t> flash = array().bytes();
        // Gives a direct pointer only when the whole range lies inside the array; the two
        // comparisons avoid the overflow that offset + size could cause.
        if(offset > flash.size() || size > flash.size() - offset) return nullptr;
        return flash.data() + offset;
    }

private:
    FlashControllerModel& model_;
};

class FlashControllerModel::SizeRegister : public MmioDevice {
public:
    uint64_t read(uint32_t offset, unsigned bytes) override {
        (void)offset;
        (void)bytes;
        return array().size_register();
    }
    void write(uint32_t offset, uint64_t value, unsigned bytes) override {
        // Read-only: the write is ignored, as on the chip.
        (void)offset;
        (void)value;
        (void)bytes;
    }
};

void FlashControllerModel::attach(MmioBus& bus) {
    // The device objects are function statics, so they stay bound to the model passed in the first
    // attach call.
    static Registers registers(*this);
    static Memory memory(*this);
    static SizeRegister size_register;
    bus.attach((uint32_t)u5::kFlashRegisters, 0x400, &registers);
    // The window covers the 4 MiB part; a smaller part's end is checked per access.
    bus.attach((uint32_t)u5::kFlashMemory, 4U << 20, &memory);
    bus.attach((uint32_t)u5::kFlashSizeRegister, 2, &size_register);
}

void FlashControllerModel::set_option_bytes(uint32_t value) {
    // Sets both the non-volatile value and the visible OPTR, so the register reflects the new
    // bytes without a reload.
    option_bytes_ = value;
    optr_ = value;
}

void FlashControllerModel::reset() {
    cr_ = 0;
    sr_ = 0;
    acr_ = 1; // one wait state after reset
    optr_ = option_bytes_;
    // Clears the key sequences and the lock that a wrong key leaves behind; fail_next_erase_, the
    // option bytes and the reload count are kept.
    key_step_ = 0;
    option_key_step_ = 0;
    key_locked_ = false;
    busy_until_ns_ = 0;
    buffer_fill_ = 0;
    buffer_size_ = 0;
    array().reset_controller();
}

void FlashControllerModel::busy_for_us(uint32_t us) {
    // Example: page_erase_us 5000000 keeps BSY set for 5 s of simulated time after the erase
    // starts.
    busy_until_ns_ = sim::now_ns() + (uint64_t)us * 1000;
}

uint32_t FlashControllerModel::status() {
    // BSY is never stored in sr_; it is computed from busy_until_ns_ on each read, so it clears by
    // itself once the clock passes that time.
    uint32_t value = sr_;
    if(sim::now_ns() < busy_until_ns_) value |= SR_BSY;
    // The write buffer waits for the rest of its quad-word or burst.
    if(buffer_fill_ != 0) value |= SR_WDW;
    return value;
}

uint32_t FlashControllerModel::read_register(uint32_t offset) {
    switch(offset) {
    case 0x00:
        return acr_;
    case 0x20:
        return status();
    case 0x28: {
        // LOCK and OPTLOCK come from the array's lock state and are added on each read, because
        // cr_ never holds them.
        uint32_t value = cr_;
        if(array().locked()) value |= CR_LOCK;
        if(array().option_bytes_locked()) value |= CR_OPTLOCK;
        return value;
    }
    case 0x40:
        return optr_;
    default:
        return 0; // key registers read as zero; others are not modelled
    }
}

void FlashControllerModel::write_register(uint32_t offset, uint32_t value) {
    switch(offset) {
    case 0x00:
        acr_ = value;
        return;
    case 0x08: // NSKEYR
        // Ignored once the array is unlocked, or after a wrong key until reset. KEY1 followed by
        // KEY2 unlocks, and any other value sets key_locked_.
        if(!array().locked() || key_locked_) return;
        if(key_step_ == 0 && value == KEY1) {
            key_step_ = 1;
        } else if(key_step_ == 1 && value == KEY2) {
            key_step_ = 0;
            array().set_locked(false);
        } else {
            key_locked_ = true; // until the next reset
        }
        return;
    case 0x10: // OPTKEYR
        // Accepted only while the main array is unlocked and the option bytes are locked. Unlike
        // NSKEYR, a wrong value just restarts the sequence.
        if(array().locked() || !array().option_bytes_locked()) return;
        if(option_key_step_ == 0 && value == OPTKEY1) {
            option_key_step_ = 1;
        } else if(option_key_step_ == 1 && value == OPTKEY2) {
            option_key_step_ = 0;
            array().set_option_bytes_locked(false);
        } else {
            option_key_step_ = 0;
        }
        return;
    case 0x20: // NSSR: write 1 to clear
        // Only EOP, the error flags and OPTWERR can be cleared; writing 0 to a bit leaves it
        // unchanged.
        sr_ &= ~(value & (SR_EOP | SR_ERRORS | SR_OPTWERR));
        return;
    case 0x28: {                     // NSCR
        if(array().locked()) return; // no write reaches a locked controller
        if(value & CR_LOCK) {
            // Locking also restarts the unlock sequence, so the next unlock must send KEY1 again.
            array().set_locked(true);
            key_step_ = 0;
        }
        if(value & CR_OPTLOCK) array().set_option_bytes_locked(true);
        // cr_ is updated before STRT is handled, so start_erase sees the PER, PNB and BKER values
        // from this same write. The action bits are never stored.
        cr_ = value & ~(CR_LOCK | CR_OPTLOCK | CR_STRT | CR_OPTSTRT | CR_OBL_LAUNCH);
        if(value & CR_STRT) start_erase();
        if(value & CR_OPTSTRT) {
            if(array().option_bytes_locked() || (status() & SR_BSY)) {
                sr_ |= SR_OPTWERR;
            } else {
                // The commit fails with OPTWERR while the option bytes are locked or the
                // controller is busy; otherwise OPTR becomes the non-volatile value and BSY holds
                // for 1 ms.
                option_bytes_ = optr_;
                busy_for_us(kOptionProgramUs);
            }
        }
        if(value & CR_OBL_LAUNCH) {
            // On the chip the reload resets the system; the model reloads the
            // registers and counts it, and the system carries on.
            option_byte_reloads_++;
            optr_ = option_bytes_;
        }
        return;
    }
    case 0x40: // OPTR: writable only with the option bytes unlocked
        if(!array().option_bytes_locked()) optr_ = value;
        return;
    default:
        return;
    }
}

void FlashControllerModel::start_erase() {
    // PGSERR is raised when PER is clear, PG is set, BSY is set, or a write buffer is half filled.
    if(!(cr_ & CR_PER) || (cr_ & CR_PG) || (status() & SR_BSY) || buffer_fill_ != 0) {
        sr_ |= SR_PGSERR;
        return;
    }
    TarnHalFlashGeometry geometry = tarn_hal_flash_geometry_from_register(array().size_register());
    uint32_t page = (cr_ & CR_PNB_MASK) >> CR_PNB_SHIFT;
    // BKER moves PNB into bank 2. Example: on the 2 MiB part with 128 pages per bank, PNB 2 with
    // BKER gives page 130.
    if(cr_ & CR_BKER) page += geometry.pages_per_bank;
    // A page is rejected with OPERR when it exceeds the geometry or its end lies past the array,
    // for example a second-bank page on a part smaller than its geometry suggests.
    if(page >= geometry.page_count || (page + 1U) * sim::InternalFlash::kPageSize > array().size_bytes()) {
        sr_ |= SR_OPERR;
        return;
    }
    if(fail_next_erase_) {
        // The injected failure is used up here. It erases nothing, but it still keeps BSY set for
        // a full erase time, so the driver waits as it would for a real erase.
        fail_next_erase_ = false;
        sr_ |= SR_OPERR;
        busy_for_us(array().timing().page_erase_us);
        return;
    }
    array().erase_page((uint16_t)page);
    busy_for_us(array().timing().page_erase_us);
    // EOP is set only when EOPIE is enabled.
    if(cr_ & CR_EOPIE) sr_ |= SR_EOP;
}

void FlashControllerModel::store(uint32_t address, uint64_t value, unsigned bytes) {
    // Programming takes whole words in order; anything else is a sequence error.
    if(array().locked() || !(cr_ & CR_PG) || (cr_ & CR_PER) || bytes < 4 || (status() & SR_BSY)) {
        sr_ |= SR_PGSERR;
        buffer_fill_ = 0;
        return;
    }
    if(address + bytes > array().end_address()) {
        sr_ |= SR_PGAERR;
        buffer_fill_ = 0;
        return;
    }
    if(buffer_fill_ == 0) {
        // The buffer size is chosen when the first word arrives: 128 bytes with BWR, 16 bytes
        // otherwise. Example: sixteen 8-byte stores at a 128-aligned address fill one burst.
        buffer_size_ = (cr_ & CR_BWR) ? sim::InternalFlash::kBurst : sim::InternalFlash::kQuadWord;
        buffer_address_ = address;
        if(address % buffer_size_ != 0) {
            // The buffer stays empty, so the next store is treated as a new start.
            sr_ |= SR_PGAERR;
            return;
        }
    } else if(address != buffer_address_ + buffer_fill_) {
        // A write outside the quad-word or burst being filled.
        sr_ |= SR_PGAERR;
        buffer_fill_ = 0;
        return;
    }
    std::memcpy(buffer_.data() + buffer_fill_, &value, bytes);
    buffer_fill_ += bytes;
    // The program runs only on the store that completes the buffer; until then status shows WDW.
    if(buffer_fill_ == buffer_size_) finish_buffer();
}

void FlashControllerModel::finish_buffer() {
    const uint32_t size = buffer_size_;
    buffer_fill_ = 0;
    std::vector<uint8_t> target = array().read(buffer_address_, size);
    // Every target byte must read 0xFF, the erased value. A single byte that is not 0xFF refuses
    // the whole buffer with PROGERR, and nothing is written.
    if(!std::all_of(target.begin(), target.end(), [](uint8_t b) { return b == 0xFF; })) {
        sr_ |= SR_PROGERR; // each quad-word takes one programming between erases
        return;
    }
    if(!array().program(buffer_address_, buffer_.data(), size)) {
        sr_ |= SR_PGSERR;
        return;
    }
    // The busy time depends on the size just written: burst_us for 128 bytes, quad_word_us for 16.
    busy_for_us(size == sim::InternalFlash::kBurst ? array().timing().burst_us : array().timing().quad_word_us);
    if(cr_ & CR_EOPIE) sr_ |= SR_EOP;
}

FlashControllerModel& flash_controller() {
    static FlashControllerModel model;
    return model;
}

} // namespace corvid_sim
