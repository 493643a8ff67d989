#include "platform/clock.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/prctl.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/timer_slack.h"

namespace txisp::platform {
namespace {

TEST(VirtualClock, RecordsEveryWaitAndAdvancesByItsNominalDuration) {
    VirtualClock clock(1000);
    clock.DelayMs(4);  // pure spin: 4 ms
    clock.DelayMs(5);  // sleep 5 then spin 5: 10 ms
    clock.BusyWaitMs(500);
    clock.Advance(3);    // time spent elsewhere: not a wait
    clock.DelayMs(150);  // 300 ms

    EXPECT_EQ(clock.NowMs(), 1000 + 4 + 10 + 500 + 3 + 300);
    const std::vector<RecordedWait> expected = {
        {WaitKind::Delay, 4, 1000},
        {WaitKind::Delay, 5, 1004},
        {WaitKind::Busy, 500, 1014},
        {WaitKind::Delay, 150, 1517},
    };
    EXPECT_EQ(clock.Waits(), expected);

    clock.ClearWaits();
    EXPECT_TRUE(clock.Waits().empty());
    EXPECT_EQ(clock.NowMs(), 1817);
}

TEST(VirtualClock, WaitsFromSeveralThreadsAreAllRecorded) {
    VirtualClock clock;
    std::thread worker([&] {
        for (int i = 0; i < 1000; ++i)
            clock.BusyWaitMs(1);
    });
    for (int i = 0; i < 1000; ++i)
        clock.DelayMs(5);
    worker.join();
    EXPECT_EQ(clock.Waits().size(), 2000u);
    EXPECT_EQ(clock.NowMs(), 1000 * 1 + 1000 * 10);
}

// How little the real clock's waits overshoot is measured by
// bench_wait_overshoot; the tests assert only that none ends early.

struct WaitCase {
    const char* Name;
    void (SteadyClock::*Wait)(std::uint32_t);
    std::uint32_t Ms;
    std::uint32_t NominalMs;
};

std::vector<WaitCase> WaitTable() {
    std::vector<WaitCase> table;
    for (const std::uint32_t ms : {0u, 1u, 4u, 5u, 20u}) {
        table.push_back({"BusyWaitMs", &SteadyClock::BusyWaitMs, ms, ms});
        table.push_back({"DelayMs", &SteadyClock::DelayMs, ms, DelayDurationMs(ms)});
        table.push_back({"SleepMs", &SteadyClock::SleepMs, ms, ms});
    }
    return table;
}

// The wait's length when it ended early, else nullopt.
std::optional<std::chrono::nanoseconds> EarlyBy(const WaitCase& c) {
    const auto start = std::chrono::steady_clock::now();
    (SteadyClock::Instance().*c.Wait)(c.Ms);
    const auto waited = std::chrono::steady_clock::now() - start;
    if (waited >= std::chrono::milliseconds(c.NominalMs)) return std::nullopt;
    return waited;
}

std::string Describe(const WaitCase& c, std::chrono::nanoseconds waited) {
    return std::string(c.Name) + "(" + std::to_string(c.Ms) + ") lasted " +
           std::to_string(waited.count()) + " ns of " + std::to_string(c.NominalMs) + " ms";
}

TEST(SteadyClock, NoWaitEndsBeforeItsNominalTimeOnSeveralThreadsAtOnce) {
    // Each thread learns its own spin margin, from its own timer slack: half
    // of them lower it as the programming threads do, and every thread starts
    // the table at another place, so all kinds of waits overlap.
    constexpr int kThreads = 4;
    constexpr int kRounds = 3;
    const std::vector<WaitCase> table = WaitTable();
    std::mutex mutex;
    std::vector<std::string> early;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            if (t % 2 == 0) {
                ASSERT_TRUE(LowerTimerSlack());
            }
            for (std::size_t i = 0; i < kRounds * table.size(); ++i) {
                const WaitCase& c = table[(i + static_cast<std::size_t>(t) * 4) % table.size()];
                if (const auto waited = EarlyBy(c)) {
                    std::lock_guard lock(mutex);
                    early.push_back(Describe(c, *waited));
                }
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(early, std::vector<std::string>{});
}

std::atomic<int> signals_caught{0};

void CountSignal(int) {
    signals_caught.fetch_add(1);
}

TEST(SteadyClock, SignalsDoNotCutAWaitShort) {
    // A sleep a signal handler interrupts returns early with EINTR, whatever
    // SA_RESTART says; each wait must go back to sleep, or spin the rest.
    struct sigaction action {};
    action.sa_handler = CountSignal;
    sigemptyset(&action.sa_mask);
    struct sigaction previous {};
    ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);

    for (const WaitCase& c : WaitTable()) {
        if (c.Ms < 5) continue;
        SCOPED_TRACE(std::string(c.Name) + "(" + std::to_string(c.Ms) + ")");
        signals_caught = 0;
        std::atomic<bool> done{false};
        std::optional<std::chrono::nanoseconds> early;
        std::thread waiter([&] {
            early = EarlyBy(c);
            done = true;
        });
        while (!done) {
            pthread_kill(waiter.native_handle(), SIGUSR1);
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        waiter.join();
        EXPECT_GT(signals_caught.load(), 0);
        if (early) ADD_FAILURE() << Describe(c, *early);
    }
    sigaction(SIGUSR1, &previous, nullptr);
}

TEST(LowerTimerSlack, SetsTheCallingThreadsSlack) {
    std::thread([] {
        ASSERT_EQ(prctl(PR_SET_TIMERSLACK, 50'000ul, 0, 0, 0), 0);
        ASSERT_TRUE(LowerTimerSlack());
        EXPECT_EQ(static_cast<std::uint64_t>(prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0)),
                  kLoweredTimerSlackNs);
    }).join();
}

}  // namespace
}  // namespace txisp::platform
