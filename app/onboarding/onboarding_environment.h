#pragma once

#include <QVariantMap>

#include <functional>
#include <memory>

class QWidget;

namespace app {

class CWBrowserExtensionWorkspace;
class CWOnboardingVideoPlayer;
class Settings;
class StatisticEvent;

// What the install step needs of the onboarding listener: it notices the first message of a
// freshly installed extension. Main thread only.
class CWExtensionContactListener {
public:
    virtual ~CWExtensionContactListener() = default;
    // Called on the main thread for every message that arrives while the listener runs.
    virtual void setContactHandler(std::function<void()> handler) = 0;
    // Starting it again while it runs changes nothing.
    virtual void startServer() = 0;
    virtual void stopServer() = 0;
    virtual bool isRunning() const = 0;
};

// What the onboarding steps take from the application; standard() gives the application's own
// parts except the listener, which the composition root adds. Tests and the gallery substitute
// their own. Main thread only.
struct OnboardingEnvironment {
    std::function<void(const StatisticEvent& event, const QVariantMap& payload)> sendEvent;
    Settings* settings = nullptr;
    std::function<std::unique_ptr<CWBrowserExtensionWorkspace>()> makeWorkspace;
    // nullptr: the install step does not listen.
    std::function<std::unique_ptr<CWExtensionContactListener>()> makeListener;
    // The intro video's player, its view made with parent.
    std::function<std::unique_ptr<CWOnboardingVideoPlayer>(QWidget* parent)> makeVideoPlayer;
    // Multiplies every animation's duration (0 in tests: animations end at once).
    double animationScale = 1.0;

    // Statistic::shared(), Settings::standard(), the desktop's browser workspace and the
    // media plugin's player of the shipped video.
    static OnboardingEnvironment standard();
};

}  // namespace app
