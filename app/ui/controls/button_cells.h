#pragma once

#include <QFont>
#include <QPixmap>
#include <QPointer>
#include <QRectF>
#include <QString>

#include <cstdint>
#include <optional>

#include "app/ui/controls/palette.h"

class QPainter;
class QWidget;

namespace app {

class CWButton;

// A button's state: on and mixed count as selected.
enum class CellState { mixed = -1, off = 0, on = 1 };

// What a click does to a button's state. The values are AppKit's button types.
enum class ButtonType {
    momentaryPushIn = 0,
    pushOnPushOff = 1,
    toggle = 2,
    switchButton = 3,
    radio = 4,
    momentaryChange = 5,
    onOff = 6,
    momentaryLight = 7,
};

// The drawing and geometry of a button, kept apart from the widget (CWButton) so that a layout
// can give any button one of the looks below. Geometry is in the button's coordinates, y
// growing downward. Main thread only.
//
// The plain cell: an optional image left of the title, the two centred together; the title in
// the cell's font and the control's button-text colour, centred in its rectangle and drawn from
// its top; a bordered cell draws the style's push-button panel behind them.
class ButtonCell {
public:
    ButtonCell() = default;
    virtual ~ButtonCell() = default;
    ButtonCell(const ButtonCell&) = delete;
    ButtonCell& operator=(const ButtonCell&) = delete;

    // The button that draws this cell; null while the cell stands alone.
    CWButton* controlView() const { return controlView_; }
    void setControlView(CWButton* control) { controlView_ = control; }

    const QString& title() const { return title_; }
    void setTitle(const QString& title) { title_ = title; }
    const QPixmap& image() const { return image_; }
    void setImage(const QPixmap& image) { image_ = image; }
    QFont font() const;  // the control's font until one is set
    void setFont(const QFont& font) { font_ = font; }

    CellState state() const { return state_; }
    virtual void setState(CellState state) { state_ = state; }
    // A click on a toggling button: off becomes on, anything else off.
    virtual void setNextState();
    bool isSelected() const { return state_ != CellState::off; }
    // Pressed.
    bool isHighlighted() const { return highlighted_; }
    void setHighlighted(bool highlighted) { highlighted_ = highlighted; }
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool enabled) { enabled_ = enabled; }
    bool isBordered() const { return bordered_; }
    void setBordered(bool bordered) { bordered_ = bordered; }
    int bezelStyle() const { return bezelStyle_; }
    void setBezelStyle(int style) { bezelStyle_ = style; }

    virtual QRectF titleRectForBounds(const QRectF& bounds) const;
    virtual QRectF imageRectForBounds(const QRectF& bounds) const;
    virtual QSizeF cellSizeForBounds(const QRectF& bounds) const;
    virtual QSizeF cellSize() const;

    // The panel when bordered, then the interior.
    virtual void drawWithFrame(QPainter& painter, const QRectF& frame);
    // Image and title within frame.
    virtual void drawInteriorWithFrame(QPainter& painter, const QRectF& frame);
    // Draws title in font and color, centred across frame and from its top; returns the
    // rectangle the text took. An empty title draws nothing.
    virtual QRectF drawTitle(QPainter& painter, const QString& title, const QFont& font, const QColor& color,
                             const QRectF& frame);

protected:
    // Asks the control view, if any, to draw again.
    void setNeedsDisplay() const;
    // The colour a plain cell gives its title.
    QColor defaultTitleColor() const;

private:
    QSizeF titleSize() const;
    QSizeF imageSize() const;

    CWButton* controlView_ = nullptr;
    QString title_;
    QPixmap image_;
    std::optional<QFont> font_;
    CellState state_ = CellState::off;
    bool highlighted_ = false;
    bool enabled_ = true;
    bool bordered_ = false;
    int bezelStyle_ = 0;
};

// Moves the title and the image by fixed amounts and widens the cell.
class CWFixedTitleButtonCell : public ButtonCell {
public:
    double titleXShift() const { return titleXShift_; }
    void setTitleXShift(double shift) { titleXShift_ = shift; }
    // Positive values move the title up (and the image down).
    double titleYShift() const { return titleYShift_; }
    void setTitleYShift(double shift) { titleYShift_ = shift; }
    double imageXShift() const { return imageXShift_; }
    void setImageXShift(double shift) { imageXShift_ = shift; }
    double imageYShift() const { return imageYShift_; }
    void setImageYShift(double shift) { imageYShift_ = shift; }
    double widthInset() const { return widthInset_; }
    void setWidthInset(double inset) { widthInset_ = inset; }

    // The title always sits 1.5 above the plain cell's place: y -= titleYShift + 1.5, height +=
    // |titleYShift|, x += titleXShift (and width += titleXShift when positive); a positive
    // widthInset centres it in a rectangle narrower by that much.
    QRectF titleRectForBounds(const QRectF& bounds) const override;
    // y += imageYShift, height += |imageYShift|, x += imageXShift (width += it when positive).
    QRectF imageRectForBounds(const QRectF& bounds) const override;
    QSizeF cellSizeForBounds(const QRectF& bounds) const override;
    QSizeF cellSize() const override;

private:
    double titleXShift_ = 0;
    double titleYShift_ = 0;
    double imageXShift_ = 0;
    double imageYShift_ = 0;
    double widthInset_ = 0;
};

// Draws its title in a colour chosen from its state.
class CWCustomTextColorButtonCell : public CWFixedTitleButtonCell {
public:
    // Unset: the system black.
    DynamicColor textColor() const;
    void setTextColor(std::optional<DynamicColor> color) { textColor_ = std::move(color); }
    // Unset: textColor().
    DynamicColor highlightTextColor() const;
    void setHighlightTextColor(std::optional<DynamicColor> color) { highlightTextColor_ = std::move(color); }
    // Unset: nothing.
    const std::optional<DynamicColor>& disabledTextColor() const { return disabledTextColor_; }
    void setDisabledTextColor(std::optional<DynamicColor> color) { disabledTextColor_ = std::move(color); }
    // Unset: textColor().
    DynamicColor hoverTextColor() const;
    void setHoverTextColor(std::optional<DynamicColor> color) { hoverTextColor_ = std::move(color); }

    virtual bool isHovered() const { return hovered_; }
    // Stores the flag only.
    virtual void setHovered(bool hovered) { hovered_ = hovered; }

    // hoverTextColor when hovered, else textColor; then highlightTextColor while pressed; then
    // disabledTextColor (when set) while disabled.
    DynamicColor titleColor() const;

    QRectF drawTitle(QPainter& painter, const QString& title, const QFont& font, const QColor& color,
                     const QRectF& frame) override;

private:
    std::optional<DynamicColor> textColor_;
    std::optional<DynamicColor> highlightTextColor_;
    std::optional<DynamicColor> disabledTextColor_;
    std::optional<DynamicColor> hoverTextColor_;
    bool hovered_ = false;
};

// A cell that shows a hover state; the hover button (CWHoverButton) feeds it.
class CWHoverButtonCell {
public:
    virtual ~CWHoverButtonCell() = default;
    virtual bool isHovered() const = 0;
    virtual void setHovered(bool hovered) = 0;
    virtual const std::optional<DynamicColor>& hoverColor() const = 0;
    virtual void setHoverColor(std::optional<DynamicColor> color) = 0;
    virtual const std::optional<DynamicColor>& hoverBorderColor() const = 0;
    virtual void setHoverBorderColor(std::optional<DynamicColor> color) = 0;
};

// A rounded background and border whose colours follow the state (normal, hovered, pressed,
// disabled; each also when selected), with ten ready-made looks chosen by setStyle().
class CWBevelButtonCell : public CWCustomTextColorButtonCell, public CWHoverButtonCell {
public:
    // Background for the current state. When selected: disabled, pressed, hovered or idle picks
    // its selected colour (disabled first), falling back to enabledSelectedColor; when that is
    // unset too, the same walk over the plain colours, ending in enabledColor, then clear.
    DynamicColor fillColor() const;
    // The same walk over the border colours, ending in enabledBorderColor, enabledColor, clear.
    DynamicColor borderColor() const;

    const std::optional<DynamicColor>& enabledColor() const { return enabledColor_; }
    void setEnabledColor(std::optional<DynamicColor> color) { enabledColor_ = std::move(color); }
    const std::optional<DynamicColor>& enabledSelectedColor() const { return enabledSelectedColor_; }
    void setEnabledSelectedColor(std::optional<DynamicColor> color) { enabledSelectedColor_ = std::move(color); }
    const std::optional<DynamicColor>& disabledColor() const { return disabledColor_; }
    void setDisabledColor(std::optional<DynamicColor> color) { disabledColor_ = std::move(color); }
    const std::optional<DynamicColor>& disabledSelectedColor() const { return disabledSelectedColor_; }
    void setDisabledSelectedColor(std::optional<DynamicColor> color) { disabledSelectedColor_ = std::move(color); }
    const std::optional<DynamicColor>& highlightColor() const { return highlightColor_; }
    void setHighlightColor(std::optional<DynamicColor> color) { highlightColor_ = std::move(color); }
    const std::optional<DynamicColor>& highlightSelectedColor() const { return highlightSelectedColor_; }
    void setHighlightSelectedColor(std::optional<DynamicColor> color) { highlightSelectedColor_ = std::move(color); }
    const std::optional<DynamicColor>& hoverSelectedColor() const { return hoverSelectedColor_; }
    void setHoverSelectedColor(std::optional<DynamicColor> color) { hoverSelectedColor_ = std::move(color); }
    const std::optional<DynamicColor>& enabledBorderColor() const { return enabledBorderColor_; }
    void setEnabledBorderColor(std::optional<DynamicColor> color) { enabledBorderColor_ = std::move(color); }
    const std::optional<DynamicColor>& enabledSelectedBorderColor() const { return enabledSelectedBorderColor_; }
    void setEnabledSelectedBorderColor(std::optional<DynamicColor> color) { enabledSelectedBorderColor_ = std::move(color); }
    const std::optional<DynamicColor>& disabledBorderColor() const { return disabledBorderColor_; }
    void setDisabledBorderColor(std::optional<DynamicColor> color) { disabledBorderColor_ = std::move(color); }
    const std::optional<DynamicColor>& disabledSelectedBorderColor() const { return disabledSelectedBorderColor_; }
    void setDisabledSelectedBorderColor(std::optional<DynamicColor> color) { disabledSelectedBorderColor_ = std::move(color); }
    const std::optional<DynamicColor>& highlightBorderColor() const { return highlightBorderColor_; }
    void setHighlightBorderColor(std::optional<DynamicColor> color) { highlightBorderColor_ = std::move(color); }
    const std::optional<DynamicColor>& highlightSelectedBorderColor() const { return highlightSelectedBorderColor_; }
    void setHighlightSelectedBorderColor(std::optional<DynamicColor> color) { highlightSelectedBorderColor_ = std::move(color); }
    const std::optional<DynamicColor>& hoverSelectedBorderColor() const { return hoverSelectedBorderColor_; }
    void setHoverSelectedBorderColor(std::optional<DynamicColor> color) { hoverSelectedBorderColor_ = std::move(color); }
    const std::optional<DynamicColor>& hoverColor() const override { return hoverColor_; }
    void setHoverColor(std::optional<DynamicColor> color) override { hoverColor_ = std::move(color); }
    const std::optional<DynamicColor>& hoverBorderColor() const override { return hoverBorderColor_; }
    void setHoverBorderColor(std::optional<DynamicColor> color) override { hoverBorderColor_ = std::move(color); }

    double cornerRadius() const { return cornerRadius_; }
    void setCornerRadius(double radius) { cornerRadius_ = radius; }
    // No border is drawn when 0 or less.
    double borderWidth() const { return borderWidth_; }
    void setBorderWidth(double width) { borderWidth_ = width; }

    // The last style number applied (0: none).
    std::uint64_t style() const { return style_; }
    // Applies look 1 to 10 when the number differs from style(); other numbers are only stored,
    // and the current number again does nothing.
    void setStyle(std::uint64_t style);

    void setUpBorderedGrayButtonStyle();    // 1
    void setUpFilledBlueButtonStyle();      // 2
    void setUpBorderlessButtonStyle();      // 3
    void setUpFilledRedButtonStyle();       // 4
    void setUpBorderWhiteButtonStyle();     // 5
    void setUpFilledGrayButtonStyle();      // 6
    void setUpBorderlessGrayButtonStyle();  // 7
    void setUpTextOnlyButtonCellStyle();    // 8
    void setUpBorderlessWhiteWithImage();   // 9
    void setUpSelectableCellStyle();        // 10
    void setUpGrayButtonStyleWithBorder(bool border);

    bool isHovered() const override { return CWCustomTextColorButtonCell::isHovered(); }
    // Stores a changed flag and redraws the control; an equal value does nothing.
    void setHovered(bool hovered) override;

    // Draws no panel of the style: the interior paints its own background.
    void drawWithFrame(QPainter& painter, const QRectF& frame) override;
    // Background and border in the frame inset by borderWidth / 2, then image and title there.
    void drawInteriorWithFrame(QPainter& painter, const QRectF& frame) override;

private:
    // Sets the control view's button type, when there is a control view.
    void setControlButtonType(ButtonType type);

    std::optional<DynamicColor> enabledColor_;
    std::optional<DynamicColor> enabledSelectedColor_;
    std::optional<DynamicColor> disabledColor_;
    std::optional<DynamicColor> disabledSelectedColor_;
    std::optional<DynamicColor> highlightColor_;
    std::optional<DynamicColor> highlightSelectedColor_;
    std::optional<DynamicColor> hoverColor_;
    std::optional<DynamicColor> hoverSelectedColor_;
    std::optional<DynamicColor> enabledBorderColor_;
    std::optional<DynamicColor> enabledSelectedBorderColor_;
    std::optional<DynamicColor> disabledBorderColor_;
    std::optional<DynamicColor> disabledSelectedBorderColor_;
    std::optional<DynamicColor> highlightBorderColor_;
    std::optional<DynamicColor> highlightSelectedBorderColor_;
    std::optional<DynamicColor> hoverBorderColor_;
    std::optional<DynamicColor> hoverSelectedBorderColor_;
    double cornerRadius_ = 0;
    double borderWidth_ = 0;
    std::uint64_t style_ = 0;
};

// The line under a selected tab.
class UnderlineView;

// A tab-strip button: its title in a state colour and a 2-high underline that grows from the
// centre in 0.2 s when the tab becomes selected. Clicking never changes its state; screens set it.
class CWTabButtonCell : public CWFixedTitleButtonCell {
public:
    ~CWTabButtonCell() override;

    static constexpr int kUnderlineAnimationMs = 200;

    // highlightTextColor while pressed, else textColor; nothing when that is unset.
    std::optional<DynamicColor> foregroundColor() const;
    const std::optional<DynamicColor>& textColor() const { return textColor_; }
    void setTextColor(std::optional<DynamicColor> color) { textColor_ = std::move(color); }
    const std::optional<DynamicColor>& highlightTextColor() const { return highlightTextColor_; }
    void setHighlightTextColor(std::optional<DynamicColor> color) { highlightTextColor_ = std::move(color); }
    // Drawn instead of the title when set.
    const QString& originalTitle() const { return originalTitle_; }
    void setOriginalTitle(const QString& title) { originalTitle_ = title; }
    bool isUnderlineEnabled() const { return underlineEnabled_; }
    void setUnderlineEnabled(bool enabled) { underlineEnabled_ = enabled; }
    // The underline while it exists (a child of the control view).
    QWidget* bottomLine() const;

    std::uint64_t style() const { return style_; }
    // 1: borderless, square bezel, momentary-change button, textPrimary titles (half alpha while
    // pressed), underline on. Other numbers are only stored.
    void setStyle(std::uint64_t style);

    // A changed state is stored and the underline shown or removed.
    void setState(CellState state) override;
    void setNextState() override {}
    // On and underlined: a new 2 x 2 line at the middle of the bottom edge grows to the full
    // width over 0.2 s, unless one is shown already. Otherwise the line is removed.
    void animateUnderline();

    void drawInteriorWithFrame(QPainter& painter, const QRectF& frame) override;
    QRectF drawTitle(QPainter& painter, const QString& title, const QFont& font, const QColor& color,
                     const QRectF& frame) override;

private:
    QPointer<UnderlineView> bottomLine_;
    std::optional<DynamicColor> textColor_;
    std::optional<DynamicColor> highlightTextColor_;
    QString originalTitle_;
    bool underlineEnabled_ = false;
    std::uint64_t style_ = 0;
};

}  // namespace app
