#pragma once

// What each command of the station ends with: a closed set of cases with
// their context. The commands decide; the front ends show. The window turns
// an outcome into the message boxes the operator has always seen
// (NoticesOf); the command-line tool turns the same outcome into its exit
// code and its own words. No front end looks at a message text to find out
// what happened.
//
// Boxes raised in the middle of a run (the crystal question, a failed mode
// switch) are not outcomes: they go through platform::Prompts at the moment
// they happen, and the device's outcome in the run report carries the cause.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/counters.h"
#include "engine/run_observer.h"
#include "firmware/special_pid.h"
#include "firmware/tx64_file.h"

namespace txisp::app {

// One message box: caption and text.
struct Notice {
    std::string Caption;
    std::string Text;

    bool operator==(const Notice&) const = default;
};

// --- The device search ---------------------------------------------------

enum class SearchResult {
    Found,
    NotFound,  // no interface answered under any identity searched
    // Only interfaces the user may not open answered (DeniedNodes). The
    // window cannot tell this from NotFound for the operator; the trace and
    // the command line can.
    NotAllowed,
    // A special entry's device was found, but its firmware did not load.
    SpecialFirmwareRefused,
};

// A device a search found past the eighth: the device table holds eight,
// so no run reaches it.
struct DeviceLeftOver {
    // As the device list shows it: the physical path and the serial number.
    std::string Location;
    // Its USB port; empty for a device without a physical path.
    std::string Port;
    std::string Node;
};

struct DeviceSearch {
    SearchResult Result = SearchResult::NotFound;
    // Found: the identity the device answered under.
    std::uint16_t Vid = 0;
    std::uint16_t Pid = 0;
    // Found under the chip family's boot-loader identity.
    bool ViaBootLoader = false;
    // Matching nodes skipped because the user may not open them, over every
    // identity searched; each node once.
    std::vector<std::string> DeniedNodes;
    // Found: the devices that answered past the eighth, in the order found.
    std::vector<DeviceLeftOver> LeftOver;
    // SpecialFirmwareRefused: the entry and what went wrong.
    std::optional<firmware::SpecialPidEntry> SpecialEntry;
    firmware::SpecialFirmwareFailure SpecialFailure = firmware::SpecialFirmwareFailure::None;
    std::string Cause;
};

// The firmware's bytes as read are not the ones the station was told to
// expect (Station::SetExpectedFirmwareSha256).
struct Sha256Mismatch {
    std::string File;      // as the production record names it
    std::string Expected;  // 64 lower-case hex digits
    std::string Actual;
    bool operator==(const Sha256Mismatch&) const = default;
};

// --- Start-up ------------------------------------------------------------

struct StartUpOutcome {
    // Special VID/PID entries dropped for a code-security level above 2.
    firmware::SpecialPidList WrongCodeSecurity;
};

// --- Load File -----------------------------------------------------------

enum class LoadFileResult {
    Loaded,
    Busy,             // a run is going: the buffers are the worker's
    Cancelled,        // no chip, or no file, was chosen
    Tx5CannotOpen,    // Cause says why
    Tx5NotValid,      // the header does not name the chip
    HexBinNeither,    // the path names neither a HEX nor a binary file
    HexBinNotLoaded,  // the file could not be read, or it held no data
    // The file loaded, but its SHA-256 is not the one expected (Mismatch).
    // The station refuses to start a run with it.
    Sha256Mismatch,
};

struct LoadFileOutcome {
    LoadFileResult Result = LoadFileResult::Cancelled;
    std::string Chip;
    std::filesystem::path File;
    // Tx5CannotOpen, HexBinNotLoaded: why, naming the file.
    std::string Cause;
    // A TX5 file: the bytes after its header, what Start will read (the
    // buffer takes kTx5ImageSize of them).
    std::uintmax_t Tx5ImageBytes = 0;
    // A HEX or binary file: what the load found (malformed lines, bytes
    // beyond the buffer).
    std::optional<firmware::HexBinLoad> HexBin;
    // Sha256Mismatch: the hash expected and the file's.
    std::optional<Sha256Mismatch> Mismatch;
};

// --- Start ---------------------------------------------------------------

enum class StartResult {
    RunStarted,
    UpgradeDeclined,  // the operator cancelled the upgrade warning
    Busy,             // a run is going
    PasswordRefused,  // the password is not eight digits
    // The database that keeps serial numbers and records does not answer,
    // or cannot be used (Cause names it and says why); checked before the
    // device search, so nothing was touched.
    StoreUnavailable,
    NoDevice,            // Search says why
    DevicesNotChosen,    // the device list was cancelled
    FirmwareUnreadable,  // the TX5 file could not be read again at Start
    RollingUnavailable,  // the rolling settings file of simulated devices could not be made
    // The unit store gives no value: the sequence is used up (its next value
    // would start again at 0), its Step is 0, it disagrees with the store, or
    // the store cannot be reached (RollingRefusal says which, Cause how).
    RollingRefused,
    // The firmware's bytes as read for this run are not the ones expected
    // (Mismatch); nothing was programmed.
    FirmwareSha256Mismatch,
    RunNotStarted,  // the worker could not be started
};

struct StartOutcome {
    StartResult Result = StartResult::RunNotStarted;
    // PasswordRefused: which check failed, the text the first box shows.
    std::string_view PasswordProblem;
    // RunStarted: where the devices were found; NoDevice: why none was.
    DeviceSearch Search;
    // RunStarted: the devices of the table the run programs (bit i: entry i),
    // and whether it programs them at the same time.
    std::int32_t DeviceMask = 0;
    bool Parallel = false;
    // FirmwareUnreadable, RollingUnavailable, RollingRefused,
    // StoreUnavailable: why.
    std::string Cause;
    // RollingRefused: what the store refused.
    engine::ReserveRefusal RollingRefusal = engine::ReserveRefusal::Unavailable;
    // FirmwareSha256Mismatch: the hash expected and the one read.
    std::optional<Sha256Mismatch> Mismatch;
};

// --- Device presence -----------------------------------------------------

enum class DeviceChangeResult {
    Ignored,   // an event that is neither arrival nor removal
    Deferred,  // a run is going; one search follows its end
    NotFound,  // the search found nothing; the revision box was emptied
    Shown,     // found; its information and the Start caption were refreshed
};

struct DeviceChangeOutcome {
    DeviceChangeResult Result = DeviceChangeResult::Ignored;
    std::optional<DeviceSearch> Search;
};

// Start-up ends with one search as if a device had arrived.
struct StartUp {
    StartUpOutcome Settings;
    DeviceChangeOutcome FirstSearch;
};

// --- The end of a run ------------------------------------------------------

// Each device's value is reserved, and the sequence moved on, before the
// device is programmed; this is how the reservations of a run came out.
enum class RollingAdvance {
    NotUsed,      // no rolling code in this run, or no device got a value
    Advanced,     // every device that asked for a value got one
    WriteFailed,  // the settings file (or the store) could not take the next value
    Refused,      // the sequence gave out (used up, or refused): RollingCause says why
    // The store's server went away: a device got no value and was not
    // programmed (RollingCause says why). Nothing was given twice; the
    // next unit may find the server back.
    StoreAway,
};

struct RunEndOutcome {
    engine::RunReport Report;
    RollingAdvance Rolling = RollingAdvance::NotUsed;
    // Refused, StoreAway: the store's reason.
    std::string RollingCause;
    // The counters as the window shows them now.
    engine::CounterTexts Counters;
    bool CountersWritten = true;
};

// --- The small commands ----------------------------------------------------

// The ID radios and the code-security radios. Nothing of theirs is shown: a
// front end may only want to know that a busy window ignored them.
enum class ControlCommand {
    Applied,
    IgnoredWhileBusy,
};

enum class RollingCodeEdit {
    Saved,      // OK, and the settings file took the values
    Cancelled,  // the dialog closed without saving
    IgnoredWhileBusy,
};

enum class CloseOutcome {
    Closes,             // no run: the window may close now
    ClosesWhenRunEnds,  // the operator asked for the end of the run
    StaysOpen,          // a run goes on and the operator keeps the window
};

// --- What the window shows ---------------------------------------------------

inline constexpr std::string_view kDeviceNotFound = "Can't Find USB HID Device!!";
// The rolling-code settings file could not take the next value after a run.
inline constexpr std::string_view kSaveRollingCodeFailed = "Save Rolling Code Failed!!";
// The firmware is not the one expected: "<file>: its SHA-256 is <actual>,
// not the expected <expected>".
std::string Sha256MismatchText(const Sha256Mismatch& mismatch);

// The boxes the window shows when a command ends, in order; `title` is the
// caption of input checks (Station::ToolTitle).
std::vector<Notice> NoticesOf(const StartUp& outcome, std::string_view title);
std::vector<Notice> NoticesOf(const LoadFileOutcome& outcome, std::string_view title);
std::vector<Notice> NoticesOf(const StartOutcome& outcome, std::string_view title);
std::vector<Notice> NoticesOf(const DeviceChangeOutcome& outcome, std::string_view title);
std::vector<Notice> NoticesOf(const RunEndOutcome& outcome);
// The boxes of a search made by Start, a device change, the device
// information command or the test button: a special entry's firmware that
// did not load, and with NotFoundNotice::Show the device not found.
enum class NotFoundNotice { Omit, Show };
std::vector<Notice> NoticesOf(const DeviceSearch& search, std::string_view title,
                              NotFoundNotice not_found);

}  // namespace txisp::app
