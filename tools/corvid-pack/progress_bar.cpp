#include "progress_bar.h"

#include <unistd.h>

#include <algorithm>

namespace corvid_pack {

namespace {
constexpr int kWidth = 30;
}

ProgressBar::ProgressBar(std::ostream& out, bool enabled) : out_(out), enabled_(enabled) {}

ProgressBar::~ProgressBar() {
    finish();
}

bool ProgressBar::stderr_is_terminal() {
    return ::isatty(STDERR_FILENO) == 1;
}

void ProgressBar::update(const std::string& label, uint64_t done, uint64_t total) {
    if(!enabled_) return;
    const int percent = total == 0 ? 100 : static_cast<int>(std::min<uint64_t>(done, total) * 100 / total);
    if(label == label_ && percent == percent_) return;
    if(drawn_ && label != label_) out_ << "\n";
    label_ = label;
    percent_ = percent;
    const int filled = percent * kWidth / 100;
    out_ << "\r" << label << " [" << std::string(filled, '#') << std::string(kWidth - filled, '.') << "] " << percent
         << "%" << std::flush;
    drawn_ = true;
}

void ProgressBar::finish() {
    if(drawn_) out_ << "\n" << std::flush;
    drawn_ = false;
    label_.clear();
    percent_ = -1;
}

} // namespace corvid_pack
