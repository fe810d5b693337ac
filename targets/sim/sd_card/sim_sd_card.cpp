#include "sim_sd_card.h"

#include <power_cut.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace sim {

SdCardSlot::~SdCardSlot() {
    eject();
}

void SdCardSlot::insert(const std::filesystem::path& image) {
    eject();
    int fd = ::open(image.c_str(), O_RDWR);
    if(fd < 0) {
        throw std::runtime_error("SD card image " + image.string() + ": " + std::strerror(errno));
    }
    struct stat info {};
    if(fstat(fd, &info) != 0 || info.st_size <= 0 || info.st_size % kBlockSize != 0 ||
        static_cast<uint64_t>(info.st_size) / kBlockSize > UINT32_MAX) {
        ::close(fd);
        throw std::runtime_error("SD card image " + image.string() + " is not a whole number of 512-byte blocks");
    }
    fd_ = fd;
    image_ = image;
    block_count_ = static_cast<uint32_t>(info.st_size / kBlockSize);
    clear_faults();
}

void SdCardSlot::eject() {
    if(fd_ >= 0) ::close(fd_);
    fd_ = -1;
    image_.clear();
    block_count_ = 0;
}

bool SdCardSlot::inserted() const {
    return fd_ >= 0;
}

const std::filesystem::path& SdCardSlot::image() const {
    return image_;
}

uint32_t SdCardSlot::block_count() const {
    return block_count_;
}

SdCardIdentity& SdCardSlot::identity() {
    return identity_;
}

void SdCardSlot::add_failing_block(uint32_t block) {
    failing_blocks_.insert(block);
}

void SdCardSlot::die_after(uint64_t transfers) {
    dying_ = true;
    transfers_left_ = transfers;
}

bool SdCardSlot::dead() const {
    return dying_ && transfers_left_ == 0;
}

void SdCardSlot::clear_faults() {
    failing_blocks_.clear();
    dying_ = false;
    transfers_left_ = 0;
}

void SdCardSlot::set_bytes_per_second(uint64_t bytes_per_second) {
    bytes_per_second_ = bytes_per_second;
}

uint64_t SdCardSlot::bytes_per_second() const {
    return bytes_per_second_;
}

const SdCardStats& SdCardSlot::stats() const {
    return stats_;
}

void SdCardSlot::reset_stats() {
    stats_ = {};
}

bool SdCardSlot::answers() const {
    return inserted() && !dead();
}

SdCardSlot::Result SdCardSlot::read(uint8_t* buffer, uint32_t block, uint32_t count, uint32_t& done) {
    return transfer(false, buffer, nullptr, block, count, done);
}

SdCardSlot::Result SdCardSlot::write(const uint8_t* buffer, uint32_t block, uint32_t count, uint32_t& done) {
    return transfer(true, nullptr, buffer, block, count, done);
}

SdCardSlot::Result SdCardSlot::transfer(
    bool write, uint8_t* read_buffer, const uint8_t* write_buffer, uint32_t block, uint32_t count, uint32_t& done) {
    done = 0;
    if(!answers()) {
        stats_.failed_transfers++;
        return Result::Timeout;
    }
    if(static_cast<uint64_t>(block) + count > block_count_) return Result::OutOfRange;
    if(dying_) transfers_left_--;
    (write ? stats_.write_commands : stats_.read_commands)++;

    // Blocks before the first failing one are moved, as a card does before the
    // transfer breaks off.
    uint32_t good = count;
    auto failing = failing_blocks_.lower_bound(block);
    if(failing != failing_blocks_.end() && *failing < block + static_cast<uint64_t>(count)) {
        good = *failing - block;
    }
    // Each sector written is one write the supply knows of; a cut stops the transfer there.
    WriteVerdict cut = WriteVerdict::Write;
    if(write) {
        for(uint32_t i = 0; i < good && cut == WriteVerdict::Write; i++) {
            cut = power_cut().announce(WriteKind::SdSector, uint64_t{block} + i);
            if(cut != WriteVerdict::Write) good = i;
        }
    }
    const off_t offset = static_cast<off_t>(block) * kBlockSize;
    const size_t bytes = static_cast<size_t>(good) * kBlockSize;
    ssize_t moved = write ? pwrite(fd_, write_buffer, bytes, offset) : pread(fd_, read_buffer, bytes, offset);
    if(cut != WriteVerdict::Write) {
        if(cut == WriteVerdict::Tear) {
            const off_t torn_offset = offset + static_cast<off_t>(bytes);
            (void)!pwrite(fd_, write_buffer + bytes, kTornSectorBytes, torn_offset);
        }
        power_cut().halt_system();
        done = good;
        return Result::Timeout;
    }
    if(moved != static_cast<ssize_t>(bytes)) {
        // The image file itself failed: the card reports it like a bad block.
        stats_.failed_transfers++;
        return Result::Failed;
    }
    done = good;
    (write ? stats_.blocks_written : stats_.blocks_read) += good;
    if(good != count) {
        stats_.failed_transfers++;
        return Result::Failed;
    }
    return Result::Ok;
}

SdCardSlot& sd_card_slot() {
    static SdCardSlot slot;
    return slot;
}

} // namespace sim
