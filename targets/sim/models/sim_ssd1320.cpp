#include "sim_ssd1320.h"

#include <sim_gpio.h>
#include <sim_kernel.h>
#include <tarn_hal/tarn_hal_resources.h>

namespace corvid_sim {

namespace {

constexpr uint64_t kPanelBytes = Ssd1320::kPanelWidth * Ssd1320::kPanelHeight / 2;

/* Argument bytes of each command; -1: not a command of this controller. */
int argument_count(uint8_t command) {
    switch(command) {
    case 0x20:
    case 0x81:
    case 0xA2:
    case 0xA8:
    case 0xAD:
    case 0xBC:
    case 0xD3:
    case 0xD5:
    case 0xD9:
    case 0xDA:
    case 0xDB:
    case 0xFD:
        return 1;
    case 0x21:
    case 0x22:
        return 2;
    case 0xD8:
        return 3;
    case 0xBE:
        return 15;
    case 0xA0:
    case 0xA1:
    case 0xA4:
    case 0xA5:
    case 0xA6:
    case 0xA7:
    case 0xAE:
    case 0xAF:
    case 0xBF:
    case 0xC0:
    case 0xC8:
    case 0xE3:
        return 0;
    default:
        return -1;
    }
}

PinId fr_pin() {
    return pin_id(gpio_back_display_fr);
}

// One sequence for every panel, so that a version names one panel's RAM contents.
uint64_t next_ram_version() {
    static uint64_t version = 0;
    return ++version;
}

} // namespace

Ssd1320::Ssd1320() : ram_version_(next_ram_version()) {
    spi().attach_back_display(this);
    gpio().set_listener(pin_id(gpio_back_display_vcc_en), [this](PinOutput) { schedule_frames(); });
}

void Ssd1320::reset() {
    selected_ = false;
    pending_.clear();
    pending_length_ = 0;
    ram_ = {};
    ram_version_ = next_ram_version();
    column_start_ = 0;
    column_end_ = kRamColumns - 1;
    row_start_ = 0;
    row_end_ = kRamRows - 1;
    column_ = row_ = 0;
    display_on_ = false;
    contrast_ = 0x7F;
    grey_table_ = {};
    command_log_.clear();
    frames_generation_++;
    frames_running_ = false;
    last_sync_ns_ = 0;
    writing_ = false;
    write_bytes_ = 0;
    write_syncs_ = 0;
    stats_ = Stats{};
    gpio().drive(fr_pin(), false);
}

bool Ssd1320::supplied() const {
    PinOutput vcc = gpio().output(pin_id(gpio_back_display_vcc_en));
    return vcc.driven && vcc.level;
}

bool Ssd1320::lit() const {
    return supplied() && display_on_;
}

uint8_t Ssd1320::ram_pixel(unsigned x, unsigned y) const {
    if(x >= kPanelWidth || y >= kPanelHeight) return 0;
    uint8_t byte = ram_[y][x / 2];
    return (x & 1) ? byte >> 4 : byte & 0x0F;
}

uint8_t Ssd1320::pixel(unsigned x, unsigned y) const {
    return lit() ? ram_pixel(x, y) : 0;
}

void Ssd1320::spi_select(bool selected) {
    selected_ = selected;
    if(!selected) {
        // A command cut short by chip select is dropped, as the controller resets its parser.
        pending_.clear();
        pending_length_ = 0;
        writing_ = false;
    }
}

void Ssd1320::spi_byte(uint8_t byte) {
    if(!selected_) return;
    bool data = gpio().level(pin_id(gpio_back_display_dc));
    if(data) {
        write_data(byte);
        return;
    }
    writing_ = false;
    if(pending_.empty()) {
        int args = argument_count(byte);
        if(args < 0) {
            stats_.unknown_commands++;
            return;
        }
        pending_length_ = (size_t)args + 1;
    }
    pending_.push_back(byte);
    if(pending_.size() == pending_length_) {
        execute(pending_);
        pending_.clear();
        pending_length_ = 0;
    }
}

void Ssd1320::execute(const std::vector<uint8_t>& command) {
    stats_.commands++;
    command_log_.push_back(command);
    switch(command[0]) {
    case 0x21:
        column_start_ = command[1] % kRamColumns;
        column_end_ = command[2] % kRamColumns;
        column_ = column_start_;
        break;
    case 0x22:
        row_start_ = command[1] % kRamRows;
        row_end_ = command[2] % kRamRows;
        row_ = row_start_;
        break;
    case 0x81:
        contrast_ = command[1];
        break;
    case 0xAE:
        display_on_ = false;
        schedule_frames();
        break;
    case 0xAF:
        display_on_ = true;
        schedule_frames();
        break;
    case 0xBE:
        for(size_t i = 0; i < grey_table_.size(); i++) grey_table_[i] = command[1 + i];
        break;
    default:
        break;
    }
}

void Ssd1320::write_data(uint8_t byte) {
    if(!writing_) {
        writing_ = true;
        write_bytes_ = 0;
        write_syncs_ = stats_.frame_syncs;
        uint64_t delay = sim::now_ns() - last_sync_ns_;
        if(stats_.frame_syncs > 0 && delay > stats_.latest_write_after_sync_ns) {
            stats_.latest_write_after_sync_ns = delay;
        }
    }
    stats_.data_bytes++;
    ram_[row_][column_] = byte;
    ram_version_ = next_ram_version();
    if(column_ == column_end_) {
        column_ = column_start_;
        row_ = row_ == row_end_ ? row_start_ : (row_ + 1) % kRamRows;
    } else {
        column_ = (column_ + 1) % kRamColumns;
    }
    if(++write_bytes_ == kPanelBytes) {
        stats_.frame_writes++;
        if(stats_.frame_syncs != write_syncs_) stats_.torn_writes++;
        writing_ = false;
    }
}

void Ssd1320::schedule_frames() {
    bool run = lit();
    if(run == frames_running_) return;
    frames_running_ = run;
    uint64_t generation = ++frames_generation_;
    if(run) sim::schedule_in(kFramePeriodNs, [this, generation] { frame_start(generation); });
}

void Ssd1320::frame_start(uint64_t generation) {
    if(generation != frames_generation_ || !lit()) return;
    stats_.frame_syncs++;
    last_sync_ns_ = sim::now_ns();
    gpio().drive(fr_pin(), true);
    sim::schedule_in(kSyncPulseNs, [] { gpio().drive(fr_pin(), false); });
    sim::schedule_in(kFramePeriodNs, [this, generation] { frame_start(generation); });
}

} // namespace corvid_sim
