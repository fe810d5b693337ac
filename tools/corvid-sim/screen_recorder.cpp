#include "screen_recorder.h"

#include <sim_kernel.h>

#include <cstdio>
#include <stdexcept>

namespace corvid_sim_cli {

namespace {

bool same(const corvid_sim::Picture& a, const corvid_sim::Picture& b) {
    return a.width == b.width && a.height == b.height && a.rgb == b.rgb;
}

std::string seconds_text() {
    char text[32];
    std::snprintf(text, sizeof(text), "%.3f s", static_cast<double>(sim::now_ns()) / 1e9);
    return text;
}

} // namespace

ScreenRecorder::ScreenRecorder(const ScreenOptions& options, std::ostream& terminal)
    : options_(options), terminal_(terminal) {
    if(options_.directory) std::filesystem::create_directories(*options_.directory);
}

ScreenRecorder::~ScreenRecorder() {
    if(live_started_) terminal_ << "\x1b[r" << std::flush;
}

void ScreenRecorder::start() {
    if(options_.view == ViewMode::Live) {
        // The screens stay in the top rows; the console scrolls in the rows below.
        terminal_ << "\x1b[2J\x1b[" << kLiveRows + 1 << ";" << options_.terminal_rows << "r\x1b[" << kLiveRows + 1
                  << ";1H" << std::flush;
        live_started_ = true;
    }
    schedule();
}

void ScreenRecorder::schedule() {
    sim::schedule_in(uint64_t{options_.poll_ms} * sim::kNsPerMs, [this] {
        look();
        schedule();
    });
}

// Runs inside the simulator's model events, which must not throw: a failure is kept
// for finish() to report.
void ScreenRecorder::save(const corvid_sim::Picture& picture, const std::string& name) {
    if(!options_.directory || !save_error_.empty()) return;
    const std::filesystem::path file = *options_.directory / name;
    if(!corvid_sim::write_png(picture, file, options_.scale)) save_error_ = "cannot write " + file.string();
}

void ScreenRecorder::draw(std::ostream& out) const {
    out << "front display (" << seconds_text() << ")\x1b[K\n"
        << corvid_sim::render_ansi(front_) << "back display\x1b[K\n"
        << corvid_sim::render_ansi(back_);
}

void ScreenRecorder::look() {
    corvid_sim::Picture front = corvid_sim::front_display_picture();
    corvid_sim::Picture back = corvid_sim::back_display_picture();
    const bool front_changed = !seen_ || !same(front, front_);
    const bool back_changed = !seen_ || !same(back, back_);
    if(!front_changed && !back_changed) return;
    seen_ = true;
    front_ = std::move(front);
    back_ = std::move(back);
    changes_++;
    char number[16];
    std::snprintf(number, sizeof(number), "%04u", changes_);
    // Both files of a change, so each number shows the whole device at that moment.
    save(front_, std::string(number) + "-front.png");
    save(back_, std::string(number) + "-back.png");

    if(options_.view == ViewMode::Live) {
        terminal_ << "\x1b"
                     "7\x1b[1;1H";
        draw(terminal_);
        terminal_ << "\x1b"
                     "8"
                  << std::flush;
    } else if(options_.view == ViewMode::Inline) {
        draw(terminal_);
        terminal_ << std::flush;
    }
}

void ScreenRecorder::finish() {
    look();
    if(!seen_) {
        front_ = corvid_sim::front_display_picture();
        back_ = corvid_sim::back_display_picture();
        seen_ = true;
    }
    save(front_, "front.png");
    save(back_, "back.png");
    if(options_.view == ViewMode::Live) {
        terminal_ << "\x1b[r\x1b[" << options_.terminal_rows << ";1H\n" << std::flush;
        live_started_ = false;
    } else if(options_.view == ViewMode::Final) {
        draw(terminal_);
        terminal_ << std::flush;
    }
    if(!save_error_.empty()) throw std::runtime_error(save_error_);
}

} // namespace corvid_sim_cli
