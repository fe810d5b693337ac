/**
 * @file sim_ssd1320.h
 * The back display's controller on the simulated board: an SSD1320 on SPI1 with its
 * data/command line (gpio_back_display_dc), the panel supply (gpio_back_display_vcc_en)
 * and its frame-sync output (gpio_back_display_fr). Host only.
 *
 * Commands are parsed by their argument counts; display RAM is 160 rows of 80 bytes,
 * 4 bits per pixel (low nibble the left pixel), written through the column/row window
 * in horizontal addressing. While the panel is on, the controller raises its
 * frame-sync line at the start of every frame (a 100 Hz frame rate: two events per
 * frame, the pulse's rising and falling edge). A frame write that a frame start falls
 * into is counted as torn.
 */
#pragma once

#include <sim_peripherals.h>

#include <array>
#include <cstdint>
#include <vector>

namespace corvid_sim {

class Ssd1320 : public SpiDevice {
public:
    static constexpr unsigned kPanelWidth = 160;
    static constexpr unsigned kPanelHeight = 80;
    static constexpr unsigned kRamRows = 160;
    static constexpr unsigned kRamColumns = 80; /**< bytes per row, two pixels each */
    static constexpr uint64_t kFramePeriodNs = 10'000'000;
    static constexpr uint64_t kSyncPulseNs = 100'000;

    struct Stats {
        uint64_t commands = 0;
        uint64_t unknown_commands = 0;
        uint64_t data_bytes = 0;
        uint64_t frame_syncs = 0;
        uint64_t frame_writes = 0;               /**< complete writes of the panel's 6400 bytes */
        uint64_t torn_writes = 0;                /**< writes a frame start fell into */
        uint64_t latest_write_after_sync_ns = 0; /**< the largest delay from a frame start to a write's start */
    };

    Ssd1320();

    /** Grey level 0..15 that the panel shows at (x, y); 0 when the panel is dark. */
    uint8_t pixel(unsigned x, unsigned y) const;
    /** The RAM's level at (x, y), shown or not. */
    uint8_t ram_pixel(unsigned x, unsigned y) const;
    /** RAM row `y` (below kRamRows): two pixels a byte, the left one in the low half. */
    const std::array<uint8_t, kRamColumns>& ram_row(unsigned y) const { return ram_.at(y); }
    /** Changes with every write to the RAM, and no two panels' RAM contents share a
     * value: equal values, equal RAM (pictures of an unchanged panel are kept). */
    uint64_t ram_version() const { return ram_version_; }
    /** The panel emits light: supply on and display on. */
    bool lit() const;
    bool display_on() const { return display_on_; }
    uint8_t contrast() const { return contrast_; }
    /** The grey-scale table (levels 1..15) and the commands seen, in order. */
    const std::array<uint8_t, 15>& grey_table() const { return grey_table_; }
    const std::vector<std::vector<uint8_t>>& command_log() const { return command_log_; }
    const Stats& stats() const { return stats_; }

    void reset();

    /* Wiring. */
    void spi_select(bool selected) override;
    void spi_byte(uint8_t byte) override;

private:
    void execute(const std::vector<uint8_t>& command);
    void write_data(uint8_t byte);
    void schedule_frames();
    void frame_start(uint64_t generation);
    bool supplied() const;

    bool selected_ = false;
    std::vector<uint8_t> pending_;
    size_t pending_length_ = 0;
    std::array<std::array<uint8_t, kRamColumns>, kRamRows> ram_ = {};
    uint64_t ram_version_;
    unsigned column_start_ = 0, column_end_ = kRamColumns - 1;
    unsigned row_start_ = 0, row_end_ = kRamRows - 1;
    unsigned column_ = 0, row_ = 0;
    bool display_on_ = false;
    uint8_t contrast_ = 0x7F;
    std::array<uint8_t, 15> grey_table_ = {};
    std::vector<std::vector<uint8_t>> command_log_;
    uint64_t frames_generation_ = 0;
    bool frames_running_ = false;
    uint64_t last_sync_ns_ = 0;
    bool writing_ = false;
    uint64_t write_bytes_ = 0;
    uint64_t write_syncs_ = 0;
    Stats stats_;
};

} // namespace corvid_sim
