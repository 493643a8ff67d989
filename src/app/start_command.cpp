// The Start command: checks the inputs in a fixed order, finds the device,
// lets the operator pick devices when several are present, prepares the
// image and hands the run to the programming worker.

#include <variant>

#include "app/station.h"
#include "app/tool_version.h"
#include "app/unit_store_choice.h"
#include "firmware/chip_data.h"
#include "firmware/tx5_file.h"
#include "platform/host.h"
#include "platform/trace.h"

namespace txisp::app {

namespace {

rolling::RollingWidth RollingWidthFor(firmware::ChipFamily family) {
    return firmware::IsTx64Kind(family) ? rolling::RollingWidth::Words32
                                        : rolling::RollingWidth::Words16;
}

}  // namespace

StartOutcome Station::OnEnterKey() {
    return OnStart();
}

void Station::SetPasswordText(std::string text) {
    state_.PasswordText = std::move(text);
}

void Station::SetVidText(std::string text) {
    state_.VidText = std::move(text);
}

void Station::SetPidText(std::string text) {
    state_.PidText = std::move(text);
}

void Station::SetRollingChecked(bool checked) {
    state_.RollingChecked = checked;
}

std::optional<std::string_view> Station::CheckPasswordFormat() {
    const auto packed = engine::PackPassword(state_.PasswordText);
    if (const auto* message = std::get_if<std::string_view>(&packed)) return *message;
    state_.PasswordBytes = std::get<isp::PasswordBytes>(packed);
    return std::nullopt;
}

StartOutcome Station::OnStart() {
    StartOutcome outcome;
    if (!state_.DeviceNotNewer && !view_.ConfirmUpgrade(state_.SettingsFolder)) {
        outcome.Result = StartResult::UpgradeDeclined;
        return outcome;
    }
    if (state_.Busy) {
        outcome.Result = StartResult::Busy;
        return outcome;
    }

    const std::string& chip = state_.Config.Embedded ? state_.Config.ChipName : state_.ChosenChip;
    firmware::ChipFamily family = firmware::FindChipFamily(chip, 0);
    if (const std::optional<std::string_view> problem = CheckPasswordFormat()) {
        outcome.Result = StartResult::PasswordRefused;
        outcome.PasswordProblem = *problem;
        return outcome;
    }
    clock_.BusyWaitMs(engine::kAfterPasswordCheckMs);
    table_.SetReportBlockSize(static_cast<int>(firmware::ReportBlockSize(family)));
    // The search needs the chip to find a device waiting in its boot loader.
    // In file mode the chosen chip would otherwise become the effective one
    // only once a run starts, which never happens while only a boot loader
    // is on the bus.
    if (!state_.Config.Embedded) state_.Config.ChipName = state_.ChosenChip;
    // Without its database a run could neither number nor record a unit:
    // found out before any device is touched.
    if (std::optional<std::string> problem = StoreProblem()) {
        platform::Trace(platform::TraceLevel::Info, *problem);
        outcome.Result = StartResult::StoreUnavailable;
        outcome.Cause = std::move(*problem);
        return outcome;
    }
    outcome.Search = DetectDevice();
    if (outcome.Search.Result != SearchResult::Found) {
        TraceInaccessibleDevices(outcome.Search);
        outcome.Result = StartResult::NoDevice;
        return outcome;
    }
    if (!state_.SpecialPidList.empty()) {
        // The entry found may have named another chip.
        family = firmware::FindChipFamily(state_.Config.ChipName, family);
        table_.SetReportBlockSize(static_cast<int>(firmware::ReportBlockSize(family)));
    }
    const std::optional<std::int32_t> mask = ChooseDeviceMask();
    if (!mask) {
        outcome.Result = StartResult::DevicesNotChosen;
        return outcome;
    }
    if (std::optional<std::string> unreadable = PrepareImage(family)) {
        outcome.Result = StartResult::FirmwareUnreadable;
        outcome.Cause = std::move(*unreadable);
        return outcome;
    }
    // Checked on the bytes PrepareImage has just read, so that a file
    // replaced since Load File is caught, and nothing can change between the
    // check and the run.
    if (std::optional<Sha256Mismatch> mismatch = FirmwareSha256Mismatch()) {
        platform::Trace(platform::TraceLevel::Info, Sha256MismatchText(*mismatch));
        outcome.Result = StartResult::FirmwareSha256Mismatch;
        outcome.Mismatch = std::move(mismatch);
        return outcome;
    }
    if (run_rolling_) {
        if (std::optional<std::string> unavailable = PrepareRollingFile()) {
            run_rolling_.reset();
            outcome.Result = StartResult::RollingUnavailable;
            outcome.Cause = std::move(*unavailable);
            return outcome;
        }
        // A sequence that cannot give the first device a value stops Start;
        // one that gives out during the run fails the devices left.
        if (std::optional<engine::ReserveFailure> refused =
                store_->CheckSequence(engine::SequenceOf(*run_rolling_));
            refused && refused->Refusal != engine::ReserveRefusal::Off) {
            run_rolling_.reset();
            // The server went away since the store said it was ready.
            outcome.Result = refused->Refusal == engine::ReserveRefusal::Away
                                 ? StartResult::StoreUnavailable
                                 : StartResult::RollingRefused;
            outcome.RollingRefusal = refused->Refusal;
            outcome.Cause = std::move(refused->Message);
            return outcome;
        }
    }
    outcome.DeviceMask = *mask;
    outcome.Parallel = Settings().Parallel;
    outcome.Result =
        StartRun(*mask, outcome.Parallel) ? StartResult::RunStarted : StartResult::RunNotStarted;
    return outcome;
}

std::optional<std::int32_t> Station::ChooseDeviceMask() {
    const int count = table_.GetDeviceCount();
    if (count <= 1) return count;
    std::vector<std::string> serials;
    for (int index = 0; index < count; ++index) {
        std::string serial;
        table_.GetDeviceSerial(index, serial);
        serials.push_back(std::move(serial));
    }
    const std::optional<std::int32_t> mask = view_.ChooseDevices(serials);
    if (!mask) return std::nullopt;
    clock_.BusyWaitMs(engine::kAfterDeviceListMs);
    // The table holds eight devices at most; a view cannot tick more.
    return *mask & 0xFF;
}

// Why the image could not be prepared; nullopt when it is ready.
std::optional<std::string> Station::PrepareImage(firmware::ChipFamily family) {
    run_rolling_.reset();
    if (!firmware::IsTx64Kind(family)) {
        // The embedded TX5 image is programmed as it was loaded, without
        // rolling code.
        if (state_.Config.Embedded) return std::nullopt;
        Result<firmware::Tx5ImageRead> read = firmware::LoadTx5Image(state_.Tx5File, *image_);
        if (!read) {
            SetFirmwareLoaded(false);
            NoteFirmwareRead({}, {});
            return read.error();
        }
        NoteFirmwareRead(std::filesystem::absolute(*state_.Tx5File.UsableFile()).string(),
                         read->FileSha256);
    }
    state_.RollingEnabled = state_.RollingChecked;
    if (state_.RollingEnabled) {
        // Simulated runs draw from the product's simulated sequence, named
        // after the real settings file, not its companion.
        run_rolling_ = engine::RollingPlan{
            .SettingsFile = state_.RollingSettingsFile,
            .Width = RollingWidthFor(family),
            .Product = SequenceProduct(product_, real_rolling_file_, real_rolling_file_),
            .Simulated = Simulated()};
    }
    return std::nullopt;
}

void Station::NoteFirmwareRead(std::string file, std::string sha256) {
    state_.FirmwareFile = std::move(file);
    state_.FirmwareSha256 = std::move(sha256);
}

std::optional<Sha256Mismatch> Station::FirmwareSha256Mismatch() const {
    const std::optional<std::string>& expected = state_.ExpectedFirmwareSha256;
    if (!expected || *expected == state_.FirmwareSha256) return std::nullopt;
    return Sha256Mismatch{state_.FirmwareFile, *expected,
                          state_.FirmwareSha256.empty() ? "unknown" : state_.FirmwareSha256};
}

engine::RecordContext Station::RecordContextOfRun() const {
    engine::RecordContext context;
    context.Host = platform::HostName();
    context.Station = Settings().Name;
    context.ToolVersion = ToolVersionNumber();
    context.FirmwareFile = state_.FirmwareFile;
    context.FirmwareSha256 = state_.FirmwareSha256;
    return context;
}

bool Station::StartRun(std::int32_t device_mask, bool parallel) {
    state_.SavedControlMask = state_.ControlMask;
    state_.ControlMask = 0;
    RefreshControls();
    if (!state_.Config.Embedded) state_.Config.ChipName = state_.ChosenChip;
    const firmware::ChipFamily family = firmware::FindChipFamily(state_.Config.ChipName, 0);

    engine::RunParams params;
    params.DeviceMask = device_mask;
    params.Family = family;
    params.Timing = engine::IspTimingFor(family);
    params.Vid = state_.DeviceVid;
    params.Pid = state_.DevicePid;
    params.Password = state_.PasswordBytes;
    params.CodeSecurity = state_.Config.CodeSecurity;
    params.CheckDeviceCmd = state_.CheckDeviceCmd;
    params.ChipName = state_.Config.ChipName;
    params.Rolling = run_rolling_;
    params.ReenumerateTimeoutMs = Settings().ReenumerateTimeoutMs;
    params.Record = RecordContextOfRun();
    params.Parallel = parallel;

    view_.AddLogLine(state_.StartMessage);
    table_.Release();
    state_.Busy = true;
    const bool started = run_.Start(
        std::move(params), engine::RunDependencies{table_, clock_, *image_, forwarder_,
                                                   worker_prompts_, state_folder_, store_});
    if (!started) {
        platform::Trace(platform::TraceLevel::Info, "the programming run could not be started");
        engine::RunReport failed;
        failed.Result = engine::kRunFailed;
        OnRunFinished(failed);
    }
    return started;
}

}  // namespace txisp::app
