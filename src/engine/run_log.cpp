/*
 * Sends trace texts to the observer, one trace log file and the diagnostic trace; the run's log
 * owns the file and its mutex, and each device view points at them and adds its prefix.
 */
#include "engine/run_log.h"

#include "platform/trace.h"

namespace txisp::engine {

RunLog::RunLog(RunObserver& observer, const std::optional<std::filesystem::path>& state_folder)
    : observer_(observer), own_(std::in_place), shared_(&*own_) {
    if (!state_folder) return;
    if (Status opened = shared_->file.Open(*state_folder); !opened)
        platform::Trace(platform::TraceLevel::Info, opened.message());
}

RunLog::RunLog(RunLog& run_log, int device_number)
    : observer_(run_log.observer_),
      shared_(run_log.shared_),
      prefix_("device " + std::to_string(device_number) + ": ") {}

void RunLog::ToFile(std::string_view text) {
    // One mutex per file keeps lines from devices on different threads whole.
    std::lock_guard lock(shared_->mutex);
    if (prefix_.empty()) {
        shared_->file.WriteLine(text);
    } else {
        shared_->file.WriteLine(prefix_ + std::string(text));
    }
}

void RunLog::Write(std::string_view text) {
    observer_.OnTrace(text);
    ToFile(text);
    platform::Trace(platform::TraceLevel::Info, prefix_ + std::string(text));
}

void RunLog::Note(std::string_view text) {
    ToFile(text);
    platform::Trace(platform::TraceLevel::Info, prefix_ + std::string(text));
}

}  // namespace txisp::engine
