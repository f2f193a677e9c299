// The corvane program with one addition for tests: once its first window has been drawn and the
// event loop is idle, it quits through its own menus, as a user would, chosen by the environment
// variable CORVANE_QUIT_THROUGH:
//   tray            the status menu's "Quit Quillon"
//   menu-dont-allow Ctrl+Q in the main window, then "Don’t Allow" in the background question
// Before it quits it prints the look its main window was drawn in ("look: STYLE #WINDOW").
// Everything else (start-up, the event loop, termination and the exit through static
// destruction) is the program's own runProgram(). It prints "quitting" just before it acts.

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QMenu>
#include <QStyle>
#include <QTest>
#include <QTimer>

#include <cstdio>

#include "app/shell/cw_app_delegate.h"
#include "app/shell/program.h"
#include "app/ui/alert.h"
#include "app/ui/application.h"

namespace {

// Presses "Don’t Allow" in the first alert that shows.
class AnswerDontAllow final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show) {
            if (auto* panel = qobject_cast<app::ui::AlertPanel*>(watched)) {
                QTimer::singleShot(0, panel, [panel] {
                    for (QAbstractButton* button : panel->buttons()) {
                        if (button->text() == QStringLiteral("Don\u2019t Allow")) button->click();
                    }
                });
            }
        }
        return QObject::eventFilter(watched, event);
    }
};

void quitThrough(const QByteArray& how, app::CWAppDelegate& delegate) {
    // The look the main window was drawn in: the style and the window colour of its palette.
    QWidget* mainWindow = delegate.mainWindowController().window();
    std::printf("look: %s %s\n", qPrintable(mainWindow->style()->name()), qPrintable(mainWindow->palette().color(QPalette::Window).name()));
    std::printf("quitting\n");
    std::fflush(stdout);
    if (how == "tray") {
        for (QAction* action : delegate.statusMenu()->actions()) {
            if (QString(action->text()).remove(QLatin1Char('&')).startsWith(QStringLiteral("Quit"))) action->trigger();
        }
    } else if (how == "menu-dont-allow") {
        qApp->installEventFilter(new AnswerDontAllow(&delegate));  // child
        QWidget* window = delegate.mainWindowController().window();
        window->activateWindow();
        if (!QTest::qWaitForWindowActive(window)) std::fprintf(stderr, "the main window did not become active\n");
        QTest::keyClick(window, Qt::Key_Q, Qt::ControlModifier);
    } else {
        std::fprintf(stderr, "CORVANE_QUIT_THROUGH: unknown value \"%s\"\n", how.constData());
    }
}

class AfterFirstPaint final : public QObject {
public:
    AfterFirstPaint(QByteArray how, app::CWAppDelegate& delegate)
        : QObject(&delegate), how_(std::move(how)), delegate_(delegate) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            watched->removeEventFilter(this);
            // Twice through the loop: after the work the delegate starts once the window is drawn.
            QTimer::singleShot(0, this, [this] { QTimer::singleShot(0, this, [this] { quitThrough(how_, delegate_); }); });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    const QByteArray how_;
    app::CWAppDelegate& delegate_;
};

}  // namespace

int main(int argc, char** argv) {
    const QByteArray how = qgetenv("CORVANE_QUIT_THROUGH");
    return app::runProgram(argc, argv, [&](app::CWAppDelegate& delegate, app::ui::Application&) {
        delegate.mainWindowController().window()->installEventFilter(new AfterFirstPaint(how, delegate));  // child
    });
}
