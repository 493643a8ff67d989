// How long the real clock's waits last beyond their nominal time, and how
// much of the processor they take.
//
// Runs each kind of wait many times on the monotonic clock, with the timer
// slack lowered as the programming threads lower it, and prints per wait the
// median, 99th percentile and largest overshoot in milliseconds, how many
// waits ended early (must be 0) and the processor time the waiting threads
// used as a share of the wall time (their sum: 1.0 is a core kept busy). It
// does so three times: one thread on its own; eight threads waiting at once,
// as eight devices programmed together do; one thread again with another
// spinning on the other core (the waiting thread and the spinner each pinned
// to a core of their own when there are two). Each pass ends with the largest
// spin margin its threads came to. Then the early waits of all passes and the
// 99th percentile over all waits of each pass:
//
//   waits_ended_early 0
//   wait_overshoot_p99_ms <value>
//   wait_overshoot_eight_threads_p99_ms <value>
//   wait_overshoot_loaded_p99_ms <value>
//
// Usage: bench_wait_overshoot [repetitions]   (default 200)

#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/timer_slack.h"
#include "timing.h"

namespace {

using txisp::bench::ClockMs;
using txisp::platform::SteadyClock;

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

void PinTo(const std::vector<int>& cpus) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (const int cpu : cpus)
        CPU_SET(cpu, &set);
    pthread_setaffinity_np(pthread_self(), sizeof set, &set);
}

// A thread's spin margin starts at its bound and comes down over its first
// waits; measured from the state a worker thread is in after a few blocks.
void PrepareWaitingThread() {
    if (const txisp::Status lowered = txisp::platform::LowerTimerSlack(); !lowered)
        std::fprintf(stderr, "%s\n", lowered.message().c_str());
    for (int i = 0; i < 200; ++i)
        SteadyClock::Instance().BusyWaitMs(1);
}

std::vector<double> Overshoots(const Case& c, int repetitions) {
    std::vector<double> overshoot;
    for (int i = 0; i < repetitions; ++i) {
        const double start = ClockMs(CLOCK_MONOTONIC);
        c.wait();
        overshoot.push_back(ClockMs(CLOCK_MONOTONIC) - start - c.nominal_ms);
    }
    return overshoot;
}

// Runs each case on `threads` new threads at once, all of them starting it
// together, and prints a line per case; `cpus` are where the threads run.
Pass RunCases(const std::vector<Case>& cases, int repetitions, int threads,
              const std::vector<int>& cpus) {
    std::printf("%-16s %10s %10s %10s %6s %7s\n", "wait", "p50_ms", "p99_ms", "max_ms", "early",
                "cpu");
    std::vector<std::vector<double>> overshoot(cases.size());
    std::vector<double> cpu_ms(cases.size());
    std::int64_t margin_ns = 0;
    std::mutex mutex;
    std::barrier sync(threads + 1);
    std::vector<std::thread> waiters;
    for (int t = 0; t < threads; ++t) {
        waiters.emplace_back([&] {
            PinTo(cpus);
            PrepareWaitingThread();
            for (std::size_t i = 0; i < cases.size(); ++i) {
                sync.arrive_and_wait();
                const double cpu_start = ClockMs(CLOCK_THREAD_CPUTIME_ID);
                const std::vector<double> mine = Overshoots(cases[i], repetitions);
                const double cpu_used = ClockMs(CLOCK_THREAD_CPUTIME_ID) - cpu_start;
                {
                    std::lock_guard lock(mutex);
                    overshoot[i].insert(overshoot[i].end(), mine.begin(), mine.end());
                    cpu_ms[i] += cpu_used;
                }
                sync.arrive_and_wait();
            }
            std::lock_guard lock(mutex);
            margin_ns = std::max(margin_ns, SteadyClock::SpinMarginNs());
        });
    }
    Pass pass;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        sync.arrive_and_wait();
        const double wall_start = ClockMs(CLOCK_MONOTONIC);
        sync.arrive_and_wait();
        const double cpu_ratio = cpu_ms[i] / (ClockMs(CLOCK_MONOTONIC) - wall_start);
        const std::vector<double>& values = overshoot[i];
        const int early = static_cast<int>(
            std::count_if(values.begin(), values.end(), [](double over) { return over < 0; }));
        std::printf("%-16s %10.4f %10.4f %10.4f %6d %7.3f\n", cases[i].name.c_str(),
                    Percentile(values, 0.5), Percentile(values, 0.99), Percentile(values, 1.0),
                    early, cpu_ratio);
        pass.overshoot_ms.insert(pass.overshoot_ms.end(), values.begin(), values.end());
        pass.early += early;
    }
    for (std::thread& waiter : waiters)
        waiter.join();
    std::printf("spin_margin_us %.1f\n", static_cast<double>(margin_ns) / 1e3);
    return pass;
}

}  // namespace

int main(int argc, char** argv) {
    const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    const std::vector<int> cpus = AllowedCpus();
    const bool two_cores = cpus.size() >= 2;
    const std::vector<int> waiter_cpus = two_cores ? std::vector<int>{cpus[0]} : cpus;

    SteadyClock& clock = SteadyClock::Instance();
    const std::vector<Case> cases = {
        {"BusyWaitMs(1)", 1, [&] { clock.BusyWaitMs(1); }},
        {"BusyWaitMs(10)", 10, [&] { clock.BusyWaitMs(10); }},
        {"DelayMs(4)", txisp::platform::DelayDurationMs(4), [&] { clock.DelayMs(4); }},
        {"DelayMs(5)", txisp::platform::DelayDurationMs(5), [&] { clock.DelayMs(5); }},
        {"DelayMs(10)", txisp::platform::DelayDurationMs(10), [&] { clock.DelayMs(10); }},
    };

    std::printf("one thread\n");
    const Pass alone = RunCases(cases, repetitions, 1, waiter_cpus);

    std::printf("eight threads at once\n");
    const Pass eight = RunCases(cases, repetitions, 8, cpus);

    std::printf("one thread, another spinning on %s\n",
                two_cores ? "the other core" : "the same core");
    std::atomic<bool> stop{false};
    std::thread spinner([&] {
        PinTo(two_cores ? std::vector<int>{cpus[1]} : cpus);
        while (!stop.load(std::memory_order_relaxed)) {
        }
    });
    const Pass loaded = RunCases(cases, repetitions, 1, waiter_cpus);
    stop = true;
    spinner.join();

    const int early = alone.early + eight.early + loaded.early;
    std::printf("waits_ended_early %d\n", early);
    std::printf("wait_overshoot_p99_ms %.4f\n", Percentile(alone.overshoot_ms, 0.99));
    std::printf("wait_overshoot_eight_threads_p99_ms %.4f\n", Percentile(eight.overshoot_ms, 0.99));
    std::printf("wait_overshoot_loaded_p99_ms %.4f\n", Percentile(loaded.overshoot_ms, 0.99));
    return early == 0 ? 0 : 1;
}
