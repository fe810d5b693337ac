// Power cuts on the simulated board. The flash array and the SD slot report every
// write they are about to make: a page erase, a flash programming operation (a
// 128-byte burst or a 16-byte quad-word) and each 512-byte sector of an SD write.
// The writes are numbered from 1 since the last reset(). Armed at write N, the power
// goes off before that write or in its middle; the model that makes it leaves what a
// torn write leaves (see README.md), nothing more is written, and the simulated
// system halts with the reason kPowerCutReason.
//
// Host only. One per board; it outlives boots like the board's supply.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace sim {

inline constexpr const char* kPowerCutReason = "power cut";

enum class WriteKind { FlashErase, FlashProgram, SdSector };

enum class CutMode {
    Before, // the write does not start
    During, // the write is torn: part of it lands
};

const char* to_string(WriteKind kind);
const char* to_string(CutMode mode);
std::optional<CutMode> cut_mode_from_string(const std::string& text);

struct WriteEvent {
    uint64_t number = 0; // from 1
    WriteKind kind = WriteKind::SdSector;
    uint64_t where = 0; // page number, flash address or card block
};

// What the model does with the write it announced.
enum class WriteVerdict {
    Write, // the whole write
    Skip,  // nothing: the power is off
    Tear,  // the torn part only, then the power is off
};

class PowerCut {
public:
    // Power on, nothing armed, the count back at 0, no listener.
    void reset();
    // The power goes at write `number` (from 1).
    void arm(uint64_t number, CutMode mode);
    bool armed() const;
    // Sees every write before it is made (also the one the power is cut at).
    void set_listener(std::function<void(const WriteEvent&)> listener);

    // Writes announced since reset().
    uint64_t count() const;
    // The power went off.
    bool off() const;
    // The write the power went at, once off.
    const WriteEvent& cut_at() const;

    // Called by a model just before a write.
    WriteVerdict announce(WriteKind kind, uint64_t where);
    // Called by the model once it has left what the cut leaves: stops the simulated
    // system (from inside it, this does not return).
    void halt_system();

private:
    uint64_t count_ = 0;
    uint64_t armed_at_ = 0;
    CutMode mode_ = CutMode::Before;
    bool off_ = false;
    WriteEvent cut_at_;
    std::function<void(const WriteEvent&)> listener_;
};

// The board's one supply.
PowerCut& power_cut();

} // namespace sim
