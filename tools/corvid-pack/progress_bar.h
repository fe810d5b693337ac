// A one-line progress bar for long work, drawn on a terminal and redrawn in place.
// Host only.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

namespace corvid_pack {

class ProgressBar {
public:
    // Draws on `out` only when `enabled` (normally: when it is a terminal).
    ProgressBar(std::ostream& out, bool enabled);
    ~ProgressBar();

    // Shows `label` at done/total; redraws only when what it shows changes.
    void update(const std::string& label, uint64_t done, uint64_t total);
    // Ends the current line, if a bar is drawn.
    void finish();

    // True when standard error is a terminal.
    static bool stderr_is_terminal();

private:
    std::ostream& out_;
    bool enabled_;
    bool drawn_ = false;
    std::string label_;
    int percent_ = -1;
};

} // namespace corvid_pack
