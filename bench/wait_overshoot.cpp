// How long the real clock's waits last beyond their nominal time, and how
// much of the processor they take.
//
// Runs each kind of wait many times on the monotonic clock, with the timer
// slack lowered as the programming threads lower it, and prints per wait the
// median, 99th percentile and largest overshoot in milliseconds, how many
// waits ended early (must be 0) and the share of the wait the thread spent on
// the processor. It does so twice: on its own, then with another thread
// spinning on the other core (the waiting thread and the spinner each pinned
// to a core of their own when there are two). Then the waiting thread's spin
// margin, the early waits of both passes, and the 99th percentile over all
// waits of each pass:
//
//   waits_ended_early 0
//   wait_overshoot_p99_ms <value>
//   wait_overshoot_loaded_p99_ms <value>
//
// Usage: bench_wait_overshoot [repetitions]   (default 200)

#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/timer_slack.h"

namespace {

using txisp::platform::SteadyClock;

double Ms(clockid_t id) {
    struct timespec now {};
    clock_gettime(id, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

double Percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1));
    return values[index];
}

struct Case {
    std::string name;
    std::uint32_t nominal_ms;
    std::function<void()> wait;
};

struct Pass {
    std::vector<double> overshoot_ms;
    int early = 0;
};

// The processors this thread may run on, in order.
std::vector<int> AllowedCpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<int> cpus;
    if (sched_getaffinity(0, sizeof set, &set) != 0) return cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
    return cpus;
}

void PinTo(std::optional<int> cpu) {
    if (!cpu) return;
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(*cpu, &set);
    pthread_setaffinity_np(pthread_self(), sizeof set, &set);
}

Pass RunCases(const std::vector<Case>& cases, int repetitions) {
    Pass pass;
    std::printf("%-16s %10s %10s %10s %6s %7s\n", "wait", "p50_ms", "p99_ms", "max_ms", "early",
                "cpu");
    for (const Case& c : cases) {
        std::vector<double> overshoot;
        int case_early = 0;
        const double wall_start = Ms(CLOCK_MONOTONIC);
        const double cpu_start = Ms(CLOCK_THREAD_CPUTIME_ID);
        for (int i = 0; i < repetitions; ++i) {
            const double start = Ms(CLOCK_MONOTONIC);
            c.wait();
            const double over = Ms(CLOCK_MONOTONIC) - start - c.nominal_ms;
            if (over < 0) ++case_early;
            overshoot.push_back(over);
        }
        const double cpu_ratio =
            (Ms(CLOCK_THREAD_CPUTIME_ID) - cpu_start) / (Ms(CLOCK_MONOTONIC) - wall_start);
        std::printf("%-16s %10.4f %10.4f %10.4f %6d %7.3f\n", c.name.c_str(),
                    Percentile(overshoot, 0.5), Percentile(overshoot, 0.99),
                    Percentile(overshoot, 1.0), case_early, cpu_ratio);
        pass.overshoot_ms.insert(pass.overshoot_ms.end(), overshoot.begin(), overshoot.end());
        pass.early += case_early;
    }
    std::printf("spin_margin_us %.1f\n", static_cast<double>(SteadyClock::SpinMarginNs()) / 1e3);
    return pass;
}

}  // namespace

int main(int argc, char** argv) {
    const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    if (const txisp::Status lowered = txisp::platform::LowerTimerSlack(); !lowered)
        std::fprintf(stderr, "%s\n", lowered.message().c_str());
    const std::vector<int> cpus = AllowedCpus();
    const bool two_cores = cpus.size() >= 2;
    if (two_cores) PinTo(cpus[0]);

    SteadyClock& clock = SteadyClock::Instance();
    const std::vector<Case> cases = {
        {"BusyWaitMs(1)", 1, [&] { clock.BusyWaitMs(1); }},
        {"BusyWaitMs(10)", 10, [&] { clock.BusyWaitMs(10); }},
        {"DelayMs(4)", txisp::platform::DelayDurationMs(4), [&] { clock.DelayMs(4); }},
        {"DelayMs(5)", txisp::platform::DelayDurationMs(5), [&] { clock.DelayMs(5); }},
        {"DelayMs(10)", txisp::platform::DelayDurationMs(10), [&] { clock.DelayMs(10); }},
    };
    // A thread's spin margin starts at its bound and comes down over its first
    // waits; measured from the state a worker thread is in after a few blocks.
    for (int i = 0; i < 200; ++i)
        clock.BusyWaitMs(1);

    const Pass alone = RunCases(cases, repetitions);

    std::printf("with a thread spinning on %s\n", two_cores ? "the other core" : "the same core");
    std::atomic<bool> stop{false};
    std::thread spinner([&] {
        if (two_cores) PinTo(cpus[1]);
        while (!stop.load(std::memory_order_relaxed)) {
        }
    });
    const Pass loaded = RunCases(cases, repetitions);
    stop = true;
    spinner.join();

    const int early = alone.early + loaded.early;
    std::printf("waits_ended_early %d\n", early);
    std::printf("wait_overshoot_p99_ms %.4f\n", Percentile(alone.overshoot_ms, 0.99));
    std::printf("wait_overshoot_loaded_p99_ms %.4f\n", Percentile(loaded.overshoot_ms, 0.99));
    return early == 0 ? 0 : 1;
}
