#include "app/ui/controls/button.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

#include "app/ui/controls/fonts.h"
#include "app/ui/controls/palette.h"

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
    return QSize(int(std::ceil(size.width())), int(std::ceil(size.height())));
}

QSize CWButton::minimumSizeHint() const { return sizeHint(); }

void CWButton::syncCell() {
    cell_->setHighlighted(isDown());
    cell_->setEnabled(isEnabled());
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
    if (event->type() == QEvent::FontChange) updateGeometry();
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
