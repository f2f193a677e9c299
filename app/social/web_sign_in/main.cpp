// corvane-web-sign-in: the social network's sign-in page in a program of its own, so that the
// application itself loads no web engine and creates no OpenGL context. The application starts it
// on demand:
//
//   corvane-web-sign-in --origin https://www.facebook.com --app-id 1234567890123456
//
// It shows the OAuth dialog in a window and writes exactly one JSON line to its standard output
// when the sign-in ends (SocialSignInOutcome: the token travels only there, never on a command
// line or in a diagnostic), then ends. The application keeps the program's standard input open:
// its end (the application cancelled or is gone) closes the window without an outcome. Closing the
// window, or Escape, ends the sign-in as "cancelled".
//
// Navigation rules (SocialSignInPolicy): only the origin's scheme, host and port load; the token
// is taken only from the origin's success page; no pop-ups; an off-the-record profile, so no
// cookies or site data are kept from one sign-in to the next.
#include <QApplication>
#include <QCommandLineParser>
#include <QKeySequence>
#include <QShortcut>
#include <QSocketNotifier>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <functional>
#include <memory>

#include "app/social/social_sign_in.h"

namespace {

using app::SocialSignInOutcome;
using app::SocialSignInPolicy;
using app::SocialSignInSession;

// Writes the outcome line and quits.
void writeOutcome(const SocialSignInOutcome& outcome) {
    const QByteArray line = outcome.toLine();
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fflush(stdout);
    // exit(), not quit(): quit() would close the window first, which reads as a cancellation.
    QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
}

QString originOf(const QUrl& url) {
    return url.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo).toString();
}

class SignInPage final : public QWebEnginePage {
public:
    SignInPage(QWebEngineProfile* profile, SocialSignInSession& session, QObject* parent)
        : QWebEnginePage(profile, parent), session_(session) {
        connect(this, &QWebEnginePage::urlChanged, this, [this](const QUrl& current) { session_.redirectReached(current); });
    }

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool) override {
        if (type == NavigationTypeRedirect) session_.redirectReached(url);
        const bool allow = session_.navigationRequested(url);
        // Only the origin is named: the address itself may carry a token in its fragment.
        if (!allow) std::fprintf(stderr, "corvane-web-sign-in: refused a navigation to %s\n", qPrintable(originOf(url)));
        return allow;
    }

    QWebEnginePage* createWindow(WebWindowType) override { return nullptr; }  // no pop-ups

    // The page's scripts could print addresses that carry the token.
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString&, int, const QString&) override {}

private:
    SocialSignInSession& session_;
};

// The window: closing it (or Escape) cancels the sign-in.
class SignInWindow final : public QWebEngineView {
public:
    explicit SignInWindow(SocialSignInSession& session) : session_(session) {
        setWindowTitle(QObject::tr("Sign in to Facebook"));
        resize(560, 640);
        auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);  // owned by the window
        connect(escape, &QShortcut::activated, this, &QWidget::close);
    }

protected:
    void closeEvent(QCloseEvent* event) override {
        session_.cancel();
        QWebEngineView::closeEvent(event);
    }

private:
    SocialSignInSession& session_;
};

}  // namespace

int main(int argc, char** argv) {
    // The application may be gone when the outcome is written: that is not worth dying of.
    std::signal(SIGPIPE, SIG_IGN);
    // Qt WebEngine shares OpenGL contexts with the widgets; set before the application exists.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("corvane-web-sign-in"));
    QApplication::setQuitOnLastWindowClosed(false);  // the outcome quits, once written

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("The social network's sign-in page of Quillon."));
    const QCommandLineOption originOption(QStringLiteral("origin"), QStringLiteral("The social network's web origin."), QStringLiteral("url"));
    const QCommandLineOption appIdOption(QStringLiteral("app-id"), QStringLiteral("The application's identifier there."), QStringLiteral("id"));
    parser.addOptions({originOption, appIdOption});
    parser.addHelpOption();
    parser.process(application);
    SocialSignInSession session(SocialSignInPolicy(QUrl(parser.value(originOption)), parser.value(appIdOption)), writeOutcome);
    if (!session.policy().isConfigured()) {
        std::fprintf(stderr, "corvane-web-sign-in: --origin must be an http(s) address and --app-id must be given\n");
        return 2;
    }

    // The end of standard input: the application cancelled the sign-in, or is gone.
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &application, [&input] {
        char buffer[256];
        if (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) return;
        input.setEnabled(false);
        QCoreApplication::exit(0);
    });

    // An off-the-record profile (no storage name). The page is deleted before its profile: the
    // window (and the page with it) goes first, then the profile.
    auto profile = std::make_unique<QWebEngineProfile>();
    auto window = std::make_unique<SignInWindow>(session);
    window->setPage(new SignInPage(profile.get(), session, window.get()));  // owned by the window
    window->load(session.policy().authorizationDialogURL());
    window->show();
    window->raise();
    window->activateWindow();
    const int status = application.exec();
    window.reset();
    profile.reset();
    return status;
}
