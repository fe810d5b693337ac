// The micro-SD slot of the simulated board: a card is an image file (the whole
// card, MBR included). Test and tool switches simulate an empty slot, blocks that
// fail, and a card that stops answering.
//
// Host only. The slot outlives boots, like the card in a real board; the SD host
// facade (tarn_hal_sd.h) of the simulated system reaches it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <set>

namespace sim {

// What the card's identification register says about it.
struct SdCardIdentity {
    uint8_t manufacturer_id = 0x1B;
    char oem_id[3] = "SM";
    char product_name[6] = "CRVD1";
    uint8_t product_revision_major = 1;
    uint8_t product_revision_minor = 0;
    uint32_t product_serial_number = 0x00C0FFEE;
    uint8_t manufacturing_month = 2;
    uint16_t manufacturing_year = 2024;
};

struct SdCardStats {
    uint64_t read_commands = 0;
    uint64_t write_commands = 0;
    uint64_t blocks_read = 0;
    uint64_t blocks_written = 0;
    uint64_t failed_transfers = 0;
};

class SdCardSlot {
public:
    static constexpr uint32_t kBlockSize = 512;
    // A sector write that a power cut interrupts lands this many bytes (the sector's
    // first ones); the rest keep their old contents.
    static constexpr uint32_t kTornSectorBytes = 256;

    ~SdCardSlot();

    // Puts the card (image file, a whole number of blocks) into the slot and
    // clears every fault. Throws std::runtime_error when the image cannot be used.
    void insert(const std::filesystem::path& image);
    // Empties the slot: the card does not answer at all.
    void eject();
    bool inserted() const;
    const std::filesystem::path& image() const;
    uint32_t block_count() const;

    SdCardIdentity& identity();

    // Every transfer that touches `block` fails with a data CRC error; the blocks
    // of the same transfer before it are moved.
    void add_failing_block(uint32_t block);
    // The card moves `transfers` more transfers, then stops answering for good
    // (every later command times out, and it does not initialise again).
    void die_after(uint64_t transfers);
    bool dead() const;
    // Forgets every fault (the card answers again).
    void clear_faults();

    // Bus throughput used to charge simulated time for transfers (0: none).
    void set_bytes_per_second(uint64_t bytes_per_second);
    uint64_t bytes_per_second() const;

    const SdCardStats& stats() const;
    void reset_stats();

    enum class Result { Ok, Failed, Timeout, OutOfRange };
    // Used by the simulated SD host. `done` gets the blocks moved before a failure.
    Result read(uint8_t* buffer, uint32_t block, uint32_t count, uint32_t& done);
    Result write(const uint8_t* buffer, uint32_t block, uint32_t count, uint32_t& done);
    // Whether the card answers its start-up commands.
    bool answers() const;

private:
    Result transfer(
        bool write, uint8_t* read_buffer, const uint8_t* write_buffer, uint32_t block, uint32_t count, uint32_t& done);

    int fd_ = -1;
    std::filesystem::path image_;
    uint32_t block_count_ = 0;
    SdCardIdentity identity_;
    std::set<uint32_t> failing_blocks_;
    bool dying_ = false;
    uint64_t transfers_left_ = 0;
    uint64_t bytes_per_second_ = 25'000'000;
    SdCardStats stats_;
};

// The board's one slot.
SdCardSlot& sd_card_slot();

} // namespace sim
