#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QPointer>

#include <cstdint>
#include <optional>

#include "app/ui/controls/palette.h"

#include <QAction>
#include <QMenu>
#include <QKeySequence>
#include <QToolButton>

namespace app {

// The text field look of the sign-in, card, e-mail and preference screens: a rounded, filled box
// with a thin border that doubles in width while the field is edited or shows an error, and the
// text placed from fixed margins. A screen shows a validation error with setAccentuated(true);
// the field clears it as soon as the user types. Text colours come from the widget palette. A
// field is greyed (disabled) only while its request runs: it keeps what was typed in it strong
// (greyedFieldTextColor), unlike a placeholder, on its greyed fill, where the palette's other
// disabled text is faint.
// Main thread only.
class CWTextField : public QLineEdit {
    Q_OBJECT

public:
    explicit CWTextField(QWidget* parent = nullptr);

    // The text area of a field whose control is controlHeight high: from the inherited text
    // rectangle, y becomes (controlHeight - sampleHeight + 4) / 2, x moves 10 right and the width
    // loses trailingMargin + 20; the height stays. sampleHeight is the height of one line of text
    // in the field's font.
    static QRectF drawingRectForBounds(const QRectF& inherited, double controlHeight, double sampleHeight,
                                       double trailingMargin);
    // That rectangle for this field.
    QRectF textRect() const;

    // Border for the current state: defaultBorderColor, focusBorderColor while in focus,
    // accentuatedBorderColor while accentuated (over focus), defaultBorderColor at half alpha while
    // disabled (over both). An accentuated field in focus draws a second ring of its border
    // colour inside the border, so that the keyboard shows on it too.
    DynamicColor borderColor() const;

    bool isInFocus() const { return inFocus_; }
    // Stored only; no redraw of its own.
    void setInFocus(bool inFocus) { inFocus_ = inFocus; }
    double cornerRadius() const { return cornerRadius_; }
    void setCornerRadius(double radius);
    // No border when 0 or less.
    double borderWidth() const { return borderWidth_; }
    void setBorderWidth(double width);
    bool isAccentuated() const { return accentuated_; }
    // Stores and redraws when the value changes.
    void setAccentuated(bool accentuated);

    // Unset: the system white.
    DynamicColor fillColor() const;
    void setFillColor(std::optional<DynamicColor> color);
    // Unset: fillColor().
    DynamicColor disabledFillColor() const;
    void setDisabledFillColor(std::optional<DynamicColor> color);
    // Unset: defaultBorderColor().
    DynamicColor focusBorderColor() const;
    void setFocusBorderColor(std::optional<DynamicColor> color);
    // Unset: fillColor().
    DynamicColor defaultBorderColor() const;
    void setDefaultBorderColor(std::optional<DynamicColor> color);
    // Unset: defaultBorderColor().
    DynamicColor accentuatedBorderColor() const;
    void setAccentuatedBorderColor(std::optional<DynamicColor> color);

    // Room kept free at the right of the text.
    double trallingMargin() const { return trallingMargin_; }
    void setTrallingMargin(double margin);

    std::uint64_t style() const { return style_; }
    // Stores a changed number; 1 applies setUpCorvaneDefaultStyle().
    void setStyle(std::uint64_t style);
    // The palette's text-field colours, border 1, corner radius 6.
    void setUpCorvaneDefaultStyle();

    // Makes the field one that holds a secret (a password, the security key, card data, a
    // one-time code): what is selected of it is kept off the X11 selection (PRIMARY), and Copy,
    // Cut and Delete to end of line, from the keys and from the context menu, copy only through
    // ui::copySecretToClipboard, with the clipboard's secret mark (a text shown as bullets is not
    // copied at all); nothing is dragged out of it, and the input method is told to keep nothing
    // of it (ui::keepFromInputMethod). It stays so: the field's undo history may hold the secret
    // after its text changed. Every field that shows such a text is made with this.
    void markAsSecret();
    bool holdsSecret() const { return holdsSecret_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    // Adds the field's own items to the context menu of a field that holds a secret.
    virtual void addContextMenuItems(QMenu* menu) { (void)menu; }
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void userEdited();
    void updateTextMargins();
    void keepGreyedTextStrong();

    bool inFocus_ = false;
    bool editing_ = false;  // the user changed the text since the field took the focus
    double cornerRadius_ = 0;
    double borderWidth_ = 0;
    bool accentuated_ = false;
    std::optional<DynamicColor> fillColor_;
    std::optional<DynamicColor> disabledFillColor_;
    std::optional<DynamicColor> focusBorderColor_;
    std::optional<DynamicColor> defaultBorderColor_;
    std::optional<DynamicColor> accentuatedBorderColor_;
    double trallingMargin_ = 0;
    std::uint64_t style_ = 0;
    bool holdsSecret_ = false;
};

// The password field: a 32-wide eye button at its right edge switches between bullets and the
// plain text, keeping the text and putting the caret at its end. The button is made, and the
// trailing margin set to the field's height, the first time the field is shown. As in the
// desktop's own password entries the eye is no Tab stop (Tab goes from one field to the next, the
// way sign-up forms are filled) and never takes the keyboard; the keyboard reveals the password
// with Ctrl+H in the field or with the field's context menu, whose item does what the eye does.
// The eye and the item are named for what they do ("Show password", "Hide password"), and the
// eye's tool tip and accessible description name the shortcut.
// The field holds a secret (CWTextField::markAsSecret): a shown password is copied only with the
// clipboard's secret mark and never reaches the X11 selection (PRIMARY).
class CWSecureTextField : public CWTextField {
    Q_OBJECT

public:
    explicit CWSecureTextField(QWidget* parent = nullptr);

    static constexpr int kEyeButtonWidth = 32;
    // The reveal shortcut, taken while the field has the keyboard.
    static QKeySequence revealShortcut();

    QToolButton* eyeButton() const { return eyeButton_; }
    // The reveal item of the context menu, also the holder of the shortcut.
    QAction* revealAction() const { return revealAction_; }
    // True while the plain text is shown.
    bool isEchosBullets() const { return echosBullets_; }
    // A change swaps the echo mode and the eye image and focuses the field (unless the eye has the
    // keyboard), caret at the end.
    void setEchosBullets(bool echosBullets);
    // The eye button's action.
    void switchBullets();

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void addContextMenuItems(QMenu* menu) override;

private:
    void createEyeButton();
    void echoBullets(bool plainText);
    void updateEyeImage();

    QPointer<QToolButton> eyeButton_;
    QAction* revealAction_ = nullptr;  // child
    bool echosBullets_ = false;
};

// A label with the pointing-hand cursor over all of it, for link-like texts.
class CWPointingHandTextField : public QLabel {
    Q_OBJECT

public:
    explicit CWPointingHandTextField(QWidget* parent = nullptr);
};

}  // namespace app
