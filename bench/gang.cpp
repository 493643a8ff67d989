// What programming several devices at once costs over programming one.
//
// N = 1, 2, 4 and 8 simulated devices of chip family 0 (TX5K3317, 8-byte
// blocks) and family 9 (TX64K36x, 64-byte blocks), each taking 1 ms per
// transfer as a real USB control transfer does, programmed with the sample
// firmware on the real clock by one parallel run (RunParams::Parallel, the
// same path for every N). Per case it prints the run's wall time, from the
// start of the run to its end report, its ratio to the same family's run of
// one device, and the process's CPU time (simulator included) over the wall
// time:
//
//   gang 0 8 wall_ms 5321.0 ratio 1.012 cpu_ratio 0.093
//
// and, on stderr, where that CPU time went: in the program or in the kernel,
// and on each device's thread (its protocol, its waits and its simulated
// device) or the run's own thread.
// The last line is the largest ratio of all cases:  gang_ratio_max <value>
// With repetitions each case runs that many times and its fastest run is
// shown, so that another program's use of the processors does not pass for
// the tool's.
//
// Usage: bench_gang [repetitions] [examples folder]
//        (defaults: 1, the source tree's examples/sim)

#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/program_worker.h"
#include "firmware/chip_data.h"
#include "firmware/tx5_file.h"
#include "firmware/tx64_file.h"
#include "hid/hid_device_table.h"
#include "platform/clock.h"
#include "platform/timer_slack.h"
#include "sim/scenario.h"
#include "sim/sim_bus.h"
#include "timing.h"

namespace {

using namespace txisp;
using bench::ClockMs;

// The process's user and system CPU time so far, in milliseconds.
std::pair<double, double> UserSystemMs() {
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    auto ms = [](const struct timeval& time) {
        return static_cast<double>(time.tv_sec) * 1e3 + static_cast<double>(time.tv_usec) / 1e3;
    };
    return {ms(usage.ru_utime), ms(usage.ru_stime)};
}

// Notes the end report's time and each device thread's CPU time as the
// device ends: OnDeviceFinished is called on the device's own thread.
class TimingObserver final : public engine::RunObserver {
public:
    void OnProgress(int) override {}
    void OnStep(int) override {}
    void OnTrace(std::string_view) override {}
    void OnDeviceFinished(const engine::DeviceOutcome&) override {
        const double cpu = ClockMs(CLOCK_THREAD_CPUTIME_ID);
        std::lock_guard lock(mutex_);
        device_cpu_ms_.push_back(cpu);
    }
    void OnRunFinished(const engine::RunReport&) override { end_ms_ = ClockMs(CLOCK_MONOTONIC); }

    double EndMs() const { return end_ms_; }
    std::vector<double> DeviceCpuMs() const {
        std::lock_guard lock(mutex_);
        return device_cpu_ms_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<double> device_cpu_ms_;
    double end_ms_ = 0;
};

class YesPrompts final : public platform::Prompts {
public:
    void ShowMessage(std::string_view, std::string_view) override {}
    bool AskYesNo(std::string_view, std::string_view) override { return true; }
};

struct Example {
    const char* Chip;
    firmware::ChipFamily Family;
};

constexpr Example kExamples[] = {{"TX5K3317", 0}, {"TX64K36x", 9}};
constexpr int kGangSizes[] = {1, 2, 4, 8};
// A full-speed USB control transfer's time on the bus and in the device.
constexpr int kLatencyMs = 1;

bool LoadImage(const sim::SimDeviceConfig& device, firmware::ChipFamily family,
               firmware::FirmwareImage& image) {
    if (firmware::IsTx64Kind(family))
        return firmware::LoadHexBinFile(device.Firmware, family, image).Outcome.ok();
    return firmware::ReadTx5Image(device.Firmware, image).ok();
}

struct Measurement {
    double WallMs = 0;
    double CpuMs = 0;
    double RunThreadCpuMs = 0;  // the thread that started the run
    double DeviceCpuMs = 0;     // the devices' threads together
    double UserMs = 0;          // in the program
    double SystemMs = 0;        // in the kernel on its behalf
    double CpuRatio() const { return CpuMs / WallMs; }
};

// Programs `count` fresh devices of the example's kind in one parallel run;
// nullopt (and why on stderr) when the run fails.
std::optional<Measurement> ProgramGang(const Example& example, sim::SimDeviceConfig device,
                                       int count) {
    platform::SteadyClock& clock = platform::SteadyClock::Instance();
    sim::SimBus bus(clock);
    device.Faults.LatencyMs = kLatencyMs;
    for (int i = 0; i < count; ++i) {
        if (!bus.Plug(device)) return std::nullopt;
    }
    hid::HidDeviceTable table(bus);
    table.SetReportBlockSize(static_cast<int>(firmware::ReportBlockSize(example.Family)));
    if (!table.OpenHidDevice(device.Vid, device.Pid) || table.GetDeviceCount() != count) {
        std::fprintf(stderr, "family %d: %d devices plugged, %d found\n", example.Family, count,
                     table.GetDeviceCount());
        return std::nullopt;
    }
    static firmware::FirmwareImage image;
    if (!LoadImage(device, example.Family, image)) {
        std::fprintf(stderr, "%s: firmware not loaded\n", device.Firmware.c_str());
        return std::nullopt;
    }

    engine::RunParams params;
    params.DeviceMask = (1 << count) - 1;
    params.Family = example.Family;
    params.Timing = engine::IspTimingFor(example.Family);
    params.Vid = device.Vid;
    params.Pid = device.Pid;
    params.Password = device.Password;
    params.ChipName = example.Chip;
    params.Parallel = true;
    TimingObserver observer;
    YesPrompts prompts;

    const double wall_start = ClockMs(CLOCK_MONOTONIC);
    const double cpu_start = ClockMs(CLOCK_PROCESS_CPUTIME_ID);
    const double thread_start = ClockMs(CLOCK_THREAD_CPUTIME_ID);
    const auto [user_start, system_start] = UserSystemMs();
    const engine::RunReport report =
        engine::ProgramWorker(params, {table, clock, image, observer, prompts, std::nullopt});
    Measurement m;
    m.CpuMs = ClockMs(CLOCK_PROCESS_CPUTIME_ID) - cpu_start;
    m.RunThreadCpuMs = ClockMs(CLOCK_THREAD_CPUTIME_ID) - thread_start;
    const auto [user_end, system_end] = UserSystemMs();
    m.UserMs = user_end - user_start;
    m.SystemMs = system_end - system_start;
    m.WallMs = observer.EndMs() - wall_start;
    for (double device_cpu : observer.DeviceCpuMs())
        m.DeviceCpuMs += device_cpu;
    if (report.Result != engine::kRunSucceeded || report.Devices.size() != std::size_t(count)) {
        for (const engine::DeviceOutcome& outcome : report.Devices) {
            if (!outcome.Success)
                std::fprintf(stderr, "family %d, %d devices: device %d failed: %s\n",
                             example.Family, count, outcome.Device.DeviceNumber,
                             outcome.FailureText().c_str());
        }
        return std::nullopt;
    }
    return m;
}

}  // namespace

int main(int argc, char** argv) {
    // The devices' threads inherit this thread's timer slack: lowered, their
    // waits wake up within microseconds of their deadline instead of up to
    // the default 50 us after it, which the clock's waits would spin.
    if (Status lowered = platform::LowerTimerSlack(); !lowered)
        std::fprintf(stderr, "%s\n", lowered.message().c_str());
    const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1;
    const std::filesystem::path examples =
        argc > 2 ? std::filesystem::path(argv[2])
                 : std::filesystem::path(TXISP_SOURCE_DIR) / "examples" / "sim";
    double ratio_max = 0;
    for (const Example& example : kExamples) {
        const auto file = examples / (std::string(example.Chip) + ".json");
        const Result<sim::Scenario> scenario = sim::LoadScenario(file);
        if (!scenario || scenario->Devices.empty()) {
            std::fprintf(stderr, "%s: %s\n", file.c_str(),
                         scenario ? "no device" : scenario.error().c_str());
            return 1;
        }
        double single_wall_ms = 0;
        for (const int count : kGangSizes) {
            std::optional<Measurement> best;
            for (int i = 0; i < repetitions; ++i) {
                const std::optional<Measurement> m =
                    ProgramGang(example, scenario->Devices.front(), count);
                if (!m) return 1;
                if (!best || m->WallMs < best->WallMs) best = m;
            }
            if (count == 1) single_wall_ms = best->WallMs;
            const double ratio = best->WallMs / single_wall_ms;
            ratio_max = std::max(ratio_max, ratio);
            std::printf("gang %d %d wall_ms %.1f ratio %.3f cpu_ratio %.3f\n", example.Family,
                        count, best->WallMs, ratio, best->CpuRatio());
            std::fprintf(stderr,
                         "  cpu_ms %.1f (user %.1f, system %.1f): device threads %.1f (%.1f "
                         "each), run thread %.1f, other %.1f\n",
                         best->CpuMs, best->UserMs, best->SystemMs, best->DeviceCpuMs,
                         best->DeviceCpuMs / count, best->RunThreadCpuMs,
                         best->CpuMs - best->DeviceCpuMs - best->RunThreadCpuMs);
            std::fflush(stdout);
        }
    }
    std::printf("gang_ratio_max %.3f\n", ratio_max);
    return 0;
}
