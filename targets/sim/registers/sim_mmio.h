/**
 * @file sim_mmio.h
 * The simulated chip's memory-mapped bus for the chip drivers built on the host: each
 * register or memory access the drivers make (u5::Reg, u5::write64, u5::memory) goes
 * to the model whose window holds the chip address. Host only.
 *
 * An access outside every window is the chip's bus fault: the system stops with
 * "Bus fault at 0x%08x".
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>

namespace corvid_sim {

class MmioDevice {
public:
    virtual ~MmioDevice() = default;
    /** An access of `bytes` (1, 2, 4 or 8) at `offset` into the device's window. */
    virtual uint64_t read(uint32_t offset, unsigned bytes) = 0;
    virtual void write(uint32_t offset, uint64_t value, unsigned bytes) = 0;
    /** Plain memory for reads (nullptr: not memory). */
    virtual const uint8_t* memory(uint32_t offset, size_t size) {
        (void)offset;
        (void)size;
        return nullptr;
    }
};

class MmioBus {
public:
    /** `device` answers [base, base + size). Windows must not overlap. */
    void attach(uint32_t base, uint32_t size, MmioDevice* device);

    uint64_t read(uintptr_t address, unsigned bytes);
    void write(uintptr_t address, uint64_t value, unsigned bytes);
    const uint8_t* memory(uintptr_t address, size_t size);
    /** The model answering `bytes` at `address`, with the offset into its window; null
     * if none (a bus master's access that the master reports itself, no bus fault). */
    MmioDevice* device_at(uintptr_t address, size_t bytes, uint32_t* offset) { return find(address, bytes, offset); }

    /** Accesses since the process started (a cost figure for benchmarks). */
    uint64_t accesses() const { return accesses_; }

private:
    struct Window {
        uint32_t size;
        MmioDevice* device;
    };
    /** The window holding `address` (and `bytes` after it), with the offset; null if none. */
    MmioDevice* find(uintptr_t address, size_t bytes, uint32_t* offset);
    [[noreturn]] void bus_fault(uintptr_t address);

    std::map<uint32_t, Window> windows_;
    uint64_t accesses_ = 0;
};

/** The board's bus, with every register model attached. */
MmioBus& mmio();

} // namespace corvid_sim
