#include "app/ui/controls/text_fields.h"

#include <QEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QContextMenuEvent>
#include <QMenu>
#include <QStyleOptionFrame>
#include <QToolButton>

#include <cmath>

#include "app/ui/clipboard.h"
#include "app/ui/controls/images.h"

namespace app {

namespace {

// QLineEdit draws its line this far inside the text rectangle it is given.
constexpr int kLineEditHorizontalMargin = 2;
constexpr int kLineEditVerticalMargin = 1;

}  // namespace

CWTextField::CWTextField(QWidget* parent) : QLineEdit(parent) {
    setFrame(false);
    setAttribute(Qt::WA_MacShowFocusRect, false);
    // The line edit's own panel would cover the box drawn here.
    QPalette transparentBase = palette();
    transparentBase.setColor(QPalette::Base, Qt::transparent);
    setPalette(transparentBase);
    keepGreyedTextStrong();
    // The box is drawn here; the line edit draws only the text, from the top of its rectangle.
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    connect(this, &QLineEdit::textEdited, this, &CWTextField::userEdited);
    updateTextMargins();
}

void CWTextField::keepGreyedTextStrong() {
    // Set on the field's own palette, in the appearance it inherits; again when that changes.
    const QColor strong = greyedFieldTextColor(appearanceOf(this));
    if (palette().color(QPalette::Disabled, QPalette::Text) == strong) return;
    QPalette own = palette();
    own.setColor(QPalette::Disabled, QPalette::Text, strong);
    setPalette(own);
}

QRectF CWTextField::drawingRectForBounds(const QRectF& inherited, double controlHeight, double sampleHeight,
                                         double trailingMargin) {
    QRectF rect = inherited;
    rect.moveTop((controlHeight - sampleHeight + 4.0) * 0.5);
    rect.moveLeft(rect.x() + 10.0);
    rect.setWidth(rect.width() - (trailingMargin + 20.0));
    return rect;
}

QRectF CWTextField::textRect() const {
    return drawingRectForBounds(QRectF(rect()), height(), QFontMetricsF(font()).height(), trallingMargin_);
}

void CWTextField::updateTextMargins() {
    QStyleOptionFrame option;
    initStyleOption(&option);
    const QRect contents = QLineEdit::style()->subElementRect(QStyle::SE_LineEditContents, &option, this);
    const QRectF wanted = textRect();
    const int left = qRound(wanted.x()) - contents.x() - kLineEditHorizontalMargin;
    const int top = qRound(wanted.y()) - contents.y() - kLineEditVerticalMargin;
    const int right = contents.x() + contents.width() - qRound(wanted.x() + wanted.width()) - kLineEditHorizontalMargin;
    setTextMargins(std::max(0, left), std::max(0, top), std::max(0, right), 0);
}

DynamicColor CWTextField::borderColor() const {
    DynamicColor color = defaultBorderColor();
    if (inFocus_) color = focusBorderColor();
    if (accentuated_) color = accentuatedBorderColor();
    if (!isEnabled()) color = defaultBorderColor().withAlpha(0.5);
    return color;
}

void CWTextField::setCornerRadius(double radius) {
    cornerRadius_ = radius;
    update();
}

void CWTextField::setBorderWidth(double width) {
    borderWidth_ = width;
    update();
}

void CWTextField::setAccentuated(bool accentuated) {
    if (accentuated == accentuated_) return;
    accentuated_ = accentuated;
    update();
}

DynamicColor CWTextField::fillColor() const { return fillColor_.value_or(SystemColor::white()); }
void CWTextField::setFillColor(std::optional<DynamicColor> color) {
    fillColor_ = std::move(color);
    update();
}

DynamicColor CWTextField::disabledFillColor() const { return disabledFillColor_ ? *disabledFillColor_ : fillColor(); }
void CWTextField::setDisabledFillColor(std::optional<DynamicColor> color) {
    disabledFillColor_ = std::move(color);
    update();
}

DynamicColor CWTextField::focusBorderColor() const {
    return focusBorderColor_ ? *focusBorderColor_ : defaultBorderColor();
}
void CWTextField::setFocusBorderColor(std::optional<DynamicColor> color) {
    focusBorderColor_ = std::move(color);
    update();
}

DynamicColor CWTextField::defaultBorderColor() const {
    return defaultBorderColor_ ? *defaultBorderColor_ : fillColor();
}
void CWTextField::setDefaultBorderColor(std::optional<DynamicColor> color) {
    defaultBorderColor_ = std::move(color);
    update();
}

DynamicColor CWTextField::accentuatedBorderColor() const {
    return accentuatedBorderColor_ ? *accentuatedBorderColor_ : defaultBorderColor();
}
void CWTextField::setAccentuatedBorderColor(std::optional<DynamicColor> color) {
    accentuatedBorderColor_ = std::move(color);
    update();
}

void CWTextField::setTrallingMargin(double margin) {
    trallingMargin_ = margin;
    updateTextMargins();
    update();
}

void CWTextField::setStyle(std::uint64_t style) {
    if (style == style_) return;
    style_ = style;
    if (style == 1) setUpCorvaneDefaultStyle();
}

void CWTextField::setUpCorvaneDefaultStyle() {
    setAccentuatedBorderColor(Color::TextField::Default::accentuatedBorder());
    setDefaultBorderColor(Color::TextField::Default::border());
    setFocusBorderColor(Color::TextField::Default::focusedBorder());
    setFillColor(Color::TextField::Default::fill());
    setDisabledFillColor(withAlpha(Color::TextField::Default::fill(), 0.5));
    setBorderWidth(1.0);
    setCornerRadius(6.0);
}

void CWTextField::markAsSecret() {
    if (holdsSecret_) return;
    holdsSecret_ = true;
    ui::keepSelectionPrivate(this);
    ui::keepFromInputMethod(this);
    setDragEnabled(false);
}

void CWTextField::keyPressEvent(QKeyEvent* event) {
    if (holdsSecret_ && ui::takeSecretCopyKey(this, event)) return;
    QLineEdit::keyPressEvent(event);
}

void CWTextField::contextMenuEvent(QContextMenuEvent* event) {
    if (!holdsSecret_) {
        QLineEdit::contextMenuEvent(event);
        return;
    }
    QMenu* menu = ui::secretContextMenu(this);
    addContextMenuItems(menu);
    menu->popup(event->globalPos());
    event->accept();
}

void CWTextField::paintEvent(QPaintEvent* event) {
    {
        const double w = borderWidth_;
        const QRectF box = QRectF(rect()).adjusted(w, w, -w, -w);
        QPainterPath path;
        path.addRoundedRect(box, cornerRadius_, cornerRadius_);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillPath(path, (isEnabled() ? fillColor() : disabledFillColor()).resolved(this));
        if (w > 0) {
            const double lineWidth = (inFocus_ || accentuated_) ? w * 2.0 : w;
            const QColor border = borderColor().resolved(this);
            painter.setPen(QPen(border, lineWidth));
            painter.setBrush(Qt::NoBrush);
            painter.drawPath(path);
            if (inFocus_ && accentuated_ && isEnabled()) {
                // The error colour stays, and the keyboard still shows: a second ring of it inside
                // the border, a line's width apart.
                const double inset = lineWidth + w * 1.5;
                QPainterPath inner;
                inner.addRoundedRect(box.adjusted(inset, inset, -inset, -inset), std::max(0.0, cornerRadius_ - inset),
                                     std::max(0.0, cornerRadius_ - inset));
                painter.setPen(QPen(border, w));
                painter.drawPath(inner);
            }
        }
    }
    QLineEdit::paintEvent(event);
}

void CWTextField::focusInEvent(QFocusEvent* event) {
    inFocus_ = true;
    update();
    editing_ = false;
    QLineEdit::focusInEvent(event);
}

void CWTextField::focusOutEvent(QFocusEvent* event) {
    // Losing the active window keeps the field its window's focus widget, so editing goes on.
    if (event->reason() != Qt::ActiveWindowFocusReason) {
        inFocus_ = false;
        editing_ = false;
        update();
    }
    QLineEdit::focusOutEvent(event);
}

void CWTextField::userEdited() {
    if (!editing_) {
        // Editing starts with the first change: the field shows focus even when accentuated, where
        // it has the keyboard (also in a window left meanwhile); a field changed while the keyboard
        // is elsewhere does not claim it.
        editing_ = true;
        inFocus_ = inFocus_ || hasFocus();
        update();
    }
    setAccentuated(false);
}

void CWTextField::resizeEvent(QResizeEvent* event) {
    QLineEdit::resizeEvent(event);
    updateTextMargins();
}

void CWTextField::changeEvent(QEvent* event) {
    QLineEdit::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) updateTextMargins();
    if (event->type() == QEvent::PaletteChange) keepGreyedTextStrong();
}

// ---- CWSecureTextField

namespace {

// The eye: pressed with the mouse only. It takes no focus; should it get the keyboard anyway, it
// hands it back to its field, and a key pressed on it goes nowhere: a key it ignored would travel
// up to the field and type there.
class EyeButton final : public QToolButton {
public:
    using QToolButton::QToolButton;

protected:
    void focusInEvent(QFocusEvent*) override {
        if (parentWidget()) parentWidget()->setFocus(Qt::OtherFocusReason);
    }
    void keyPressEvent(QKeyEvent* event) override { event->accept(); }
    void keyReleaseEvent(QKeyEvent* event) override { event->accept(); }
};

}  // namespace

CWSecureTextField::CWSecureTextField(QWidget* parent) : CWTextField(parent) {
    setEchoMode(QLineEdit::Password);
    revealAction_ = new QAction(this);  // owned by the field
    revealAction_->setShortcut(revealShortcut());
    revealAction_->setShortcutContext(Qt::WidgetShortcut);
    connect(revealAction_, &QAction::triggered, this, &CWSecureTextField::switchBullets);
    addAction(revealAction_);
    // The eye takes no keyboard, so the field tells how to reveal (a screen may say more instead).
    setAccessibleDescription(tr("%1 shows or hides the password").arg(revealShortcut().toString(QKeySequence::NativeText)));
    updateEyeImage();
    markAsSecret();
}

QKeySequence CWSecureTextField::revealShortcut() { return QKeySequence(Qt::CTRL | Qt::Key_H); }

void CWSecureTextField::showEvent(QShowEvent* event) {
    if (!eyeButton_) {
        createEyeButton();
        setTrallingMargin(height());
    }
    CWTextField::showEvent(event);
}

void CWSecureTextField::createEyeButton() {
    auto* button = new EyeButton(this);  // owned by the field
    button->setObjectName(QStringLiteral("eye"));
    button->setAutoRaise(true);
    button->setFocusPolicy(Qt::NoFocus);
    button->setCursor(Qt::ArrowCursor);
    button->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"));
    button->setGeometry(width() - kEyeButtonWidth, 0, kEyeButtonWidth, height());
    connect(button, &QToolButton::clicked, this, &CWSecureTextField::switchBullets);
    eyeButton_ = button;
    updateEyeImage();
    button->show();
}

void CWSecureTextField::resizeEvent(QResizeEvent* event) {
    CWTextField::resizeEvent(event);
    // 32 wide, flush with the right edge, the field's full height.
    if (eyeButton_) eyeButton_->setGeometry(width() - kEyeButtonWidth, 0, kEyeButtonWidth, height());
}

void CWSecureTextField::updateEyeImage() {
    // What pressing it does.
    const QString action = echosBullets_ ? tr("Hide password") : tr("Show password");
    const QString keys = revealShortcut().toString(QKeySequence::NativeText);
    revealAction_->setText(action);
    if (!eyeButton_) return;
    const QColor tint = palette().color(QPalette::PlaceholderText);
    const QSize size(18, 18);
    eyeButton_->setIconSize(size);
    eyeButton_->setIcon(QIcon(namedImage(echosBullets_ ? QStringLiteral("ClosedEyeIcon") : QStringLiteral("EyeIcon"),
                                         size, tint, devicePixelRatioF())));
    eyeButton_->setAccessibleName(action);
    eyeButton_->setAccessibleDescription(tr("Shortcut in the password field: %1").arg(keys));
    eyeButton_->setToolTip(tr("%1 (%2)").arg(action, keys));
}

void CWSecureTextField::changeEvent(QEvent* event) {
    CWTextField::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) updateEyeImage();
}

void CWSecureTextField::setEchosBullets(bool echosBullets) {
    if (echosBullets == echosBullets_) return;
    echosBullets_ = echosBullets;
    echoBullets(echosBullets);
}

void CWSecureTextField::switchBullets() { setEchosBullets(!echosBullets_); }

void CWSecureTextField::addContextMenuItems(QMenu* menu) {
    menu->addSeparator();
    menu->addAction(revealAction_);
}

void CWSecureTextField::echoBullets(bool plainText) {
    setEchoMode(plainText ? QLineEdit::Normal : QLineEdit::Password);
    // The echo mode set the input method's hints anew; a shown password is still one.
    ui::keepFromInputMethod(this);
    updateEyeImage();
    setFocus(Qt::OtherFocusReason);
    deselect();
    setCursorPosition(int(text().size()));
}

// ---- CWPointingHandTextField

CWPointingHandTextField::CWPointingHandTextField(QWidget* parent) : QLabel(parent) { setCursor(Qt::PointingHandCursor); }

}  // namespace app
