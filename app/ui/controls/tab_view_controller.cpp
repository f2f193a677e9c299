/*
 * Keeps screens as child widgets, one of them selected, and swaps them at once or with a slide.
 * Selecting by index or identifier ends in transitionFromViewController(), which places both
 * screens, runs a pair of position animations and tidies up in the finished handler. The shared
 * state is processing_: while it is set, a further switch happens at once and resizeEvent() leaves
 * the layout to that handler.
 */
#include "app/ui/controls/tab_view_controller.h"

#include <QEasingCurve>
#include <QParallelAnimationGroup>
#include <QPropertyAnimation>

#include <cmath>

#include "app/ui/controls/animations.h"

namespace app {

CWTabViewController::CWTabViewController(QWidget* parent) : QWidget(parent) {}

CWTabViewController::~CWTabViewController() = default;

int CWTabViewController::addTab(const QString& identifier, QWidget* view) {
    view->setParent(this);
    view->setGeometry(rect());
    tabs_.push_back(Tab{identifier, view});
    const int index = count() - 1;
    // The first tab is selected directly, with no transition and no selectedIndexChanged().
    if (selected_ < 0) {
        selected_ = index;
        view->show();
    } else {
        view->hide();
    }
    return index;
}

QWidget* CWTabViewController::widgetAt(int index) const {
    if (index < 0 || index >= count()) return nullptr;
    return tabs_[index].view;
}

QString CWTabViewController::identifierAt(int index) const {
    if (index < 0 || index >= count()) return {};
    return tabs_[index].identifier;
}

QWidget* CWTabViewController::viewControllerWithTabIdentifier(const QString& identifier) const {
    // With duplicate identifiers the first tab added wins.
    for (const Tab& tab : tabs_) {
        if (tab.identifier == identifier) return tab.view;
    }
    return nullptr;
}

void CWTabViewController::setSelectedIndex(int index) {
    if (index < 0 || index >= count() || index == selected_) return;
    QWidget* from = selectedWidget();
    // Changed before the transition, because the finished handler asks selectedWidget() which
    // screen must stay. The signal below goes out once a slide has started, not when it ends.
    selected_ = index;
    transitionFromViewController(from, widgetAt(index), options_, nullptr);
    emit selectedIndexChanged(index);
}

void CWTabViewController::selectTabWithIdentifier(const QString& identifier) {
    for (int i = 0; i < count(); ++i) {
        if (tabs_[i].identifier == identifier) {
            setSelectedIndex(i);
            return;
        }
    }
}

void CWTabViewController::calculateShiftForOptions(unsigned options) {
    const double w = width();
    const double h = height();
    double x = 0;
    double y = 0;
    // When opposing bits are both set, left wins over right and up over down. slideForward (0x140)
    // contains the slideLeft bit 0x40, so in a pane 400 wide it starts at x = 400; slideBackward
    // contains 0x80 and starts at -400.
    if (options & TransitionOption::slideLeft) {
        x = w;
    } else if (options & TransitionOption::slideRight) {
        x = -w;
    }
    if (options & TransitionOption::slideUp) {
        y = h;
    } else if (options & TransitionOption::slideDown) {
        y = -h;
    }
    shift_ = QPointF(x, y);
}

// The finished group is deleted a little later, so slide_ can still point to it when the slide is
// over; processing_ decides.
QAbstractAnimation* CWTabViewController::runningSlide() const { return processing_ ? slide_.data() : nullptr; }

void CWTabViewController::transitionFromViewController(QWidget* from, QWidget* to, unsigned options,
                                                       std::function<void()> completion) {
    const auto switchAtOnce = [&] {
        if (to) {
            to->setGeometry(rect());
            to->show();
            to->raise();
        }
        if (from && from != to) from->hide();
        if (completion) completion();
    };
    if (options == TransitionOption::none || processing_ || !to) {
        switchAtOnce();
        return;
    }

    processing_ = true;
    calculateShiftForOptions(options);
    const QPoint start = QPointF(shift_).toPoint();
    to->setGeometry(rect().translated(start));
    to->show();
    to->raise();
    if (from) from->setGeometry(rect());

    auto* group = new QParallelAnimationGroup(this);  // owned by the pane, deleted when done
    const int duration = int(std::lround(animationDuration() * 1000.0));
    const auto slide = [&](QWidget* view, QPoint begin, QPoint end) {
        auto* animation = new QPropertyAnimation(view, "pos", group);  // owned by the group
        animation->setDuration(duration);
        animation->setEasingCurve(animations::easeInEaseOut());
        animation->setStartValue(begin);
        animation->setEndValue(end);
        group->addAnimation(animation);
    };
    slide(to, start, QPoint(0, 0));
    // For a slide left in a pane 400 wide, the new screen moves from x = 400 to 0 and the old one
    // from 0 to -400; the shared duration and curve keep their edges together.
    if (from) slide(from, QPoint(0, 0), -start);
    slide_ = group;

    connect(group, &QAbstractAnimation::finished, this,
            [this, from = QPointer<QWidget>(from), completion = std::move(completion)] {
                // Cleared first, so that completion can start the next slide.
                processing_ = false;
                // A screen selected again during the slide stays.
                if (from && from != selectedWidget()) {
                    from->hide();
                    from->move(0, 0);
                }
                // The screen selected now (also one a switch during the slide put there) fills the pane.
                if (QWidget* selected = selectedWidget()) selected->setGeometry(rect());
                if (completion) completion();
            });
    group->start(QAbstractAnimation::DeleteWhenStopped);
}

void CWTabViewController::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The running animations head for positions based on the old size; the finished handler fits
    // the selected screen to the new one.
    if (processing_) return;
    if (QWidget* selected = selectedWidget()) selected->setGeometry(rect());
}

}  // namespace app
