#pragma once

#include <QHash>
#include <QPointer>
#include <QString>

#include <functional>

#include "app/ui/controls/tab_view_controller.h"
#include "app/ui/view_controller.h"

namespace app::ui {

// A controller of child screens without visible tabs, each child one tab with an identifier;
// only the selected child is shown. Its view is the sliding pane CWTabViewController (the
// transitions and their options are the pane's). Selecting a tab runs
// transitionFromViewController() with the current transition options, which subclasses may
// override (and must complete exactly once); the children get their appearance calls around the
// transition while this controller is shown. Subclasses that override the view*Appear hooks call
// the base versions. Main thread only.
class TabViewController : public ViewController {
    Q_OBJECT

public:
    explicit TabViewController(QObject* parent = nullptr);
    ~TabViewController() override;

    // Adds child as the last tab; this controller owns it (QObject child). The first tab added is
    // selected.
    void addChild(const QString& identifier, ViewController* child);
    int count() const;
    ViewController* childAt(int index) const;
    QString identifierAt(int index) const;
    // nullptr when no tab has the identifier.
    ViewController* childWithIdentifier(const QString& identifier) const;

    int selectedIndex() const;
    ViewController* selectedChild() const { return childAt(selectedIndex()); }
    QString selectedIdentifier() const { return identifierAt(selectedIndex()); }
    // Selecting the selected tab, an index out of range or an unknown identifier does nothing.
    void setSelectedIndex(int index);
    void selectTabWithIdentifier(const QString& identifier);

    unsigned transitionOptions() const;
    void setTransitionOptions(unsigned options);

    // The view, as the pane it is.
    CWTabViewController* pane();

    // Off by default. On: a child left while one of its controls had the keyboard gives that
    // control the keyboard again when a transition selects it again while this controller is
    // shown (after the child's initial focus), as long as the control is still shown and enabled.
    // For flows that go into a screen and come back, as a list to its details and back.
    void setReturnsFocus(bool returnsFocus) { returnsFocus_ = returnsFocus; }

signals:
    // After a tab was selected (its transition may still run).
    void tabSelected(const QString& identifier);

protected:
    QWidget* loadView() override;
    void viewWillAppear() override;
    void viewDidAppear() override;
    void viewWillDisappear() override;
    void viewDidDisappear() override;

    // Replaces from by to with options and calls completion exactly once when done. The default
    // is the pane's transition (baseTransition()).
    virtual void transitionFromViewController(ViewController* from, ViewController* to, unsigned options,
                                              std::function<void()> completion);
    void baseTransition(ViewController* from, ViewController* to, unsigned options, std::function<void()> completion);
    // After a selection, before tabSelected is emitted.
    virtual void didSelectTab(const QString&) {}

private:
    class Pane;
    friend class Pane;
    ViewController* childForView(const QWidget* view) const;
    void transitionWidgets(QWidget* from, QWidget* to, unsigned options, std::function<void()> completion);
    void restoreFocus(ViewController* child);

    bool returnsFocus_ = false;
    // Per child left while a control on it had the keyboard: that control.
    QHash<const ViewController*, QPointer<QWidget>> focusOnReturn_;
    Pane* pane_ = nullptr;  // the view; owned through ViewController
};

}  // namespace app::ui
