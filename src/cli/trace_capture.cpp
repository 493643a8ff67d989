/*
 * Keeps Info-level trace lines together with the id of the thread that traced them, and forwards
 * every line to the previously installed sink. A mark is just the count of lines kept so far. A
 * caller takes a mark before and after a stretch of work and asks Lines for the range between
 * them, optionally filtered to a set of threads.
 */
#include "cli/trace_capture.h"

#include <algorithm>

namespace txisp::cli {

TraceCapture::TraceCapture() : previous_(platform::SetTraceSink(this)) {}

TraceCapture::~TraceCapture() {
    platform::SetTraceSink(previous_);
}

// Only the run's own trace texts (Info); decisions and raw reports stay in
// the log, where -vv and -vvv can show them.
void TraceCapture::Write(platform::TraceLevel level, std::string_view line) {
    if (level == platform::TraceLevel::Info) {
        std::lock_guard lock(mutex_);
        lines_.push_back({std::this_thread::get_id(), std::string(line)});
    }
    // Forwarding covers every level and runs after the lock is released, so the previous sink
    // never runs under this mutex.
    if (previous_ != nullptr) previous_->Write(level, line);
}

std::size_t TraceCapture::Mark() const {
    std::lock_guard lock(mutex_);
    return lines_.size();
}

std::vector<std::string> TraceCapture::Lines(std::size_t from, std::size_t to) const {
    std::lock_guard lock(mutex_);
    to = std::min(to, lines_.size());
    from = std::min(from, to);
    std::vector<std::string> lines;
    for (std::size_t i = from; i < to; ++i)
        lines.push_back(lines_[i].Text);
    return lines;
}

std::vector<std::string> TraceCapture::Lines(std::size_t from, std::size_t to,
                                             const std::set<std::thread::id>& threads) const {
    std::lock_guard lock(mutex_);
    to = std::min(to, lines_.size());
    std::vector<std::string> lines;
    for (std::size_t i = std::min(from, to); i < to; ++i) {
        if (threads.contains(lines_[i].Thread)) lines.push_back(lines_[i].Text);
    }
    return lines;
}

}  // namespace txisp::cli
