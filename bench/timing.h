#pragma once

// The clock and the figure the transfer benchmarks report.

#include <time.h>

#include <algorithm>
#include <vector>

namespace txisp::bench {

// Microseconds on the monotonic clock.
inline double NowUs() {
    struct timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}

// Milliseconds on `clock`: CLOCK_MONOTONIC for wall time,
// CLOCK_PROCESS_CPUTIME_ID for the CPU time of every thread of the process.
inline double ClockMs(clockid_t clock) {
    struct timespec now {};
    clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// The middle value: a round trip the scheduler delayed does not move it.
inline double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace txisp::bench
