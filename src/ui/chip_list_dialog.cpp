/*
 * Offers the chip names from firmware::ChipListNames in a single-selection list and remembers the
 * one taken. Each programmatic show refills the list, disables OK and saves the current choice. A
 * left click released on the list's viewport takes the selection as the choice and enables OK; a
 * left double click also accepts. OK takes the selection again before accepting, and reject puts
 * back the choice saved at opening.
 */
#include "ui/chip_list_dialog.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

#include "firmware/chip_data.h"
#include "ui/control_identity.h"

namespace txisp::ui {
namespace {

constexpr int kIdList = 1009;

QPushButton* MakeButton(const QString& text, const char* name, int id, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    SetControlIdentity(button, name, id);
    return button;
}

}  // namespace

ChipListDialog::ChipListDialog(QWidget* parent)
    : QDialog(parent),
      list_(new QListWidget(this)),
      ok_(MakeButton("OK", "chipOk", kIdOk, this)),
      cancel_(MakeButton("Cancel", "chipCancel", kIdCancel, this)) {
    setObjectName("chipListDialog");
    // Clicks need the filter on the viewport, because mouse events reach the viewport widget, not
    // the list.
    setWindowTitle("CHIP LIST");
    SetControlIdentity(list_, "chipList", kIdList);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    // Clicks are watched on the viewport, where they arrive, so that a
    // double click on the empty part of the list still confirms.
    list_->viewport()->installEventFilter(this);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok_);
    buttons->addWidget(cancel_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(list_);
    layout->addLayout(buttons);

    connect(ok_, &QPushButton::clicked, this, &ChipListDialog::Confirm);
    connect(cancel_, &QPushButton::clicked, this, &ChipListDialog::reject);
}

void ChipListDialog::showEvent(QShowEvent* event) {
    // Only a show the program asked for resets the dialog. A spontaneous one, sent by the window
    // system, keeps the choice in progress.
    if (!event->spontaneous()) {
        chip_name_at_open_ = chip_name_;
        // The list has just been refilled with nothing selected, so OK waits for a click.
        ok_->setEnabled(false);
        FillList();
    }
    QDialog::showEvent(event);
}

void ChipListDialog::FillList() {
    list_->clear();
    for (const std::string_view name : firmware::ChipListNames)
        list_->addItem(QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())));
}

bool ChipListDialog::eventFilter(QObject* watched, QEvent* event) {
    if (watched != list_->viewport()) return QDialog::eventFilter(watched, event);
    const QEvent::Type type = event->type();
    // Returning false in every case lets the list still handle the event itself.
    if (type != QEvent::MouseButtonRelease && type != QEvent::MouseButtonDblClick) return false;
    if (static_cast<QMouseEvent*>(event)->button() != Qt::LeftButton) return false;
    // The view selects on the press, which came before either of these.
    TakeSelection();
    if (type == QEvent::MouseButtonDblClick) accept();
    return false;
}

void ChipListDialog::TakeSelection() {
    const QList<QListWidgetItem*> selected = list_->selectedItems();
    // A click that leaves nothing selected keeps the previous choice and the state of OK.
    if (selected.isEmpty()) return;
    chip_name_ = selected.first()->text().toStdString();
    ok_->setEnabled(true);
}

void ChipListDialog::Confirm() {
    // The highlighted name, which the keyboard may have moved since the
    // click that offered OK.
    TakeSelection();
    accept();
}

void ChipListDialog::reject() {
    // Undoes whatever TakeSelection stored during this opening.
    chip_name_ = chip_name_at_open_;
    QDialog::reject();
}

}  // namespace txisp::ui
