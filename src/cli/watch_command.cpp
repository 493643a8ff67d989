#include "cli/watch_command.h"

#include <fcntl.h>
#include <fmt/core.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <list>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/device_selection.h"
#include "app/station.h"
#include "cli/id_text.h"
#include "cli/json_output.h"
#include "cli/permission_hint.h"
#include "cli/program_session.h"
#include "cli/stop_signals.h"
#include "cli/unit_watch.h"
#include "firmware/chip_data.h"
#include "hid/usb_port.h"

namespace txisp::cli {
namespace {

// The bus is looked at again at every device event and at least this often:
// udev may hand a new node to the user a moment after it appears.
constexpr int kLookAgainMs = 250;

std::string IdentityText(const UnitMatch& match) {
    std::string text;
    for (const auto& [vid, pid] : match.Identities) {
        if (!text.empty()) text += " or ";
        text += fmt::format("{:04X}:{:04X}", vid, pid);
    }
    return text;
}

std::string SignalName(int signal) {
    if (signal == SIGINT) return "SIGINT";
    if (signal == SIGTERM) return "SIGTERM";
    return fmt::format("signal {}", signal);
}

struct UnitResult {
    int Number = 0;
    DeviceResult Device;
    std::optional<std::filesystem::path> TraceLog;
};

// A unit as its line and the summary give it: its number in the watch, then
// the device's keys as a run gives them.
nlohmann::ordered_json UnitJson(const UnitResult& unit) {
    nlohmann::ordered_json json{{"unit", unit.Number}};
    const nlohmann::ordered_json device = DeviceResultJson(unit.Device);
    for (const auto& [key, value] : device.items())
        json[key] = value;
    json["trace_log"] = unit.TraceLog ? nlohmann::ordered_json(unit.TraceLog->string())
                                      : nlohmann::ordered_json(nullptr);
    return json;
}

// Readable once a unit's worker has finished: the watch's wait includes it,
// so that a unit's line is written as soon as it ends.
class WakePipe {
public:
    WakePipe() {
        if (::pipe2(fds_, O_CLOEXEC | O_NONBLOCK) != 0) fds_[0] = fds_[1] = -1;
    }
    ~WakePipe() {
        for (const int fd : fds_)
            if (fd >= 0) ::close(fd);
    }
    WakePipe(const WakePipe&) = delete;
    WakePipe& operator=(const WakePipe&) = delete;

    int Fd() const { return fds_[0]; }
    void Wake() {
        const char byte = 1;
        if (fds_[1] >= 0) [[maybe_unused]]
            const ssize_t written = ::write(fds_[1], &byte, 1);
    }
    void Drain() {
        char bytes[64];
        while (fds_[0] >= 0 && ::read(fds_[0], bytes, sizeof bytes) > 0) {
        }
    }

private:
    int fds_[2] = {-1, -1};
};

// A stop signal goes to the watch's own thread: a unit's transfers are never
// interrupted by it. Threads the unit's run starts inherit the mask.
void KeepStopSignalsAway() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

// One unit being programmed while others are: a Station of its own whose
// search sees that unit's port and nothing else, on a thread of its own.
// The unit stays the port's it was started for whatever is plugged in there
// meanwhile; the run's held-open node keeps its transfers on that device.
struct UnitWorker {
    UnitSighting Unit;
    std::unique_ptr<SingleUnitBackend> Backend;
    std::thread Thread;
    // Set by the worker, read once Done.
    std::optional<CliError> Refused;
    SessionRun Run;
    std::string SuccessCount;
    std::string FailCount;
    std::atomic<bool> Done{false};
};

class Watch {
public:
    Watch(const ProgramRequest& request, hid::HidBackend& backend, platform::Clock& clock,
          Reporter& reporter)
        : request_(request),
          backend_(backend),
          clock_(clock),
          reporter_(reporter),
          shown_unit_(backend),
          // One interface per unit is ever listed, so the first is the one.
          session_(request, shown_unit_, clock, reporter, {{1}, false}),
          match_(UnitMatchFor(*ParseIdText(request.Vid), *ParseIdText(request.Pid),
                              firmware::FindChipFamily(request.Chip, 0))),
          ledger_(request.SettleMs),
          notifications_(backend.RegisterUsbNotification()),
          progress_(reporter, ::isatty(STDERR_FILENO) == 1),
          terminal_{capture_, progress_, questions_} {}

    ~Watch() { WaitForWorkers(); }

    ExitCode Run() {
        const std::int64_t started = clock_.NowMs();
        const app::LoadFileOutcome loaded = session_.Prepare();
        if (std::optional<CliError> refused = RefusalOf(loaded)) {
            return ReportFailure(reporter_, request_.Json, *refused);
        }
        for (const std::string& warning : WarningsOf(loaded))
            reporter_.Warning(warning);
        success_count_ = session_.SuccessCount();
        fail_count_ = session_.FailCount();
        if (!request_.Selection.Empty()) {
            reporter_.Note(
                fmt::format("only the selected units ({}) are watched; others are ignored",
                            app::SelectionText(request_.Selection)));
        }
        reporter_.Note(fmt::format(
            "watching for units ({}); each is programmed once{}, then unplug it and plug in the "
            "next; Ctrl-C ends the watch",
            IdentityText(match_), request_.Parallel ? ", as soon as it is plugged in" : ""));
        if (request_.Parallel) {
            RunSideBySide();
        } else {
            RunOneAtATime();
        }
        elapsed_ms_ = clock_.NowMs() - started;
        return Summarize();
    }

private:
    void RunOneAtATime() {
        bool announce_wait = true;
        while (!stop_.Requested() && !fatal_) {
            const BusView bus = LookAtBus(backend_, match_, request_.Selection);
            for (const std::string& unit : ledger_.Update(bus.Present, clock_.NowMs()))
                reporter_.Note(fmt::format("unit at {} taken away", unit));
            WarnRefused(bus.Refused);
            NoteIgnored(bus);
            const auto next = std::ranges::find_if(bus.Matching, [this](const UnitSighting& unit) {
                return !ledger_.IsHandled(unit.Key);
            });
            if (next != bus.Matching.end()) {
                ProgramUnit(*next);
                announce_wait = true;
                continue;
            }
            if (announce_wait) {
                reporter_.Note("waiting for a unit ...");
                announce_wait = false;
            }
            PauseUntilRemoval();
        }
    }

    void PauseUntilRemoval() {
        const std::optional<std::int64_t> removal = ledger_.NextRemovalInMs(clock_.NowMs());
        Pause(static_cast<int>(
            std::clamp<std::int64_t>(removal.value_or(kLookAgainMs), 1, kLookAgainMs)));
    }

    // Every new unit gets a worker at once; a unit's lines are written as it
    // ends, from this thread only. A unit being programmed is not in the
    // ledger until it ends, so that a run that takes it off the bus for a
    // while (a mode switch) never makes it look like a new unit.
    void RunSideBySide() {
        bool announce_wait = true;
        while (!stop_.Requested() && !fatal_) {
            if (CollectFinished()) announce_wait = true;
            if (stop_.Requested() || fatal_) break;
            const BusView bus = LookAtBus(backend_, match_, request_.Selection);
            for (const std::string& unit : ledger_.Update(bus.Present, clock_.NowMs()))
                Say(fmt::format("unit at {} taken away", unit));
            WarnRefused(bus.Refused);
            NoteIgnored(bus);
            for (const UnitSighting& unit : bus.Matching) {
                if (ledger_.IsHandled(unit.Key) || Running(unit.Key)) continue;
                StartWorker(unit);
                announce_wait = true;
            }
            if (announce_wait && workers_.empty()) {
                Say("waiting for a unit ...");
                announce_wait = false;
            }
            PauseUntilRemoval();
        }
        WaitForWorkers();
    }

    bool Running(const std::string& key) const {
        return std::ranges::any_of(workers_, [&key](const std::unique_ptr<UnitWorker>& worker) {
            return worker->Unit.Key == key;
        });
    }

    void StartWorker(const UnitSighting& unit) {
        Say(fmt::format("unit at {}: programming", unit.PhysicalPath));
        auto worker = std::make_unique<UnitWorker>();
        worker->Unit = unit;
        worker->Backend = std::make_unique<SingleUnitBackend>(backend_);
        worker->Backend->Show(unit.Key);
        UnitWorker& running = *worker;
        running.Thread = std::thread([this, &running] {
            KeepStopSignalsAway();
            // Made, used and ended on this thread: a Station's device table
            // belongs to the thread that made it.
            ProgramSession session(request_, *running.Backend, clock_, reporter_,
                                   DeviceChoice{{1}, false},
                                   UnitSessionOf{terminal_, "unit at " + UnitName(running.Unit)});
            const app::LoadFileOutcome loaded = session.Prepare();
            running.Refused = RefusalOf(loaded);
            if (!running.Refused) running.Run = session.RunOnce();
            running.SuccessCount = session.SuccessCount();
            running.FailCount = session.FailCount();
            running.Done.store(true, std::memory_order_release);
            wake_.Wake();
        });
        workers_.push_back(std::move(worker));
    }

    static std::string UnitName(const UnitSighting& unit) {
        return unit.Key.empty() ? unit.PhysicalPath : unit.Key;
    }

    // Ends the units whose workers are done; true when any was.
    bool CollectFinished() {
        bool any = false;
        for (auto it = workers_.begin(); it != workers_.end();) {
            UnitWorker& worker = **it;
            if (!worker.Done.load(std::memory_order_acquire)) {
                ++it;
                continue;
            }
            worker.Thread.join();
            any = true;
            ledger_.MarkHandled(worker.Unit.Key);
            if (worker.Refused) {
                // The firmware file or the settings went bad since the watch
                // began: every unit would meet the same refusal.
                if (!fatal_) {
                    fatal_ = *worker.Refused;
                    SayError(fatal_->Message);
                }
            } else {
                success_count_ = worker.SuccessCount;
                fail_count_ = worker.FailCount;
                EndUnit(worker.Unit, worker.Run);
            }
            it = workers_.erase(it);
        }
        return any;
    }

    // A stop or a refusal ends the watch once every unit being programmed
    // has ended: a half-programmed unit would be worse than a short wait.
    void WaitForWorkers() {
        while (!workers_.empty()) {
            if (!CollectFinished()) Pause(kLookAgainMs);
        }
    }

    void ProgramUnit(const UnitSighting& unit) {
        // A unit's number is given when it ends: one passed over gets none.
        Say(fmt::format("unit at {}: programming", unit.PhysicalPath));
        shown_unit_.Show(unit.Key);
        SessionRun run = session_.RunOnce();
        shown_unit_.Show(std::nullopt);
        ledger_.MarkHandled(unit.Key);
        success_count_ = session_.SuccessCount();
        fail_count_ = session_.FailCount();
        EndUnit(unit, run);
    }

    void EndUnit(const UnitSighting& unit, SessionRun& run) {
        if (!run.Started()) {
            if (WatchStepAfter(run.Start) == WatchStep::Stop) {
                if (!run.Refused.AlreadyShown) SayError(run.Refused.Error.Message);
                if (!fatal_) fatal_ = run.Refused.Error;
                return;
            }
            // One line says what went wrong and that the unit was passed over;
            // it is taken again once it is plugged in again.
            ++passed_over_;
            SayFailure(fmt::format("unit at {} was not programmed: {}", unit.PhysicalPath,
                                   run.Refused.Error.Message));
            if (request_.Json) {
                PrintJson(reporter_, {
                                         {"event", "passed_over"},
                                         {"device_path", unit.Path},
                                         {"port", TextOrNull(hid::UsbPortOf(unit.PhysicalPath))},
                                         {"location", unit.PhysicalPath},
                                         {"cause", PassedOverCause(run.Start)},
                                         {"error", run.Refused.Error.Message},
                                     });
            }
            return;
        }
        if (run.Devices.empty()) {
            // The run ended before it reached the device.
            DeviceResult missing;
            missing.Outcome.Device = {
                1, unit.Path, unit.PhysicalPath, hid::UsbPortOf(unit.PhysicalPath), {}};
            missing.Outcome.Failure = engine::DeviceFailure{"the run did not reach the device",
                                                            engine::FailureStep::DeviceSelection};
            run.Devices.push_back(std::move(missing));
        }
        for (DeviceResult& device : run.Devices) {
            const bool success = device.Outcome.Success;
            units_.push_back(
                {static_cast<int>(units_.size()) + 1, std::move(device), run.Report().TraceLog});
            const std::string text = fmt::format("unit {}: {} at {}", units_.back().Number,
                                                 success ? "success" : "failure", UnitName(unit));
            if (success) {
                Say(text);
            } else {
                SayFailure(text);
            }
            // Written as each unit ends, so that a line controller can act on
            // it while the watch goes on.
            if (request_.Json) {
                nlohmann::ordered_json line{{"event", "unit"}};
                const nlohmann::ordered_json unit_json = UnitJson(units_.back());
                for (const auto& [key, value] : unit_json.items())
                    line[key] = value;
                PrintJson(reporter_, line);
            }
        }
        if (WatchStepAfter(run.End) == WatchStep::Stop && !fatal_) {
            fatal_ = CliError{ExitCode::RunFailed,
                              "the rolling code could not be moved on; the watch stops so that "
                              "no two units get the same value"};
            SayError(fatal_->Message);
        }
    }

    // The watch's own lines, past the progress line units share.
    void Say(const std::string& text) {
        progress_.Print([&] { reporter_.Note(text); });
    }
    void SayFailure(const std::string& text) {
        progress_.Print([&] { reporter_.Failure(text); });
    }
    void SayError(const std::string& text) {
        progress_.Print([&] { reporter_.Error(text); });
    }

    void Pause(int ms) {
        std::vector<pollfd> descriptors;
        if (stop_.Fd() >= 0) descriptors.push_back({stop_.Fd(), POLLIN, 0});
        if (wake_.Fd() >= 0) descriptors.push_back({wake_.Fd(), POLLIN, 0});
        const int notification_fd = notifications_ ? notifications_->PollFd() : -1;
        if (notification_fd >= 0) descriptors.push_back({notification_fd, POLLIN, 0});
        ::poll(descriptors.data(), descriptors.size(), ms);
        wake_.Drain();
        if (notifications_) notifications_->ReadEvents();
    }

    // Once per unit while it stays plugged in; one plugged in there again
    // is told of again.
    void NoteIgnored(const BusView& bus) {
        std::erase_if(ignored_,
                      [&bus](const std::string& key) { return !bus.Present.contains(key); });
        for (const UnitSighting& unit : bus.NotSelected) {
            if (!ignored_.insert(unit.Key).second) continue;
            Say(fmt::format("unit at {} ignored: not selected by --port or --serial",
                            unit.PhysicalPath.empty() ? unit.Path : unit.PhysicalPath));
        }
    }

    void WarnRefused(const std::vector<std::string>& nodes) {
        std::vector<std::string> fresh;
        for (const std::string& node : nodes) {
            if (refused_.insert(node).second) fresh.push_back(node);
        }
        if (!fresh.empty()) progress_.Print([&] { reporter_.Warning(PermissionHint(fresh)); });
    }

    ExitCode ExitCodeOf(int failed) const {
        if (fatal_) return fatal_->Code;
        if (failed > 0) return ExitCode::RunFailed;
        if (units_.empty() && !refused_.empty()) return ExitCode::Permission;
        return ExitCode::Success;
    }

    ExitCode Summarize() {
        int succeeded = 0;
        std::optional<std::string> rolling_value;
        for (const UnitResult& unit : units_) {
            if (!unit.Device.Outcome.Success) continue;
            ++succeeded;
            if (unit.Device.Outcome.RollingValue) rolling_value = unit.Device.Outcome.RollingValue;
        }
        const int failed = static_cast<int>(units_.size()) - succeeded;
        const ExitCode code = ExitCodeOf(failed);
        PrintSummaryText(succeeded, failed, rolling_value);
        if (request_.Json) PrintSummaryJson(succeeded, failed, rolling_value, code);
        return code;
    }

    void PrintSummaryText(int succeeded, int failed,
                          const std::optional<std::string>& rolling_value) {
        std::string text =
            fmt::format("watch ended after {:.1f} s: {} unit{} programmed, {} succeeded, {} failed",
                        static_cast<double>(elapsed_ms_) / 1000.0, units_.size(),
                        units_.size() == 1 ? "" : "s", succeeded, failed);
        if (passed_over_ > 0) text += fmt::format(", {} passed over", passed_over_);
        if (rolling_value) text += fmt::format("; rolling value last used {}", *rolling_value);
        reporter_.Note(text);
        for (const UnitResult& unit : units_) {
            const engine::DeviceOutcome& outcome = unit.Device.Outcome;
            reporter_.Note(
                fmt::format("  unit {} at {}: {}", unit.Number, outcome.Device.Location,
                            outcome.Success ? "success" : "failure: " + outcome.FailureText()));
        }
        reporter_.Note(fmt::format("counters: success {}, fail {}", success_count_, fail_count_));
    }

    void PrintSummaryJson(int succeeded, int failed,
                          const std::optional<std::string>& rolling_value, ExitCode code) {
        nlohmann::ordered_json units = nlohmann::ordered_json::array();
        for (const UnitResult& unit : units_)
            units.push_back(UnitJson(unit));
        nlohmann::ordered_json document{
            {"chip", request_.Chip},      {"firmware_file", request_.File.string()},
            {"units", std::move(units)},  {"units_programmed", units_.size()},
            {"succeeded", succeeded},     {"failed", failed},
            {"duration_ms", elapsed_ms_}, {"success_count", success_count_},
            {"fail_count", fail_count_},  {"passed_over", passed_over_},
        };
        if (rolling_value) document["rolling_value"] = *rolling_value;
        if (stop_.Requested()) document["stopped_by"] = SignalName(stop_.FirstSignal());
        if (fatal_) document["error"] = fatal_->Message;
        PrintEndingJson(reporter_, code, document);
    }

    const ProgramRequest& request_;
    hid::HidBackend& backend_;
    platform::Clock& clock_;
    Reporter& reporter_;
    StopSignals stop_;
    SingleUnitBackend shown_unit_;
    ProgramSession session_;
    UnitMatch match_;
    UnitLedger ledger_;
    std::unique_ptr<hid::DeviceNotifications> notifications_;
    std::vector<UnitResult> units_;
    // Units whose run did not start (the store away, the unit gone, ...).
    int passed_over_ = 0;
    std::set<std::string> refused_;
    std::set<std::string> ignored_;
    std::optional<CliError> fatal_;
    std::int64_t elapsed_ms_ = 0;
    // The counters as the unit that ended last left them.
    std::string success_count_;
    std::string fail_count_;

    // Units programmed side by side share one trace capture (each unit's
    // lines are its own threads'), one progress line and one question at a
    // time.
    TraceCapture capture_;
    ProgressDisplay progress_;
    std::mutex questions_;
    SharedTerminal terminal_;
    WakePipe wake_;
    std::list<std::unique_ptr<UnitWorker>> workers_;
};

}  // namespace

std::optional<CliError> CheckWatchRequest(const ProgramRequest& request) {
    if (!request.Watch) return std::nullopt;
    if (!request.Devices.empty() || request.All) {
        return CliError{ExitCode::Usage,
                        "--watch programs every unit plugged in, each in a run of its own; "
                        "--device and --all do not go with it"};
    }
    if (request.WaitSeconds) {
        return CliError{ExitCode::Usage,
                        "--watch waits for units until stopped; --wait does "
                        "not go with it"};
    }
    if (request.SettleMs < 0) return CliError{ExitCode::Usage, "--settle must not be negative"};
    const bool tx5_kind = !firmware::IsTx64Kind(firmware::FindChipFamily(request.Chip, 0));
    if (tx5_kind && !request.Yes && ::isatty(STDIN_FILENO) != 1) {
        // A question nobody sees is answered No, and every unit whose
        // crystal setting differs would fail on a line left unattended.
        return CliError{ExitCode::Usage,
                        "--watch with a chip of the TX5 kind may ask the crystal question, and "
                        "standard input is not a terminal to ask it on: give --yes, or run it "
                        "on a terminal"};
    }
    return std::nullopt;
}

ExitCode RunWatch(const ProgramRequest& request, hid::HidBackend& backend, platform::Clock& clock,
                  Reporter& reporter) {
    Watch watch(request, backend, clock, reporter);
    return watch.Run();
}

}  // namespace txisp::cli
