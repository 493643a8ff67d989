// The controls of the main dialog: where each sits, what it shows before the
// logic has run, its font and colour. Positions are pixels in the 600 x 410
// window of the skins; the template placed only the three bitmap buttons, the
// rest sit where the sample skin leaves room for them (device boxes in the
// upper panel, the log in the lower one, counters and progress in the left
// column). The controls the logic hides share the left column.

#include <QAbstractItemView>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QColor>
#include <QFont>
#include <QGroupBox>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRect>
#include <QStyle>

#include "ui/color_label.h"
#include "ui/control_identity.h"
#include "ui/main_window.h"
#include "ui/painted_label.h"
#include "ui/skinned_button.h"
#include "ui/transparent_label.h"

namespace txisp::ui {
namespace {

using app::ControlId;

// Chooses the widget class MakeControl builds for a row. The two transparent static kinds differ
// only in colour; Label, VersionLabel and StatusStatic differ in class.
enum class ControlKind {
    BitmapButton,
    PushButton,
    TitleStatic,    // transparent, grey title colour
    CaptionStatic,  // transparent, light grey caption colour
    StatusStatic,
    Label,
    VersionLabel,
    Edit,
    ReadOnlyEdit,
    Radio,
    CheckBox,
    GroupBox,
    Progress,
    LogList,
};

// Default keeps the application font and is never set on the control. The other three fix a pixel
// size and weight in MakeFont.
enum class ControlFont { Default, Normal, Status, Bold };

// One row of kControlTable. X, Y, Width and Height are window pixels passed to setGeometry. Name
// and Id go to SetControlIdentity, and Id is also the control's key in controls_. Text is read as
// UTF-8.
struct ControlRow {
    ControlId Id;
    ControlKind Kind;
    const char* Name;
    const char* Text;
    int X, Y, Width, Height;
    ControlFont Font;
};

// clang-format off
// The group box comes first so that it lies beneath its radio buttons.
constexpr ControlRow kControlTable[] = {
    // Id                             Kind                 Name                 Text                    X    Y    W    H   Font
    {ControlId::CodeSecurityGroup, ControlKind::GroupBox,      "codeSecurityGroup", "Code Security",       24, 232, 144,  58, ControlFont::Default},
    {ControlId::Start,             ControlKind::BitmapButton,  "startButton",       "Start",               30,  55, 128,  35, ControlFont::Bold},
    {ControlId::DeviceInfoButton,  ControlKind::BitmapButton,  "deviceInfoButton",  "Get Device Info",     30, 112, 128,  35, ControlFont::Bold},
    {ControlId::Exit,              ControlKind::BitmapButton,  "exitButton",        "",                   573,   5,  20,  20, ControlFont::Default},
    {ControlId::LoadFile,          ControlKind::BitmapButton,  "loadFileButton",    "Load File",           30, 112, 128,  35, ControlFont::Normal},
    {ControlId::Title,             ControlKind::TitleStatic,   "titleLabel",        "",                    34,   6, 400,  20, ControlFont::Bold},
    {ControlId::Progress,          ControlKind::Progress,      "progressBar",       "",                    24, 372, 144,  14, ControlFont::Default},
    {ControlId::LogList,           ControlKind::LogList,       "logList",           "",                   216, 162, 352, 216, ControlFont::Bold},
    {ControlId::StatusText,        ControlKind::StatusStatic,  "statusText",        "",                    24, 348, 144,  18, ControlFont::Status},
    {ControlId::VidCaption,        ControlKind::CaptionStatic, "vidCaption",        "VID:",               224,  70,  56,  20, ControlFont::Bold},
    {ControlId::PidCaption,        ControlKind::CaptionStatic, "pidCaption",        "PID:",               224,  93,  56,  20, ControlFont::Bold},
    {ControlId::RevCaption,        ControlKind::CaptionStatic, "revCaption",        "REV:",               224, 116,  56,  20, ControlFont::Bold},
    {ControlId::DeviceVidBox,      ControlKind::ReadOnlyEdit,  "vidText",           "",                   284,  70, 276,  20, ControlFont::Bold},
    {ControlId::DevicePidBox,      ControlKind::ReadOnlyEdit,  "pidText",           "",                   284,  93, 276,  20, ControlFont::Bold},
    {ControlId::DeviceRevBox,      ControlKind::ReadOnlyEdit,  "revText",           "",                   284, 116, 276,  20, ControlFont::Bold},
    {ControlId::SuccessCaption,    ControlKind::CaptionStatic, "successCaption",    "Success:",            24, 300,  88,  20, ControlFont::Bold},
    {ControlId::FailCaption,       ControlKind::CaptionStatic, "failCaption",       "Fail:",               24, 324,  88,  20, ControlFont::Bold},
    {ControlId::SuccessCount,      ControlKind::ReadOnlyEdit,  "successCount",      "",                   112, 300,  52,  20, ControlFont::Bold},
    {ControlId::FailCount,         ControlKind::ReadOnlyEdit,  "failCount",         "",                   112, 324,  52,  20, ControlFont::Bold},
    {ControlId::PasswordLabel,     ControlKind::Label,         "passwordLabel",     "Password",            24, 156,  70,  20, ControlFont::Default},
    {ControlId::PasswordBox,       ControlKind::Edit,          "passwordBox",       "",                    96, 156,  72,  20, ControlFont::Default},
    {ControlId::VidLabel,          ControlKind::Label,         "vidLabel",          "VID",                 24, 180,  30,  20, ControlFont::Normal},
    {ControlId::VidBox,            ControlKind::Edit,          "vidBox",            "",                    54, 180,  40,  20, ControlFont::Default},
    {ControlId::PidLabel,          ControlKind::Label,         "pidLabel",          "PID",                 96, 180,  30,  20, ControlFont::Normal},
    {ControlId::PidBox,            ControlKind::Edit,          "pidBox",            "",                   126, 180,  42,  20, ControlFont::Default},
    {ControlId::IspDeviceRadio,    ControlKind::Radio,         "ispDeviceRadio",    "Noruk ISP Device",    24, 156, 144,  20, ControlFont::Default},
    {ControlId::CustomerRadio,     ControlKind::Radio,         "customerRadio",     "Customer Device",     24, 180, 144,  20, ControlFont::Default},
    {ControlId::EnableRollingCode, ControlKind::CheckBox,      "rollingEnableBox",  "Enable Rolling Code", 24, 180, 144,  20, ControlFont::Default},
    {ControlId::SetRollingCode,    ControlKind::BitmapButton,  "rollingSetButton",  "Set Rolling Code",    24, 204, 144,  24, ControlFont::Default},
    {ControlId::CodeSecurity0,     ControlKind::Radio,         "cs0",               "CS0",                 32, 250,  64,  18, ControlFont::Default},
    {ControlId::CodeSecurity1,     ControlKind::Radio,         "cs1",               "CS1",                 96, 250,  64,  18, ControlFont::Default},
    {ControlId::CodeSecurity2,     ControlKind::Radio,         "cs2",               "CS2",                 32, 268,  64,  18, ControlFont::Default},
    {ControlId::CodeSecurity3,     ControlKind::Radio,         "cs3",               "CS3",                 96, 268,  64,  18, ControlFont::Default},
    {ControlId::VersionLabel,      ControlKind::VersionLabel,  "versionLabel",      "",                   440, 388, 148,  18, ControlFont::Default},
    {ControlId::ChipNameLabel,     ControlKind::Label,         "chipNameLabel",     "Chip Name :",        210,  36, 120,  12, ControlFont::Default},
    {ControlId::ChecksumLabel,     ControlKind::Label,         "checksumLabel",     "TX5 Check Sum :",    330,  36, 120,  12, ControlFont::Default},
    {ControlId::BuildTimeLabel,    ControlKind::Label,         "buildTimeLabel",    "Build Time :",       450,  36, 120,  12, ControlFont::Default},
    {ControlId::TestButton,        ControlKind::PushButton,    "testButton",        "Test Button",         24, 290,  72,  20, ControlFont::Default},
    {ControlId::EnableEncryption,  ControlKind::CheckBox,      "encryptionBox",     "Enable Encryption",   96, 290,  72,  20, ControlFont::Default},
};
// clang-format on

// The template leaves these hidden; the logic hides the rest it does not use.
constexpr ControlId kNeverShown[] = {ControlId::DeviceInfoButton, ControlId::TestButton,
                                     ControlId::EnableEncryption};

// The title's text colour; this and the caption colour are also used by the firmware row.
constexpr QRgb kTitleColour = qRgb(110, 110, 110);
constexpr QRgb kCaptionColour = qRgb(165, 165, 165);
// The status line's text colour, set on its ColorLabel when it is made.
constexpr QRgb kStatusColour = qRgb(0, 0, 192);

// Starts from the application font, so the family comes from the platform. Each non-default kind
// fixes a pixel size, so that text keeps its size whatever the screen's point scaling; Status, for
// example, is 15-pixel bold.
QFont MakeFont(ControlFont font) {
    QFont made = QApplication::font();
    switch (font) {
        case ControlFont::Default:
            // Returns before PreferQuality, so a Default control keeps the application font
            // unchanged.
            return made;
        case ControlFont::Normal:
            made.setPixelSize(18);
            made.setWeight(QFont::Normal);
            break;
        case ControlFont::Status:
            made.setPixelSize(15);
            made.setWeight(QFont::Bold);
            break;
        case ControlFont::Bold:
            made.setPixelSize(16);
            made.setWeight(QFont::Bold);
            break;
    }
    // Reached only by the three sized fonts.
    made.setStyleStrategy(QFont::PreferQuality);
    return made;
}

// Makes a widget of the row's kind, parented to the window so that the window owns and deletes it.
// Labels, buttons, radios, check boxes and the group box take the row's text. The status line and
// the version label start empty and are filled by the logic.
QWidget* MakeControl(const ControlRow& row, QWidget* parent) {
    const QString text = QString::fromUtf8(row.Text);
    switch (row.Kind) {
        case ControlKind::BitmapButton: {
            auto* button = new SkinnedButton(parent);
            // SkinnedButton keeps the caption; the pictures arrive later from SetSkinImages or
            // CreateControls.
            button->setText(text);
            return button;
        }
        case ControlKind::PushButton:
            return new QPushButton(text, parent);
        case ControlKind::TitleStatic:
        case ControlKind::CaptionStatic: {
            auto* label = new TransparentLabel(parent);
            label->setText(text);
            // Only the colour differs between the two static kinds.
            label->SetTextColour(
                QColor(row.Kind == ControlKind::TitleStatic ? kTitleColour : kCaptionColour));
            return label;
        }
        case ControlKind::StatusStatic: {
            auto* status = new ColorLabel(parent);
            status->SetTextColourAndRedraw(QColor(kStatusColour));
            return status;
        }
        case ControlKind::Label:
            return new QLabel(text, parent);
        case ControlKind::VersionLabel: {
            auto* label = new PaintedLabel(parent);
            // Transparent, so the skin's background shows around the version text.
            label->SetTransparent(true);
            return label;
        }
        case ControlKind::Edit:
        case ControlKind::ReadOnlyEdit: {
            auto* edit = new QLineEdit(parent);
            // Read-only edits are the boxes only the logic writes, such as the device VID, PID and
            // REV and the counts; the operator cannot type into them.
            edit->setReadOnly(row.Kind == ControlKind::ReadOnlyEdit);
            return edit;
        }
        case ControlKind::Radio:
            return new QRadioButton(text, parent);
        case ControlKind::CheckBox:
            return new QCheckBox(text, parent);
        case ControlKind::GroupBox:
            return new QGroupBox(text, parent);
        case ControlKind::Progress: {
            auto* progress = new QProgressBar(parent);
            progress->setRange(0, 100);
            progress->setValue(0);
            // The bar shows no percentage text, only its fill.
            progress->setTextVisible(false);
            return progress;
        }
        case ControlKind::LogList: {
            auto* list = new QListWidget(parent);
            // Lines are appended, never sorted, and the operator selects none:
            // the current line only marks the latest.
            list->setSelectionMode(QAbstractItemView::NoSelection);
            return list;
        }
    }
    // Reached only for a value outside the enum, since every listed kind returns above.
    return nullptr;
}

}  // namespace

void MainWindow::CreateControls() {
    // Builds in table order, so later rows lie above earlier ones among siblings. Several rows
    // share a rectangle: Load File and Get Device Info both sit at (30, 112, 128, 35), and the
    // device radios lie over the password and VID controls.
    for (const ControlRow& row : kControlTable) {
        QWidget* control = MakeControl(row, this);
        SetControlIdentity(control, row.Name, static_cast<int>(row.Id));
        control->setGeometry(row.X, row.Y, row.Width, row.Height);
        // Only non-default fonts are set, so Default controls keep following the application font.
        if (row.Font != ControlFont::Default) control->setFont(MakeFont(row.Font));
        // Ids must be unique: a repeated Id would replace the earlier widget in the map, leaving
        // it built but out of reach of Control().
        controls_[row.Id] = control;
    }
    for (const app::ControlId id : kNeverShown)
        controls_[id]->hide();

    // These static_casts rely on the table's kinds. Start, DeviceInfoButton, Exit and LoadFile are
    // BitmapButton rows and so are SkinnedButton objects, LogList is a QListWidget and Progress is
    // a QProgressBar.
    start_ = static_cast<SkinnedButton*>(controls_[app::ControlId::Start]);
    device_info_ = static_cast<SkinnedButton*>(controls_[app::ControlId::DeviceInfoButton]);
    exit_ = static_cast<SkinnedButton*>(controls_[app::ControlId::Exit]);
    log_ = static_cast<QListWidget*>(controls_[app::ControlId::LogList]);
    progress_ = static_cast<QProgressBar*>(controls_[app::ControlId::Progress]);

    // Both large buttons draw their caption over the picture in white, for hover and normal alike;
    // SetStartCaptionColour can later replace Start's colour.
    for (SkinnedButton* button : {start_, device_info_}) {
        button->SetPlacement(kCaptionOverPicture);
        button->SetStateColor(kTextHovered, Qt::white);
        button->SetStateColor(kTextNormal, Qt::white);
    }
    // Load File and Set Rolling Code take their pictures from the current style's standard icons
    // rather than from skin files.
    static_cast<SkinnedButton*>(controls_[app::ControlId::LoadFile])
        ->SetIconPictures(style()->standardIcon(QStyle::SP_DialogOpenButton));
    static_cast<SkinnedButton*>(controls_[app::ControlId::SetRollingCode])
        ->SetIconPictures(style()->standardIcon(QStyle::SP_FileDialogDetailedView));

    // Two radio groups share the window: CS0..CS3 choose among themselves
    // only, as do the two device radios.
    auto* levels = new QButtonGroup(this);
    // QButtonGroup is exclusive by default, so checking one level unchecks the other three, while
    // the device radios, in their own group, are unaffected.
    for (const app::ControlId id : app::kCodeSecurityRadios)
        levels->addButton(static_cast<QRadioButton*>(controls_[id]));
    auto* devices = new QButtonGroup(this);
    devices->addButton(static_cast<QRadioButton*>(controls_[app::ControlId::IspDeviceRadio]));
    devices->addButton(static_cast<QRadioButton*>(controls_[app::ControlId::CustomerRadio]));
    // Built last, after the table controls, and left hidden.
    CreateFirmwareRow();
}

// Not a control of the dialog template: the template's window never named
// the file it programs. Styled as the device boxes above it.
void MainWindow::CreateFirmwareRow() {
    // Each caption and box is also pushed onto firmware_row_, so the whole row can be shown or
    // hidden together.
    const auto caption = [this](const char* name, const char* text, QRect place) {
        auto* label = new TransparentLabel(this);
        label->setObjectName(QString::fromLatin1(name));
        label->setText(QString::fromLatin1(text));
        label->SetTextColour(QColor(kCaptionColour));
        label->setFont(MakeFont(ControlFont::Bold));
        label->setGeometry(place);
        firmware_row_.push_back(label);
    };
    // Returns the edit so that the chip and file boxes can be kept in firmware_chip_ and
    // firmware_file_ for later filling.
    const auto box = [this](const char* name, QRect place) {
        auto* edit = new QLineEdit(this);
        edit->setObjectName(QString::fromLatin1(name));
        edit->setReadOnly(true);
        edit->setFont(MakeFont(ControlFont::Bold));
        edit->setGeometry(place);
        firmware_row_.push_back(edit);
        return edit;
    };
    // Uses the VID, PID and REV rows' columns (captions at x 224, boxes at 284 and 276 wide) and
    // their 23-pixel spacing: 156 + 23 = 179.
    caption("chipCaption", "Chip:", QRect(224, 156, 56, 20));
    firmware_chip_ = box("chipText", QRect(284, 156, 276, 20));
    caption("fileCaption", "File:", QRect(224, 179, 56, 20));
    firmware_file_ = box("fileText", QRect(284, 179, 276, 20));
    // All four widgets start hidden.
    for (QWidget* widget : firmware_row_)
        widget->hide();
}

}  // namespace txisp::ui
