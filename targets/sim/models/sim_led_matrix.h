/**
 * @file sim_led_matrix.h
 * The front matrix of the simulated board: three daisy-chained LED driver chips on
 * the octal-SPI link (SDI on line 0, latch enable LE on line 1) and the row-scan
 * shift register on SPI2, paced by the scan timers. Host only.
 *
 * The chain is decoded clock by clock: SDI shifts through a 48-bit register per chip
 * (16 bits per colour), and the number of clocks LE was high when it falls is the
 * command (1 data latch, 3 VSYNC, 4/6/8/10 configuration writes after a PREACTIVE
 * of 14, 12/13 output on/off). A data latch stores every chip's register at the
 * chips' write pointer (channel = pointer mod 16, scan line = pointer / 16 mod 24);
 * VSYNC sets the pointer back to 0.
 *
 * Time: nothing runs per scan line or per grey-scale clock. A frame transfer is one
 * event at its end (13824 bytes at 4 clocks each), the scan DMA's completion is one
 * event when the system arms it, and the timers are computed from their start time.
 * The chips lose their configuration and picture when the matrix supply drops; the
 * statistics count since the board's power-on.
 *
 * The picture is derived when asked: a column is lit when the supply is on, the
 * chips are operating, the grey-scale clock runs and the scan DMA circulates a byte
 * that selects that column's scan line.
 */
#pragma once

#include <sim_peripherals.h>

#include <array>
#include <cstdint>

namespace corvid_sim {

class LedMatrix : public OctospiListener, public ScanShiftRegister {
public:
    static constexpr unsigned kWidth = 72;
    static constexpr unsigned kHeight = 16;
    static constexpr unsigned kChips = 3;
    static constexpr unsigned kChannels = 16;
    static constexpr unsigned kScanLines = 24;
    /** The shift-register byte that selects each column of a segment (the board's wiring). */
    static const std::array<uint8_t, kScanLines> kScanWiring;

    struct Level {
        uint16_t r = 0;
        uint16_t g = 0;
        uint16_t b = 0;
        bool operator==(const Level&) const = default;
    };

    struct Stats {
        uint64_t vsyncs = 0;
        uint64_t data_latches = 0;
        uint64_t link_transfers = 0; /**< DMA transfers on the link that completed (register writes and frames) */
        uint64_t config_writes = 0;
        uint64_t rejected_config_writes = 0; /**< a configuration write without PREACTIVE */
        uint64_t enable_ops = 0;
        uint64_t scan_passes_reported = 0;
    };

    LedMatrix();

    /** The grey-scale level (16-bit PWM duty) the LED at (x, y) shows; 0 when dark. */
    Level pixel(unsigned x, unsigned y) const;
    /** pixel() of every LED, row by row into `out` (kWidth x kHeight), with one look at
     * the supply, the clock and the scan for the whole picture. */
    void pixels(Level* out) const;
    /** What the chips hold for (x, y), lit or not. */
    Level stored(unsigned x, unsigned y) const;
    /** The matrix emits light: supply, operation, grey-scale clock, scan. */
    bool lit() const;
    bool operating() const { return operating_; }
    /** The scan DMA circulates the wiring's table (false while it circulates 0x20). */
    bool scan_output_enabled() const;
    /** Configuration register `reg` (1..4) of `chip` (0 nearest the input) for colour
     * word `word` (0 = the last word of the chip's group). */
    uint16_t config(unsigned chip, unsigned reg, unsigned word) const;
    uint32_t write_pointer() const { return pointer_; }
    const Stats& stats() const { return stats_; }

    /** Power-on state of the chips (memory cleared, not operating). */
    void reset();

    /* Wiring. */
    void octospi_bytes(const uint8_t* data, size_t size) override;
    void scan_spi_enabled(bool enabled) override;
    void scan_spi_byte(uint8_t byte) override;

private:
    class LinkDma : public DmaEndpoint {
    public:
        explicit LinkDma(LedMatrix& matrix) : matrix_(matrix) {}
        void dma_enabled(uint32_t channel) override;

    private:
        LedMatrix& matrix_;
    };
    class ScanDma : public DmaEndpoint {
    public:
        explicit ScanDma(LedMatrix& matrix) : matrix_(matrix) {}
        void dma_enabled(uint32_t channel) override;
        void dma_interrupt_changed(uint32_t channel) override;

    private:
        LedMatrix& matrix_;
        uint64_t enabled_ns_ = 0;
        friend class LedMatrix;
    };

    void power_off();
    void clock(bool le, bool sdi);
    /** `bits` clocks (at most 48) with LE unchanged: SDI's bits, the first clocked in bit `bits` - 1. */
    void shift(unsigned bits, uint64_t sdi);
    void command(unsigned n);
    void link_idle();
    const uint8_t* scan_table() const;

    LinkDma link_dma_;
    ScanDma scan_dma_;
    std::array<uint64_t, kChips> shift_ = {};
    unsigned le_run_ = 0;
    bool preactive_ = false;
    bool operating_ = false;
    uint32_t pointer_ = 0;
    // [chip][scan line][channel]
    std::array<std::array<std::array<Level, kChannels>, kScanLines>, kChips> memory_ = {};
    // [chip][register 0..3][word 0..2]
    std::array<std::array<std::array<uint16_t, 3>, 4>, kChips> config_ = {};
    uint8_t scan_register_ = 0;
    Stats stats_;
};

} // namespace corvid_sim
