/*
 * DeviceRun keeps the current step and block position so that the first failure, whether from
 * Report, Fail or FailQuietly, is stored with them through Failed. The three differ only in what
 * they write to the logs.
 */
#include "engine/device_run.h"

#include "isp/check_command_result.h"

namespace txisp::engine {

void DeviceRun::BeginStep(FailureStep step) {
    step_ = step;
    // Clears the block position so that a failure in a later step is not tagged with a data block
    // from the programming phase.
    block_.reset();
    block_count_.reset();
    env_.Progress.BeginDeviceStep(step);
}

void DeviceRun::AtBlock(int block, int block_count) {
    block_ = block;
    block_count_ = block_count;
}

bool DeviceRun::Report(const isp::CommandResult& result, int command) {
    if (isp::CheckCommandResult(result.Code, command, env_.Log)) return true;
    Failed(isp::CommandResultText(result.Code, command) + " Failed!!", result.SystemError);
    return false;
}

bool DeviceRun::Fail(std::string_view text, std::optional<int> system_error) {
    Trace(text);
    Failed(text, system_error);
    return false;
}

bool DeviceRun::FailQuietly(std::string_view why, std::optional<int> system_error) {
    const std::string note = "device " + std::to_string(device_number_) + ": " + std::string(why);
    env_.Log.Note(note);
    Failed(why, system_error);
    return false;
}

void DeviceRun::Failed(std::string_view text, std::optional<int> system_error) {
    // Only the first failure is kept: a later call, such as a Report after Fail, leaves the stored
    // text and step unchanged.
    if (failure_) return;
    failure_ = DeviceFailure{std::string(text), step_, block_, block_count_, system_error};
}

void DeviceRun::Wait(std::uint32_t ms) {
    if (ms > 0) env_.Clock.BusyWaitMs(ms);
}

void DeviceRun::Wait(std::uint32_t ms, int times) {
    // With times of 0 or less no wait happens.
    for (int i = 0; i < times; ++i)
        Wait(ms);
}

}  // namespace txisp::engine
