#pragma once

// The operator's window: a caption-less dialog painted with the product's
// skin, dragged by any point of its background, holding every control of the
// main dialog. What the controls do is decided by app::Station; this
// class is its view, with widgets.

#include <QDialog>
#include <QPixmap>
#include <QPoint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "app/station.h"
#include "app/station_view.h"
#include "engine/counters.h"
#include "hid/hid_backend.h"
#include "platform/clock.h"
#include "platform/prompts.h"
#include "platform/resources.h"
#include "ui/chip_list_dialog.h"
#include "ui/device_list_dialog.h"

class QMenu;
class QSocketNotifier;
class QLineEdit;
class QListWidget;
class QProgressBar;

namespace txisp::ui {

class SkinnedButton;
class MessageBoxPrompts;
class DeviceRowsPanel;

// What the window needs from the program; the tests give a simulated bus,
// scratch folders and, when they must not block, their own prompts.
struct MainWindowDeps {
    hid::HidBackend& Backend;
    platform::Clock& Clock;
    const platform::ResourceBundle& Resources;
    std::optional<std::filesystem::path> TempFolder;
    std::optional<std::filesystem::path> StateFolder;
    std::filesystem::path ProgramPath;
    engine::CounterFolders CounterFolders = {};
    // Message boxes when null.
    platform::Prompts* Prompts = nullptr;
    // The scenario when Backend is the simulated bus.
    std::optional<std::filesystem::path> SimScenario = std::nullopt;
    // The database the environment names for serial numbers and records.
    std::optional<std::string> EnvironmentStore = std::nullopt;
};

class MainWindow final : public QDialog, public app::StationView {
    Q_OBJECT

public:
    // Builds the controls and runs the whole start-up, including the first
    // device search.
    explicit MainWindow(MainWindowDeps deps, QWidget* parent = nullptr);
    ~MainWindow() override;

    app::Station& Logic() { return *dialog_; }
    // The widget standing for control `id`; null for a number not in the
    // control table.
    QWidget* Control(app::ControlId id) const;

    // --- app::StationView ----------------------------------------------------------
    void SetText(app::ControlId id, std::string_view text) override;
    // What a control shows now.
    std::string Text(app::ControlId id) const;
    void SetVisible(app::ControlId id, bool visible) override;
    void SetEnabled(app::ControlId id, bool enabled) override;
    void SetChecked(app::ControlId id, bool checked) override;
    bool IsChecked(app::ControlId id) const;
    void SetTextLimit(app::ControlId id, int characters) override;
    void SetTitle(std::string_view title) override;
    void SetSkinImages(const app::SkinImagePaths& images) override;
    void AddLogLine(std::string_view line) override;
    void ShowSimulatedBus(std::string_view notice) override;
    void SetProgress(int position) override;
    void SetStartCaptionColour(app::Rgb colour) override;
    void CloseWindow() override;
    bool ConfirmUpgrade(const std::optional<std::filesystem::path>& settings_folder) override;
    std::optional<std::int32_t> ChooseDevices(const std::vector<std::string>& serials) override;
    std::optional<std::string> ChooseChip() override;
    std::optional<std::filesystem::path> ChooseTx5File() override;
    std::optional<std::filesystem::path> ChooseHexBinFile() override;
    bool EditRollingCode(const std::filesystem::path& settings_file,
                         rolling::RollingWidth width) override;
    void ShowAbout() override;
    void PostToWindowThread(std::function<void()> task) override;
    void ShowRunEnd(const app::RunEndOutcome& outcome) override;
    void ShowFirmwareChoice(std::string_view chip, std::string_view file) override;
    // A parallel run's devices, each in its row; a run one device after
    // another shows only the status line and the one progress bar.
    void ShowDeviceStarted(const engine::DeviceIdentity& device) override;
    void ShowDeviceProgress(int device_number, int position) override;
    void ShowDeviceStep(int device_number, engine::FailureStep step) override;
    void ShowDeviceOutcome(const engine::DeviceOutcome& outcome) override;

signals:
    // The window has been painted for the first time.
    void FirstPainted();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    // The boxes a command ends with.
    void Show(const std::vector<app::Notice>& notices);
    std::string Title() const;
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    // Escape would end the dialog: only the exit button and Close may.
    void reject() override {}

private:
    void CreateControls();
    // Qt has no system menu on every platform: the window's context menu
    // stands in for it.
    void CreateWindowMenu();
    void ConnectCommands();
    void WatchDeviceNotifications();
    // Start and Enter: the run's device rows when it started, then the boxes.
    void Start(const app::StartOutcome& outcome);
    // The device rows over the top of the log's place (main_window_rows.cpp),
    // or the log alone in all of it.
    void ShowDeviceRows(const std::vector<int>& device_numbers);
    void HideDeviceRows();
    // Keys as the dialog's key filter sees them, before the focused control;
    // true when the key is used up.
    bool FilterKey(const QKeyEvent& key);
    void SetUpBitmapButton(SkinnedButton& button, const std::optional<std::filesystem::path>& hover,
                           const std::optional<std::filesystem::path>& normal);
    // File mode's look (main_window_look.cpp): a program without a
    // product's skin draws its own, with a row naming the chip and the file
    // Load File left in force.
    void CreateFirmwareRow();
    void ApplyBuiltInLook();

    std::map<app::ControlId, QWidget*> controls_;
    SkinnedButton* start_ = nullptr;
    SkinnedButton* device_info_ = nullptr;
    SkinnedButton* exit_ = nullptr;
    QListWidget* log_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QLineEdit* firmware_chip_ = nullptr;
    QLineEdit* firmware_file_ = nullptr;
    std::vector<QWidget*> firmware_row_;
    DeviceRowsPanel* device_rows_ = nullptr;
    // The log's place while no device rows share it.
    QRect log_place_;
    // The run going on, or the last one, programs its devices at the same
    // time: the device calls go to the rows.
    bool parallel_run_ = false;
    QPixmap background_;
    DeviceListDialog device_list_;
    ChipListDialog chip_list_;
    std::optional<QPoint> drag_offset_;
    bool close_agreed_ = false;
    bool painted_ = false;

    QMenu* window_menu_ = nullptr;

    std::unique_ptr<MessageBoxPrompts> message_boxes_;
    platform::Prompts* prompts_ = nullptr;
    QSocketNotifier* device_notifier_ = nullptr;
    // Last, so it goes first: its end shows the end of a run still going on
    // the controls above.
    std::unique_ptr<app::Station> dialog_;
};

}  // namespace txisp::ui
