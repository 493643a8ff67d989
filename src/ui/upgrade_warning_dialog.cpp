/*
 * Shows a frameless dialog whose background, message, button captions and button pictures are read
 * from the settings folder each time the program shows it. The constructor places the controls at
 * the skin's fixed coordinates and connects OK to accept, and Cancel and the exit button to
 * reject. showEvent then runs LoadTexts and LoadPictures. paintEvent draws the loaded background,
 * and the three mouse handlers drag the window by any point that no control takes.
 */
#include "ui/upgrade_warning_dialog.h"

#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QShowEvent>
#include <algorithm>
#include <string_view>

#include "platform/files.h"
#include "platform/ini_profile.h"
#include "ui/control_identity.h"
#include "ui/skin_pictures.h"
#include "ui/skinned_button.h"
#include "ui/transparent_label.h"

namespace txisp::ui {
namespace {

constexpr int kIdExit = 3;
constexpr int kIdMessage = 1054;

constexpr std::string_view kSettingsFile = "UISettings.ini";
constexpr std::string_view kSection = "UISettings";
constexpr std::string_view kImageFolder = "Image";

// The layout of the product's skin: its background is 360 x 200 and its
// buttons 100 x 30, which is also what they get when a picture is missing.
constexpr QSize kWindowSize(360, 200);
constexpr QRect kMessageRect(20, 36, 320, 90);
constexpr QRect kOkRect(60, 146, 100, 30);
constexpr QRect kCancelRect(200, 146, 100, 30);
constexpr QRect kExitRect(332, 8, 20, 20);

constexpr QRgb kMessageColour = qRgb(0xA5, 0xA5, 0xA5);
constexpr int kMessageHeight = 18;
constexpr int kMessageAverageWidth = 9;

QString Text(const std::filesystem::path& file, std::string_view key) {
    return QString::fromStdString(platform::ReadProfileString(file, kSection, key, ""));
}

// 18 pixels high and 9 wide on average: the width is reached by stretching
// whatever face the system gives.
QFont MessageFont() {
    QFont font;
    font.setPixelSize(kMessageHeight);
    font.setWeight(QFont::Normal);
    font.setStyleStrategy(QFont::PreferQuality);
    const int average = QFontMetrics(font).averageCharWidth();
    // The stretch is a percentage of the face's natural width: an average of 12 pixels gives 9 *
    // 100 / 12 = 75. The zero check avoids dividing by zero, and the clamp keeps the value inside
    // the 1 to 4000 that QFont accepts.
    if (average > 0) font.setStretch(std::clamp(kMessageAverageWidth * 100 / average, 1, 4000));
    return font;
}

SkinnedButton* MakeButton(QWidget* parent, const QRect& rect, const char* name, int id) {
    auto* button = new SkinnedButton(parent);
    button->setGeometry(rect);
    SetControlIdentity(button, name, id);
    return button;
}

}  // namespace

// Members are built in declaration order, so the folder is settled before any control exists. The
// buttons and the label are children of the dialog, which deletes them.
UpgradeWarningDialog::UpgradeWarningDialog(std::optional<std::filesystem::path> settings_folder,
                                           QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint),
      // An empty path would read the current folder's UISettings.ini and
      // Image/, which belong to no settings of this tool.
      settings_folder_(settings_folder && !settings_folder->empty() ? std::move(settings_folder)
                                                                    : std::nullopt),
      ok_(MakeButton(this, kOkRect, "upgradeOk", kIdOk)),
      cancel_(MakeButton(this, kCancelRect, "upgradeCancel", kIdCancel)),
      exit_(MakeButton(this, kExitRect, "upgradeExit", kIdExit)),
      message_(new TransparentLabel(this)) {
    setObjectName("upgradeWarningDialog");
    setFixedSize(kWindowSize);
    message_->setGeometry(kMessageRect);
    message_->setWordWrap(true);
    message_->setAlignment(Qt::AlignCenter);
    message_->setFont(MessageFont());
    message_->SetTextColour(QColor(kMessageColour));
    SetControlIdentity(message_, "upgradeMessage", kIdMessage);

    // Both main buttons draw a white caption over their picture, hovered or not.
    for (SkinnedButton* button : {ok_, cancel_}) {
        button->SetPlacement(kCaptionOverPicture);
        button->SetStateColor(kTextHovered, Qt::white);
        button->SetStateColor(kTextNormal, Qt::white);
    }
    connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    // The exit button only closes the window, answering as Cancel does.
    connect(exit_, &QPushButton::clicked, this, &QDialog::reject);
}

void UpgradeWarningDialog::showEvent(QShowEvent* event) {
    // Spontaneous shows come from the window system, such as a restore after minimising; only the
    // program's own show rereads the files.
    if (!event->spontaneous()) {
        LoadTexts();
        LoadPictures();
    }
    QDialog::showEvent(event);
}

void UpgradeWarningDialog::LoadTexts() {
    std::optional<std::filesystem::path> file;
    // Without a settings folder, `file` stays empty and each text is set empty.
    if (settings_folder_) file = platform::FindFileIgnoringCase(*settings_folder_, kSettingsFile);
    const auto text = [&](std::string_view key) { return file ? Text(*file, key) : QString(); };
    message_->setText(text("UpgradeWarningMSG"));
    ok_->setText(text("OKButtonString"));
    cancel_->setText(text("CancelButtonString"));
}

void UpgradeWarningDialog::LoadPictures() {
    std::optional<std::filesystem::path> folder;
    if (settings_folder_) folder = platform::FindFileIgnoringCase(*settings_folder_, kImageFolder);
    const auto picture = [&](std::string_view name) {
        return folder ? LoadSkinPicture(*folder, name) : QImage();
    };
    const QColor magenta(kSkinTransparent);

    // Without a folder the image is null, and paintEvent then leaves the painting to QDialog.
    background_ = QPixmap::fromImage(picture("UpgradeWarningDlg_bg.png"));
    exit_->SetPictures(picture("Exit_mo.bmp"), magenta, picture("Exit.bmp"), magenta);
    exit_->FitToPicture();
    // Read once and given to both main buttons.
    const QImage hover = picture("UpgradeWarningDlgMo.png");
    const QImage normal = picture("UpgradeWarningDlgGen.png");
    for (SkinnedButton* button : {ok_, cancel_}) {
        button->SetPictures(hover, magenta, normal, magenta);
        button->FitToPicture();
    }
    update();
}

void UpgradeWarningDialog::paintEvent(QPaintEvent* event) {
    if (background_.isNull()) {
        QDialog::paintEvent(event);
        return;
    }
    QPainter painter(this);
    // Stretched over the whole fixed-size window.
    painter.drawPixmap(rect(), background_);
}

void UpgradeWarningDialog::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QDialog::mousePressEvent(event);
        return;
    }
    // The cursor's offset from the window's top-left, kept for the drag: a window at (100, 50)
    // pressed at screen (130, 60) stores (30, 10), and a move to (200, 100) then places it at
    // (170, 90).
    drag_offset_ = event->globalPosition().toPoint() - pos();
    event->accept();
}

void UpgradeWarningDialog::mouseMoveEvent(QMouseEvent* event) {
    // Moves the window only while a left-button drag started here and that button is still held;
    // any other move goes to QDialog.
    if (!drag_offset_ || !(event->buttons() & Qt::LeftButton)) {
        QDialog::mouseMoveEvent(event);
        return;
    }
    move(event->globalPosition().toPoint() - *drag_offset_);
    event->accept();
}

void UpgradeWarningDialog::mouseReleaseEvent(QMouseEvent* event) {
    // Only releasing the left button ends the drag.
    if (event->button() == Qt::LeftButton) drag_offset_.reset();
    QDialog::mouseReleaseEvent(event);
}

}  // namespace txisp::ui
