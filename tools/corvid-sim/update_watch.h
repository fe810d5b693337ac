// Follows the device's console for the update task's own reports: the worker logs
// "Stage %d, progress %d" (tag "UpdWorker") whenever it enters a stage, so stage 12
// ("Restarting...") means the update completed and stage 13 that it failed. Host only.
#pragma once

#include <string>
#include <string_view>

namespace corvid_sim_cli {

class UpdateWatch {
public:
    // Feed console text as it arrives (any chunking).
    void feed(std::string_view text);

    bool completed() const { return completed_; }
    bool failed() const { return failed_; }
    // The last error line the device logged (without its tick and colours), for a hint.
    const std::string& last_error() const { return last_error_; }

private:
    void line(const std::string& text);

    std::string partial_;
    bool completed_ = false;
    bool failed_ = false;
    std::string last_error_;
};

// A console line without its ANSI colour codes.
std::string strip_colours(std::string_view text);

} // namespace corvid_sim_cli
