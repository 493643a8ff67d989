/*
 * Paints a QLabel itself: each setter stores one field and asks for a repaint, and paintEvent
 * fills the whole rect with the background colour unless transparent, then draws ShownText in the
 * stored font, colour and flags.
 */
#include "ui/painted_label.h"

#include <QPainter>
#include <QPalette>

namespace txisp::ui {

PaintedLabel::PaintedLabel(QWidget* parent)
    : QLabel(parent),
      background_(palette().color(QPalette::Button)),
      text_colour_(palette().color(QPalette::WindowText)) {
    // Left off so nothing fills the rect before paintEvent runs; a transparent label then shows
    // its parent through.
    setAutoFillBackground(false);
}

void PaintedLabel::SetLabelText(const QString& text) {
    label_text_ = text;
    repaint();
}

void PaintedLabel::SetTransparent(bool transparent) {
    transparent_ = transparent;
    update();
}

void PaintedLabel::SetBackgroundColour(QColor colour) {
    background_ = colour;
    update();
}

void PaintedLabel::SetTextColour(QColor colour) {
    text_colour_ = colour;
    update();
}

void PaintedLabel::SetTextFormat(int flags) {
    format_ = flags;
    update();
}

QString PaintedLabel::ShownText() const {
    return label_text_.isEmpty() ? text() : label_text_;
}

void PaintedLabel::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    if (!transparent_) painter.fillRect(rect(), background_);
    painter.setFont(font());
    painter.setPen(text_colour_);
    painter.drawText(rect(), format_, ShownText());
}

}  // namespace txisp::ui
