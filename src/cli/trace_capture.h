#pragma once

// Keeps the trace texts of a programming run while passing every line on to
// the sink that was installed before, so that --json can give each device
// the trace lines of its own part of the run. Each line keeps the thread
// that traced it, so that a watch programming several units at once can give
// each unit the lines of its own threads.

#include <cstddef>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/trace.h"

namespace txisp::cli {

class TraceCapture final : public platform::TraceSink {
public:
    // Installs itself as the process's trace sink until destroyed.
    TraceCapture();
    ~TraceCapture() override;
    TraceCapture(const TraceCapture&) = delete;
    TraceCapture& operator=(const TraceCapture&) = delete;

    void Write(platform::TraceLevel level, std::string_view line) override;

    // How many lines were kept so far: a mark to cut the lines at.
    std::size_t Mark() const;
    // The lines kept from mark `from` up to mark `to`.
    std::vector<std::string> Lines(std::size_t from, std::size_t to) const;
    // Of those, the lines that one of `threads` traced.
    std::vector<std::string> Lines(std::size_t from, std::size_t to,
                                   const std::set<std::thread::id>& threads) const;

private:
    struct Line {
        std::thread::id Thread;
        std::string Text;
    };

    platform::TraceSink* previous_ = nullptr;
    mutable std::mutex mutex_;
    std::vector<Line> lines_;
};

}  // namespace txisp::cli
