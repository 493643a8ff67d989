/*
 * Builds the station's window-thread side and runs its start-up, controls and end. The constructor
 * wires the view, prompts, unit store, device table, image and a forwarder whose handlers turn
 * worker reports into view calls posted through PostGuarded. Initialize shows defaults, reads an
 * embedded tool's configuration and settings archive, picks a store, hides controls, loads
 * counters and searches once, in that order. ControlMask drives RefreshControls: its step bits
 * choose the status text and its other bits enable controls. Shutdown finishes a running run
 * before the unpacked settings are deleted.
 */
#include "app/station.h"

#include "app/hid_backend_choice.h"
#include "app/settings_archive.h"
#include "app/tool_version.h"
#include "app/unit_store_choice.h"
#include "firmware/resource_ids.h"
#include "firmware/tool_config.h"
#include "platform/host.h"
#include "platform/sha256.h"
#include "platform/trace.h"
#include "platform/user_folders.h"

namespace txisp::app {

namespace {

// The password box takes at most eight characters and the VID and PID boxes four each, through
// SetTextLimit in Initialize and SetUpControls.
constexpr int kPasswordLimit = 8;
constexpr int kIdBoxLimit = 4;

// Hidden after start-up; some of them appear later (the password box for a
// TX5 file).
constexpr ControlId kHiddenAtStartUp[] = {
    ControlId::PasswordLabel,     ControlId::VidLabel,         ControlId::PidLabel,
    ControlId::PasswordBox,       ControlId::VidBox,           ControlId::PidBox,
    ControlId::EnableRollingCode, ControlId::SetRollingCode,   ControlId::CodeSecurityGroup,
    ControlId::CodeSecurity0,     ControlId::CodeSecurity1,    ControlId::CodeSecurity2,
    ControlId::CodeSecurity3,     ControlId::VersionLabel,     ControlId::StatusText,
    ControlId::ChipNameLabel,     ControlId::ChecksumLabel,    ControlId::BuildTimeLabel,
    ControlId::DeviceInfoButton,  ControlId::TestButton,       ControlId::IspDeviceRadio,
    ControlId::CustomerRadio,     ControlId::EnableEncryption,
};

// Where runs keep their files: the state folder, or for simulated devices a
// private folder of their own inside it, so that nothing of a simulated run
// mixes with the production line's records. nullopt when that folder cannot
// be made: nothing is written rather than written to the real files.
std::optional<std::filesystem::path> RunStateFolder(
    const std::optional<std::filesystem::path>& state_folder, bool simulated) {
    // Real runs, and a station without a state folder, get what was given unchanged, which may be
    // nullopt; only a simulated run with a folder asks for the private subfolder.
    if (!simulated || !state_folder) return state_folder;
    Result<std::filesystem::path> folder =
        platform::PrivateFolder(*state_folder / kSimulatedStateFolder);
    // A failed subfolder gives nullopt rather than the parent, so a simulated run never falls back
    // to the real state folder.
    if (!folder) {
        platform::Trace(platform::TraceLevel::Info,
                        "no folder for the simulated runs' files: " + folder.error());
        return std::nullopt;
    }
    return *folder;
}

}  // namespace

// store_ points at the injected store when one is given, else at file_store_; picks_store_ is true
// only in the second case, so only then may PickOwnStore replace it with a store it creates and
// owns.
Station::Station(StationDeps deps)
    : view_(deps.View),
      prompts_(deps.Prompts),
      backend_(deps.Backend),
      clock_(deps.Clock),
      resources_(deps.Resources),
      temp_folder_(std::move(deps.TempFolder)),
      state_folder_(RunStateFolder(deps.StateFolder, deps.SimScenario.has_value())),
      program_path_(std::move(deps.ProgramPath)),
      counter_folders_(std::move(deps.CounterFolders)),
      sim_scenario_(std::move(deps.SimScenario)),
      file_store_(state_folder_),
      store_(deps.Store != nullptr ? deps.Store : &file_store_),
      picks_store_(deps.Store == nullptr),
      environment_store_(std::move(deps.EnvironmentStore)),
      alive_(std::make_shared<char>()),
      table_(deps.Backend),
      image_(std::make_unique<firmware::FirmwareImage>()),
      worker_prompts_([this](std::function<void()> task) { PostGuarded(std::move(task)); },
                      deps.Prompts),
      forwarder_(
          [this](std::function<void()> task) { PostGuarded(std::move(task)); },
          RunForwarder::Handlers{
              .Progress = [this](int position) { view_.SetProgress(position); },
              .Step =
                  [this](int step_index) {
                      // The reported index is masked with kStepIndexBits before it picks a text
                      // from kStepTexts, the same bits RefreshControls reads from ControlMask.
                      view_.SetText(ControlId::StatusText,
                                    engine::kStepTexts[static_cast<std::size_t>(step_index &
                                                                                kStepIndexBits)]);
                  },
              .DeviceStarted =
                  [this](const engine::DeviceIdentity& device) { view_.ShowDeviceStarted(device); },
              .DeviceProgress =
                  [this](int device_number, int position) {
                      view_.ShowDeviceProgress(device_number, position);
                  },
              .DeviceStep =
                  [this](int device_number, engine::FailureStep step) {
                      view_.ShowDeviceStep(device_number, step);
                  },
              .DeviceFinished =
                  [this](const engine::DeviceOutcome& outcome) {
                      view_.ShowDeviceOutcome(outcome);
                  },
              .RunFinished = [this] { TakeFinishedRun(); },
          }) {}

Station::~Station() {
    Shutdown();
}

void Station::PostGuarded(std::function<void()> task) {
    // Only a weak_ptr to alive_ is captured: once the Station is destroyed and alive_ released, a
    // task still queued on the window thread finds it expired and is skipped instead of using a
    // dead this.
    view_.PostToWindowThread([alive = std::weak_ptr<char>(alive_), task = std::move(task)] {
        if (!alive.expired()) task();
    });
}

std::string Station::ToolTitle() const {
    // Falls back to kProgramName when the settings gave no title.
    return state_.ISPTitle.empty() ? std::string(kProgramName) : state_.ISPTitle;
}

std::string Station::ShownTitle(std::string title) const {
    if (Simulated()) title += kSimulatedTitleSuffix;
    return title;
}

std::string Station::WindowTitle() const {
    return ShownTitle(ToolTitle());
}

void Station::SetStationSettings(StationSettingValues command_line) {
    command_line_settings_ = command_line;
}

void Station::SetExpectedFirmwareSha256(std::optional<std::string> sha256) {
    state_.ExpectedFirmwareSha256 = std::move(sha256);
}

StationSettings Station::Settings() const {
    // Example: a prepared tool's settings asking for parallel runs keep it, but in file mode that
    // value is dropped here, so only the command line can still make the window parallel.
    StationSettingValues tool = tool_settings_;
    // Only a prepared tool may make its window program devices at the same
    // time: a window in file mode goes one device after another, whatever a
    // settings file it reads says. The command line still chooses for itself.
    if (!state_.Config.Embedded) tool.Parallel = std::nullopt;
    return ResolveStationSettings({command_line_settings_, tool});
}

// --- Start-up ---------------------------------------------------------------------

void Station::ShowInput(ControlId id, std::string_view text) {
    // The three text fields in state_ follow what each box is given here, so Start reads them
    // without asking the view.
    if (id == ControlId::PasswordBox) state_.PasswordText = std::string(text);
    if (id == ControlId::VidBox) state_.VidText = std::string(text);
    if (id == ControlId::PidBox) state_.PidText = std::string(text);
    view_.SetText(id, text);
}

StartUp Station::Initialize() {
    if (sim_scenario_) view_.ShowSimulatedBus(SimulatedBusNotice(*sim_scenario_));
    // The registration is held in notifications_ until Shutdown resets it.
    notifications_ = backend_.RegisterUsbNotification();
    state_.VersionText = ToolVersionText();
    SetUpControls();
    state_.ControlMask = kStartUpControlMask;
    RefreshControls();
    view_.SetTextLimit(ControlId::PasswordBox, kPasswordLimit);
    // The default password shown first is overwritten by ReadEmbeddedConfiguration when the tool
    // carries its own configuration.
    ShowInput(ControlId::PasswordBox, firmware::kDefaultPassword);
    ReadEmbeddedConfiguration();
    // Runs after ReadEmbeddedConfiguration because it reads Config.Embedded and the tool_store_
    // that ApplyUiSettings fills from the unpacked archive.
    PickOwnStore();
    HideUnusedControls();
    view_.SetText(ControlId::Start, state_.StartButtonText);
    view_.SetText(ControlId::DeviceInfoButton, state_.DeviceButtonText);
    LoadCounters();
    StartUp outcome{std::move(start_up_), {}};
    outcome.FirstSearch = OnDeviceChange(DeviceChangeEvent::Arrival);
    return outcome;
}

void Station::SetUpControls() {
    view_.SetText(ControlId::VersionLabel, state_.VersionText);
    view_.SetChecked(ControlId::IspDeviceRadio, true);
    view_.SetChecked(ControlId::CustomerRadio, false);
    view_.SetTextLimit(ControlId::VidBox, kIdBoxLimit);
    ShowInput(ControlId::VidBox, firmware::kDefaultVid);
    view_.SetTextLimit(ControlId::PidBox, kIdBoxLimit);
    ShowInput(ControlId::PidBox, firmware::kDefaultPid);
}

void Station::ReadEmbeddedConfiguration() {
    // A program that carries no resources at all was prepared for no
    // product: it is the file-mode tool, not an embedded one without chip or
    // image.
    if (resources_.empty()) return;
    firmware::ToolConfigReading reading = firmware::ReadToolConfig(resources_, *image_);
    // Chip name and the embedded flag are taken from every reading; the rest of Config, the shown
    // inputs and the settings archive only when the tool is embedded.
    state_.Config.ChipName = reading.Config.ChipName;
    state_.Config.Embedded = reading.Config.Embedded;
    if (!reading.Config.Embedded) return;

    state_.Config = reading.Config;
    if (reading.ChecksumLine) view_.AddLogLine(*reading.ChecksumLine);
    if (const auto embedded = resources_.Find(firmware::kFirmwareImageResource)) {
        // The recorded checksum is that of the image resource's bytes, under the fixed embedded
        // name instead of a file path.
        NoteFirmwareRead(std::string(engine::kEmbeddedFirmwareName),
                         platform::Sha256Hex(*embedded));
    }
    ShowInput(ControlId::PasswordBox, state_.Config.Password);
    ShowInput(ControlId::VidBox, state_.Config.Vid);
    ShowInput(ControlId::PidBox, state_.Config.Pid);
    // Without a temporary folder, or when unpacking fails, the window keeps its current texts and
    // no station section or store address is read.
    if (temp_folder_) {
        if (const std::optional<UiSettings> settings =
                UnpackSettingsArchive(resources_, *temp_folder_)) {
            ApplyUiSettings(*settings);
        }
    }
    // With kFirmwareLoadedBit set, RefreshControls stops forcing the two rolling-code controls
    // off.
    state_.ControlMask |= kFirmwareLoadedBit;
    RefreshControls();
}

void Station::ApplyUiSettings(const UiSettings& settings) {
    state_.SettingsFolder = settings.SettingsFolder;
    state_.ISPTitle = settings.ISPTitle;
    // An empty title stays empty: the window then names itself.
    view_.SetTitle(settings.ISPTitle.empty() ? settings.ISPTitle : ShownTitle(settings.ISPTitle));
    view_.SetText(ControlId::Title, settings.ISPTitle);
    state_.StartMessage = settings.StartMessage;
    state_.SuccessMessage = settings.SuccessMessage;
    state_.FailMessage = settings.FailMessage;
    state_.StartButtonText = settings.StartButtonText;
    state_.DeviceButtonText = settings.DeviceButtonText;
    state_.CheckDeviceCmd = settings.CheckDeviceCmd;
    view_.SetText(ControlId::SuccessCaption, settings.SuccessString);
    view_.SetText(ControlId::FailCaption, settings.FailString);
    state_.CheckBootLoaderID = settings.CheckBootLoaderID;
    // Both are read from the archive's settings file, but Settings and PickOwnStore consult them
    // only for an embedded tool.
    tool_settings_ = ReadStationSection(settings.SettingsFile);
    tool_store_ = ReadStationStore(settings.SettingsFile);
    view_.SetSkinImages(settings.SkinImages);
    if (settings.ToolFwVersion) state_.ToolFwVersion = *settings.ToolFwVersion;
    firmware::SpecialPidTable special =
        firmware::ReadSpecialPidTable(settings.SettingsFolder, settings.SettingsFile);
    state_.SpecialPidList = std::move(special.Entries);
    // The wrong code-security entries go into start_up_, which Initialize moves into the StartUp
    // it returns.
    start_up_.WrongCodeSecurity = std::move(special.WrongCodeSecurity);
}

// The database, when one is named, is connected at the first Start: a
// window opens without its server and says so when the operator starts.
void Station::PickOwnStore() {
    if (!picks_store_) return;
    StoreSources sources;
    sources.Environment = environment_store_;
    // A window in file mode takes no address from a settings file it reads.
    if (state_.Config.Embedded) sources.StationSection = tool_store_;
    const StoreChoice choice = ChooseStore(sources);
    // Without an address store_ stays on file_store_.
    if (!choice.Address) return;
    StoreUser user;
    user.Station = Settings().Name;
    user.Host = platform::HostName();
    user.StateFolder = state_folder_;
    user.Simulated = Simulated();
    Result<std::unique_ptr<engine::UnitStore>> store =
        CreateUnitStore(choice, user, StoreOpening::AtFirstUse);
    if (!store) {
        // The message is kept and StoreProblem returns it at every Start, so a run never starts on
        // the file store in place of the named database.
        store_problem_ = store.error();
        return;
    }
    own_store_ = std::move(*store);
    store_ = own_store_.get();
}

std::optional<std::string> Station::StoreProblem() {
    if (!store_problem_.empty()) return store_problem_;
    // Otherwise the current store's Ready status is asked at each call, so a store that became
    // ready later lets Start go on.
    if (Status ready = store_->Ready(); !ready) return ready.message();
    return std::nullopt;
}

void Station::HideUnusedControls() {
    if (state_.Config.Embedded) view_.SetVisible(ControlId::LoadFile, false);
    view_.SetEnabled(ControlId::EnableRollingCode, false);
    view_.SetEnabled(ControlId::SetRollingCode, false);
    for (std::size_t level = 0; level < std::size(kCodeSecurityRadios); ++level) {
        // Only the first code-security radio is left checked, and all of them are disabled.
        view_.SetChecked(kCodeSecurityRadios[level], level == 0);
        view_.SetEnabled(kCodeSecurityRadios[level], false);
    }
    for (const ControlId id : kHiddenAtStartUp)
        view_.SetVisible(id, false);
}

void Station::LoadCounters() {
    // Example: a simulated station with no state folder gets an empty path, shows 0 and 0, and
    // FinishRun then writes nothing.
    if (Simulated()) {
        // Never beside the program: that file counts the real devices.
        counter_ini_ =
            state_folder_
                ? *state_folder_ / engine::CounterFileName(program_path_.filename().string())
                : std::filesystem::path();
    } else {
        counter_ini_ = engine::CounterIniPath(program_path_, counter_folders_);
    }
    const engine::CounterTexts counts =
        counter_ini_.empty() ? engine::CounterTexts{"0", "0"} : engine::LoadCounters(counter_ini_);
    view_.SetText(ControlId::SuccessCount, counts.Success);
    view_.SetText(ControlId::FailCount, counts.Fail);
}

// --- End ----------------------------------------------------------------------------

CloseOutcome Station::OnClose() {
    if (!state_.Busy) return CloseOutcome::Closes;
    // The question is asked until answered yes; after that, further close attempts return
    // ClosesWhenRunEnds without asking, while a no keeps the window open.
    if (!close_when_finished_ && prompts_.AskYesNo(ToolTitle(), kQuitWhenFinished)) {
        close_when_finished_ = true;
    }
    return close_when_finished_ ? CloseOutcome::ClosesWhenRunEnds : CloseOutcome::StaysOpen;
}

void Station::Shutdown() {
    // A second call, such as the destructor's after an explicit Shutdown, returns here.
    if (shut_down_) return;
    shut_down_ = true;
    if (state_.Busy) {
        worker_prompts_.Abandon();
        run_.Wait();
        table_.Claim();
        // A run cut short by the window's end still counts, and its devices
        // keep their rolling values.
        if (std::optional<engine::RunReport> report = forwarder_.TakeReport()) {
            // Taking the report here leaves none for a RunFinished task still queued, and
            // FinishRun clears Busy, so the run is finished only once.
            view_.ShowRunEnd(FinishRun(*report));
        }
    }
    state_.SpecialPidList.clear();
    // Deleted under the same folder lock that other instances' starts take.
    if (temp_folder_) DeleteSettingsUnpackFolder(*temp_folder_);
    notifications_.reset();
}

// --- Controls -------------------------------------------------------------------------

void Station::RefreshControls() {
    const std::uint8_t mask = state_.ControlMask;
    // Example: StartRun sets ControlMask to 0, so this shows step text 0 and disables the load,
    // password, radio and ID-box controls for the run; FinishRun later rebuilds the mask from
    // SavedControlMask.
    view_.SetText(ControlId::StatusText, engine::kStepTexts[mask & kStepIndexBits]);
    if ((mask & kFirmwareLoadedBit) == 0) {
        view_.SetEnabled(ControlId::EnableRollingCode, false);
        view_.SetEnabled(ControlId::SetRollingCode, false);
    } else if (state_.RollingEnabled) {
        // Start takes RollingEnabled from the box, so a run without the
        // rolling code leaves both controls disabled until the next Load
        // File; stations rely on that to keep an unticked line unticked.
        view_.SetEnabled(ControlId::EnableRollingCode, true);
        view_.SetEnabled(ControlId::SetRollingCode, true);
    }
    view_.SetEnabled(ControlId::LoadFile, (mask & kLoadFileBit) != 0);
    view_.SetEnabled(ControlId::PasswordBox, (mask & kPasswordBit) != 0);
    view_.SetEnabled(ControlId::IspDeviceRadio, (mask & kRadioButtonsBit) != 0);
    view_.SetEnabled(ControlId::CustomerRadio, (mask & kRadioButtonsBit) != 0);
    view_.SetEnabled(ControlId::PidBox, (mask & kIdBoxesBit) != 0);
    view_.SetEnabled(ControlId::VidBox, (mask & kIdBoxesBit) != 0);
}

ControlCommand Station::OnIspDeviceRadio() {
    if (state_.Busy) return ControlCommand::IgnoredWhileBusy;
    ShowInput(ControlId::VidBox, firmware::kDefaultVid);
    ShowInput(ControlId::PidBox, firmware::kDefaultPid);
    // Clearing kIdBoxesBit disables the VID and PID boxes after they are put back to the defaults.
    state_.ControlMask &= static_cast<std::uint8_t>(~kIdBoxesBit);
    RefreshControls();
    return ControlCommand::Applied;
}

ControlCommand Station::OnCustomerRadio() {
    if (state_.Busy) return ControlCommand::IgnoredWhileBusy;
    state_.ControlMask |= kIdBoxesBit;
    RefreshControls();
    return ControlCommand::Applied;
}

ControlCommand Station::OnCodeSecurityRadio(std::int32_t level) {
    // The radios are disabled during a run, and the run has taken its level.
    state_.Config.CodeSecurity = level;
    return ControlCommand::Applied;
}

void Station::OnAboutCommand() {
    view_.ShowAbout();
}

}  // namespace txisp::app
