/*
 * Turns the outcomes of the station's Load File and Start commands, and of a run's end, into how
 * the command line ends: a CliError with an exit code and message, warnings for a file that loaded
 * with flaws, a one-word cause for watch output, and whether a watch goes on to the next unit.
 * Each function decides by switching on the outcome's result enum alone; the message texts come
 * from the outcome's fields or shared constants. RefusalOf returns nullopt only for a Loaded
 * result, and WarningsOf lists nothing unless the result is Loaded, so the two split a Load File
 * outcome between a refusal and warnings. The functions share no state and can be called in any
 * order.
 */
#include "cli/outcome_endings.h"

#include <fmt/core.h>

#include "cli/file_error_text.h"
#include "cli/firmware_file.h"
#include "cli/info_command.h"
#include "engine/run_params.h"
#include "firmware/chip_data.h"
#include "firmware/tx5_file.h"

namespace txisp::cli {
namespace {

// Shortens the many refusals that exit with ExitCode::BadFirmware; only the message differs
// between them.
CliError BadFirmware(std::string message) {
    return {ExitCode::BadFirmware, std::move(message)};
}

}  // namespace

// Maps each LoadFileResult to the error that ends the command. A Loaded result is still refused
// when it is a TX5 file (no HexBin) with zero image bytes.
std::optional<CliError> RefusalOf(const app::LoadFileOutcome& outcome) {
    // The path text is taken once because most cases name the file in their message.
    const std::string file = outcome.File.string();
    switch (outcome.Result) {
        case app::LoadFileResult::Loaded:
            // Start would read an empty image and program what the buffer
            // happens to hold.
            if (!outcome.HexBin && outcome.Tx5ImageBytes == 0) {
                return BadFirmware(file + " holds no program image after its 256-byte header");
            }
            return std::nullopt;
        case app::LoadFileResult::Busy:
            // Busy and Cancelled are not faults of the file, so they exit with RunFailed and Usage
            // rather than BadFirmware.
            return CliError{ExitCode::RunFailed, "a run is going"};
        case app::LoadFileResult::Cancelled:
            return CliError{ExitCode::Usage, "no chip or no firmware file given"};
        case app::LoadFileResult::Tx5CannotOpen:
            // The outcome's Cause goes to FileErrorText along with the path, so the message can
            // carry the reason the open failed.
            return BadFirmware(FileErrorText("cannot open " + file, outcome.File, outcome.Cause));
        case app::LoadFileResult::Tx5NotValid:
            return BadFirmware(fmt::format("{} ({}: its 256-byte header does not name {})",
                                           firmware::kNotValidTx5File, file, outcome.Chip));
        case app::LoadFileResult::HexBinNeither:
            return BadFirmware(fmt::format(
                "{}: neither a HEX nor a binary file: the path must contain \".hex\" or \".bin\" "
                "(lower case), as Load File decides",
                file));
        case app::LoadFileResult::HexBinNotLoaded:
            return BadFirmware(FileErrorText(file, outcome.File, outcome.Cause));
        case app::LoadFileResult::Sha256Mismatch:
            // Precondition: an outcome with this result carries Mismatch, which is dereferenced
            // without a check.
            return BadFirmware(app::Sha256MismatchText(*outcome.Mismatch) + "; refused");
    }
    // Reached only for a result value outside the listed cases; it still refuses, naming just the
    // file, rather than letting the file through.
    return BadFirmware(file);
}

// Only a Loaded outcome can have warnings; any other result returns an empty list, because
// RefusalOf reports it instead.
std::vector<std::string> WarningsOf(const app::LoadFileOutcome& outcome) {
    std::vector<std::string> warnings;
    if (outcome.Result != app::LoadFileResult::Loaded) return warnings;
    const std::string file = outcome.File.string();
    // No HexBin means a TX5 file, whose only flaw checked here is an image longer than the buffer;
    // e.g. Tx5ImageBytes of kTx5ImageSize + 16 warns that 16 bytes were not loaded.
    if (!outcome.HexBin) {
        if (outcome.Tx5ImageBytes > firmware::kTx5ImageSize) {
            warnings.push_back(fmt::format(
                "{}: {} image bytes beyond the 0x{:X}-byte TX5 buffer were not loaded", file,
                outcome.Tx5ImageBytes - firmware::kTx5ImageSize, firmware::kTx5ImageSize));
        }
        return warnings;
    }
    const firmware::HexBinLoad& load = *outcome.HexBin;
    // A HEX load hands its per-line problems to AddHexWarnings; a binary load reports only the
    // bytes it dropped past 0xFFFF.
    if (load.Type == firmware::Tx64FileType::Hex) AddHexWarnings(file, load.Hex, warnings);
    if (load.Type == firmware::Tx64FileType::Bin && load.Bin.DroppedBytes > 0) {
        warnings.push_back(
            fmt::format("{}: {} bytes past 0xFFFF were not loaded", file, load.Bin.DroppedBytes));
    }
    return warnings;
}

// Maps each StartResult to the error that ends the command; RunStarted maps to Success.
// AlreadyShown is set for the password, unreadable firmware, rolling and SHA-256 cases, whose
// words the window has already shown.
NotStarted NotStartedOf(const app::StartOutcome& outcome, const app::SearchRequest& search) {
    switch (outcome.Result) {
        case app::StartResult::RunStarted:
            return {{ExitCode::Success, "the run started"}};
        case app::StartResult::UpgradeDeclined:
            return {{ExitCode::RunFailed, "not programmed: the upgrade warning was declined"}};
        case app::StartResult::Busy:
            return {{ExitCode::RunFailed, "not programmed: a run is going"}};
        case app::StartResult::PasswordRefused:
            return {{ExitCode::Usage, std::string(engine::kWrongPasswordFormat)}, true};
        case app::StartResult::NoDevice: {
            const app::DeviceSearch& found = outcome.Search;
            // A device refused for special firmware is a firmware fault and exits BadFirmware with
            // the search's own cause; any other miss becomes NoDeviceError, built from the
            // identities searched.
            if (found.Result == app::SearchResult::SpecialFirmwareRefused) {
                return {{ExitCode::BadFirmware, found.Cause}};
            }
            return {NoDeviceError(search, found)};
        }
        case app::StartResult::DevicesNotChosen:
            return {{ExitCode::Usage, "no device chosen"}};
        case app::StartResult::FirmwareUnreadable:
            return {{ExitCode::BadFirmware, std::string(firmware::kLoadTx5FileFailed)}, true};
        case app::StartResult::StoreUnavailable:
            return {{ExitCode::StoreUnavailable, outcome.Cause}};
        case app::StartResult::RollingUnavailable:
        case app::StartResult::RollingRefused:
            return {{ExitCode::RunFailed, outcome.Cause}, true};
        case app::StartResult::FirmwareSha256Mismatch:
            return {{ExitCode::BadFirmware, app::Sha256MismatchText(*outcome.Mismatch)}, true};
        case app::StartResult::RunNotStarted:
            return {{ExitCode::RunFailed, "the run did not start"}};
    }
    // Fallback for a result value outside the listed cases.
    return {{ExitCode::RunFailed, "the run did not start"}};
}

// One fixed lower-case word per StartResult for the watch's JSON lines; renaming a word changes
// what readers of those lines see.
std::string_view PassedOverCause(const app::StartOutcome& outcome) {
    switch (outcome.Result) {
        case app::StartResult::RunStarted:
            return "started";
        case app::StartResult::UpgradeDeclined:
            return "upgrade_declined";
        case app::StartResult::Busy:
            return "busy";
        case app::StartResult::PasswordRefused:
            return "password_refused";
        case app::StartResult::NoDevice:
            return "no_device";
        case app::StartResult::DevicesNotChosen:
            return "devices_not_chosen";
        case app::StartResult::FirmwareUnreadable:
            return "firmware_unreadable";
        case app::StartResult::StoreUnavailable:
            return "store_unavailable";
        case app::StartResult::RollingUnavailable:
            return "rolling_unavailable";
        case app::StartResult::RollingRefused:
            return "rolling_refused";
        case app::StartResult::FirmwareSha256Mismatch:
            return "firmware_sha256_mismatch";
        case app::StartResult::RunNotStarted:
            return "not_started";
    }
    return "not_started";
}

// Stops the watch when the refusal comes from the firmware file or the settings, which every later
// unit would meet too; an outcome tied to this unit lets the watch go on.
WatchStep WatchStepAfter(const app::StartOutcome& outcome) {
    switch (outcome.Result) {
        // The firmware file or the settings went bad: every unit would meet
        // the same refusal.
        case app::StartResult::PasswordRefused:
        case app::StartResult::FirmwareUnreadable:
        case app::StartResult::RollingUnavailable:
        case app::StartResult::RollingRefused:
        case app::StartResult::FirmwareSha256Mismatch:
        case app::StartResult::DevicesNotChosen:
            return WatchStep::Stop;
        // A refused special firmware is the same for every unit, so the watch stops; any other
        // device not found concerns only this unit.
        case app::StartResult::NoDevice:
            return outcome.Search.Result == app::SearchResult::SpecialFirmwareRefused
                       ? WatchStep::Stop
                       : WatchStep::NextUnit;
        // The unit waits for the store to come back; the next ones may find
        // it there.
        case app::StartResult::StoreUnavailable:
        case app::StartResult::RunStarted:
        case app::StartResult::UpgradeDeclined:
        case app::StartResult::Busy:
        case app::StartResult::RunNotStarted:
            return WatchStep::NextUnit;
    }
    return WatchStep::NextUnit;
}

// Decided by how the rolling value advanced at the run's end alone; whether the run itself
// succeeded plays no part here.
WatchStep WatchStepAfter(const app::RunEndOutcome& outcome) {
    switch (outcome.Rolling) {
        // The next unit would be given the value this one has.
        case app::RollingAdvance::WriteFailed:
        case app::RollingAdvance::Refused:
            return WatchStep::Stop;
        // No value was taken: nothing can be given twice.
        case app::RollingAdvance::StoreAway:
        case app::RollingAdvance::NotUsed:
        case app::RollingAdvance::Advanced:
            return WatchStep::NextUnit;
    }
    return WatchStep::NextUnit;
}

}  // namespace txisp::cli
