#pragma once

// How the command line ends when the station's commands end: the exit code
// and the words for each case of Load File's and Start's outcomes, and what
// --watch does next. Decided by the case alone, never by a message text, so
// that rewording a message cannot change an exit code.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/device_search.h"
#include "app/outcomes.h"
#include "cli/exit_codes.h"

namespace txisp::cli {

// A firmware file the command refuses (exit 5), a usage error, or nullopt
// when Load File took the file.
std::optional<CliError> RefusalOf(const app::LoadFileOutcome& outcome);

// What loaded despite a flaw: malformed HEX lines, bytes beyond the buffer.
std::vector<std::string> WarningsOf(const app::LoadFileOutcome& outcome);

// Why no run started. `search` names the identities searched, for the
// message of a device that was not found.
struct NotStarted {
    CliError Error;
    // The window's own box already said it in the same words.
    bool AlreadyShown = false;
};
NotStarted NotStartedOf(const app::StartOutcome& outcome, const app::SearchRequest& search);

enum class WatchStep {
    NextUnit,  // go on watching for units
    Stop,      // every further unit would meet the same fault
};

// One word for why a watched unit's run did not start, for a line
// controller reading the watch's JSON lines: "store_unavailable",
// "no_device", ...
std::string_view PassedOverCause(const app::StartOutcome& outcome);

// After a Start that began no run, and after a run's end.
WatchStep WatchStepAfter(const app::StartOutcome& outcome);
WatchStep WatchStepAfter(const app::RunEndOutcome& outcome);

}  // namespace txisp::cli
