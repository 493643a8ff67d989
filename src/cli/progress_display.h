#pragma once

// The run's progress on standard error, step by step: each step of a device
// that takes time or tells something (erase, blank check, program, verify,
// code options, security) gets a line naming it, with a percentage that goes
// from 0 to 100 once in that step. On a terminal the line is a bar redrawn in
// place ("program      [####      ]  48 %"); otherwise a "progress N% (step)"
// line is written per tenth, so that a log collected by a production script
// stays readable. The window's bar runs twice per device and is not what is
// shown here: a step's percentage is the bar's position while the step lasts,
// and 100 once the device goes on to its next step.

#include <optional>
#include <string_view>

#include "cli/reporter.h"
#include "engine/device_failure.h"

namespace txisp::cli {

// The name a step is shown under; nullopt for the steps passed over quickly
// (the checks before the erase, the mode switches).
std::optional<std::string_view> ProgressStepName(engine::FailureStep step);

class ProgressDisplay {
public:
    ProgressDisplay(Reporter& reporter, bool terminal);

    // A device begins `step`: the step shown so far is complete.
    void BeginStep(engine::FailureStep step);
    // The bar's position, 0 .. 100 (values outside are clamped), for the
    // step shown; outside a named step it is not shown.
    void Show(int position);
    // The device is done: the step shown is complete when the device
    // succeeded, and stays where it stopped when it failed.
    void EndDevice(bool succeeded);
    // Ends a line drawn in place, so that the next line starts on its own.
    void EndLine();

private:
    void Draw(int percent);
    void Complete();

    Reporter& reporter_;
    bool terminal_;
    std::optional<std::string_view> step_;
    int shown_ = -1;  // the percentage last shown of the step, -1 for none
    bool line_open_ = false;
};

}  // namespace txisp::cli
