/*
 * Runs a tabbed widget whose tabs are the views of child view controllers, and keeps the
 * children's appearance calls in step with what is shown. A tab change starts in the pane as a
 * pair of widgets, is translated here into a pair of controllers, and goes back to the pane to be
 * carried out, with begin calls before it and end calls in its completion. The container's own
 * appearing and disappearing is passed on to the selected child. The pane exists only once the
 * view is loaded.
 */
#include "app/ui/tab_view_controller.h"

#include <QApplication>

#include "platform/dispatch/thread_check.h"

namespace app::ui {

// Joins the widget side to the controller side. The override sends each transition to the owner
// first; paneTransition is the way back, and names the base class explicitly because a plain call
// would reach the override again and never end.
class TabViewController::Pane final : public CWTabViewController {
public:
    explicit Pane(TabViewController* owner) : owner_(owner) {}

    void transitionFromViewController(QWidget* from, QWidget* to, unsigned options,
                                      std::function<void()> completion) override {
        owner_->transitionWidgets(from, to, options, std::move(completion));
    }
    void paneTransition(QWidget* from, QWidget* to, unsigned options, std::function<void()> completion) {
        CWTabViewController::transitionFromViewController(from, to, options, std::move(completion));
    }

private:
    TabViewController* owner_;
};

TabViewController::TabViewController(QObject* parent) : ViewController(parent) {}

TabViewController::~TabViewController() = default;

QWidget* TabViewController::loadView() {
    pane_ = new Pane(this);  // the root view, owned through ViewController
    connect(pane_, &CWTabViewController::selectedIndexChanged, this, [this](int index) {
        const QString identifier = identifierAt(index);
        // The hook runs before the signal, so listeners find its work already done.
        didSelectTab(identifier);
        emit tabSelected(identifier);
    });
    return pane_;
}

CWTabViewController* TabViewController::pane() {
    view();
    return pane_;
}

void TabViewController::addChild(const QString& identifier, ViewController* child) {
    QUILLON_ASSERT_MAIN_THREAD();
    child->setParent(this);
    child->setIdentifier(identifier);
    // Read before addTab, which changes the count. The first child of a container already on
    // screen gets both appearance calls here, because the container's own appearance had no child
    // to pass them to.
    const bool first = pane()->count() == 0;
    pane_->addTab(identifier, child->view());
    if (first && isAppeared()) {
        child->beginAppearance(true);
        child->endAppearance();
    }
}

// The reading methods never load the view: before that they answer 0, -1, null or an empty string.
// The setters go through pane(), which loads it.
int TabViewController::count() const { return pane_ ? pane_->count() : 0; }

ViewController* TabViewController::childAt(int index) const {
    return pane_ ? childForView(pane_->widgetAt(index)) : nullptr;
}

QString TabViewController::identifierAt(int index) const { return pane_ ? pane_->identifierAt(index) : QString(); }

ViewController* TabViewController::childWithIdentifier(const QString& identifier) const {
    return pane_ ? childForView(pane_->viewControllerWithTabIdentifier(identifier)) : nullptr;
}

int TabViewController::selectedIndex() const { return pane_ ? pane_->selectedIndex() : -1; }

void TabViewController::setSelectedIndex(int index) { pane()->setSelectedIndex(index); }

void TabViewController::selectTabWithIdentifier(const QString& identifier) { pane()->selectTabWithIdentifier(identifier); }

unsigned TabViewController::transitionOptions() const { return pane_ ? pane_->transitionOptions() : 0; }

void TabViewController::setTransitionOptions(unsigned options) { pane()->setTransitionOptions(options); }

ViewController* TabViewController::childForView(const QWidget* view) const {
    if (!view) return nullptr;
    for (QObject* object : children()) {
        auto* child = qobject_cast<ViewController*>(object);
        // isViewLoaded() comes first so that a search does not load the view of a child that has
        // none yet.
        if (child && child->isViewLoaded() && child->view() == view) return child;
    }
    return nullptr;
}

void TabViewController::transitionWidgets(QWidget* from, QWidget* to, unsigned options, std::function<void()> completion) {
    ViewController* fromChild = childForView(from);
    ViewController* toChild = childForView(to);
    // Taken once and captured below, so the end calls are made exactly when the begin calls were,
    // even if the container's state changes during the transition.
    const bool shown = isAppeared();
    if (returnsFocus_ && fromChild && fromChild != toChild) {
        // The control the user left the screen from (a row's "Details") gets the keyboard back
        // when the screen is selected again.
        QWidget* focus = QApplication::focusWidget();
        // Null is stored when the focus is outside the screen being left, which also replaces a
        // control remembered from an earlier visit.
        focusOnReturn_[fromChild] = from && from->isAncestorOf(focus) ? focus : nullptr;
    }
    if (shown) {
        if (fromChild) fromChild->beginAppearance(false);
        if (toChild) toChild->beginAppearance(true);
    }
    // The completion may run after a controller is deleted, so it holds the container and both
    // children by QPointer and skips the ones that are gone. The caller's completion still runs.
    transitionFromViewController(
        fromChild, toChild, options,
        [self = QPointer<TabViewController>(this), shown, fromChild = QPointer<ViewController>(fromChild),
         toChild = QPointer<ViewController>(toChild), completion = std::move(completion)] {
            if (shown) {
                if (fromChild) fromChild->endAppearance();
                if (toChild) toChild->endAppearance();
                // Comes after endAppearance, since restoreFocus gives up on a child that has not
                // appeared.
                if (self && toChild) self->restoreFocus(toChild);
            }
            if (completion) completion();
        });
}

void TabViewController::restoreFocus(ViewController* child) {
    // take() removes the entry, so a remembered control is used for one return at most, even when
    // the checks below turn it down.
    const QPointer<QWidget> widget = focusOnReturn_.take(child);
    // Only while the child is still the one shown, and the control is still on it and usable.
    if (!widget || child != selectedChild() || !child->isAppeared()) return;
    if (!child->view()->isAncestorOf(widget) || !widget->isVisible() || !widget->isEnabled()) return;
    widget->setFocus(Qt::OtherFocusReason);
}

void TabViewController::transitionFromViewController(ViewController* from, ViewController* to, unsigned options,
                                                     std::function<void()> completion) {
    baseTransition(from, to, options, std::move(completion));
}

void TabViewController::baseTransition(ViewController* from, ViewController* to, unsigned options,
                                       std::function<void()> completion) {
    // Either side may be null, when there is no controller to leave or to show; the pane then gets
    // a null widget for it.
    pane_->paneTransition(from ? from->view() : nullptr, to ? to->view() : nullptr, options, std::move(completion));
}

// These four methods pass the container's appearance on in matching pairs: the "will" methods
// begin the selected child's change and the "did" methods end it. Other children get no calls, as
// they are not on screen.
void TabViewController::viewWillAppear() {
    if (ViewController* child = selectedChild()) child->beginAppearance(true);
}

void TabViewController::viewDidAppear() {
    if (ViewController* child = selectedChild()) child->endAppearance();
}

void TabViewController::viewWillDisappear() {
    if (ViewController* child = selectedChild()) child->beginAppearance(false);
}

void TabViewController::viewDidDisappear() {
    if (ViewController* child = selectedChild()) child->endAppearance();
}

}  // namespace app::ui
