/*
 * Implements Reporter. Results go to standard output through Out; messages, trace lines and
 * progress text go to standard error; and an optional append-only log file receives messages and
 * trace lines. Each output method holds the one mutex for its whole line, so lines from different
 * threads never interleave, and ToLog runs only under that lock. Trace lines reach the terminal
 * according to verbosity, while the log receives every level. The reporter can take over as the
 * process's trace sink and puts back the previous sink when destroyed.
 */
#include "cli/reporter.h"

#include <fcntl.h>
#include <fmt/core.h>

#include <cerrno>
#include <span>

#include "platform/clock.h"
#include "platform/files.h"

namespace txisp::cli {
namespace {

// "trace" is the tag for a level value outside the three cases.
std::string_view LevelTag(platform::TraceLevel level) {
    switch (level) {
        case platform::TraceLevel::Info:
            return "info";
        case platform::TraceLevel::Debug:
            return "debug";
        case platform::TraceLevel::Raw:
            return "raw";
    }
    return "trace";
}

// A level value outside the three cases ranks with Raw, so it is shown only at verbosity 3.
int LevelRank(platform::TraceLevel level) {
    switch (level) {
        case platform::TraceLevel::Info:
            return 1;
        case platform::TraceLevel::Debug:
            return 2;
        case platform::TraceLevel::Raw:
            return 3;
    }
    return 3;
}

}  // namespace

Reporter::Reporter(std::ostream& out, std::ostream& err) : out_(out), err_(err) {}

Reporter::~Reporter() {
    // The previous sink is restored only if this reporter installed itself. Otherwise the process
    // could be left pointing at a destroyed sink.
    if (installed_) platform::SetTraceSink(previous_sink_);
}

void Reporter::SetVerbosity(int verbosity) {
    verbosity_ = verbosity;
}

void Reporter::SetQuiet(bool quiet) {
    quiet_ = quiet;
}

Status Reporter::OpenLog(const std::filesystem::path& file) {
    // O_APPEND places each write at the current end, even when several programs share the log.
    // O_CLOEXEC keeps child processes from inheriting the descriptor. Mode 0600 applies only when
    // the file is created.
    platform::UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
    if (!fd.valid()) {
        return Status::Fail(fmt::format("cannot open the log file {}: {}", file.string(),
                                        platform::ErrnoText(errno)));
    }
    log_ = std::move(fd);
    log_path_ = file;
    return Status::Ok();
}

void Reporter::InstallAsTraceSink() {
    // A second call must not overwrite previous_sink_ with this reporter itself.
    if (installed_) return;
    previous_sink_ = platform::SetTraceSink(this);
    installed_ = true;
}

void Reporter::Error(std::string_view text) {
    std::lock_guard lock(mutex_);
    // Each message line is flushed at once, so it lands in order between progress text drawn in
    // place.
    err_ << "txisp: " << text << '\n' << std::flush;
    ToLog("error", text);
}

void Reporter::Warning(std::string_view text) {
    std::lock_guard lock(mutex_);
    err_ << "txisp: warning: " << text << '\n' << std::flush;
    ToLog("warning", text);
}

void Reporter::Note(std::string_view text) {
    std::lock_guard lock(mutex_);
    if (!quiet_) err_ << text << '\n' << std::flush;
    ToLog("note", text);
}

// Unlike Note, the text is shown even when quiet. The log still files it under the "note" tag.
void Reporter::Failure(std::string_view text) {
    std::lock_guard lock(mutex_);
    err_ << text << '\n' << std::flush;
    ToLog("note", text);
}

void Reporter::LogOnly(std::string_view text) {
    std::lock_guard lock(mutex_);
    ToLog("note", text);
}

void Reporter::Prompt(std::string_view text) {
    std::lock_guard lock(mutex_);
    err_ << text << std::flush;
}

void Reporter::Progress(std::string_view text) {
    std::lock_guard lock(mutex_);
    if (!quiet_) err_ << text << std::flush;
}

void Reporter::Write(platform::TraceLevel level, std::string_view line) {
    std::lock_guard lock(mutex_);
    // The ranks run Info 1, Debug 2, Raw 3. At verbosity 2, Info and Debug lines are shown and Raw
    // lines are not; at 0, none are shown. The log gets every line whatever the verbosity.
    if (LevelRank(level) <= verbosity_) err_ << "[" << LevelTag(level) << "] " << line << '\n';
    ToLog(LevelTag(level), line);
}

// Lines carry the UTC time, then the seconds since the program started:
// what an engineer needs to line a log up with the device's timing. One
// write per line, so that two programs appending to one log never mix
// their lines.
void Reporter::ToLog(std::string_view tag, std::string_view line) {
    if (!log_.valid()) return;
    // started_ is set when the reporter is constructed, so the count is seconds since then.
    const auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_);
    // The elapsed time is padded to ten characters with three decimals; for example, 12.5 s
    // becomes "    12.500". The tag is left-aligned in seven characters, the width of "warning",
    // so the messages line up in a column.
    const std::string text = fmt::format("{} {:10.3f} {:<7} {}\n",
                                         platform::UtcTimeText(std::chrono::system_clock::now()),
                                         elapsed.count(), tag, line);
    const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    // The message is written straight to err_ rather than through Error, because the mutex is
    // already held and is not recursive. Closing the log makes later calls return at the valid()
    // check, so the message appears only once.
    if (const int error = platform::WriteAll(log_.get(), bytes); error != 0) {
        // Told once on the terminal; the log cannot take it.
        err_ << "txisp: the log file " << log_path_.string()
             << " cannot be written: " << platform::ErrnoText(error) << '\n';
        log_.Close();
    }
}

}  // namespace txisp::cli
