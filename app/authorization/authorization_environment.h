#pragma once

#include <QString>

#include <chrono>
#include <functional>
#include <memory>

class QObject;
class QTimer;
class QWidget;

namespace app {

class Settings;
class StatisticEvent;

// What the authorization screens and their flow controller take from the application: network
// reachability, the usage-event sink, timers, the settings and the save panel. standard() gives
// the application's own; tests and the gallery substitute their parts. Main thread only.
struct AuthorizationEnvironment {
    // Whether the service is reachable now (the reachability's probe of it): the screens wait
    // for it before they send anything.
    std::function<bool()> isReachable;
    // Whether the system has a network at all, for the sentence that says why the service is not
    // reachable: no network connection, or a service that does not answer over a working network.
    // Unset: as isReachable.
    std::function<bool()> hasNetwork;
    // The sender of kCWNetworkReachabilityDidChangeNotification that the screens follow
    // (nullptr: every sender).
    const void* reachabilitySender = nullptr;
    std::function<void(const StatisticEvent&)> sendEvent;
    // Starts a one-shot timer, a child of owner, whose action runs on the main thread after delay;
    // deleting the timer (or its owner) stops it. A test's timer source fires it when it chooses.
    std::function<QTimer*(QObject* owner, std::chrono::milliseconds delay, std::function<void()> action)> startTimer;
    Settings* settings = nullptr;
    // The save panel for the security key: a window-modal dialog over window proposing name in
    // folder, RTF files only. Calls done exactly once on the main thread, with the chosen path or
    // an empty text when the user cancelled.
    std::function<void(QWidget* window, const QString& folder, const QString& name, std::function<void(QString)> done)>
        chooseSaveFile;
    // Opens the help page, where the user reaches support.
    std::function<void()> contactSupport;

    // The shared network reachability, Statistic::shared(), Qt timers (startQtTimer),
    // Settings::standard(), a QFileDialog and the help page in the browser.
    static AuthorizationEnvironment standard();
    // The application's startTimer: a single-shot QTimer, a child of owner, started at once.
    static QTimer* startQtTimer(QObject* owner, std::chrono::milliseconds delay, std::function<void()> action);
};

}  // namespace app
