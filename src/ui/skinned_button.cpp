/*
 * Paints a flat QPushButton from a lit picture, shown on hover or press, an optional normal
 * picture and six state colours for background and caption. paintEvent reads the button's state
 * once into a PaintState and then draws frame, background, 3D border, picture with caption, and
 * focus rectangle in that order; DrawFrame may shrink the area that the later steps use. Picture
 * and caption places come from LayOutButtonSt with the stored placement, and without a picture the
 * caption fills the area. Hover is tracked by the widget's own enter and leave events.
 */
#include "ui/skinned_button.h"

#include <QEnterEvent>
#include <QPainter>
#include <QPalette>

namespace txisp::ui {
namespace {

constexpr QPoint kMargin(3, 3);
constexpr QPoint kPressedOffset(1, 1);
// The usual icon size, for icons that do not say theirs.
constexpr QSize kDefaultIconSize(32, 32);
constexpr int kFocusInset = 3;

// The system's 3D colours: the same whether or not the button is enabled,
// as the disabled look is drawn with them.
QColor SystemColour(const QPalette& palette, QPalette::ColorRole role) {
    return palette.color(QPalette::Active, role);
}

// A one-pixel 3D rectangle: top and left in one colour, bottom and right in
// the other.
void Draw3dRect(QPainter& painter, const QRect& r, QColor top_left, QColor bottom_right) {
    // Top and left edges stop one pixel short, so the bottom and right edges, drawn last, own the
    // corners; for a 10x4 rect the top row is 9 pixels wide and the right column all 4 high.
    painter.fillRect(QRect(r.left(), r.top(), r.width() - 1, 1), top_left);
    painter.fillRect(QRect(r.left(), r.top(), 1, r.height() - 1), top_left);
    painter.fillRect(QRect(r.left(), r.bottom(), r.width(), 1), bottom_right);
    painter.fillRect(QRect(r.right(), r.top(), 1, r.height()), bottom_right);
}

QPixmap IconPixmap(const QIcon& icon, QSize size) {
    // A null icon gives a null pixmap, which CurrentPicture treats as having no normal picture.
    return icon.isNull() ? QPixmap() : icon.pixmap(size);
}

}  // namespace

SkinnedButton::SkinnedButton(QWidget* parent) : QPushButton(parent) {
    setFlat(true);
    const QColor text = palette().color(QPalette::ButtonText);
    // Backgrounds start transparent so the parent or skin shows through; captions start in the
    // palette's button-text colour.
    colours_ = {QColor(Qt::transparent), text, QColor(Qt::transparent), text,
                QColor(Qt::transparent), text};
}

void SkinnedButton::ClearPictures() {
    hover_ = QPixmap();
    normal_ = QPixmap();
}

ButtonStResult SkinnedButton::SetPictures(const QImage& hover, QColor hover_transparent,
                                          const QImage& normal, QColor normal_transparent) {
    // The old pictures are dropped first, so any failure leaves the button with none and it then
    // draws only its caption.
    ClearPictures();
    const ButtonStResult result = [&] {
        // The hover picture is required; the normal one may be null, and then the hover picture is
        // shown in every state.
        if (hover.isNull()) return ButtonStResult::InvalidPicture;
        QPixmap masked_hover = MaskedPicture(hover, hover_transparent);
        QPixmap masked_normal;
        if (!normal.isNull()) masked_normal = MaskedPicture(normal, normal_transparent);
        if (masked_hover.isNull() || (!normal.isNull() && masked_normal.isNull()))
            return ButtonStResult::MaskFailed;
        hover_ = std::move(masked_hover);
        normal_ = std::move(masked_normal);
        return ButtonStResult::Ok;
    }();
    update();
    return result;
}

void SkinnedButton::SetIconPictures(const QIcon& hover, const QIcon& normal) {
    const QList<QSize> sizes = hover.availableSizes();
    // Both icons are drawn at the hover icon's first listed size, or 32x32 when it lists none, so
    // the two pictures match.
    const QSize size = sizes.isEmpty() ? kDefaultIconSize : sizes.first();
    hover_ = IconPixmap(hover, size);
    normal_ = IconPixmap(normal, size);
    update();
}

ButtonStResult SkinnedButton::SetPlacement(int placement, bool repaint) {
    // Out-of-range placements are refused and the previous one is kept.
    if (placement < 0 || placement > kMaxPlacement) return ButtonStResult::InvalidPlacement;
    placement_ = placement;
    if (repaint) update();
    return ButtonStResult::Ok;
}

ButtonStResult SkinnedButton::SetStateColor(int index, QColor colour, bool repaint) {
    if (index < 0 || index >= kButtonStColorCount) return ButtonStResult::InvalidIndex;
    colours_[static_cast<std::size_t>(index)] = colour;
    if (repaint) update();
    return ButtonStResult::Ok;
}

QColor SkinnedButton::StateColor(int index) const {
    if (index < 0 || index >= kButtonStColorCount) return {};
    return colours_[static_cast<std::size_t>(index)];
}

void SkinnedButton::SetDrawBorder(bool draw_border, bool repaint) {
    draw_border_ = draw_border;
    if (repaint) update();
}

void SkinnedButton::FitToPicture() {
    // Uses the device-independent size so a high-DPI pixmap does not enlarge the button; without a
    // hover picture the size is left as it is.
    if (!hover_.isNull()) resize(hover_.deviceIndependentSize().toSize());
}

QSize SkinnedButton::sizeHint() const {
    if (hover_.isNull()) return QPushButton::sizeHint();
    return hover_.deviceIndependentSize().toSize();
}

void SkinnedButton::enterEvent(QEnterEvent* event) {
    QPushButton::enterEvent(event);
    if (hovered_) return;
    hovered_ = true;
    update();
}

void SkinnedButton::leaveEvent(QEvent* event) {
    QPushButton::leaveEvent(event);
    if (!hovered_) return;
    hovered_ = false;
    update();
}

SkinnedButton::PaintState SkinnedButton::CurrentState() const {
    PaintState state;
    // A toggle button looks pressed for as long as it is checked.
    state.Pressed = isDown() || (isCheckable() && isChecked());
    state.Hovered = hovered_;
    state.Focused = hasFocus();
    state.Disabled = !isEnabled();
    return state;
}

const QPixmap& SkinnedButton::CurrentPicture(const PaintState& state) const {
    const bool lit = state.Hovered || state.Pressed;
    // Lit states, or a missing normal picture, use the hover picture.
    return !lit && !normal_.isNull() ? normal_ : hover_;
}

void SkinnedButton::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    const PaintState state = CurrentState();
    QRect area = rect();
    DrawFrame(painter, area, state);
    DrawBackground(painter, area, state);
    DrawBorder(painter, area, state);

    const QPixmap& picture = CurrentPicture(state);
    // Pressed content shifts one pixel right and down, except on checkable buttons, which show
    // their pressed state through the border alone.
    const QPoint offset = state.Pressed && !isCheckable() ? kPressedOffset : QPoint();
    if (picture.isNull()) {
        DrawCaption(painter, area.translated(offset), state);
    } else {
        const ButtonStLayout layout = LayOutButtonSt(area, picture.deviceIndependentSize().toSize(),
                                                     placement_, !text().isEmpty(), kMargin);
        DrawBitmapImage(painter, layout.Picture.translated(offset), state);
        DrawCaption(painter, layout.Caption.translated(offset), state);
    }
    DrawFocus(painter, area, state);
}

void SkinnedButton::DrawFrame(QPainter& painter, QRect& area, const PaintState& state) const {
    // Only non-flat buttons that have focus or are the default get the black frame; the area then
    // shrinks one pixel on each side so the background, border and focus sit inside it.
    if (isFlat() || !(state.Focused || isDefault())) return;
    painter.setPen(Qt::black);
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(area.adjusted(0, 0, -1, -1));
    area.adjust(1, 1, -1, -1);
}

void SkinnedButton::DrawBackground(QPainter& painter, const QRect& area,
                                   const PaintState& state) const {
    // Hover or press outranks focus, so a focused button under the mouse shows the hovered
    // background.
    const int index = state.Hovered || state.Pressed ? kBackgroundHovered
                      : state.Focused                ? kBackgroundFocused
                                                     : kBackgroundNormal;
    painter.fillRect(area, colours_[static_cast<std::size_t>(index)]);
}

void SkinnedButton::DrawBorder(QPainter& painter, const QRect& area,
                               const PaintState& state) const {
    const QPalette& p = palette();
    const QColor highlight = SystemColour(p, QPalette::Light);
    const QColor shadow = SystemColour(p, QPalette::Dark);
    // Pressed: a non-flat button gets a plain shadow outline, a flat one a sunken edge only when
    // borders are switched on.
    if (state.Pressed) {
        if (!isFlat()) {
            Draw3dRect(painter, area, shadow, shadow);
        } else if (draw_border_) {
            Draw3dRect(painter, area, shadow, highlight);
        }
        return;
    }
    // Raised non-flat buttons get two nested 3D rectangles, light outer top-left and dark inner
    // bottom-right; flat ones show a single raised edge only while hovered with borders on.
    if (!isFlat()) {
        Draw3dRect(painter, area, highlight, SystemColour(p, QPalette::Shadow));
        Draw3dRect(painter, area.adjusted(1, 1, -1, -1), SystemColour(p, QPalette::Midlight),
                   shadow);
    } else if (state.Hovered && draw_border_) {
        Draw3dRect(painter, area, highlight, shadow);
    }
}

void SkinnedButton::DrawBitmapImage(QPainter& painter, const QRect& where,
                                    const PaintState& state) const {
    const QPixmap& picture = CurrentPicture(state);
    // Disabled buttons draw an embossed copy in the light and dark system colours instead of the
    // picture itself.
    if (!state.Disabled) {
        painter.drawPixmap(where.topLeft(), picture);
        return;
    }
    const QPalette& p = palette();
    painter.drawImage(where.topLeft(),
                      EmbossedPicture(picture.toImage(), SystemColour(p, QPalette::Light),
                                      SystemColour(p, QPalette::Dark)));
}

void SkinnedButton::DrawCaption(QPainter& painter, const QRect& where,
                                const PaintState& state) const {
    if (text().isEmpty()) return;
    constexpr int kFlags = Qt::AlignCenter | Qt::TextWordWrap | Qt::TextShowMnemonic;
    painter.setFont(font());
    if (state.Disabled) {
        // Engraved: a light copy one pixel down and right, the shadow on top.
        painter.setPen(SystemColour(palette(), QPalette::Light));
        painter.drawText(where.translated(1, 1), kFlags, text());
        painter.setPen(SystemColour(palette(), QPalette::Dark));
        painter.drawText(where, kFlags, text());
        return;
    }
    const int index = state.Hovered || state.Pressed ? kTextHovered : kTextNormal;
    painter.setPen(colours_[static_cast<std::size_t>(index)]);
    painter.drawText(where, kFlags, text());
}

void SkinnedButton::DrawFocus(QPainter& painter, const QRect& area, const PaintState& state) const {
    // Flat buttons never get the dotted focus rectangle; on others it sits 3 pixels inside the
    // area left after the frame, so an 80x24 area gives a 73x17 rectangle from (3,3).
    if (!state.Focused || isFlat()) return;
    QPen pen(SystemColour(palette(), QPalette::ButtonText), 1, Qt::DotLine);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(area.adjusted(kFocusInset, kFocusInset, -kFocusInset - 1, -kFocusInset - 1));
}

}  // namespace txisp::ui
