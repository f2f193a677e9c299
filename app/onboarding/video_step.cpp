/*
 * Shows the intro video and, once it has ended or failed, slides up a panel asking the user to go
 * on. loadView() builds the widgets, viewDidLoad() hides and disables those that come later,
 * viewWillAppear() makes the player and viewDidAppear() starts it. From there the buttons and the
 * player's signals drive one state (ready, playing, paused, stopped or finished), which
 * setPlayerState() changes together with the progress timer and the Pause button's title. Panel
 * movements pass through runSlide(), so a new one replaces the one running; Skip and Yes leave by
 * way of the pager.
 */
#include "app/onboarding/video_step.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QParallelAnimationGroup>
#include <QProgressBar>
#include <QPropertyAnimation>
#include <QSequentialAnimationGroup>
#include <QStackedLayout>
#include <QVBoxLayout>
#include <QWheelEvent>

#include "app/onboarding/onboarding_animation.h"
#include "app/onboarding/onboarding_buttons.h"
#include "app/onboarding/onboarding_texts.h"
#include "app/services/settings.h"
#include "app/services/statistics/statistic.h"
#include "app/ui/controls/animations.h"
#include "app/ui/controls/button.h"
#include "app/ui/controls/button_cells.h"
#include "app/ui/controls/fonts.h"
#include "app/ui/controls/tab_view_controller.h"
#include "platform/defaults/user_defaults.h"
#include "platform/dispatch/thread_check.h"

namespace app {
namespace {

// When true in the environment's settings, the player is asked for its own playback controls; read
// once, as the player is made.
const QString kShowDefaultVideoControls = QStringLiteral("Debug_ShowDefaultVideoControls");

}  // namespace

// Accepting keeps the event from going on to the parent widgets.
void CWVideoPlayerOverlayBox::wheelEvent(QWheelEvent* event) { event->accept(); }

CWOnboardingVideoViewController::CWOnboardingVideoViewController(OnboardingEnvironment environment, QObject* parent)
    : ui::ViewController(parent), environment_(std::move(environment)) {
    progressTimer_.setInterval(kProgressIntervalMs);
    connect(&progressTimer_, &QTimer::timeout, this, [this] {
        if (player_) currentVideoTime_ = player_->position();
        // The bar counts in thousandths: 3 seconds of 12 give 250. While the duration is unknown
        // it is 0, and the test avoids dividing by it.
        if (progress_ && videoDuration_ > 0) progress_->setValue(int(1000 * currentVideoTime_ / videoDuration_));
    });
}

CWOnboardingVideoViewController::~CWOnboardingVideoViewController() = default;

unsigned CWOnboardingVideoViewController::backwardAppearanceTransitionOptions() const { return TransitionOption::crossfade; }
unsigned CWOnboardingVideoViewController::forwardAppearanceTransitionOptions() const { return TransitionOption::crossfade; }

bool CWOnboardingVideoViewController::isSliding() const {
    return slide_ && slide_->state() == QAbstractAnimation::Running;
}

int CWOnboardingVideoViewController::popupPanelHeight() const {
    return popupPanelHeightConstraint_ ? popupPanelHeightConstraint_->spacing() : 0;
}

QWidget* CWOnboardingVideoViewController::loadView() {
    auto* view = new QWidget;  // owned by this controller
    view->setObjectName(QStringLiteral("OnboardingVideo"));
    view->setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(view);  // owned by the view
    layout->setContentsMargins(40, 24, 40, 20);
    layout->setSpacing(10);

    onboarding::addStepLabel(layout, onboarding_texts::videoTitle(), boldCorvaneFontOfSize(20), view);

    videoPlayerContainer_ = new QWidget(view);  // owned by the view
    auto* container = new QVBoxLayout(videoPlayerContainer_);  // owned by the container
    container->setContentsMargins(0, 0, 0, 0);
    container->setSpacing(6);
    videoArea_ = new QWidget(videoPlayerContainer_);  // owned by the container
    videoArea_->setMinimumSize(320, 180);
    videoArea_->setAutoFillBackground(true);
    QPalette black = videoArea_->palette();
    black.setColor(QPalette::Window, Qt::black);
    videoArea_->setPalette(black);
    auto* stack = new QStackedLayout(videoArea_);  // owned by the area
    // Shows all widgets of the stack at once, so the overlay can lie above the video; the default
    // mode would show only one of them.
    stack->setStackingMode(QStackedLayout::StackAll);
    container->addWidget(videoArea_, 1);
    progress_ = new QProgressBar(videoPlayerContainer_);  // owned by the container
    progress_->setRange(0, 1000);
    progress_->setTextVisible(false);
    progress_->setFixedHeight(4);
    progress_->setAccessibleName(tr("Video progress"));
    container->addWidget(progress_);
    layout->addWidget(videoPlayerContainer_, 1);

    auto* controls = new QHBoxLayout;  // owned by the layout
    controls->setSpacing(10);
    pauseButton_ = makeBevelButton(onboarding_texts::pause(), bevel::borderless, view, bevel::smallFontSize);
    pauseButton_->setFixedSize(96, 30);
    connect(pauseButton_, &QAbstractButton::clicked, this, [this] { onPause(); });
    replayButton_ = makeBevelButton(onboarding_texts::replay(), bevel::borderless, view, bevel::smallFontSize);
    replayButton_->setFixedSize(96, 30);
    connect(replayButton_, &QAbstractButton::clicked, this, [this] { onReplay(); });
    skipButton_ = makeBevelButton(onboarding_texts::skip(), bevel::borderless, view, bevel::smallFontSize);
    skipButton_->setFixedSize(96, 30);
    connect(skipButton_, &QAbstractButton::clicked, this, [this] { onSkip(); });
    unavailable_ = new QLabel(onboarding_texts::videoUnavailable(), view);  // owned by the view
    unavailable_->setFont(corvaneFontOfSize(12));
    unavailable_->hide();
    controls->addWidget(pauseButton_);
    controls->addWidget(replayButton_);
    controls->addWidget(unavailable_);
    controls->addStretch(1);
    controls->addWidget(skipButton_);
    layout->addLayout(controls);

    // The panel under the video: its height grows from 0 as it slides up.
    popupPanelHeightConstraint_ = new onboarding::SpacingView(0, view);  // owned by the view
    // The panel sits inside the spacing view, whose fixed height of 0 leaves none of it to see
    // until slideUp() raises it.
    auto* holder = new QVBoxLayout(popupPanelHeightConstraint_);  // owned by the constraint view
    holder->setContentsMargins(0, 0, 0, 0);
    popupPanel_ = new QWidget(popupPanelHeightConstraint_);  // owned by the constraint view
    auto* panel = new QVBoxLayout(popupPanel_);  // owned by the panel
    panel->setContentsMargins(0, 12, 0, 12);
    panel->setSpacing(14);
    onboarding::addStepLabel(panel, onboarding_texts::videoQuestion(), mediumCorvaneFontOfSize(16), popupPanel_, true);
    yesButton_ = makeBevelButton(onboarding_texts::yes(), bevel::filledBlue, popupPanel_);
    yesButton_->setFixedSize(180, 38);
    connect(yesButton_, &QAbstractButton::clicked, this, [this] { onYes(); });
    panel->addWidget(yesButton_, 0, Qt::AlignHCenter);
    panel->addStretch(1);
    holder->addWidget(popupPanel_);
    layout->addWidget(popupPanelHeightConstraint_);

    setPrimaryButton(pauseButton_);
    // The step has no button leading back: the one registered here is Skip, whose click goes
    // forward through onSkip().
    setBackButton(skipButton_);
    return view;
}

void CWOnboardingVideoViewController::viewDidLoad() {
    onboarding::setAlpha(replayButton_, 0);
    onboarding::setAlpha(videoPlayerContainer_, 0);
    onboarding::setAlpha(popupPanel_, 0);
    // A widget at opacity 0 still takes clicks and keys, so the invisible buttons are disabled
    // too.
    replayButton_->setEnabled(false);
    yesButton_->setEnabled(false);
    setupVideoPlayer();
}

void CWOnboardingVideoViewController::setupVideoPlayer() {
    setupVideoProgressIndicator();
    setPlayerState(ready);
}

CWOnboardingVideoPlayer* CWOnboardingVideoViewController::videoPlayer() {
    // Made when the step first needs it, so a window that never shows the onboarding never
    // starts a media pipeline.
    if (player_ || !environment_.makeVideoPlayer || !videoArea_) return player_.get();
    player_ = environment_.makeVideoPlayer(videoArea_);
    if (player_) {
        if (QWidget* video = player_->videoWidget()) videoArea_->layout()->addWidget(video);
        // playVideo() lets the end signal through; stopVideo() and a failure shut it out again, so
        // a repeated one does not raise the panel twice.
        connect(player_.get(), &CWOnboardingVideoPlayer::playedToEnd, this, [this] {
            if (observingEnd_) videoPlayerDidPlayToEnd();
        });
        connect(player_.get(), &CWOnboardingVideoPlayer::failed, this, [this] { videoPlayerDidFail(); });
        connect(player_.get(), &CWOnboardingVideoPlayer::durationChanged, this, [this] { videoDuration_ = player_->duration(); });
        // Read here as well, since the duration may have become known before the signal was
        // connected.
        videoDuration_ = player_->duration();
        if (environment_.settings && environment_.settings->store().boolForKey(kShowDefaultVideoControls))
            player_->setShowsPlaybackControls(true);
    }
    return player_.get();
}

// Without a player, as is usual while the view loads, the duration stays 0 until videoPlayer() or
// the durationChanged() signal fills it in.
void CWOnboardingVideoViewController::setupVideoProgressIndicator() {
    // Sampled only while the video plays, so a hidden step costs nothing.
    videoDuration_ = player_ ? player_->duration() : 0;
}

// Puts the video's view into the stack first, so that viewDidAppear() can lay the overlay over it.
void CWOnboardingVideoViewController::viewWillAppear() {
    videoPlayer();
}

void CWOnboardingVideoViewController::viewDidAppear() {
    // The overlay lies over the video only while the step is shown.
    if (!videoPlayerOverlay_ && videoArea_) {
        videoPlayerOverlay_ = new CWVideoPlayerOverlayBox(videoArea_);  // owned by the video area
        videoArea_->layout()->addWidget(videoPlayerOverlay_);
        videoPlayerOverlay_->raise();
    }
    // rewind() sets ready, so the next test then holds too: a video stopped by Skip plays from its
    // start when the step is shown again. One left paused or finished stays as it was.
    if (playerState() == stopped) rewind();
    if (playerState() == ready) {
        playVideo();
        sendEvent(Statistic::onboardingIntroVideoStart());
        auto* fadeIn = onboarding::fade(videoPlayerContainer_, 1.0, kFadeInSeconds, environment_.animationScale, QEasingCurve::InQuad);
        fadeIn->setParent(this);
        fadeIn->start(QAbstractAnimation::DeleteWhenStopped);
    }
}

void CWOnboardingVideoViewController::viewWillDisappear() {
    // Deleted once control is back in the event loop; with the pointer cleared, the next
    // viewDidAppear() makes a new overlay.
    if (videoPlayerOverlay_) videoPlayerOverlay_->deleteLater();
    videoPlayerOverlay_ = nullptr;
}

void CWOnboardingVideoViewController::setPlayerState(unsigned state) {
    if (state == playing) {
        progressTimer_.start();
    } else {
        progressTimer_.stop();
    }
    // Stored before the button is updated, because updatePauseButton() reads the state back.
    playerState_.set(state);
    updatePauseButton();
}

void CWOnboardingVideoViewController::updatePauseButton() {
    if (!pauseButton_) return;
    // The title offers the action the button takes.
    const QString title = playerState() == playing ? onboarding_texts::pause() : onboarding_texts::play();
    // The cast holds because loadView() fills pauseButton_ from makeBevelButton(), which returns a
    // CWButton.
    auto* button = static_cast<CWButton*>(pauseButton_.data());
    button->setTitle(title);
    button->setAccessibleName(title);
}

void CWOnboardingVideoViewController::sendEvent(const StatisticEvent& event) {
    if (environment_.sendEvent) environment_.sendEvent(event, {});
}

void CWOnboardingVideoViewController::playVideo() {
    if (auto* player = videoPlayer()) player->play();
    observingEnd_ = true;
    setPlayerState(playing);
}

void CWOnboardingVideoViewController::pauseVideo() {
    // Uses player_ and not videoPlayer(): pausing is no reason to create a player.
    if (player_) player_->pause();
    setPlayerState(paused);
}

// The player has no stop of its own, so it is paused where it is. Unlike paused, the state stopped
// makes the next appearance begin from the start.
void CWOnboardingVideoViewController::stopVideo() {
    if (player_) player_->pause();
    observingEnd_ = false;
    setPlayerState(stopped);
}

void CWOnboardingVideoViewController::rewind() {
    if (auto* player = videoPlayer()) player->seekToStart();
    // Reset by hand, as the timer that samples it runs only during playback; the bar follows with
    // the first tick after playing resumes.
    currentVideoTime_ = 0;
    setPlayerState(ready);
}

void CWOnboardingVideoViewController::onPause() {
    QUILLON_ASSERT_MAIN_THREAD();
    if (playerState() == playing) {
        sendEvent(Statistic::onboardingIntroVideoPauseButtonClick());
        pauseVideo();
        return;
    }
    // The button reads Play: it plays, at the first press.
    sendEvent(Statistic::onboardingIntroVideoResumeButtonClick());
    // The state stays finished until the slide's completion, so a second press in the meantime
    // starts another slide and drops the first one's completion.
    if (playerState() == finished) {
        // From the end the video plays again from its start, as Replay does.
        slideDown([this] {
            rewind();
            playVideo();
        });
        return;
    }
    playVideo();
}

void CWOnboardingVideoViewController::onReplay() {
    QUILLON_ASSERT_MAIN_THREAD();
    sendEvent(Statistic::onboardingIntroVideoReplayButtonClick());
    // No test of the state is needed: the button is enabled only by slideUp() and disabled again
    // by slideDown().
    slideDown([this] {
        rewind();
        playVideo();
    });
}

void CWOnboardingVideoViewController::onSkip() {
    QUILLON_ASSERT_MAIN_THREAD();
    sendEvent(Statistic::onboardingIntroVideoSkipButtonClick());
    showNextScreen();
}

void CWOnboardingVideoViewController::onYes() {
    QUILLON_ASSERT_MAIN_THREAD();
    sendEvent(Statistic::onboardingIntroVideoYesButtonClick());
    showNextScreen();
}

void CWOnboardingVideoViewController::videoPlayerDidPlayToEnd() {
    stopVideo();
    // stopVideo() has shut out further end signals; finished now replaces stopped, so coming back
    // to the step leaves the panel up and does not restart the video.
    setPlayerState(finished);
    sendEvent(Statistic::onboardingIntroVideoFinish());
    slideUp(nullptr);
}

void CWOnboardingVideoViewController::videoPlayerDidFail() {
    // Nothing to watch: the step ends as a finished video does, without the finish event, so the
    // panel offers the way on.
    unplayable_ = true;
    if (unavailable_) unavailable_->show();
    if (pauseButton_) pauseButton_->setEnabled(false);
    observingEnd_ = false;
    setPlayerState(finished);
    slideUp(nullptr);
}

void CWOnboardingVideoViewController::showNextScreen() {
    // Comes before the navigation, so the video does not run on behind the next step. A paused one
    // is left paused and goes on with the Play button.
    if (playerState() == playing) stopVideo();
    // Without a manager, which the pager sets when it lists the step, nothing happens.
    if (auto* pager = manager()) pager->navigateForwardFromItem(this);
}

void CWOnboardingVideoViewController::runSlide(QAbstractAnimation* animation, std::function<void()> completion) {
    if (isSliding()) slide_->stop();  // a running slide ends where it is; the new one goes on from there
    slide_ = animation;
    animation->setParent(this);
    // finished() is emitted when an animation reaches its end and not when it is stopped halfway,
    // so a replaced slide does not run its completion. The connection comes before start() because
    // at scale 0 the slide can end within that call.
    connect(animation, &QAbstractAnimation::finished, this, [completion = std::move(completion)] {
        if (completion) completion();
    });
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void CWOnboardingVideoViewController::slideUp(std::function<void()> completion) {
    const double scale = environment_.animationScale;
    // First the panel's height grows, then its contents and the Replay button fade in, so the
    // whole takes twice kPanelSeconds times scale.
    auto* sequence = new QSequentialAnimationGroup;  // owned by this controller from runSlide() on
    sequence->addAnimation(onboarding::animation(popupPanelHeightConstraint_, "spacing", kPanelHeight, kPanelSeconds, scale,
                                                 animations::easeInEaseOut()));
    auto* reveal = new QParallelAnimationGroup;  // owned by the sequence
    reveal->addAnimation(onboarding::fade(popupPanel_, 1.0, kPanelSeconds, scale));
    // A video that cannot play is not offered again.
    if (!unplayable_) reveal->addAnimation(onboarding::fade(replayButton_, 1.0, kPanelSeconds, scale));
    sequence->addAnimation(reveal);
    replayButton_->setEnabled(!unplayable_);
    // Enabled before it is given the focus below, which a disabled widget cannot take.
    yesButton_->setEnabled(true);
    setPrimaryButton(yesButton_);
    // The question takes the keyboard at once: left on Play while the panel slides up, an early
    // Enter would start the video again.
    if (yesButton_ && isAppeared()) yesButton_->setFocus(Qt::OtherFocusReason);
    runSlide(sequence, std::move(completion));
}

void CWOnboardingVideoViewController::slideDown(std::function<void()> completion) {
    const double scale = environment_.animationScale;
    // Everything moves at once here, so going down takes half as long as coming up.
    auto* group = new QParallelAnimationGroup;  // owned by this controller from runSlide() on
    group->addAnimation(onboarding::animation(popupPanelHeightConstraint_, "spacing", 0, kPanelSeconds, scale,
                                              animations::easeInEaseOut()));
    group->addAnimation(onboarding::fade(replayButton_, 0.0, kPanelSeconds, scale));
    group->addAnimation(onboarding::fade(popupPanel_, 0.0, kPanelSeconds, scale));
    // Disabled at the start, so neither button can be pressed while fading.
    replayButton_->setEnabled(false);
    yesButton_->setEnabled(false);
    setPrimaryButton(pauseButton_);
    if (pauseButton_ && isAppeared()) pauseButton_->setFocus(Qt::OtherFocusReason);
    runSlide(group, std::move(completion));
}

}  // namespace app
