#include "cli/program_session.h"

#include <unistd.h>

#include <algorithm>
#include <iostream>

#include "app/device_search.h"
#include "cli/id_text.h"
#include "cli/info_command.h"
#include "firmware/chip_data.h"
#include "platform/user_folders.h"

namespace txisp::cli {
namespace {

constexpr int kRunPollMs = 100;

std::optional<std::filesystem::path> FolderOrNothing(Result<std::filesystem::path> folder) {
    if (!folder) return std::nullopt;
    return *folder;
}

// The device list's text is the physical location, then the USB serial.
std::string PhysicalPathOf(const std::string& location) {
    return location.substr(0, location.find(' '));
}

// The window's boxes for Start, but for a search that met no device the
// command's own error follows and says it once: the window's words with
// the identities searched, or, for a device the user may not open (no
// missing device), the permission hint instead.
std::vector<app::Notice> NoticesShownFor(const app::StartOutcome& outcome, std::string_view title) {
    const app::SearchResult search = outcome.Search.Result;
    if (outcome.Result == app::StartResult::NoDevice &&
        (search == app::SearchResult::NotFound || search == app::SearchResult::NotAllowed)) {
        return app::NoticesOf(outcome.Search, title, app::NotFoundNotice::Omit);
    }
    return app::NoticesOf(outcome, title);
}

}  // namespace

nlohmann::ordered_json DeviceResultJson(const DeviceResult& device) {
    const engine::DeviceOutcome& outcome = device.Outcome;
    nlohmann::ordered_json json{
        {"number", outcome.Device.DeviceNumber},
        {"physical_path", PhysicalPathOf(outcome.Device.Location)},
        {"location", outcome.Device.Location},
        {"path", outcome.Device.DevicePath},
        {"result", outcome.Success ? "success" : "failure"},
        {"trace", device.Trace},
    };
    if (outcome.Failure) json["first_failure"] = outcome.Failure->Text;
    if (outcome.RollingValue) json["rolling_value"] = *outcome.RollingValue;
    return json;
}

ProgramSession::ProgramSession(const ProgramRequest& request, hid::HidBackend& backend,
                               platform::Clock& clock, Reporter& reporter, DeviceChoice devices)
    : request_(request),
      reporter_(reporter),
      progress_(reporter, ::isatty(STDERR_FILENO) == 1),
      prompts_(reporter, {request.Yes, ::isatty(STDIN_FILENO) == 1}, std::cin),
      view_(reporter, prompts_, progress_, capture_, {std::move(devices)}),
      dialog_(app::StationDeps{view_,
                               prompts_,
                               backend,
                               clock,
                               resources_,
                               FolderOrNothing(platform::UserTempFolder()),
                               FolderOrNothing(platform::UserStateFolder()),
                               request.WindowProgram,
                               {},
                               request.SimScenario}) {}

void ProgramSession::Show(const std::vector<app::Notice>& notices) {
    for (const app::Notice& notice : notices)
        prompts_.ShowMessage(notice.Caption, notice.Text);
}

app::LoadFileOutcome ProgramSession::Prepare() {
    // Before start-up, whose first search is one as well.
    dialog_.SetDeviceSelection(request_.Selection);
    const app::StartUp start_up = dialog_.Initialize();
    Show(app::NoticesOf(start_up, dialog_.ToolTitle()));
    view_.RunQueued();
    dialog_.SetPasswordText(request_.Password);
    dialog_.SetVidText(request_.Vid);
    dialog_.SetPidText(request_.Pid);
    dialog_.SetExpectedFirmwareSha256(request_.ExpectedSha256);
    app::LoadFileOutcome loaded = dialog_.LoadFile(request_.Chip, request_.File);
    if (request_.Security) ApplySecurity(*request_.Security);
    dialog_.SetRollingChecked(request_.Rolling.has_value());
    dialog_.SetStationSettings({request_.ReenumerateTimeoutMs, request_.StationName});
    return loaded;
}

SessionRun ProgramSession::RunOnce() {
    SessionRun run;
    view_.ClearDevices();
    run.Start = dialog_.OnStart();
    Show(NoticesShownFor(run.Start, dialog_.ToolTitle()));
    if (!run.Started()) {
        const app::SearchRequest search =
            app::SearchRequestFor({*ParseIdText(request_.Vid), *ParseIdText(request_.Pid)},
                                  firmware::FindChipFamily(request_.Chip, 0), request_.Selection);
        run.Refused = NotStartedOf(run.Start, search);
        return run;
    }
    while (dialog_.State().Busy)
        view_.RunQueued(kRunPollMs);
    progress_.EndLine();
    view_.RunQueued();
    run.End = view_.LastRunEnd().value_or(app::RunEndOutcome{});
    run.Devices = view_.Devices();
    if (run.Report().TraceLog) reporter_.Note("trace log: " + run.Report().TraceLog->string());
    return run;
}

std::string ProgramSession::SuccessCount() const {
    return view_.Text(app::ControlId::SuccessCount);
}

std::string ProgramSession::FailCount() const {
    return view_.Text(app::ControlId::FailCount);
}

void ProgramSession::ApplySecurity(int level) {
    if (firmware::IsTx64Kind(firmware::FindChipFamily(request_.Chip, 0))) {
        dialog_.OnCodeSecurityRadio(level);
    } else if (level != 0) {
        reporter_.Warning("--security is ignored for a chip of the TX5 kind, as in the window");
    }
}

}  // namespace txisp::cli
