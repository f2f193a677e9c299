#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

#include <memory>

class QWidget;

namespace app {

// The intro video's player as the video step drives it: the video shown in videoWidget(),
// pausing at the end (never looping). Main thread only.
class CWOnboardingVideoPlayer : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    ~CWOnboardingVideoPlayer() override = default;

    // The view that shows the video (owned by the parent given when the player was made).
    virtual QWidget* videoWidget() const = 0;
    virtual void play() = 0;
    virtual void pause() = 0;
    virtual void seekToStart() = 0;
    // Seconds; 0 while unknown.
    virtual double duration() const = 0;
    virtual double position() const = 0;
    // Shows the platform's own playback controls under the video.
    virtual void setShowsPlaybackControls(bool shows) = 0;

    // The video the application ships, as a resource URL.
    static QUrl shippedVideo();
    // The media plugin (libcorvane-intro-video.so, GStreamer): beside the running program
    // (the build tree), else in the private folder of the installed tree (lib/quillon); empty when
    // there is none.
    static QString mediaPlugin();
    // The media plugin's player of source (GStreamer, painted without OpenGL); the view is made with
    // parent. The plugin is loaded on the first call. Without it (or when it cannot be loaded) the
    // player reports failed() at once, as a video that cannot play does.
    static std::unique_ptr<CWOnboardingVideoPlayer> makeMediaPlayer(const QUrl& source, QWidget* parent);
    static std::unique_ptr<CWOnboardingVideoPlayer> makeMediaPlayer(const QUrl& source, QWidget* parent, const QString& plugin);

signals:
    void playedToEnd();
    // The video cannot be played (no decoder, no media backend, a damaged file).
    void failed(const QString& reason);
    void durationChanged();
};

}  // namespace app
