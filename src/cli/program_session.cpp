#include "cli/program_session.h"

#include <unistd.h>

#include <algorithm>
#include <iostream>

#include "cli/device_search.h"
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
      backend_(backend),
      reporter_(reporter),
      progress_(reporter, ::isatty(STDERR_FILENO) == 1),
      prompts_(reporter, {request.Yes, ::isatty(STDIN_FILENO) == 1}, std::cin),
      view_(reporter, prompts_, progress_, capture_,
            {request.Chip, request.File, std::move(devices)}),
      dialog_(app::MainDialogDeps{
          view_, prompts_, backend, clock, resources_, FolderOrNothing(platform::UserTempFolder()),
          FolderOrNothing(platform::UserStateFolder()), request.WindowProgram}) {}

void ProgramSession::Prepare() {
    dialog_.Initialize();
    view_.RunQueued();
    view_.SetText(app::ControlId::PasswordBox, request_.Password);
    view_.SetText(app::ControlId::VidBox, request_.Vid);
    view_.SetText(app::ControlId::PidBox, request_.Pid);
    dialog_.LoadFileCommand();
    if (request_.Security) ApplySecurity(*request_.Security);
    if (request_.Rolling) view_.SetChecked(app::ControlId::EnableRollingCode, true);
}

SessionRun ProgramSession::RunOnce() {
    SessionRun run;
    const std::size_t messages_before = prompts_.Messages().size();
    view_.ClearDevices();
    dialog_.OnStart();
    const auto messages_since = [&] {
        const std::vector<std::string> shown = prompts_.Messages();
        return std::vector<std::string>(
            shown.begin() + static_cast<std::ptrdiff_t>(std::min(messages_before, shown.size())),
            shown.end());
    };
    if (!dialog_.State().Busy) {
        run.NotStarted = NotStartedError(messages_before);
        run.Messages = messages_since();
        run.NotStartedShown =
            !run.Messages.empty() && run.NotStarted.Message == run.Messages.back();
        return run;
    }
    while (dialog_.State().Busy)
        view_.RunQueued(kRunPollMs);
    progress_.EndLine();
    view_.RunQueued();
    run.Started = true;
    run.Messages = messages_since();
    run.Report = dialog_.LastRunReport().value_or(engine::RunReport{});
    run.Devices = view_.Devices();
    if (run.Report.TraceLog) reporter_.Note("trace log: " + run.Report.TraceLog->string());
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

CliError ProgramSession::NotStartedError(std::size_t messages_before) const {
    if (view_.DeviceChoiceRefused()) return {ExitCode::Usage, "no device chosen"};
    const std::vector<std::string> messages = prompts_.Messages();
    const std::string last = messages.size() > messages_before ? messages.back() : std::string();
    if (last == app::kDeviceNotFound) {
        // The window's search again, to tell an absent device from one the
        // user may not open.
        const SearchRequest search{*ParseIdText(request_.Vid), *ParseIdText(request_.Pid),
                                   firmware::FindChipFamily(request_.Chip, 0)};
        hid::HidDeviceTable table(backend_);
        return NoDeviceError(search, SearchDevice(table, search));
    }
    if (last == engine::kWrongPasswordFormat) return {ExitCode::Usage, last};
    if (last.ends_with("!!")) return {ExitCode::BadFirmware, last};
    if (prompts_.QuestionRefused())
        return {ExitCode::RunFailed, "not programmed: question refused"};
    return {ExitCode::RunFailed, last.empty() ? "the run did not start" : last};
}

}  // namespace txisp::cli
