/*
 * Carries out `txisp program`. RunProgram first refuses a watch request that CheckWatchRequest
 * rejects, a chip name with no family and a --rolling path that is not the settings file beside
 * the firmware, then hands the request to RunWatch or to RunOnce. RunOnce builds one
 * ProgramSession, calls Prepare, optionally waits for a device, then makes one Start and turns the
 * resulting SessionRun into warnings, an exit code and, with --json, one ending document. Every
 * refusal goes through ReportFailure with the request's Json flag, so text and JSON modes end the
 * same way.
 */
#include "cli/program_command.h"

#include <fmt/core.h>

#include <nlohmann/json.hpp>

#include "app/device_search.h"
#include "cli/device_wait.h"
#include "cli/id_text.h"
#include "cli/info_command.h"
#include "cli/json_output.h"
#include "cli/program_session.h"
#include "cli/watch_command.h"
#include "engine/run_params.h"
#include "firmware/rolling_settings_file.h"
#include "platform/files.h"

namespace txisp::cli {
namespace {

constexpr const char* kWindowProgramName = "txisp-gui";

// Without --rolling there is nothing to check. Existence is tested first so that a missing file
// gets its own message rather than the one about where the file belongs.
Status CheckRollingFile(const ProgramRequest& request) {
    if (!request.Rolling) return Status::Ok();
    const std::filesystem::path expected = firmware::RollingSettingsFileFor(request.File);
    std::error_code error;
    if (!std::filesystem::exists(*request.Rolling, error)) {
        return Status::Fail(fmt::format("--rolling {}: no such file", request.Rolling->string()));
    }
    // equivalent compares the files themselves, so a relative or differently spelled path to the
    // expected file passes.
    if (!std::filesystem::equivalent(*request.Rolling, expected, error)) {
        return Status::Fail(fmt::format(
            "--rolling {}: the rolling code of {} is kept in {}, beside the firmware file",
            request.Rolling->string(), request.File.string(), expected.string()));
    }
    return Status::Ok();
}

// The rolling_value reported is the one from the last device in run.Devices that carries one.
// success_count and fail_count are the window's counter texts, so they are strings.
void PrintRunJson(const ProgramRequest& request, const SessionRun& run,
                  const ProgramSession& session, Reporter& reporter) {
    const engine::RunReport& report = run.Report();
    const bool succeeded = report.Result != engine::kRunFailed;
    nlohmann::ordered_json devices = nlohmann::ordered_json::array();
    std::optional<std::string> rolling_value;
    for (const DeviceResult& device : run.Devices) {
        devices.push_back(DeviceResultJson(device));
        if (device.Outcome.RollingValue) rolling_value = device.Outcome.RollingValue;
    }
    nlohmann::ordered_json body{
        {"chip", request.Chip},
        {"firmware_file", request.File.string()},
        {"devices", std::move(devices)},
        {"devices_programmed", report.DevicesProgrammed},
        {"duration_ms", report.ElapsedMs},
        {"success_count", session.SuccessCount()},
        {"fail_count", session.FailCount()},
    };
    if (rolling_value) body["rolling_value"] = *rolling_value;
    if (report.TraceLog) body["trace_log"] = report.TraceLog->string();
    body["devices_left_over"] = LeftOverJson(run.Start.Search.LeftOver);
    // The exit code inside the document is Success unless the report's Result is kRunFailed, the
    // same rule RunOnce returns.
    PrintEndingJson(reporter, succeeded ? ExitCode::Success : ExitCode::RunFailed, body);
}

// A run takes eight devices at most; those found past them are named, so
// that a line with more units does not take the missing ones for done.
void WarnLeftOver(const SessionRun& run, Reporter& reporter) {
    const std::vector<app::DeviceLeftOver>& left_over = run.Start.Search.LeftOver;
    if (left_over.empty()) return;
    // The total is kMaxDevices plus the left-over count; with three left over the warning ends "so
    // 3 were not programmed:", and with one it ends "1 was".
    reporter.Warning(fmt::format(
        "{} devices found; a run programs the first {}, so {} {} not programmed:",
        hid::HidDeviceTable::kMaxDevices + left_over.size(), hid::HidDeviceTable::kMaxDevices,
        left_over.size(), left_over.size() == 1 ? "was" : "were"));
    for (const app::DeviceLeftOver& device : left_over) {
        reporter.Note(fmt::format("  not programmed: {}", device.Location));
    }
}

// Waits for a device under the window's identities before Start searches.
std::optional<CliError> WaitForDeviceIfAsked(const ProgramRequest& request,
                                             hid::HidBackend& backend, platform::Clock& clock,
                                             Reporter& reporter) {
    // Without --wait nothing is waited for, and the session's own search at Start decides.
    if (!request.WaitSeconds) return std::nullopt;
    // Built the same way as the search RunOnce names when a run is refused, so the wait and Start
    // look for the same identities and selection; family 0 stands in when the chip is not found.
    const app::SearchRequest search =
        app::SearchRequestFor({*ParseIdText(request.Vid), *ParseIdText(request.Pid)},
                              firmware::FindChipFamily(request.Chip, 0), request.Selection);
    hid::HidDeviceTable table(backend);
    reporter.Note(fmt::format("waiting up to {} s for a device ...", *request.WaitSeconds));
    // Seconds become milliseconds: a wait of 2.5 s gives 2500, and any fraction of a millisecond
    // is cut off by the cast.
    const app::DeviceSearch outcome = WaitForDevice(
        [&] { return app::SearchDevice(table, search); }, clock,
        static_cast<std::int64_t>(*request.WaitSeconds * 1000.0), HotplugPause(backend));
    // Any result other than Found becomes NoDeviceError, which names what was searched.
    if (outcome.Result == app::SearchResult::Found) return std::nullopt;
    return NoDeviceError(search, outcome);
}

// One Start command; the window's message has been printed already when no
// run started, and what the search adds (the identities searched, the
// permission hint) follows it.
ExitCode RunOnce(const ProgramRequest& request, hid::HidBackend& backend, platform::Clock& clock,
                 Reporter& reporter) {
    // Several units selected are programmed together, as --all would.
    const bool all = request.All || !request.Selection.Empty();
    // No unit is passed, so this session owns its trace capture and progress display.
    ProgramSession session(request, backend, clock, reporter, {request.Devices, all});
    // Prepare runs before any wait, so a refused firmware file ends the command without waiting
    // for a device.
    const app::LoadFileOutcome loaded = session.Prepare();
    if (std::optional<CliError> refused = RefusalOf(loaded)) {
        return ReportFailure(reporter, request.Json, *refused);
    }
    for (const std::string& warning : WarningsOf(loaded))
        reporter.Warning(warning);
    // A wait that finds no device ends the command here, before any Start is made.
    if (std::optional<CliError> missing = WaitForDeviceIfAsked(request, backend, clock, reporter)) {
        return ReportFailure(reporter, request.Json, *missing);
    }
    const SessionRun run = session.RunOnce();
    if (!run.Started()) {
        const CliError& error = run.Refused.Error;
        if (!run.Refused.AlreadyShown) reporter.Error(error.Message);
        // With --json a refusal still ends in a document, with an empty devices array and the
        // refusal's own exit code.
        if (request.Json) {
            PrintEndingJson(
                reporter, error.Code,
                {{"error", error.Message}, {"devices", nlohmann::ordered_json::array()}});
        }
        return error.Code;
    }
    // Left-over devices are reported only when every device found was meant to be programmed.
    if (all) WarnLeftOver(run, reporter);
    if (request.Json) PrintRunJson(request, run, session, reporter);
    return run.Report().Result != engine::kRunFailed ? ExitCode::Success : ExitCode::RunFailed;
}

}  // namespace

std::filesystem::path WindowProgramBesideThis() {
    const std::optional<std::filesystem::path> self = platform::ModuleFileName();
    // When the module's own path is unknown, the window program is looked for relative to the
    // current directory.
    const std::filesystem::path folder = self ? self->parent_path() : std::filesystem::path(".");
    return folder / kWindowProgramName;
}

ExitCode RunProgram(const ProgramRequest& request, hid::HidBackend& backend, platform::Clock& clock,
                    Reporter& reporter) {
    if (request.Watch) {
        if (std::optional<CliError> refused = CheckWatchRequest(request)) {
            return ReportFailure(reporter, request.Json, *refused);
        }
    }
    // Passing kNoFamily as the fallback makes an unknown chip name come back as kNoFamily.
    if (firmware::FindChipFamily(request.Chip, firmware::kNoFamily) == firmware::kNoFamily) {
        return ReportFailure(
            reporter, request.Json,
            {ExitCode::BadFirmware, fmt::format("unknown chip \"{}\"", request.Chip)});
    }
    // A --rolling mismatch is a usage error and exits with Usage.
    if (Status rolling = CheckRollingFile(request); !rolling) {
        return ReportFailure(reporter, request.Json, {ExitCode::Usage, rolling.message()});
    }
    if (request.Watch) return RunWatch(request, backend, clock, reporter);
    return RunOnce(request, backend, clock, reporter);
}

}  // namespace txisp::cli
