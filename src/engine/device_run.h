#pragma once

// One device of a run, as its device routine and programming sequence see
// it: the parameters and things of the run, the family's run state, and the
// conventions every step follows (name the step, report a command's result,
// trace a text, fail with a text, wait one of the run's delays).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "engine/device_failure.h"
#include "engine/progress.h"
#include "engine/run_log.h"
#include "engine/run_params.h"
#include "firmware/family_run.h"
#include "hid/device_link.h"
#include "isp/isp_commands.h"
#include "platform/clock.h"
#include "platform/prompts.h"

namespace txisp::engine {

// What one device of a run works with. A run that programs its devices one
// after another shares it among them; a parallel run gives each its own.
struct RunEnvironment {
    isp::IspCommands& Isp;
    // The device's transfers: its node, held open while it is programmed.
    hid::DeviceLink& Link;
    platform::Clock& Clock;
    platform::Prompts& Prompts;
    RunLog& Log;
    RunProgress& Progress;
};

class DeviceRun {
public:
    DeviceRun(const RunParams& params, RunEnvironment& env, firmware::FamilyRunState& family,
              int device_number)
        : params_(params), env_(env), family_(family), device_number_(device_number) {}

    const RunParams& Params() const { return params_; }
    const IspTiming& Timing() const { return params_.Timing; }
    firmware::ChipFamily Family() const { return params_.Family; }
    int DeviceNumber() const { return device_number_; }

    isp::IspCommands& Isp() { return env_.Isp; }
    hid::DeviceLink& Link() { return env_.Link; }
    platform::Clock& Clock() { return env_.Clock; }
    platform::Prompts& Prompts() { return env_.Prompts; }
    RunLog& Log() { return env_.Log; }
    RunProgress& Progress() { return env_.Progress; }

    firmware::FamilyRunState& State() { return family_; }
    // The selected parameter row.
    const firmware::ChipParameters& Row() const { return *family_.Parameters; }
    // The buffer of the family's kind.
    std::span<std::uint8_t> Image() { return family_.Image; }

    // The step a failure from now on is kept under; it ends the programming
    // phase's block position. A run starts in FailureStep::DeviceCheck.
    void BeginStep(FailureStep step);
    // The data block the programming phase is at, until the next BeginStep.
    void AtBlock(int block, int block_count);

    // Passes the result on to CheckCommandResult; a failure ends the device
    // and is kept, with its text and the transfer's errno, as the device's
    // failure.
    bool Report(const isp::CommandResult& result, int command);
    void Trace(std::string_view text) { env_.Log.Write(text); }
    // Traces `text`, keeps it as the device's failure and gives false.
    bool Fail(std::string_view text, std::optional<int> system_error = std::nullopt);
    // A failure the system traces nothing for: the explanation goes to the
    // run's log file only. Gives false.
    bool FailQuietly(std::string_view why, std::optional<int> system_error = std::nullopt);

    // The run's own wait (Clock::BusyWaitMs); a delay of 0 is no wait.
    void Wait(std::uint32_t ms);
    void Wait(std::uint32_t ms, int times);

    // The first failure the device met; later ones are consequences.
    const std::optional<DeviceFailure>& Failure() const { return failure_; }
    std::optional<isp::VersionBytes> DeviceVersion;

private:
    void Failed(std::string_view text, std::optional<int> system_error);

    const RunParams& params_;
    RunEnvironment& env_;
    firmware::FamilyRunState& family_;
    int device_number_;
    FailureStep step_ = FailureStep::DeviceCheck;
    std::optional<int> block_;
    std::optional<int> block_count_;
    std::optional<DeviceFailure> failure_;
};

}  // namespace txisp::engine
