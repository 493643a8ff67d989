#include "engine/program_worker.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <mutex>
#include <system_error>
#include <vector>

#include "engine/device_routine.h"
#include "engine/device_run.h"
#include "engine/production_record.h"
#include "engine/progress.h"
#include "engine/run_log.h"
#include "firmware/checksums.h"
#include "firmware/family_run.h"
#include "hid/device_link.h"
#include "hid/usb_port.h"
#include "isp/isp_commands.h"
#include "isp/mode_switch.h"
#include "platform/timer_slack.h"
#include "platform/trace.h"
#include "rolling/rolling_code.h"

namespace txisp::engine {
namespace {

// The device's waits end on time without spinning long: a waiting thread
// with the default slack would be woken up to 50 us late.
void LowerTimerSlackOfThisThread() {
    if (Status lowered = platform::LowerTimerSlack(); !lowered)
        platform::Trace(platform::TraceLevel::Debug, lowered.message());
}

std::string TotalTimeText(std::int64_t elapsed_ms) {
    char text[48];
    std::snprintf(text, sizeof text, "Total Time = %.1f sec",
                  static_cast<double>(elapsed_ms) / 1000.0);
    return text;
}

// The observer of a parallel run: one call at a time, whichever device's
// thread makes it, and the run's progress bar at the mean of the devices'.
class ParallelObserver final : public RunObserver {
public:
    ParallelObserver(RunObserver& observer, const std::vector<int>& device_numbers)
        : observer_(observer) {
        for (int number : device_numbers)
            positions_.push_back({number, 0});
    }

    // Each device's RunProgress reports its own position; the run's bar
    // follows OnDeviceProgress instead.
    void OnProgress(int) override {}
    void OnDeviceProgress(int device_number, int position) override {
        std::lock_guard lock(mutex_);
        int sum = 0;
        for (auto& [number, at] : positions_) {
            if (number == device_number) at = position;
            sum += at;
        }
        observer_.OnDeviceProgress(device_number, position);
        const int mean = positions_.empty() ? 0 : sum / static_cast<int>(positions_.size());
        if (mean != shown_) {
            shown_ = mean;
            observer_.OnProgress(mean);
        }
    }
    void OnStep(int step_index) override {
        std::lock_guard lock(mutex_);
        observer_.OnStep(step_index);
    }
    void OnDeviceStep(int device_number, FailureStep step) override {
        std::lock_guard lock(mutex_);
        observer_.OnDeviceStep(device_number, step);
    }
    void OnTrace(std::string_view line) override {
        std::lock_guard lock(mutex_);
        observer_.OnTrace(line);
    }
    void OnDeviceStarted(const DeviceIdentity& device) override {
        std::lock_guard lock(mutex_);
        observer_.OnDeviceStarted(device);
    }
    void OnDeviceFinished(const DeviceOutcome& outcome) override {
        std::lock_guard lock(mutex_);
        observer_.OnDeviceFinished(outcome);
    }
    void OnRunFinished(const RunReport& report) override { observer_.OnRunFinished(report); }

private:
    RunObserver& observer_;
    std::mutex mutex_;
    std::vector<std::pair<int, int>> positions_;
    int shown_ = -1;
};

// A device's prompts in a parallel run. A message waits for the end of the
// run, so that no box stops the devices still going; a question is asked at
// once, naming the device's port, one question at a time.
class ParallelPrompts final : public platform::Prompts {
public:
    struct Shared {
        platform::Prompts& Prompts;
        std::mutex QuestionMutex;
        std::mutex MessageMutex;
        struct Message {
            int DeviceNumber = 0;
            std::string Caption;
            std::string Text;
        };
        // Each box held back, in the order they came.
        std::vector<Message> Messages;
    };

    ParallelPrompts(Shared& shared, int device_number, std::string device_name)
        : shared_(shared), device_number_(device_number), device_name_(std::move(device_name)) {}

    void ShowMessage(std::string_view caption, std::string_view text) override {
        std::lock_guard lock(shared_.MessageMutex);
        shared_.Messages.push_back(
            {device_number_, std::string(caption), device_name_ + ": " + std::string(text)});
    }
    bool AskYesNo(std::string_view caption, std::string_view text) override {
        std::lock_guard lock(shared_.QuestionMutex);
        return shared_.Prompts.AskYesNo(caption, device_name_ + ": " + std::string(text));
    }

private:
    Shared& shared_;
    int device_number_;
    std::string device_name_;
};

// The transfers of whichever device a run that goes one device after another
// is at: its ISP command state then carries from one device to the next.
class CurrentDevice final : public hid::FeatureTransfers {
public:
    void Use(hid::DeviceLink* link) { link_ = link; }

    hid::TransferResult SendFeatureBlock(std::span<const std::uint8_t> block,
                                         hid::SecretBytes secret) override {
        if (link_ == nullptr) return hid::TransferResult::Failed(ENODEV);
        return link_->SendFeatureBlock(block, secret);
    }
    hid::TransferResult ReceiveFeatureBlock(std::span<std::uint8_t> block) override {
        if (link_ == nullptr) return hid::TransferResult::Failed(ENODEV);
        return link_->ReceiveFeatureBlock(block);
    }

private:
    hid::DeviceLink* link_ = nullptr;
};

// The name a device goes by in boxes and questions: its USB port, or its
// node when it has none.
std::string DeviceName(const DeviceIdentity& device) {
    if (!device.Port.empty()) return device.Port;
    if (!device.DevicePath.empty()) return device.DevicePath;
    return "device " + std::to_string(device.DeviceNumber);
}

// What one device is programmed with and through.
struct DeviceSlot {
    int Index = 0;
    std::optional<hid::HidDeviceRecord> Record;
    std::unique_ptr<hid::DeviceLink> Link;
    DeviceOutcome Outcome;
};

class Worker {
public:
    Worker(const RunParams& params, const RunDependencies& deps)
        : params_(params),
          deps_(deps),
          file_store_(deps.StateFolder),
          store_(deps.Store != nullptr ? *deps.Store : file_store_),
          log_(deps.Observer, deps.StateFolder),
          state_(firmware::NewFamilyRunState(params.Family, deps.Image)) {
        if (params.Rolling) {
            rolling_ = rolling::ReadRollingSettings(params.Rolling->SettingsFile);
            sequence_ = SequenceOf(*params.Rolling);
        }
    }

    RunReport Run() {
        RunReport report;
        const std::int64_t start = deps_.Clock.NowMs();
        {
            hid::HidTableClaim claim(deps_.Table);
            if (claim) {
                std::vector<DeviceSlot> slots = SelectedDevices();
                if (params_.Parallel) {
                    RunParallel(slots, report);
                } else {
                    RunOneAfterAnother(slots, report);
                }
                // The table names the node each followed device is at now.
                for (const DeviceSlot& slot : slots) {
                    if (slot.Link && slot.Link->Followed())
                        deps_.Table.UpdateRecord(slot.Index, slot.Link->Record());
                }
                for (DeviceSlot& slot : slots)
                    report.Devices.push_back(std::move(slot.Outcome));
            } else {
                log_.Note("the device table belongs to another thread; nothing was programmed");
            }
        }
        report.ElapsedMs = deps_.Clock.NowMs() - start;
        log_.Write(TotalTimeText(report.ElapsedMs));
        report.DevicesProgrammed = static_cast<std::uint64_t>(
            std::count_if(report.Devices.begin(), report.Devices.end(),
                          [](const DeviceOutcome& outcome) { return outcome.Success; }));
        // Every selected device must have made it: the last device alone
        // would hide a failed first one.
        const bool all_programmed =
            !report.Devices.empty() && report.DevicesProgrammed == report.Devices.size();
        report.Result = all_programmed ? kRunSucceeded : kRunFailed;
        report.Phase = phase_;
        report.TraceLog = log_.Path();
        return report;
    }

private:
    // The positions of the mask, in order, with their records. A position
    // the table has no device for has none: the table would select its
    // first device for it and program that one twice.
    std::vector<DeviceSlot> SelectedDevices() {
        std::vector<DeviceSlot> slots;
        std::int32_t mask = params_.DeviceMask;
        for (int index = 0; mask > 0; ++index, mask >>= 1) {
            if ((mask & 1) == 0) continue;
            DeviceSlot slot;
            slot.Index = index;
            slot.Record = deps_.Table.GetRecord(index);
            slots.push_back(std::move(slot));
        }
        return slots;
    }

    // Positions one after another, through the table's report buffer and one
    // ISP command state, with the pause after every position of the mask.
    void RunOneAfterAnother(std::vector<DeviceSlot>& slots, RunReport&) {
        CurrentDevice current;
        isp::IspCommands isp(current, deps_.Clock);
        RunProgress progress(deps_.Observer);
        const std::span<std::uint8_t> shared_buffer = deps_.Table.SharedReportBuffer();
        std::size_t next = 0;
        std::int32_t mask = params_.DeviceMask;
        for (int index = 0; mask > 0; ++index, mask >>= 1) {
            if ((mask & 1) != 0 && next < slots.size()) {
                DeviceSlot& slot = slots[next++];
                if (slot.Record) {
                    deps_.Table.SelectDevice(index);
                    slot.Link = std::make_unique<hid::DeviceLink>(deps_.Table.Backend(),
                                                                  *slot.Record, shared_buffer);
                }
                current.Use(slot.Link.get());
                progress.SetDevice(index + 1);
                std::optional<RunEnvironment> env;
                if (slot.Link)
                    env.emplace(RunEnvironment{isp, *slot.Link, deps_.Clock, deps_.Prompts, log_,
                                               progress});
                ProgramDevice(slot, state_ ? &*state_ : nullptr, env ? &*env : nullptr,
                              deps_.Observer);
                if (slot.Link) slot.Link->Close();
                current.Use(nullptr);
            }
            deps_.Clock.BusyWaitMs(kDevicePauseMs);
        }
        if (progress.Phase()) phase_ = progress.Phase();
    }

    // Every device on a thread of its own, with its own link, command state,
    // image and family run state.
    void RunParallel(std::vector<DeviceSlot>& slots, RunReport&) {
        std::vector<int> numbers;
        for (const DeviceSlot& slot : slots)
            numbers.push_back(slot.Index + 1);
        ParallelObserver observer(deps_.Observer, numbers);
        ParallelPrompts::Shared prompts{deps_.Prompts, {}, {}, {}};
        std::vector<std::optional<int>> phases(slots.size());
        std::vector<std::thread> threads;
        for (std::size_t i = 0; i < slots.size(); ++i) {
            DeviceSlot& slot = slots[i];
            if (slot.Record)
                slot.Link = std::make_unique<hid::DeviceLink>(deps_.Table.Backend(), *slot.Record);
            auto program = [this, &slot, &observer, &prompts, &phase = phases[i]] {
                ProgramOnOwnThread(slot, observer, prompts, phase);
            };
            try {
                threads.emplace_back(program);
            } catch (const std::system_error& error) {
                // No thread to spare: this device goes on this one, after the
                // others have been started.
                platform::Trace(platform::TraceLevel::Info,
                                std::string("device thread not started: ") + error.what());
                program();
            }
        }
        for (std::thread& thread : threads)
            thread.join();
        for (const std::optional<int>& phase : phases) {
            if (phase && (!phase_ || *phase > *phase_)) phase_ = phase;
        }
        ShowHeldBackMessages(prompts);
    }

    void ProgramOnOwnThread(DeviceSlot& slot, RunObserver& observer,
                            ParallelPrompts::Shared& shared_prompts, std::optional<int>& phase) {
        LowerTimerSlackOfThisThread();
        RunLog device_log(log_, slot.Index + 1);
        RunProgress progress(observer);
        progress.SetDevice(slot.Index + 1);
        std::optional<firmware::FamilyRunState> state;
        std::vector<std::uint8_t> image;
        if (state_) {
            // The device's own copy of the image: its rolling value, and the
            // code options sequences B, B' and F write into it, stay its own.
            state = *state_;
            image.assign(state_->Image.begin(), state_->Image.end());
            state->Image = image;
        }
        const std::string name =
            slot.Record ? DeviceName(IdentityOf(slot)) : "device " + std::to_string(slot.Index + 1);
        ParallelPrompts prompts(shared_prompts, slot.Index + 1, name);
        std::optional<isp::IspCommands> isp;
        std::optional<RunEnvironment> env;
        if (slot.Link) {
            isp.emplace(*slot.Link, deps_.Clock);
            env.emplace(
                RunEnvironment{*isp, *slot.Link, deps_.Clock, prompts, device_log, progress});
        }
        ProgramDevice(slot, state ? &*state : nullptr, env ? &*env : nullptr, observer);
        if (slot.Link) slot.Link->Close();
        phase = progress.Phase();
    }

    // In the devices' order, whatever order they failed in.
    void ShowHeldBackMessages(ParallelPrompts::Shared& prompts) {
        if (prompts.Messages.empty()) return;
        std::stable_sort(
            prompts.Messages.begin(), prompts.Messages.end(),
            [](const auto& a, const auto& b) { return a.DeviceNumber < b.DeviceNumber; });
        std::string text;
        for (const auto& message : prompts.Messages) {
            if (!text.empty()) text += "\n";
            text += message.Text;
        }
        deps_.Prompts.ShowMessage(prompts.Messages.front().Caption, text);
    }

    DeviceIdentity IdentityOf(const DeviceSlot& slot) const {
        DeviceIdentity device;
        device.DeviceNumber = slot.Index + 1;
        if (slot.Record) {
            device.DevicePath = slot.Record->DevicePath;
            device.Location = slot.Record->SerialText;
            device.Port = hid::UsbPortOf(slot.Record->PhysicalPath);
            device.UsbSerial = slot.Record->Serial;
        }
        return device;
    }

    void ProgramDevice(DeviceSlot& slot, firmware::FamilyRunState* state, RunEnvironment* env,
                       RunObserver& observer) {
        const std::int64_t started = deps_.Clock.NowMs();
        DeviceOutcome& outcome = slot.Outcome;
        outcome.Device = IdentityOf(slot);
        outcome.FirmwareSha256 = params_.Record.FirmwareSha256;
        observer.OnDeviceStarted(outcome.Device);
        std::optional<SerialReservation> reservation;
        if (!slot.Record || env == nullptr) {
            Refuse(outcome, FailureStep::DeviceSelection,
                   "no device at this position of the device table");
        } else if (state == nullptr) {
            Refuse(outcome, FailureStep::FamilyRoutine,
                   "chip family " + std::to_string(params_.Family) + " has no programming routine");
        } else if (ReserveRollingValue(outcome, state->Image, reservation)) {
            DeviceRun run(params_, *env, *state, outcome.Device.DeviceNumber);
            outcome.Success = RunDeviceRoutine(run);
            if (!outcome.Success) outcome.Failure = run.Failure();
            outcome.DeviceVersion = run.DeviceVersion;
        }
        if (outcome.Failure) {
            log_.Note(FailureContextLine(outcome.Device.DeviceNumber, outcome.Device.Location,
                                         *outcome.Failure));
        }
        outcome.DurationMs = deps_.Clock.NowMs() - started;
        Record(outcome, state, reservation);
        observer.OnDeviceFinished(outcome);
    }

    void Refuse(DeviceOutcome& outcome, FailureStep step, const std::string& why) {
        log_.Note("device " + std::to_string(outcome.Device.DeviceNumber) + ": " + why);
        outcome.Failure = DeviceFailure{why, step};
    }

    // Reserves the device's value from the store and writes it into the
    // device's image. A value once reserved is the device's, whatever becomes
    // of it: a device that fails leaves a gap, never a value given twice.
    bool ReserveRollingValue(DeviceOutcome& outcome, std::span<std::uint8_t> image,
                             std::optional<SerialReservation>& reservation) {
        if (!rolling_) return true;
        // The settings decide whether there is a value at all before a value
        // is taken for nothing.
        const rolling::RollingWidth width = params_.Rolling->Width;
        if (rolling_->WordLength <= 0) return true;
        if (rolling_->WordLength > rolling::MaxWordLength(width)) {
            Refuse(outcome, FailureStep::RollingCode,
                   "the rolling code's Word_Length is too big for its value");
            return false;
        }
        ReserveResult reserved = store_.Reserve(sequence_);
        if (auto* failure = std::get_if<ReserveFailure>(&reserved)) {
            if (failure->Refusal == ReserveRefusal::Off) return true;
            outcome.RollingRefusal = failure->Refusal;
            Refuse(outcome, FailureStep::RollingCode, failure->Message);
            return false;
        }
        reservation = std::get<SerialReservation>(std::move(reserved));
        outcome.RollingValue = reservation->Text;
        switch (rolling::WriteRollingValue(*rolling_, width, image, reservation->Value)) {
            case rolling::RollingOutcome::Done:
            case rolling::RollingOutcome::Off:
                return true;
            case rolling::RollingOutcome::WordLengthTooBig:
                Refuse(outcome, FailureStep::RollingCode,
                       "the rolling code's Word_Length is too big for its value");
                return false;
            case rolling::RollingOutcome::OutsideImage:
                Refuse(outcome, FailureStep::RollingCode,
                       "the rolling code's address lies outside the image");
                return false;
            case rolling::RollingOutcome::WriteFailed:
                break;
        }
        Refuse(outcome, FailureStep::RollingCode, "the rolling value could not be written");
        return false;
    }

    std::optional<std::uint16_t> ImageChecksum(const firmware::FamilyRunState* state) const {
        if (state == nullptr || state->Parameters == nullptr) return std::nullopt;
        const firmware::ChipParameters& row = *state->Parameters;
        const std::span<const std::uint8_t> image = state->Image;
        if (firmware::IsTx64Kind(params_.Family))
            return firmware::WordSum16(
                image.first(std::min<std::size_t>(row.ImageLength, image.size())));
        return firmware::ByteSum16(
            image.first(std::min<std::size_t>(row.ByteSumLength, image.size())));
    }

    void Record(const DeviceOutcome& outcome, const firmware::FamilyRunState* state,
                const std::optional<SerialReservation>& reservation) {
        const RecordContext& context = params_.Record;
        ProductionRecord record;
        record.Time = std::chrono::system_clock::now();
        record.Host = context.Host;
        record.Station = context.Station;
        record.ToolVersion = context.ToolVersion;
        record.DeviceNumber = outcome.Device.DeviceNumber;
        record.DevicePath = outcome.Device.DevicePath;
        record.Location = outcome.Device.Location;
        record.Port = outcome.Device.Port;
        record.UsbSerial = outcome.Device.UsbSerial;
        record.Chip = params_.ChipName;
        record.Family = params_.Family;
        record.FirmwareFile = context.FirmwareFile;
        record.FirmwareSha256 = outcome.FirmwareSha256;
        record.DeviceVersion = outcome.DeviceVersion;
        record.ImageChecksum = ImageChecksum(state);
        record.RollingValue = outcome.RollingValue;
        record.Success = outcome.Success;
        record.Failure = outcome.Failure;
        record.DurationMs = outcome.DurationMs;
        record.TraceLog = log_.Path();
        if (Status recorded = store_.Record(record, reservation); !recorded)
            log_.Note("production record not written: " + recorded.message());
    }

    const RunParams& params_;
    const RunDependencies& deps_;
    FileUnitStore file_store_;
    UnitStore& store_;
    RunLog log_;
    // The run's state as loaded; a run one device after another works on it
    // directly, a parallel run gives each device a copy.
    std::optional<firmware::FamilyRunState> state_;
    std::optional<rolling::RollingSettings> rolling_;
    SerialSequence sequence_;
    std::optional<int> phase_;
};

}  // namespace

SerialSequence SequenceOf(const RollingPlan& plan) {
    SerialSequence sequence;
    sequence.SettingsFile = plan.SettingsFile;
    sequence.Width = plan.Width;
    sequence.Product = plan.Product.empty() ? plan.SettingsFile.stem().string() : plan.Product;
    sequence.Simulated = plan.Simulated;
    return sequence;
}

RunReport ProgramWorker(const RunParams& params, const RunDependencies& deps) {
    RunReport report = Worker(params, deps).Run();
    deps.Observer.OnRunFinished(report);
    return report;
}

ProgramRun::~ProgramRun() {
    Wait();
}

bool ProgramRun::Start(RunParams params, RunDependencies deps) {
    if (Running()) return false;
    Wait();
    running_.store(true, std::memory_order_release);
    try {
        thread_ = std::thread([this, params = std::move(params), deps] {
            LowerTimerSlackOfThisThread();
            ProgramWorker(params, deps);
            running_.store(false, std::memory_order_release);
        });
    } catch (const std::system_error& error) {
        running_.store(false, std::memory_order_release);
        platform::Trace(platform::TraceLevel::Info,
                        std::string("programming run not started: ") + error.what());
        return false;
    }
    return true;
}

void ProgramRun::Wait() {
    if (thread_.joinable()) thread_.join();
}

}  // namespace txisp::engine
