/*
 * Builds the first onboarding step and runs its two animations, the entrance and the exit.
 * loadView lays out the logo and the text panel in one column, with a SpacingView above each, and
 * the animations work by changing those spacings and the opacity of the two parts. viewWillAppear
 * makes the parts transparent and viewDidAppear starts the entrance, so the two depend on being
 * called in that order. onGetStarted stops a running entrance, plays the exit and asks the pager
 * to move on once the exit has finished. entrance_ and start_ are guarded pointers to animations
 * that delete themselves, so a non-null one means that its animation still exists.
 */
#include "app/onboarding/welcome_step.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QParallelAnimationGroup>
#include <QPropertyAnimation>
#include <QSequentialAnimationGroup>
#include <QVBoxLayout>

#include "app/onboarding/onboarding_animation.h"
#include "app/onboarding/onboarding_buttons.h"
#include "app/onboarding/onboarding_texts.h"
#include "app/services/statistics/statistic.h"
#include "app/ui/controls/button.h"
#include "app/ui/controls/button_cells.h"
#include "app/ui/controls/fonts.h"
#include "app/ui/controls/images.h"
#include "app/ui/controls/palette.h"
#include "app/ui/controls/tab_view_controller.h"
#include "platform/dispatch/thread_check.h"

namespace app {
namespace {

// The product's mark: a shield with a keyhole, in the success colour.
class WelcomeLogo final : public QWidget {
public:
    // The size is fixed because the keyhole is drawn in absolute pixels; a larger widget would get
    // a larger shield around the same hole. The accessible name is set since a painted widget has
    // no text for a screen reader.
    explicit WelcomeLogo(QWidget* parent) : QWidget(parent) {
        setFixedSize(96, 112);
        setAccessibleName(QStringLiteral("Quillon"));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF box = QRectF(rect()).adjusted(4, 4, -4, -4);
        const QPainterPath shield = shieldOutline(box);
        const auto& accent = Color::Text::success();
        // The fixed colour is used when the palette supplies no success colour.
        const QColor fill = accent ? accent->resolved(this) : QColor(0x2e, 0xa4, 0x7c);
        painter.fillPath(shield, fill);
        // The keyhole is filled with the window colour, so it looks cut out of the shield as long
        // as the view behind has that background.
        painter.setBrush(palette().color(QPalette::Window));
        painter.setPen(Qt::NoPen);
        // With the 96 x 112 widget the box is 88 x 104 at (4, 4), so the hole's centre is at x =
        // 48 and y = 4 + 104 * 0.42 = 47.68. The slot starts at that height, which hides its top
        // edge inside the circle.
        const QPointF hole(box.center().x(), box.top() + box.height() * 0.42);
        painter.drawEllipse(hole, 10, 10);
        painter.drawRect(QRectF(hole.x() - 4, hole.y(), 8, 26));
    }
};

}  // namespace

CWWelcomeScreenViewController::CWWelcomeScreenViewController(OnboardingEnvironment environment, QObject* parent)
    : ui::ViewController(parent), environment_(std::move(environment)) {}

unsigned CWWelcomeScreenViewController::backwardAppearanceTransitionOptions() const { return TransitionOption::crossfade; }
unsigned CWWelcomeScreenViewController::forwardAppearanceTransitionOptions() const { return TransitionOption::crossfade; }

// The equal stretches at both ends keep the column centred while the spacings change. The layout's
// own spacing is 0, so the two SpacingViews alone set the gaps around the logo.
QWidget* CWWelcomeScreenViewController::loadView() {
    auto* view = new QWidget;  // owned by this controller
    view->setObjectName(QStringLiteral("WelcomeScreen"));
    view->setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(view);  // owned by the view
    layout->setContentsMargins(48, 24, 48, 24);
    layout->setSpacing(0);
    layout->addStretch(1);
    verticalLogoSpacing_ = new onboarding::SpacingView(kLogoSpacing, view);  // owned by the view
    layout->addWidget(verticalLogoSpacing_);
    logoImage_ = new WelcomeLogo(view);  // owned by the view
    layout->addWidget(logoImage_, 0, Qt::AlignHCenter);
    verticalInformationPanelSpacing_ = new onboarding::SpacingView(kInformationPanelSpacing, view);  // owned by the view
    layout->addWidget(verticalInformationPanelSpacing_);

    informationPanel_ = new QWidget(view);  // owned by the view
    auto* panel = new QVBoxLayout(informationPanel_);  // owned by the panel
    panel->setContentsMargins(0, 0, 0, 0);
    panel->setSpacing(14);
    onboarding::addStepLabel(panel, onboarding_texts::welcomeTitle(), boldCorvaneFontOfSize(26), informationPanel_);
    auto* subtitle = new QLabel(onboarding_texts::welcomeSubtitle(), informationPanel_);  // owned by the panel
    subtitle->setFont(corvaneFontOfSize(14));
    subtitle->setAlignment(Qt::AlignHCenter);
    subtitle->setWordWrap(true);
    subtitle->setFixedWidth(440);
    // The height is measured for the same 440 as the fixed width, and after the font and word wrap
    // are set, because both decide how many lines the text takes.
    subtitle->setMinimumHeight(subtitle->heightForWidth(440));
    if (const auto& secondary = Color::Text::secondary()) {
        QPalette colours = subtitle->palette();
        colours.setColor(QPalette::WindowText, secondary->resolved(view));
        subtitle->setPalette(colours);
    }
    panel->addWidget(subtitle, 0, Qt::AlignHCenter);
    panel->addSpacing(12);
    CWButton* button = makeBevelButton(onboarding_texts::getStarted(), bevel::filledBlue, informationPanel_);
    button->setFixedSize(180, 38);
    connect(button, &QAbstractButton::clicked, this, [this] { onGetStarted(); });
    getStartedButton_ = button;
    setPrimaryButton(button);
    panel->addWidget(button, 0, Qt::AlignHCenter);
    layout->addWidget(informationPanel_);
    layout->addStretch(1);
    return view;
}

// The target is relative to the spacing at the time of the call: from the initial 60 the gap above
// the logo shrinks to 50 while the logo fades in.
QAbstractAnimation* CWWelcomeScreenViewController::logoAnimation() {
    const double scale = environment_.animationScale;
    auto* group = new QParallelAnimationGroup;  // owned by the entrance
    group->addAnimation(onboarding::fade(logoImage_, 1.0, kAnimationSeconds, scale));
    group->addAnimation(onboarding::animation(verticalLogoSpacing_, "spacing", verticalLogoSpacing_->spacing() - 10,
                                              kAnimationSeconds, scale));
    return group;
}

// Built before the logo animation has run, which does no harm since that one changes the other
// spacing. From the initial 4 this gap grows to 34.
QAbstractAnimation* CWWelcomeScreenViewController::informationPanelAnimation() {
    const double scale = environment_.animationScale;
    auto* group = new QParallelAnimationGroup;  // owned by the entrance
    group->addAnimation(onboarding::fade(informationPanel_, 1.0, kAnimationSeconds, scale, QEasingCurve::OutQuad));
    group->addAnimation(onboarding::animation(verticalInformationPanelSpacing_, "spacing",
                                              verticalInformationPanelSpacing_->spacing() + 30, kAnimationSeconds, scale,
                                              QEasingCurve::OutQuad));
    return group;
}

// Reads the current spacing, so it has to be built after the entrance was stopped. After a full
// entrance the gap goes from 50 to 150; stopped at 55, it goes to 155.
QAbstractAnimation* CWWelcomeScreenViewController::startAnimation() {
    const double scale = environment_.animationScale;
    auto* group = new QParallelAnimationGroup(this);  // owned by this controller until it ends
    group->addAnimation(onboarding::animation(verticalLogoSpacing_, "spacing", verticalLogoSpacing_->spacing() + 100,
                                              kAnimationSeconds, scale, QEasingCurve::OutQuad));
    group->addAnimation(onboarding::fade(informationPanel_, 0.0, kAnimationSeconds, scale, QEasingCurve::OutQuad));
    group->addAnimation(onboarding::fade(logoImage_, 0.0, kAnimationSeconds, scale, QEasingCurve::OutQuad));
    return group;
}

// Both parts have to be transparent before the step is on screen, or they would show at full
// strength and then vanish as the fades begin.
void CWWelcomeScreenViewController::viewWillAppear() {
    if (animationShown_) return;
    onboarding::setAlpha(informationPanel_, 0);
    onboarding::setAlpha(logoImage_, 0);
}

void CWWelcomeScreenViewController::viewDidAppear() {
    // An appearance during a running entrance or exit starts no second animation on the same
    // properties. The event below is sent regardless.
    if (!animationShown_ && !entrance_ && !start_) {
        auto* entrance = new QSequentialAnimationGroup(this);  // owned by this controller until it ends
        entrance->addAnimation(logoAnimation());
        entrance->addAnimation(informationPanelAnimation());
        // Qt emits finished when an animation reaches its end, not when stop() cuts it short, so
        // an entrance interrupted by the start button does not count as shown.
        connect(entrance, &QAbstractAnimation::finished, this, [this] { animationShown_ = true; });
        entrance_ = entrance;
        entrance->start(QAbstractAnimation::DeleteWhenStopped);
    }
    if (environment_.sendEvent) environment_.sendEvent(Statistic::onboardingWelcomeScreenShow(), {});
}

void CWWelcomeScreenViewController::onGetStarted() {
    QUILLON_ASSERT_MAIN_THREAD();
    if (start_) return;  // one start at a time
    if (environment_.sendEvent) environment_.sendEvent(Statistic::onboardingGetStartedButtonClick(), {});
    // The exit starts from wherever the entrance has got to.
    if (entrance_) entrance_->stop();
    QAbstractAnimation* start = startAnimation();
    start_ = start;
    // Connected, and stored in start_, before the start, because an animation of zero length can
    // finish inside start(). The pager is looked up at the end of the exit; without one the step
    // stays where it is.
    connect(start, &QAbstractAnimation::finished, this, [this] {
        if (auto* pager = manager()) pager->navigateForwardFromItem(this);
    });
    start->start(QAbstractAnimation::DeleteWhenStopped);
}

}  // namespace app
