/*
 * Builds a modal alert window from an Alert's settings, runs it and gives back the number of the
 * button that answered. runModal() hands over to the replacement runner when one is set; otherwise
 * it makes an AlertPanel, waits in exec(), copies the check box state back into the Alert and
 * returns the panel's response. A button click stores its number in response_ before done() ends
 * the wait, so closing the window by other means leaves 0. The runner and the list of panels that
 * closeSessionAlerts() answers are shared by the whole process.
 */
#include "app/ui/alert.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

#include <utility>

#include "app/ui/controls/button.h"
#include "app/ui/controls/button_cells.h"
#include "app/ui/controls/fonts.h"
#include "app/ui/controls/palette.h"
#include "app/ui/controls/windows.h"
#include "app/ui/window_controller.h"
#include "platform/dispatch/thread_check.h"

namespace app::ui {

namespace {

constexpr int kIconSize = 56;
constexpr int kTextWidth = 320;

Alert::Runner& runner() {
    static Alert::Runner instance;
    return instance;
}

// The open panels of alerts that end with the session.
QList<QPointer<AlertPanel>>& sessionPanels() {
    // Guarded pointers, so a destroyed panel turns null here instead of dangling.
    static QList<QPointer<AlertPanel>> panels;
    return panels;
}

void setTextColor(QWidget* widget, const std::optional<DynamicColor>& color) {
    if (!color) return;
    QPalette p = widget->palette();
    p.setColor(QPalette::WindowText, color->resolved(widget));
    p.setColor(QPalette::Text, color->resolved(widget));
    widget->setPalette(p);
}

QLabel* makeText(const QString& text, const QFont& font, QWidget* parent) {
    auto* label = new QLabel(text, parent);  // owned by parent
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(font);
    label->setFixedWidth(kTextWidth);
    // Reserves the wrapped height at the fixed width, so the layout can't squeeze a long text and
    // cut its last lines.
    label->setMinimumHeight(label->heightForWidth(kTextWidth));
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

}  // namespace

AlertPanel::AlertPanel(const Alert& alert, QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("alertPanel"));
    markOwnWindow(this);
    setWindowTitle(QApplication::applicationDisplayName());
    setAccessibleName(alert.messageText);
    setAccessibleDescription(alert.informativeText);
    setModal(true);
    // An alert over a window belongs to that window: modal over it alone, so the windows of other
    // tasks (the main window under an alert of the preferences) stay where they are. Without a
    // window it holds the whole application.
    if (parent) setWindowModality(Qt::WindowModal);

    auto* outer = new QHBoxLayout(this);  // owned by this
    outer->setContentsMargins(20, 20, 20, 16);
    outer->setSpacing(16);
    const QIcon icon = alert.icon.isNull() ? QApplication::windowIcon() : alert.icon;
    if (!icon.isNull()) {
        auto* picture = new QLabel(this);  // owned by this
        picture->setPixmap(icon.pixmap(QSize(kIconSize, kIconSize), devicePixelRatioF()));
        picture->setFixedSize(kIconSize, kIconSize);
        outer->addWidget(picture, 0, Qt::AlignTop);
    }
    auto* column = new QVBoxLayout;  // owned by outer
    column->setSpacing(8);
    outer->addLayout(column);

    QLabel* message = makeText(alert.messageText, boldCorvaneFontOfSize(14), this);
    setTextColor(message, Color::Text::primary());
    column->addWidget(message);
    if (!alert.informativeText.isEmpty()) {
        QLabel* informative = makeText(alert.informativeText, corvaneFontOfSize(12), this);
        setTextColor(informative, Color::Text::secondary());
        column->addWidget(informative);
    }
    if (alert.showsSuppressionButton) {
        suppressionButton_ = new QCheckBox(alert.suppressionButtonTitle, this);  // owned by this
        suppressionButton_->setFont(corvaneFontOfSize(12));
        // The box stands out from the window in both looks.
        useTextFieldColours(suppressionButton_, this);
        suppressionButton_->setChecked(alert.suppressionButtonChecked());
        column->addSpacing(4);
        column->addWidget(suppressionButton_);
    }

    const QStringList titles = alert.buttonTitles().isEmpty() ? QStringList{tr("OK")} : alert.buttonTitles();
    escapeCancels_ = alert.escapeCancels;
    // An escapeButtonIndex outside the titles means no escape button, without falling back to the
    // title search. With no index set, "Delete", "Cancel" gives 1, "Cancel", "Quit" gives 0,
    // "Yes", "No" gives 1, and a lone "OK" gives -1, so Escape does nothing there.
    const int cancelIndex = [&] {
        if (alert.escapeCancels) return -1;
        if (const auto index = alert.escapeButtonIndex) return *index >= 0 && *index < titles.size() ? *index : -1;
        const int cancel = titles.indexOf(QStringLiteral("Cancel"));
        if (cancel >= 0) return cancel;
        return titles.size() > 1 ? 1 : -1;
    }();
    // Made right to left on screen, so Tab (creation order) goes left to right: the last button
    // first, the default one last.
    auto* row = new QHBoxLayout;  // owned by column
    row->setSpacing(8);
    row->addStretch(1);
    QList<QAbstractButton*> made;
    // Three titles are made as 2, 1, 0 and added left to right, which puts the default at the
    // right edge; prepend() turns the list back into the alert's order, so buttons_ starts with
    // the default.
    for (int i = int(titles.size()) - 1; i >= 0; --i) {
        auto* button = new CWButton(std::make_unique<CWBevelButtonCell>(), this);  // owned by this
        button->cellAs<CWBevelButtonCell>()->setStyle(i == 0 ? bevel::filledBlue : bevel::borderedGray);
        button->setFont(mediumCorvaneFontOfSize(13));
        button->setTitle(titles[i]);
        button->setFixedHeight(32);
        button->setMinimumWidth(std::max(96, button->sizeHint().width() + 24));
        button->setCursor(Qt::PointingHandCursor);
        // The third title, i = 2, answers 1000 + 2 = 1002, which is thirdButtonReturn.
        const int response = Alert::firstButtonReturn + i;
        connect(button, &QAbstractButton::clicked, this, [this, response] {
            response_ = response;
            done(response);
        });
        row->addWidget(button);
        made.prepend(button);
        if (i == cancelIndex) {
            escapeButton_ = button;
            escapeResponse_ = response;
        }
    }
    buttons_ = made;
    column->addSpacing(8);
    column->addLayout(row);
    outer->setSizeConstraint(QLayout::SetFixedSize);
    if (alert.closesAtSignOut) {
        // Entries of destroyed panels are dropped at each registration, so the list doesn't grow
        // with every alert shown.
        sessionPanels().removeAll(nullptr);
        sessionPanels().append(this);
    }
}

// escapeResponse_ was fixed when the buttons were made and stays 0 when none of them is the escape
// button.
void AlertPanel::answerCancel() {
    response_ = escapeResponse_;
    done(response_);
}

void AlertPanel::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (QAbstractButton* button = defaultButton()) button->setFocus(Qt::OtherFocusReason);
    // Once shown (and after whatever closed before it gave the keyboard back), the alert takes the
    // keyboard: Return, Escape and Tab work at once, without a click.
    QTimer::singleShot(0, this, [this] { WindowController::giveKeyboardTo(this); });
    // The window below is watched only while the alert shows; hideEvent() takes the filter off
    // again.
    if (QWidget* under = parentWidget() ? parentWidget()->window() : nullptr) under->installEventFilter(this);
}

void AlertPanel::hideEvent(QHideEvent* event) {
    if (QWidget* under = parentWidget() ? parentWidget()->window() : nullptr) under->removeEventFilter(this);
    QDialog::hideEvent(event);
}

bool AlertPanel::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::WindowActivate && isVisible() && watched == (parentWidget() ? parentWidget()->window() : nullptr)) {
        // Deferred until the activation has been handled; the alert may close in between, hence
        // the second isVisible() check.
        QTimer::singleShot(0, this, [this] {
            if (isVisible()) WindowController::giveKeyboardTo(this);
        });
    }
    return QDialog::eventFilter(watched, event);
}

void AlertPanel::paintEvent(QPaintEvent* event) {
    QDialog::paintEvent(event);
    const auto& edge = Color::Common::controlEdge();
    if (!edge) return;
    QPainter painter(this);
    painter.setPen(QPen(edge->resolved(this), 1.0));
    painter.setBrush(Qt::NoBrush);
    // Half a pixel inward centres the 1-wide pen on the outermost pixels: at a width of 400 the
    // sides lie at 0.5 and 399.5 and cover 0 to 1 and 399 to 400.
    painter.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
}

void AlertPanel::keyPressEvent(QKeyEvent* event) {
    // The numeric keypad's Enter carries KeypadModifier, which must not count as a held modifier
    // here.
    const auto modifiers = event->modifiers() & ~Qt::KeypadModifier;
    if (modifiers == Qt::NoModifier && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        auto* focused = qobject_cast<QAbstractButton*>(focusWidget());
        // The check box is checkable and not in buttons_, so Return on it presses the default
        // button instead of ticking it.
        QAbstractButton* target = focused && !focused->isCheckable() && buttons_.contains(focused) ? focused : defaultButton();
        if (target) target->click();
        return;
    }
    if (modifiers == Qt::NoModifier && event->key() == Qt::Key_Escape) {
        // Escape answers through a cancel button, or closes an alert that it cancels; any other
        // alert stays open.
        if (escapeButton_) {
            escapeButton_->click();
        } else if (escapeCancels_) {
            response_ = Alert::cancelled;
            done(Alert::cancelled);
        }
        // Returns even when nothing was pressed: QDialog's own handling of Escape would reject the
        // dialog and close an alert that has to stay open.
        return;
    }
    QDialog::keyPressEvent(event);
}

void Alert::setRunner(Runner replacement) { runner() = std::move(replacement); }

void Alert::closeSessionAlerts() {
    QUILLON_ASSERT_MAIN_THREAD();
    // The list is emptied before any panel is answered, so an alert registered while these close
    // goes into the new list and doesn't disturb the loop.
    const QList<QPointer<AlertPanel>> panels = std::exchange(sessionPanels(), {});
    for (const QPointer<AlertPanel>& panel : panels) {
        if (panel) panel->answerCancel();
    }
}

std::unique_ptr<AlertPanel> Alert::makePanel(QWidget* parent) const {
    // std::make_unique can't reach the private constructor; Alert can, as a friend.
    return std::unique_ptr<AlertPanel>(new AlertPanel(*this, parent));
}

int Alert::runModal(QWidget* parent) {
    QUILLON_ASSERT_MAIN_THREAD();
    // The runner gets this Alert itself, so a box it ticks can be read afterwards just as after a
    // real panel.
    if (runner()) return runner()(*this);
    WindowController::returnKeyboardWhenWindowsClose();
    std::unique_ptr<AlertPanel> panel = makePanel(parent);
    panel->exec();
    // Copied however the panel was closed, cancelling included, and before the panel is destroyed
    // on return.
    if (QCheckBox* check = panel->suppressionButton()) suppressionChecked_ = check->isChecked();
    return panel->response();
}

}  // namespace app::ui
