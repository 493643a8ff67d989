#pragma once

// The window's Start logic on a terminal view: Load File with the command
// line's answers once, then as many Start commands as the command makes,
// each run drained to its end on this thread. `txisp program` makes one;
// `--watch` one per unit.

#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/station.h"
#include "cli/exit_codes.h"
#include "cli/outcome_endings.h"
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
    // What Start came to; Result RunStarted when a run was made.
    app::StartOutcome Start;
    bool Started() const { return Start.Result == app::StartResult::RunStarted; }
    // Why no run started, and whether the window's box said it already.
    NotStarted Refused;
    // The run's end, and each of its devices in the order they finished.
    app::RunEndOutcome End;
    const engine::RunReport& Report() const { return End.Report; }
    std::vector<DeviceResult> Devices;
};

// What the sessions of a watch programming several units at once share: the
// one trace sink, the one progress line and one question at a time.
struct SharedTerminal {
    TraceCapture& Capture;
    ProgressDisplay& Progress;
    std::mutex& Questions;
};

// A session that is one unit's among others going at once.
struct UnitSessionOf {
    SharedTerminal& Terminal;
    // Names the unit in every line ("unit at 1-1.2").
    std::string Label;
};

class ProgramSession {
public:
    // With `unit`, the session's runs take one device each, one after
    // another, and what the session prints is labelled as the unit's.
    // Otherwise its runs program the devices at the same time when the
    // request says Parallel.
    ProgramSession(const ProgramRequest& request, hid::HidBackend& backend, platform::Clock& clock,
                   Reporter& reporter, DeviceChoice devices,
                   std::optional<UnitSessionOf> unit = std::nullopt);

    // Start-up, then the password, IDs, Load File, the code-security level
    // and the rolling code as the command line gives them, as the operator
    // would before pressing Start. What Load File came to.
    app::LoadFileOutcome Prepare();

    // Start, and the run to its end: counters, rolling code and result line
    // included.
    SessionRun RunOnce();

    // The counters as the window shows them after the last run.
    std::string SuccessCount() const;
    std::string FailCount() const;

private:
    // The window offers the code-security radios for the TX64 kind only.
    void ApplySecurity(int level);
    void Show(const std::vector<app::Notice>& notices);

    const ProgramRequest& request_;
    Reporter& reporter_;
    std::optional<UnitSessionOf> unit_;
    std::unique_ptr<TraceCapture> own_capture_;
    std::unique_ptr<ProgressDisplay> own_progress_;
    std::mutex own_questions_;
    TraceCapture& capture_;
    ProgressDisplay& progress_;
    TerminalPrompts terminal_prompts_;
    SharedPrompts prompts_;
    TerminalView view_;
    platform::ResourceBundle resources_;
    app::Station dialog_;
};

// One device of a run as --json reports it.
nlohmann::ordered_json DeviceResultJson(const DeviceResult& device);

// The devices found past the eighth, each as port (null when unknown),
// location and device_path.
nlohmann::ordered_json LeftOverJson(const std::vector<app::DeviceLeftOver>& left_over);

}  // namespace txisp::cli
