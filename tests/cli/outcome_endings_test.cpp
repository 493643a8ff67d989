// Every way Load File and Start can end, walked to the exit code, the words
// and what --watch does next. The case decides, never the message text.

#include "cli/outcome_endings.h"

#include <gtest/gtest.h>

#include <string>

namespace txisp::cli {
namespace {

// The search passed to NotStartedOf. The no-device messages describe it with "(searched for".
const app::SearchRequest kSearch = app::SearchRequestFor({0x5E3A, 0x3442}, 0);

app::StartOutcome Start(app::StartResult result) {
    // Every other field keeps its default, so each case sets only what its message needs.
    app::StartOutcome outcome;
    outcome.Result = result;
    return outcome;
}

app::StartOutcome NoDevice(app::SearchResult search, std::vector<std::string> denied = {}) {
    app::StartOutcome outcome = Start(app::StartResult::NoDevice);
    outcome.Search.Result = search;
    outcome.Search.DeniedNodes = std::move(denied);
    // The special-firmware case expects this cause to appear in its message.
    outcome.Search.Cause = "fw.hex: no data";
    return outcome;
}

struct StartCase {
    const char* Name;
    app::StartOutcome Outcome;
    ExitCode Code;
    const char* Words;  // a part of the message
    bool AlreadyShown;
    WatchStep Watch;
};

TEST(OutcomeEndings, EveryStartOutcomeHasItsExitCodeWordsAndWatchStep) {
    app::StartOutcome password = Start(app::StartResult::PasswordRefused);
    password.PasswordProblem = "Password should be 8 characters!!";
    app::StartOutcome rolling = Start(app::StartResult::RollingUnavailable);
    rolling.Cause = "rolling code of the simulated devices: fw.sim.INI: File name too long";
    app::StartOutcome replaced = Start(app::StartResult::FirmwareSha256Mismatch);
    replaced.Mismatch = app::Sha256Mismatch{"/srv/fw.TX5", "aa11", "bb22"};
    app::StartOutcome store_away = Start(app::StartResult::StoreUnavailable);
    store_away.Cause = "the store postgresql://line@db/units cannot be reached: timeout expired";
    // The expected words come from the result, not from the detail fields. The refused password
    // expects "Wrong Password Format!!" and does not expect the PasswordProblem text. Stop is
    // expected for the password, the special firmware, the choice of devices, an unreadable or
    // replaced firmware file and the rolling code. Every other result moves on to the next unit.
    const StartCase cases[] = {
        {"run started", Start(app::StartResult::RunStarted), ExitCode::Success, "started", false,
         WatchStep::NextUnit},
        {"upgrade declined", Start(app::StartResult::UpgradeDeclined), ExitCode::RunFailed,
         "upgrade warning", false, WatchStep::NextUnit},
        {"busy", Start(app::StartResult::Busy), ExitCode::RunFailed, "run is going", false,
         WatchStep::NextUnit},
        {"password refused", password, ExitCode::Usage, "Wrong Password Format!!", true,
         WatchStep::Stop},
        {"no device", NoDevice(app::SearchResult::NotFound), ExitCode::NoDevice,
         "Can't Find USB HID Device!! (searched for", false, WatchStep::NextUnit},
        {"device not allowed", NoDevice(app::SearchResult::NotAllowed, {"/dev/hidraw3"}),
         ExitCode::Permission, "/dev/hidraw3", false, WatchStep::NextUnit},
        {"special firmware refused", NoDevice(app::SearchResult::SpecialFirmwareRefused),
         ExitCode::BadFirmware, "fw.hex: no data", false, WatchStep::Stop},
        {"devices not chosen", Start(app::StartResult::DevicesNotChosen), ExitCode::Usage,
         "no device chosen", false, WatchStep::Stop},
        {"firmware unreadable", Start(app::StartResult::FirmwareUnreadable), ExitCode::BadFirmware,
         "Load TX5 File Failed!!", true, WatchStep::Stop},
        {"no rolling code for simulated devices", rolling, ExitCode::RunFailed,
         "fw.sim.INI: File name too long", true, WatchStep::Stop},
        {"firmware replaced", replaced, ExitCode::BadFirmware,
         "/srv/fw.TX5: its SHA-256 is bb22, not the expected aa11", true, WatchStep::Stop},
        // The unit waits for the server; the next one may find it back.
        {"store unavailable", store_away, ExitCode::StoreUnavailable,
         "postgresql://line@db/units cannot be reached", false, WatchStep::NextUnit},
        {"run not started", Start(app::StartResult::RunNotStarted), ExitCode::RunFailed,
         "did not start", false, WatchStep::NextUnit},
    };
    for (const StartCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // NotStartedOf turns an outcome into an exit code and a message. WatchStepAfter decides,
        // from the outcome alone, whether a watch goes on.
        const NotStarted ending = NotStartedOf(c.Outcome, kSearch);
        EXPECT_EQ(ending.Error.Code, c.Code);
        EXPECT_NE(ending.Error.Message.find(c.Words), std::string::npos) << ending.Error.Message;
        EXPECT_EQ(ending.AlreadyShown, c.AlreadyShown);
        EXPECT_EQ(WatchStepAfter(c.Outcome), c.Watch);
    }
}

app::LoadFileOutcome Loaded(app::LoadFileResult result) {
    // Chip, file and cause are all filled. Each refusal can then show how it uses them, for
    // example "cannot open dir/fw.TX5: No such file" or the header message that names TX5K3317.
    app::LoadFileOutcome outcome;
    outcome.Result = result;
    outcome.Chip = "TX5K3317";
    outcome.File = "dir/fw.TX5";
    outcome.Cause = "No such file or directory";
    return outcome;
}

TEST(OutcomeEndings, LoadFileRefusesWhatTheWindowWouldCarryOnWith) {
    app::LoadFileOutcome tx5 = Loaded(app::LoadFileResult::Loaded);
    // A Loaded TX5 outcome passes only when it holds image bytes (0x100 here). The same result
    // with no image bytes and no HexBin is refused as header-only.
    tx5.Tx5ImageBytes = 0x100;
    app::LoadFileOutcome hex = Loaded(app::LoadFileResult::Loaded);
    // A HEX or binary load passes as soon as HexBin is set, even when it is empty.
    hex.HexBin = firmware::HexBinLoad{};
    app::LoadFileOutcome other = Loaded(app::LoadFileResult::Sha256Mismatch);
    other.Mismatch = app::Sha256Mismatch{"/srv/fw.TX5", "aa11", "bb22"};
    struct Case {
        const char* Name;
        app::LoadFileOutcome Outcome;
        std::optional<ExitCode> Code;
        const char* Words;
    } const cases[] = {
        {"TX5 file with an image", tx5, std::nullopt, ""},
        {"HEX file", hex, std::nullopt, ""},
        {"TX5 file of a header only", Loaded(app::LoadFileResult::Loaded), ExitCode::BadFirmware,
         "holds no program image"},
        {"busy", Loaded(app::LoadFileResult::Busy), ExitCode::RunFailed, "run is going"},
        {"cancelled", Loaded(app::LoadFileResult::Cancelled), ExitCode::Usage, "no chip"},
        {"cannot open", Loaded(app::LoadFileResult::Tx5CannotOpen), ExitCode::BadFirmware,
         "cannot open dir/fw.TX5: No such file"},
        {"header names another chip", Loaded(app::LoadFileResult::Tx5NotValid),
         ExitCode::BadFirmware,
         "Not a valid TX5 file!! (dir/fw.TX5: its 256-byte header does "
         "not name TX5K3317)"},
        {"neither HEX nor BIN", Loaded(app::LoadFileResult::HexBinNeither), ExitCode::BadFirmware,
         "neither a HEX nor a binary file"},
        {"no data", Loaded(app::LoadFileResult::HexBinNotLoaded), ExitCode::BadFirmware,
         "dir/fw.TX5: No such file"},
        {"another file than expected", other, ExitCode::BadFirmware,
         "/srv/fw.TX5: its SHA-256 is bb22, not the expected aa11"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::optional<CliError> refused = RefusalOf(c.Outcome);
        // No refusal is expected exactly when Code is nullopt. The empty Words of the accepted
        // cases are never searched.
        ASSERT_EQ(refused.has_value(), c.Code.has_value());
        if (!refused) continue;
        EXPECT_EQ(refused->Code, *c.Code);
        EXPECT_NE(refused->Message.find(c.Words), std::string::npos) << refused->Message;
    }
}

TEST(OutcomeEndings, AWatchStopsOnlyWhenTheRollingCodeCouldNotMoveOn) {
    // Only a failed write and a refused advance stop the watch. Every other rolling state moves on
    // to the next unit.
    for (const auto& [rolling, step] :
         {std::pair{app::RollingAdvance::NotUsed, WatchStep::NextUnit},
          std::pair{app::RollingAdvance::Advanced, WatchStep::NextUnit},
          std::pair{app::RollingAdvance::WriteFailed, WatchStep::Stop},
          std::pair{app::RollingAdvance::Refused, WatchStep::Stop},
          // No value was taken while the server was away.
          std::pair{app::RollingAdvance::StoreAway, WatchStep::NextUnit}}) {
        app::RunEndOutcome end;
        // Only Rolling is set, so the step depends on nothing else.
        end.Rolling = rolling;
        EXPECT_EQ(WatchStepAfter(end), step);
    }
}

}  // namespace
}  // namespace txisp::cli
