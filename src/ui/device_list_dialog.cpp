/*
 * Shows the devices' serial texts as checkable rows and turns the ticked ones into a bit mask when
 * OK is pressed. SetDeviceSerials stores the texts. Each programmatic show rebuilds the rows with
 * every one ticked and clears the mask, so Cancel leaves 0. Each row carries its index in the
 * serial list, and Confirm turns ticked indices below eight into bits. The select_all_ flag
 * records what the next Select All press does.
 */
#include "ui/device_list_dialog.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QShowEvent>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "ui/control_identity.h"

namespace txisp::ui {
namespace {

constexpr int kIdList = 1009;
constexpr int kIdDeviceOk = 1030;
constexpr int kIdDeviceCancel = 1031;
constexpr int kIdSelectAll = 1032;

// The device table holds at most eight devices; a row beyond them names no
// device a bit could select.
constexpr int kMaskRows = 8;
// Serials were converted into a 260-unit buffer.
constexpr qsizetype kSerialUnits = 259;

// Keeps at most 259 UTF-16 units. For example, a 300-unit serial keeps units 0 to 258. When unit
// 258 is a high surrogate it keeps 258 units instead, dropping the unpaired half.
QString SerialText(const std::string& serial) {
    QString text = QString::fromStdString(serial);
    if (text.size() <= kSerialUnits) return text;
    // Never keep half of a surrogate pair.
    const qsizetype keep =
        text.at(kSerialUnits - 1).isHighSurrogate() ? kSerialUnits - 1 : kSerialUnits;
    return text.left(keep);
}

QPushButton* MakeButton(const QString& text, const char* name, int id, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    // With auto-default off, Enter goes to OK, the only default button, and not to whichever
    // button has focus.
    button->setAutoDefault(false);
    SetControlIdentity(button, name, id);
    return button;
}

}  // namespace

DeviceListDialog::DeviceListDialog(QWidget* parent)
    : QDialog(parent),
      list_(new QTreeWidget(this)),
      ok_(MakeButton("OK", "deviceOk", kIdDeviceOk, this)),
      cancel_(MakeButton("Cancel", "deviceCancel", kIdDeviceCancel, this)),
      select_all_button_(MakeButton("Select All", "selectAll", kIdSelectAll, this)) {
    setObjectName("deviceListDialog");
    setWindowTitle("DEVICE LIST");
    SetControlIdentity(list_, "deviceList", kIdList);
    list_->setColumnCount(1);
    list_->setHeaderLabels({"Device Name"});
    list_->setRootIsDecorated(false);
    list_->header()->setStretchLastSection(true);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(select_all_button_);
    buttons->addStretch();
    buttons->addWidget(ok_);
    buttons->addWidget(cancel_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(list_);
    layout->addLayout(buttons);
    ok_->setDefault(true);

    connect(ok_, &QPushButton::clicked, this, &DeviceListDialog::Confirm);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    connect(select_all_button_, &QPushButton::clicked, this, &DeviceListDialog::SelectAll);
}

void DeviceListDialog::SetDeviceSerials(std::vector<std::string> serials) {
    // Nothing shows until the next programmatic opening, when FillList reads these.
    serials_ = std::move(serials);
}

void DeviceListDialog::showEvent(QShowEvent* event) {
    if (!event->spontaneous()) {
        // Forcing true makes the SelectAll below tick every row and leaves the flag false, so the
        // first press clears them all.
        select_all_ = true;
        FillList();
        SelectAll();
    }
    QDialog::showEvent(event);
}

void DeviceListDialog::FillList() {
    // Reset here so that opening and then cancelling reports no devices.
    mask_ = 0;
    list_->clear();
    for (std::size_t i = 0; i < serials_.size(); ++i) {
        auto* item = new QTreeWidgetItem(list_, {SerialText(serials_[i])});
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(0, Qt::Unchecked);
        // The row's index in serials_, which Confirm reads back instead of trusting the row
        // position.
        item->setData(0, Qt::UserRole, static_cast<int>(i));
    }
}

void DeviceListDialog::SelectAll() {
    const Qt::CheckState state = select_all_ ? Qt::Checked : Qt::Unchecked;
    for (int row = 0; row < list_->topLevelItemCount(); ++row)
        list_->topLevelItem(row)->setCheckState(0, state);
    // Each press flips between ticking and clearing every row, whatever the user ticked by hand.
    select_all_ = !select_all_;
}

void DeviceListDialog::Confirm() {
    mask_ = 0;
    for (int row = 0; row < list_->topLevelItemCount(); ++row) {
        const QTreeWidgetItem* item = list_->topLevelItem(row);
        const int device = item->data(0, Qt::UserRole).toInt();
        // For example, ticked rows 0 and 2 give mask 5. Index 8 and above never set a bit, which
        // also keeps the shift inside the 32-bit mask.
        if (item->checkState(0) == Qt::Checked && device < kMaskRows) mask_ |= 1 << device;
    }
    accept();
}

}  // namespace txisp::ui
