#pragma once

// The main window's logic without a toolkit: start-up and shutdown, the Start
// command, device presence and device-change handling, Load File, the rolling
// code, the radio buttons and the end of a programming run. It drives a
// StationView; the Qt window and the command-line tool each provide one, so both
// run the very same checks, messages, detection order and engine.
//
// Threads: everything here runs on the thread that created the dialog (the
// window thread), which also owns the device table. A run hands the table to
// the programming worker and takes it back when the run has finished; what
// the worker reports reaches the window thread through
// StationView::PostToWindowThread.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/device_search.h"
#include "app/outcomes.h"
#include "app/run_forwarder.h"
#include "app/station_settings.h"
#include "app/station_state.h"
#include "app/station_view.h"
#include "app/window_thread_prompts.h"
#include "engine/counters.h"
#include "engine/program_worker.h"
#include "engine/run_params.h"
#include "firmware/firmware_image.h"
#include "hid/hid_backend.h"
#include "hid/hid_device_table.h"
#include "platform/clock.h"
#include "platform/prompts.h"
#include "platform/resources.h"

namespace txisp::app {

// The device-change events the handler is given. Only arrival and removal
// lead to a search; anything else a platform reports (a configuration change,
// a removal query) is Other.
enum class DeviceChangeEvent { Arrival, RemoveComplete, Other };

inline constexpr std::string_view kQuitWhenFinished =
    "A device is being programmed. Quit when it has finished?";

// The folder inside the state folder that holds a simulated station's
// counters, trace logs and production record.
inline constexpr std::string_view kSimulatedStateFolder = "simulated";
// Appended to the window's title while the devices are simulated.
inline constexpr std::string_view kSimulatedTitleSuffix = " [simulated]";

struct StationDeps {
    StationView& View;
    // Shows the message boxes and questions on the window thread.
    platform::Prompts& Prompts;
    // Device searches, transfers and device-change notifications.
    hid::HidBackend& Backend;
    // Every wait: the Start command's, the run's, the end of a run's.
    platform::Clock& Clock;
    // The program's resources: the embedded configuration.
    const platform::ResourceBundle& Resources;
    // Where the settings archive is unpacked (SettingFiles.zip and
    // SettingFiles); nullopt: nowhere, so the product's settings are not read.
    std::optional<std::filesystem::path> TempFolder;
    // Where runs keep their trace logs and the production record; nullopt:
    // neither is written.
    std::optional<std::filesystem::path> StateFolder;
    // The counters live beside the program.
    std::filesystem::path ProgramPath;
    engine::CounterFolders CounterFolders = {};
    // The scenario when Backend is the simulated bus (HidBackendChoice),
    // nullopt for real devices. A simulated station keeps its counters, trace
    // logs and production record in StateFolder/simulated (never beside the
    // program, whatever CounterFolders says), takes its rolling values from
    // the settings file's companion (rolling/simulated_settings.h) and says
    // so in its title and log.
    std::optional<std::filesystem::path> SimScenario = std::nullopt;
    // Where rolling values come from and production records go; nullptr:
    // the station's own files (engine::FileUnitStore on its state folder).
    // Must outlive the station.
    engine::UnitStore* Store = nullptr;
    // Without a Store: the address of the database the environment names
    // (TXISP_STORE). The station then picks its store at start-up: this
    // address, else a prepared tool's [Station] Store, else its own files.
    std::optional<std::string> EnvironmentStore = std::nullopt;
};

class Station {
public:
    explicit Station(StationDeps deps);
    // Shutdown, when it has not run.
    ~Station();
    Station(const Station&) = delete;
    Station& operator=(const Station&) = delete;

    // --- Start-up and end --------------------------------------------------------

    // Everything the window does before the operator can act, in order: the
    // version text, the controls' first state, ControlMask 0xF2, the embedded
    // configuration (with the settings archive, the UI settings and the
    // special VID/PID table in embedded mode), the counters, and one search
    // as if a device had arrived.
    StartUp Initialize();

    // The exit button or the window's Close. During a run the operator is
    // asked whether to quit when it has finished; the window then closes
    // (StationView::CloseWindow) when it has, and stays open otherwise.
    CloseOutcome OnClose();

    // The window's end: waits for a run still going (answering the worker's
    // questions No, since nobody will see them), counts its result, deletes
    // the unpacked settings folder and stops the device notifications. Runs
    // once; later calls do nothing. The view must still be there: the end of
    // a run it waited for is shown.
    void Shutdown();

    // --- What the operator enters ---------------------------------------------------
    //
    // The password, VID and PID as typed (the window passes each edit on; the
    // command line sets them once), and the rolling-code check box.

    void SetPasswordText(std::string text);
    void SetVidText(std::string text);
    void SetPidText(std::string text);
    void SetRollingChecked(bool checked);
    // The station settings the command line gives; they win over a prepared
    // tool's [Station] section.
    void SetStationSettings(StationSettingValues command_line);
    // The units every search may take, by USB port or serial number (the
    // command line's --port and --serial); empty, as in the window: any.
    void SetDeviceSelection(DeviceSelection selection);
    // The product whose serial-number sequence runs draw from (--product).
    void SetProduct(std::optional<std::string> product) { product_ = std::move(product); }
    // The SHA-256 (64 lower-case hex digits) the firmware's bytes must have
    // for Load File to take a file and for Start to start a run: checked on
    // the bytes each of them reads. nullopt: any firmware.
    void SetExpectedFirmwareSha256(std::optional<std::string> sha256);

    // --- Commands -------------------------------------------------------------------
    //
    // Each returns what it came to; the caller shows it (NoticesOf).

    // The Start button.
    StartOutcome OnStart();
    // Enter: the Start command, whose button is never disabled.
    StartOutcome OnEnterKey();
    // Checks the password text; PasswordBytes on success, the first box's
    // text on failure.
    std::optional<std::string_view> CheckPasswordFormat();

    // Searches for the device: the VID and PID boxes, or each special
    // VID/PID entry in turn, then the family's boot-loader identity unless
    // the product's settings turned that off.
    DeviceSearch DetectDevice();
    // The device-information command: searches and queries the device and
    // shows its VID, PID and firmware version (embedded mode only). nullopt
    // when nothing was searched.
    std::optional<DeviceSearch> RefreshDeviceInfo();
    // A device came or went. During a run nothing is searched: one search
    // follows when the run has ended, so the boxes show the device as it is
    // after programming.
    DeviceChangeOutcome OnDeviceChange(DeviceChangeEvent event);
    // The descriptor that becomes readable while device notifications are
    // pending; -1 without notifications.
    int DeviceNotificationFd() const;
    // Reads the pending notifications and handles them as one change.
    DeviceChangeOutcome OnDeviceNotifications();
    // The hidden test button; nullopt during a run.
    std::optional<DeviceSearch> OnTestButton();

    // The end of a run, on the window thread: controls back, the rolling
    // code advanced, the result line, the counters. The view is told
    // (StationView::ShowRunEnd).
    void OnRunFinished(const engine::RunReport& report);

    // Load File as the window makes it: the chip list, then the file dialog
    // of the chip's kind.
    LoadFileOutcome LoadFileCommand();
    // Load File with the chip and file given; nullopt `file`: the file dialog
    // was cancelled.
    LoadFileOutcome LoadFile(const std::string& chip,
                             const std::optional<std::filesystem::path>& file);
    RollingCodeEdit SetRollingCodeCommand();
    // 1004 "Noruk ISP Device": the maker's VID and PID in the boxes, which
    // are then disabled; 1005 "Customer Device": the boxes enabled.
    ControlCommand OnIspDeviceRadio();
    ControlCommand OnCustomerRadio();
    // CS0 .. CS3.
    ControlCommand OnCodeSecurityRadio(std::int32_t level);
    // The system menu's about item.
    void OnAboutCommand();

    // Applies ControlMask to the controls.
    void RefreshControls();

    // --- State ------------------------------------------------------------------------

    const StationState& State() const { return state_; }
    // What runs are made with: the command line's settings, then the
    // prepared tool's [Station] section, then the defaults. Parallel comes
    // from the command line or a prepared tool only, never in file mode
    // from a settings file.
    StationSettings Settings() const;
    const firmware::FirmwareImage& Image() const { return *image_; }
    // The report of the last run that finished; nullopt before any.
    const std::optional<engine::RunReport>& LastRunReport() const { return last_report_; }
    // The caption of input-check boxes: the product's title, or the
    // program's name when there is none.
    std::string ToolTitle() const;
    // The window's title: ToolTitle, marked when the devices are simulated.
    std::string WindowTitle() const;
    bool Simulated() const { return sim_scenario_.has_value(); }

private:
    // Start-up pieces.
    void SetUpControls();
    void ReadEmbeddedConfiguration();
    void ApplyUiSettings(const UiSettings& settings);
    void HideUnusedControls();
    void LoadCounters();
    std::string ShownTitle(std::string title) const;

    // Start command pieces.
    std::optional<std::int32_t> ChooseDeviceMask();
    std::optional<std::string> PrepareImage(firmware::ChipFamily family);
    // The firmware read is not the one expected; nullopt when it is, or when
    // nothing is expected.
    std::optional<Sha256Mismatch> FirmwareSha256Mismatch() const;
    void NoteFirmwareRead(std::string file, std::string sha256);
    engine::RecordContext RecordContextOfRun() const;
    bool StartRun(std::int32_t device_mask, bool parallel);
    RunEndOutcome FinishRun(const engine::RunReport& report);
    void RollingOfRun(const engine::RunReport& report, RunEndOutcome& outcome) const;
    // Makes the rolling settings file runs use ready; why it is not, or
    // nullopt.
    std::optional<std::string> PrepareRollingFile();
    void TakeFinishedRun();

    // Device presence pieces.
    void SetReportBlockSizeFor(std::string_view chip_name);
    SearchRequest BoxRequest() const;
    std::optional<UsbIds> BootLoaderIdsOf(std::string_view chip_name) const;
    void SearchSpecialEntries(DeviceSearch& search);
    // SearchDevice, keeping the identity found for the device information.
    bool Search(const SearchRequest& request, DeviceSearch& search);
    bool QueryDeviceInfo();
    void ShowDeviceTexts();
    void ColourStartCaption();

    // Load File pieces.
    LoadFileOutcome LoadHexBinFile(firmware::ChipFamily family,
                                   const std::optional<std::filesystem::path>& file);
    LoadFileOutcome LoadTx5File(const std::optional<std::filesystem::path>& file);
    void CheckTx5Sha256(const std::filesystem::path& file, LoadFileOutcome& outcome);
    void ApplyRollingLocation(const firmware::RollingSettingsLocation& location);
    void ShowFileOptions(bool tx64_kind);
    void SetFirmwareLoaded(bool loaded);

    // An input box the program fills: the text is what the operator would
    // have typed.
    void ShowInput(ControlId id, std::string_view text);
    void PickOwnStore();
    // Why no run may start now because of the store; nullopt when it may.
    std::optional<std::string> StoreProblem();
    void PostGuarded(std::function<void()> task);
    void TraceInaccessibleDevices(const DeviceSearch& search) const;

    StationView& view_;
    platform::Prompts& prompts_;
    hid::HidBackend& backend_;
    platform::Clock& clock_;
    const platform::ResourceBundle& resources_;
    std::optional<std::filesystem::path> temp_folder_;
    std::optional<std::filesystem::path> state_folder_;
    std::filesystem::path program_path_;
    engine::CounterFolders counter_folders_;
    std::optional<std::filesystem::path> sim_scenario_;
    engine::FileUnitStore file_store_;
    // The store the station picked itself, when it was given none.
    std::unique_ptr<engine::UnitStore> own_store_;
    engine::UnitStore* store_;
    bool picks_store_;
    std::optional<std::string> environment_store_;
    // A prepared tool's [Station] Store.
    std::optional<std::string> tool_store_;
    // Why the store picked cannot be used at all (a malformed address):
    // every Start says so.
    std::string store_problem_;

    // Tasks queued to the window thread run only while the dialog exists.
    std::shared_ptr<char> alive_;
    hid::HidDeviceTable table_;
    std::unique_ptr<firmware::FirmwareImage> image_;
    std::unique_ptr<hid::DeviceNotifications> notifications_;
    StationState state_;
    std::filesystem::path counter_ini_;

    WindowThreadPrompts worker_prompts_;
    RunForwarder forwarder_;
    // The product whose serial numbers runs take; nullopt: the settings
    // file's, else the firmware file's name (SequenceProduct).
    std::optional<std::string> product_;
    // The rolling code of the run going on.
    std::optional<engine::RollingPlan> run_rolling_;
    // The rolling settings file beside the firmware; a simulated station
    // reads it only to create its companion (state_.RollingSettingsFile).
    std::filesystem::path real_rolling_file_;
    StationSettingValues command_line_settings_;
    DeviceSelection selection_;
    StationSettingValues tool_settings_;
    // What start-up found in the product's settings, until Initialize returns.
    StartUpOutcome start_up_;
    bool device_change_pending_ = false;
    bool close_when_finished_ = false;
    bool shut_down_ = false;
    std::optional<engine::RunReport> last_report_;
    // Last, so that it goes first: its end waits for the worker, which uses
    // the members above.
    engine::ProgramRun run_;
};

}  // namespace txisp::app
