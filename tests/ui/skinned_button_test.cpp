/*
 * Checks how SkinnedButton draws its skin pictures: pixels exactly of the key colour let the
 * window behind show, while every other colour, even one step away, is drawn. The normal picture
 * is shown at rest and the hover picture on hover or press. A disabled button is greyed in the
 * palette's Dark colour, and icons stand in at their own size. Caption and background colours are
 * set per state, and out-of-range arguments are refused. LayOutButtonSt is tested alone, as a
 * function of area, picture size, placement, caption and margin.
 */
#include "ui/skinned_button.h"

#include <gtest/gtest.h>

#include <QPainter>
#include <QWidget>
#include <memory>

#include "widget_probe.h"

namespace txisp::ui {
namespace {

// No picture uses this colour, so reading it means the window shows through at that pixel.
const QColor kBackdrop(10, 20, 200);
const QColor kNormalFill(0, 160, 0);
const QColor kHoverFill(200, 0, 0);
// One step from magenta: must be drawn like any other colour.
const QColor kNearMagenta(254, 0, 255);
const QColor kMagenta(kSkinTransparent);
constexpr QSize kPictureSize(20, 20);

// A skin picture: `fill`, a magenta 5 x 5 corner at the top left and a
// near-magenta one at the bottom right.
QImage Picture(QColor fill, QImage::Format format = QImage::Format_RGB32) {
    // Each picture is drawn in ARGB32 and then converted, so every format case starts from the
    // same pixels.
    QImage image(kPictureSize, QImage::Format_ARGB32);
    image.fill(fill);
    QPainter painter(&image);
    painter.fillRect(0, 0, 5, 5, kMagenta);
    painter.fillRect(15, 15, 5, 5, kNearMagenta);
    painter.end();
    return image.convertToFormat(format);
}

// A button on a window of a colour no picture uses, so wherever the window
// shows through is plain to see.
class ButtonStTest : public ::testing::Test {
protected:
    ButtonStTest() {
        window_.resize(120, 80);
        QPalette palette = window_.palette();
        palette.setColor(QPalette::Window, kBackdrop);
        window_.setPalette(palette);
        window_.setAutoFillBackground(true);
        button_->move(10, 10);
        window_.show();
    }

    // The coordinates are the button's own, not the window's.
    QColor ShownAt(int x, int y) const { return Shown(*button_).pixelColor(x, y); }

    QWidget window_;
    // As a Qt child of window_, the button is freed with it; window_ is declared first, so it
    // exists when the button is made.
    SkinnedButton* button_ = new SkinnedButton(&window_);
};

TEST_F(ButtonStTest, ExactlyMagentaShowsTheWindowInEveryPictureFormat) {
    const struct {
        const char* name;
        QImage::Format format;
    } cases[] = {
        {"24-bit BMP", QImage::Format_RGB888},
        {"32-bit", QImage::Format_RGB32},
        {"PNG with alpha", QImage::Format_ARGB32},
        {"premultiplied", QImage::Format_ARGB32_Premultiplied},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The hover picture and its key come first, then the normal picture and its key.
        ASSERT_EQ(button_->SetPictures(Picture(kHoverFill, c.format), kMagenta,
                                       Picture(kNormalFill, c.format), kMagenta),
                  ButtonStResult::Ok);
        button_->FitToPicture();
        EXPECT_EQ(button_->size(), kPictureSize);
        // (2, 2) falls in the magenta corner and (17, 17) in the near-magenta one. (10, 10) is
        // plain fill, showing which picture is drawn.
        EXPECT_EQ(ShownAt(2, 2), kBackdrop);
        EXPECT_EQ(ShownAt(17, 17), kNearMagenta);
        EXPECT_EQ(ShownAt(10, 10), kNormalFill);
    }
}

TEST_F(ButtonStTest, HoverPictureWhileTheMouseIsOverTheButton) {
    button_->SetPictures(Picture(kHoverFill), kMagenta, Picture(kNormalFill), kMagenta);
    button_->FitToPicture();

    SendEnter(*button_);
    EXPECT_TRUE(button_->IsHovered());
    EXPECT_EQ(ShownAt(10, 10), kHoverFill);
    EXPECT_EQ(ShownAt(2, 2), kBackdrop);

    SendLeave(*button_);
    EXPECT_FALSE(button_->IsHovered());
    EXPECT_EQ(ShownAt(10, 10), kNormalFill);

    button_->setDown(true);
    EXPECT_EQ(ShownAt(10, 10), kHoverFill) << "pressed looks hovered";
}

TEST_F(ButtonStTest, OnlyAHoverPictureIsShownInEveryState) {
    // With only a hover picture given, it serves as the normal one too.
    button_->SetPictures(Picture(kHoverFill), kMagenta);
    button_->FitToPicture();
    EXPECT_EQ(ShownAt(10, 10), kHoverFill);
    SendEnter(*button_);
    EXPECT_EQ(ShownAt(10, 10), kHoverFill);
}

TEST_F(ButtonStTest, DisabledPictureIsGreyAndKeepsItsTransparency) {
    // Dark strokes on a light face, as the exit cross is drawn.
    QImage picture = Picture(QColor(240, 240, 240));
    // The temporary painter ends with the statement, so the stroke is in the picture before it is
    // handed over.
    QPainter(&picture).fillRect(8, 2, 4, 16, QColor(30, 30, 30));
    button_->SetPictures(picture, kMagenta, picture, kMagenta);
    button_->FitToPicture();
    const QImage normal = Shown(*button_);

    button_->setEnabled(false);
    const QImage disabled = Shown(*button_);

    EXPECT_NE(disabled, normal);
    // The dark stroke colour must be gone, with the palette's Dark colour appearing instead, while
    // the keyed corner still shows the window.
    EXPECT_EQ(CountPixels(disabled, QColor(30, 30, 30)), 0);
    EXPECT_GT(CountPixels(disabled, button_->palette().color(QPalette::Active, QPalette::Dark)), 0);
    EXPECT_EQ(disabled.pixelColor(2, 2), kBackdrop);
}

TEST_F(ButtonStTest, IconsStandInForPicturesAtTheirOwnSize) {
    QPixmap hover(16, 16);
    hover.fill(kHoverFill);
    QPixmap normal(16, 16);
    // The normal icon is fully transparent, so at rest only the window shows; the hover icon is
    // solid.
    normal.fill(Qt::transparent);
    button_->SetIconPictures(QIcon(hover), QIcon(normal));
    button_->FitToPicture();
    EXPECT_EQ(button_->size(), QSize(16, 16));
    EXPECT_EQ(ShownAt(8, 8), kBackdrop);
    SendEnter(*button_);
    EXPECT_EQ(ShownAt(8, 8), kHoverFill);
}

class CaptionTest : public ButtonStTest {
protected:
    // A large, bold caption covers enough pixels for the colour counts below.
    CaptionTest() {
        QFont font = button_->font();
        font.setPixelSize(28);
        font.setBold(true);
        button_->setFont(font);
        button_->setText("HH");
        button_->resize(100, 50);
        button_->SetStateColor(kTextNormal, kNormalFill);
        button_->SetStateColor(kTextHovered, kHoverFill);
    }
};

TEST_F(CaptionTest, ColourFollowsHoverPressAndDisable) {
    const QColor dark = button_->palette().color(QPalette::Active, QPalette::Dark);
    const struct {
        const char* name;
        void (*set_up)(SkinnedButton&);
        QColor seen;
        QColor not_seen;
    } cases[] = {
        {"normal", [](SkinnedButton&) {}, kNormalFill, kHoverFill},
        {"hovered", [](SkinnedButton& b) { SendEnter(b); }, kHoverFill, kNormalFill},
        {"pressed", [](SkinnedButton& b) { b.setDown(true); }, kHoverFill, kNormalFill},
        {"disabled", [](SkinnedButton& b) { b.setEnabled(false); }, dark, kNormalFill},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Hover, press and enabled state carry over from the previous case, so each case resets
        // them first.
        SendLeave(*button_);
        button_->setDown(false);
        button_->setEnabled(true);
        c.set_up(*button_);
        const QImage shown = Shown(*button_);
        EXPECT_GT(CountPixels(shown, c.seen), 0);
        EXPECT_EQ(CountPixels(shown, c.not_seen), 0);
    }
}

TEST_F(CaptionTest, DefaultBackgroundLetsTheWindowShowAndASetOneFills) {
    // (1, 1) lies outside the caption, and with no background colour set the window shows there.
    EXPECT_EQ(ShownAt(1, 1), kBackdrop);
    const QColor face(90, 90, 90);
    button_->SetStateColor(kBackgroundNormal, face);
    EXPECT_EQ(ShownAt(1, 1), face);
}

TEST_F(ButtonStTest, OutOfRangeArgumentsChangeNothing) {
    button_->SetPictures(Picture(kHoverFill), kMagenta, Picture(kNormalFill), kMagenta);
    button_->FitToPicture();
    const QColor before = button_->StateColor(kTextNormal);

    // Each refused call returns an error and leaves the earlier colour and placement as they were.
    EXPECT_EQ(button_->SetStateColor(6, Qt::red), ButtonStResult::InvalidIndex);
    EXPECT_EQ(button_->SetStateColor(-1, Qt::red), ButtonStResult::InvalidIndex);
    EXPECT_EQ(button_->StateColor(kTextNormal), before);
    EXPECT_EQ(button_->SetPlacement(4), ButtonStResult::InvalidPlacement);
    EXPECT_EQ(ShownAt(10, 10), kNormalFill) << "placement unchanged";

    // An unreadable picture drops the old ones too.
    EXPECT_EQ(button_->SetPictures(QImage(), kMagenta, Picture(kNormalFill), kMagenta),
              ButtonStResult::InvalidPicture);
    EXPECT_EQ(ShownAt(10, 10), kBackdrop);
}

TEST(ButtonStLayoutTest, PlacesPictureAndCaptionByPlacement) {
    const QRect area(0, 0, 100, 40);
    const QSize picture(20, 10);
    const QPoint margin(3, 3);
    // Worked cases in a 100 x 40 area with a 20 x 10 picture and a 3-pixel margin. Picture left
    // with caption: x = 3, y = (40 - 10) / 2 = 15, and the caption takes the rest, from 23 with
    // width 77. Without a caption the picture is centred at x = (100 - 20) / 2 = 40. Top: y = 3,
    // and the caption starts at 3 + 10 = 13 with height 27. Right: x = 100 - 3 - 20 = 77. Caption
    // over picture: the picture sits at the origin and the caption takes the whole area.
    const struct {
        int placement;
        bool caption;
        QRect picture;
        QRect caption_rect;
    } cases[] = {
        {kPictureLeft, true, QRect(3, 15, 20, 10), QRect(23, 0, 77, 40)},
        {kPictureLeft, false, QRect(40, 15, 20, 10), area},
        {kPictureTop, true, QRect(40, 3, 20, 10), QRect(0, 13, 100, 27)},
        {kPictureTop, false, QRect(40, 15, 20, 10), area},
        {kPictureRight, true, QRect(77, 15, 20, 10), QRect(0, 0, 77, 40)},
        {kPictureRight, false, QRect(40, 15, 20, 10), area},
        {kCaptionOverPicture, true, QRect(0, 0, 20, 10), area},
        {kCaptionOverPicture, false, QRect(0, 0, 20, 10), area},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "placement " << c.placement << " caption " << c.caption);
        const ButtonStLayout layout = LayOutButtonSt(area, picture, c.placement, c.caption, margin);
        EXPECT_EQ(layout.Picture, c.picture);
        EXPECT_EQ(layout.Caption, c.caption_rect);
    }
}

}  // namespace
}  // namespace txisp::ui
