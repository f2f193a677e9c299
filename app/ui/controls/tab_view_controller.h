#pragma once

#include <QPointF>
#include <QPointer>
#include <QString>
#include <QVector>
#include <QWidget>

#include <functional>

class QAbstractAnimation;
class QParallelAnimationGroup;

namespace app {

// AppKit's view-controller transition options; the tab controller reads the four slide bits.
namespace TransitionOption {
constexpr unsigned none = 0x0;
constexpr unsigned crossfade = 0x1;
constexpr unsigned slideUp = 0x10;
constexpr unsigned slideDown = 0x20;
constexpr unsigned slideLeft = 0x40;
constexpr unsigned slideRight = 0x80;
constexpr unsigned slideForward = 0x140;
constexpr unsigned slideBackward = 0x180;
constexpr unsigned allowUserInteraction = 0x1000;
}  // namespace TransitionOption

// A pane of screens without visible tabs, each tab one screen of a flow, whose switches can slide
// the new screen in from one side while the old one leaves the other way. Set the transition
// options before selecting a tab: 0 switches at once; any other value slides for
// animationDuration() seconds with ease-in-ease-out (a value without slide bits covers the old
// screen at once and removes it when that time is up). A selection made while a slide runs
// switches at once and leaves the running slide to finish. Each tab's screen is a child widget
// filling the pane; only the selected one is shown. Main thread only.
class CWTabViewController : public QWidget {
    Q_OBJECT

public:
    explicit CWTabViewController(QWidget* parent = nullptr);
    ~CWTabViewController() override;

    // Adds a tab; the pane takes view as a child. The first tab added is selected.
    int addTab(const QString& identifier, QWidget* view);
    int count() const { return int(tabs_.size()); }
    QWidget* widgetAt(int index) const;
    QString identifierAt(int index) const;
    // The screen of the tab with that identifier; nullptr when no tab has it.
    QWidget* viewControllerWithTabIdentifier(const QString& identifier) const;

    int selectedIndex() const { return selected_; }
    QWidget* selectedWidget() const { return widgetAt(selected_); }
    // Selects a tab through transitionFromViewController() with the current options.
    void setSelectedIndex(int index);
    void selectTabWithIdentifier(const QString& identifier);

    unsigned transitionOptions() const { return options_; }
    void setTransitionOptions(unsigned options) { options_ = options; }

    // True while a slide runs.
    bool isProcessing() const { return processing_; }
    // The offset the last slide started the new screen at.
    QPointF shift() const { return shift_; }
    // Slide length in seconds, read at every slide.
    virtual double animationDuration() const { return 0.3; }
    // x: +width for slide left, else -width for slide right, else 0; y: +height for slide up,
    // else -height for slide down, else 0 (y grows downward: a slide up starts one height below).
    void calculateShiftForOptions(unsigned options);
    // The animation of the running slide; nullptr when idle.
    QAbstractAnimation* runningSlide() const;

    // Replaces from by to with options, then calls completion (when given) exactly once: at
    // once for an immediate switch, else when the slide ends.
    virtual void transitionFromViewController(QWidget* from, QWidget* to, unsigned options,
                                              std::function<void()> completion);

signals:
    void selectedIndexChanged(int index);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Tab {
        QString identifier;
        QPointer<QWidget> view;
    };

    QVector<Tab> tabs_;
    int selected_ = -1;
    unsigned options_ = TransitionOption::none;
    bool processing_ = false;
    QPointF shift_;
    QPointer<QParallelAnimationGroup> slide_;
};

}  // namespace app
