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
    std::lock_guard lock(mutex_);
    Complete();
    step_ = ProgressStepName(step);
    if (step_) Draw(0);
}

void ProgressDisplay::Show(int position) {
    std::lock_guard lock(mutex_);
    if (!step_) return;
    position = std::clamp(position, 0, 100);
    if (position != shown_) Draw(position);
}

void ProgressDisplay::EndDevice(bool succeeded) {
    std::lock_guard lock(mutex_);
    if (succeeded) {
        Complete();
    } else {
        EndLine();
    }
    step_.reset();
}

void ProgressDisplay::EndLine() {
    std::lock_guard lock(mutex_);
    EndLineLocked();
}

void ProgressDisplay::EndLineLocked() {
    shared_width_ = 0;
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
    EndLineLocked();
}

ProgressDisplay::Device& ProgressDisplay::DeviceOf(const std::string& label) {
    const auto found = std::ranges::find(devices_, label, &Device::Label);
    if (found != devices_.end()) return *found;
    return devices_.emplace_back(Device{label, std::nullopt, -1});
}

void ProgressDisplay::BeginStep(const std::string& label, engine::FailureStep step) {
    std::lock_guard lock(mutex_);
    Device& device = DeviceOf(label);
    if (device.Step && device.Shown != 100) DrawDevice(device, 100);
    device.Step = ProgressStepName(step);
    device.Shown = -1;
    if (device.Step) DrawDevice(device, 0);
}

void ProgressDisplay::Show(const std::string& label, int position) {
    std::lock_guard lock(mutex_);
    Device& device = DeviceOf(label);
    if (!device.Step) return;
    position = std::clamp(position, 0, 100);
    if (position != device.Shown) DrawDevice(device, position);
}

void ProgressDisplay::EndDevice(const std::string& label, bool succeeded) {
    std::lock_guard lock(mutex_);
    const auto found = std::ranges::find(devices_, label, &Device::Label);
    if (found == devices_.end()) return;
    if (succeeded && found->Step && found->Shown != 100) DrawDevice(*found, 100);
    devices_.erase(found);
    if (terminal_ && line_open_) DrawShared();
}

void ProgressDisplay::Print(const std::function<void()>& print) {
    std::lock_guard lock(mutex_);
    if (terminal_ && line_open_ && !devices_.empty()) {
        // The shared line is drawn again below what is printed: wiped, not
        // left behind as a line of its own.
        reporter_.Progress("\r" + std::string(shared_width_, ' ') + "\r");
        line_open_ = false;
        shared_width_ = 0;
        shown_ = -1;
    } else {
        EndLineLocked();
    }
    print();
    if (terminal_ && !devices_.empty()) DrawShared();
}

void ProgressDisplay::DrawDevice(Device& device, int percent) {
    const bool plain_line_due = device.Shown < 0 || percent / 10 != device.Shown / 10;
    device.Shown = percent;
    if (terminal_) {
        DrawShared();
    } else if (plain_line_due) {
        reporter_.Note(fmt::format("{}: progress {}% ({})", device.Label, percent, *device.Step));
    }
}

// Every device with a named step, in the order they began; the line is
// padded to the width of the one it replaces so that nothing of it is left.
void ProgressDisplay::DrawShared() {
    std::string line;
    for (const Device& device : devices_) {
        if (!device.Step || device.Shown < 0) continue;
        if (!line.empty()) line += "  |  ";
        line += fmt::format("{} {} {:3} %", device.Label, *device.Step, device.Shown);
    }
    const std::size_t width = line.size();
    if (width < shared_width_) line += std::string(shared_width_ - width, ' ');
    shared_width_ = width;
    reporter_.Progress("\r" + line);
    line_open_ = true;
    shown_ = -1;
}

}  // namespace txisp::cli
