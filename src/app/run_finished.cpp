// The end of a run on the window thread: the worker joined and the device
// table taken back, the controls restored with the phase the run reached,
// the rolling code advanced, the result line and the counters.

#include "app/station.h"
#include "firmware/tx5_file.h"
#include "platform/trace.h"

namespace txisp::app {

void Station::TakeFinishedRun() {
    if (std::optional<engine::RunReport> report = forwarder_.TakeReport()) OnRunFinished(*report);
}

void Station::OnRunFinished(const engine::RunReport& report) {
    if (!state_.Busy) return;
    const RunEndOutcome outcome = FinishRun(report);
    if (shut_down_) return;
    view_.ShowRunEnd(outcome);
    if (device_change_pending_) {
        device_change_pending_ = false;
        OnDeviceChange(DeviceChangeEvent::Arrival);
    }
    if (close_when_finished_) view_.CloseWindow();
}

RunEndOutcome Station::FinishRun(const engine::RunReport& report) {
    RunEndOutcome outcome;
    outcome.Report = report;
    run_.Wait();
    table_.Claim();
    last_report_ = report;
    state_.ControlMask = engine::ApplyPhaseBits(state_.SavedControlMask, report.Phase);
    if (state_.RollingEnabled && run_rolling_) RollingOfRun(report, outcome);
    clock_.BusyWaitMs(engine::kRunFinishedPauseMs);
    RefreshControls();
    const bool succeeded = report.Result != engine::kRunFailed;
    view_.AddLogLine(succeeded ? state_.SuccessMessage : state_.FailMessage);
    // A simulated station without its own folder has nowhere to count.
    const engine::CounterUpdate counts =
        counter_ini_.empty()
            ? engine::CounterUpdate{{succeeded ? "1" : "0", succeeded ? "0" : "1"}, false}
            : engine::UpdateCounters(counter_ini_, succeeded);
    if (!counts.Written) {
        platform::Trace(platform::TraceLevel::Info,
                        "counters not written to " + counter_ini_.string());
    }
    view_.SetText(ControlId::SuccessCount, counts.Texts.Success);
    view_.SetText(ControlId::FailCount, counts.Texts.Fail);
    state_.Busy = false;
    outcome.Counters = counts.Texts;
    outcome.CountersWritten = counts.Written;
    return outcome;
}

// Each device reserved its value before it was programmed; the first
// refusal met, if any, says why a device got none.
void Station::RollingOfRun(const engine::RunReport& report, RunEndOutcome& outcome) const {
    for (const engine::DeviceOutcome& device : report.Devices) {
        if (device.RollingValue && outcome.Rolling == RollingAdvance::NotUsed)
            outcome.Rolling = RollingAdvance::Advanced;
        if (!device.RollingRefusal) continue;
        switch (*device.RollingRefusal) {
            case engine::ReserveRefusal::Off:
                break;
            case engine::ReserveRefusal::Unavailable:
                // Left unsaid, the next run would program the same numbers again.
                platform::Trace(platform::TraceLevel::Info,
                                "rolling code not advanced: " + device.FailureText());
                outcome.Rolling = RollingAdvance::WriteFailed;
                return;
            case engine::ReserveRefusal::Away:
                outcome.Rolling = RollingAdvance::StoreAway;
                outcome.RollingCause = device.FailureText();
                return;
            case engine::ReserveRefusal::Exhausted:
            case engine::ReserveRefusal::BadSettings:
            case engine::ReserveRefusal::Mismatch:
                outcome.Rolling = RollingAdvance::Refused;
                outcome.RollingCause = device.FailureText();
                return;
        }
    }
}

}  // namespace txisp::app
