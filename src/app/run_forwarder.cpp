/*
 * Implements the worker side of the forwarder: each observer call copies its arguments into a task
 * handed to post_, so the matching handler runs later on the window thread. A device-start,
 * device-progress or device-step call whose handler is empty posts nothing.
 */
#include "app/run_forwarder.h"

namespace txisp::app {

void RunForwarder::OnProgress(int position) {
    post_([this, position] { handlers_.Progress(position); });
}

void RunForwarder::OnStep(int step_index) {
    post_([this, step_index] { handlers_.Step(step_index); });
}

void RunForwarder::OnDeviceProgress(int device_number, int position) {
    if (!handlers_.DeviceProgress) return;
    post_([this, device_number, position] { handlers_.DeviceProgress(device_number, position); });
}

void RunForwarder::OnDeviceStep(int device_number, engine::FailureStep step) {
    if (!handlers_.DeviceStep) return;
    post_([this, device_number, step] { handlers_.DeviceStep(device_number, step); });
}

void RunForwarder::OnDeviceStarted(const engine::DeviceIdentity& device) {
    if (!handlers_.DeviceStarted) return;
    post_([this, device] { handlers_.DeviceStarted(device); });
}

void RunForwarder::OnDeviceFinished(const engine::DeviceOutcome& outcome) {
    post_([this, outcome] { handlers_.DeviceFinished(outcome); });
}

void RunForwarder::OnRunFinished(const engine::RunReport& report) {
    {
        // The report is stored under the lock before the task is posted, so the TakeReport that
        // the task leads to finds it.
        std::lock_guard lock(mutex_);
        report_ = report;
    }
    post_([this] { handlers_.RunFinished(); });
}

std::optional<engine::RunReport> RunForwarder::TakeReport() {
    std::lock_guard lock(mutex_);
    std::optional<engine::RunReport> report = std::move(report_);
    // A moved-from optional still holds a value, so reset makes a second take return nullopt.
    report_.reset();
    return report;
}

}  // namespace txisp::app
