/*
 * Checks that RollingCodeDialog loads the [Rolling Code] section of a UTF-16LE INI file and shows
 * Count and Step as hex in groups of four, padded to sixteen digits. It also checks what OK writes
 * back, cut to the chosen RollingWidth (four digits for Words16, eight for Words32) unless the
 * stored value was already longer than its box. Cancel must leave the file's bytes alone, and a
 * failed save keeps the dialog open with an error box recorded by RecordingPrompts.
 */
#include "ui/rolling_code_dialog.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <filesystem>

#include "platform/ini_profile.h"
#include "support/recording_prompts.h"
#include "support/temp_dir.h"
#include "widget_probe.h"

namespace txisp::ui {
namespace {

using rolling::RollingWidth;

class RollingCodeDlgTest : public ::testing::Test {
protected:
    // Address and Word_Length are always the same; only Count and Step vary between tests.
    void WriteSettings(std::string_view count, std::string_view step) {
        txisp::testing::WriteBytes(
            file_, txisp::testing::Utf16LeWithBom(
                       "[Rolling Code]\r\nAddress=0x1FF0\r\nWord_Length=2\r\nCount=" +
                       std::string(count) + "\r\nStep=" + std::string(step) + "\r\n"));
    }
    std::string Stored(std::string_view key) const {
        return platform::ReadProfileString(file_, "Rolling Code", key, "<none>");
    }
    static QString Text(const QDialog& dialog, const char* box) {
        return Control<QLineEdit>(dialog, box)->text();
    }
    // Clearing first makes the typed text replace the box's contents. keyClicks sends real key
    // events, so the box's length limit and upper-casing apply to them.
    static void Type(const QDialog& dialog, const char* box, const char* text) {
        QLineEdit* edit = Control<QLineEdit>(dialog, box);
        edit->clear();
        QTest::keyClicks(edit, text);
    }
    static void Click(const QDialog& dialog, const char* button) {
        QTest::mouseClick(Control<QPushButton>(dialog, button), Qt::LeftButton);
    }

    txisp::testing::TempDir dir_;
    std::filesystem::path file_ = dir_ / "prod.INI";
    txisp::testing::RecordingPrompts prompts_;
};

TEST_F(RollingCodeDlgTest, ShowsTheFileInGroupsOfFourAndStoresTheWordsWidth) {
    WriteSettings("1A", "0001");
    RollingCodeDialog dialog(file_, RollingWidth::Words16, prompts_);
    dialog.show();
    EXPECT_EQ(dialog.windowTitle(), "Rolling Code");
    EXPECT_EQ(Text(dialog, "rollingAddress"), "0x1FF0");
    EXPECT_EQ(Text(dialog, "rollingWordLength"), "2");
    // "1A" is padded on the left to sixteen digits and then split into four groups.
    EXPECT_EQ(Text(dialog, "rollingValue"), "0000 0000 0000 001A");
    EXPECT_EQ(Text(dialog, "rollingStep"), "0000 0000 0000 0001");

    Type(dialog, "rollingWordLength", "1");
    Click(dialog, "rollingOk");

    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    // Words16 keeps the last four of the sixteen shown digits: "0000 0000 0000 001A" gives "001A".
    EXPECT_EQ(Stored("Count"), "001A");
    EXPECT_EQ(Stored("Step"), "0001");
    EXPECT_EQ(Stored("Word_Length"), "1");
    EXPECT_EQ(Stored("Address"), "0x1FF0");
}

TEST_F(RollingCodeDlgTest, ValueBoxesTakeNineteenCharactersInUpperCase) {
    WriteSettings("000a", "1");
    RollingCodeDialog dialog(file_, RollingWidth::Words32, prompts_);
    dialog.show();
    EXPECT_EQ(Text(dialog, "rollingValue"), "0000 0000 0000 000A");

    // Twenty-two characters are typed, but the box takes only nineteen (sixteen digits and three
    // spaces). The trailing " 99" is dropped and "ab cdef" is upper-cased.
    Type(dialog, "rollingStep", "0000 0000 00ab cdef 99");
    EXPECT_EQ(Text(dialog, "rollingStep"), "0000 0000 00AB CDEF");
    Type(dialog, "rollingWordLength", "1");
    Click(dialog, "rollingOk");
    // Words32 keeps the last eight digits: "0000 0000 00AB CDEF" gives "00ABCDEF".
    EXPECT_EQ(Stored("Step"), "00ABCDEF");
    EXPECT_EQ(Stored("Count"), "0000000A");
}

// A value stored longer than the box lets anyone type is shown whole, and
// OK stores it from the whole text, not from what would fit.
TEST_F(RollingCodeDlgTest, StoredValueLongerThanItsBoxIsKeptWhole) {
    WriteSettings("123456789ABCDEF012", "1");
    RollingCodeDialog dialog(file_, RollingWidth::Words16, prompts_);
    dialog.show();
    EXPECT_EQ(Text(dialog, "rollingValue"), "1234 5678 9ABC DEF012");

    // This is sent without clearing, so it lands on a box already past its limit and changes
    // nothing.
    QTest::keyClicks(Control<QLineEdit>(dialog, "rollingValue"), "3");
    EXPECT_EQ(Text(dialog, "rollingValue"), "1234 5678 9ABC DEF012");
    Type(dialog, "rollingWordLength", "4");
    Click(dialog, "rollingOk");
    // All eighteen stored digits come back, not just the last four that Words16 would keep.
    EXPECT_EQ(Stored("Count"), "123456789ABCDEF012");
}

TEST_F(RollingCodeDlgTest, CancelStoresNothing) {
    WriteSettings("1A", "0001");
    // Comparing raw bytes catches any rewrite of the file, even one with the same values.
    const auto before = txisp::testing::ReadBytes(file_);
    RollingCodeDialog dialog(file_, RollingWidth::Words16, prompts_);
    dialog.show();
    Type(dialog, "rollingValue", "FFFF FFFF FFFF FFFF");
    Click(dialog, "rollingCancel");
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_EQ(txisp::testing::ReadBytes(file_), before);
}

TEST_F(RollingCodeDlgTest, AFileThatCannotBeWrittenKeepsTheDialogOpen) {
    // The parent folder does not exist, so saving on OK must fail.
    file_ = dir_ / "no such folder" / "prod.INI";
    RollingCodeDialog dialog(file_, RollingWidth::Words16, prompts_);
    dialog.show();
    Type(dialog, "rollingWordLength", "1");
    Click(dialog, "rollingOk");
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(
        prompts_.prompts(),
        (std::vector{txisp::testing::Message("Error", "Save Rolling Code Settings Failed!!")}));
}

}  // namespace
}  // namespace txisp::ui
