#include "app/shell/program.h"

#include <QApplication>
#include <QEvent>
#include <QIcon>
#include <QTimer>

#include <cstdio>

#include "app/services/exception_handler.h"
#include "app/services/product_info.h"
#include "app/secure_connection/secure_connection_service.h"
#include "app/shell/cw_app_delegate.h"
#include "app/shell/secure_connection_link.h"
#include "app/ui/application.h"
#include "common/constants.h"
#include "common/sodium_init.h"
#include "platform/defaults/user_defaults.h"

namespace app {

namespace {

// Test infrastructure (bench/app_startup): with this argument the program prints one line once
// its first window has been drawn and then quits.
constexpr const char* kQuitAfterFirstWindow = "--quit-after-first-window";

// Every event the application dispatches goes through the exception log.
class RecordingApplication final : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override {
        return CWExceptionHandler::notifyRecordingExceptions([&] { return QApplication::notify(receiver, event); });
    }
};

class FirstShow final : public QObject {
public:
    explicit FirstShow(ui::Application& application) : application_(application) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && !seen_) {
            seen_ = true;
            std::printf("first window drawn\n");
            std::fflush(stdout);
            // Quit once this paint is done.
            QTimer::singleShot(0, &application_, [this] { application_.terminate(); });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    ui::Application& application_;
    bool seen_ = false;
};

}  // namespace

int runProgram(int argc, char** argv, const std::function<void(CWAppDelegate&, ui::Application&)>& afterLaunch) {
    CWExceptionHandler::enableExceptionsLogging();
    RecordingApplication qtApplication(argc, argv);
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
    CWAppDelegate::Environment environment;
    environment.application = &application;
    // The secure connection through the system's NetworkManager; its status is asked for at once
    // (the answer comes later on the main thread).
    environment.secureConnectionService = std::make_shared<SecureConnectionLink>(SecureConnectionService::create());
    environment.secureConnectionService->service().loadStatus();
    CWAppDelegate delegate(std::move(environment));
    if (!delegate.applicationWillFinishLaunching()) {
        // Another instance runs and was asked to come forward.
        delegate.applicationWillTerminate();
        return 0;
    }
    FirstShow firstShow(application);
    if (QCoreApplication::arguments().contains(QLatin1String(kQuitAfterFirstWindow))) {
        delegate.mainWindowController().window()->installEventFilter(&firstShow);
    }
    delegate.applicationDidFinishLaunching();
    if (afterLaunch) afterLaunch(delegate, application);
    return QApplication::exec();
}

}  // namespace app
