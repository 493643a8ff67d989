#include "cli/watch_command.h"

#include <fmt/core.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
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
          session_(request, shown_unit_, clock, reporter, {1, false}),
          match_(UnitMatchFor(*ParseIdText(request.Vid), *ParseIdText(request.Pid),
                              firmware::FindChipFamily(request.Chip, 0))),
          ledger_(request.SettleMs),
          notifications_(backend.RegisterUsbNotification()) {}

    ExitCode Run() {
        const std::int64_t started = clock_.NowMs();
        const app::LoadFileOutcome loaded = session_.Prepare();
        if (std::optional<CliError> refused = RefusalOf(loaded)) {
            return ReportFailure(reporter_, request_.Json, *refused);
        }
        for (const std::string& warning : WarningsOf(loaded))
            reporter_.Warning(warning);
        if (!request_.Selection.Empty()) {
            reporter_.Note(
                fmt::format("only the selected units ({}) are watched; others are ignored",
                            app::SelectionText(request_.Selection)));
        }
        reporter_.Note(fmt::format(
            "watching for units ({}); each is programmed once, then unplug it and plug in the "
            "next; Ctrl-C ends the watch",
            IdentityText(match_)));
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
            const std::optional<std::int64_t> removal = ledger_.NextRemovalInMs(clock_.NowMs());
            Pause(static_cast<int>(
                std::clamp<std::int64_t>(removal.value_or(kLookAgainMs), 1, kLookAgainMs)));
        }
        elapsed_ms_ = clock_.NowMs() - started;
        return Summarize();
    }

private:
    void ProgramUnit(const UnitSighting& unit) {
        const int number = static_cast<int>(units_.size()) + 1;
        reporter_.Note(fmt::format("unit {} at {}: programming", number, unit.PhysicalPath));
        shown_unit_.Show(unit.Key);
        SessionRun run = session_.RunOnce();
        shown_unit_.Show(std::nullopt);
        ledger_.MarkHandled(unit.Key);
        if (!run.Started()) {
            if (WatchStepAfter(run.Start) == WatchStep::Stop) {
                if (!run.Refused.AlreadyShown) reporter_.Error(run.Refused.Error.Message);
                fatal_ = run.Refused.Error;
                return;
            }
            // One line says what went wrong and that the unit was passed over.
            reporter_.Failure(fmt::format("unit at {} was not programmed: {}", unit.PhysicalPath,
                                          run.Refused.Error.Message));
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
            const std::string text =
                fmt::format("unit {}: {}", units_.back().Number, success ? "success" : "failure");
            if (success) {
                reporter_.Note(text);
            } else {
                reporter_.Failure(text);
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
        if (WatchStepAfter(run.End) == WatchStep::Stop) {
            fatal_ = CliError{ExitCode::RunFailed,
                              "the rolling code could not be moved on; the watch stops so that "
                              "no two units get the same value"};
            reporter_.Error(fatal_->Message);
        }
    }

    void Pause(int ms) {
        std::vector<pollfd> descriptors;
        if (stop_.Fd() >= 0) descriptors.push_back({stop_.Fd(), POLLIN, 0});
        const int notification_fd = notifications_ ? notifications_->PollFd() : -1;
        if (notification_fd >= 0) descriptors.push_back({notification_fd, POLLIN, 0});
        ::poll(descriptors.data(), descriptors.size(), ms);
        if (notifications_) notifications_->ReadEvents();
    }

    // Once per unit while it stays plugged in; one plugged in there again
    // is told of again.
    void NoteIgnored(const BusView& bus) {
        std::erase_if(ignored_,
                      [&bus](const std::string& key) { return !bus.Present.contains(key); });
        for (const UnitSighting& unit : bus.NotSelected) {
            if (!ignored_.insert(unit.Key).second) continue;
            reporter_.Note(fmt::format("unit at {} ignored: not selected by --port or --serial",
                                       unit.PhysicalPath.empty() ? unit.Path : unit.PhysicalPath));
        }
    }

    void WarnRefused(const std::vector<std::string>& nodes) {
        std::vector<std::string> fresh;
        for (const std::string& node : nodes) {
            if (refused_.insert(node).second) fresh.push_back(node);
        }
        if (!fresh.empty()) reporter_.Warning(PermissionHint(fresh));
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
        if (rolling_value) text += fmt::format("; rolling value last used {}", *rolling_value);
        reporter_.Note(text);
        for (const UnitResult& unit : units_) {
            const engine::DeviceOutcome& outcome = unit.Device.Outcome;
            reporter_.Note(
                fmt::format("  unit {} at {}: {}", unit.Number, outcome.Device.Location,
                            outcome.Success ? "success" : "failure: " + outcome.FailureText()));
        }
        reporter_.Note(fmt::format("counters: success {}, fail {}", session_.SuccessCount(),
                                   session_.FailCount()));
    }

    void PrintSummaryJson(int succeeded, int failed,
                          const std::optional<std::string>& rolling_value, ExitCode code) {
        nlohmann::ordered_json units = nlohmann::ordered_json::array();
        for (const UnitResult& unit : units_)
            units.push_back(UnitJson(unit));
        nlohmann::ordered_json document{
            {"chip", request_.Chip},
            {"firmware_file", request_.File.string()},
            {"units", std::move(units)},
            {"units_programmed", units_.size()},
            {"succeeded", succeeded},
            {"failed", failed},
            {"duration_ms", elapsed_ms_},
            {"success_count", session_.SuccessCount()},
            {"fail_count", session_.FailCount()},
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
    std::set<std::string> refused_;
    std::set<std::string> ignored_;
    std::optional<CliError> fatal_;
    std::int64_t elapsed_ms_ = 0;
};

}  // namespace

std::optional<CliError> CheckWatchRequest(const ProgramRequest& request) {
    if (!request.Watch) return std::nullopt;
    if (request.Device || request.All) {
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
