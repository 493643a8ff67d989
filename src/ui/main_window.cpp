/*
 * Implements the operator window as the widget side of app::Station. The constructor builds the
 * table-driven controls, the window menu and the signal connections, then creates a Station with
 * this window as its view and runs its start-up. Clicks, typed text, the Enter key and device
 * notifications go to Station methods. The notices those methods return come back as boxes through
 * prompts_, which is either the prompts the tests pass in or message_boxes_. Station drives the
 * window back through the StationView methods below: control texts and states, skin images, the
 * log, progress and modal choices.
 */
#include "ui/main_window.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QDir>
#include <QFileDialog>
#include <QGroupBox>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMetaObject>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QSocketNotifier>

#include "ui/about_dialog.h"
#include "ui/message_box_prompts.h"
#include "ui/painted_label.h"
#include "ui/rolling_code_dialog.h"
#include "ui/skinned_button.h"
#include "ui/typing_limit.h"
#include "ui/upgrade_warning_dialog.h"

namespace txisp::ui {
namespace {

namespace fs = std::filesystem;
using app::ControlId;
using app::SkinImage;

// Dialog template 102 is 400 x 251 dialog units; in the template's font that
// is this many pixels. A skin's background replaces it with its own size.
constexpr QSize kTemplateSize(600, 408);
// SetSkinImages calls setGeometry with these rectangles after FitToPicture, so Start and Get
// Device Info end at exactly these places and sizes, the same as their rows in kControlTable.
constexpr QRect kStartPlace(30, 55, 128, 35);
constexpr QRect kDeviceInfoPlace(30, 112, 128, 35);
// The top right corner of the 600-pixel-wide template: 573 + 20 leaves 7 pixels to the right edge.
constexpr QRect kExitPlace(573, 5, 20, 20);

// Converts by explicit length, so a string_view that is not null-terminated, or that holds
// embedded nulls, converts whole; the bytes are read as UTF-8.
QString Qs(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// A missing path gives a null QImage, and so does a file that fails to load, so callers test the
// picture with isNull rather than testing the path.
QImage LoadPicture(const std::optional<fs::path>& path) {
    return path ? QImage(QString::fromStdString(path->string())) : QImage();
}

// Indexes the path array by the enum's value, so SkinImagePaths needs a slot for each SkinImage;
// an absent picture is an empty optional, not an empty path.
const std::optional<fs::path>& Skin(const app::SkinImagePaths& images, SkinImage which) {
    return images[static_cast<std::size_t>(which)];
}

// Gives nullopt when the dialog is cancelled or nothing is selected; otherwise it gives the single
// existing file chosen, converted through toStdString as UTF-8.
std::optional<fs::path> OpenFile(QWidget* parent, const QString& filter) {
    QFileDialog dialog(parent, QString(), QString(), filter);
    dialog.setObjectName(QStringLiteral("openFileDialog"));
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    // Qt's own dialog, whose filters match regardless of letter case as the
    // original platform's did: products ship fw.tx5 as often as FW.TX5. A
    // native dialog may compare exactly.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    // Clears only the case-sensitivity bit and keeps every other QDir filter flag the dialog
    // already carries.
    dialog.setFilter(dialog.filter() & ~QDir::CaseSensitive);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return fs::path(dialog.selectedFiles().front().toStdString());
}

}  // namespace

// The device and chip list dialogs are members parented to this window. They are reused for each
// choice, not made anew.
MainWindow::MainWindow(MainWindowDeps deps, QWidget* parent)
    : QDialog(parent, Qt::Window | Qt::FramelessWindowHint),
      device_list_(this),
      chip_list_(this),
      message_boxes_(std::make_unique<MessageBoxPrompts>(this)) {
    // message_boxes_ is built even when the tests pass their own prompts, so prompts_ is never
    // null.
    prompts_ = deps.Prompts != nullptr ? deps.Prompts : message_boxes_.get();
    setObjectName(QStringLiteral("mainDialog"));
    // Fixed at the template size until SetSkinImages gives a skin background's own size.
    setFixedSize(kTemplateSize);
    // CreateControls must come before ConnectCommands and ApplyBuiltInLook, since ConnectCommands
    // looks controls up with controls_.at, which throws std::out_of_range for an id not yet in the
    // map.
    CreateControls();
    CreateWindowMenu();
    ConnectCommands();
    // The dialog's key filter sees keys before the focused control does.
    qApp->installEventFilter(this);

    // Station receives this window as its view and the chosen prompts; the folders, program path,
    // scenario and store are moved into it, and one slot is passed as nullptr.
    dialog_ = std::make_unique<app::Station>(app::StationDeps{
        *this, *prompts_, deps.Backend, deps.Clock, deps.Resources, std::move(deps.TempFolder),
        std::move(deps.StateFolder), std::move(deps.ProgramPath), std::move(deps.CounterFolders),
        std::move(deps.SimScenario), nullptr, std::move(deps.EnvironmentStore)});
    // Station holds this window as its view from here on, so every control already exists when the
    // start-up runs.
    const app::StartUp start_up = dialog_->Initialize();
    // Tested after Initialize so that it reads the configuration the start-up produced.
    if (!dialog_->State().Config.Embedded) ApplyBuiltInLook();
    // Start-up notices become boxes only after the look is applied; Title() supplies Station's
    // tool title as their caption.
    Show(app::NoticesOf(start_up, Title()));
    // The task bar needs a name even when the product gives none.
    if (windowTitle().isEmpty()) setWindowTitle(Qs(dialog_->WindowTitle()));
    // Last step of construction, so OnDeviceNotifications can only run once the start-up is
    // complete.
    WatchDeviceNotifications();
}

// The application-wide filter is removed first so that no key reaches FilterKey during teardown.
// The notifier is deleted before Station shuts down, so it stops watching the descriptor Station
// handed out.
MainWindow::~MainWindow() {
    qApp->removeEventFilter(this);
    delete device_notifier_;
    device_notifier_ = nullptr;
    if (dialog_) dialog_->Shutdown();
    dialog_.reset();
}

// Uses find rather than at, so an id missing from the table gives null. Every setter below treats
// null as nothing to do, because qobject_cast of null is null.
QWidget* MainWindow::Control(ControlId id) const {
    const auto control = controls_.find(id);
    return control == controls_.end() ? nullptr : control->second;
}

// on_click uses static_cast, so each id given to it must be a button in the table. The window is
// the connection's context, so each connection ends with the window.
void MainWindow::ConnectCommands() {
    const auto on_click = [this](ControlId id, auto command) {
        connect(static_cast<QAbstractButton*>(controls_.at(id)), &QAbstractButton::clicked, this,
                command);
    };
    // Start() handles the StartOutcome: the device rows for a parallel run, then the notices.
    on_click(ControlId::Start, [this] { Start(dialog_->OnStart()); });
    // A null result shows nothing. A search shows its notices but leaves out the not-found one,
    // which the Test Button below does show.
    on_click(ControlId::DeviceInfoButton, [this] {
        if (const auto search = dialog_->RefreshDeviceInfo())
            Show(app::NoticesOf(*search, Title(), app::NotFoundNotice::Omit));
    });
    on_click(ControlId::LoadFile,
             [this] { Show(app::NoticesOf(dialog_->LoadFileCommand(), Title())); });
    on_click(ControlId::TestButton, [this] {
        if (const auto search = dialog_->OnTestButton())
            Show(app::NoticesOf(*search, Title(), app::NotFoundNotice::Show));
    });
    on_click(ControlId::IspDeviceRadio, [this] { dialog_->OnIspDeviceRadio(); });
    on_click(ControlId::CustomerRadio, [this] { dialog_->OnCustomerRadio(); });
    on_click(ControlId::SetRollingCode, [this] { dialog_->SetRollingCodeCommand(); });
    // What the operator types goes to the logic as it is typed; what the
    // logic puts into a box comes back through SetText.
    const auto on_edit = [this](ControlId id, void (app::Station::*set)(std::string)) {
        connect(static_cast<QLineEdit*>(controls_.at(id)), &QLineEdit::textEdited, this,
                [this, set](const QString& text) { (dialog_.get()->*set)(text.toStdString()); });
    };
    on_edit(ControlId::PasswordBox, &app::Station::SetPasswordText);
    on_edit(ControlId::VidBox, &app::Station::SetVidText);
    on_edit(ControlId::PidBox, &app::Station::SetPidText);
    // Unlike the edits, toggled also fires when SetChecked changes the box, so Station hears its
    // own changes back.
    connect(static_cast<QAbstractButton*>(controls_.at(ControlId::EnableRollingCode)),
            &QAbstractButton::toggled, this,
            [this](bool checked) { dialog_->SetRollingChecked(checked); });
    // Closing goes through closeEvent, so Station still decides whether the window closes.
    connect(exit_, &QAbstractButton::clicked, this, &QWidget::close);
    // Level n is bound by value to kCodeSecurityRadios[n] for n from 0 to 3, so that array needs
    // at least four ids, all of them in the table.
    for (std::int32_t level = 0; level < 4; ++level) {
        connect(static_cast<QAbstractButton*>(controls_.at(app::kCodeSecurityRadios[level])),
                &QAbstractButton::clicked, this,
                [this, level] { dialog_->OnCodeSecurityRadio(level); });
    }
}

void MainWindow::CreateWindowMenu() {
    window_menu_ = new QMenu(this);
    window_menu_->setObjectName(QStringLiteral("windowMenu"));
    // Like the exit button, this goes through closeEvent.
    window_menu_->addAction(QStringLiteral("Close"), this, &QWidget::close);
    window_menu_->addSeparator();
    window_menu_->addAction(QStringLiteral("&About ISP Tool..."), this,
                            [this] { dialog_->OnAboutCommand(); });
}

// With a valid descriptor, each time it becomes readable OnDeviceNotifications runs on the window
// thread and its notices are shown. A negative descriptor leaves device_notifier_ null.
void MainWindow::WatchDeviceNotifications() {
    const int fd = dialog_->DeviceNotificationFd();
    if (fd < 0) return;
    device_notifier_ = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(device_notifier_, &QSocketNotifier::activated, this,
            [this] { Show(app::NoticesOf(dialog_->OnDeviceNotifications(), Title())); });
}

// --- Window behaviour ------------------------------------------------------------

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    // The filter sees every object in the application, so it keeps only key presses in widgets
    // whose top-level window is this one. Keys in the modal dialogs, which are windows of their
    // own, pass untouched.
    if (event->type() != QEvent::KeyPress) return false;
    const auto* widget = qobject_cast<QWidget*>(watched);
    if (widget == nullptr || widget->window() != this) return false;
    return FilterKey(*static_cast<QKeyEvent*>(event));
}

// Escape and Space are swallowed in every control, so Space cannot press the focused button.
// Return and Enter go to OnEnterKey whatever has focus, and they are consumed.
bool MainWindow::FilterKey(const QKeyEvent& key) {
    switch (key.key()) {
        case Qt::Key_Escape:
        case Qt::Key_Space:
            return true;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            Start(dialog_->OnEnterKey());
            return true;
        case Qt::Key_F4:
            // Window managers close on Alt+F4 themselves; where none does
            // (a kiosk session, offscreen), the window does.
            if ((key.modifiers() & Qt::AltModifier) == 0) return false;
            // close() goes through closeEvent, so Station can still refuse.
            close();
            return true;
        default:
            return false;
    }
}

// The pixmap is stretched to rect(), which matches the fixed size SetSkinImages gave the window.
// Without a skin, nothing is drawn here and the dialog's own background shows.
void MainWindow::paintEvent(QPaintEvent* /*event*/) {
    if (!background_.isNull()) {
        QPainter painter(this);
        painter.drawPixmap(rect(), background_);
    }
    // painted_ makes FirstPainted fire once, on the first paint; gui_main's start-up probe exits
    // when it does.
    if (!painted_) {
        painted_ = true;
        emit FirstPainted();
    }
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // close_agreed_ skips the question once CloseWindow or an earlier accepted close has decided.
    // Otherwise any outcome but Closes keeps the window open.
    if (!close_agreed_ && dialog_->OnClose() != app::CloseOutcome::Closes) {
        event->ignore();
        return;
    }
    close_agreed_ = true;
    event->accept();
    // The base class would reject(), which this dialog ignores.
    QDialog::done(QDialog::Accepted);
    // Called on each accepted close; the destructor calls Shutdown again while dialog_ is set.
    dialog_->Shutdown();
}

void MainWindow::contextMenuEvent(QContextMenuEvent* event) {
    window_menu_->popup(event->globalPos());
}

// A left press on the background, or on a child that passes presses on, remembers the cursor's
// offset from the frame corner. For example, a press at (500, 300) on a frame at (400, 250) stores
// (100, 50).
void MainWindow::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QDialog::mousePressEvent(event);
    drag_offset_ = event->globalPosition().toPoint() - frameGeometry().topLeft();
}

void MainWindow::mouseMoveEvent(QMouseEvent* event) {
    // With no press remembered, the move goes to QDialog. Otherwise the frame follows the cursor:
    // with (100, 50) stored, the cursor at (520, 310) moves the frame to (420, 260).
    if (!drag_offset_) return QDialog::mouseMoveEvent(event);
    move(event->globalPosition().toPoint() - *drag_offset_);
}

void MainWindow::mouseReleaseEvent(QMouseEvent* event) {
    // Any button's release ends the drag.
    drag_offset_.reset();
    QDialog::mouseReleaseEvent(event);
}

// --- app::StationView: controls ------------------------------------------------------

void MainWindow::SetText(ControlId id, std::string_view text) {
    // The casts are tried in this order and the first match wins; an unknown id, or a widget of
    // another kind, is left unchanged.
    QWidget* control = Control(id);
    if (auto* label_ex = qobject_cast<PaintedLabel*>(control)) {
        label_ex->SetLabelText(Qs(text));
    } else if (auto* label = qobject_cast<QLabel*>(control)) {
        label->setText(Qs(text));
    } else if (auto* edit = qobject_cast<QLineEdit*>(control)) {
        SetWholeText(*edit, Qs(text));
    } else if (auto* button = qobject_cast<QAbstractButton*>(control)) {
        button->setText(Qs(text));
        // Asks for a repaint so that a skinned button redraws its caption.
        button->update();
    } else if (auto* group = qobject_cast<QGroupBox*>(control)) {
        group->setTitle(Qs(text));
    }
}

// Reads edits, labels and buttons. Any other kind of widget, or an unknown id, gives an empty
// string.
std::string MainWindow::Text(ControlId id) const {
    const QWidget* control = Control(id);
    if (const auto* edit = qobject_cast<const QLineEdit*>(control))
        return edit->text().toStdString();
    if (const auto* label = qobject_cast<const QLabel*>(control))
        return label->text().toStdString();
    if (const auto* button = qobject_cast<const QAbstractButton*>(control))
        return button->text().toStdString();
    return {};
}

void MainWindow::SetVisible(ControlId id, bool visible) {
    if (QWidget* control = Control(id)) control->setVisible(visible);
}

void MainWindow::SetEnabled(ControlId id, bool enabled) {
    if (QWidget* control = Control(id)) control->setEnabled(enabled);
}

void MainWindow::SetChecked(ControlId id, bool checked) {
    if (auto* button = qobject_cast<QAbstractButton*>(Control(id))) button->setChecked(checked);
}

void MainWindow::Show(const std::vector<app::Notice>& notices) {
    // Each notice becomes its own box, in the vector's order, with its own caption.
    for (const app::Notice& notice : notices)
        prompts_->ShowMessage(notice.Caption, notice.Text);
}

std::string MainWindow::Title() const {
    return dialog_->ToolTitle();
}

void MainWindow::ShowRunEnd(const app::RunEndOutcome& outcome) {
    Show(app::NoticesOf(outcome));
}

bool MainWindow::IsChecked(ControlId id) const {
    const auto* button = qobject_cast<const QAbstractButton*>(Control(id));
    // False for an unknown id and for a widget that is not a button.
    return button != nullptr && button->isChecked();
}

void MainWindow::SetTextLimit(ControlId id, int characters) {
    if (auto* edit = qobject_cast<QLineEdit*>(Control(id))) SetTypingLimit(*edit, characters);
}

// --- app::StationView: the window ----------------------------------------------------

void MainWindow::SetTitle(std::string_view title) {
    setWindowTitle(Qs(title));
}

// Without a background the window keeps its size and paints nothing. With one, it takes the
// picture's size: an 800 x 500 background makes an 800 x 500 window, while the three buttons keep
// their template rectangles.
void MainWindow::SetSkinImages(const app::SkinImagePaths& images) {
    background_ = QPixmap::fromImage(LoadPicture(Skin(images, SkinImage::Background)));
    if (!background_.isNull()) setFixedSize(background_.size());
    SetUpBitmapButton(*start_, Skin(images, SkinImage::StartMo), Skin(images, SkinImage::Start));
    start_->setGeometry(kStartPlace);
    SetUpBitmapButton(*device_info_, Skin(images, SkinImage::DeviceInfoMo),
                      Skin(images, SkinImage::DeviceInfo));
    device_info_->setGeometry(kDeviceInfoPlace);
    // The exit button keeps its place and size whatever its pictures measure.
    exit_->setGeometry(kExitPlace);
    exit_->SetPictures(LoadPicture(Skin(images, SkinImage::ExitMo)), QColor(kSkinTransparent),
                       LoadPicture(Skin(images, SkinImage::Exit)), QColor(kSkinTransparent));
    update();
}

void MainWindow::SetUpBitmapButton(SkinnedButton& button,
                                   const std::optional<std::filesystem::path>& hover,
                                   const std::optional<std::filesystem::path>& normal) {
    button.SetPictures(LoadPicture(hover), QColor(kSkinTransparent), LoadPicture(normal),
                       QColor(kSkinTransparent));
    button.FitToPicture();
}

void MainWindow::AddLogLine(std::string_view line) {
    // The new line becomes current, which, since selection is off, only marks it, and the list
    // scrolls so that the latest line is in view.
    log_->addItem(Qs(line));
    log_->setCurrentRow(log_->count() - 1);
    log_->scrollToBottom();
}

void MainWindow::ShowSimulatedBus(std::string_view notice) {
    QString line = Qs(notice);
    // Only the first character is upper-cased; an empty notice still adds an empty line.
    if (!line.isEmpty()) line[0] = line[0].toUpper();
    AddLogLine(line.toStdString());
}

void MainWindow::SetProgress(int position) {
    // The bar's range is 0 to 100, set when MakeControl built it.
    progress_->setValue(position);
}

void MainWindow::SetStartCaptionColour(app::Rgb colour) {
    const QColor caption(colour.Red, colour.Green, colour.Blue);
    // Hovered and normal get the same colour, so the caption does not change under the mouse.
    start_->SetStateColor(kTextHovered, caption);
    start_->SetStateColor(kTextNormal, caption);
}

void MainWindow::CloseWindow() {
    // Set before close() so that closeEvent closes without asking Station.
    close_agreed_ = true;
    close();
}

// --- app::StationView: modal dialogs -------------------------------------------------

bool MainWindow::ConfirmUpgrade(const std::optional<std::filesystem::path>& settings_folder) {
    // Without a settings folder the question still comes, with its own
    // texts and no pictures.
    UpgradeWarningDialog warning(settings_folder.value_or(fs::path()), this);
    // Only an accepted warning answers true; closing it any other way answers false.
    return warning.exec() == QDialog::Accepted;
}

std::optional<std::int32_t> MainWindow::ChooseDevices(const std::vector<std::string>& serials) {
    // The reused dialog gets the new serials before each exec; a cancel gives nullopt.
    device_list_.SetDeviceSerials(serials);
    if (device_list_.exec() != QDialog::Accepted) return std::nullopt;
    return device_list_.DeviceMask();
}

std::optional<std::string> MainWindow::ChooseChip() {
    // A cancel gives nullopt; otherwise the name the chip list holds.
    if (chip_list_.exec() != QDialog::Accepted) return std::nullopt;
    return chip_list_.ChipName();
}

std::optional<std::filesystem::path> MainWindow::ChooseTx5File() {
    return OpenFile(this, QStringLiteral("TX5 Files (*.TX5)"));
}

std::optional<std::filesystem::path> MainWindow::ChooseHexBinFile() {
    // The part before the parentheses is the filter's shown name; the parentheses hold the two
    // patterns.
    return OpenFile(this, QStringLiteral("*.hex,*.bin (*.hex *.bin)"));
}

bool MainWindow::EditRollingCode(const std::filesystem::path& settings_file,
                                 rolling::RollingWidth width) {
    // The dialog reports through the same prompts as the window, so the tests' prompts also cover
    // it.
    RollingCodeDialog rolling_code(settings_file, width, *prompts_, this);
    return rolling_code.exec() == QDialog::Accepted;
}

void MainWindow::ShowAbout() {
    AboutDialog about(this);
    about.exec();
}

// --- app::StationView: threads -------------------------------------------------------

void MainWindow::PostToWindowThread(std::function<void()> task) {
    // Queued to this window's thread; Qt drops it if the window has gone.
    QMetaObject::invokeMethod(this, std::move(task), Qt::QueuedConnection);
}

}  // namespace txisp::ui
