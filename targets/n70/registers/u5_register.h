/**
 * @file u5_register.h
 * Register access for the STM32U5 drivers. A register block is a struct of `u5::Reg`
 * words at the peripheral's address (RM0456 names and offsets).
 *
 * On the chip a `Reg` is a plain volatile 32-bit word: every access is one load or
 * store, nothing else. Built for the host with TARN_HAL_REGISTER_MODELS, the same
 * driver source hands every access to the simulated board's register-level models
 * (`tarn_hal_mmio_read`/`tarn_hal_mmio_write`, keyed by the chip address); the block
 * pointers are never dereferenced there.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef TARN_HAL_REGISTER_MODELS
extern "C" {
/** An access of `bytes` (1, 2, 4 or 8) at chip address `address`, served by a model. */
uint64_t tarn_hal_mmio_read(uintptr_t address, unsigned bytes);
void tarn_hal_mmio_write(uintptr_t address, uint64_t value, unsigned bytes);
/** Host view of `size` bytes of memory-mapped memory (the flash array). */
const uint8_t* tarn_hal_mmio_memory(uintptr_t address, size_t size);
}
#endif

namespace u5 {

class Reg {
public:
    Reg(const Reg&) = delete;
    Reg& operator=(const Reg&) = delete;

    uint32_t read() const {
#ifdef TARN_HAL_REGISTER_MODELS
        return (uint32_t)tarn_hal_mmio_read(address(), 4);
#else
        return word_;
#endif
    }
    void write(uint32_t value) {
#ifdef TARN_HAL_REGISTER_MODELS
        tarn_hal_mmio_write(address(), value, 4);
#else
        word_ = value;
#endif
    }

    operator uint32_t() const {
        return read();
    }
    Reg& operator=(uint32_t value) {
        write(value);
        return *this;
    }
    /* Read-modify-write: one load and one store, as on the chip. */
    Reg& operator|=(uint32_t mask) {
        write(read() | mask);
        return *this;
    }
    Reg& operator&=(uint32_t mask) {
        write(read() & mask);
        return *this;
    }
    /** Replace the bits of `mask` with `value` (already shifted into place). */
    void modify(uint32_t mask, uint32_t value) {
        write((read() & ~mask) | (value & mask));
    }

private:
#ifdef TARN_HAL_REGISTER_MODELS
    uintptr_t address() const {
        return reinterpret_cast<uintptr_t>(this);
    }
#endif
    // On the host the word is never read (the model holds the value): it only
    // gives the register its size and its address.
    [[maybe_unused]] volatile uint32_t word_;
};

static_assert(sizeof(Reg) == 4, "a register is one 32-bit word");

/** The register block `Block` at `address`. */
template <typename Block>
inline Block* block(uintptr_t address) {
    return reinterpret_cast<Block*>(address);
}

inline uint16_t read16(uintptr_t address) {
#ifdef TARN_HAL_REGISTER_MODELS
    return (uint16_t)tarn_hal_mmio_read(address, 2);
#else
    return *reinterpret_cast<volatile uint16_t*>(address);
#endif
}

/** One byte store (the NVIC's priority bytes). */
inline void write8(uintptr_t address, uint8_t value) {
#ifdef TARN_HAL_REGISTER_MODELS
    tarn_hal_mmio_write(address, value, 1);
#else
    *reinterpret_cast<volatile uint8_t*>(address) = value;
#endif
}

/** One 64-bit store (the flash programming unit takes double words in order). */
inline void write64(uintptr_t address, uint64_t value) {
#ifdef TARN_HAL_REGISTER_MODELS
    tarn_hal_mmio_write(address, value, 8);
#else
    *reinterpret_cast<volatile uint64_t*>(address) = value;
#endif
}

/** Memory-mapped memory (flash) for plain reads. */
inline const uint8_t* memory(uintptr_t address, size_t size) {
#ifdef TARN_HAL_REGISTER_MODELS
    return tarn_hal_mmio_memory(address, size);
#else
    (void)size;
    return reinterpret_cast<const uint8_t*>(address);
#endif
}

} // namespace u5

/** offsetof for the layout checks of the blocks. */
#define U5_CHECK_OFFSET(block, reg, offset) static_assert(offsetof(block, reg) == (offset), #block "." #reg)
