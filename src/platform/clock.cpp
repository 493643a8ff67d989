/*
 * Implements the real and the virtual clock, plus UTC time stamps. SteadyClock works in
 * CLOCK_MONOTONIC nanoseconds and turns each wait into an absolute deadline, then spins to it, or
 * sleeps to just before it and spins the rest. VirtualClock keeps a millisecond counter under one
 * mutex. Each of its waits records its kind, its requested length and its start time, together
 * with the calling thread, and then moves the counter on by the wait's nominal duration.
 */
#include "platform/clock.h"

#include <time.h>

#include <cstdio>
#include <ctime>

namespace txisp::platform {

namespace {

constexpr std::int64_t kNsPerMs = 1'000'000;

// A sleep wakes up late by the timer slack and scheduling latency; sleeping to
// this much before the deadline and spinning the rest keeps the overshoot of a
// wait well under a millisecond without spinning for the whole sleep.
constexpr std::int64_t kSleepMarginNs = 1'000'000;

std::int64_t MonotonicNs() {
    struct timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

void SpinUntil(std::int64_t deadline_ns) {
    // A deadline already passed, as with a wait of 0 ms, returns at once.
    while (MonotonicNs() < deadline_ns) {
    }
}

void SleepUntil(std::int64_t deadline_ns) {
    const std::int64_t wake_ns = deadline_ns - kSleepMarginNs;
    // When the deadline is less than the 1 ms margin away, there is no sleep, only the spin.
    if (wake_ns > MonotonicNs()) {
        struct timespec wake {};
        wake.tv_sec = static_cast<time_t>(wake_ns / 1'000'000'000);
        wake.tv_nsec = static_cast<long>(wake_ns % 1'000'000'000);
        // A call interrupted by a signal is repeated; the wake time is absolute, so the retry
        // still ends at the same moment.
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &wake, nullptr) != 0) {
        }
    }
    SpinUntil(deadline_ns);
}

}  // namespace

std::int64_t SteadyClock::NowMs() {
    return MonotonicNs() / kNsPerMs;
}

void SteadyClock::BusyWaitMs(std::uint32_t ms) {
    // The uint32_t ms is converted to int64_t before the multiplication, so even 4294967295 ms
    // does not overflow.
    SpinUntil(MonotonicNs() + ms * kNsPerMs);
}

void SteadyClock::DelayMs(std::uint32_t ms) {
    // DelayMs(10) sleeps and spins to +10 ms and then busy-waits another 10 ms, 20 ms in all;
    // DelayMs(4) only spins for 4 ms.
    if (ms >= 5) SleepUntil(MonotonicNs() + ms * kNsPerMs);
    BusyWaitMs(ms);
}

void SteadyClock::SleepMs(std::uint32_t ms) {
    const std::int64_t deadline_ns = MonotonicNs() + ms * kNsPerMs;
    struct timespec wake {};
    wake.tv_sec = static_cast<time_t>(deadline_ns / 1'000'000'000);
    wake.tv_nsec = static_cast<long>(deadline_ns % 1'000'000'000);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &wake, nullptr) != 0) {
    }
}

SteadyClock& SteadyClock::Instance() {
    // A function-local static: it is built once, on first use, even when several threads call
    // Instance.
    static SteadyClock clock;
    return clock;
}

std::int64_t VirtualClock::NowMs() {
    std::lock_guard lock(mutex_);
    return now_ms_;
}

void VirtualClock::BusyWaitMs(std::uint32_t ms) {
    Record(WaitKind::Busy, ms, ms);
}

void VirtualClock::DelayMs(std::uint32_t ms) {
    // The record keeps Ms as requested (10), while time advances by DelayDurationMs (20).
    Record(WaitKind::Delay, ms, DelayDurationMs(ms));
}

void VirtualClock::SleepMs(std::uint32_t ms) {
    Record(WaitKind::Sleep, ms, ms);
}

void VirtualClock::Advance(std::int64_t ms) {
    std::lock_guard lock(mutex_);
    now_ms_ += ms;
}

std::vector<RecordedWait> VirtualClock::Waits() const {
    std::lock_guard lock(mutex_);
    return waits_;
}

std::map<std::thread::id, std::vector<RecordedWait>> VirtualClock::WaitsByThread() const {
    std::lock_guard lock(mutex_);
    std::map<std::thread::id, std::vector<RecordedWait>> by_thread;
    for (std::size_t i = 0; i < waits_.size(); ++i)
        by_thread[waiters_[i]].push_back(waits_[i]);
    return by_thread;
}

void VirtualClock::ClearWaits() {
    std::lock_guard lock(mutex_);
    waits_.clear();
    waiters_.clear();
}

void VirtualClock::Record(WaitKind kind, std::uint32_t ms, std::int64_t duration) {
    std::lock_guard lock(mutex_);
    // AtMs is read before the advance, so it is the wait's start.
    waits_.push_back({kind, ms, now_ms_});
    waiters_.push_back(std::this_thread::get_id());
    now_ms_ += duration;
}

std::string UtcTimeText(std::chrono::system_clock::time_point time) {
    const auto since_epoch = time.time_since_epoch();
    // Times before 1970 do not occur; the floor keeps the milliseconds of
    // one positive all the same.
    const auto seconds = std::chrono::floor<std::chrono::seconds>(since_epoch);
    const std::time_t whole = static_cast<std::time_t>(seconds.count());
    std::tm utc{};
    gmtime_r(&whole, &utc);
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch - seconds).count();
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                  static_cast<int>(millis));
    return text;
}

}  // namespace txisp::platform
