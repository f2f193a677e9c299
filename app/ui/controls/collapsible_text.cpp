/*
 * Expands and collapses an explanatory text by animating its fixed height, and keeps a button's
 * title, arrow and accessible description in step. A click only flips collapsed_; the observer
 * registered in the constructor then runs apply(), which refreshes the button and starts the
 * height animation. Code that changes collapsed_ directly therefore takes the same path, but sends
 * no statistics event.
 */
#include "app/ui/controls/collapsible_text.h"

#include <QAbstractButton>
#include <QEasingCurve>
#include <QIcon>
#include <QPainter>
#include <QVariantAnimation>
#include <QWidget>

#include <cmath>

#include "app/services/statistics/statistic.h"
#include "platform/qt/observe.h"

namespace app {

namespace {

// The small grey arrow beside the button's title.
QIcon smallArrow(bool up) {
    QPixmap pixmap(24, 24);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(128, 132, 140), 2.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // y grows downward, so a middle point at 9 between ends at 15 points up.
    if (up) {
        p.drawPolyline(QPolygonF({QPointF(6, 15), QPointF(12, 9), QPointF(18, 15)}));
    } else {
        p.drawPolyline(QPolygonF({QPointF(6, 9), QPointF(12, 15), QPointF(18, 9)}));
    }
    return QIcon(pixmap);
}

}  // namespace

CWCollapsableStateHandler::CWCollapsableStateHandler(QAbstractButton* learnMoreButton, QWidget* learnMoreText, double designedHeight,
                                                     EventSender sendEvent, QObject* parent)
    : QObject(parent),
      button_(learnMoreButton),
      text_(learnMoreText),
      expandedHeight_(designedHeight > 0 ? int(std::floor(designedHeight)) : 0),
      sendEvent_(std::move(sendEvent)) {
    // Filling in a default here lets the click handler call sendEvent_ without testing it.
    if (!sendEvent_) sendEvent_ = [](const StatisticEvent& event) { Statistic::shared().sendEvent(event); };
    animation_ = new QVariantAnimation(this);  // child
    animation_->setDuration(kAnimationMilliseconds);
    animation_->setEasingCurve(QEasingCurve::InOutQuad);
    connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        if (text_) text_->setFixedHeight(value.toInt());
    });
    if (button_) {
        connect(button_, &QAbstractButton::clicked, this, &CWCollapsableStateHandler::learnMoreButtonClicked);
    }
    // Must precede the observer: a first apply() in the collapsed state then finds height 0 and
    // returns without animating.
    if (text_) text_->setFixedHeight(0);
    // Collapsed right after set-up, then following every change.
    platform::observe(this, collapsed_, [this](const bool&, const bool&) { apply(); }, true);
}

CWCollapsableStateHandler::~CWCollapsableStateHandler() = default;

QString CWCollapsableStateHandler::buttonTitle() const {
    return collapsed_.get() ? tr("Learn More") : tr("Show Less");
}

QString CWCollapsableStateHandler::buttonImageName() const {
    return collapsed_.get() ? QStringLiteral("ArrowDownSmallGrey") : QStringLiteral("ArrowUpSmallGrey");
}

void CWCollapsableStateHandler::learnMoreButtonClicked() {
    const bool collapsed = collapsed_.get();
    // Sent only when expanding, so the old state is read before the flip.
    if (collapsed && learnMoreEvent_) sendEvent_(*learnMoreEvent_);
    collapsed_.set(!collapsed);
}

void CWCollapsableStateHandler::apply() {
    const bool collapsed = collapsed_.get();
    if (button_) {
        button_->setText(buttonTitle());
        button_->setIcon(smallArrow(!collapsed));
        button_->setAccessibleDescription(collapsed ? tr("Shows the explanation") : tr("Hides the explanation"));
    }
    animateLearnMoreMultiTextFieldCollapse(collapsed);
}

void CWCollapsableStateHandler::animateLearnMoreMultiTextFieldCollapse(bool collapse) {
    if (!text_) return;
    const int target = collapse ? 0 : expandedHeight_;
    const bool running = animation_->state() == QAbstractAnimation::Running;
    // During a run the destination counts, not the passing height, so repeating a request doesn't
    // restart the animation while an opposite one reverses it.
    const int current = running ? target_ : text_->maximumHeight();
    // Collapsed counts as a height of exactly 0.
    if ((current == 0) == collapse && (collapse || current == expandedHeight_)) return;
    animation_->stop();
    target_ = target;
    // Reversing continues from the height on screen: with an expanded height of 80, expanding
    // again at 50 during a collapse runs from 50 to 80. When idle, the start is capped at the
    // expanded height.
    const int from = running ? animation_->currentValue().toInt() : std::min(text_->maximumHeight(), std::max(expandedHeight_, 0));
    animation_->setStartValue(from);
    animation_->setEndValue(target);
    animation_->start();
}

}  // namespace app
