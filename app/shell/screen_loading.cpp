#include "app/shell/screen_loading.h"

#include <QEasingCurve>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPropertyAnimation>
#include <QVBoxLayout>

#include <cmath>
#include <memory>

#include "app/preferences/log_out_question.h"
#include "app/ui/controls/button.h"
#include "app/ui/controls/button_cells.h"
#include "app/ui/controls/fonts.h"
#include "app/ui/controls/spinner.h"
#include "platform/dispatch/thread_check.h"

namespace app {

namespace {

QVector<QWidget*> arrangedViews(const QWidget* stack) {
    QVector<QWidget*> views;
    if (!stack || !stack->layout()) return views;
    for (int i = 0; i < stack->layout()->count(); ++i) {
        if (QWidget* view = stack->layout()->itemAt(i)->widget()) views.push_back(view);
    }
    return views;
}

QGraphicsOpacityEffect* opacityEffect(QWidget* view) {
    if (auto* effect = qobject_cast<QGraphicsOpacityEffect*>(view->graphicsEffect())) return effect;
    auto* effect = new QGraphicsOpacityEffect;  // owned by the view
    effect->setOpacity(1.0);
    view->setGraphicsEffect(effect);
    return effect;
}

CWUndeterminedSpinner* makeAnimation(QWidget* parent) {
    auto* spinner = new CWUndeterminedSpinner(parent);  // owned by parent
    spinner->setObjectName(QStringLiteral("LoadingAnimation"));
    spinner->setFixedSize(64, 64);
    spinner->setStyle(1);
    spinner->setLineWidth(5);
    spinner->animate();
    return spinner;
}

}  // namespace

// ---- LoadingFailureBox

LoadingFailureBox::LoadingFailureBox(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("loadingFailure"));
    auto* layout = new QVBoxLayout(this);  // owned by this box
    layout->setContentsMargins(0, 8, 0, 0);
    layout->setSpacing(12);
    sentence_ = new QLabel(this);  // owned by this box
    sentence_->setObjectName(QStringLiteral("loadingFailureSentence"));
    sentence_->setFont(corvaneFontOfSize(14));
    sentence_->setAlignment(Qt::AlignHCenter);
    sentence_->setWordWrap(true);
    // A centred word-wrapped label in a box layout gets no height for its width: a fixed width
    // lets it take the lines it needs.
    sentence_->setFixedWidth(420);
    layout->addWidget(sentence_, 0, Qt::AlignHCenter);
    auto* button = new CWButton(std::make_unique<CWBevelButtonCell>(), this);  // owned by this box
    button->cellAs<CWBevelButtonCell>()->setStyle(2);
    button->setFont(mediumCorvaneFontOfSize(13));
    button->setTitle(tr("Log Out"));
    button->setAccessibleName(tr("Log Out"));
    button->setFocusPolicy(Qt::StrongFocus);
    button->setFixedSize(160, 36);
    connect(button, &QAbstractButton::clicked, this, [this] {
        // Once: the sign-out is under way, and the box goes with the screen.
        if (!logOut_->isEnabled()) return;
        // Log-out removes the key from this computer: asked first, as everywhere. The key cannot
        // be shown while the account does not load, so the question offers no "Save Key...".
        // The set-up may go on while the question is open and take the line away: the log-out
        // asked for is the one offered when the button was pressed, and a confirmed one happens.
        std::function<void()> logOut = logOutHandler_;
        if (askBeforeLogOut(window(), false) != LogOutChoice::logOut) return;
        logOut_->setEnabled(false);
        if (logOut) logOut();
    });
    logOut_ = button;
    layout->addWidget(button, 0, Qt::AlignHCenter);
    hide();
}

QString LoadingFailureBox::restoreWaitSentence() { return tr("Waiting for the service to confirm your sign-in\u2026"); }

void LoadingFailureBox::setFailure(const QString& sentence, std::function<void()> logOut) {
    logOutHandler_ = std::move(logOut);
    sentence_->setText(sentence);
    sentence_->setAccessibleName(sentence);
    sentence_->setMinimumHeight(sentence.isEmpty() ? 0 : sentence_->heightForWidth(sentence_->width()));
    logOut_->setEnabled(true);
    setVisible(!sentence.isEmpty());
}

// ---- CWLoadingViewController

CWLoadingViewController::CWLoadingViewController(QObject* parent) : ui::ViewController(parent) {}

QWidget* CWLoadingViewController::loadView() {
    auto* view = new QWidget;  // owned by this controller
    view->setObjectName(QStringLiteral("LoadingViewController"));
    view->setAutoFillBackground(true);
    auto* outer = new QVBoxLayout(view);  // owned by the view
    outer->addStretch(1);

    mainSpace_ = new QWidget(view);  // the box that fades last
    mainSpace_->setObjectName(QStringLiteral("mainSpace"));
    auto* box = new QVBoxLayout(mainSpace_);  // owned by mainSpace
    box->setSpacing(18);

    topStack_ = new QWidget(mainSpace_);
    auto* top = new QVBoxLayout(topStack_);  // owned by topStack
    top->setContentsMargins(0, 0, 0, 0);
    top->setSpacing(14);
    loadingAnimationView_ = makeAnimation(topStack_);
    top->addWidget(loadingAnimationView_, 0, Qt::AlignHCenter);
    auto* title = new QLabel(tr("Setting up Quillon"), topStack_);  // owned by topStack
    title->setFont(mediumCorvaneFontOfSize(18));
    title->setAlignment(Qt::AlignHCenter);
    top->addWidget(title);

    bottomStack_ = new QWidget(mainSpace_);
    auto* bottom = new QVBoxLayout(bottomStack_);  // owned by bottomStack
    bottom->setContentsMargins(0, 0, 0, 0);
    messageLabel_ = new QLabel(loadingMessage_, bottomStack_);  // owned by bottomStack
    messageLabel_->setObjectName(QStringLiteral("loadingMessage"));
    messageLabel_->setFont(corvaneFontOfSize(14));
    messageLabel_->setAlignment(Qt::AlignHCenter);
    messageLabel_->setForegroundRole(QPalette::PlaceholderText);
    bottom->addWidget(messageLabel_);

    // Outside the two stacks: it fades with the box, and a set-up that goes on takes it away
    // before the fade.
    failureBox_ = new LoadingFailureBox(mainSpace_);  // owned by mainSpace
    setFailure(failure_, logOut_);

    box->addWidget(topStack_);
    box->addWidget(bottomStack_);
    box->addWidget(failureBox_, 0, Qt::AlignHCenter);
    outer->addWidget(mainSpace_, 0, Qt::AlignHCenter);
    outer->addStretch(1);
    return view;
}

void CWLoadingViewController::setLoadingMessage(const QString& message) {
    loadingMessage_ = message;
    if (messageLabel_) messageLabel_->setText(message);
}

void CWLoadingViewController::setFailure(const QString& sentence, std::function<void()> logOut) {
    failure_ = sentence;
    logOut_ = std::move(logOut);
    if (failureBox_) failureBox_->setFailure(failure_, logOut_);
    // The message says what the set-up does; while it waits for the service it does not.
    if (bottomStack_) bottomStack_->setVisible(failure_.isEmpty());
}

QVector<QWidget*> CWLoadingViewController::topStack() const { return arrangedViews(topStack_); }

QVector<QWidget*> CWLoadingViewController::bottomStack() const { return arrangedViews(bottomStack_); }

double CWLoadingViewController::alphaOf(const QWidget* view) {
    const auto* effect = qobject_cast<const QGraphicsOpacityEffect*>(view->graphicsEffect());
    return effect ? effect->opacity() : 1.0;
}

void CWLoadingViewController::viewWillAppear() {
    view()->setAutoFillBackground(true);
    QVector<QWidget*> pieces = topStack() + bottomStack();
    if (mainSpace_) pieces.push_back(mainSpace_);
    for (QWidget* piece : pieces) {
        // Back to whole: no effect at all draws fastest and reads as alpha 1.
        if (qobject_cast<QGraphicsOpacityEffect*>(piece->graphicsEffect())) piece->setGraphicsEffect(nullptr);
        if (piece->isHidden()) piece->show();  // hidden while the box around it faded
    }
}

void CWLoadingViewController::animateWithDuration(double total, std::function<void()> completion) {
    QUILLON_ASSERT_MAIN_THREAD();
    // The pieces fade over the screen lying below this one: the background goes at once, so
    // that screen shows wherever a piece has faded.
    view()->setAutoFillBackground(false);
    const QVector<QWidget*> top = topStack();
    const QVector<QWidget*> bottom = bottomStack();
    const double step = total / double(top.size() + bottom.size() + 1);
    QPointer<CWLoadingViewController> self(this);
    animateViewAtIndex(0, top, step, [self, bottom, step, completion = std::move(completion)]() mutable {
        if (!self) return;
        self->animateViewAtIndex(0, bottom, step, [self, step, completion = std::move(completion)]() mutable {
            if (!self || !self->mainSpace_) return;
            self->animateView(self->mainSpace_, step, std::move(completion));
        });
    });
}

void CWLoadingViewController::animateViewAtIndex(int index, const QVector<QWidget*>& views, double duration,
                                                 std::function<void()> callback) {
    if (index < 0 || index >= views.size()) {
        if (callback) callback();
        return;
    }
    QPointer<CWLoadingViewController> self(this);
    animateView(views[index], duration, [self, index, views, duration, callback = std::move(callback)]() mutable {
        if (self) self->animateViewAtIndex(index + 1, views, duration, std::move(callback));
    });
}

void CWLoadingViewController::animateView(QWidget* view, double duration, std::function<void()> completion) {
    // Qt cannot draw a graphics effect inside another: the inner widget's painter fails on every
    // frame ("A paint device can only be painted by one painter at a time"). Pieces inside this
    // view that have faded out already are hidden instead, keeping their place in the layout.
    for (QWidget* inner : view->findChildren<QWidget*>()) {
        if (!inner->graphicsEffect() || alphaOf(inner) > 0.0) continue;
        QSizePolicy policy = inner->sizePolicy();
        policy.setRetainSizeWhenHidden(true);
        inner->setSizePolicy(policy);
        inner->hide();
    }
    QGraphicsOpacityEffect* effect = opacityEffect(view);
    auto* animation = new QPropertyAnimation(effect, "opacity", effect);  // owned by the effect; deleted when stopped
    animation->setDuration(int(std::lround(duration * 1000.0)));
    animation->setEasingCurve(QEasingCurve::InQuad);
    animation->setEndValue(0.0);
    connect(animation, &QAbstractAnimation::finished, this, [completion = std::move(completion)] {
        if (completion) completion();
    });
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

// ---- LoadingDataViewController

LoadingDataViewController::LoadingDataViewController(QObject* parent) : ui::ViewController(parent) {}

QWidget* LoadingDataViewController::loadView() {
    auto* view = new QWidget;  // owned by this controller
    view->setObjectName(QStringLiteral("LoadingDataViewController"));
    view->setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(view);  // owned by the view
    loadingAnimationImageView_ = makeAnimation(view);
    // The account's data is read from the service while this shows.
    messageLabel_ = new QLabel(tr("Loading your account\u2026"), view);  // owned by the view
    messageLabel_->setObjectName(QStringLiteral("loadingDataMessage"));
    messageLabel_->setFont(corvaneFontOfSize(14));
    messageLabel_->setAlignment(Qt::AlignHCenter);
    layout->addStretch(1);
    layout->addWidget(loadingAnimationImageView_, 0, Qt::AlignHCenter);
    layout->addSpacing(14);
    layout->addWidget(messageLabel_);
    failureBox_ = new LoadingFailureBox(view);  // owned by the view
    failureBox_->setFailure(failure_, logOut_);
    layout->addWidget(failureBox_, 0, Qt::AlignHCenter);
    layout->addStretch(1);
    return view;
}

void LoadingDataViewController::setFailure(const QString& sentence, std::function<void()> logOut) {
    failure_ = sentence;
    logOut_ = std::move(logOut);
    if (failureBox_) failureBox_->setFailure(failure_, logOut_);
}

}  // namespace app
