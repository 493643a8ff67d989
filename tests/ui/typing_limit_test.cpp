// The edit boxes' length limit: typing and pasting stop at it, a text the
// program puts in does not.

#include "ui/typing_limit.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QTest>

namespace txisp::ui {
namespace {

TEST(TypingLimitTest, HoldsForTypingAloneAndKeepsProgramTextWhole) {
    const struct {
        const char* name;
        const char* set;    // put in by the program
        const char* typed;  // then typed at the end; "\b" is Backspace
        const char* shown;
    } kCases[] = {
        {"typing stops at the limit", "4017", "29581234", "40172958"},
        {"a longer text stays whole", "401729581", "", "401729581"},
        {"typing adds nothing to it", "401729581", "7", "401729581"},
        {"deleting works, then the limit holds", "401729581", "\b\b77",
         "4017295"
         "7"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        QLineEdit edit;
        SetTypingLimit(edit, 8);
        SetWholeText(edit, QString::fromLatin1(c.set));
        edit.setCursorPosition(static_cast<int>(edit.text().size()));
        for (const char* key = c.typed; *key != '\0'; ++key) {
            if (*key == '\b') {
                QTest::keyClick(&edit, Qt::Key_Backspace);
            } else {
                QTest::keyClick(&edit, *key);
            }
        }
        EXPECT_EQ(edit.text(), QString::fromLatin1(c.shown));
    }
}

TEST(TypingLimitTest, PastingIsCutAtTheLimit) {
    QLineEdit edit;
    SetTypingLimit(edit, 4);
    QApplication::clipboard()->setText(QStringLiteral("5E3A0"));
    edit.paste();
    EXPECT_EQ(edit.text(), "5E3A");
}

}  // namespace
}  // namespace txisp::ui
