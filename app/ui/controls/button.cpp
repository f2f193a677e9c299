#include "app/ui/controls/button.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

#include "app/ui/controls/fonts.h"
#include "app/ui/controls/palette.h"
#include "app/ui/controls/spinner.h"

namespace app {

namespace {

bool togglesState(ButtonType type) {
    switch (type) {
        case ButtonType::pushOnPushOff:
        case ButtonType::toggle:
        case ButtonType::switchButton:
        case ButtonType::radio:
        case ButtonType::onOff:
            return true;
        case ButtonType::momentaryPushIn:
        case ButtonType::momentaryChange:
        case ButtonType::momentaryLight:
            return false;
    }
    return false;
}

constexpr int kSpinnerGap = 6;  // between the spinner and the title
// The focus ring and the line of the window's colour inside it take the button's outer 4 px
// (paintButtonFocusRing); the spinner stays clear of them.
constexpr int kFocusRingWidth = 4;
constexpr int kSpinnerMargin = kFocusRingWidth + 3;  // the least room between the spinner and the button's edge
// Where a button of a fixed width leaves less room left of its title, the spinner is made smaller
// and then set closer to the title, down to these.
constexpr int kLeastSpinnerSize = 10;
constexpr int kLeastSpinnerGap = 3;

bool pressesButton(const QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Space:
        case Qt::Key_Select:
        case Qt::Key_Return:
        case Qt::Key_Enter:
            return true;
        default:
            return false;
    }
}

}  // namespace

CWButton::CWButton(QWidget* parent) : CWButton(nullptr, parent) {}

CWButton::CWButton(std::unique_ptr<ButtonCell> cell, QWidget* parent) : QAbstractButton(parent) {
    setCell(std::move(cell));
}

CWButton::~CWButton() = default;

void CWButton::setCell(std::unique_ptr<ButtonCell> cell) {
    if (!cell) cell = std::make_unique<ButtonCell>();
    if (cell_) {
        cell->setTitle(cell_->title());
        cell->setImage(cell_->image());
        cell_->setControlView(nullptr);
    }
    cell_ = std::move(cell);
    cell_->setControlView(this);
    updateGeometry();
    update();
}

void CWButton::setTitle(const QString& title) {
    // A name that is the title (as makeBevelButton pins it) stays in step with it; a name set
    // apart from the title is left alone.
    if (accessibleName() == cell_->title()) setAccessibleName(title);
    cell_->setTitle(title);
    setText(title);  // for accessibility and mnemonics; drawing uses the cell's title
    updateGeometry();
    placeSpinner();
    update();
}

void CWButton::setImage(const QPixmap& image) {
    cell_->setImage(image);
    updateGeometry();
    update();
}

void CWButton::setState(CellState state) {
    cell_->setState(state);
    update();
}

void CWButton::setButtonType(ButtonType type) {
    buttonType_ = type;
    setCheckable(togglesState(type));
}

QSize CWButton::sizeHint() const {
    const QSizeF size = cell_->cellSize();
    QSize hint(int(std::ceil(size.width())), int(std::ceil(size.height())));
    if (busy_) {
        // Room for the spinner left of the title, and as much right of it, so the title stays
        // centred.
        const double content = QFontMetricsF(cell_->font()).horizontalAdvance(cell_->title()) + cell_->image().deviceIndependentSize().width();
        const int busyWidth = int(std::ceil(content)) + 2 * (spinnerSize() + kSpinnerGap + kSpinnerMargin);
        hint.setWidth(std::max(hint.width(), busyWidth));
    }
    return hint;
}

QRectF CWButton::titleTextRect() const {
    const QRectF frame = cell_->titleRectForBounds(QRectF(rect()));
    if (cell_->title().isEmpty()) return {frame.center(), QSizeF(0, 0)};
    return QFontMetricsF(cell_->font()).boundingRect(frame, Qt::AlignHCenter | Qt::AlignTop | Qt::TextSingleLine, cell_->title());
}

void CWButton::setBusy(bool busy) {
    if (busy == busy_) return;
    busy_ = busy;
    if (busy_) {
        if (!spinner_) {
            spinner_ = new CWUndeterminedSpinner(this);  // owned by the button
            spinner_->setObjectName(QStringLiteral("busySpinner"));
            spinner_->setAttribute(Qt::WA_TransparentForMouseEvents);
            spinner_->setLineWidth(2.0);
            spinner_->setAnimationDuration(0.8);
            spinner_->setClockwise(true);
            spinner_->setResizeAnimation(false);
        }
        syncCell();
        colorSpinner();
        placeSpinner();
        spinner_->show();
        spinner_->animate();
    } else if (spinner_) {
        spinner_->stop();
        spinner_->hide();
    }
    updateGeometry();
    update();
}

int CWButton::spinnerSize() const { return std::clamp(int(height() * 0.45), kLeastSpinnerSize, 16); }

void CWButton::placeSpinner() {
    if (!spinner_) return;
    double left = titleTextRect().left();
    const QRectF image = cell_->imageRectForBounds(QRectF(rect()));
    if (!image.isEmpty()) left = std::min(left, image.left());
    const int titleLeft = int(std::floor(left));
    // The room between the focus ring's margin and the title, for the spinner and its gap.
    const int room = titleLeft - kSpinnerMargin;
    int size = spinnerSize();
    int gap = kSpinnerGap;
    if (size + gap > room) size = std::max(kLeastSpinnerSize, room - gap);
    if (size + gap > room) gap = std::max(kLeastSpinnerGap, room - size);
    const int x = std::max(kSpinnerMargin, titleLeft - gap - size);
    spinner_->setGeometry(x, (height() - size) / 2, size, size);
}

void CWButton::colorSpinner() {
    if (!spinner_) return;
    // The title's colour of the enabled button, fading along the arc.
    DynamicColor color(palette().color(QPalette::Active, QPalette::ButtonText));
    if (const auto* cell = cellAs<CWCustomTextColorButtonCell>()) color = cell->textColor();
    spinner_->setStartColor(color);
    spinner_->setEndColor(color.withAlpha(0.35));
    spinner_->setBackgroundColor(color.withAlpha(0.25));
    spinner_->setUpLayers();
}

void CWButton::resizeEvent(QResizeEvent* event) {
    QAbstractButton::resizeEvent(event);
    placeSpinner();
}

void CWButton::keyPressEvent(QKeyEvent* event) {
    // Taken, so the key does not travel to the screen's own Return handling either.
    if (busy_ && pressesButton(event)) return event->accept();
    QAbstractButton::keyPressEvent(event);
}

void CWButton::keyReleaseEvent(QKeyEvent* event) {
    if (busy_ && pressesButton(event)) return event->accept();
    QAbstractButton::keyReleaseEvent(event);
}

bool CWButton::hitButton(const QPoint& pos) const { return !busy_ && QAbstractButton::hitButton(pos); }

QSize CWButton::minimumSizeHint() const { return sizeHint(); }

void CWButton::syncCell() {
    cell_->setHighlighted(isDown());
    // A busy button keeps its enabled look, also where the screen disables it for the wait: its
    // title stays readable beside the spinner, which says that it works. Only a button disabled
    // and not working is drawn faint.
    cell_->setEnabled(isEnabled() || busy_);
}

void CWButton::paintEvent(QPaintEvent*) {
    syncCell();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    cell_->drawWithFrame(painter, QRectF(rect()));
    if (hasFocus()) paintButtonFocusRing(painter, *this);
}

void CWButton::nextCheckState() {
    // Qt calls this on every click; only the toggling types change state.
    if (!isCheckable()) return;
    cell_->setNextState();
    // Qt's checked flag mirrors the cell, so clicked(bool) reports the new state.
    QAbstractButton::setChecked(cell_->state() != CellState::off);
    update();
}

void CWButton::changeEvent(QEvent* event) {
    if (event->type() == QEvent::EnabledChange) syncCell();
    if (event->type() == QEvent::FontChange) {
        updateGeometry();
        placeSpinner();
    }
    if (busy_ && event->type() == QEvent::PaletteChange) colorSpinner();
    QAbstractButton::changeEvent(event);
}

void paintButtonFocusRing(QPainter& painter, const QWidget& button) {
    // A keyboard user must see which button Space or Return would press: the ring of a focused
    // text field at the button's edge, set off from a filled bezel of the same colour by a line of
    // the window's colour inside it.
    const auto& ring = Color::TextField::Default::focusedBorder();
    const QColor color = ring ? ring->resolved(&button) : button.palette().color(QPalette::Highlight);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(button.palette().color(QPalette::Window), 2.0));
    painter.drawRoundedRect(QRectF(button.rect()).adjusted(3, 3, -3, -3), 4.0, 4.0);
    painter.setPen(QPen(color, 2.0));
    painter.drawRoundedRect(QRectF(button.rect()).adjusted(1, 1, -1, -1), 6.0, 6.0);
    painter.restore();
}

void FocusRingPushButton::paintEvent(QPaintEvent* event) {
    QPushButton::paintEvent(event);
    if (!hasFocus()) return;
    QPainter painter(this);
    paintButtonFocusRing(painter, *this);
}

CWButton* makeBevelButton(const QString& title, std::uint64_t style, QWidget* parent, int fontSize, int height) {
    auto* button = new CWButton(std::make_unique<CWBevelButtonCell>(), parent);  // owned by parent
    button->cellAs<CWBevelButtonCell>()->setStyle(style);
    button->setFont(mediumCorvaneFontOfSize(fontSize));
    button->setTitle(title);
    button->setAccessibleName(title);
    button->setFocusPolicy(Qt::StrongFocus);
    button->setCursor(Qt::PointingHandCursor);
    if (height > 0) button->setFixedHeight(height);
    return button;
}

}  // namespace app
