/*
 * Exercises DeviceListDialog, which SetDeviceSerials fills with one checkable row per serial in a
 * one-column tree. Select All alternates between clearing and ticking every row and starts over at
 * each opening. OK gives a bitmask of ticked rows among the first eight, and Cancel gives zero.
 * The helpers change ticks with setCheckState directly and press buttons by object name with real
 * mouse clicks.
 */
#include "ui/device_list_dialog.h"

#include <gtest/gtest.h>

#include <QPushButton>
#include <QTest>
#include <QTreeWidget>
#include <string>
#include <vector>

#include "widget_probe.h"

namespace txisp::ui {
namespace {

// Serials(3) gives "SN-0", "SN-1" and "SN-2", so row i reads "SN-i".
std::vector<std::string> Serials(int count) {
    std::vector<std::string> serials;
    for (int i = 0; i < count; ++i)
        serials.push_back("SN-" + std::to_string(i));
    return serials;
}

class DeviceListTest : public ::testing::Test {
protected:
    // The serials are set before show, so each opening presents a fresh list, and the same dialog
    // can be reopened for every case.
    void Open(int devices) {
        dialog_.SetDeviceSerials(Serials(devices));
        dialog_.show();
    }
    // Reads the column-0 check state of each top-level row in order, so the result compares
    // directly with a vector of expected ticks.
    std::vector<bool> Ticks() const {
        std::vector<bool> ticks;
        for (int row = 0; row < list_->topLevelItemCount(); ++row)
            ticks.push_back(list_->topLevelItem(row)->checkState(0) == Qt::Checked);
        return ticks;
    }
    void Tick(int row, bool ticked) {
        list_->topLevelItem(row)->setCheckState(0, ticked ? Qt::Checked : Qt::Unchecked);
    }
    void Click(const char* name) {
        QTest::mouseClick(Control<QPushButton>(dialog_, name), Qt::LeftButton);
    }

    // Declared before list_ so the dialog exists when the member initialiser looks up its tree.
    DeviceListDialog dialog_;
    QTreeWidget* list_ = Control<QTreeWidget>(dialog_, "deviceList");
};

TEST_F(DeviceListTest, OpensWithEveryDeviceTickedUnderItsSerial) {
    Open(3);
    EXPECT_EQ(dialog_.windowTitle(), "DEVICE LIST");
    EXPECT_EQ(list_->headerItem()->text(0), "Device Name");
    ASSERT_EQ(list_->topLevelItemCount(), 3);
    EXPECT_EQ(list_->topLevelItem(2)->text(0), "SN-2");
    EXPECT_EQ(Ticks(), std::vector<bool>(3, true));
}

TEST_F(DeviceListTest, SelectAllAlternatesBetweenClearingAndTicking) {
    Open(3);
    Click("selectAll");
    EXPECT_EQ(Ticks(), std::vector<bool>(3, false));
    Click("selectAll");
    EXPECT_EQ(Ticks(), std::vector<bool>(3, true));

    // Opening again starts over: all ticked, the next press clears.
    Tick(1, false);
    // Row 1 is unticked and the dialog hidden first, so the checks after reopening prove that both
    // the ticks and the Select All toggle are reset.
    dialog_.hide();
    Open(3);
    EXPECT_EQ(Ticks(), std::vector<bool>(3, true));
    Click("selectAll");
    EXPECT_EQ(Ticks(), std::vector<bool>(3, false));
}

TEST_F(DeviceListTest, OkGivesTheMaskOfTheTickedAmongTheFirstEight) {
    // Bit i stands for row i when it is ticked. Three rows with row 1 unticked give 1 + 4 = 5.
    // With ten rows, rows 8 and 9 fall outside the mask, so all ticked still gives 0xFF, and only
    // the ninth ticked gives 0.
    const struct {
        const char* name;
        int devices;
        std::vector<int> unticked;
        std::int32_t mask;
    } cases[] = {
        {"rows 0 and 2 of 3", 3, {1}, 5},
        {"all of 8", 8, {}, 0xFF},
        {"ninth and tenth ticked too", 10, {}, 0xFF},
        {"only the ninth ticked", 9, {0, 1, 2, 3, 4, 5, 6, 7}, 0},
        {"none", 2, {0, 1}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Open(c.devices);
        for (const int row : c.unticked)
            Tick(row, false);
        Click("deviceOk");
        EXPECT_EQ(dialog_.result(), QDialog::Accepted);
        EXPECT_EQ(dialog_.DeviceMask(), c.mask);
        EXPECT_FALSE(dialog_.isVisible());
    }
}

TEST_F(DeviceListTest, CancelRejectsWithAnEmptyMask) {
    Open(3);
    Click("deviceOk");
    // All three rows ticked give 0b111 = 7. The zero after Cancel therefore shows that rejecting
    // clears the earlier mask instead of keeping it.
    ASSERT_EQ(dialog_.DeviceMask(), 7);

    Open(3);
    Click("deviceCancel");
    EXPECT_EQ(dialog_.result(), QDialog::Rejected);
    EXPECT_EQ(dialog_.DeviceMask(), 0);
}

}  // namespace
}  // namespace txisp::ui
