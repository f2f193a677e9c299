#include "app/onboarding/video_player.h"

#include <QMediaPlayer>
#include <QVideoWidget>

#include <mutex>

#include "platform/core/log.h"

// Q_INIT_RESOURCE must be used outside any namespace.
static void registerOnboardingResources() { Q_INIT_RESOURCE(onboarding_resources); }

namespace app {
namespace {

class MediaPlayer final : public CWOnboardingVideoPlayer {
public:
    MediaPlayer(const QUrl& source, QWidget* parent) : player_(new QMediaPlayer(this)), widget_(new QVideoWidget(parent)) {
        widget_->setAspectRatioMode(Qt::KeepAspectRatio);
        player_->setVideoOutput(widget_);
        connect(player_, &QMediaPlayer::mediaStatusChanged, this, [this](QMediaPlayer::MediaStatus status) {
            if (status == QMediaPlayer::EndOfMedia) emit playedToEnd();
            if (status == QMediaPlayer::InvalidMedia) report(QStringLiteral("invalid media"));
        });
        connect(player_, &QMediaPlayer::errorOccurred, this, [this](QMediaPlayer::Error, const QString& text) { report(text); });
        connect(player_, &QMediaPlayer::durationChanged, this, [this] { emit durationChanged(); });
        player_->setSource(source);
        // A player without a media backend reports no error at all: it is missing one.
        if (!player_->isAvailable()) {
            QMetaObject::invokeMethod(this, [this] { report(QStringLiteral("no media backend")); }, Qt::QueuedConnection);
        }
    }

    QWidget* videoWidget() const override { return widget_; }
    void play() override { player_->play(); }
    void pause() override { player_->pause(); }
    void seekToStart() override { player_->setPosition(0); }
    double duration() const override { return double(player_->duration()) / 1000.0; }
    double position() const override { return double(player_->position()) / 1000.0; }
    void setShowsPlaybackControls(bool) override {
        // Qt's video widget has no controls of its own; the step's buttons are the controls.
    }

private:
    void report(const QString& reason) {
        if (failed_) return;
        failed_ = true;
        platform::log("The intro video cannot be played: " + reason.toStdString());
        emit failed(reason);
    }

    QMediaPlayer* player_;     // owned by this object
    QVideoWidget* widget_;     // owned by the parent widget
    bool failed_ = false;
};

}  // namespace

QUrl CWOnboardingVideoPlayer::shippedVideo() {
    static std::once_flag once;
    std::call_once(once, registerOnboardingResources);
    return QUrl(QStringLiteral("qrc:/corvane/onboarding/onboarding_video.webm"));
}

std::unique_ptr<CWOnboardingVideoPlayer> CWOnboardingVideoPlayer::makeMediaPlayer(const QUrl& source, QWidget* parent) {
    return std::make_unique<MediaPlayer>(source, parent);
}

}  // namespace app
