/*
 * Registers the onboarding steps as gallery screens, each showing the main window held on one step
 * in a fixed state. A screen's factory first prepares the desktop where the step needs one, then
 * hands pagerAt an environment whose player decodes nothing and whose launcher opens nothing. Once
 * the window has appeared, pagerAt selects the step and runs the screen's own follow-up, such as
 * ending the video. The screens share one settings store, and setUpDesktop changes environment
 * variables for the whole process, so one screen's desktop stays in force until the next call.
 */
#include <QDir>
#include <QFile>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QTimer>
#include <QTemporaryDir>

#include <memory>

#include "app/onboarding/consent_step.h"
#include "app/onboarding/install_extension_step.h"
#include "app/onboarding/onboarding_screens.h"
#include "app/onboarding/video_step.h"
#include "app/onboarding/welcome_step.h"
#include "app/services/browser_workspace.h"
#include "app/services/settings.h"
#include "app/shell/screen_main_window.h"
#include "platform/defaults/user_defaults.h"
#include "tests/app/gallery/gallery.h"

using namespace std::chrono_literals;

namespace gallery {

namespace {

// Stands for the video: a frame drawn like the shipped one.
class PictureWidget final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    // Everything is placed from the centre, so the frame follows the widget's size. At 600 x 400
    // the centre is (300, 200): the square runs from y 130 to 210 and the text band from 220 to
    // 264.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillRect(rect(), QColor(0x1b, 0x2a, 0x4a));
        const QPointF centre = QRectF(rect()).center();
        painter.setPen(QPen(QColor(0x4f, 0xc3, 0xa1), 5));
        painter.drawRect(QRectF(centre.x() - 40, centre.y() - 70, 80, 80));
        painter.setPen(Qt::white);
        QFont font = painter.font();
        font.setPixelSize(34);
        font.setBold(true);
        painter.setFont(font);
        painter.drawText(QRectF(0, centre.y() + 20, width(), 44), Qt::AlignCenter, QStringLiteral("Quillon"));
    }
};

class PicturePlayer final : public app::CWOnboardingVideoPlayer {
public:
    // The picture belongs to the parent widget, not to the player, which keeps a plain pointer to
    // it.
    PicturePlayer(QWidget* parent, bool fails) : view_(new PictureWidget(parent)), fails_(fails) {}
    QWidget* videoWidget() const override { return view_; }
    void play() override {
        // Queued, so the failure arrives from the event loop after play() has returned. With the
        // player as context, the call is dropped if the player is destroyed first.
        if (fails_) QMetaObject::invokeMethod(this, [this] { emit failed(QStringLiteral("no media backend")); }, Qt::QueuedConnection);
    }
    void pause() override {}
    void seekToStart() override {}
    double duration() const override { return 6; }
    double position() const override { return position_; }
    // Where the video is, as a playing player moves on.
    void setPosition(double seconds) { position_ = seconds; }
    void setShowsPlaybackControls(bool) override {}

private:
    QWidget* view_;
    bool fails_;
    // 2.4 of the 6 seconds, so a screen that leaves it alone shows the video 40 percent through.
    double position_ = 2.4;
};

class NoLauncher final : public app::CWBrowserLauncher {
public:
    // Reports success, so the install step carries on as if a browser had opened.
    bool open(const QUrl&, const QString&) override { return true; }
};

app::Settings& onboardingSettings() {
    // The store is constructed before the settings that refer to it, and so is destroyed after
    // them.
    static platform::UserDefaults store(QStringLiteral("gallery.onboarding"));
    static app::Settings settings(store);
    return settings;
}

// A desktop with the given browsers installed and the first one as the default.
void setUpDesktop(const QStringList& desktopIds) {
    static QTemporaryDir folder;
    // The folder is named after the number of browsers. The lists used below have 3, 2 and 0
    // entries and so never mix; a second list of the same length would also find the first one's
    // files.
    const QString data = folder.filePath(QStringLiteral("share-%1").arg(desktopIds.size()));
    QDir().mkpath(data + QStringLiteral("/applications"));
    for (const QString& id : desktopIds) {
        QFile file(data + QStringLiteral("/applications/") + id);
        if (file.open(QIODevice::WriteOnly)) file.write("[Desktop Entry]\nExec=browser %u\n");
    }
    qputenv("XDG_DATA_HOME", data.toUtf8());
    qputenv("XDG_DATA_DIRS", data.toUtf8());
    qputenv("HOME", folder.path().toUtf8());
    // main points this variable at a temporary folder, which keeps the user's own default browser
    // untouched. If it were unset, the list would land in the current folder.
    const QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    QFile list(QDir(config).filePath(QStringLiteral("mimeapps.list")));
    // The file is opened, and so emptied, before the list is checked: with no browsers, the
    // default left by an earlier screen still goes away.
    if (list.open(QIODevice::WriteOnly | QIODevice::Truncate) && !desktopIds.isEmpty())
        list.write(("[Default Applications]\nx-scheme-handler/http=" + desktopIds.first() + "\n").toUtf8());
}

app::OnboardingEnvironment environment(bool videoFails = false) {
    app::OnboardingEnvironment environment;
    environment.settings = &onboardingSettings();
    environment.animationScale = 0;
    environment.makeWorkspace = [] {
        return std::make_unique<app::CWBrowserExtensionWorkspace>(std::make_shared<NoLauncher>(), &onboardingSettings().store());
    };
    environment.makeVideoPlayer = [videoFails](QWidget* parent) { return std::make_unique<PicturePlayer>(parent, videoFails); };
    return environment;
}

// The main window showing the onboarding on one step; then runs once it has appeared.
std::unique_ptr<app::ui::WindowController> pagerAt(const char* step, const app::OnboardingEnvironment& with,
                                                   const std::function<void(app::CWOnboardingTabViewController&)>& then = {}) {
    // Set while mainWindow runs the factory, which captures it by reference; onceShown below
    // copies the pointer, so it has to be filled in by then.
    app::CWOnboardingTabViewController* pager = nullptr;
    auto window = mainWindow(app::MainWindowStoryboard::onboarding, [&] {
        auto made = app::makeOnboardingPager(with);
        pager = made.get();
        return made;
    });
    // Transitions are turned off before the step is selected, and the follow-up comes last because
    // it looks up and uses that step.
    onceShown(*window, [pager, step, then] {
        pager->setTransitionOptions(app::TransitionOption::none);
        pager->selectTabWithIdentifier(QString::fromLatin1(step));
        if (then) then(*pager);
    });
    return window;
}

// Null when the child with this identifier is not a T. Callers use the result directly, so type
// and identifier must agree.
template <typename T>
T* stepOf(app::CWOnboardingTabViewController& pager, const char* identifier) {
    return qobject_cast<T*>(pager.childWithIdentifier(QString::fromLatin1(identifier)));
}

}  // namespace

void addOnboardingScreens() {
    using app::OnboardingStoryboard::dataSharingConsent;
    using app::OnboardingStoryboard::installExtension;
    using app::OnboardingStoryboard::introVideo;
    using app::OnboardingStoryboard::welcome;
    addWindow(QStringLiteral("onboarding"), QStringLiteral("1_welcome"), [] { return pagerAt(welcome, environment()); }, 100ms);
    addWindow(QStringLiteral("onboarding"), QStringLiteral("2_video_playing"), [] { return pagerAt(introVideo, environment()); }, 100ms);
    addWindow(QStringLiteral("onboarding"), QStringLiteral("2_video_finished"), [] {
        // Shared by the drawing condition and the timer's callback, since both outlive this
        // factory call.
        auto ended = std::make_shared<bool>(false);
        drawOnceTrue([ended] { return *ended; });
        return pagerAt(introVideo, environment(), [ended](app::CWOnboardingTabViewController& pager) {
            // The video plays to its last frame, which the step's progress bar shows, and ends.
            auto* video = stepOf<app::CWOnboardingVideoViewController>(pager, introVideo);
            // The cast holds because environment() makes no other kind of player.
            auto* player = static_cast<PicturePlayer*>(video->videoPlayer());
            player->setPosition(player->duration());
            const QPointer<QProgressBar> progress = video->view()->findChild<QProgressBar*>();
            auto* waiting = new QTimer(video);  // owned by the step until it stops
            // Checked every 10 ms until the bar reaches its maximum; a bar that is missing or
            // already destroyed ends the wait too. The timer stops before playedToEnd is emitted,
            // so the signal goes out once, and the flag is set only after that.
            QObject::connect(waiting, &QTimer::timeout, waiting, [waiting, progress, player, ended] {
                if (progress && progress->value() < progress->maximum()) return;
                waiting->stop();
                waiting->deleteLater();
                emit player->playedToEnd();
                *ended = true;
            });
            waiting->start(10);
        });
    }, 100ms);
    addWindow(QStringLiteral("onboarding"), QStringLiteral("2_video_unavailable"), [] { return pagerAt(introVideo, environment(true)); },
        150ms);
    addWindow(QStringLiteral("onboarding"), QStringLiteral("3_install"), [] {
        // Called inside the factory rather than at registration, so the desktop is in place just
        // before this screen is built. The first entry, Chrome here, becomes the default.
        setUpDesktop({QStringLiteral("google-chrome.desktop"), QStringLiteral("chromium.desktop"), QStringLiteral("firefox-esr.desktop")});
        return pagerAt(installExtension, environment());
    }, 100ms);
    addWindow(QStringLiteral("onboarding"), QStringLiteral("3_install_waiting"), [] {
        // Firefox comes first this time, so it is the default when the install button's action
        // runs.
        setUpDesktop({QStringLiteral("firefox-esr.desktop"), QStringLiteral("google-chrome.desktop")});
        return pagerAt(installExtension, environment(), [](app::CWOnboardingTabViewController& pager) {
            stepOf<app::CWInstallBrowserExtensionViewController>(pager, installExtension)->installExtensionClicked();
        });
    }, 100ms);
    addWindow(QStringLiteral("onboarding"), QStringLiteral("3_install_no_browser"), [] {
        // Leaves an empty applications folder and an empty defaults list, so neither names a
        // browser.
        setUpDesktop({});
        return pagerAt(installExtension, environment());
    }, 100ms);
    addWindow(QStringLiteral("onboarding"), QStringLiteral("4_consent"), [] { return pagerAt(dataSharingConsent, environment()); }, 100ms);
}

}  // namespace gallery
