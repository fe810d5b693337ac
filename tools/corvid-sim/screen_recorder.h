// The device's two screens as corvid-sim shows and keeps them: polled in simulated
// time, every change saved as numbered PNG files, drawn in the terminal, and the final
// screens saved as front.png and back.png. Host only.
#pragma once

#include <sim_screens.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

namespace corvid_sim_cli {

enum class ViewMode {
    Off,    // nothing in the terminal
    Live,   // the screens pinned above the scrolling console
    Inline, // the screens printed into the console at every change
    Final,  // the screens printed once at the end
};

struct ScreenOptions {
    std::optional<std::filesystem::path> directory; // PNG files go here
    unsigned scale = 4;                             // PNG pixels per display pixel
    ViewMode view = ViewMode::Off;
    unsigned terminal_rows = 0; // for Live
    unsigned poll_ms = 20;      // simulated time between looks
};

class ScreenRecorder {
public:
    ScreenRecorder(const ScreenOptions& options, std::ostream& terminal);
    ~ScreenRecorder();
    ScreenRecorder(const ScreenRecorder&) = delete;
    ScreenRecorder& operator=(const ScreenRecorder&) = delete;

    // After the device's boot: looks at the screens every poll period from now on.
    void start();
    // After the run: one last look, the final PNG files and the terminal's last view.
    // Throws std::runtime_error when a PNG file could not be written (during the run or now).
    void finish();

    // Changes seen so far (each change of either screen counts once).
    unsigned changes() const { return changes_; }

    // Rows of the terminal view that Live mode keeps for the screens.
    static constexpr unsigned kLiveRows = 52;
    static constexpr unsigned kLiveColumns = 160;

private:
    void look();
    void schedule();
    void draw(std::ostream& out) const;
    void save(const corvid_sim::Picture& picture, const std::string& name);

    ScreenOptions options_;
    std::ostream& terminal_;
    corvid_sim::Picture front_;
    corvid_sim::Picture back_;
    bool seen_ = false;
    unsigned changes_ = 0;
    bool live_started_ = false;
    // The first PNG file that could not be written; nothing more is saved after it.
    std::string save_error_;
};

} // namespace corvid_sim_cli
