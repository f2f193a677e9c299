// The onboarding pager and its four steps, shown in a window under the offscreen platform, with
// animations cut to nothing (the waits below still wait for conditions, never for time).
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>

#include "app/onboarding/consent_step.h"
#include "app/onboarding/install_extension_step.h"
#include "app/onboarding/onboarding_animation.h"
#include "app/onboarding/onboarding_pager.h"
#include "app/onboarding/onboarding_screens.h"
#include "app/onboarding/onboarding_texts.h"
#include "app/onboarding/video_step.h"
#include "app/onboarding/welcome_step.h"
#include "app/services/statistics/statistic_event.h"
#include "app/shell/onboarding_listener.h"
#include "app/ui/alert.h"
#include "app/ui/controls/tab_view_controller.h"
#include "platform/notifications/notification_center.h"
#include "tests/app/extension/support/extension_server_support.h"
#include "tests/app/support/scoped_settings.h"
#include "tests/support/qt_wait.h"

using namespace app;
using testing_support::waitFor;

namespace {

// The intro video's media plugin of this build.
const QString kMediaPlugin = QStringLiteral(CORVANE_INTRO_VIDEO_PLUGIN);

// The shipped video through the real media plugin.
std::unique_ptr<CWOnboardingVideoPlayer> shippedVideoPlayer(QWidget* parent) {
    return CWOnboardingVideoPlayer::makeMediaPlayer(CWOnboardingVideoPlayer::shippedVideo(), parent, kMediaPlugin);
}

struct SentEvent {
    QString name;
    QVariantMap payload;
};

// A home folder of the test's own (HOME and the XDG folders), where the test installs browsers.
class Home {
public:
    Home() {
        for (int i = 0; i < 4; ++i) saved_[i] = qgetenv(kNames[i]);
        qputenv("HOME", settings_.home().toUtf8());
        qputenv("XDG_DATA_DIRS", path("usr-share").toUtf8());
        qputenv("XDG_CONFIG_DIRS", path("etc-xdg").toUtf8());
        qunsetenv("XDG_CURRENT_DESKTOP");
    }
    ~Home() {
        for (int i = 0; i < 4; ++i) {
            if (saved_[i].isNull()) qunsetenv(kNames[i]);
            else qputenv(kNames[i], saved_[i]);
        }
    }
    QString path(const QString& relative) const { return QDir(settings_.home()).filePath(relative); }
    void write(const QString& relative, const QByteArray& contents) const {
        QDir().mkpath(QFileInfo(path(relative)).path());
        QFile file(path(relative));
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) file.write(contents);
    }
    void install(const QString& desktopId) const { write("usr-share/applications/" + desktopId, "[Desktop Entry]\nExec=b %u\n"); }
    void setDefault(const QString& desktopId) const {
        write("config/mimeapps.list", ("[Default Applications]\nx-scheme-handler/http=" + desktopId + "\n").toUtf8());
    }
    app_testing::ScopedSettings& settings() { return settings_; }

private:
    static constexpr const char* kNames[4] = {"HOME", "XDG_DATA_DIRS", "XDG_CONFIG_DIRS", "XDG_CURRENT_DESKTOP"};
    app_testing::ScopedSettings settings_;
    QByteArray saved_[4];
};

class RecordingLauncher final : public CWBrowserLauncher {
public:
    bool open(const QUrl& url, const QString& desktopId) override {
        opened.append({url, desktopId});
        return true;
    }
    QList<QPair<QUrl, QString>> opened;
};

class FakeListener final : public CWExtensionContactListener {
public:
    void setContactHandler(std::function<void()> handler) override { handler_ = std::move(handler); }
    void startServer() override {
        if (!running) ++starts;
        running = true;
    }
    void stopServer() override { running = false; }
    bool isRunning() const override { return running; }
    void hear() {
        if (running && handler_) handler_();
    }
    int starts = 0;
    bool running = false;

private:
    std::function<void()> handler_;
};

class FakePlayer final : public CWOnboardingVideoPlayer {
public:
    explicit FakePlayer(QWidget* parent) : view_(new QWidget(parent)) {}
    QWidget* videoWidget() const override { return view_; }
    void play() override { calls << "play"; }
    void pause() override { calls << "pause"; }
    void seekToStart() override {
        calls << "seek";
        position_ = 0;
    }
    double duration() const override { return 6.0; }
    double position() const override { return position_; }
    void setShowsPlaybackControls(bool) override {}
    void advance(double seconds) { position_ += seconds; }
    QStringList calls;

private:
    QWidget* view_;
    double position_ = 0;
};

// The pager of the four steps in a shown window, with the test's fakes behind it.
class Onboarding {
public:
    explicit Onboarding(Home& home) {
        environment.sendEvent = [this](const StatisticEvent& event, const QVariantMap& payload) {
            events.push_back({event.name(), payload});
        };
        environment.settings = &home.settings().settings();
        environment.makeWorkspace = [this, &home] {
            return std::make_unique<CWBrowserExtensionWorkspace>(
                launcher, &home.settings().store(),
                CWBrowserExtensionIdentifiers{"abcdefghijklmnopabcdefghijklmnop", "addon@example.com",
                                              QUrl("https://store.example/chrome"), QUrl("https://store.example/firefox")});
        };
        environment.makeListener = [this]() -> std::unique_ptr<CWExtensionContactListener> {
            if (makeListener) return makeListener();
            auto made = std::make_unique<FakeListener>();
            listener = made.get();
            return made;
        };
        environment.makeVideoPlayer = [this](QWidget* parent) -> std::unique_ptr<CWOnboardingVideoPlayer> {
            if (makePlayer) return makePlayer(parent);
            auto made = std::make_unique<FakePlayer>(parent);
            player = made.get();
            return made;
        };
        environment.animationScale = 0;
        auto& center = platform::NotificationCenter::defaultCenter();
        finished_ = platform::NotificationObservation(center, center.addObserver(kCWOnboardingDidFinish, [this](const auto& note) {
                                                          finishedObjects.push_back(note.object);
                                                      }));
    }
    void show() {
        pager = makeOnboardingPager(environment);
        pager->view()->resize(760, 560);
        pager->view()->show();
        pager->beginAppearance(true);
        pager->endAppearance();
    }
    template <typename T>
    T* step(const char* identifier) const {
        return qobject_cast<T*>(pager->childWithIdentifier(QString::fromLatin1(identifier)));
    }
    CWWelcomeScreenViewController* welcome() const { return step<CWWelcomeScreenViewController>(OnboardingStoryboard::welcome); }
    CWOnboardingVideoViewController* video() const { return step<CWOnboardingVideoViewController>(OnboardingStoryboard::introVideo); }
    CWInstallBrowserExtensionViewController* install() const {
        return step<CWInstallBrowserExtensionViewController>(OnboardingStoryboard::installExtension);
    }
    CWConsentViewController* consent() const { return step<CWConsentViewController>(OnboardingStoryboard::dataSharingConsent); }
    QString shown() const { return pager->selectedIdentifier(); }
    int count(const char* name) const {
        int n = 0;
        for (const auto& event : events) n += event.name == QLatin1String(name);
        return n;
    }
    // Shows a step without going through the others.
    void go(const char* identifier) {
        pager->setTransitionOptions(TransitionOption::none);
        pager->selectTabWithIdentifier(QString::fromLatin1(identifier));
    }

    OnboardingEnvironment environment;
    std::shared_ptr<RecordingLauncher> launcher = std::make_shared<RecordingLauncher>();
    std::function<std::unique_ptr<CWExtensionContactListener>()> makeListener;
    std::function<std::unique_ptr<CWOnboardingVideoPlayer>(QWidget*)> makePlayer;
    FakeListener* listener = nullptr;
    FakePlayer* player = nullptr;
    std::vector<SentEvent> events;
    std::vector<const void*> finishedObjects;
    std::unique_ptr<CWOnboardingTabViewController> pager;

private:
    platform::NotificationObservation finished_;
};

// A step with nothing on it but its navigation values.
class PlainStep final : public ui::ViewController, public CWOnboardingTabPresentationItem {
public:
    PlainStep(bool skipped, unsigned forward, unsigned backward) : skipped_(skipped), forward_(forward), backward_(backward) {}
    bool shouldBeSkipped() const override { return skipped_; }
    unsigned forwardAppearanceTransitionOptions() const override { return forward_; }
    unsigned backwardAppearanceTransitionOptions() const override { return backward_; }
    bool skipped_;
    unsigned forward_, backward_;
};

}  // namespace

TEST(OnboardingPager, MovesBetweenStepsPassingOverSkippedOnesAndFinishesAfterTheLast) {
    std::vector<const void*> finished;
    auto& center = platform::NotificationCenter::defaultCenter();
    platform::NotificationObservation observation(
        center, center.addObserver(kCWOnboardingDidFinish, [&](const auto& note) { finished.push_back(note.object); }));

    CWOnboardingTabViewController pager;
    auto* first = new PlainStep(false, 1, 1);      // owned by the pager
    auto* skipped = new PlainStep(true, 11, 12);   // owned by the pager
    auto* third = new PlainStep(false, 321, 385);  // owned by the pager
    auto* other = new ui::ViewController;          // a tab that is no step; owned by the pager
    pager.addStep("a", first);
    pager.addStep("b", skipped);
    pager.addChild("x", other);
    pager.addStep("c", third);
    ASSERT_EQ(pager.onboardingItems().size(), 3u);
    EXPECT_EQ(first->manager(), &pager);

    pager.navigateBackwardFromItem(first);  // back from the first: nothing
    pager.navigateForwardFromItem(nullptr);
    pager.navigateBackwardFromItem(nullptr);
    EXPECT_EQ(pager.selectedIdentifier(), "a");

    pager.navigateForwardFromItem(first);  // over the skipped step, with the target's forward options
    EXPECT_EQ(pager.selectedIdentifier(), "c");
    EXPECT_EQ(pager.transitionOptions(), 321u);
    pager.navigateBackwardFromItem(third);
    EXPECT_EQ(pager.selectedIdentifier(), "a");
    EXPECT_EQ(pager.transitionOptions(), 1u);
    EXPECT_TRUE(finished.empty());

    pager.navigateForwardFromItem(third);  // the last: finished, once, by the pager
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_EQ(finished[0], static_cast<const void*>(&pager));
    EXPECT_EQ(pager.selectedIdentifier(), "a");

    third->skipped_ = true;  // every later step skipped: forward finishes too
    pager.navigateForwardFromItem(first);
    EXPECT_EQ(finished.size(), 2u);
    first->skipped_ = true;  // and back with every earlier step skipped does nothing
    pager.navigateBackwardFromItem(third);
    EXPECT_EQ(pager.selectedIdentifier(), "a");
}

TEST(OnboardingSteps, WelcomeAnimatesInOnceAndStartsWithAnExitAnimation) {
    Home home;
    Onboarding onboarding(home);
    onboarding.show();
    auto* welcome = onboarding.welcome();
    ASSERT_TRUE(welcome);
    ASSERT_TRUE(waitFor([&] { return welcome->animationShown(); }));
    EXPECT_DOUBLE_EQ(onboarding::alphaOf(welcome->logoImage()), 1.0);
    EXPECT_DOUBLE_EQ(onboarding::alphaOf(welcome->informationPanel()), 1.0);
    EXPECT_EQ(welcome->verticalLogoSpacing()->spacing(), CWWelcomeScreenViewController::kLogoSpacing - 10);
    EXPECT_EQ(welcome->verticalInformationPanelSpacing()->spacing(), CWWelcomeScreenViewController::kInformationPanelSpacing + 30);
    EXPECT_EQ(onboarding.count("welcome_screen_show"), 1);

    // Shown again: no entrance (the pieces stay as they are), the event again.
    welcome->beginAppearance(false);
    welcome->endAppearance();
    welcome->beginAppearance(true);
    welcome->endAppearance();
    EXPECT_DOUBLE_EQ(onboarding::alphaOf(welcome->logoImage()), 1.0);
    EXPECT_EQ(welcome->verticalLogoSpacing()->spacing(), CWWelcomeScreenViewController::kLogoSpacing - 10);
    EXPECT_EQ(onboarding.count("welcome_screen_show"), 2);

    // Enter presses Get Started: the exit animation, then the next step.
    QTest::keyClick(welcome->view(), Qt::Key_Return);
    EXPECT_EQ(onboarding.count("welcome_screen_get_started_button_click"), 1);
    ASSERT_TRUE(waitFor([&] { return onboarding.shown() == OnboardingStoryboard::introVideo; }));
    EXPECT_DOUBLE_EQ(onboarding::alphaOf(welcome->logoImage()), 0.0);
    EXPECT_DOUBLE_EQ(onboarding::alphaOf(welcome->informationPanel()), 0.0);
    EXPECT_EQ(welcome->verticalLogoSpacing()->spacing(), CWWelcomeScreenViewController::kLogoSpacing - 10 + 100);
}

TEST(OnboardingSteps, StartingDuringTheEntranceStillMovesOn) {
    Home home;
    Onboarding onboarding(home);
    onboarding.environment.animationScale = 1;  // the entrance takes its 0.8 s
    onboarding.show();
    auto* welcome = onboarding.welcome();
    ASSERT_FALSE(welcome->animationShown());
    welcome->onGetStarted();
    EXPECT_EQ(onboarding.count("welcome_screen_get_started_button_click"), 1);
    ASSERT_TRUE(waitFor([&] { return onboarding.shown() == OnboardingStoryboard::introVideo; }));
    EXPECT_DOUBLE_EQ(onboarding::alphaOf(welcome->logoImage()), 0.0);
}

TEST(OnboardingSteps, VideoStateMachineAndItsEvents) {
    Home home;
    Onboarding onboarding(home);
    onboarding.show();
    auto* video = onboarding.video();
    ASSERT_TRUE(video);
    EXPECT_EQ(video->playerState(), CWOnboardingVideoViewController::ready);
    EXPECT_EQ(onboarding.player, nullptr) << "no player before the step is shown";

    onboarding.go(OnboardingStoryboard::introVideo);
    ASSERT_TRUE(onboarding.player);
    EXPECT_EQ(video->playerState(), CWOnboardingVideoViewController::playing);
    EXPECT_EQ(onboarding.count("intro_video_start"), 1);
    EXPECT_EQ(onboarding.player->calls, QStringList{"play"});
    ASSERT_TRUE(waitFor([&] { return onboarding::alphaOf(video->videoPlayerContainer()) == 1.0; }));

    // The position is sampled while it plays.
    onboarding.player->advance(1.5);
    ASSERT_TRUE(waitFor([&] { return video->currentVideoTime() == 1.5; }));
    EXPECT_EQ(video->videoDuration(), 6.0);

    // Pause and resume alternate; Enter presses the pause button.
    QTest::keyClick(video->view(), Qt::Key_Return);
    EXPECT_EQ(video->playerState(), CWOnboardingVideoViewController::paused);
    video->onPause();
    EXPECT_EQ(video->playerState(), CWOnboardingVideoViewController::playing);
    EXPECT_EQ(onboarding.count("intro_video_pause_click"), 1);
    EXPECT_EQ(onboarding.count("intro_video_resume_click"), 1);

    // The end: finished, and the panel slides up to its height, then fades in with Replay.
    emit onboarding.player->playedToEnd();
    EXPECT_EQ(video->playerState(), CWOnboardingVideoViewController::finished);
    EXPECT_TRUE(video->finishedPlaying());
    EXPECT_EQ(onboarding.count("intro_video_finish"), 1);
    ASSERT_TRUE(waitFor([&] { return !video->isSliding(); }));
    EXPECT_EQ(video->popupPanelHeight(), CWOnboardingVideoViewController::kPanelHeight);
    EXPECT_DOUBLE_EQ(onboarding::alphaOf(video->popupPanel()), 1.0);
    EXPECT_DOUBLE_EQ(onboarding::alphaOf(video->replayButton()), 1.0);
    EXPECT_EQ(video->view()->window()->focusWidget(), video->yesButton()) << "the end hands the focus to Yes";
    // A second end report without playing is not observed.
    emit onboarding.player->playedToEnd();
    EXPECT_EQ(onboarding.count("intro_video_finish"), 1);

    // Replay: the panel goes away first, then the video starts again from 0.
    onboarding.player->calls.clear();
    video->onReplay();
    EXPECT_EQ(onboarding.count("intro_video_replay_click"), 1);
    ASSERT_TRUE(waitFor([&] { return video->playerState() == CWOnboardingVideoViewController::playing; }));
    EXPECT_EQ(onboarding.player->calls, (QStringList{"seek", "play"}));
    EXPECT_EQ(video->popupPanelHeight(), 0);
    EXPECT_DOUBLE_EQ(onboarding::alphaOf(video->popupPanel()), 0.0);
    EXPECT_EQ(video->view()->window()->focusWidget(), video->pauseButton());

    // After the end the button reads Play, and its first press plays the video again from the
    // start; the next one pauses.
    emit onboarding.player->playedToEnd();
    ASSERT_TRUE(waitFor([&] { return !video->isSliding(); }));
    EXPECT_EQ(video->pauseButton()->accessibleName(), onboarding_texts::play());
    onboarding.player->calls.clear();
    QTest::mouseClick(video->pauseButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return video->playerState() == CWOnboardingVideoViewController::playing; }));
    EXPECT_EQ(onboarding.player->calls, (QStringList{"seek", "play"}));
    EXPECT_EQ(onboarding.count("intro_video_resume_click"), 2);
    EXPECT_EQ(video->popupPanelHeight(), 0);
    video->onPause();
    EXPECT_EQ(video->playerState(), CWOnboardingVideoViewController::paused);
    EXPECT_EQ(onboarding.count("intro_video_pause_click"), 2);

    // Skip while paused moves on and keeps the state; coming back shows it unchanged.
    video->onSkip();
    EXPECT_EQ(onboarding.count("intro_video_skip_click"), 1);
    EXPECT_EQ(onboarding.shown(), OnboardingStoryboard::installExtension);
    EXPECT_EQ(video->playerState(), CWOnboardingVideoViewController::paused);
    onboarding.go(OnboardingStoryboard::introVideo);
    EXPECT_EQ(video->playerState(), CWOnboardingVideoViewController::paused);

    // Skip while playing stops first; coming back starts again from the beginning.
    video->onPause();
    video->onSkip();
    EXPECT_EQ(video->playerState(), CWOnboardingVideoViewController::stopped);
    onboarding.player->calls.clear();
    onboarding.go(OnboardingStoryboard::introVideo);
    EXPECT_EQ(video->playerState(), CWOnboardingVideoViewController::playing);
    EXPECT_EQ(onboarding.player->calls, (QStringList{"seek", "play"}));
    EXPECT_EQ(onboarding.count("intro_video_start"), 2);

    // Yes moves on.
    emit onboarding.player->playedToEnd();
    ASSERT_TRUE(waitFor([&] { return !video->isSliding(); }));
    video->onYes();
    EXPECT_EQ(onboarding.count("intro_video_yes_button_click"), 1);
    EXPECT_EQ(onboarding.shown(), OnboardingStoryboard::installExtension);
}

// While the panel slides up at the video's end the keyboard is on Yes already: an early Enter
// moves on, it never starts the video again.
TEST(OnboardingSteps, AnEnterAsTheVideoEndsIsYes) {
    Home home;
    Onboarding onboarding(home);
    onboarding.environment.animationScale = 1;
    onboarding.show();
    onboarding.go(OnboardingStoryboard::introVideo);
    auto* video = onboarding.video();
    ASSERT_TRUE(onboarding.player);
    QWidget* window = video->view()->window();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    video->pauseButton()->setFocus(Qt::OtherFocusReason);  // where the keyboard is while it plays
    ASSERT_TRUE(waitFor([&] { return QApplication::focusWidget() == video->pauseButton(); }));
    emit onboarding.player->playedToEnd();
    ASSERT_TRUE(video->isSliding());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_EQ(onboarding.shown(), OnboardingStoryboard::installExtension);
    EXPECT_EQ(onboarding.count("intro_video_resume_click") + onboarding.count("intro_video_pause_click"), 0);
}

TEST(OnboardingSteps, AVideoThatCannotPlayStillLetsTheUserGoOn) {
    // The shipped video through the media plugin: whether this machine can play it (then it ends) or
    // not (no media backend or decoder), the step reaches its end and offers the way on.
    Home home;
    Onboarding onboarding(home);
    onboarding.makePlayer = shippedVideoPlayer;
    onboarding.show();
    onboarding.go(OnboardingStoryboard::introVideo);
    auto* video = onboarding.video();
    ASSERT_TRUE(waitFor([&] { return video->finishedPlaying() && !video->isSliding(); }, std::chrono::seconds(90)));
    EXPECT_TRUE(video->yesButton()->isEnabled());
    QTest::keyClick(video->view(), Qt::Key_Return);  // Enter now presses Yes
    EXPECT_EQ(onboarding.shown(), OnboardingStoryboard::installExtension);

    // A damaged file: the failure path, without the finish event.
    Onboarding broken(home);
    home.write("damaged.webm", "not a video");
    broken.makePlayer = [&](QWidget* parent) {
        return CWOnboardingVideoPlayer::makeMediaPlayer(QUrl::fromLocalFile(home.path("damaged.webm")), parent, kMediaPlugin);
    };
    broken.show();
    broken.go(OnboardingStoryboard::introVideo);
    ASSERT_TRUE(waitFor([&] { return broken.video()->finishedPlaying() && !broken.video()->isSliding(); }, std::chrono::seconds(90)));
    EXPECT_EQ(broken.count("intro_video_finish"), 0);
    broken.video()->onYes();
    EXPECT_EQ(broken.shown(), OnboardingStoryboard::installExtension);
}

// GStreamer comes from the media plugin: with it the shipped video plays to its end (the
// finish event, and Replay is offered); without it, or with a file that is no such plugin, the
// step ends as for a video that cannot play.
TEST(OnboardingSteps, TheVideoPlaysThroughTheMediaPlugin) {
    Home home;
    home.write("libcorvane-intro-video.so", "not a plugin");
    const struct {
        const char* name;
        QString plugin;
        bool plays;
    } cases[] = {
        {"the plugin", kMediaPlugin, true},
        {"no plugin", QString(), false},
        {"not a plugin", home.path("libcorvane-intro-video.so"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Onboarding onboarding(home);
        onboarding.makePlayer = [&](QWidget* parent) {
            return CWOnboardingVideoPlayer::makeMediaPlayer(CWOnboardingVideoPlayer::shippedVideo(), parent, c.plugin);
        };
        onboarding.show();
        onboarding.go(OnboardingStoryboard::introVideo);
        auto* video = onboarding.video();
        ASSERT_TRUE(waitFor([&] { return video->finishedPlaying() && !video->isSliding(); }, std::chrono::seconds(90)));
        EXPECT_EQ(onboarding.count("intro_video_finish"), c.plays ? 1 : 0);
        EXPECT_EQ(video->replayButton()->isEnabled(), c.plays);
        video->onYes();
        EXPECT_EQ(onboarding.shown(), OnboardingStoryboard::installExtension);
    }
}

namespace {

// Files mapped into this process (/proc/self/maps) whose paths match pattern.
QStringList mappedFiles(const QRegularExpression& pattern) {
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly)) return {QStringLiteral("/proc/self/maps cannot be read")};
    QStringList found;
    for (const QByteArray& line : maps.readAll().split('\n')) {
        const qsizetype slash = line.indexOf('/');
        const QString path = slash < 0 ? QString() : QString::fromUtf8(line.mid(slash));
        if (!path.isEmpty() && pattern.match(path).hasMatch() && !found.contains(path)) found << path;
    }
    return found;
}

// An OpenGL implementation: Mesa's drivers, its software rasteriser and the LLVM it compiles with.
// The small dispatch libraries that QtGui links (libOpenGL, libGLX, libEGL) load no driver by
// themselves and are not counted.
QStringList mappedOpenGlDrivers() {
    return mappedFiles(QRegularExpression(QStringLiteral(R"((_dri\.so|libLLVM|libGLX_mesa|libEGL_mesa|libglapi|libgallium|/libGL\.so))")));
}

// A sound output: the sound server's client, ALSA, JACK, OSS, and GStreamer's sinks for them.
QStringList mappedSoundOutputs() {
    return mappedFiles(QRegularExpression(QStringLiteral(R"((libpulse|libasound|libjack|libgstpulseaudio|libgstalsa|libgstjack|libgstoss))")));
}

bool showsSomethingButBlack(QWidget* view) {
    const QImage picture = view->grab().toImage().convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            if (qGray(picture.pixel(x, y)) > 24) return true;
        }
    }
    return false;
}

}  // namespace

// The media plugin's player released in every state it can be in, many times over: just made
// (still opening the video), opened, playing, paused, at its end, failed, and the video step's
// pager deleted while the video plays or after it ended (as the onboarding's end does); in half of
// the rounds the view goes before the player. None may crash or reach a released object. Playing
// shows the video's pictures, and no OpenGL implementation is brought into the process for it, nor
// (the video has no sound track) any sound output.
TEST(OnboardingSteps, TheMediaPlayerGoesAwayFromAnyStateAndDrawsWithoutOpenGL) {
    Home home;
    home.write("damaged.webm", "not a video");
    enum Left { justMade, opened, playing, paused, atEnd, failed, stepPlaying, stepAtEnd, kinds };
    const char* const names[kinds] = {"just made", "opened", "playing", "paused", "at its end", "failed", "step playing", "step at its end"};
    bool drewAPicture = false;
    for (int round = 0; round < 4 * kinds; ++round) {
        const int left = round % kinds;
        SCOPED_TRACE(std::string(names[left]) + ", round " + std::to_string(round));
        if (left == stepPlaying || left == stepAtEnd) {
            Onboarding onboarding(home);
            onboarding.makePlayer = shippedVideoPlayer;
            onboarding.show();
            onboarding.go(OnboardingStoryboard::introVideo);
            auto* video = onboarding.video();
            if (left == stepPlaying) {
                ASSERT_TRUE(waitFor([&] { return video->currentVideoTime() > 0.2; }, std::chrono::seconds(90)));
            } else {
                ASSERT_TRUE(waitFor([&] { return video->finishedPlaying(); }, std::chrono::seconds(90)));
                EXPECT_EQ(onboarding.count("intro_video_finish"), 1);
            }
            onboarding.pager.reset();
            continue;
        }
        auto holder = std::make_unique<QWidget>();
        holder->resize(320, 180);
        const QUrl source = left == failed ? QUrl::fromLocalFile(home.path("damaged.webm")) : CWOnboardingVideoPlayer::shippedVideo();
        auto player = CWOnboardingVideoPlayer::makeMediaPlayer(source, holder.get(), kMediaPlugin);
        ASSERT_TRUE(player->videoWidget());
        player->videoWidget()->resize(holder->size());
        holder->show();
        bool ended = false, hasFailed = false;
        QObject::connect(player.get(), &CWOnboardingVideoPlayer::playedToEnd, [&] { ended = true; });
        QObject::connect(player.get(), &CWOnboardingVideoPlayer::failed, [&] { hasFailed = true; });
        switch (left) {
        case opened:
            ASSERT_TRUE(waitFor([&] { return player->duration() > 0; }, std::chrono::seconds(90)));
            break;
        case playing:
        case paused:
            player->play();
            ASSERT_TRUE(waitFor([&] { return player->position() > 0.2; }, std::chrono::seconds(90)));
            if (waitFor([&] { return showsSomethingButBlack(player->videoWidget()); })) drewAPicture = true;
            if (left == paused) player->pause();
            break;
        case atEnd:
            player->play();
            ASSERT_TRUE(waitFor([&] { return ended; }, std::chrono::seconds(90)));
            EXPECT_GT(player->duration(), 0);
            break;
        case failed:
            ASSERT_TRUE(waitFor([&] { return hasFailed; }, std::chrono::seconds(90)));
            break;
        default:
            break;
        }
        EXPECT_FALSE(hasFailed && left != failed);
        if (round % 2) holder.reset();
        player.reset();
    }
    EXPECT_TRUE(drewAPicture);
    const QStringList drivers = mappedOpenGlDrivers();
    EXPECT_TRUE(drivers.isEmpty()) << "mapped: " << drivers.join(QStringLiteral(", ")).toStdString();
    const QStringList sound = mappedSoundOutputs();
    EXPECT_TRUE(sound.isEmpty()) << "mapped: " << sound.join(QStringLiteral(", ")).toStdString();
}

TEST(OnboardingSteps, InstallOffersThisMachinesBrowsersWithTheDefaultRecommended) {
    struct Case {
        const char* name;
        QStringList installed;
        QString defaultId;
        QStringList titles;
        const char* selected;
    } cases[] = {
        {"Chrome is the default", {"google-chrome.desktop", "chromium.desktop", "firefox-esr.desktop"}, "google-chrome.desktop",
         {"Google Chrome (Recommended)", "Chromium", "Firefox"}, "Google Chrome (Recommended)"},
        {"Firefox is the default", {"google-chrome.desktop", "firefox.desktop"}, "firefox.desktop",
         {"Google Chrome", "Firefox (Recommended)"}, "Firefox (Recommended)"},
        {"another browser is the default", {"chromium.desktop", "epiphany.desktop"}, "epiphany.desktop", {"Chromium"}, "Chromium"},
    };
    for (const Case& c : cases) {
        Home home;
        for (const QString& id : c.installed) home.install(id);
        home.setDefault(c.defaultId);
        Onboarding onboarding(home);
        onboarding.show();
        auto* install = onboarding.install();
        QStringList titles;
        for (const auto& button : install->radioGroup()->radioButtons()) titles << button->text();
        EXPECT_EQ(titles, c.titles) << c.name;
        ASSERT_TRUE(install->radioGroup()->selectedButton()) << c.name;
        EXPECT_EQ(install->radioGroup()->selectedButton()->text(), c.selected) << c.name;
        EXPECT_FALSE(titles.join(",").contains("Safari")) << c.name;
    }
}

// Arriving at the install step, forward from the video or back from the consent, the install
// button has the focus (the button draws its ring for it); Tab goes on to the next control.
TEST(OnboardingSteps, TheInstallStepFocusesItsInstallButtonOnArrival) {
    Home home;
    home.install("google-chrome.desktop");
    home.install("chromium.desktop");
    home.setDefault("google-chrome.desktop");
    Onboarding onboarding(home);
    onboarding.show();
    onboarding.go(OnboardingStoryboard::introVideo);
    onboarding.pager->navigateForwardFromItem(onboarding.video());
    ASSERT_TRUE(waitFor([&] { return onboarding.shown() == QLatin1String(OnboardingStoryboard::installExtension); }));
    auto* install = onboarding.install();
    QWidget* window = install->view()->window();
    ASSERT_TRUE(waitFor([&] { return window->focusWidget() == install->installButton(); }))
        << (window->focusWidget() ? window->focusWidget()->metaObject()->className() : "no focus");

    onboarding.pager->navigateForwardFromItem(install);
    ASSERT_TRUE(waitFor([&] { return onboarding.shown() == QLatin1String(OnboardingStoryboard::dataSharingConsent); }));
    onboarding.pager->navigateBackwardFromItem(onboarding.consent());
    ASSERT_TRUE(waitFor([&] { return onboarding.shown() == QLatin1String(OnboardingStoryboard::installExtension); }));
    EXPECT_TRUE(waitFor([&] { return window->focusWidget() == install->installButton(); }));
}

TEST(OnboardingSteps, InstallOpensTheStorePageAndTheExtensionsFirstMessageMovesOn) {
    Home home;
    home.install("google-chrome.desktop");
    home.install("firefox-esr.desktop");
    home.setDefault("google-chrome.desktop");
    Onboarding onboarding(home);
    onboarding.show();
    onboarding.go(OnboardingStoryboard::installExtension);
    auto* install = onboarding.install();
    EXPECT_EQ(onboarding.count("browser_connect_screen_show"), 1);

    // Radio buttons: turning on Firefox turns Chrome off.
    QRadioButton* chrome = install->radioButtonOf(CWBrowserType::googleChrome);
    QRadioButton* firefox = install->radioButtonOf(CWBrowserType::firefox);
    QTest::mouseClick(firefox, Qt::LeftButton, {}, QPoint(8, firefox->height() / 2));
    EXPECT_TRUE(firefox->isChecked());
    EXPECT_FALSE(chrome->isChecked());
    EXPECT_EQ(install->radioGroup()->selectedButton(), firefox);
    install->radioGroup()->selectButton(chrome);
    EXPECT_FALSE(firefox->isChecked());

    // Install twice (the second by Enter): the page twice, the event twice, the listener once.
    install->installExtensionClicked();
    QTest::keyClick(install->view(), Qt::Key_Return);
    ASSERT_EQ(onboarding.launcher->opened.size(), 2);
    EXPECT_EQ(onboarding.launcher->opened[0], qMakePair(QUrl("https://store.example/chrome"), QString("google-chrome.desktop")));
    EXPECT_EQ(onboarding.count("browser_connect_install_extension_button_click"), 2);
    EXPECT_EQ(onboarding.events.back().payload.value("browser"), QVariant(QStringLiteral("Google Chrome")));
    ASSERT_TRUE(onboarding.listener);
    EXPECT_EQ(onboarding.listener->starts, 1);

    // Back (Escape) keeps the listener; declining and going on keeps it too.
    QTest::keyClick(install->view(), Qt::Key_Escape);
    EXPECT_EQ(onboarding.count("browser_connect_back_button_click"), 1);
    EXPECT_EQ(onboarding.shown(), OnboardingStoryboard::introVideo);
    onboarding.go(OnboardingStoryboard::installExtension);
    std::vector<QString> asked;
    ui::Alert::setRunner([&](ui::Alert& alert) {
        asked.push_back(alert.messageText);
        return int(asked.size() == 1 ? ui::Alert::secondButtonReturn : ui::Alert::firstButtonReturn);
    });
    install->onDontInstallClicked();  // cancelled: nothing changes
    EXPECT_EQ(onboarding.shown(), OnboardingStoryboard::installExtension);
    install->onDontInstallClicked();  // confirmed: on without the extension
    ui::Alert::setRunner(nullptr);
    EXPECT_EQ(asked.size(), 2u);
    EXPECT_EQ(onboarding.count("browser_connect_dont_install_button_click"), 2);
    EXPECT_EQ(onboarding.count("browser_connect_continue_without_extension"), 1);
    EXPECT_EQ(onboarding.shown(), OnboardingStoryboard::dataSharingConsent);
    EXPECT_TRUE(onboarding.listener->running);

    // The extension's first message still moves the onboarding on from the install step.
    onboarding.go(OnboardingStoryboard::installExtension);
    onboarding.listener->hear();
    EXPECT_EQ(onboarding.count("browser_connect_extension_install_successful"), 1);
    EXPECT_FALSE(onboarding.listener->running);
    EXPECT_EQ(onboarding.shown(), OnboardingStoryboard::dataSharingConsent);

    // The end of the onboarding stops a listener that still runs.
    install->installExtensionClicked();
    EXPECT_TRUE(onboarding.listener->running);
    onboarding.consent()->onDontWantToShare();
    ASSERT_EQ(onboarding.finishedObjects.size(), 1u);
    EXPECT_FALSE(onboarding.listener->running);
}

TEST(OnboardingSteps, TheListenerHearsTheExtensionOverLoopback) {
    Home home;
    home.install("chromium.desktop");
    Onboarding onboarding(home);
    const std::uint16_t port = extension_testing::freePort();
    onboarding.makeListener = [port] {
        CWBrowserExtensionConnectionListener::Options options;
        options.ports = {port};
        options.allowedOrigins = {QString::fromLatin1(extension_testing::kExtensionOrigin)};
        return makeOnboardingListener(options);
    };
    onboarding.show();
    onboarding.go(OnboardingStoryboard::installExtension);
    onboarding.install()->installExtensionClicked();
    ASSERT_TRUE(onboarding.install()->browserExtensionListener()->isRunning());

    extension_testing::ExtensionClient extension;
    ASSERT_TRUE(extension.open(port));
    extension.sendText(QStringLiteral("hello"));
    ASSERT_TRUE(waitFor([&] { return onboarding.shown() == OnboardingStoryboard::dataSharingConsent; }));
    EXPECT_EQ(onboarding.count("browser_connect_extension_install_successful"), 1);
    EXPECT_FALSE(onboarding.install()->browserExtensionListener()->isRunning());
    EXPECT_TRUE(waitFor([&] { return extension.closed(); }));
}

TEST(OnboardingSteps, WithItsFirstPortTakenTheListenerStillHearsTheExtension) {
    Home home;
    home.install("chromium.desktop");
    Onboarding onboarding(home);
    // Something else holds the first port (another program, another user's session).
    extension_testing::TakenPort taken;
    const std::uint16_t next = extension_testing::freePort();
    onboarding.makeListener = [&taken, next] {
        CWBrowserExtensionConnectionListener::Options options;
        options.ports = {taken.port(), next};
        options.allowedOrigins = {QString::fromLatin1(extension_testing::kExtensionOrigin)};
        return makeOnboardingListener(options);
    };
    onboarding.show();
    onboarding.go(OnboardingStoryboard::installExtension);
    onboarding.install()->installExtensionClicked();
    ASSERT_TRUE(onboarding.install()->browserExtensionListener()->isRunning());

    // The extension, which tries every port of the list, is heard on the next one.
    extension_testing::ExtensionClient extension;
    ASSERT_TRUE(extension.open(next));
    extension.sendText(QStringLiteral("hello"));
    ASSERT_TRUE(waitFor([&] { return onboarding.shown() == OnboardingStoryboard::dataSharingConsent; }));
    EXPECT_EQ(onboarding.count("browser_connect_extension_install_successful"), 1);
}

TEST(OnboardingSteps, WithoutABrowserTheInstallStepSaysSoAndGoesOn) {
    Home home;
    Onboarding onboarding(home);
    onboarding.show();
    onboarding.go(OnboardingStoryboard::installExtension);
    auto* install = onboarding.install();
    EXPECT_TRUE(install->offeredBrowsers().isEmpty());
    EXPECT_FALSE(install->dontInstallButton()->isVisible());
    QTest::keyClick(install->view(), Qt::Key_Return);
    EXPECT_TRUE(onboarding.launcher->opened.isEmpty());
    EXPECT_EQ(onboarding.count("browser_connect_continue_without_extension"), 1);
    EXPECT_EQ(onboarding.shown(), OnboardingStoryboard::dataSharingConsent);
}

TEST(OnboardingSteps, ConsentWritesTheAnswerAndMovesOn) {
    struct Case {
        bool before;
        bool share;
    } cases[] = {{false, true}, {true, false}, {false, false}, {true, true}};
    for (const Case& c : cases) {
        Home home;
        Settings& settings = home.settings().settings();
        settings.setStatisticEnabled(c.before);
        Onboarding onboarding(home);
        onboarding.show();
        onboarding.go(OnboardingStoryboard::dataSharingConsent);
        auto* consent = onboarding.consent();

        // Back and forward again without an answer leave the setting alone.
        QTest::keyClick(consent->view(), Qt::Key_Escape);
        EXPECT_EQ(onboarding.shown(), OnboardingStoryboard::installExtension);
        EXPECT_EQ(settings.statisticEnabled(), c.before);
        onboarding.go(OnboardingStoryboard::dataSharingConsent);

        if (c.share) {
            QTest::keyClick(consent->view(), Qt::Key_Return);  // the agreeing button is the primary one
        } else {
            QTest::mouseClick(consent->onDontShareButton(), Qt::LeftButton);
        }
        EXPECT_EQ(settings.statisticEnabled(), c.share);
        ASSERT_EQ(onboarding.finishedObjects.size(), 1u);
        EXPECT_EQ(onboarding.finishedObjects[0], static_cast<const void*>(onboarding.pager.get()));
        for (const auto& event : onboarding.events) EXPECT_FALSE(event.name.startsWith("consent")) << event.name.toStdString();
    }
}
