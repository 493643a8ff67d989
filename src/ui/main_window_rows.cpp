// The window during a parallel run: one row per device over the top of the
// log's place, the log below them. The rows come when the run starts and
// stay until the next run starts, so the operator can read which unit failed
// and why; the log gets one line per device as it ends. A run one device
// after another leaves the window as it always looked.

#include <QListWidget>
#include <algorithm>

#include "ui/device_rows_panel.h"
#include "ui/main_window.h"

namespace txisp::ui {
namespace {

constexpr int kRowHeight = 18;
// Eight rows squeeze to this before the log loses its last three lines.
constexpr int kMinRowHeight = 12;
constexpr int kMinLogHeight = 64;
constexpr int kRowsToLogGap = 4;

// The device numbers of a run's mask, in the order the run walks them.
std::vector<int> DeviceNumbersOf(std::int32_t mask) {
    std::vector<int> numbers;
    for (int index = 0; mask > 0; ++index, mask >>= 1) {
        if ((mask & 1) != 0) numbers.push_back(index + 1);
    }
    return numbers;
}

}  // namespace

void MainWindow::Start(const app::StartOutcome& outcome) {
    if (outcome.Result == app::StartResult::RunStarted) {
        parallel_run_ = outcome.Parallel;
        const std::vector<int> numbers = DeviceNumbersOf(outcome.DeviceMask);
        if (parallel_run_ && !numbers.empty()) {
            ShowDeviceRows(numbers);
        } else {
            HideDeviceRows();
        }
    }
    Show(app::NoticesOf(outcome, Title()));
}

void MainWindow::ShowDeviceRows(const std::vector<int>& device_numbers) {
    if (device_rows_ == nullptr) device_rows_ = new DeviceRowsPanel(this);
    if (device_rows_->isHidden()) log_place_ = log_->geometry();
    const int rows = static_cast<int>(device_numbers.size());
    const int room = log_place_.height() - kMinLogHeight - kRowsToLogGap;
    const int row_height =
        std::clamp((room - DeviceRowsPanel::HeightFor(0, 0)) / rows, kMinRowHeight, kRowHeight);
    const int height = DeviceRowsPanel::HeightFor(rows, row_height);
    device_rows_->setGeometry(log_place_.x(), log_place_.y(), log_place_.width(), height);
    device_rows_->SetRowHeight(row_height);
    device_rows_->Begin(device_numbers);
    log_->setGeometry(log_place_.adjusted(0, height + kRowsToLogGap, 0, 0));
    device_rows_->show();
    log_->scrollToBottom();
}

void MainWindow::HideDeviceRows() {
    if (device_rows_ == nullptr || device_rows_->isHidden()) return;
    device_rows_->hide();
    log_->setGeometry(log_place_);
}

void MainWindow::ShowDeviceStarted(const engine::DeviceIdentity& device) {
    if (parallel_run_ && device_rows_ != nullptr) device_rows_->ShowStarted(device);
}

void MainWindow::ShowDeviceProgress(int device_number, int position) {
    if (parallel_run_ && device_rows_ != nullptr)
        device_rows_->ShowProgress(device_number, position);
}

void MainWindow::ShowDeviceStep(int device_number, engine::FailureStep step) {
    if (parallel_run_ && device_rows_ != nullptr) device_rows_->ShowStep(device_number, step);
}

void MainWindow::ShowDeviceOutcome(const engine::DeviceOutcome& outcome) {
    if (!parallel_run_ || device_rows_ == nullptr) return;
    device_rows_->ShowOutcome(outcome);
    const std::string reason = outcome.FailureText();
    const QString result = outcome.Success  ? QStringLiteral("OK")
                           : reason.empty() ? QStringLiteral("Failed")
                                            : QString::fromStdString(reason);
    AddLogLine((DeviceRowName(outcome.Device) + QStringLiteral(": ") + result).toStdString());
}

}  // namespace txisp::ui
