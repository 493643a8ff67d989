// The real window on a simulated bus: start-up in both modes, a whole run,
// the keys the dialog filters, the device list and the skinned buttons.

#include "ui/main_window.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QMenu>
#include <QPalette>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <functional>
#include <memory>

#include "main_window_fixture.h"
#include "ui/device_list_dialog.h"
#include "ui/skinned_button.h"
#include "widget_probe.h"

namespace txisp::ui {
namespace {

namespace fs = std::filesystem;
using app::testing::ExampleDevice;
using app::testing::SampleProductBundle;
using app::testing::SampleProductDevice;

// The device is plugged before Open so it is already on the bus at start-up, which the device
// boxes checked below rely on.
TEST_F(MainWindowTest, EmbeddedStartUpAppliesTheSampleSettings) {
    Plug(SampleProductDevice());
    Open(SampleProductBundle());

    EXPECT_EQ(window_->size(), QSize(600, 410));
    EXPECT_TRUE(window_->windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_EQ(window_->windowTitle(), "TX5 ISP Update Tool");
    EXPECT_EQ(Named<QLabel>("titleLabel")->text(), "TX5 ISP Update Tool");
    EXPECT_EQ(Named<QPushButton>("startButton")->text(), "Update");
    EXPECT_EQ(Named<QLabel>("successCaption")->text(), "Success:");
    EXPECT_EQ(Named<QLabel>("failCaption")->text(), "Fail:");
    EXPECT_EQ(Named<QLineEdit>("successCount")->text(), "0");
    EXPECT_EQ(Named<QLineEdit>("failCount")->text(), "0");
    EXPECT_EQ(Named("startButton")->geometry(), QRect(30, 55, 128, 35));
    // The device already plugged in is shown before the operator acts.
    EXPECT_FALSE(Named<QLineEdit>("vidText")->text().isEmpty());
    EXPECT_FALSE(Named<QLineEdit>("revText")->text().isEmpty());

    // In the prepared-tool mode these file-mode and option controls must all be hidden.
    for (const char* hidden :
         {"loadFileButton", "passwordBox", "vidBox", "pidBox", "rollingEnableBox",
          "rollingSetButton", "cs0", "cs3", "statusText", "versionLabel", "deviceInfoButton"}) {
        SCOPED_TRACE(hidden);
        EXPECT_FALSE(Named(hidden)->isVisible());
    }
    for (const char* shown : {"startButton", "exitButton", "progressBar", "logList", "vidText",
                              "pidText", "revText", "successCount", "failCount", "titleLabel"}) {
        SCOPED_TRACE(shown);
        EXPECT_TRUE(Named(shown)->isVisible());
    }
    // The control numbers follow the dialog templates, as in the secondary dialogs.
    EXPECT_EQ(ControlId(Named("startButton")), 1002);
    EXPECT_EQ(ControlId(Named("revText")), 1049);
}

TEST_F(MainWindowTest, FileModeOffersLoadFileWithTheBuiltInTexts) {
    // An empty resource bundle leaves the window in file mode, with the built-in texts.
    Open();

    EXPECT_TRUE(Named("loadFileButton")->isVisible());
    EXPECT_TRUE(Named("loadFileButton")->isEnabled());
    EXPECT_EQ(Named<QPushButton>("startButton")->text(), "Start");
    EXPECT_EQ(Named<QLabel>("successCaption")->text(), "Success:");
    EXPECT_FALSE(window_->windowTitle().isEmpty());
    EXPECT_TRUE(Named<QLineEdit>("vidText")->text().isEmpty());
}

// Without a product's skin the window draws its own: a close button and a
// Start button that stand out from the background, neither in the toolkit's
// plain grey, which is what bare widgets on a caption-less window showed.
TEST_F(MainWindowTest, FileModeDrawsItsOwnCloseAndStartButtons) {
    Open();
    // The application palette's button colour is the plain grey that the drawn buttons must avoid.
    const QColor plain_grey = QApplication::palette().color(QPalette::Button);

    EXPECT_EQ(window_->size(), QSize(600, 410));
    EXPECT_TRUE(window_->windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_EQ(Named<QLabel>("titleLabel")->text(), "txisp");
    const QImage window = window_->grab().toImage();
    // Pixel (300, 400) lies on bare background and must not be the plain grey either.
    EXPECT_NE(window.pixelColor(300, 400), plain_grey) << "the bare background";
    for (const char* name : {"exitButton", "startButton"}) {
        SCOPED_TRACE(name);
        QWidget* button = Named(name);
        ASSERT_TRUE(button->isVisible());
        // Grabbing the area with the button shown and then hidden proves the button paints
        // something of its own. Fewer than a tenth of its pixels may be plain grey.
        const QImage shown = Shown(*button);
        button->hide();
        const QImage bare = Shown(*button);
        button->show();

        EXPECT_NE(shown, bare);
        EXPECT_LT(CountPixels(shown, plain_grey), shown.width() * shown.height() / 10);
    }
}

// The window names the chip and the file Start will program; the file by
// its name, the whole path on hover.
TEST_F(MainWindowTest, FileModeShowsTheChipAndFileLoaded) {
    Open();
    const fs::path firmware = dir_ / "firmware" / "TX64K39x.hex";
    fs::create_directories(firmware.parent_path());
    // The example hex file is copied into the test's own folder, and LoadFile is called on the
    // logic directly instead of going through a file dialog.
    fs::copy_file(app::testing::Example("firmware/TX64K39x.hex"), firmware);
    auto* chip = Named<QLineEdit>("chipText");
    auto* file = Named<QLineEdit>("fileText");
    ASSERT_TRUE(chip->isVisible());
    EXPECT_TRUE(file->text().isEmpty());

    window_->Logic().LoadFile("TX64K39x", firmware);

    EXPECT_EQ(chip->text(), "TX64K39x");
    EXPECT_EQ(file->text(), "TX64K39x.hex");
    // The tooltip carries the full path, while the box shows only the file name.
    EXPECT_EQ(file->toolTip().toStdString(), firmware.string());
}

TEST_F(MainWindowTest, PreparedToolKeepsTheFileModeLookOut) {
    Open(SampleProductBundle());
    EXPECT_FALSE(Named("chipText")->isVisible());
    EXPECT_FALSE(Named("fileText")->isVisible());
}

// A prepared tool's password reaches its box whole, although an operator
// could type only eight characters into it.
TEST_F(MainWindowTest, ProgramSetPasswordStaysWhole) {
    // The bundle is built from three resources, and its password has nine characters, one more
    // than an operator could type.
    platform::ResourceMap entries;
    entries[firmware::kChipNameResource] = app::testing::TextResource("TX5K3317");
    entries[firmware::kFirmwareImageResource] = app::testing::SampleTx5Image("TX5K3317");
    entries[firmware::kPasswordResource] = app::testing::TextResource("401729581");
    Open(app::testing::Bundle(entries));

    auto* password = Named<QLineEdit>("passwordBox");
    EXPECT_EQ(password->text(), "401729581");
    // Typing one more character leaves the nine-character text unchanged.
    QTest::keyClicks(password, "7");
    EXPECT_EQ(password->text(), "401729581") << "typing adds nothing to a box over its limit";
}

TEST_F(MainWindowTest, AFullRunReachesTheWindowFromTheWorker) {
    Plug(SampleProductDevice());
    Open(SampleProductBundle());
    // The log is captured first so the comparison covers only the lines this run adds.
    const QStringList before = LogLines();

    QTest::mouseClick(Named("startButton"), Qt::LeftButton);
    WaitForRunEnd();

    EXPECT_EQ(Named<QProgressBar>("progressBar")->value(), 100);
    // Exactly two lines must follow: the start message and the success message.
    const QStringList expected = before + QStringList{"Start program", "Program successfully"};
    EXPECT_EQ(LogLines(), expected);
    EXPECT_EQ(Named<QLineEdit>("successCount")->text(), "1");
    EXPECT_EQ(Named<QLineEdit>("failCount")->text(), "0");
    EXPECT_TRUE(prompts_.prompts().empty());
}

// Devices from a scenario are marked as such in the title and, before
// anything else, in the log; their counts go to the simulated runs' own
// folder, never beside the program.
TEST_F(MainWindowTest, SimulatedDevicesAreMarkedAndCountedApart) {
    // The prepared tool and file mode each get "[simulated]" after their own title.
    const struct {
        const char* Name;
        bool Embedded;
        const char* Title;
    } cases[] = {
        {"prepared tool", true, "TX5 ISP Update Tool [simulated]"},
        {"file mode", false, "txisp [simulated]"},
    };
    Plug(SampleProductDevice());
    fs::create_directories(dir_ / "state");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // Passing a scenario path marks the devices as simulated. window_ is reset at the end of
        // each iteration so the next case opens a fresh window.
        Open(c.Embedded ? SampleProductBundle() : platform::ResourceBundle{},
             fs::path("/scenarios/line.json"));

        EXPECT_EQ(window_->windowTitle().toStdString(), c.Title);
        ASSERT_FALSE(LogLines().isEmpty());
        EXPECT_EQ(LogLines().front().toStdString(),
                  "Simulated devices from /scenarios/line.json: nothing real is programmed");
        window_.reset();
    }

    Open(SampleProductBundle(), fs::path("/scenarios/line.json"));
    QTest::mouseClick(Named("startButton"), Qt::LeftButton);
    WaitForRunEnd();
    EXPECT_EQ(Named<QLineEdit>("successCount")->text(), "1");
    // The success count is written under state/simulated. No txisp.ini may appear in the program
    // folder, and no production file or logs folder in state itself.
    EXPECT_NE(
        txisp::testing::ReadText(dir_ / "state" / "simulated" / "txisp.ini").find("Success=1"),
        std::string::npos);
    EXPECT_FALSE(fs::exists(dir_ / "txisp.ini"));
    EXPECT_TRUE(fs::exists(dir_ / "state" / "simulated" / "production.jsonl"));
    EXPECT_FALSE(fs::exists(dir_ / "state" / "production.jsonl"));
    EXPECT_FALSE(fs::exists(dir_ / "state" / "logs"));
}

TEST_F(MainWindowTest, EscapeAndSpaceDoNothingAndEnterStarts) {
    Plug(SampleProductDevice());
    Open(SampleProductBundle());
    const QStringList before = LogLines();

    // Escape sent to the window and Space on the Start button must neither close the window, start
    // a run nor log anything.
    QTest::keyClick(window_.get(), Qt::Key_Escape);
    QTest::keyClick(Named("startButton"), Qt::Key_Space);
    EXPECT_TRUE(window_->isVisible());
    EXPECT_FALSE(Busy());
    EXPECT_EQ(LogLines(), before);

    // Return on the log list starts a run at once, so Busy is already true before waiting.
    QTest::keyClick(Named("logList"), Qt::Key_Return);
    EXPECT_TRUE(Busy());
    WaitForRunEnd();
    EXPECT_EQ(Named<QLineEdit>("successCount")->text(), "1");
}

TEST_F(MainWindowTest, ExitButtonAndAltF4CloseTheWindow) {
    struct Case {
        const char* Name;
        std::function<void(MainWindow&)> Close;
    };
    // Each way of closing runs on a window of its own, and each window is reset after its case.
    const Case cases[] = {
        {"exit button",
         [](MainWindow& w) {
             QTest::mouseClick(Control<QWidget>(w, "exitButton"), Qt::LeftButton);
         }},
        {"Alt+F4", [](MainWindow& w) { QTest::keyClick(&w, Qt::Key_F4, Qt::AltModifier); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Open(SampleProductBundle());
        c.Close(*window_);
        EXPECT_FALSE(window_->isVisible());
        // The unpacked settings go with the window; the archive stays.
        EXPECT_FALSE(fs::exists(dir_ / "temp" / "SettingFiles"));
        EXPECT_TRUE(fs::exists(dir_ / "temp" / "SettingFiles.zip"));
        window_.reset();
    }
}

TEST_F(MainWindowTest, ClosingDuringARunClosesWhenItHasFinished) {
    Plug(SampleProductDevice());
    Open(SampleProductBundle());
    // The queued answer accepts the prompt the window shows when it is closed during a run.
    prompts_.QueueAnswer(true);

    QTest::mouseClick(Named("startButton"), Qt::LeftButton);
    ASSERT_TRUE(Busy());
    // Closing while Busy must not hide the window at once.
    window_->close();

    // The worker still uses what the window owns: it stays until the run ends.
    EXPECT_TRUE(window_->isVisible());
    ASSERT_FALSE(prompts_.prompts().empty());
    EXPECT_EQ(prompts_.prompts().back().Text, app::kQuitWhenFinished);
    // The window disappears by itself once the run finishes, and the run still counts as a
    // success.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window_->isVisible(); }, 10000));
    EXPECT_FALSE(Busy());
    EXPECT_EQ(Named<QLineEdit>("successCount")->text(), "1");
}

TEST_F(MainWindowTest, DeviceNotificationsUpdateTheDeviceBoxes) {
    Open(SampleProductBundle());
    auto* vid = Named<QLineEdit>("vidText");
    auto* rev = Named<QLineEdit>("revText");
    ASSERT_TRUE(rev->text().isEmpty());

    // Device notifications arrive asynchronously, so the boxes are polled with qWaitFor instead of
    // checked at once.
    Plug(SampleProductDevice());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !rev->text().isEmpty(); }, 5000));
    const QString shown_vid = vid->text();

    bus_.Unplug(0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return rev->text().isEmpty(); }, 5000));
    // After unplugging, the revision box empties, but the VID box keeps the last value shown.
    EXPECT_EQ(vid->text(), shown_vid);
}

TEST_F(MainWindowTest, DraggingTheBackgroundMovesTheWindow) {
    Open(SampleProductBundle());
    const QPoint start = window_->pos();
    // A point of bare background and one on a caption label: both drag.
    for (const QPoint grip : {QPoint(300, 400), Named("vidCaption")->geometry().center()}) {
        // One grip point is bare background and the other lies on a caption label; both must drag
        // the window.
        SCOPED_TRACE(grip.x());
        const QPoint before = window_->pos();
        QTest::mousePress(window_.get(), Qt::LeftButton, {}, grip);
        // The move event is built by hand so that it carries the held left button along with local
        // and global positions.
        QMouseEvent move(QEvent::MouseMove, QPointF(grip + QPoint(25, 15)),
                         QPointF(window_->mapToGlobal(grip + QPoint(25, 15))), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(window_.get(), &move);
        QTest::mouseRelease(window_.get(), Qt::LeftButton, {}, grip + QPoint(25, 15));
        // The window must move by exactly the drag offset, (25, 15).
        EXPECT_EQ(window_->pos(), before + QPoint(25, 15));
    }
    EXPECT_NE(window_->pos(), start);
}

TEST_F(MainWindowTest, Tx5FileDialogOffersTx5FilesWhateverTheirLetterCase) {
    Open();
    const fs::path folder = dir_ / "firmware";
    // Five files follow: three with the tx5 extension in different letter cases, plus notes.txt
    // and fw.tx50, which the filter must leave out.
    fs::create_directories(folder);
    for (const char* name : {"fw.tx5", "FW2.TX5", "Fw3.Tx5", "notes.txt", "fw.tx50"})
        txisp::testing::WriteText(folder / name, "x");

    QStringList offered;
    // ChooseTx5File blocks in its own modal loop, so the answer runs from a polling timer once the
    // file dialog is open.
    WhenModalOpens([&](QWidget& modal) {
        auto* dialog = qobject_cast<QFileDialog*>(&modal);
        ASSERT_NE(dialog, nullptr);
        dialog->setDirectory(QString::fromStdString(folder.string()));
        auto* view = dialog->findChild<QListView*>(QStringLiteral("listView"));
        ASSERT_NE(view, nullptr);
        // The view's model fills asynchronously, so the check waits until at least the three
        // expected rows are listed.
        EXPECT_TRUE(
            QTest::qWaitFor([&] { return view->model()->rowCount(view->rootIndex()) >= 3; }, 5000));
        for (int row = 0; row < view->model()->rowCount(view->rootIndex()); ++row)
            offered << view->model()->index(row, 0, view->rootIndex()).data().toString();
        // Rejecting the dialog makes ChooseTx5File return no file.
        dialog->reject();
    });
    EXPECT_EQ(window_->ChooseTx5File(), std::nullopt);

    // The names are sorted so the comparison does not depend on the view's order.
    offered.sort();
    EXPECT_EQ(offered, (QStringList{"FW2.TX5", "Fw3.Tx5", "fw.tx5"}));
}

TEST_F(MainWindowTest, WindowMenuEndsWithTheAboutItem) {
    Open();
    auto* menu = Named<QMenu>("windowMenu");
    ASSERT_NE(menu, nullptr);
    const QList<QAction*> actions = menu->actions();
    ASSERT_GE(actions.size(), 2);
    // The last two actions must be a separator followed by the About item.
    EXPECT_TRUE(actions[actions.size() - 2]->isSeparator());
    EXPECT_EQ(actions.back()->text(), "&About ISP Tool...");

    bool about_opened = false;
    WhenModalOpens([&](QWidget& modal) {
        about_opened = modal.inherits("txisp::ui::AboutDialog");
        // Rejecting closes the About dialog, so trigger returns to the test.
        static_cast<QDialog&>(modal).reject();
    });
    actions.back()->trigger();
    EXPECT_TRUE(about_opened);
}

TEST_F(MainWindowTest, TwoDevicesOpenTheDeviceListAndCancelStartsNothing) {
    Plug(SampleProductDevice());
    // Two devices on the bus make Start open the device list before any run.
    Plug(SampleProductDevice());
    Open(SampleProductBundle());
    const QStringList before = LogLines();

    int rows = -1;
    WhenModalOpens([&](QWidget& modal) {
        auto* list = qobject_cast<DeviceListDialog*>(&modal);
        ASSERT_NE(list, nullptr);
        rows = list->findChild<QTreeWidget*>()->topLevelItemCount();
        list->reject();
    });
    QTest::mouseClick(Named("startButton"), Qt::LeftButton);

    // The list showed both devices, and cancelling it left no run and no new log line.
    EXPECT_EQ(rows, 2);
    EXPECT_FALSE(Busy());
    EXPECT_EQ(LogLines(), before);
}

TEST_F(MainWindowTest, SkinnedButtonsLetTheBackgroundThroughTheirMagenta) {
    Plug(SampleProductDevice());
    Open(SampleProductBundle());
    for (const char* name : {"startButton", "exitButton"}) {
        SCOPED_TRACE(name);
        auto* button = Named<SkinnedButton>(name);
        const QImage normal = Shown(*button);
        // SendEnter puts the button in its hover state, which must render differently from the
        // normal state.
        SendEnter(*button);
        const QImage hovered = Shown(*button);
        SendLeave(*button);

        // The magenta (255, 0, 255) of the skin must appear in neither state.
        EXPECT_EQ(CountPixels(normal, QColor(255, 0, 255)), 0);
        EXPECT_EQ(CountPixels(hovered, QColor(255, 0, 255)), 0);
        EXPECT_NE(normal, hovered);
        // The corners are the skin's magenta: the window's background shows
        // there, as it does with the button hidden, while the button's face
        // covers the rest.
        button->hide();
        // The bare image is grabbed with the button hidden; its corner must match the shown
        // button's corner, while the rest of the images differ.
        const QImage bare = Shown(*button);
        button->show();
        EXPECT_EQ(normal.pixelColor(0, 0), bare.pixelColor(0, 0));
        EXPECT_NE(normal, bare);
    }
}

}  // namespace
}  // namespace txisp::ui
