#include <corvid_sim/board.h>

#include <sim_kernel.h>

#include <cstring>

namespace corvid_sim {

namespace {
// The heap region is ordinary memory of the process, aligned like the chip's.
alignas(8) uint8_t heap_region_storage[kHeapRegionBytes];
} // namespace

Board& board() {
    static Board instance;
    return instance;
}

const std::string& Board::serial_output(TarnHalSerialId port) const {
    return serial_output_.at(port);
}

void Board::set_console_listener(std::function<void(std::string_view)> listener) {
    console_listener_ = std::move(listener);
}

void Board::nvm_write(TarnHalNvmBootMode boot_mode, uint32_t flags) {
    uint32_t words[kNvmBytes / 4] = {kNvmMagic, kNvmVersion, flags, (uint32_t)boot_mode, 0, 0};
    std::memcpy(nvm_.data(), words, kNvmBytes);
}

std::array<uint8_t, kNvmBytes>& Board::nvm_bytes() {
    return nvm_;
}

void Board::set_heap_track_mode(TarnHalHeapTrackMode mode) {
    heap_track_mode_ = mode;
}

TarnHalHeapTrackMode Board::heap_track_mode() const {
    return heap_track_mode_;
}

bool Board::debug_enabled() const {
    return debug_enabled_;
}

bool Board::reset_requested() const {
    return reset_requested_;
}

void Board::serial_transmit(TarnHalSerialId port, const uint8_t* data, size_t size) {
    // Called from system code: the board's own memory is the host's.
    sim::HostAllocScope host;
    serial_output_.at(port).append(reinterpret_cast<const char*>(data), size);
    if(port == TarnHalSerialIdUsart6 && console_listener_) {
        console_listener_(std::string_view(reinterpret_cast<const char*>(data), size));
    }
}

void Board::set_debug_enabled(bool enabled) {
    debug_enabled_ = enabled;
}

void Board::request_reset() {
    reset_requested_ = true;
}

std::optional<uint32_t> Board::jump_address() const {
    return jump_address_;
}

void Board::request_jump(uint32_t address) {
    jump_address_ = address;
}

uint8_t* Board::heap_region() {
    return heap_region_storage;
}

void Board::reset_for_boot() {
    for(auto& output : serial_output_) {
        output.clear();
        output.shrink_to_fit();
    }
    debug_enabled_ = false;
    reset_requested_ = false;
    jump_address_.reset();
    // Memory holds no promise at power-on; zero keeps runs identical.
    std::memset(heap_region_storage, 0, sizeof(heap_region_storage));
}

} // namespace corvid_sim
