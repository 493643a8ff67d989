/*
 * Stands in for the window in app tests. Each StationView override stores what the real control
 * would show, either in a map keyed by ControlId or in a list, and appends a short text line to
 * calls_, so a test can check both the latest state and the order of calls. Dialog overrides take
 * the next answer queued by an Answer* method, and fall back to a fixed default when that queue is
 * empty. Tasks posted from any thread wait in queue_ under queue_mutex_ and run on the test's own
 * thread inside PumpUntil or RunQueued. The input and run-end handlers let a harness feed operator
 * edits and run results back into the logic.
 */
#pragma once

// A StationView without widgets: it keeps the state every control would show,
// records every call in order, answers the modal dialogs from queues, and
// runs what the worker posts to the window thread only when the test pumps.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/station_view.h"

namespace txisp::app::testing {

// Only queue_ is guarded by a lock. Every other member is read and written without one, so calls
// other than PostToWindowThread belong to the thread that runs PumpUntil or RunQueued.
class FakeStationView final : public StationView {
public:
    // --- Controls ----------------------------------------------------------------

    void SetText(ControlId id, std::string_view text) override {
        // Each call replaces the stored text, so Text(id) sees only the last value while calls_
        // keeps every one of them.
        texts_[id] = std::string(text);
        Record("text " + Name(id) + " " + std::string(text));
        // A test writes into an input box as the operator types into it.
        if (input_handler_) input_handler_(id, std::string(text));
    }
    // Returns empty for a control that was never written, the same as for one set to an empty
    // string.
    std::string Text(ControlId id) const {
        const auto text = texts_.find(id);
        return text == texts_.end() ? std::string() : text->second;
    }
    void SetVisible(ControlId id, bool visible) override {
        visible_[id] = visible;
        Record((visible ? "show " : "hide ") + Name(id));
    }
    void SetEnabled(ControlId id, bool enabled) override {
        enabled_[id] = enabled;
        Record((enabled ? "enable " : "disable ") + Name(id));
    }
    void SetChecked(ControlId id, bool checked) override {
        checked_[id] = checked;
        Record((checked ? "check " : "uncheck ") + Name(id));
        // A tick reaches the handler as "1" and an untick as an empty string, the same encoding
        // Tick uses.
        if (input_handler_) input_handler_(id, checked ? "1" : "");
    }
    // Returns false both for an unticked control and for one that was never set.
    bool IsChecked(ControlId id) const {
        const auto checked = checked_.find(id);
        return checked != checked_.end() && checked->second;
    }
    void SetTextLimit(ControlId id, int characters) override {
        limits_[id] = characters;
        Record("limit " + Name(id) + " " + std::to_string(characters));
    }

    // --- The window ------------------------------------------------------------------

    void SetTitle(std::string_view title) override {
        title_ = std::string(title);
        Record("title " + title_);
    }
    // skin_ stays nullopt until this is called, which lets Skin() show whether any images were
    // set.
    void SetSkinImages(const SkinImagePaths& images) override {
        skin_ = images;
        Record("skin");
    }
    void AddLogLine(std::string_view line) override {
        log_.emplace_back(line);
        Record("log " + std::string(line));
    }
    void ShowSimulatedBus(std::string_view notice) override {
        Record("simulated " + std::string(notice));
    }
    // Every position is appended in order, so a test can check the whole sequence and not just the
    // last value.
    void SetProgress(int position) override {
        progress_.push_back(position);
        Record("progress " + std::to_string(position));
    }
    void SetStartCaptionColour(Rgb colour) override {
        colours_.push_back(colour);
        // Only the two named colour constants get their own words, and any other Rgb is logged as
        // "colour other". colours_ keeps the exact value in every case.
        Record(colour == kDeviceNotNewerColour ? "colour green"
               : colour == kDeviceNewerColour  ? "colour red"
                                               : "colour other");
    }
    void CloseWindow() override {
        ++close_requests_;
        Record("close");
    }

    // --- Modal dialogs ------------------------------------------------------------------

    bool ConfirmUpgrade(const std::optional<std::filesystem::path>&) override {
        Record("upgrade warning");
        // With no queued answer the warning is accepted, so a run goes on unless a test has queued
        // false.
        return Next(upgrade_answers_, true);
    }
    std::optional<std::int32_t> ChooseDevices(const std::vector<std::string>& serials) override {
        device_lists_.push_back(serials);
        Record("device list " + std::to_string(serials.size()));
        // Opens with every row ticked; OK as it stands.
        const std::int32_t all =
            static_cast<std::int32_t>((1u << std::min<std::size_t>(serials.size(), 8)) - 1);
        // The default mask sets one bit per serial, capped at eight bits: three serials give
        // (1<<3)-1 = 7, and ten serials give 255.
        return Next(device_answers_, std::optional<std::int32_t>(all));
    }
    std::optional<std::string> ChooseChip() override {
        Record("chip list");
        // An empty queue yields no chip. Both file dialogs below also default to no file.
        return Next(chip_answers_, std::optional<std::string>());
    }
    std::optional<std::filesystem::path> ChooseTx5File() override {
        Record("tx5 file dialog");
        return Next(tx5_answers_, std::optional<std::filesystem::path>());
    }
    std::optional<std::filesystem::path> ChooseHexBinFile() override {
        Record("hex/bin file dialog");
        return Next(hex_bin_answers_, std::optional<std::filesystem::path>());
    }
    bool EditRollingCode(const std::filesystem::path& settings_file,
                         rolling::RollingWidth width) override {
        // The recorded line keeps only the settings file's name, followed by 8 for Words32 or 4
        // for any other width.
        Record("rolling code dialog " + settings_file.filename().string() +
               (width == rolling::RollingWidth::Words32 ? " 8" : " 4"));
        // Every call returns the same flag until SetRollingCodeSaved changes it. Reset does not
        // touch it.
        return rolling_code_saved_;
    }
    // What the next rolling-code dialogs answer: OK or Cancel.
    void SetRollingCodeSaved(bool saved) { rolling_code_saved_ = saved; }
    void ShowAbout() override { Record("about"); }

    // --- Threads ----------------------------------------------------------------------------

    void PostToWindowThread(std::function<void()> task) override {
        {
            // The lock covers only the push. The notify follows outside it, and waiters re-check
            // the queue through their predicates.
            std::lock_guard lock(queue_mutex_);
            queue_.push_back(std::move(task));
        }
        queued_.notify_all();
    }
    void ShowRunEnd(const RunEndOutcome& outcome) override {
        Record("run end");
        // "run end" is recorded before the handler runs, so it comes ahead of anything the handler
        // causes to be recorded.
        if (run_end_handler_) run_end_handler_(outcome);
    }

    // Where the operator's input and the end of a run go: the harness passes
    // them on to the logic and to the message boxes.
    void SetInputHandler(std::function<void(ControlId, const std::string&)> handler) {
        // Called from SetText, SetChecked, Type and Tick. When no handler is set, those members
        // still store the value.
        input_handler_ = std::move(handler);
    }
    void SetRunEndHandler(std::function<void(const RunEndOutcome&)> handler) {
        run_end_handler_ = std::move(handler);
    }

    void ShowFirmwareChoice(std::string_view chip, std::string_view file) override {
        firmware_chip_ = std::string(chip);
        firmware_file_ = std::string(file);
        Record("firmware " + firmware_chip_ + " " + firmware_file_);
    }
    // The chip and file the window shows since the last Load File.
    const std::string& FirmwareChip() const { return firmware_chip_; }
    const std::string& FirmwareFile() const { return firmware_file_; }

    void ShowDeviceOutcome(const engine::DeviceOutcome& outcome) override {
        // Only the device number and the success flag are recorded; the rest of the outcome is not
        // kept.
        Record("device " + std::to_string(outcome.Device.DeviceNumber) +
               (outcome.Success ? " programmed" : " failed"));
    }

    // Runs the posted tasks until `done` holds, waiting for more as long as
    // needed up to `timeout`; whether `done` came to hold. `done` is looked
    // at after every task and every few milliseconds, so it may also wait
    // for another thread.
    bool PumpUntil(const std::function<bool()>& done,
                   std::chrono::seconds timeout = std::chrono::seconds(60)) {
        // The deadline is fixed on entry, so time spent running tasks counts against the timeout.
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!done()) {
            // done is checked before the deadline, so a condition that already holds returns true
            // even with a zero timeout.
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::function<void()> task;
            {
                std::unique_lock lock(queue_mutex_);
                // Waits at most 5 ms. With no task, the loop goes round again to re-check done and
                // the deadline, which is what lets done depend on other threads.
                if (!queued_.wait_for(lock, std::chrono::milliseconds(5),
                                      [&] { return !queue_.empty(); }))
                    continue;
                task = std::move(queue_.front());
                queue_.pop_front();
            }
            // The task runs after the lock is released, so it can post further tasks without
            // blocking on queue_mutex_.
            task();
        }
        return true;
    }
    // Runs what is queued now; how many tasks ran.
    int RunQueued() {
        int ran = 0;
        // The loop stops only when it finds the queue empty, so tasks posted by a running task
        // also run in this same call.
        while (true) {
            std::function<void()> task;
            {
                std::lock_guard lock(queue_mutex_);
                if (queue_.empty()) return ran;
                task = std::move(queue_.front());
                queue_.pop_front();
            }
            task();
            ++ran;
        }
    }
    // Waits until a task is queued (at most `timeout`) without running it.
    bool WaitForTask(std::chrono::seconds timeout = std::chrono::seconds(60)) {
        std::unique_lock lock(queue_mutex_);
        // Returns true at once if a task is already waiting. The task stays queued for PumpUntil
        // or RunQueued.
        return queued_.wait_for(lock, timeout, [&] { return !queue_.empty(); });
    }

    // --- What the test sets and reads --------------------------------------------------

    void AnswerUpgrade(bool go_on) { upgrade_answers_.push_back(go_on); }
    // Answers are used first in, first out, one per dialog. They survive ClearCalls but not Reset.
    void AnswerDevices(std::optional<std::int32_t> mask) { device_answers_.push_back(mask); }
    void AnswerChip(std::optional<std::string> chip) { chip_answers_.push_back(std::move(chip)); }
    void AnswerTx5File(std::optional<std::filesystem::path> file) {
        tx5_answers_.push_back(std::move(file));
    }
    void AnswerHexBinFile(std::optional<std::filesystem::path> file) {
        hex_bin_answers_.push_back(std::move(file));
    }
    // The operator types or ticks.
    // The operator's own edits: nothing recorded, the logic told.
    void Type(ControlId id, std::string text) {
        // Unlike SetText, nothing goes into calls_, so the recorded calls show only what the logic
        // itself set.
        texts_[id] = text;
        if (input_handler_) input_handler_(id, text);
    }
    void Tick(ControlId id, bool ticked) {
        checked_[id] = ticked;
        if (input_handler_) input_handler_(id, ticked ? "1" : "");
    }

    // nullopt means the logic never set the control, which a test can tell apart from false.
    std::optional<bool> Visible(ControlId id) const { return Find(visible_, id); }
    std::optional<bool> Enabled(ControlId id) const { return Find(enabled_, id); }
    std::optional<int> Limit(ControlId id) const { return Find(limits_, id); }
    const std::string& Title() const { return title_; }
    const std::optional<SkinImagePaths>& Skin() const { return skin_; }
    const std::vector<std::string>& Log() const { return log_; }
    const std::vector<int>& Progress() const { return progress_; }
    const std::vector<Rgb>& Colours() const { return colours_; }
    const std::vector<std::vector<std::string>>& DeviceLists() const { return device_lists_; }
    int CloseRequests() const { return close_requests_; }
    const std::vector<std::string>& Calls() const { return calls_; }
    // Clears only the call record; control state, queued answers and posted tasks stay.
    void ClearCalls() { calls_.clear(); }
    // As new, for the next case of a table; the queue must be empty.
    void Reset() {
        // The handlers, rolling_code_saved_ and the task queue are left as they are.
        texts_.clear();
        visible_.clear();
        enabled_.clear();
        checked_.clear();
        limits_.clear();
        title_.clear();
        skin_.reset();
        log_.clear();
        progress_.clear();
        colours_.clear();
        firmware_chip_.clear();
        firmware_file_.clear();
        device_lists_.clear();
        close_requests_ = 0;
        calls_.clear();
        upgrade_answers_.clear();
        device_answers_.clear();
        chip_answers_.clear();
        tx5_answers_.clear();
        hex_bin_answers_.clear();
    }
    // How many recorded calls start with `prefix`.
    long CountCalls(std::string_view prefix) const {
        long count = 0;
        // Matches on prefixes, so "text 1" counts both "text 1 a" and "text 10 b".
        for (const std::string& call : calls_)
            count += call.starts_with(prefix) ? 1 : 0;
        return count;
    }

    // Uses the enum's numeric value, so recorded lines carry numbers such as "text 1049 ..." and
    // not control names.
    static std::string Name(ControlId id) { return std::to_string(static_cast<int>(id)); }

private:
    bool rolling_code_saved_ = true;
    std::function<void(ControlId, const std::string&)> input_handler_;
    std::function<void(const RunEndOutcome&)> run_end_handler_;

    template <typename T>
    static T Next(std::deque<T>& answers, T fallback) {
        // Takes the front answer, or returns fallback and leaves the queue unchanged when no
        // answer is left.
        if (answers.empty()) return fallback;
        T answer = std::move(answers.front());
        answers.pop_front();
        return answer;
    }
    template <typename T>
    static std::optional<T> Find(const std::map<ControlId, T>& map, ControlId id) {
        const auto found = map.find(id);
        // Returns a copy of the stored value, so the caller holds no reference into the map.
        return found == map.end() ? std::nullopt : std::optional<T>(found->second);
    }
    void Record(std::string call) { calls_.push_back(std::move(call)); }

    std::map<ControlId, std::string> texts_;
    std::map<ControlId, bool> visible_;
    std::map<ControlId, bool> enabled_;
    std::map<ControlId, bool> checked_;
    std::map<ControlId, int> limits_;
    std::string title_;
    std::optional<SkinImagePaths> skin_;
    std::vector<std::string> log_;
    std::vector<int> progress_;
    std::vector<Rgb> colours_;
    std::string firmware_chip_;
    std::string firmware_file_;
    std::vector<std::vector<std::string>> device_lists_;
    int close_requests_ = 0;
    std::vector<std::string> calls_;

    // One queue per dialog kind, filled by the Answer* methods and drained through Next.
    std::deque<bool> upgrade_answers_;
    std::deque<std::optional<std::int32_t>> device_answers_;
    std::deque<std::optional<std::string>> chip_answers_;
    std::deque<std::optional<std::filesystem::path>> tx5_answers_;
    std::deque<std::optional<std::filesystem::path>> hex_bin_answers_;

    // Guards queue_ only; queued_ is signalled after each push.
    std::mutex queue_mutex_;
    std::condition_variable queued_;
    std::deque<std::function<void()>> queue_;
};

}  // namespace txisp::app::testing
