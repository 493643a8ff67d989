// File mode: Load File (chip list, then a TX5 file or a HEX/binary file) and
// the Set Rolling Code command.

#include "app/station.h"
#include "firmware/chip_data.h"
#include "firmware/tx5_file.h"
#include "firmware/tx64_file.h"
#include "platform/sha256.h"
#include "platform/trace.h"
#include "rolling/simulated_settings.h"

namespace txisp::app {

namespace {

LoadFileOutcome Ended(LoadFileResult result, std::string chip = {}) {
    LoadFileOutcome outcome;
    outcome.Result = result;
    outcome.Chip = std::move(chip);
    return outcome;
}

}  // namespace

void Station::SetFirmwareLoaded(bool loaded) {
    if (loaded) {
        state_.ControlMask |= kFirmwareLoadedBit;
    } else {
        state_.ControlMask &= static_cast<std::uint8_t>(~kFirmwareLoadedBit);
    }
    RefreshControls();
}

void Station::ApplyRollingLocation(const firmware::RollingSettingsLocation& location) {
    // The one place the rolling settings file is chosen: simulated runs, the
    // Rolling Code dialog's edits among them, go to the companion.
    real_rolling_file_ = location.RollingSettingsFile;
    state_.RollingSettingsFile =
        Simulated() ? rolling::SimulatedSettingsFileFor(location.RollingSettingsFile)
                    : location.RollingSettingsFile;
    state_.RollingEnabled = location.RollingEnabled;
    state_.RollingOffered = location.RollingEnabled;
    view_.SetEnabled(ControlId::EnableRollingCode, location.RollingEnabled);
    view_.SetEnabled(ControlId::SetRollingCode, location.RollingEnabled);
}

LoadFileOutcome Station::LoadFileCommand() {
    // The worker reads the image buffers during a run.
    if (state_.Busy) return Ended(LoadFileResult::Busy);
    const std::optional<std::string> chip = view_.ChooseChip();
    if (!chip || chip->empty()) return Ended(LoadFileResult::Cancelled);
    const bool tx64_kind = firmware::IsTx64Kind(firmware::FindChipFamily(*chip, 0));
    const std::optional<std::filesystem::path> file =
        tx64_kind ? view_.ChooseHexBinFile() : view_.ChooseTx5File();
    return LoadFile(*chip, file);
}

LoadFileOutcome Station::LoadFile(const std::string& chip,
                                  const std::optional<std::filesystem::path>& file) {
    if (state_.Busy) return Ended(LoadFileResult::Busy, chip);
    if (chip.empty()) return Ended(LoadFileResult::Cancelled);
    state_.ChosenChip = chip;
    const firmware::ChipFamily family = firmware::FindChipFamily(chip, 0);
    const bool tx64_kind = firmware::IsTx64Kind(family);
    LoadFileOutcome outcome;
    if (tx64_kind) {
        outcome = LoadHexBinFile(family, file);
        SetFirmwareLoaded(true);
        view_.SetVisible(ControlId::PasswordLabel, false);
        view_.SetVisible(ControlId::PasswordBox, false);
        for (const ControlId radio : kCodeSecurityRadios)
            view_.SetEnabled(radio, true);
    } else {
        for (const ControlId radio : kCodeSecurityRadios)
            view_.SetEnabled(radio, false);
        view_.SetVisible(ControlId::PasswordLabel, true);
        view_.SetVisible(ControlId::PasswordBox, true);
        outcome = LoadTx5File(file);
    }
    ShowFileOptions(tx64_kind);
    view_.ShowFirmwareChoice(state_.ChosenChip,
                             tx64_kind ? state_.HexBinFile.string() : state_.Tx5File.DisplayText());
    return outcome;
}

// The options a window user has for the file just loaded: the protection
// level for the TX64 kind, whose images carry code options, and the rolling
// code while it is enabled. A prepared tool keeps them hidden: its level
// comes with the product, and it has no firmware file for a rolling settings
// file to lie beside.
void Station::ShowFileOptions(bool tx64_kind) {
    if (state_.Config.Embedded) return;
    view_.SetVisible(ControlId::CodeSecurityGroup, tx64_kind);
    for (const ControlId radio : kCodeSecurityRadios)
        view_.SetVisible(radio, tx64_kind);
    const bool rolling = (state_.ControlMask & kFirmwareLoadedBit) != 0 && state_.RollingOffered;
    view_.SetVisible(ControlId::EnableRollingCode, rolling);
    view_.SetVisible(ControlId::SetRollingCode, rolling);
    // A tick nobody can see or take back would still make the next run
    // write rolling values through a settings file that is not there.
    if (!rolling) view_.SetChecked(ControlId::EnableRollingCode, false);
}

// Whatever happens here, Load File goes on the same way: the operator sees no
// message, and Start programs what the buffer holds.
LoadFileOutcome Station::LoadHexBinFile(firmware::ChipFamily family,
                                        const std::optional<std::filesystem::path>& file) {
    LoadFileOutcome outcome = Ended(LoadFileResult::Cancelled, state_.ChosenChip);
    if (!file) return outcome;
    outcome.File = *file;
    state_.HexBinFile = *file;
    const firmware::HexBinLoad load = firmware::LoadHexBinFile(*file, family, *image_);
    NoteFirmwareRead(std::filesystem::absolute(*file).string(), load.FileSha256());
    if (load.Rolling) ApplyRollingLocation(*load.Rolling);
    if (load.Type == firmware::Tx64FileType::Neither) {
        outcome.Result = LoadFileResult::HexBinNeither;
        return outcome;
    }
    outcome.HexBin = load;
    if (!load.Outcome) {
        platform::Trace(platform::TraceLevel::Info,
                        "load " + file->string() + ": " + load.Outcome.message());
        outcome.Result = LoadFileResult::HexBinNotLoaded;
        outcome.Cause = load.Outcome.message();
        return outcome;
    }
    if (load.Type == firmware::Tx64FileType::Bin && load.Bin.DataBytes == 0) {
        outcome.Result = LoadFileResult::HexBinNotLoaded;
        outcome.Cause = file->string() + " is empty";
        return outcome;
    }
    outcome.Mismatch = FirmwareSha256Mismatch();
    outcome.Result = outcome.Mismatch ? LoadFileResult::Sha256Mismatch : LoadFileResult::Loaded;
    return outcome;
}

LoadFileOutcome Station::LoadTx5File(const std::optional<std::filesystem::path>& file) {
    LoadFileOutcome outcome = Ended(LoadFileResult::Cancelled, state_.ChosenChip);
    if (!file) {
        state_.RollingEnabled = false;
        state_.RollingOffered = false;
        SetFirmwareLoaded(false);
        return outcome;
    }
    outcome.File = *file;
    const firmware::Tx5FileCheck check =
        firmware::CheckChosenTx5File(*file, state_.ChosenChip, state_.Tx5File);
    if (check.Rolling) ApplyRollingLocation(*check.Rolling);
    SetFirmwareLoaded(check.Verdict == firmware::Tx5FileVerdict::Valid);
    switch (check.Verdict) {
        case firmware::Tx5FileVerdict::Valid:
            outcome.Result = LoadFileResult::Loaded;
            outcome.Tx5ImageBytes = check.FileSize > firmware::kTx5HeaderSize
                                        ? check.FileSize - firmware::kTx5HeaderSize
                                        : 0;
            break;
        case firmware::Tx5FileVerdict::NotValid:
            outcome.Result = LoadFileResult::Tx5NotValid;
            break;
        case firmware::Tx5FileVerdict::CannotOpen:
            outcome.Result = LoadFileResult::Tx5CannotOpen;
            outcome.Cause = check.Error;
            break;
    }
    if (outcome.Result == LoadFileResult::Loaded) CheckTx5Sha256(*file, outcome);
    return outcome;
}

std::optional<std::string> Station::PrepareRollingFile() {
    if (!Simulated()) return std::nullopt;
    Result<std::filesystem::path> companion =
        rolling::PrepareSimulatedSettingsFile(real_rolling_file_);
    if (!companion) return "rolling code of the simulated devices: " + companion.error();
    return std::nullopt;
}

// A TX5 file is read at every Start, and checked then on the bytes read;
// this early look only refuses a wrong file before anyone waits for a
// device.
void Station::CheckTx5Sha256(const std::filesystem::path& file, LoadFileOutcome& outcome) {
    const std::optional<std::string>& expected = state_.ExpectedFirmwareSha256;
    if (!expected) return;
    const Result<std::string> sha256 = platform::Sha256HexOfFile(file);
    if (sha256 && *sha256 == *expected) return;
    outcome.Result = LoadFileResult::Sha256Mismatch;
    outcome.Mismatch = Sha256Mismatch{std::filesystem::absolute(file).string(), *expected,
                                      sha256 ? *sha256 : "unknown (" + sha256.error() + ")"};
}

RollingCodeEdit Station::SetRollingCodeCommand() {
    if (state_.Busy) return RollingCodeEdit::IgnoredWhileBusy;
    if (std::optional<std::string> unavailable = PrepareRollingFile()) {
        view_.AddLogLine(*unavailable);
        return RollingCodeEdit::Cancelled;
    }
    if (!state_.Config.Embedded) state_.Config.ChipName = state_.ChosenChip;
    const firmware::ChipFamily family = firmware::FindChipFamily(state_.Config.ChipName, 0);
    const bool saved = view_.EditRollingCode(
        state_.RollingSettingsFile, firmware::IsTx64Kind(family) ? rolling::RollingWidth::Words32
                                                                 : rolling::RollingWidth::Words16);
    return saved ? RollingCodeEdit::Saved : RollingCodeEdit::Cancelled;
}

}  // namespace txisp::app
