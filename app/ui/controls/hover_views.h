#pragma once

#include <QBoxLayout>
#include <QFrame>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <concepts>

#include "app/ui/controls/button.h"

namespace app {

// Hover tracking, one rule for the views below. The hovered flag is recomputed (pointer over the
// view in its active window) when the view is shown, moved or resized and when its window gains or
// loses activation; pointer enter and leave events set it to true and false, but only while the
// view's window is the active window, as the pointer is tracked only there. Main thread only.

// Whether the pointer is over view and view's window is the active window.
bool pointerInside(const QWidget* view);

// Passes the flag to its cell when the cell is a CWHoverButtonCell; other cells show no hover.
class CWHoverButton : public CWButton {
    Q_OBJECT

public:
    using CWButton::CWButton;

    CWHoverButtonCell* hoverCell() const { return cellAs<CWHoverButtonCell>(); }

protected:
    bool event(QEvent* event) override;
};

// A box whose hovered flag can be watched.
class CWHoverBox : public QFrame {
    Q_OBJECT
    Q_PROPERTY(bool hovered READ isHovered WRITE setHovered NOTIFY hoveredChanged)

public:
    using QFrame::QFrame;

    bool isHovered() const { return hovered_; }
    void setHovered(bool hovered);

signals:
    // Emitted on every setting of the flag, also one that stores the same value.
    void hoveredChanged(bool hovered);

protected:
    bool event(QEvent* event) override;

private:
    bool hovered_ = false;
};

// A stack of views (a box layout) whose hovered flag can be watched: a frameless hover box.
class CWHoverStackView : public CWHoverBox {
    Q_OBJECT

public:
    explicit CWHoverStackView(Qt::Orientation orientation = Qt::Horizontal, QWidget* parent = nullptr);

    QBoxLayout* stack() const { return stack_; }

private:
    QBoxLayout* stack_;
};

// Told of every setting of a HoverBox's flag.
class HoverDelegate {
public:
    virtual ~HoverDelegate() = default;
    virtual void hoverView(QWidget* view, bool didChangeHovered) = 0;
};

// A view with a hover flag and a delegate.
class Hoverable {
public:
    virtual ~Hoverable() = default;
    virtual HoverDelegate* delegate() const = 0;
    virtual bool isHovered() const = 0;
    // Whether the pointer is over control in its active window.
    static bool recalculate(const QWidget* control) { return pointerInside(control); }
};

// A box that calls its delegate with every setting of its flag, changed or not: at every
// recomputation and at every enter and leave.
class HoverBox : public QFrame, public Hoverable {
    Q_OBJECT

public:
    using QFrame::QFrame;

    // The delegate is held weakly: once its object is destroyed nothing is called.
    template <typename D>
        requires std::derived_from<D, QObject> && std::derived_from<D, HoverDelegate>
    void setDelegate(D* delegate) {
        delegateObject_ = delegate;
        delegate_ = delegate;
    }
    void clearDelegate() {
        delegateObject_ = nullptr;
        delegate_ = nullptr;
    }
    HoverDelegate* delegate() const override { return delegateObject_ ? delegate_ : nullptr; }

    bool isHovered() const override { return hovered_; }
    void setHovered(bool hovered);

protected:
    bool event(QEvent* event) override;

private:
    QPointer<QObject> delegateObject_;
    HoverDelegate* delegate_ = nullptr;
    bool hovered_ = false;
};

}  // namespace app
