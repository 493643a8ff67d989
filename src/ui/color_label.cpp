#include "ui/color_label.h"

#include <QPalette>

namespace txisp::ui {

ColorLabel::ColorLabel(QWidget* parent) : QLabel(parent) {
    QPalette p = palette();
    p.setColor(QPalette::Window, p.color(QPalette::Button));
    p.setColor(QPalette::WindowText, Qt::black);
    setPalette(p);
    setAutoFillBackground(true);
}

void ColorLabel::SetTextColourAndRedraw(QColor colour) {
    QPalette p = palette();
    p.setColor(QPalette::WindowText, colour);
    setPalette(p);
    // The worker's step texts follow each other quickly; paint now rather
    // than after the event loop comes round.
    repaint();
}

QColor ColorLabel::TextColour() const {
    return palette().color(QPalette::WindowText);
}

QColor ColorLabel::BackgroundColour() const {
    return palette().color(QPalette::Window);
}

}  // namespace txisp::ui
