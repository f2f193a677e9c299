#include "app/shell/program.h"

#include <QApplication>
#include <QEvent>
#include <QIcon>
#include <QListView>
#include <QPointer>
#include <QTimer>

#include <malloc.h>

#include <cstdio>
#include <utility>

#include "app/passwords/saved_logins_pane.h"
#include "app/services/exception_handler.h"
#include "app/services/product_info.h"
#include "app/secure_connection/secure_connection_service.h"
#include "app/shell/cw_app_delegate.h"
#include "app/shell/secure_connection_link.h"
#include "app/ui/application.h"
#include "app/ui/controls/palette.h"
#include "common/constants.h"
#include "common/sodium_init.h"
#include "platform/defaults/user_defaults.h"

namespace app {

namespace {

// Test infrastructure (bench/app_startup): with this argument the program prints one line once
// its first window has been drawn and then quits.
constexpr const char* kQuitAfterFirstWindow = "--quit-after-first-window";
// Test infrastructure (bench/signed_in_start): with this argument the saved-logins pane is
// selected as soon as the main screen's view enters the window (under the loading screen, which
// then fades out over it), and the program prints one line once that pane has drawn its first
// page of saved logins and another once the fade has ended and the main screen is presented. It
// goes on running.
constexpr const char* kPrintFirstLoginsPage = "--print-first-logins-page";
// A start that only asks the running instance to come to the front (scripts/run starts one when
// its run already has Quillon open). It never becomes an instance itself: when nobody answers it
// says so and ends.
constexpr const char* kActivateOnly = "--activate";

// Every event the application dispatches goes through the exception log.
class RecordingApplication final : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override {
        return CWExceptionHandler::notifyRecordingExceptions([&] { return QApplication::notify(receiver, event); });
    }
};

void printLine(const char* line) {
    std::printf("%s\n", line);
    std::fflush(stdout);
}

class FirstShow final : public QObject {
public:
    explicit FirstShow(ui::Application& application) : application_(application) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && !seen_) {
            seen_ = true;
            printLine("first window drawn");
            // Quit once this paint is done.
            QTimer::singleShot(0, &application_, [this] { application_.terminate(); });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    ui::Application& application_;
    bool seen_ = false;
};

// Installed on the application until its first line is printed: it sees every widget's show and
// paint.
class FirstLoginsPage final : public QObject {
public:
    explicit FirstLoginsPage(CWAppDelegate& delegate) : delegate_(delegate) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show && !selected_) {
            selectOnceMainScreenInWindow(watched);
        } else if (event->type() == QEvent::Paint && list_ && watched == list_->viewport() && list_->model()->rowCount() > 0) {
            QCoreApplication::instance()->removeEventFilter(this);
            // Printed once this paint is done.
            QTimer::singleShot(0, this, [] { printLine("first logins page drawn"); });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    void selectOnceMainScreenInWindow(QObject* shown) {
        CWMainViewController* main = delegate_.mainViewController();
        if (!main || !main->isViewLoaded() || shown != main->view()) return;
        selected_ = true;
        if (main->presented()) {
            printLine("main screen presented");
        } else {
            connect(main, &CWMainViewController::presentedChanged, this, [this](bool presented) {
                if (!presented || std::exchange(presentedPrinted_, true)) return;
                printLine("main screen presented");
            });
        }
        main->selectAccountManager([this, main = QPointer(main)](bool selected) {
            SavedLoginsPane* pane = selected && main ? main->savedLoginsPane() : nullptr;
            if (pane) list_ = pane->listView();
        });
    }

    CWAppDelegate& delegate_;
    bool selected_ = false;
    bool presentedPrinted_ = false;
    QPointer<QListView> list_;
};

}  // namespace

int runProgram(int argc, char** argv, const std::function<void(CWAppDelegate&, ui::Application&)>& afterLaunch) {
    // Two malloc arenas for all threads, set before any thread starts: by default every thread
    // that allocates at once gets an arena of its own (up to eight per core), and the workers
    // that open the saved logins side by side leave several mostly empty ones resident.
    mallopt(M_ARENA_MAX, 2);
    CWExceptionHandler::enableExceptionsLogging();
    RecordingApplication qtApplication(argc, argv);
    useInterfaceLook();
    QApplication::setApplicationName(CWProductInfo::productName());
    QApplication::setApplicationDisplayName(CWProductInfo::productName());
    // The installed launcher entry and icon carry the bundle identifier: the desktop matches the
    // windows to that entry (on Wayland through the application id) and the alerts show the icon.
    QGuiApplication::setDesktopFileName(QString::fromLatin1(shared::kCorvaneBaseBundleID));
    QApplication::setWindowIcon(QIcon::fromTheme(QString::fromLatin1(shared::kCorvaneBaseBundleID)));
    shared::ensureSodium();
    // Read early: the debug-log switch follows its "DebugLogsEnabled" setting from here on.
    platform::UserDefaults::standard();

    ui::Application application(CWProductInfo::mainAppBundleID());
    application.terminateOnSignals();
    if (QCoreApplication::arguments().contains(QLatin1String(kActivateOnly))) {
        if (!application.activateRunningInstance()) {
            std::fprintf(stderr, "Quillon is not running; there is no window to bring to the front.\n");
            return 1;
        }
        std::fprintf(stderr, "Quillon is already running; its window is brought to the front.\n");
        return 0;
    }
    CWAppDelegate::Environment environment;
    environment.application = &application;
    // The secure connection through the system's NetworkManager; its status is asked for at once
    // (the answer comes later on the main thread).
    environment.secureConnectionService = std::make_shared<SecureConnectionLink>(SecureConnectionService::create());
    environment.secureConnectionService->service().loadStatus();
    CWAppDelegate delegate(std::move(environment));
    if (!delegate.applicationWillFinishLaunching()) {
        // Another instance runs and was asked to come forward; whoever started this one (a
        // terminal, a script) is told why nothing else opens.
        std::fprintf(stderr, "Quillon is already running; its window is brought to the front.\n");
        delegate.applicationWillTerminate();
        return 0;
    }
    FirstShow firstShow(application);
    if (QCoreApplication::arguments().contains(QLatin1String(kQuitAfterFirstWindow))) {
        delegate.mainWindowController().window()->installEventFilter(&firstShow);
    }
    FirstLoginsPage firstLoginsPage(delegate);
    if (QCoreApplication::arguments().contains(QLatin1String(kPrintFirstLoginsPage))) qtApplication.installEventFilter(&firstLoginsPage);
    delegate.applicationDidFinishLaunching();
    if (afterLaunch) afterLaunch(delegate, application);
    return QApplication::exec();
}

}  // namespace app
