#pragma once

// The window's Start logic on a terminal view: Load File with the command
// line's answers once, then as many Start commands as the command makes,
// each run drained to its end on this thread. `txisp program` makes one;
// `--watch` one per unit.

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/main_dialog.h"
#include "cli/exit_codes.h"
#include "cli/program_command.h"
#include "cli/progress_display.h"
#include "cli/reporter.h"
#include "cli/terminal_prompts.h"
#include "cli/terminal_view.h"
#include "cli/trace_capture.h"
#include "engine/run_params.h"
#include "hid/hid_backend.h"
#include "platform/clock.h"
#include "platform/resources.h"

namespace txisp::cli {

// One Start command.
struct SessionRun {
    bool Started = false;
    // Why no run started; the window's message box may have said it already.
    CliError NotStarted;
    bool NotStartedShown = false;
    // The run's end, and each of its devices in the order they finished.
    engine::RunReport Report;
    std::vector<DeviceResult> Devices;
    // The window's messages from this Start and its run, in order.
    std::vector<std::string> Messages;
};

class ProgramSession {
public:
    ProgramSession(const ProgramRequest& request, hid::HidBackend& backend, platform::Clock& clock,
                   Reporter& reporter, DeviceChoice devices);

    // Start-up, then Load File with the command line's answers, as the
    // operator would before pressing Start.
    void Prepare();

    // Start, and the run to its end: counters, rolling code and result line
    // included.
    SessionRun RunOnce();

    // The counters as the window shows them after the last run.
    std::string SuccessCount() const;
    std::string FailCount() const;

private:
    // The window offers the code-security radios for the TX64 kind only.
    void ApplySecurity(int level);
    // What the window's checks said when no run started, as the command's
    // end; `messages_before` is how many messages earlier runs showed.
    CliError NotStartedError(std::size_t messages_before) const;

    const ProgramRequest& request_;
    hid::HidBackend& backend_;
    Reporter& reporter_;
    TraceCapture capture_;
    ProgressDisplay progress_;
    TerminalPrompts prompts_;
    TerminalView view_;
    platform::ResourceBundle resources_;
    app::MainDialog dialog_;
};

// One device of a run as --json reports it.
nlohmann::ordered_json DeviceResultJson(const DeviceResult& device);

}  // namespace txisp::cli
