#include "app/preferences/log_out_question.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QObject>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

#include <algorithm>
#include <optional>

#include "app/ui/alert.h"
#include "app/ui/controls/button.h"
#include "app/ui/controls/fonts.h"
#include "app/ui/controls/palette.h"
#include "app/ui/controls/spinner.h"
#include "app/ui/controls/windows.h"
#include "platform/dispatch/thread_check.h"

namespace app {

namespace {

constexpr int kNoticeTextWidth = 320;

// The notice of a log-out under way, in an alert's look: the ring where an alert has its icon,
// the title and the sentence, and Hide. It closes only by Hide (Return, Escape) or by the end of
// the log-out, which also releases it.
class LogOutNotice final : public QDialog {
public:
    explicit LogOutNotice(QWidget* parent) : QDialog(parent) {
        setObjectName(QStringLiteral("logOutNotice"));
        markOwnWindow(this);
        setWindowTitle(QApplication::applicationDisplayName());
        // Over a window, it belongs to that window; without one, it holds the application, as an
        // alert does, so that nothing signed in is used while the sign-in goes.
        setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);

        auto* outer = new QHBoxLayout(this);  // owned by this
        outer->setContentsMargins(20, 20, 20, 16);
        outer->setSpacing(16);
        auto* ring = new CWUndeterminedSpinner(this);  // owned by this
        ring->setObjectName(QStringLiteral("logOutProgress"));
        ring->setFixedSize(40, 40);
        ring->setStyle(1);
        ring->setLineWidth(4);
        ring->animate();
        outer->addWidget(ring, 0, Qt::AlignTop);

        auto* column = new QVBoxLayout;  // owned by outer
        column->setSpacing(8);
        outer->addLayout(column);
        const QString title = QObject::tr("Logging out of Quillon\u2026");
        const QString sentence = QObject::tr(
            "Quillon is removing your security key and your sign-in from this computer's keyring. If your keyring asks to "
            "be unlocked, unlock it. This window closes when the log-out is done.");
        setAccessibleName(title);
        setAccessibleDescription(sentence);
        column->addWidget(text(title, boldCorvaneFontOfSize(14), Color::Text::primary()));
        column->addWidget(text(sentence, corvaneFontOfSize(12), Color::Text::secondary()));

        auto* row = new QHBoxLayout;  // owned by column
        row->addStretch(1);
        hide_ = makeBevelButton(QObject::tr("Hide"), bevel::filledBlue, this, bevel::fontSize, 32);
        hide_->setMinimumWidth(std::max(96, hide_->sizeHint().width() + 24));
        connect(hide_, &QAbstractButton::clicked, this, &QDialog::hide);
        row->addWidget(hide_);
        column->addSpacing(8);
        column->addLayout(row);
        outer->setSizeConstraint(QLayout::SetFixedSize);
    }

protected:
    void showEvent(QShowEvent* event) override {
        QDialog::showEvent(event);
        hide_->setFocus(Qt::OtherFocusReason);
    }
    void keyPressEvent(QKeyEvent* event) override {
        // Return and Escape hide the notice; nothing else ends it.
        const auto modifiers = event->modifiers() & ~Qt::KeypadModifier;
        const int key = event->key();
        if (modifiers == Qt::NoModifier && (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape)) return hide();
        QDialog::keyPressEvent(event);
    }
    void closeEvent(QCloseEvent* event) override {
        // The window's close button hides it too: the notice is there until the log-out ends.
        event->ignore();
        hide();
    }
    void paintEvent(QPaintEvent* event) override {
        QDialog::paintEvent(event);
        // Its own edge, so it stands apart from the window behind it where no window manager frames it.
        const auto& edge = Color::Common::controlEdge();
        if (!edge) return;
        QPainter painter(this);
        painter.setPen(QPen(edge->resolved(this), 1.0));
        painter.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
    }

private:
    QLabel* text(const QString& shown, const QFont& font, const std::optional<DynamicColor>& color) {
        auto* label = new QLabel(shown, this);  // owned by this
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        label->setFont(font);
        label->setFixedWidth(kNoticeTextWidth);
        label->setMinimumHeight(label->heightForWidth(kNoticeTextWidth));
        if (color) {
            QPalette palette = label->palette();
            palette.setColor(QPalette::WindowText, color->resolved(label));
            label->setPalette(palette);
        }
        return label;
    }

    CWButton* hide_ = nullptr;
};

// The notice of the log-out under way; null when none is.
QPointer<QDialog>& underway() {
    static QPointer<QDialog> notice;
    return notice;
}

}  // namespace

ui::Alert logOutQuestion(bool offerSaveKey) {
    ui::Alert alert;
    alert.messageText = QObject::tr("Log out of Quillon?");
    const QString consequence = QObject::tr(
        "Logging out removes your security key from this computer. To log in again, here or on another computer, you "
        "need your password and your security key; without the key your saved logins cannot be opened.");
    alert.informativeText =
        consequence + QLatin1Char(' ') +
        (offerSaveKey ? QObject::tr("Save the key first if you have not kept it.")
                      : QObject::tr("If you have not kept the key, stay logged in: once the service answers, Preferences "
                                    "can show the key so that you can save it."));
    // The first button is the default one: Return and Escape both keep the user logged in.
    alert.addButton(QObject::tr("Cancel"));
    alert.addButton(QObject::tr("Log Out"));
    if (offerSaveKey) alert.addButton(QObject::tr("Save Key\u2026"));
    alert.closesAtSignOut = true;
    return alert;
}

LogOutChoice askBeforeLogOut(QWidget* parent, bool offerSaveKey) {
    QUILLON_ASSERT_MAIN_THREAD();
    ui::Alert alert = logOutQuestion(offerSaveKey);
    switch (alert.runModal(parent)) {
        case ui::Alert::secondButtonReturn: return LogOutChoice::logOut;
        case ui::Alert::thirdButtonReturn: return LogOutChoice::saveKey;
        default: return LogOutChoice::cancel;
    }
}

void logOutShowingProgress(QWidget* parent, const LogOutStep& signOut) {
    QUILLON_ASSERT_MAIN_THREAD();
    if (showLogOutUnderway()) return;
    QPointer<QDialog> notice = new LogOutNotice(parent ? parent->window() : nullptr);  // owned by the window, else released below
    underway() = notice;
    notice->show();
    notice->raise();
    signOut([notice] {
        if (!notice) return;
        if (underway() == notice) underway() = nullptr;
        notice->hide();
        notice->deleteLater();
    });
}

bool showLogOutUnderway() {
    QUILLON_ASSERT_MAIN_THREAD();
    QDialog* notice = underway();
    if (!notice) return false;
    notice->show();
    notice->raise();
    notice->activateWindow();
    return true;
}

QDialog* logOutNotice() { return underway(); }

}  // namespace app
