/*
 * Drives ChipListDialog with real mouse events from QTest and checks the outcomes. The list must
 * mirror firmware::ChipListNames in order, and OK is enabled only by a mouse click on a row. A
 * double click accepts at once, even below the last item, and Cancel keeps the name chosen at an
 * earlier opening. The fixture finds each control by object name through Control and aims every
 * click at a row's centre in viewport coordinates.
 */
#include "ui/chip_list_dialog.h"

#include <gtest/gtest.h>

#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include "firmware/chip_data.h"
#include "widget_probe.h"

namespace txisp::ui {
namespace {

class ChipListTest : public ::testing::Test {
protected:
    // Tall enough for every name and some empty space below them.
    ChipListTest() { dialog_.resize(300, 1000); }

    // visualItemRect is in viewport coordinates, which matches the viewport widget the clicks
    // below are sent to.
    QPoint RowCentre(int row) const { return list_->visualItemRect(list_->item(row)).center(); }
    void ClickRow(int row) {
        // Bringing the row into view first keeps its centre inside the viewport, so the click
        // cannot fall outside the list.
        list_->scrollToItem(list_->item(row));
        QTest::mouseClick(list_->viewport(), Qt::LeftButton, {}, RowCentre(row));
    }
    // What the mouse sends: a click, then the double click.
    void DoubleClickAt(QPoint where) {
        // mouseDClick on its own sends only the double-click event, so a plain click goes first,
        // as a real mouse delivers a press and release before the double click.
        QTest::mouseClick(list_->viewport(), Qt::LeftButton, {}, where);
        QTest::mouseDClick(list_->viewport(), Qt::LeftButton, {}, where);
    }
    void DoubleClickRow(int row) {
        list_->scrollToItem(list_->item(row));
        DoubleClickAt(RowCentre(row));
    }

    // dialog_ is declared before the control pointers so it is constructed first: the Control
    // lookups below run during member initialisation and need the dialog to exist.
    ChipListDialog dialog_;
    QListWidget* list_ = Control<QListWidget>(dialog_, "chipList");
    QPushButton* ok_ = Control<QPushButton>(dialog_, "chipOk");
    QPushButton* cancel_ = Control<QPushButton>(dialog_, "chipCancel");
};

TEST_F(ChipListTest, OffersTheChipTableNamesInOrder) {
    dialog_.show();
    EXPECT_EQ(dialog_.windowTitle(), "CHIP LIST");
    // The count is asserted rather than expected, because the loop below indexes ChipListNames by
    // row and must not run past the table.
    ASSERT_EQ(list_->count(), 33);
    for (int row = 0; row < list_->count(); ++row) {
        SCOPED_TRACE(row);
        EXPECT_EQ(list_->item(row)->text().toStdString(),
                  firmware::ChipListNames[static_cast<std::size_t>(row)]);
    }
}

TEST_F(ChipListTest, OkIsOfferedOnlyAfterAClick) {
    dialog_.show();
    EXPECT_FALSE(ok_->isEnabled());
    // Setting the current row programmatically stands in for keyboard navigation and must leave OK
    // disabled.
    list_->setCurrentRow(4);  // keyboard-style selection is not a click
    EXPECT_FALSE(ok_->isEnabled());

    ClickRow(3);
    EXPECT_TRUE(ok_->isEnabled());
    // Row 3 of the table is TX5K3318, so the name follows the click even before OK is pressed.
    EXPECT_EQ(dialog_.ChipName(), "TX5K3318");
    QTest::mouseClick(ok_, Qt::LeftButton);
    EXPECT_EQ(dialog_.result(), QDialog::Accepted);
    EXPECT_EQ(dialog_.ChipName(), "TX5K3318");

    // The choice is kept; a new opening asks for a click again.
    dialog_.show();
    // Showing the dialog again disables OK once more, while ChipName still reports the accepted
    // chip.
    EXPECT_FALSE(ok_->isEnabled());
    EXPECT_EQ(dialog_.ChipName(), "TX5K3318");
}

TEST_F(ChipListTest, DoubleClickConfirmsAtOnce) {
    dialog_.show();
    // A double click on row 24, TX64K36x, is enough to accept and hide the dialog without pressing
    // OK.
    DoubleClickRow(24);
    EXPECT_FALSE(dialog_.isVisible());
    EXPECT_EQ(dialog_.result(), QDialog::Accepted);
    EXPECT_EQ(dialog_.ChipName(), "TX64K36x");
}

TEST_F(ChipListTest, DoubleClickBelowTheItemsConfirmsThePreviousChoice) {
    dialog_.show();
    // A first double click on row 0 sets TX5K3317 as the kept choice.
    DoubleClickRow(0);
    ASSERT_EQ(dialog_.ChipName(), "TX5K3317");

    dialog_.show();
    // With the selection cleared and the dialog 1000 pixels tall, this point near the bottom of
    // the viewport lies below every item, so no row is under the double click.
    list_->clearSelection();
    DoubleClickAt(QPoint(5, list_->viewport()->height() - 2));
    EXPECT_EQ(dialog_.result(), QDialog::Accepted);
    EXPECT_EQ(dialog_.ChipName(), "TX5K3317");
}

TEST_F(ChipListTest, CancelKeepsTheChoiceOfBeforeTheOpening) {
    dialog_.show();
    DoubleClickRow(0);

    dialog_.show();
    // Clicking row 5 moves the highlight, but Cancel must restore the name from before this
    // opening.
    ClickRow(5);
    QTest::mouseClick(cancel_, Qt::LeftButton);
    EXPECT_EQ(dialog_.result(), QDialog::Rejected);
    EXPECT_EQ(dialog_.ChipName(), "TX5K3317");
}

TEST_F(ChipListTest, OkTakesTheHighlightedName) {
    dialog_.show();
    ClickRow(1);
    // After the click on row 1, the current row moves to row 2, and OK must take that row
    // (TX5K33137), not the one that was clicked.
    list_->setCurrentRow(2);  // moved with the arrow keys after the click
    QTest::mouseClick(ok_, Qt::LeftButton);
    EXPECT_EQ(dialog_.ChipName(), "TX5K33137");
}

}  // namespace
}  // namespace txisp::ui
