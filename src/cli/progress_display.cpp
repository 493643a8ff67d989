#include "cli/progress_display.h"

#include <fmt/core.h>

#include <algorithm>
#include <string>

namespace txisp::cli {
namespace {

constexpr int kBarWidth = 40;
constexpr int kNameWidth = 12;  // "code options"

}  // namespace

std::optional<std::string_view> ProgressStepName(engine::FailureStep step) {
    using enum engine::FailureStep;
    switch (step) {
        case Erase:
            return "erase";
        case BlankCheck:
            return "blank check";
        case Program:
            return "program";
        case Verify:
            return "verify";
        case CodeOption:
            return "code options";
        case Security:
            return "security";
        case DeviceSelection:
        case FamilyRoutine:
        case RollingCode:
        case DeviceCheck:
        case BootModeSwitch:
        case VersionRead:
        case VersionCheck:
        case Password:
        case CrystalCheck:
        case EncryptionReset:
        case ReturnToUserMode:
            break;
    }
    return std::nullopt;
}

ProgressDisplay::ProgressDisplay(Reporter& reporter, bool terminal)
    : reporter_(reporter), terminal_(terminal) {}

void ProgressDisplay::BeginStep(engine::FailureStep step) {
    Complete();
    step_ = ProgressStepName(step);
    if (step_) Draw(0);
}

void ProgressDisplay::Show(int position) {
    if (!step_) return;
    position = std::clamp(position, 0, 100);
    if (position != shown_) Draw(position);
}

void ProgressDisplay::EndDevice(bool succeeded) {
    if (succeeded) {
        Complete();
    } else {
        EndLine();
    }
    step_.reset();
}

void ProgressDisplay::EndLine() {
    if (line_open_) reporter_.Progress("\n");
    line_open_ = false;
    // Whatever comes next starts a line of its own, even at the same value.
    shown_ = -1;
}

void ProgressDisplay::Draw(int percent) {
    // A log gets a line per tenth, not a hundred lines per step.
    const bool plain_line_due = shown_ < 0 || percent / 10 != shown_ / 10;
    shown_ = percent;
    if (!terminal_) {
        if (plain_line_due) reporter_.Note(fmt::format("progress {}% ({})", percent, *step_));
        return;
    }
    const int filled = percent * kBarWidth / 100;
    reporter_.Progress(fmt::format("\r{:<{}} [{}{}] {:3} %", *step_, kNameWidth,
                                   std::string(filled, '#'), std::string(kBarWidth - filled, ' '),
                                   percent));
    line_open_ = true;
}

// A step is complete once the device goes on: the programming of a chip
// whose bar leaves room for its option page stops short of 100 on the bar,
// but not here.
void ProgressDisplay::Complete() {
    if (step_ && shown_ != 100) Draw(100);
    EndLine();
}

}  // namespace txisp::cli
