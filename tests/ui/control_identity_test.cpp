// Every control of the secondary dialogs can be found by its name and carries
// the number the dialog templates give it.

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <functional>
#include <memory>

#include "support/recording_prompts.h"
#include "support/temp_dir.h"
#include "ui/about_dialog.h"
#include "ui/chip_list_dialog.h"
#include "ui/device_list_dialog.h"
#include "ui/rolling_code_dialog.h"
#include "ui/upgrade_warning_dialog.h"
#include "widget_probe.h"

namespace txisp::ui {
namespace {

// Holds one instance of each secondary dialog. dir and prompts are declared first because members
// are built in declaration order, and upgrade and rolling take them in their constructors.
struct Dialogs {
    txisp::testing::TempDir dir;
    txisp::testing::RecordingPrompts prompts;
    UpgradeWarningDialog upgrade{dir.path()};
    DeviceListDialog devices;
    ChipListDialog chips;
    AboutDialog about;
    // The rolling-code dialog gets a file path inside the temporary folder, the Words16 width and
    // the recording prompts.
    RollingCodeDialog rolling{dir / "prod.INI", rolling::RollingWidth::Words16, prompts};
};

// Several dialogs reuse the same numbers: 1 and 2 for OK and Cancel, and 1009 for both list
// controls. The number is therefore checked per dialog, together with the name.
TEST(ControlIdentityTest, EveryControlHasItsNameAndNumber) {
    Dialogs dialogs;
    const struct {
        const QDialog& dialog;
        const char* name;
        int id;
    } cases[] = {
        {dialogs.upgrade, "upgradeOk", 1},
        {dialogs.upgrade, "upgradeCancel", 2},
        {dialogs.upgrade, "upgradeExit", 3},
        {dialogs.upgrade, "upgradeMessage", 1054},
        {dialogs.devices, "deviceList", 1009},
        {dialogs.devices, "deviceOk", 1030},
        {dialogs.devices, "deviceCancel", 1031},
        {dialogs.devices, "selectAll", 1032},
        {dialogs.chips, "chipList", 1009},
        {dialogs.chips, "chipOk", 1},
        {dialogs.chips, "chipCancel", 2},
        {dialogs.about, "aboutVersion", 1034},
        {dialogs.about, "aboutOk", 1},
        {dialogs.rolling, "rollingValue", 1035},
        {dialogs.rolling, "rollingStep", 1036},
        {dialogs.rolling, "rollingAddress", 1037},
        {dialogs.rolling, "rollingWordLength", 1038},
        {dialogs.rolling, "rollingOk", 1},
        {dialogs.rolling, "rollingCancel", 2},
    };
    // SCOPED_TRACE puts the control's name on any failure from this iteration.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QWidget* widget = Control<QWidget>(c.dialog, c.name);
        // ASSERT stops the test at the first missing control, before ControlId would be handed a
        // null pointer.
        ASSERT_NE(widget, nullptr);
        EXPECT_EQ(ControlId(widget), c.id);
    }
}

// Buttons and labels share no common text() in QWidget, so the caption is read through the generic
// "text" property.
TEST(ControlIdentityTest, CaptionsAndLabelsAreTheSystemsOwn) {
    Dialogs dialogs;
    const struct {
        const QDialog& dialog;
        const char* name;
        const char* text;
    } cases[] = {
        {dialogs.devices, "deviceOk", "OK"},
        {dialogs.devices, "deviceCancel", "Cancel"},
        {dialogs.devices, "selectAll", "Select All"},
        {dialogs.chips, "chipOk", "OK"},
        {dialogs.chips, "chipCancel", "Cancel"},
        {dialogs.rolling, "rollingAddressLabel", "Start Address :"},
        {dialogs.rolling, "rollingWordLengthLabel", "Word Length :"},
        {dialogs.rolling, "rollingValueLabel", "Rolling Value :"},
        {dialogs.rolling, "rollingStepLabel", "Step Value :"},
        {dialogs.about, "aboutVersion", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QWidget* widget = Control<QWidget>(c.dialog, c.name);
        ASSERT_NE(widget, nullptr);
        // Qt returns an invalid QVariant for a widget without the property, and toString turns
        // that into an empty string, which this comparison would report as a mismatch.
        const QString text = widget->property("text").toString();
        EXPECT_EQ(text, c.text);
    }
}

// The title is matched by its prefix only, so the check holds whatever version string follows.
TEST(ControlIdentityTest, AboutNamesTheProgramAndItsVersionOnly) {
    AboutDialog about;
    const QString title = Control<QLabel>(about, "aboutTitle")->text();
    EXPECT_TRUE(title.startsWith("txisp, version ")) << title.toStdString();
    EXPECT_TRUE(Control<QLabel>(about, "aboutPurpose")->text().contains("TX5 and TX64"));
    QPushButton* ok = Control<QPushButton>(about, "aboutOk");
    about.show();
    // The dialog is shown first so that click() goes to a visible button; the accepted result
    // confirms that OK closes it.
    ok->click();
    EXPECT_EQ(about.result(), QDialog::Accepted);
}

}  // namespace
}  // namespace txisp::ui
