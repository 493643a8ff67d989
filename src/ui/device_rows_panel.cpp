/*
 * Draws one row per device being programmed, each a box holding a name label, a progress bar and a
 * status label, with positions computed by hand. Begin rebuilds the rows for a set of device
 * numbers. ShowStarted, ShowProgress, ShowStep and ShowOutcome update a row found by device number
 * and ignore numbers Begin did not create. Each label keeps its full text as its tool tip. LayOut
 * sizes the name column to the widest tool tip, places every row from row_height_ and the panel
 * width, then shows each text cut to its label. LayOut runs again on resize, on a new row height
 * and whenever a name changes.
 */
#include "ui/device_rows_panel.h"

#include <QFont>
#include <QFontMetrics>
#include <QLabel>
#include <QPalette>
#include <QProgressBar>
#include <algorithm>

namespace txisp::ui {
namespace {

// The margin is kept inside the frame on every side; the gap separates the columns.
constexpr int kMargin = 3;
constexpr int kGap = 6;
// The name column is as wide as the widest name, within these bounds: room
// for "usb-0000:00:14.0-10" in the rows' font at most, so that the reason
// keeps the rest; a longer name is cut, its whole text a hover away.
constexpr int kMinNameWidth = 64;
constexpr int kMaxNameWidth = 136;
constexpr int kBarWidth = 56;
constexpr int kBarHeight = 10;
// The size is set in pixels, so row width estimates do not depend on screen DPI.
constexpr int kFontPixels = 12;

// Blue while running, green for success, red for failure.
constexpr QRgb kRunningColour = qRgb(0, 0, 192);
constexpr QRgb kSucceededColour = qRgb(0, 140, 0);
constexpr QRgb kFailedColour = qRgb(200, 0, 0);

QString Qs(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QFont RowFont() {
    QFont font;
    font.setPixelSize(kFontPixels);
    font.setWeight(QFont::Bold);
    return font;
}

// Both roles are set so the colour holds whichever one the style paints with.
void SetTextColour(QLabel& label, const QColor& colour) {
    QPalette palette = label.palette();
    // On the panel's white the labels draw with Text, elsewhere WindowText.
    palette.setColor(QPalette::WindowText, colour);
    palette.setColor(QPalette::Text, colour);
    label.setPalette(palette);
}

// `text` cut to the label's width with an ellipsis; the whole of it as the
// tool tip.
void ShowCut(QLabel& label, const QString& text) {
    label.setToolTip(text);
    // The cut depends on the label's current width, so it must run after the label is sized.
    label.setText(QFontMetrics(label.font()).elidedText(text, Qt::ElideRight, label.width()));
}

}  // namespace

QString DeviceStepText(engine::FailureStep step) {
    using enum engine::FailureStep;
    switch (step) {
        case DeviceSelection:
        case FamilyRoutine:
        case RollingCode:
        case DeviceCheck:
            return QStringLiteral("Starting");
        case BootModeSwitch:
            return QStringLiteral("Boot mode");
        case VersionRead:
        case VersionCheck:
            return QStringLiteral("Version");
        case Password:
            return QStringLiteral("Password");
        case CrystalCheck:
            return QStringLiteral("Crystal check");
        case EncryptionReset:
        case Erase:
            return QStringLiteral("Erasing");
        case BlankCheck:
            return QStringLiteral("Blank check");
        case Program:
            return QStringLiteral("Programming");
        case Verify:
            return QStringLiteral("Verifying");
        case CodeOption:
            return QStringLiteral("Code options");
        case Security:
            return QStringLiteral("Security");
        case ReturnToUserMode:
            return QStringLiteral("User mode");
    }
    return {};
}

QString DeviceRowName(const engine::DeviceIdentity& device) {
    // Prefers the port, then the device path, and falls back to "device N" when neither is known.
    if (!device.Port.empty()) return Qs(device.Port);
    if (!device.DevicePath.empty()) return Qs(device.DevicePath);
    return QStringLiteral("device %1").arg(device.DeviceNumber);
}

DeviceRowsPanel::DeviceRowsPanel(QWidget* parent) : QFrame(parent) {
    setObjectName(QStringLiteral("deviceRows"));
    // The log's white box, the same frame: the rows read as the top of it.
    setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    setBackgroundRole(QPalette::Base);
    setAutoFillBackground(true);
}

int DeviceRowsPanel::HeightFor(int rows, int row_height) {
    // For example, 3 rows of 20 pixels need 3 * 20 + 2 * 3 = 66 pixels.
    return rows * row_height + 2 * kMargin;
}

void DeviceRowsPanel::SetRowHeight(int row_height) {
    row_height_ = row_height;
    LayOut();
}

void DeviceRowsPanel::Begin(const std::vector<int>& device_numbers) {
    // Deleting a Box also deletes its labels and bar, which are its children.
    for (Row& row : rows_)
        delete row.Box;
    rows_.clear();
    for (const int number : device_numbers) {
        Row row;
        row.DeviceNumber = number;
        row.Box = new QWidget(this);
        row.Box->setObjectName(QStringLiteral("deviceRow%1").arg(number));
        row.Name = new QLabel(row.Box);
        row.Name->setObjectName(QStringLiteral("name"));
        row.Progress = new QProgressBar(row.Box);
        row.Progress->setObjectName(QStringLiteral("progress"));
        row.Progress->setRange(0, 100);
        // The bar runs from 0 to 100 with no text, so values are percentages.
        row.Progress->setValue(0);
        row.Progress->setTextVisible(false);
        row.Status = new QLabel(row.Box);
        row.Status->setObjectName(QStringLiteral("status"));
        for (QLabel* label : {row.Name, row.Status})
            label->setFont(RowFont());
        rows_.push_back(row);
    }
    // Rows made after the panel is visible stay hidden until shown. Until ShowStarted names a
    // device, its name is "device N".
    for (Row& row : rows_) {
        row.Name->setToolTip(QStringLiteral("device %1").arg(row.DeviceNumber));
        SetTextColour(*row.Status, QColor(kRunningColour));
        row.Box->show();
    }
    LayOut();
}

void DeviceRowsPanel::ShowStarted(const engine::DeviceIdentity& device) {
    Row* row = Find(device.DeviceNumber);
    if (row == nullptr) return;
    row->Name->setToolTip(DeviceRowName(device));
    // A real name can be wider than "device N", and the name column follows the widest name.
    LayOut();
}

void DeviceRowsPanel::ShowProgress(int device_number, int position) {
    // For example, 130 shows as 100 and -5 as 0.
    if (Row* row = Find(device_number)) row->Progress->setValue(std::clamp(position, 0, 100));
}

void DeviceRowsPanel::ShowStep(int device_number, engine::FailureStep step) {
    if (Row* row = Find(device_number))
        SetStatus(*row, DeviceStepText(step), QColor(kRunningColour));
}

void DeviceRowsPanel::ShowOutcome(const engine::DeviceOutcome& outcome) {
    Row* row = Find(outcome.Device.DeviceNumber);
    if (row == nullptr) return;
    // Re-lays out only when the outcome brings a different name, since LayOut touches every row.
    if (row->Name->toolTip() != DeviceRowName(outcome.Device)) {
        row->Name->setToolTip(DeviceRowName(outcome.Device));
        LayOut();
    }
    if (outcome.Success) {
        row->Progress->setValue(100);
        SetStatus(*row, QStringLiteral("OK"), QColor(kSucceededColour));
        return;
    }
    const std::string reason = outcome.FailureText();
    // An empty failure text still shows as "Failed" in red.
    SetStatus(*row, reason.empty() ? QStringLiteral("Failed") : Qs(reason), QColor(kFailedColour));
}

void DeviceRowsPanel::resizeEvent(QResizeEvent* event) {
    QFrame::resizeEvent(event);
    LayOut();
}

DeviceRowsPanel::Row* DeviceRowsPanel::Find(int device_number) {
    const auto row = std::find_if(rows_.begin(), rows_.end(), [device_number](const Row& r) {
        return r.DeviceNumber == device_number;
    });
    // The pointer stays valid only until Begin rebuilds rows_.
    return row == rows_.end() ? nullptr : &*row;
}

int DeviceRowsPanel::NameWidth() const {
    const QFontMetrics metrics(RowFont());
    int widest = 0;
    for (const Row& row : rows_)
        widest = std::max(widest, metrics.horizontalAdvance(row.Name->toolTip()));
    // For example, a widest name of 40 pixels gives 46, raised to 64; one of 200 gives 136.
    return std::clamp(widest + kGap, kMinNameWidth, kMaxNameWidth);
}

void DeviceRowsPanel::LayOut() {
    const int inner = width() - 2 * kMargin;
    const int name_width = NameWidth();
    // For example, a 100-pixel name column puts the status at 100 + 56 + 12 = 168 pixels.
    const int status_x = name_width + kBarWidth + 2 * kGap;
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        Row& row = rows_[i];
        // Row i sits at y = 3 + i * row_height_ and spans the inner width.
        row.Box->setGeometry(kMargin, kMargin + static_cast<int>(i) * row_height_, inner,
                             row_height_);
        row.Name->setGeometry(kGap / 2, 0, name_width, row_height_);
        row.Progress->setGeometry(name_width + kGap, (row_height_ - kBarHeight) / 2, kBarWidth,
                                  kBarHeight);
        // For example, with an inner width of 394 and status_x of 168, the status label is 394 -
        // 168 - 3 = 223 pixels wide. The width never goes below 0 when the panel is narrow.
        row.Status->setGeometry(status_x, 0, std::max(0, inner - status_x - kGap / 2), row_height_);
        // The cut depends on the widths just set.
        ShowCut(*row.Name, row.Name->toolTip());
        // The status label's tool tip holds its full text, so it is cut again to the new width.
        ShowCut(*row.Status, row.Status->toolTip());
    }
}

void DeviceRowsPanel::SetStatus(Row& row, const QString& text, const QColor& colour) {
    SetTextColour(*row.Status, colour);
    // ShowCut also stores the full text as the tool tip, which LayOut uses to cut it again after a
    // resize.
    ShowCut(*row.Status, text);
}

}  // namespace txisp::ui
