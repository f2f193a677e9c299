#pragma once

#include <QString>
#include <QUrl>
#include <QtPlugin>

#include <functional>
#include <memory>

class QWidget;

namespace app {

// The intro video's media player as the plugin corvane-intro-video gives it (GStreamer), so
// the application loads GStreamer only once the onboarding shows its video. Header-only: the
// plugin needs nothing of the application. Main thread only.
class CWIntroVideoBackend {
public:
    // Called on the main thread. failed: the video cannot be played (no decoder, no media
    // backend, a damaged file), with the reason.
    struct Events {
        std::function<void()> playedToEnd;
        std::function<void(const QString& reason)> failed;
        std::function<void()> durationChanged;
    };

    virtual ~CWIntroVideoBackend() = default;
    // The view showing the video, owned by the parent the player was made with.
    virtual QWidget* videoWidget() const = 0;
    virtual void play() = 0;
    virtual void pause() = 0;
    virtual void seekToStart() = 0;
    // Seconds; 0 while unknown.
    virtual double duration() const = 0;
    virtual double position() const = 0;
};

// The plugin's root object implements this.
class CWIntroVideoBackendFactory {
public:
    virtual ~CWIntroVideoBackendFactory() = default;
    // A player of source (which pauses at its end) whose view is made with parent.
    virtual std::unique_ptr<CWIntroVideoBackend> makePlayer(const QUrl& source, QWidget* parent, CWIntroVideoBackend::Events events) = 0;
};

}  // namespace app

#define CWIntroVideoBackendFactory_iid "app.quillon.corvane.IntroVideoBackendFactory/1.0"
Q_DECLARE_INTERFACE(app::CWIntroVideoBackendFactory, CWIntroVideoBackendFactory_iid)
