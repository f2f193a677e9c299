#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

#include "app/services/statistics/statistic_event.h"
#include "platform/core/observable.h"

class QAbstractButton;
class QVariantAnimation;
class QWidget;

namespace app {

// An explanation paragraph hidden until the user asks for it with its "Learn More" button. The
// handler starts collapsed, flips on each click of the button, animates the paragraph's height
// between 0 and its designed height (whole pixels, rounded down) over 0.1 s, and keeps the
// button's title ("Learn More" / "Show Less") and arrow in step. With a learnMoreEvent set, each
// expansion sends it once (never a collapse). Main thread only.
class CWCollapsableStateHandler final : public QObject {
    Q_OBJECT

public:
    using EventSender = std::function<void(const StatisticEvent& event)>;
    static constexpr int kAnimationMilliseconds = 100;

    // The paragraph's designed height is read from designedHeight. sendEvent empty:
    // Statistic::shared().
    CWCollapsableStateHandler(QAbstractButton* learnMoreButton, QWidget* learnMoreText, double designedHeight,
                              EventSender sendEvent = {}, QObject* parent = nullptr);
    ~CWCollapsableStateHandler() override;

    platform::Observable<bool>& collapsed() { return collapsed_; }
    int multiTextFieldHeight() const { return expandedHeight_; }
    void setLearnMoreEvent(std::optional<StatisticEvent> event) { learnMoreEvent_ = std::move(event); }

    QString buttonTitle() const;
    QString buttonImageName() const;

    // The button's action.
    void learnMoreButtonClicked();
    // Runs the animation towards collapse or expansion unless the paragraph is there already.
    void animateLearnMoreMultiTextFieldCollapse(bool collapse);

private:
    void apply();

    QPointer<QAbstractButton> button_;
    QPointer<QWidget> text_;
    int expandedHeight_ = 0;
    EventSender sendEvent_;
    std::optional<StatisticEvent> learnMoreEvent_;
    platform::Observable<bool> collapsed_{true};
    QVariantAnimation* animation_ = nullptr;  // child
    int target_ = 0;
};

}  // namespace app
