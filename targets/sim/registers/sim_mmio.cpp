#include "sim_mmio.h"

#include "sim_register_models.h"

#include <sim_kernel.h>
#include <tarn/core/check.h>

#include <cstdio>
#include <stdexcept>

namespace corvid_sim {

void MmioBus::attach(uint32_t base, uint32_t size, MmioDevice* device) {
    auto next = windows_.lower_bound(base);
    if(next != windows_.end() && next->first < (uint64_t)base + size) throw std::logic_error("overlapping windows");
    if(next != windows_.begin() && std::prev(next)->first + (uint64_t)std::prev(next)->second.size > base) {
        throw std::logic_error("overlapping windows");
    }
    windows_[base] = Window{size, device};
}

MmioDevice* MmioBus::find(uintptr_t address, size_t bytes, uint32_t* offset) {
    accesses_++;
    if(address > UINT32_MAX) return nullptr;
    auto it = windows_.upper_bound((uint32_t)address);
    if(it == windows_.begin()) return nullptr;
    --it;
    uint64_t end = (uint64_t)it->first + it->second.size;
    if(address + bytes > end) return nullptr;
    *offset = (uint32_t)(address - it->first);
    return it->second.device;
}

void MmioBus::bus_fault(uintptr_t address) {
    // The chip's bus fault ends in the crash report; the message names the address.
    static char message[40];
    std::snprintf(message, sizeof(message), "Bus fault at 0x%08lx", (unsigned long)address);
    tarn_crash(message);
}

uint64_t MmioBus::read(uintptr_t address, unsigned bytes) {
    uint32_t offset = 0;
    MmioDevice* device = find(address, bytes, &offset);
    if(device == nullptr) bus_fault(address);
    // A bus read takes time, as a cycle-counter read does: a loop polling a status
    // register makes progress (and takes interrupts) like one polling the counter.
    if(sim::system_code_running()) sim_cycle_counter_read();
    sim::HostAllocScope host;
    return device->read(offset, bytes);
}

void MmioBus::write(uintptr_t address, uint64_t value, unsigned bytes) {
    uint32_t offset = 0;
    MmioDevice* device = find(address, bytes, &offset);
    if(device == nullptr) bus_fault(address);
    sim::HostAllocScope host;
    device->write(offset, value, bytes);
}

const uint8_t* MmioBus::memory(uintptr_t address, size_t size) {
    uint32_t offset = 0;
    MmioDevice* device = find(address, size, &offset);
    const uint8_t* bytes = device != nullptr ? device->memory(offset, size) : nullptr;
    if(bytes == nullptr) bus_fault(address);
    return bytes;
}

MmioBus& mmio() {
    static MmioBus bus;
    static bool attached = false;
    if(!attached) {
        // Often first reached from system code: the windows are host memory, not the device heap's.
        sim::HostAllocScope host;
        attached = true;
        register_models_attach(bus);
    }
    return bus;
}

} // namespace corvid_sim

extern "C" uint64_t tarn_hal_mmio_read(uintptr_t address, unsigned bytes) {
    return corvid_sim::mmio().read(address, bytes);
}

extern "C" void tarn_hal_mmio_write(uintptr_t address, uint64_t value, unsigned bytes) {
    corvid_sim::mmio().write(address, value, bytes);
}

extern "C" const uint8_t* tarn_hal_mmio_memory(uintptr_t address, size_t size) {
    return corvid_sim::mmio().memory(address, size);
}
