#include "app/onboarding/video_player.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QPluginLoader>

#include <mutex>

#include "app/onboarding/video_backend.h"
#include "platform/core/log.h"
#include "platform/qt/run_on.h"

// Q_INIT_RESOURCE must be used outside any namespace.
static void registerOnboardingResources() { Q_INIT_RESOURCE(onboarding_resources); }

namespace app {
namespace {

constexpr char kPluginName[] = "libcorvane-intro-video.so";

// The player of the plugin, or none when the plugin could not be loaded (then reason says why):
// it reports failed() at once, as a video that cannot play does.
class PluginPlayer final : public CWOnboardingVideoPlayer {
public:
    PluginPlayer(CWIntroVideoBackendFactory* factory, const QString& loadError, const QUrl& source, QWidget* parent) {
        if (factory) {
            CWIntroVideoBackend::Events events;
            events.playedToEnd = [this] { emit playedToEnd(); };
            events.failed = [this](const QString& reason) { report(reason); };
            events.durationChanged = [this] { emit durationChanged(); };
            backend_ = factory->makePlayer(source, parent, std::move(events));
        }
        if (!backend_) {
            platform::runOn(this, [this, loadError] { report(loadError); });
        }
    }

    QWidget* videoWidget() const override { return backend_ ? backend_->videoWidget() : nullptr; }
    void play() override {
        if (backend_) backend_->play();
    }
    void pause() override {
        if (backend_) backend_->pause();
    }
    void seekToStart() override {
        if (backend_) backend_->seekToStart();
    }
    double duration() const override { return backend_ ? backend_->duration() : 0; }
    double position() const override { return backend_ ? backend_->position() : 0; }
    void setShowsPlaybackControls(bool) override {
        // The plugin's video view has no controls of its own; the step's buttons are the controls.
    }

private:
    void report(const QString& reason) {
        if (failed_) return;
        failed_ = true;
        platform::log("The intro video cannot be played: " + reason.toStdString());
        emit failed(reason);
    }

    std::unique_ptr<CWIntroVideoBackend> backend_;
    bool failed_ = false;
};

}  // namespace

QUrl CWOnboardingVideoPlayer::shippedVideo() {
    static std::once_flag once;
    std::call_once(once, registerOnboardingResources);
    return QUrl(QStringLiteral("qrc:/corvane/onboarding/onboarding_video.webm"));
}

QString CWOnboardingVideoPlayer::mediaPlugin() {
    const QString dir = QCoreApplication::applicationDirPath();
    for (const QString& candidate :
         {dir + QLatin1Char('/') + QLatin1String(kPluginName), dir + QStringLiteral("/" QUILLON_PRIVATE_DIR_FROM_BIN "/") + QLatin1String(kPluginName)}) {
        if (QFileInfo::exists(candidate)) return QFileInfo(candidate).canonicalFilePath();
    }
    return QString();
}

std::unique_ptr<CWOnboardingVideoPlayer> CWOnboardingVideoPlayer::makeMediaPlayer(const QUrl& source, QWidget* parent) {
    return makeMediaPlayer(source, parent, mediaPlugin());
}

std::unique_ptr<CWOnboardingVideoPlayer> CWOnboardingVideoPlayer::makeMediaPlayer(const QUrl& source, QWidget* parent, const QString& plugin) {
    // Loaded once and kept: GStreamer, once started, stays for the process (it cannot be started
    // again), so the plugin is never unloaded while the process runs.
    CWIntroVideoBackendFactory* factory = nullptr;
    QString error;
    if (plugin.isEmpty()) {
        error = QStringLiteral("the media plugin %1 is not installed").arg(QLatin1String(kPluginName));
    } else {
        QPluginLoader loader(plugin);
        factory = qobject_cast<CWIntroVideoBackendFactory*>(loader.instance());
        if (!factory) error = QStringLiteral("the media plugin cannot be loaded: %1").arg(loader.errorString());
    }
    return std::make_unique<PluginPlayer>(factory, error, source, parent);
}

}  // namespace app
