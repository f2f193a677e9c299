#pragma once

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <memory>

#include "app/onboarding/onboarding_animation.h"
#include "app/onboarding/onboarding_environment.h"
#include "app/onboarding/onboarding_pager.h"
#include "app/onboarding/video_player.h"
#include "app/ui/view_controller.h"
#include "platform/core/observable.h"

class QAbstractAnimation;
class QAbstractButton;
class QLabel;
class QProgressBar;

namespace app {

// The box laid over the video: it swallows scroll-wheel events so they never reach the player.
class CWVideoPlayerOverlayBox final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void wheelEvent(QWheelEvent* event) override;
};

// The intro video step. The video starts when the step first appears and can be paused and
// resumed, skipped, and once it has ended, replayed or confirmed on the panel that slides up
// under it. A video that cannot be played ends at once, so the panel offers the way on.
//
// States (playerState): 0 stopped, 1 ready at the start, 2 playing, 3 paused, 4 finished. Loading
// gives 1, the first appearance 2; pause and resume alternate 3 and 2; the end gives 4 and hands
// the keyboard to Yes; replay, or Play after the end, goes through 1 back to 2. Leaving through Skip or Yes while playing stops (0), so coming back
// starts again from the beginning; leaving while paused or finished keeps the state. The
// position is sampled every 20 ms while the video plays. Main thread only.
class CWOnboardingVideoViewController : public ui::ViewController, public CWOnboardingTabPresentationItem {
    Q_OBJECT

public:
    enum PlayerState : unsigned { stopped = 0, ready = 1, playing = 2, paused = 3, finished = 4 };
    static constexpr int kProgressIntervalMs = 20;  // 1/50 s
    static constexpr double kPanelSeconds = 0.7;
    static constexpr int kPanelHeight = 150;
    static constexpr double kFadeInSeconds = 2.0;

    explicit CWOnboardingVideoViewController(OnboardingEnvironment environment, QObject* parent = nullptr);
    ~CWOnboardingVideoViewController() override;

    unsigned backwardAppearanceTransitionOptions() const override;
    unsigned forwardAppearanceTransitionOptions() const override;

    void onPause();
    void onReplay();
    void onSkip();
    void onYes();

    unsigned playerState() const { return playerState_.get(); }
    // Reports every change of playerState (finishedPlaying follows it).
    platform::Observable<unsigned>& playerStateObservable() { return playerState_; }
    bool finishedPlaying() const { return playerState() == finished; }
    double videoDuration() const { return videoDuration_; }
    double currentVideoTime() const { return currentVideoTime_; }
    // The player, made on first use; nullptr when the environment makes none.
    CWOnboardingVideoPlayer* videoPlayer();

    QWidget* popupPanel() const { return popupPanel_; }
    int popupPanelHeight() const;
    QWidget* videoPlayerContainer() const { return videoPlayerContainer_; }
    QAbstractButton* pauseButton() const { return pauseButton_; }
    QAbstractButton* replayButton() const { return replayButton_; }
    QAbstractButton* skipButton() const { return skipButton_; }
    QAbstractButton* yesButton() const { return yesButton_; }
    // True while a panel animation runs.
    bool isSliding() const;

protected:
    QWidget* loadView() override;
    void viewDidLoad() override;
    void viewWillAppear() override;
    void viewDidAppear() override;
    void viewWillDisappear() override;

private:
    void setupVideoPlayer();
    void setupVideoProgressIndicator();
    void playVideo();
    void pauseVideo();
    void stopVideo();
    void rewind();
    void videoPlayerDidPlayToEnd();
    void videoPlayerDidFail();
    void showNextScreen();
    void slideUp(std::function<void()> completion);
    void slideDown(std::function<void()> completion);
    void runSlide(QAbstractAnimation* animation, std::function<void()> completion);
    void setPlayerState(unsigned state);
    void updatePauseButton();
    void sendEvent(const class StatisticEvent& event);

    OnboardingEnvironment environment_;
    platform::Observable<unsigned> playerState_{stopped};
    double videoDuration_ = 0;
    double currentVideoTime_ = 0;
    bool observingEnd_ = false;
    bool unplayable_ = false;
    std::unique_ptr<CWOnboardingVideoPlayer> player_;
    QTimer progressTimer_;
    QPointer<QAbstractAnimation> slide_;
    QPointer<QWidget> videoPlayerContainer_;
    QPointer<QWidget> videoArea_;
    QPointer<CWVideoPlayerOverlayBox> videoPlayerOverlay_;
    QPointer<onboarding::SpacingView> popupPanelHeightConstraint_;
    QPointer<QWidget> popupPanel_;
    QPointer<QAbstractButton> pauseButton_;
    QPointer<QAbstractButton> replayButton_;
    QPointer<QAbstractButton> skipButton_;
    QPointer<QAbstractButton> yesButton_;
    QPointer<QProgressBar> progress_;
    QPointer<QLabel> unavailable_;
};

}  // namespace app
