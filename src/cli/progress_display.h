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
//
// Devices programmed at the same time each have a label ("device 2 at
// 1-1.3"). On a terminal they share one line redrawn in place, each with its
// step and percentage; otherwise each gets its own "LABEL: progress N%
// (step)" lines. Any thread may call; every line is written whole, and what
// is printed through Print ends the line drawn in place first.

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

    // The same for one of several devices going at once.
    void BeginStep(const std::string& label, engine::FailureStep step);
    void Show(const std::string& label, int position);
    // The device is done and leaves the shared line.
    void EndDevice(const std::string& label, bool succeeded);

    // Runs `print`, which writes whole lines, with the line drawn in place
    // ended first and drawn again after.
    void Print(const std::function<void()>& print);

private:
    struct Device {
        std::string Label;
        std::optional<std::string_view> Step;
        int Shown = -1;
    };

    void Draw(int percent);
    void Complete();
    void EndLineLocked();
    Device& DeviceOf(const std::string& label);
    void DrawDevice(Device& device, int percent);
    void DrawShared();

    Reporter& reporter_;
    bool terminal_;
    std::recursive_mutex mutex_;
    std::optional<std::string_view> step_;
    int shown_ = -1;  // the percentage last shown of the step, -1 for none
    bool line_open_ = false;
    std::vector<Device> devices_;
    std::size_t shared_width_ = 0;  // of the shared line last drawn
};

}  // namespace txisp::cli
