#include "cli/terminal_view.h"

#include <fmt/core.h>

#include <chrono>

namespace txisp::cli {
namespace {

// The device list shows the first eight devices only; the table holds no
// more.
constexpr std::size_t kDeviceListRows = 8;

std::string DeviceListText(const std::vector<std::string>& serials) {
    std::string text;
    for (std::size_t row = 0; row < serials.size(); ++row) {
        text += fmt::format("\n  {}  {}", row + 1, serials[row]);
    }
    return text;
}

}  // namespace

TerminalView::TerminalView(Reporter& reporter, platform::Prompts& prompts,
                           ProgressDisplay& progress, const TraceCapture& capture,
                           TerminalViewAnswers answers)
    : reporter_(reporter),
      prompts_(prompts),
      progress_(progress),
      capture_(capture),
      answers_(std::move(answers)) {}

void TerminalView::SetText(app::ControlId id, std::string_view text) {
    texts_[id] = std::string(text);
}

std::string TerminalView::Text(app::ControlId id) const {
    const auto found = texts_.find(id);
    return found == texts_.end() ? std::string() : found->second;
}

void TerminalView::Say(std::string_view line) {
    const std::string text =
        answers_.Unit ? *answers_.Unit + ": " + std::string(line) : std::string(line);
    progress_.Print([&] { reporter_.Note(text); });
}

void TerminalView::AddLogLine(std::string_view line) {
    Say(line);
}

// Devices shown under labels follow their own positions; the run's bar is
// their mean.
void TerminalView::SetProgress(int position) {
    if (!Labelled()) progress_.Show(position);
}

std::string TerminalView::LabelOf(int device_number) const {
    if (answers_.Unit) return *answers_.Unit;
    const auto found = labels_.find(device_number);
    if (found != labels_.end()) return found->second;
    return fmt::format("device {}", device_number);
}

void TerminalView::ShowDeviceStarted(const engine::DeviceIdentity& device) {
    const std::string& where = device.Port.empty() ? device.DevicePath : device.Port;
    labels_[device.DeviceNumber] = fmt::format("device {} at {}", device.DeviceNumber, where);
}

void TerminalView::ShowDeviceProgress(int device_number, int position) {
    if (Labelled()) progress_.Show(LabelOf(device_number), position);
}

// The warning's own texts and pictures belong to the window; here it is the
// question behind them.
bool TerminalView::ConfirmUpgrade(const std::optional<std::filesystem::path>&) {
    return prompts_.AskYesNo("Upgrade warning",
                             "The device's firmware is newer than this tool's. Program it anyway?");
}

std::optional<std::int32_t> TerminalView::ChooseDevices(const std::vector<std::string>& serials) {
    const DeviceChoice& choice = answers_.Devices;
    const std::size_t rows = std::min(serials.size(), kDeviceListRows);
    std::int32_t mask = 0;
    if (!choice.Numbers.empty()) {
        // A number past the list refuses the whole choice: a run that left
        // out a device the command named would pass for one that did not.
        for (const int number : choice.Numbers) {
            const auto row = static_cast<std::size_t>(number - 1);
            if (number < 1 || row >= rows) {
                mask = 0;
                break;
            }
            mask |= 1 << row;
        }
    } else if (choice.All) {
        for (std::size_t row = 0; row < rows; ++row)
            mask |= 1 << row;
    }
    if (mask != 0) return mask;
    device_choice_refused_ = true;
    reporter_.Error(
        fmt::format("{} devices found; --device N (1 to {}) picks one, --all takes "
                    "every one:{}",
                    serials.size(), rows, DeviceListText(serials)));
    return std::nullopt;
}

// The command line gives the chip and the file to Load File itself; these
// dialogs are never opened.
std::optional<std::string> TerminalView::ChooseChip() {
    return std::nullopt;
}

std::optional<std::filesystem::path> TerminalView::ChooseTx5File() {
    return std::nullopt;
}

std::optional<std::filesystem::path> TerminalView::ChooseHexBinFile() {
    return std::nullopt;
}

void TerminalView::ShowRunEnd(const app::RunEndOutcome& outcome) {
    run_end_ = outcome;
    progress_.Print([&] {
        for (const app::Notice& notice : app::NoticesOf(outcome))
            prompts_.ShowMessage(notice.Caption, notice.Text);
    });
}

void TerminalView::PostToWindowThread(std::function<void()> task) {
    const std::size_t mark = capture_.Mark();
    {
        std::lock_guard lock(queue_mutex_);
        threads_.insert(std::this_thread::get_id());
        queue_.push_back({std::move(task), mark});
    }
    queued_.notify_all();
}

// The worker posts a device's outcome right after that device's last trace
// line, so the mark of the task showing it ends the device's lines.
// A run that goes one device after another traces each device's lines
// between the end of the one before and its own; devices going at once
// trace theirs side by side, each line marked "device N: ".
std::vector<std::string> TerminalView::TraceOf(const engine::DeviceOutcome& outcome) const {
    if (answers_.Unit) {
        std::set<std::thread::id> threads;
        {
            std::lock_guard lock(queue_mutex_);
            threads = threads_;
        }
        return capture_.Lines(device_start_mark_, running_mark_, threads);
    }
    if (!answers_.Parallel) return capture_.Lines(device_start_mark_, running_mark_);
    const std::string prefix = fmt::format("device {}: ", outcome.Device.DeviceNumber);
    std::vector<std::string> lines;
    for (std::string& line : capture_.Lines(run_start_mark_, running_mark_)) {
        if (line.starts_with(prefix)) lines.push_back(line.substr(prefix.size()));
    }
    return lines;
}

void TerminalView::ShowDeviceOutcome(const engine::DeviceOutcome& outcome) {
    DeviceResult result{outcome, TraceOf(outcome)};
    if (!answers_.Parallel) device_start_mark_ = running_mark_;
    const engine::DeviceIdentity& device = outcome.Device;
    if (Labelled()) {
        progress_.EndDevice(LabelOf(device.DeviceNumber), outcome.Success);
    } else {
        progress_.EndDevice(outcome.Success);
    }
    const std::string prefix = answers_.Unit ? *answers_.Unit + ": " : std::string();
    progress_.Print([&] {
        if (outcome.Success) {
            reporter_.Note(fmt::format("{}device {} ({}): programmed", prefix, device.DeviceNumber,
                                       device.Location));
        } else {
            reporter_.Failure(fmt::format("{}device {} ({}): failed: {}", prefix,
                                          device.DeviceNumber, device.Location,
                                          outcome.FailureText()));
        }
    });
    devices_.push_back(std::move(result));
}

void TerminalView::ShowDeviceStep(int device_number, engine::FailureStep step) {
    if (Labelled()) {
        progress_.BeginStep(LabelOf(device_number), step);
    } else {
        progress_.BeginStep(step);
    }
}

void TerminalView::RunQueued(int wait_ms) {
    std::unique_lock lock(queue_mutex_);
    if (wait_ms > 0 && queue_.empty()) {
        queued_.wait_for(lock, std::chrono::milliseconds(wait_ms),
                         [this] { return !queue_.empty(); });
    }
    while (!queue_.empty()) {
        Task task = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        running_mark_ = task.TraceMark;
        task.Run();
        lock.lock();
    }
}

void TerminalView::ClearDevices() {
    devices_.clear();
    labels_.clear();
    device_start_mark_ = capture_.Mark();
    run_start_mark_ = device_start_mark_;
    std::lock_guard lock(queue_mutex_);
    threads_ = {std::this_thread::get_id()};
}

}  // namespace txisp::cli
