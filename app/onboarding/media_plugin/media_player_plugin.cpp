// The plugin corvane-intro-video: the intro video played with QMediaPlayer into a QVideoWidget.
// The application loads it with QPluginLoader when the onboarding first shows its video, so
// QtMultimedia and its media backend stay out of a process that never shows the onboarding.
#include <QMediaPlayer>
#include <QObject>
#include <QTimer>
#include <QVideoWidget>

#include "app/onboarding/video_backend.h"

namespace app {
namespace {

class MediaPlayer final : public QObject, public CWIntroVideoBackend {
public:
    MediaPlayer(const QUrl& source, QWidget* parent, Events events)
        : events_(std::move(events)), player_(new QMediaPlayer(this)), widget_(new QVideoWidget(parent)) {
        widget_->setAspectRatioMode(Qt::KeepAspectRatio);
        player_->setVideoOutput(widget_);
        connect(player_, &QMediaPlayer::mediaStatusChanged, this, [this](QMediaPlayer::MediaStatus status) {
            if (status == QMediaPlayer::EndOfMedia && events_.playedToEnd) events_.playedToEnd();
            if (status == QMediaPlayer::InvalidMedia) report(QStringLiteral("invalid media"));
        });
        connect(player_, &QMediaPlayer::errorOccurred, this, [this](QMediaPlayer::Error, const QString& text) { report(text); });
        connect(player_, &QMediaPlayer::durationChanged, this, [this] {
            if (events_.durationChanged) events_.durationChanged();
        });
        player_->setSource(source);
        // A player without a media backend reports no error at all: it is missing one.
        if (!player_->isAvailable()) {
            QTimer::singleShot(0, this, [this] { report(QStringLiteral("no media backend")); });
        }
    }

    QWidget* videoWidget() const override { return widget_; }
    void play() override { player_->play(); }
    void pause() override { player_->pause(); }
    void seekToStart() override { player_->setPosition(0); }
    double duration() const override { return double(player_->duration()) / 1000.0; }
    double position() const override { return double(player_->position()) / 1000.0; }

private:
    void report(const QString& reason) {
        if (failed_) return;
        failed_ = true;
        if (events_.failed) events_.failed(reason);
    }

    Events events_;
    QMediaPlayer* player_;  // owned by this object
    QVideoWidget* widget_;  // owned by the parent widget
    bool failed_ = false;
};

}  // namespace

class IntroVideoPlugin final : public QObject, public CWIntroVideoBackendFactory {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID CWIntroVideoBackendFactory_iid)
    Q_INTERFACES(app::CWIntroVideoBackendFactory)

public:
    std::unique_ptr<CWIntroVideoBackend> makePlayer(const QUrl& source, QWidget* parent, CWIntroVideoBackend::Events events) override {
        return std::make_unique<MediaPlayer>(source, parent, std::move(events));
    }
};

}  // namespace app

#include "media_player_plugin.moc"
