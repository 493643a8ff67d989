#include "platform/clock.h"

#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>

namespace txisp::platform {

namespace {

constexpr std::int64_t kNsPerMs = 1'000'000;
constexpr std::int64_t kNsPerSecond = 1'000'000'000;

// The spin margin is a running estimate of the third quartile of the thread's
// wake-up lateness: raised by 3 us after a wake-up later than the margin,
// lowered by 1 us after one within it, so it settles where one wake-up in
// four is later. Such a wake-up overshoots by what it is late beyond the
// margin, a few microseconds to a few tens; the others spin what they are
// early. A higher quantile spins more for little: the wake-ups it would catch
// are late by a few tens of microseconds, and those a busy machine delays by
// milliseconds no margin within the bound catches. With a 1 us timer slack,
// sleeps on a two-core virtual machine woke 40-60 us late (median and 90th
// percentile), where the margin settled at 50-90 us.
constexpr std::int64_t kMinSpinMarginNs = 5'000;
constexpr std::int64_t kRaiseMarginNs = 3'000;
constexpr std::int64_t kLowerMarginNs = 1'000;

// Per thread: lateness depends on the thread's timer slack and on where it
// runs, and several workers wait at once without sharing a thing. A thread
// starts at the bound and learns from its first waits.
thread_local std::int64_t spin_margin_ns = SteadyClock::kMaxSpinMarginNs;

std::int64_t MonotonicNs() {
    struct timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * kNsPerSecond + now.tv_nsec;
}

struct timespec TimespecOf(std::int64_t ns) {
    struct timespec time {};
    time.tv_sec = static_cast<time_t>(ns / kNsPerSecond);
    time.tv_nsec = static_cast<long>(ns % kNsPerSecond);
    return time;
}

// Sleeps until `deadline_ns` or a little after; a signal does not cut it short.
// False when the sleep failed otherwise (it cannot with a valid time).
bool SleepUntil(std::int64_t deadline_ns) {
    const struct timespec wake = TimespecOf(deadline_ns);
    int error = 0;
    do {
        error = clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &wake, nullptr);
    } while (error == EINTR);
    return error == 0;
}

void SpinUntil(std::int64_t deadline_ns) {
    while (MonotonicNs() < deadline_ns) {
    }
}

void LearnLateness(std::int64_t lateness_ns) {
    const std::int64_t step = lateness_ns > spin_margin_ns ? kRaiseMarginNs : -kLowerMarginNs;
    spin_margin_ns =
        std::clamp(spin_margin_ns + step, kMinSpinMarginNs, SteadyClock::kMaxSpinMarginNs);
}

// Ends at `deadline_ns` or just after, never before: sleeps to the spin margin
// before it and spins the rest.
void WaitUntil(std::int64_t deadline_ns) {
    const std::int64_t wake_ns = deadline_ns - spin_margin_ns;
    if (wake_ns > MonotonicNs() && SleepUntil(wake_ns)) LearnLateness(MonotonicNs() - wake_ns);
    SpinUntil(deadline_ns);
}

std::int64_t DeadlineAfter(std::uint32_t ms) {
    return MonotonicNs() + static_cast<std::int64_t>(ms) * kNsPerMs;
}

}  // namespace

std::int64_t SteadyClock::NowMs() {
    return MonotonicNs() / kNsPerMs;
}

void SteadyClock::BusyWaitMs(std::uint32_t ms) {
    WaitUntil(DeadlineAfter(ms));
}

void SteadyClock::DelayMs(std::uint32_t ms) {
    if (ms >= 5) WaitUntil(DeadlineAfter(ms));
    BusyWaitMs(ms);
}

void SteadyClock::SleepMs(std::uint32_t ms) {
    const std::int64_t deadline_ns = DeadlineAfter(ms);
    if (!SleepUntil(deadline_ns)) SpinUntil(deadline_ns);
}

std::int64_t SteadyClock::SpinMarginNs() {
    return spin_margin_ns;
}

SteadyClock& SteadyClock::Instance() {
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
