/*
 * Checks how the three label widgets paint by rendering them with Shown and counting pixels of
 * chosen colours with CountPixels. The fixture window fills itself with kBackdrop and uses a
 * 30-pixel bold font, so glyphs cover many pixels. Each test makes labels as children spanning the
 * whole 300 by 60 window, then compares the images.
 */
#include <gtest/gtest.h>

#include <QWidget>

#include "ui/color_label.h"
#include "ui/painted_label.h"
#include "ui/transparent_label.h"
#include "widget_probe.h"

namespace txisp::ui {
namespace {

const QColor kBackdrop(10, 20, 200);
// The yellow ink and the blue backdrop differ in every channel, so a pixel count for one never
// picks up the other.
const QColor kInk(250, 250, 0);

// Labels on a window of a colour none of them uses.
class LabelsTest : public ::testing::Test {
protected:
    LabelsTest() {
        window_.resize(300, 60);
        QPalette palette = window_.palette();
        palette.setColor(QPalette::Window, kBackdrop);
        window_.setPalette(palette);
        // Without autofill the Window palette colour is not painted, and a transparent label would
        // show something other than kBackdrop.
        window_.setAutoFillBackground(true);
        QFont font = window_.font();
        font.setPixelSize(30);
        font.setBold(true);
        window_.setFont(font);
        window_.show();
    }
    template <typename Label>
    Label* Make() {
        // The label is parented to window_, which deletes it, so the tests never free it
        // themselves.
        auto* label = new Label(&window_);
        label->setGeometry(0, 0, 300, 60);
        label->show();
        return label;
    }

    QWidget window_;
};

TEST_F(LabelsTest, TransparentLabelLeavesNothingOfALongerText) {
    auto* label = Make<TransparentLabel>();
    label->SetTextColour(kInk);
    label->setText("WWWWWWWW");
    // Eight Ws in the large bold font reach into the right half (x from 150). Asserting this first
    // makes the emptiness check below meaningful.
    ASSERT_GT(CountPixels(Shown(*label).copy(150, 0, 150, 60), kInk), 0);

    label->setText("W");
    const QImage shown = Shown(*label);
    EXPECT_GT(CountPixels(shown, kInk), 0);
    // After the shorter text, the right half must hold no ink, which shows the earlier glyphs are
    // erased rather than left behind.
    EXPECT_EQ(CountPixels(shown.copy(150, 0, 150, 60), kInk), 0);
}

TEST_F(LabelsTest, PaintedLabelShowsItsOwnTextOrElseThePlainText) {
    auto* own = Make<PaintedLabel>();
    own->SetTextColour(kInk);
    own->setText("II");
    // Both texts are set, and the image must match a label showing plain "MM", so SetLabelText
    // wins over setText.
    own->SetLabelText("MM");
    const QImage own_text = Shown(*own);
    // Both labels occupy the same geometry, so the first is hidden before the second is made.
    own->hide();

    auto* plain = Make<PaintedLabel>();
    plain->SetTextColour(kInk);
    plain->setText("MM");
    EXPECT_EQ(Shown(*plain), own_text);
    // Guards against a false match in which both images are blank.
    EXPECT_GT(CountPixels(own_text, kInk), 0);
}

TEST_F(LabelsTest, OpaqueLabelsFillTransparentOnesShowTheWindow) {
    auto* label_ex = Make<PaintedLabel>();
    const QColor face(90, 90, 90);
    label_ex->SetBackgroundColour(face);
    EXPECT_EQ(Shown(*label_ex).pixelColor(1, 1), face);
    // Once transparent, the same pixel must show the window's backdrop instead of the face colour.
    label_ex->SetTransparent(true);
    EXPECT_EQ(Shown(*label_ex).pixelColor(1, 1), kBackdrop);
    label_ex->hide();

    auto* colour_static = Make<ColorLabel>();
    EXPECT_EQ(Shown(*colour_static).pixelColor(1, 1), colour_static->BackgroundColour());
    // ColorLabel's fill must differ from the backdrop, otherwise the check above would pass even
    // if the label were transparent.
    EXPECT_NE(colour_static->BackgroundColour(), kBackdrop);
}

}  // namespace
}  // namespace txisp::ui
