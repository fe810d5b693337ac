#include "update_watch.h"

namespace corvid_sim_cli {

std::string strip_colours(std::string_view text) {
    std::string out;
    for(size_t i = 0; i < text.size(); i++) {
        if(text[i] == '\x1b' && i + 1 < text.size() && text[i + 1] == '[') {
            size_t end = text.find('m', i);
            if(end == std::string_view::npos) break;
            i = end;
            continue;
        }
        if(text[i] != '\r') out += text[i];
    }
    return out;
}

void UpdateWatch::feed(std::string_view text) {
    for(char c : text) {
        if(c == '\n') {
            line(partial_);
            partial_.clear();
        } else {
            partial_ += c;
        }
    }
}

void UpdateWatch::line(const std::string& text) {
    const std::string plain = strip_colours(text);
    const size_t tag = plain.find("[UpdWorker] ");
    if(tag != std::string::npos) {
        const std::string message = plain.substr(tag + 12);
        if(message.rfind("Stage 12, progress", 0) == 0) completed_ = true;
        if(message.rfind("Stage 13, progress", 0) == 0) failed_ = true;
    }
    const size_t error = plain.find("[E][");
    if(error != std::string::npos) last_error_ = plain.substr(error + 3);
}

} // namespace corvid_sim_cli
