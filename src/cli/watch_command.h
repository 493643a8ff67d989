#pragma once

// txisp program --watch: the production-line loop. It waits for a unit to
// be plugged in, programs it with one Start command exactly as `txisp
// program` does (checks, messages, engine, counters, trace log, rolling
// code), and goes on with the next, until Ctrl-C or SIGTERM; then it prints
// a summary.
//
// - A unit is its USB port (unit_watch.h). Each unit gets one run, whether
//   it succeeds or fails: a unit still plugged in afterwards - it comes back
//   in its application, or stays in its boot loader after a failure - is not
//   programmed again. It counts as taken away once it has stayed off the bus
//   for the settle time (--settle, default 1.5 s); plugged in again after
//   that, it is a new unit (the operator's retry).
// - The window's search sees only the unit about to be programmed, so a Start
//   reaches that unit and no other. Several new units present at once get a
//   run each, in enumeration order, so the counters and the rolling code
//   move on per unit exactly as for single runs.
// - A stop signal while waiting ends the watch at once; during a run the
//   run is finished first (a half-programmed unit whose rolling value and
//   counters went unrecorded would be worse than a short wait), and further
//   signals do not cut it either.
// - Exit code 0 when every unit programmed succeeded, also when none was
//   plugged in; 1 when any failed; 4 when none was programmed and a matching
//   device could not be opened; the code of the refusal when the firmware
//   file or the settings stopped the loop.

#include <optional>

#include "cli/exit_codes.h"
#include "cli/program_command.h"
#include "cli/reporter.h"
#include "hid/hid_backend.h"
#include "platform/clock.h"

namespace txisp::cli {

// What --watch refuses on the command line; nullopt when it may go on.
std::optional<CliError> CheckWatchRequest(const ProgramRequest& request);

ExitCode RunWatch(const ProgramRequest& request, hid::HidBackend& backend, platform::Clock& clock,
                  Reporter& reporter);

}  // namespace txisp::cli
