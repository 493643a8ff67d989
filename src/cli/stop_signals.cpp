/*
 * Turns SIGINT and SIGTERM into a stop request the command polls. The handler records the first
 * signal and a running count in process-wide atomics, writes one byte to a non-blocking self-pipe
 * so a wait on Fd() wakes, and prints the stop note. The constructor resets that state and
 * installs the handler; the destructor restores the saved handlers and closes the pipe, so only
 * one object may exist at a time.
 */
#include "cli/stop_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace txisp::cli {
namespace {

std::atomic<int> g_count{0};
std::atomic<int> g_first{0};
int g_pipe[2] = {-1, -1};

// Async-signal-safe only: atomics and write(2).
void OnStopSignal(int signal) {
    const int saved_errno = errno;
    int expected = 0;
    // Only the first signal replaces the 0, so later presses leave FirstSignal unchanged.
    g_first.compare_exchange_strong(expected, signal);
    g_count.fetch_add(1);
    const char byte = 1;
    if (g_pipe[1] >= 0) {
        const ssize_t written = ::write(g_pipe[1], &byte, 1);
        static_cast<void>(written);
    }
    const ssize_t noted =
        ::write(STDERR_FILENO, StopSignals::kStopNote, std::strlen(StopSignals::kStopNote));
    static_cast<void>(noted);
    errno = saved_errno;
}

}  // namespace

StopSignals::StopSignals() {
    g_count = 0;
    g_first = 0;
    // When pipe2 fails, both ends stay -1: the handler skips its write and Fd() returns -1.
    if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) g_pipe[0] = g_pipe[1] = -1;
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    // A question waiting on the terminal keeps waiting for its answer.
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, &previous_int_);
    ::sigaction(SIGTERM, &action, &previous_term_);
}

StopSignals::~StopSignals() {
    ::sigaction(SIGINT, &previous_int_, nullptr);
    ::sigaction(SIGTERM, &previous_term_, nullptr);
    for (int& fd : g_pipe) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
}

int StopSignals::Count() const {
    return g_count.load();
}

int StopSignals::FirstSignal() const {
    return g_first.load();
}

int StopSignals::Fd() const {
    return g_pipe[0];
}

}  // namespace txisp::cli
