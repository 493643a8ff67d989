// File mode's look. A prepared tool is painted with its product's skin; the
// program on its own has none, and without one the caption-less window would
// show bare widgets, no close button and a Start caption drawn on nothing.
// It draws the built-in skin instead (src/ui/skin, made by
// make-default-skin.py in the sample product's style) and makes room for the
// chip and file row between the device boxes and the log.

#include <QFileInfo>
#include <QImage>
#include <QLineEdit>
#include <QListWidget>
#include <QPalette>
#include <QString>

#include "ui/main_window.h"
#include "ui/skinned_button.h"

namespace txisp::ui {
namespace {

using app::ControlId;

constexpr QRect kLogPlace(216, 219, 352, 159);
// Captions of labels, check boxes and radio buttons on the dark skin.
constexpr QRgb kLightText = qRgb(222, 228, 236);
constexpr QRgb kDisabledText = qRgb(118, 128, 144);

QImage BuiltInPicture(const char* name) {
    return QImage(QStringLiteral(":/txisp/skin/") + QString::fromLatin1(name));
}

void SetPictures(SkinnedButton& button, const char* hover, const char* normal) {
    button.SetPictures(BuiltInPicture(hover), QColor(kSkinTransparent), BuiltInPicture(normal),
                       QColor(kSkinTransparent));
}

void SetCaptionColour(SkinnedButton& button, QColor colour) {
    button.SetStateColor(kTextHovered, colour);
    button.SetStateColor(kTextNormal, colour);
}

}  // namespace

void MainWindow::ApplyBuiltInLook() {
    background_ = QPixmap::fromImage(BuiltInPicture("background.png"));
    setFixedSize(background_.size());
    SetPictures(*start_, "start_mo.png", "start.png");
    SetPictures(*exit_, "exit_mo.png", "exit.png");
    auto* load_file = static_cast<SkinnedButton*>(Control(ControlId::LoadFile));
    SetPictures(*load_file, "load_file_mo.png", "load_file.png");
    load_file->SetPlacement(kCaptionOverPicture);
    SetCaptionColour(*load_file, Qt::white);
    load_file->FitToPicture();
    SetCaptionColour(*static_cast<SkinnedButton*>(Control(ControlId::SetRollingCode)),
                     QColor(kLightText));

    // The window's own palette reaches its labels, check boxes, radio
    // buttons and group box, not the dialogs it opens (other windows).
    QPalette look = palette();
    look.setColor(QPalette::Active, QPalette::WindowText, QColor(kLightText));
    look.setColor(QPalette::Inactive, QPalette::WindowText, QColor(kLightText));
    look.setColor(QPalette::Disabled, QPalette::WindowText, QColor(kDisabledText));
    setPalette(look);

    SetText(ControlId::Title, Title());
    log_->setGeometry(kLogPlace);
    for (QWidget* widget : firmware_row_)
        widget->show();
    update();
}

void MainWindow::ShowFirmwareChoice(std::string_view chip, std::string_view file) {
    firmware_chip_->setText(QString::fromUtf8(chip.data(), static_cast<qsizetype>(chip.size())));
    const QString path = QString::fromUtf8(file.data(), static_cast<qsizetype>(file.size()));
    // The name is what fits; the whole path is a hover away.
    firmware_file_->setText(QFileInfo(path).fileName());
    firmware_file_->setToolTip(path);
    firmware_file_->setCursorPosition(0);
}

}  // namespace txisp::ui
