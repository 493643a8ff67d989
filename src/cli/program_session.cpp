/*
 * Drives app::Station the way the window does, on a terminal view. The constructor wires the
 * prompts, progress display, trace capture and view, using its own objects or, for one unit of a
 * watch, the shared ones. Prepare feeds in the command line's answers once. RunOnce presses Start
 * and drains the view's queue on this thread until the station stops being busy. The capture_ and
 * progress_ references bind to objects declared before them, so the constructor's initialisation
 * order depends on the member order in the header. The free functions shape devices and left-over
 * devices for --json.
 */
#include "cli/program_session.h"

#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <memory>

#include "app/device_search.h"
#include "cli/id_text.h"
#include "cli/info_command.h"
#include "cli/json_output.h"
#include "firmware/chip_data.h"
#include "platform/trace.h"
#include "platform/user_folders.h"

namespace txisp::cli {
namespace {

// While a run is busy, queued work is drained in slices of this many milliseconds.
constexpr int kRunPollMs = 100;

// A folder that cannot be determined becomes nullopt rather than failing the session.
std::optional<std::filesystem::path> FolderOrNothing(Result<std::filesystem::path> folder) {
    if (!folder) return std::nullopt;
    return *folder;
}

// The device list's text is the physical location (or, without one, the
// node), then the USB serial when the device has one.
std::string PhysicalPathOf(const std::string& location) {
    // For "1-1.2 ABC123" this gives "1-1.2"; with no space find returns npos and the whole text is
    // kept.
    return location.substr(0, location.find(' '));
}

template <typename T, typename F>
nlohmann::ordered_json OrNull(const std::optional<T>& value, F convert) {
    // An absent value becomes JSON null; a present one is converted first.
    return value ? nlohmann::ordered_json(convert(*value)) : nlohmann::ordered_json(nullptr);
}

// The failure keys as the production record has them: null for a device
// that succeeded; a failed device whose failure was not kept still says that
// it failed, with an empty text.
void AddFailure(nlohmann::ordered_json& json, const engine::DeviceOutcome& outcome) {
    // The identity conversion lets OrNull take the optional int fields unchanged.
    const auto number = [](int value) { return value; };
    if (outcome.Success) {
        for (const char* key : {"failure", "failure_step", "failure_block", "failure_errno"})
            json[key] = nullptr;
        return;
    }
    // A missing failure gives a default DeviceFailure, so the text is empty; failure_step is still
    // taken from outcome.Failure and is therefore null in that case.
    const engine::DeviceFailure failure = outcome.Failure.value_or(engine::DeviceFailure{});
    json["failure"] = failure.Text;
    json["failure_step"] = OrNull(outcome.Failure, [](const engine::DeviceFailure& f) {
        return std::string(engine::FailureStepName(f.Step));
    });
    json["failure_block"] = OrNull(failure.Block, number);
    json["failure_errno"] = OrNull(failure.SystemError, number);
}

// The window's boxes for Start, but where the command's own error follows
// and says it once they are left out: a store that cannot be used, and a
// search that met no device (the window's words with the identities
// searched, or, for a device the user may not open, the permission hint).
std::vector<app::Notice> NoticesShownFor(const app::StartOutcome& outcome, std::string_view title) {
    // No box for an unusable store; the command's own error says it.
    if (outcome.Result == app::StartResult::StoreUnavailable) return {};
    const app::SearchResult search = outcome.Search.Result;
    if (outcome.Result == app::StartResult::NoDevice &&
        (search == app::SearchResult::NotFound || search == app::SearchResult::NotAllowed)) {
        // The not-found box is omitted, but any other notices of the search are still shown.
        return app::NoticesOf(outcome.Search, title, app::NotFoundNotice::Omit);
    }
    return app::NoticesOf(outcome, title);
}

// The session's own trace capture and progress display, unless it is a
// unit's among others, which share theirs.
template <typename T, typename... Args>
std::unique_ptr<T> OwnUnlessShared(const std::optional<UnitSessionOf>& unit, Args&&... args) {
    // With a unit the owned object stays null, and the session's references bind to the shared
    // terminal instead.
    if (unit) return nullptr;
    return std::make_unique<T>(std::forward<Args>(args)...);
}

}  // namespace

nlohmann::ordered_json DeviceResultJson(const DeviceResult& device) {
    const engine::DeviceOutcome& outcome = device.Outcome;
    const std::string& location = outcome.Device.Location;
    nlohmann::ordered_json json{
        {"device", outcome.Device.DeviceNumber},
        {"device_path", outcome.Device.DevicePath},
        {"physical_path", PhysicalPathOf(location)},
        {"port", TextOrNull(outcome.Device.Port)},
        {"usb_serial", TextOrNull(outcome.Device.UsbSerial)},
        {"location", location},
        {"firmware_sha256", TextOrNull(outcome.FirmwareSha256)},
        {"device_version",
         OrNull(outcome.DeviceVersion,
                [](const isp::VersionBytes& v) { return platform::HexBytes(v.data(), v.size()); })},
        {"rolling_value", OrNull(outcome.RollingValue, [](const std::string& v) { return v; })},
        {"result", outcome.Success ? "success" : "failure"},
    };
    AddFailure(json, outcome);
    json["duration_ms"] = outcome.DurationMs;
    json["trace"] = device.Trace;
    return json;
}

nlohmann::ordered_json LeftOverJson(const std::vector<app::DeviceLeftOver>& left_over) {
    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    for (const app::DeviceLeftOver& device : left_over) {
        array.push_back({
            {"port", TextOrNull(device.Port)},
            {"location", device.Location},
            {"device_path", device.Node},
        });
    }
    return array;
}

// Members are initialised in header order: own_capture_ and own_progress_ come before capture_ and
// progress_, which dereference them only when there is no unit. Parallel programming inside a run
// is switched off for a unit, and the progress bar is drawn only when stderr is a terminal.
ProgramSession::ProgramSession(const ProgramRequest& request, hid::HidBackend& backend,
                               platform::Clock& clock, Reporter& reporter, DeviceChoice devices,
                               std::optional<UnitSessionOf> unit)
    : request_(request),
      reporter_(reporter),
      unit_(std::move(unit)),
      own_capture_(OwnUnlessShared<TraceCapture>(unit_)),
      own_progress_(
          OwnUnlessShared<ProgressDisplay>(unit_, reporter, ::isatty(STDERR_FILENO) == 1)),
      capture_(unit_ ? unit_->Terminal.Capture : *own_capture_),
      progress_(unit_ ? unit_->Terminal.Progress : *own_progress_),
      terminal_prompts_(reporter, {request.Yes, ::isatty(STDIN_FILENO) == 1}, std::cin),
      prompts_(terminal_prompts_, progress_, unit_ ? unit_->Terminal.Questions : own_questions_,
               unit_ ? unit_->Label : std::string()),
      view_(reporter, prompts_, progress_, capture_,
            {std::move(devices), request.Parallel && !unit_,
             unit_ ? std::optional<std::string>(unit_->Label) : std::nullopt}),
      dialog_(app::StationDeps{view_,
                               prompts_,
                               backend,
                               clock,
                               resources_,
                               FolderOrNothing(platform::UserTempFolder()),
                               FolderOrNothing(platform::UserStateFolder()),
                               request.WindowProgram,
                               {},
                               request.SimScenario,
                               request.Store.get()}) {}

void ProgramSession::Show(const std::vector<app::Notice>& notices) {
    for (const app::Notice& notice : notices)
        prompts_.ShowMessage(notice.Caption, notice.Text);
}

app::LoadFileOutcome ProgramSession::Prepare() {
    // Before start-up, whose first search is one as well.
    dialog_.SetDeviceSelection(request_.Selection);
    dialog_.SetProduct(request_.Product);
    const app::StartUp start_up = dialog_.Initialize();
    Show(app::NoticesOf(start_up, dialog_.ToolTitle()));
    // Drains what start-up queued before the fields are filled in.
    view_.RunQueued();
    dialog_.SetPasswordText(request_.Password);
    dialog_.SetVidText(request_.Vid);
    dialog_.SetPidText(request_.Pid);
    dialog_.SetExpectedFirmwareSha256(request_.ExpectedSha256);
    // Password, IDs and the expected SHA-256 are set before Load File, so the load sees them;
    // security and the rolling checkbox follow it.
    app::LoadFileOutcome loaded = dialog_.LoadFile(request_.Chip, request_.File);
    if (request_.Security) ApplySecurity(*request_.Security);
    dialog_.SetRollingChecked(request_.Rolling.has_value());
    // A unit's runs take one device each; the watch itself runs them side by
    // side.
    dialog_.SetStationSettings(
        {request_.ReenumerateTimeoutMs, request_.StationName, request_.Parallel && !unit_});
    return loaded;
}

SessionRun ProgramSession::RunOnce() {
    SessionRun run;
    // Cleared so that run.Devices holds only this run's devices.
    view_.ClearDevices();
    run.Start = dialog_.OnStart();
    Show(NoticesShownFor(run.Start, dialog_.ToolTitle()));
    if (!run.Started()) {
        // Rebuilt so that the refusal can name the identities and selection searched.
        const app::SearchRequest search =
            app::SearchRequestFor({*ParseIdText(request_.Vid), *ParseIdText(request_.Pid)},
                                  firmware::FindChipFamily(request_.Chip, 0), request_.Selection);
        run.Refused = NotStartedOf(run.Start, search);
        return run;
    }
    while (dialog_.State().Busy)
        view_.RunQueued(kRunPollMs);
    // Closes the progress line before the run's final queued output is drained.
    progress_.EndLine();
    // One more drain picks up what was queued as the run ended.
    view_.RunQueued();
    // A run with no recorded end gives a default RunEndOutcome.
    run.End = view_.LastRunEnd().value_or(app::RunEndOutcome{});
    run.Devices = view_.Devices();
    if (run.Report().TraceLog) {
        const std::string line = "trace log: " + run.Report().TraceLog->string();
        // Print clears the shared progress line before the note and redraws it afterwards; a
        // unit's line is prefixed with its label.
        progress_.Print([&] { reporter_.Note(unit_ ? unit_->Label + ": " + line : line); });
    }
    return run;
}

std::string ProgramSession::SuccessCount() const {
    return view_.Text(app::ControlId::SuccessCount);
}

std::string ProgramSession::FailCount() const {
    return view_.Text(app::ControlId::FailCount);
}

void ProgramSession::ApplySecurity(int level) {
    // An unknown chip falls back to family 0 here.
    if (firmware::IsTx64Kind(firmware::FindChipFamily(request_.Chip, 0))) {
        dialog_.OnCodeSecurityRadio(level);
    } else if (level != 0) {
        // Level 0 is accepted silently for a chip of the TX5 kind, since it asks for nothing.
        reporter_.Warning("--security is ignored for a chip of the TX5 kind, as in the window");
    }
}

}  // namespace txisp::cli
