/*
 * Builds UpgradeWarningDialog from a settings folder and checks what it takes from there (texts,
 * colours, button sizes and pictures), how its buttons set the dialog result, how it copes with
 * missing, empty or oddly cased folders, and that dragging moves it. Each test shows the dialog
 * before reading its controls or grabbing it. Controls are found by object name through
 * Control<T>, and SendMouse feeds hand-made mouse events for the drag test.
 */
#include "ui/upgrade_warning_dialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QTest>
#include <filesystem>

#include "support/temp_dir.h"
#include "ui/skinned_button.h"
#include "ui/transparent_label.h"
#include "widget_probe.h"

namespace txisp::ui {
namespace {

namespace fs = std::filesystem;

// Tests that need other file names or letter cases copy from this folder into a temporary one
// rather than reading it directly.
fs::path SampleSettings() {
    return txisp::testing::SourceDir() / "examples" / "sample-settings" / "Settings";
}

QImage SampleImage(const char* name) {
    return QImage(QString::fromStdString((SampleSettings() / "Image" / name).string()));
}

// The pointers belong to the dialog passed in and are valid only while that dialog lives.
struct Controls {
    explicit Controls(const QDialog& dialog)
        : Ok(Control<SkinnedButton>(dialog, "upgradeOk")),
          Cancel(Control<SkinnedButton>(dialog, "upgradeCancel")),
          Exit(Control<SkinnedButton>(dialog, "upgradeExit")),
          Message(Control<TransparentLabel>(dialog, "upgradeMessage")) {}
    SkinnedButton* Ok;
    SkinnedButton* Cancel;
    SkinnedButton* Exit;
    TransparentLabel* Message;
};

// For a move the changed button is NoButton while `buttons` still reports the held button, as in a
// real drag. The global position is mapped from the widget so code working in screen coordinates
// sees consistent values. sendEvent delivers at once, so the caller can check the window position
// straight after.
void SendMouse(QWidget& widget, QEvent::Type type, QPoint local, Qt::MouseButtons buttons) {
    QMouseEvent event(type, QPointF(local), widget.mapToGlobal(QPointF(local)),
                      type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons, {});
    QApplication::sendEvent(&widget, &event);
}

TEST(UpgradeWarningDlgTest, TakesItsTextsAndPicturesFromTheSettingsFolder) {
    UpgradeWarningDialog dialog(SampleSettings());
    dialog.show();
    const Controls controls(dialog);

    EXPECT_EQ(controls.Message->text(),
              "The device firmware is newer than this tool's. Update anyway?");
    EXPECT_EQ(controls.Message->TextColour(), QColor(0xA5, 0xA5, 0xA5));
    EXPECT_EQ(controls.Ok->text(), "Update");
    EXPECT_EQ(controls.Cancel->text(), "Cancel");
    EXPECT_EQ(controls.Ok->size(), QSize(100, 30));
    EXPECT_EQ(controls.Exit->size(), QSize(20, 20));
    EXPECT_EQ(controls.Ok->StateColor(kTextNormal), QColor(Qt::white));
    EXPECT_EQ(controls.Ok->StateColor(kTextHovered), QColor(Qt::white));

    // The background fills the window; the exit cross shows its own picture
    // and, in its magenta corner, the background.
    const QImage shown = dialog.grab().toImage();
    // The picture is stretched to the window size, so a point in window coordinates is the same
    // point in the reference picture.
    const QImage background = SampleImage("UpgradeWarningDlg_bg.png")
                                  .scaled(dialog.size())
                                  .convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(shown.pixelColor(5, 190), background.pixelColor(5, 190));
    const QPoint exit = controls.Exit->pos();
    EXPECT_EQ(shown.pixelColor(exit), background.pixelColor(exit));
    EXPECT_EQ(shown.pixelColor(exit + QPoint(10, 10)), SampleImage("Exit.bmp").pixelColor(10, 10));
}

TEST(UpgradeWarningDlgTest, ButtonsEndTheDialog) {
    const struct {
        const char* button;
        QDialog::DialogCode result;
    } cases[] = {
        {"upgradeOk", QDialog::Accepted},
        {"upgradeCancel", QDialog::Rejected},
        {"upgradeExit", QDialog::Rejected},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.button);
        UpgradeWarningDialog dialog(SampleSettings());
        dialog.show();
        // Looked up anew in each pass because every pass builds its own dialog.
        QTest::mouseClick(Control<SkinnedButton>(dialog, c.button), Qt::LeftButton);
        EXPECT_FALSE(dialog.isVisible());
        EXPECT_EQ(dialog.result(), c.result);
    }
}

TEST(UpgradeWarningDlgTest, FindsTextsAndPicturesWhateverTheirLetterCase) {
    const struct {
        const char* settings_file;
        const char* image_folder;
    } cases[] = {
        {"UISettings.ini", "IMAGE"},
        {"uisettings.INI", "image"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.settings_file);
        txisp::testing::TempDir dir;
        fs::create_directories(dir / c.image_folder);
        fs::copy_file(SampleSettings() / "UISettings.ini", dir / c.settings_file);
        // Only the two button pictures are copied, and their names are upper-cased, so
        // "UpgradeWarningDlgGen.png" is stored as "UPGRADEWARNINGDLGGEN.PNG".
        for (const char* name : {"UpgradeWarningDlgGen.png", "UpgradeWarningDlgMo.png"})
            fs::copy_file(SampleSettings() / "Image" / name,
                          dir / c.image_folder / QString(name).toUpper().toStdString());

        UpgradeWarningDialog dialog(dir.path());
        dialog.show();
        const Controls controls(dialog);
        EXPECT_EQ(controls.Ok->size(), QSize(100, 30));
        // The "Update" text shows that the settings file was found despite its changed name.
        EXPECT_EQ(controls.Ok->text(), "Update");
    }
}

// Makes `folder` the current folder for the object's lifetime.
class ScopedCurrentFolder {
public:
    // The old folder is saved before switching so the destructor can return to it; copying is
    // deleted so the restore happens only once.
    explicit ScopedCurrentFolder(const fs::path& folder) : previous_(fs::current_path()) {
        fs::current_path(folder);
    }
    ~ScopedCurrentFolder() { fs::current_path(previous_); }
    ScopedCurrentFolder(const ScopedCurrentFolder&) = delete;
    ScopedCurrentFolder& operator=(const ScopedCurrentFolder&) = delete;

private:
    fs::path previous_;
};

TEST(UpgradeWarningDlgTest, WithoutASettingsFolderNothingComesFromTheCurrentFolder) {
    // A current folder that looks like a product's settings, with pictures
    // of sizes the dialog would take on.
    txisp::testing::TempDir dir;
    fs::copy_file(SampleSettings() / "UISettings.ini", dir / "UISettings.ini");
    fs::create_directories(dir / "Image");
    for (const char* name : {"UpgradeWarningDlgGen.png", "UpgradeWarningDlgMo.png",
                             "UpgradeWarningDlg_bg.png", "Exit.bmp", "Exit_mo.bmp"}) {
        // Red 7x7 pictures: had the dialog loaded them, its buttons would be 7x7 and the
        // background red, which the checks below rule out.
        QImage picture(7, 7, QImage::Format_RGB32);
        picture.fill(Qt::red);
        ASSERT_TRUE(picture.save(QString::fromStdString((dir / "Image" / name).string())));
    }
    // Declared after the files are written and before the dialogs, so the dialogs are destroyed
    // before the old folder is restored.
    const ScopedCurrentFolder inside(dir.path());

    // An empty path is tried because joining names onto it gives relative paths such as "Image",
    // which would resolve in the current folder.
    for (const std::optional<fs::path>& folder :
         {std::optional<fs::path>(), std::optional(fs::path())}) {
        SCOPED_TRACE(folder ? "an empty path" : "no folder");
        UpgradeWarningDialog dialog(folder);
        dialog.show();
        const Controls controls(dialog);
        EXPECT_EQ(controls.Message->text(), "");
        EXPECT_EQ(controls.Ok->text(), "");
        EXPECT_EQ(controls.Cancel->text(), "");
        EXPECT_EQ(controls.Ok->size(), QSize(100, 30));
        EXPECT_EQ(controls.Exit->size(), QSize(20, 20));
        EXPECT_NE(dialog.grab().toImage().pixelColor(5, 190), QColor(Qt::red));
    }
}

TEST(UpgradeWarningDlgTest, AMissingFolderLeavesItEmptyButWorking) {
    txisp::testing::TempDir dir;
    // This subfolder is never created.
    UpgradeWarningDialog dialog(dir / "missing");
    dialog.show();
    const Controls controls(dialog);
    EXPECT_EQ(controls.Message->text(), "");
    EXPECT_EQ(controls.Ok->text(), "");
    EXPECT_EQ(controls.Ok->size(), QSize(100, 30));

    // Even without settings the OK button still accepts the dialog.
    QTest::mouseClick(controls.Ok, Qt::LeftButton);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

TEST(UpgradeWarningDlgTest, DraggingAnyPointMovesTheWindow) {
    UpgradeWarningDialog dialog(SampleSettings());
    dialog.show();
    const QPoint start = dialog.pos();
    const Controls controls(dialog);
    // On the message as well as on the bare background.
    for (QWidget* grip :
         {static_cast<QWidget*>(&dialog), static_cast<QWidget*>(controls.Message)}) {
        const QPoint from = dialog.pos();
        // Each drag goes from (5,5) to (25,35), moving the window by (20,30); two drags add up to
        // (40,60). Pressing on the message must move the window just as the bare background does.
        SendMouse(*grip, QEvent::MouseButtonPress, QPoint(5, 5), Qt::LeftButton);
        SendMouse(*grip, QEvent::MouseMove, QPoint(25, 35), Qt::LeftButton);
        SendMouse(*grip, QEvent::MouseButtonRelease, QPoint(25, 35), Qt::NoButton);
        EXPECT_EQ(dialog.pos(), from + QPoint(20, 30));
    }
    EXPECT_EQ(dialog.pos(), start + QPoint(40, 60));
}

}  // namespace
}  // namespace txisp::ui
