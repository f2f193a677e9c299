/*
 * Lays out and paints the content of a button and picks its colours by state. CWButton copies its
 * pressed and enabled state into the cell just before it calls drawWithFrame, which paints a
 * background and goes on to drawInteriorWithFrame for the image and title. The classes build on
 * each other: the plain cell centres the content, the next ones shift it and choose the title's
 * colour, and the last ones add a rounded bevel with numbered styles or a growing underline. Most
 * colours and fonts are looked up at paint time, so a change needs only a repaint.
 */
#include "app/ui/controls/button_cells.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QStyleOptionButton>
#include <QWidget>

#include <cmath>

#include "app/ui/controls/button.h"

namespace app {

namespace {

constexpr double kPadding = 10.0;       // left and right of the content of a plain cell
constexpr double kImageSpacing = 6.0;   // between image and title
constexpr double kVerticalPadding = 6.0;

}  // namespace

// ---- ButtonCell

QFont ButtonCell::font() const {
    // The cell's own font wins; otherwise the control's font is read at each call, so a font
    // change on the button reaches the next measurement and paint without being copied here.
    if (font_) return *font_;
    if (controlView_) return controlView_->font();
    return QFont();
}

// Any state other than off goes back to off. This writes state_ directly and asks for no repaint;
// CWButton::nextCheckState does that after the call.
void ButtonCell::setNextState() { state_ = state_ == CellState::off ? CellState::on : CellState::off; }

QSizeF ButtonCell::titleSize() const {
    if (title_.isEmpty()) return {};
    const QFontMetricsF metrics(font());
    return {metrics.horizontalAdvance(title_), metrics.height()};
}

QSizeF ButtonCell::imageSize() const {
    if (image_.isNull()) return {};
    // Layout works in device-independent units: a pixmap of 32 by 32 pixels with a ratio of 2
    // counts as 16 by 16.
    return image_.deviceIndependentSize();
}

QRectF ButtonCell::imageRectForBounds(const QRectF& bounds) const {
    const QSizeF image = imageSize();
    if (image.isEmpty()) return {};
    const QSizeF title = titleSize();
    // Image, gap and title are centred as one group. With bounds 100 wide, an image of 16 and a
    // title of 40, the group is 16 + 6 + 40 = 62 wide, so the image starts at 19 and the title at
    // 41.
    const double groupWidth = image.width() + (title.isEmpty() ? 0.0 : kImageSpacing + title.width());
    const double x = bounds.x() + (bounds.width() - groupWidth) * 0.5;
    const double y = bounds.y() + (bounds.height() - image.height()) * 0.5;
    return {x, y, image.width(), image.height()};
}

QRectF ButtonCell::titleRectForBounds(const QRectF& bounds) const {
    const QSizeF title = titleSize();
    // An empty title still gets the height of one line, so the rectangle stays vertically centred
    // for callers that take its centre, as CWButton::titleTextRect does.
    const double height = title.isEmpty() ? QFontMetricsF(font()).height() : title.height();
    const double y = bounds.y() + (bounds.height() - height) * 0.5;
    // The plain cell's image place, whatever a subclass does to its own.
    const QRectF image = ButtonCell::imageRectForBounds(bounds);
    // Without an image the title gets the whole width less the padding, and drawTitle centres the
    // text in it: 100 wide gives x 10 and width 80. Bounds narrower than 20 give width 0, not a
    // negative one.
    if (image.isEmpty()) return {bounds.x() + kPadding, y, std::max(0.0, bounds.width() - 2 * kPadding), height};
    const double x = image.right() + kImageSpacing;
    return {x, y, title.width(), height};
}

QSizeF ButtonCell::cellSizeForBounds(const QRectF& bounds) const {
    Q_UNUSED(bounds);
    // The bounds do not limit the size, since a plain cell neither wraps nor shrinks its content.
    // The qualified call keeps out what a subclass adds in its own cellSize(), so the subclass can
    // add its share itself.
    return ButtonCell::cellSize();
}

QSizeF ButtonCell::cellSize() const {
    const QSizeF title = titleSize();
    const QSizeF image = imageSize();
    // A title of 40 by 16 beside an image of 16 by 16 gives 40 + 16 + 20 + 6 = 82 wide and 16 + 12
    // = 28 high.
    double width = title.width() + image.width() + 2 * kPadding;
    if (!title.isEmpty() && !image.isEmpty()) width += kImageSpacing;
    const double height = std::max(title.isEmpty() ? QFontMetricsF(font()).height() : title.height(), image.height());
    return {width, height + 2 * kVerticalPadding};
}

void ButtonCell::drawWithFrame(QPainter& painter, const QRectF& frame) {
    // The stock bevel needs the control for its style and palette; a cell without one draws only
    // its interior.
    if (bordered_ && controlView_) {
        QStyleOptionButton option;
        option.initFrom(controlView_);
        // Set after initFrom, which fills in the widget's own rectangle and state; the other way
        // round the frame and the pressed and checked flags would be lost.
        option.rect = frame.toAlignedRect();
        if (highlighted_) option.state |= QStyle::State_Sunken;
        if (isSelected()) option.state |= QStyle::State_On;
        controlView_->style()->drawControl(QStyle::CE_PushButtonBevel, &option, &painter, controlView_);
    }
    drawInteriorWithFrame(painter, frame);
}

void ButtonCell::drawInteriorWithFrame(QPainter& painter, const QRectF& frame) {
    const QRectF imageRect = imageRectForBounds(frame);
    if (!imageRect.isEmpty()) {
        painter.save();
        // The opacity ends with the restore below: the title already takes a disabled colour and
        // would otherwise be faded twice.
        if (!enabled_) painter.setOpacity(0.5);
        // The source rectangle is in the pixmap's real pixels while the target is in layout units,
        // hence size() here and not imageSize().
        painter.drawPixmap(imageRect, image_, QRectF(QPointF(0, 0), image_.size()));
        painter.restore();
    }
    drawTitle(painter, title_, font(), defaultTitleColor(), titleRectForBounds(frame));
}

QRectF ButtonCell::drawTitle(QPainter& painter, const QString& title, const QFont& font, const QColor& color,
                             const QRectF& frame) {
    if (title.isEmpty()) return {};
    painter.save();
    painter.setFont(font);
    painter.setPen(color);
    QRectF used;
    // Aligned to the top because titleRectForBounds has already centred the line vertically. The
    // rectangle returned is the one the text really took up, which can be narrower than the frame.
    painter.drawText(frame, Qt::AlignHCenter | Qt::AlignTop | Qt::TextSingleLine, title, &used);
    painter.restore();
    return used;
}

void ButtonCell::setNeedsDisplay() const {
    // Only schedules a paint, so several changes in a row end in one repaint.
    if (controlView_) controlView_->update();
}

QColor ButtonCell::defaultTitleColor() const {
    const QPalette palette = controlView_ ? controlView_->palette() : QPalette();
    // The colour group follows the cell's flag, not the widget's: a busy button that the screen
    // has disabled still has enabled_ set by CWButton::syncCell and keeps its active colour.
    return palette.color(enabled_ ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText);
}

// ---- CWFixedTitleButtonCell

QRectF CWFixedTitleButtonCell::titleRectForBounds(const QRectF& bounds) const {
    QRectF rect = ButtonCell::titleRectForBounds(bounds);
    // A positive shift moves the title up, and 1.5 is taken off even at shift 0. With a shift of 2
    // a title at y 10 and 16 high goes to y 6.5 and becomes 18 high.
    rect.moveTop(rect.y() - (titleYShift_ + 1.5));
    rect.setHeight(rect.height() + std::abs(titleYShift_));
    rect.moveLeft(rect.x() + titleXShift_);
    // Only a shift to the right widens the rectangle; a shift to the left just moves it.
    if (titleXShift_ > 0) rect.setWidth(rect.width() + titleXShift_);
    if (widthInset_ > 0) {
        // Half the inset on the left and the whole of it off the width keep the title centred: an
        // inset of 8 takes 4 from each side.
        rect.moveLeft(rect.x() + widthInset_ * 0.5);
        rect.setWidth(rect.width() - widthInset_);
    }
    return rect;
}

QRectF CWFixedTitleButtonCell::imageRectForBounds(const QRectF& bounds) const {
    QRectF rect = ButtonCell::imageRectForBounds(bounds);
    if (rect.isEmpty()) return rect;
    // The sign runs opposite to the title's: a positive shift moves the image down.
    rect.moveTop(rect.y() + imageYShift_);
    rect.setHeight(rect.height() + std::abs(imageYShift_));
    rect.moveLeft(rect.x() + imageXShift_);
    if (imageXShift_ > 0) rect.setWidth(rect.width() + imageXShift_);
    return rect;
}

QSizeF CWFixedTitleButtonCell::cellSizeForBounds(const QRectF& bounds) const {
    QSizeF size = ButtonCell::cellSizeForBounds(bounds);
    // Only the inset is added here; the room for the shifts is part of cellSize(), which is what
    // CWButton::sizeHint asks for.
    size.setWidth(size.width() + widthInset_);
    return size;
}

QSizeF CWFixedTitleButtonCell::cellSize() const {
    QSizeF size = ButtonCell::cellSize();
    // Absolute values, as a shift either way needs room. Shifts of -2 for the title and 3 for the
    // image with an inset of 8 make the cell 13 wider.
    size.setWidth(size.width() + std::abs(titleXShift_) + std::abs(imageXShift_) + widthInset_);
    size.setHeight(size.height() + std::abs(titleYShift_) + std::abs(imageYShift_));
    return size;
}

// ---- CWCustomTextColorButtonCell

DynamicColor CWCustomTextColorButtonCell::textColor() const { return textColor_.value_or(SystemColor::black()); }

DynamicColor CWCustomTextColorButtonCell::highlightTextColor() const {
    // An unset pressed colour falls back to the idle one, so a press on a hovered button then
    // shows the idle colour, not the hover colour.
    return highlightTextColor_ ? *highlightTextColor_ : textColor();
}

DynamicColor CWCustomTextColorButtonCell::hoverTextColor() const {
    return hoverTextColor_ ? *hoverTextColor_ : textColor();
}

DynamicColor CWCustomTextColorButtonCell::titleColor() const {
    // Later lines override earlier ones: disabled beats pressed, pressed beats hovered. Without a
    // disabled colour the choice made so far stands.
    DynamicColor color = isHovered() ? hoverTextColor() : textColor();
    if (isHighlighted()) color = highlightTextColor();
    if (!isEnabled() && disabledTextColor_) color = *disabledTextColor_;
    return color;
}

QRectF CWCustomTextColorButtonCell::drawTitle(QPainter& painter, const QString& title, const QFont& font,
                                              const QColor& color, const QRectF& frame) {
    // The colour handed in is the plain cell's palette colour; this class replaces it with its
    // own, resolved for the control at each paint.
    Q_UNUSED(color);
    return CWFixedTitleButtonCell::drawTitle(painter, title, font, titleColor().resolved(controlView()), frame);
}

// ---- CWBevelButtonCell

namespace {

// The colour of the first state that applies (disabled, pressed, hovered, idle), or the idle one
// when that state's colour is unset.
const std::optional<DynamicColor>& pick(bool disabled, bool pressed, bool hovered,
                                        const std::optional<DynamicColor>& disabledColor,
                                        const std::optional<DynamicColor>& pressedColor,
                                        const std::optional<DynamicColor>& hoverColor,
                                        const std::optional<DynamicColor>& idleColor) {
    // The result refers to one of the arguments, so callers must pass colours that outlive its
    // use, as the members passed below do. A temporary optional would leave it dangling.
    const std::optional<DynamicColor>& picked =
        disabled ? disabledColor : pressed ? pressedColor : hovered ? hoverColor : idleColor;
    return picked ? picked : idleColor;
}

}  // namespace

DynamicColor CWBevelButtonCell::fillColor() const {
    const bool disabled = !isEnabled();
    if (isSelected()) {
        const auto& selected = pick(disabled, isHighlighted(), isHovered(), disabledSelectedColor_,
                                    highlightSelectedColor_, hoverSelectedColor_, enabledSelectedColor_);
        // The idle selected colour switches the whole selected set on: while it is unset, selected
        // pressed and hover colours are ignored and the plain ones below apply.
        if (selected && enabledSelectedColor_) return *selected;
    }
    const auto& plain = pick(disabled, isHighlighted(), isHovered(), disabledColor_, highlightColor_, hoverColor_,
                             enabledColor_);
    return plain ? *plain : SystemColor::clear();
}

DynamicColor CWBevelButtonCell::borderColor() const {
    const bool disabled = !isEnabled();
    if (isSelected()) {
        const auto& selected =
            pick(disabled, isHighlighted(), isHovered(), disabledSelectedBorderColor_, highlightSelectedBorderColor_,
                 hoverSelectedBorderColor_, enabledSelectedBorderColor_);
        // The same rule as for the fill, decided separately, so a style can mark selection by its
        // border alone.
        if (selected && enabledSelectedBorderColor_) return *selected;
    }
    const auto& plain = pick(disabled, isHighlighted(), isHovered(), disabledBorderColor_, highlightBorderColor_,
                             hoverBorderColor_, enabledBorderColor_);
    if (plain) return *plain;
    // With no border colour at all the border takes the idle fill, which makes it blend into an
    // idle button.
    return enabledColor_ ? *enabledColor_ : SystemColor::clear();
}

void CWBevelButtonCell::setHovered(bool hovered) {
    // Fill, border and title all depend on hovering, so a real change needs a repaint, while a
    // repeated report of the same state costs none.
    if (hovered == isHovered()) return;
    CWCustomTextColorButtonCell::setHovered(hovered);
    setNeedsDisplay();
}

// Goes past the plain cell's stock bevel, so the bordered flag has no effect on what this class
// paints.
void CWBevelButtonCell::drawWithFrame(QPainter& painter, const QRectF& frame) { drawInteriorWithFrame(painter, frame); }

void CWBevelButtonCell::drawInteriorWithFrame(QPainter& painter, const QRectF& frame) {
    // A pen is centred on its path, so the path moves in by half the line width to keep the border
    // inside the frame: a border of 2 gives an inset of 1 and covers the outer 2 units. The
    // interior is then laid out in the inset rectangle.
    const double inset = borderWidth_ * 0.5;
    const QRectF rect = frame.adjusted(inset, inset, -inset, -inset);
    QPainterPath path;
    path.addRoundedRect(rect, cornerRadius_, cornerRadius_);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(path, fillColor().resolved(controlView()));
    if (borderWidth_ > 0) {
        painter.setPen(QPen(borderColor().resolved(controlView()), borderWidth_));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(path);
    }
    painter.restore();
    CWCustomTextColorButtonCell::drawInteriorWithFrame(painter, rect);
}

void CWBevelButtonCell::setControlButtonType(ButtonType type) {
    // Does nothing while the cell has no control, so a style that sets the button's type must be
    // chosen after the cell is in its button, as makeBevelButton does.
    if (controlView()) controlView()->setButtonType(type);
}

void CWBevelButtonCell::setStyle(std::uint64_t style) {
    // Choosing the current style again changes nothing, so colours adjusted after the first call
    // are kept.
    if (style == style_) return;
    style_ = style;
    switch (style) {
        case 1: setUpBorderedGrayButtonStyle(); break;
        case 2: setUpFilledBlueButtonStyle(); break;
        case 3: setUpBorderlessButtonStyle(); break;
        case 4: setUpFilledRedButtonStyle(); break;
        case 5: setUpBorderWhiteButtonStyle(); break;
        case 6: setUpFilledGrayButtonStyle(); break;
        case 7: setUpBorderlessGrayButtonStyle(); break;
        case 8: setUpTextOnlyButtonCellStyle(); break;
        case 9: setUpBorderlessWhiteWithImage(); break;
        case 10: setUpSelectableCellStyle(); break;
        // A number without a look is still remembered in style_, but the present colours stay.
        default: break;
    }
}

void CWBevelButtonCell::setUpGrayButtonStyleWithBorder(bool border) {
    if (border) {
        borderWidth_ = 1.0;
        enabledBorderColor_ = Color::Button::Action::border();
        disabledBorderColor_ = withAlpha(Color::Button::Action::border(), 0.5);
    }
    // Idle and disabled buttons have no fill of their own; the background appears only on hover
    // and press.
    enabledColor_ = SystemColor::clear();
    disabledColor_ = SystemColor::clear();
    setTextColor(Color::Button::Action::text());
    // Same as the idle text, so a press is shown by the fill alone and a hover text colour does
    // not come into it.
    setHighlightTextColor(Color::Button::Action::text());
    setDisabledTextColor(withAlpha(Color::Button::Action::text(), 0.5));
    highlightColor_ = Color::Button::Action::highlight();
    hoverColor_ = Color::Button::Action::hover();
    cornerRadius_ = 6.0;
}

void CWBevelButtonCell::setUpBorderedGrayButtonStyle() { setUpGrayButtonStyleWithBorder(true); }

void CWBevelButtonCell::setUpFilledBlueButtonStyle() {
    enabledColor_ = Color::Button::Primary::fill();
    disabledColor_ = withAlpha(Color::Button::Primary::fill(), 0.5);
    highlightColor_ = Color::Button::Primary::highlight();
    hoverColor_ = Color::Button::Primary::hover();
    setTextColor(Color::Button::Primary::text());
    setHighlightTextColor(Color::Button::Primary::text());
    setDisabledTextColor(withAlpha(Color::Button::Primary::text(), 0.5));
    // Zero width skips the outline and the inset, so the fill reaches the edge of the frame.
    borderWidth_ = 0;
    cornerRadius_ = 6.0;
    setBordered(false);
    setControlButtonType(ButtonType::momentaryChange);
}

void CWBevelButtonCell::setUpBorderlessButtonStyle() { setUpGrayButtonStyleWithBorder(false); }

void CWBevelButtonCell::setUpFilledRedButtonStyle() {
    enabledColor_ = Color::Button::DisabledAntiTracking::fill();
    disabledColor_ = withAlpha(Color::Button::DisabledAntiTracking::fill(), 0.5);
    highlightColor_ = Color::Button::DisabledAntiTracking::highlight();
    hoverColor_ = Color::Button::DisabledAntiTracking::hover();
    setTextColor(Color::Button::DisabledAntiTracking::text());
    setDisabledTextColor(withAlpha(Color::Button::DisabledAntiTracking::text(), 0.5));
    borderWidth_ = 0;
    cornerRadius_ = 6.0;
    setBordered(false);
    setControlButtonType(ButtonType::momentaryChange);
}

void CWBevelButtonCell::setUpBorderWhiteButtonStyle() {
    setUpBorderedGrayButtonStyle();
    // Must follow the call above, which sets both fills to clear. The hover and pressed fills stay
    // those of the gray style.
    enabledColor_ = SystemColor::white();
    disabledColor_ = SystemColor::white();
}

void CWBevelButtonCell::setUpFilledGrayButtonStyle() {
    enabledColor_ = Color::Button::Support::fill();
    disabledColor_ = withAlpha(Color::Button::Support::fill(), 0.5);
    highlightColor_ = Color::Button::Support::highlight();
    hoverColor_ = Color::Button::Support::hover();
    setTextColor(Color::Button::Support::text());
    setDisabledTextColor(withAlpha(Color::Button::Support::text(), 0.5));
    borderWidth_ = 0;
    cornerRadius_ = 6.0;
    setBordered(false);
    setControlButtonType(ButtonType::momentaryChange);
}

void CWBevelButtonCell::setUpBorderlessGrayButtonStyle() { setUpGrayButtonStyleWithBorder(false); }

void CWBevelButtonCell::setUpTextOnlyButtonCellStyle() {
    enabledColor_ = SystemColor::clear();
    disabledColor_ = SystemColor::clear();
    highlightColor_ = SystemColor::clear();
    // With every fill clear, the text colours below are the only sign of hovering and pressing.
    hoverColor_ = SystemColor::clear();
    setTextColor(Color::Button::TextOnly::enabledText());
    setHighlightTextColor(Color::Button::TextOnly::highlightText());
    setDisabledTextColor(withAlpha(Color::Button::Support::text(), 0.5));
    setHoverTextColor(Color::Button::TextOnly::hoverText());
}

void CWBevelButtonCell::setUpBorderlessWhiteWithImage() {
    enabledColor_ = Color::Button::OnboardingReplayButton::fill();
    disabledColor_ = withAlpha(Color::Button::OnboardingReplayButton::fill(), 0.5);
    highlightColor_ = Color::Button::OnboardingReplayButton::highlight();
    hoverColor_ = Color::Button::OnboardingReplayButton::hover();
    setTextColor(Color::Button::OnboardingReplayButton::text());
    setDisabledTextColor(withAlpha(Color::Button::OnboardingReplayButton::text(), 0.5));
    borderWidth_ = 0;
    // At a height of 50 this radius makes the ends half circles. Qt limits a radius to half the
    // side, so lower buttons curve over their full height.
    cornerRadius_ = 25.0;
    setBordered(false);
}

void CWBevelButtonCell::setUpSelectableCellStyle() {
    enabledColor_ = Color::Button::Selectable::fill();
    highlightColor_ = Color::Button::Selectable::highlight();
    hoverColor_ = Color::Button::Selectable::hover();
    setTextColor(Color::Button::Selectable::text());
    // No idle selected fill is set here, so by the rule in fillColor() these two count only once
    // one is given; the plain colours set above have the same values.
    highlightSelectedColor_ = Color::Button::Selectable::highlight();
    hoverSelectedColor_ = Color::Button::Selectable::hover();
    // The idle border has the colour of the fill and so does not show, yet its width is reserved:
    // selecting the button changes only the colour and moves nothing.
    enabledBorderColor_ = Color::Button::Selectable::fill();
    enabledSelectedBorderColor_ = Color::Button::Selectable::selectedBorder();
    highlightBorderColor_ = Color::Button::Selectable::selectedBorder();
    hoverBorderColor_ = Color::Button::Selectable::hover();
    borderWidth_ = 2.0;
    cornerRadius_ = 6.0;
    setBordered(true);
}

// ---- CWTabButtonCell

class UnderlineView final : public QWidget {
public:
    // A thin strip filled with one colour, laid over the button as a child widget. It lets the
    // mouse through, since otherwise a click on the strip would not reach the button.
    explicit UnderlineView(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TransparentForMouseEvents); }
    void setFillColor(const QColor& color) {
        // CWTabButtonCell sets the colour during each paint of the button. An update() for an
        // unchanged colour would schedule another paint from within painting, again and again.
        if (color == color_) return;
        color_ = color;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), color_);
    }

private:
    QColor color_;
};

CWTabButtonCell::~CWTabButtonCell() {
    // The line is a child of the control, not of the cell, so it would stay on the button when
    // setCell replaces this cell.
    if (bottomLine_) bottomLine_->deleteLater();
}

QWidget* CWTabButtonCell::bottomLine() const { return bottomLine_.data(); }

std::optional<DynamicColor> CWTabButtonCell::foregroundColor() const {
    // There is no fallback from the pressed colour to the idle one; an empty result tells
    // drawTitle to use the plain cell's colour.
    return isHighlighted() ? highlightTextColor_ : textColor_;
}

void CWTabButtonCell::setStyle(std::uint64_t style) {
    if (style == style_) return;
    style_ = style;
    // Only style 1 has a look; other numbers are just remembered.
    if (style != 1) return;
    setBordered(false);
    setBezelStyle(2);
    // This type is not checkable, so CWButton::nextCheckState leaves the state alone on a click,
    // and whoever owns the tab turns it on and off through setState.
    if (controlView()) controlView()->setButtonType(ButtonType::momentaryChange);
    highlightTextColor_ = withAlpha(Color::Text::primary(), 0.5);
    textColor_ = Color::Text::primary();
    // Read only when the state changes, so the style has to be set before the tab is turned on for
    // the line to appear.
    underlineEnabled_ = true;
}

void CWTabButtonCell::setState(CellState state) {
    if (state == this->state()) return;
    // The state is stored first because animateUnderline decides by state() whether to add or
    // remove the line.
    CWFixedTitleButtonCell::setState(state);
    animateUnderline();
}

void CWTabButtonCell::animateUnderline() {
    if (state() == CellState::on && underlineEnabled_) {
        // A line already in place is kept, so its growth does not start over.
        if (bottomLine_ && bottomLine_->parentWidget()) return;
        QWidget* control = controlView();
        if (!control) return;  // the line lives in the control view
        // The size is read once, at this moment, so the control should already be laid out. For
        // 100 by 30 the line grows from x 49, width 2 to x 0, width 100, staying at y 28.
        const int w = control->width();
        const int h = control->height();
        auto* line = new UnderlineView(control);  // owned by the control view
        line->setGeometry(QRect(w / 2 - 1, h - 2, 2, 2));
        if (const auto color = foregroundColor()) line->setFillColor(color->resolved(control));
        line->show();
        bottomLine_ = line;
        // The animation is a child of the line, so removing the line in mid-growth ends it too and
        // it cannot touch a deleted widget.
        auto* grow = new QPropertyAnimation(line, "geometry", line);
        grow->setDuration(kUnderlineAnimationMs);
        grow->setStartValue(line->geometry());
        grow->setEndValue(QRect(0, h - 2, w, 2));
        grow->start(QAbstractAnimation::DeleteWhenStopped);
        return;
    }
    if (bottomLine_) {
        // Hidden at once because deleteLater waits for the event loop; clearing the pointer lets
        // the next switch to on create a new line.
        bottomLine_->hide();
        bottomLine_->deleteLater();
        bottomLine_ = nullptr;
    }
}

void CWTabButtonCell::drawInteriorWithFrame(QPainter& painter, const QRectF& frame) {
    CWFixedTitleButtonCell::drawInteriorWithFrame(painter, frame);
    if (bottomLine_) {
        // Repeated at each paint so that the line follows the title through presses and palette
        // changes.
        if (const auto color = foregroundColor()) bottomLine_->setFillColor(color->resolved(controlView()));
    }
}

QRectF CWTabButtonCell::drawTitle(QPainter& painter, const QString& title, const QFont& font, const QColor& color,
                                  const QRectF& frame) {
    Q_UNUSED(font);
    // Tests for null, not for empty: an original title set to an empty but non-null string
    // replaces the title, and nothing is drawn.
    const QString text = originalTitle_.isNull() ? title : originalTitle_;
    // Without a text colour the title takes the colour a plain cell would give it.
    const auto foreground = foregroundColor();
    return CWFixedTitleButtonCell::drawTitle(painter, text, this->font(),
                                             foreground ? foreground->resolved(controlView()) : color, frame);
}

}  // namespace app
