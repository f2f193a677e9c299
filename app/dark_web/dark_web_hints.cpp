#include "app/dark_web/dark_web_hints.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QList>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include "app/services/settings.h"
#include "app/ui/controls/button.h"
#include "app/ui/controls/button_cells.h"
#include "app/ui/controls/elided_label.h"
#include "app/ui/controls/fonts.h"
#include "app/ui/controls/pane_layout.h"
#include "app/ui/controls/popover.h"

namespace app::dark_web {

namespace {

// The keys of a hint's content (setUpHintKeys), a child of the content. While the hint shows in a
// window, it watches the application's key events of that window: a key it takes goes to no
// other control there (not to a focused Back, nor to the screen's Escape).
class HintKeyHandler final : public QObject {
public:
    HintKeyHandler(CWPopoverView* content, std::function<void()> close, HintKeys keys)
        : QObject(content), content_(content), close_(std::move(close)), keys_(keys) {
        setObjectName(QStringLiteral("hintKeys"));
    }
    ~HintKeyHandler() override { stop(); }

    void start(QWidget* window) {
        stop();
        window_ = window;
        qApp->installEventFilter(this);
    }
    void stop() {
        if (!window_) return;
        window_ = nullptr;
        qApp->removeEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const auto type = event->type();
        if (type != QEvent::KeyPress && type != QEvent::ShortcutOverride) return false;
        if (!watched->isWidgetType() || !window_ || static_cast<QWidget*>(watched)->window() != window_ || !content_ ||
            !content_->isVisible()) {
            return false;
        }
        auto* key = static_cast<QKeyEvent*>(event);
        if ((key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) return false;
        const bool isReturn = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        const bool isEscape = key->key() == Qt::Key_Escape;
        QAbstractButton* focused = nullptr;
        for (QAbstractButton* button : content_->findChildren<QAbstractButton*>()) {
            if (button->hasFocus()) focused = button;
        }
        if (!isEscape && !(isReturn && (focused || keys_ == HintKeys::escapeAndReturn))) return false;
        // Claimed before any shortcut of the window can take it; acted on when it is pressed.
        event->accept();
        if (type == QEvent::ShortcutOverride) return true;
        if (isReturn && focused) {
            if (focused->isEnabled()) focused->click();
        } else if (close_) {
            close_();
        }
        return true;
    }

private:
    QPointer<CWPopoverView> content_;
    std::function<void()> close_;
    HintKeys keys_;
    QPointer<QWidget> window_;
};

HintKeyHandler* hintKeysOf(CWPopoverView* content) {
    return content ? content->findChild<HintKeyHandler*>(QStringLiteral("hintKeys"), Qt::FindDirectChildrenOnly) : nullptr;
}

}  // namespace

// Puts a hint's content into the window of the view it points at and keeps it beside that view.
class DarkWebHintsController::Placement : public QObject {
public:
    ~Placement() override { close(); }

    bool isVisible() const { return content_ && host_ && content_->parentWidget() == host_ && content_->isVisible(); }

    void show(CWPopoverView* content, QWidget* relativeTo) {
        close();
        if (!content || !relativeTo) return;
        content_ = content;
        relative_ = relativeTo;
        host_ = relativeTo->window();
        home_ = content->parentWidget();
        originalEdge_ = content->edge();
        // The buttons of a hint act on the screen it came from: a hint whose screen goes, goes too.
        if (home_) homeGone_ = connect(home_, &QObject::destroyed, this, [this] {
                stopFollowing();
                delete content_.data();
            });
        relativeGone_ = connect(relativeTo, &QObject::destroyed, this, [this] { close(); });
        if (content->parentWidget() != host_) content->setParent(host_);
        content->adjustSize();
        // A wrapped text takes as many lines as the content's width leaves it: adjustSize() reads
        // that only for a window, and a hint is a widget inside one.
        if (QLayout* layout = content->layout(); layout && layout->hasHeightForWidth()) {
            content->resize(content->width(), layout->totalHeightForWidth(content->width()));
        }
        place();
        content->show();
        content->raise();
        // The hint's buttons come right after the view it points at when Tab walks the window.
        QWidget* previous = relativeTo;
        for (QWidget* child : content->findChildren<QWidget*>()) {
            if (!(child->focusPolicy() & Qt::TabFocus)) continue;
            QWidget::setTabOrder(previous, child);
            previous = child;
        }
        for (QWidget* widget = relativeTo; widget; widget = widget->isWindow() ? nullptr : widget->parentWidget()) follow(widget);
        follow(content);
        if (HintKeyHandler* keys = hintKeysOf(content)) keys->start(host_);
    }

    // Places the shown hint again, for the view's rectangle now.
    void placeAgain() { place(); }

    void close() {
        stopFollowing();
        disconnect(homeGone_);
        disconnect(relativeGone_);
        if (!content_) return;
        if (HintKeyHandler* keys = hintKeysOf(content_)) keys->stop();
        content_->setPointerOffset(0);
        // The keyboard goes back to the view the hint pointed at, or where that takes no keys (a
        // hidden anchor inside a list) to the nearest of its containers that does: not to
        // wherever the window's Tab order goes next.
        QWidget* back = relative_;
        while (back && !back->isWindow() && (!back->isVisible() || back->focusPolicy() == Qt::NoFocus)) back = back->parentWidget();
        if (content_->isAncestorOf(QApplication::focusWidget()) && back && !back->isWindow()) back->setFocus(Qt::OtherFocusReason);
        content_->hide();
        content_->setEdge(originalEdge_);
        if (home_ && content_->parentWidget() != home_) content_->setParent(home_);
        content_ = nullptr;
        relative_ = nullptr;
        host_ = nullptr;
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        const auto type = event->type();
        if (type != QEvent::Move && type != QEvent::Resize && type != QEvent::LayoutRequest) return false;
        // Once more after the event: the widgets the hint keeps clear of are laid out while the
        // window handles it.
        if (type != QEvent::LayoutRequest) place();
        if (!placePending_) {
            placePending_ = true;
            QTimer::singleShot(0, this, [this] {
                placePending_ = false;
                place();
            });
        }
        return false;
    }

private:
    void follow(QObject* object) {
        object->installEventFilter(this);
        followed_.push_back(object);
    }

    void stopFollowing() {
        for (const QPointer<QObject>& object : followed_) {
            if (object) object->removeEventFilter(this);
        }
        followed_.clear();
    }

    // Where the hint goes, always inside the window: beside the view on the first side, from the
    // content's own, where it hides none of the window's controls and texts; else on the first
    // side where it hides none outside the lists (it may lie over a list's rows, which the user
    // reads once it is closed: a hint beside its button beats one far from it); on either, pushed
    // along that side as far as its pointer still reaches the view. Else the first place under
    // the view, level with its right edge, where it hides nothing, without a pointer (the hint
    // carries its own action); else the content's own side, pushed inside the window.
    void place() {
        if (!content_ || !relative_ || !host_) return;
        const QRectF target(QPointF(relative_->mapTo(host_, QPoint(0, 0))), QSizeF(relative_->size()));
        const QSize size = content_->size();
        const QRect bounds = host_->rect();
        const std::vector<Coverable> covered = coverableRects();
        const auto hides = [&](const QRect& rect, bool overRows) {
            return std::any_of(covered.begin(), covered.end(), [&](const Coverable& c) { return (!overRows || !c.row) && c.rect.intersects(rect); });
        };
        const unsigned edges[] = {originalEdge_, PopoverEdge::top, PopoverEdge::bottom, PopoverEdge::right, PopoverEdge::left};
        for (const bool overRows : {false, true}) {
            for (const unsigned edge : edges) {
                const std::optional<Beside> beside = besideOn(edge, target, size, bounds);
                if (beside && !hides(QRect(beside->origin, size), overRows)) return placeAt(edge, beside->origin, beside->pointerOffset);
            }
        }
        const int x = std::max(0, std::min(int(target.right()) + 1 - size.width(), bounds.width() - size.width()));
        for (int y = int(target.bottom()) + 1; y + size.height() <= bounds.height(); ++y) {
            if (!hides(QRect(QPoint(x, y), size), false)) return placeAt(kNoPointer, QPoint(x, y));
        }
        QPoint origin = CWPopover::originFor(originalEdge_, target, QSizeF(size), content_->xOffset(), {}).toPoint();
        origin.setX(std::max(0, std::min(origin.x(), bounds.width() - size.width())));
        origin.setY(std::max(0, std::min(origin.y(), bounds.height() - size.height())));
        placeAt(originalEdge_, origin);
    }

    // The hint beside target on edge's side, pushed along that side into bounds: its origin and
    // how far its pointer then lies from the middle of its side; none where it does not fit or the
    // pointer would leave the side's straight part.
    struct Beside {
        QPoint origin;
        double pointerOffset = 0;
    };
    std::optional<Beside> besideOn(unsigned edge, const QRectF& target, const QSize& size, const QRect& bounds) const {
        QPointF at = CWPopover::originFor(edge, target, QSizeF(size), content_->xOffset(), {});
        const bool alongX = edge == PopoverEdge::top || edge == PopoverEdge::bottom;
        const double from = alongX ? at.x() : at.y();
        const double room = alongX ? bounds.width() - size.width() : bounds.height() - size.height();
        const double pushed = std::clamp(from, 0.0, std::max(0.0, room));
        const double side = (alongX ? size.width() : size.height()) - 2 * content_->triangleSize();
        const double reach = std::max(0.0, side / 2 - content_->borderRadius() - content_->triangleSize());
        if (std::abs(from - pushed) > reach) return std::nullopt;
        (alongX ? at.rx() : at.ry()) = pushed;
        const Beside beside{at.toPoint(), from - pushed};
        if (!bounds.contains(QRect(beside.origin, size))) return std::nullopt;
        return beside;
    }

    void placeAt(unsigned edge, const QPoint& origin, double pointerOffset = 0) {
        content_->setEdge(edge);
        content_->setPointerOffset(pointerOffset);
        content_->move(origin);
    }

    // Where the window shows what the hint must not hide, in the window's coordinates: every
    // shown widget that takes the keyboard, every shown button, the menu bar and every shown label
    // with a text, as far as the widgets around it let it show. Of a list, its shown rows (painted
    // texts and buttons), marked as rows; the room below them holds nothing.
    struct Coverable {
        QRect rect;
        bool row = false;
    };
    std::vector<Coverable> coverableRects() const {
        std::vector<const QWidget*> shown;
        for (const QWidget* widget : host_->findChildren<QWidget*>()) {
            // A button counts however the keyboard reaches it: of a column of rows (the main
            // screen's sidebar) only one is a Tab stop, the arrows reach the others. So does the
            // window's menu bar, which takes no Tab.
            if ((widget->focusPolicy() & Qt::TabFocus) || widget->inherits("QAbstractButton") || widget->inherits("QMenuBar")) {
                shown.push_back(widget);
            }
        }
        for (const QLabel* label : host_->findChildren<QLabel*>()) {
            if (!label->text().isEmpty()) shown.push_back(label);
        }
        const QList<QAbstractItemView*> lists = host_->findChildren<QAbstractItemView*>();
        std::vector<Coverable> rects;
        const auto add = [&](const QWidget* widget, QRect rect, bool row = false) {
            for (const QWidget* parent = widget; parent && parent != host_; parent = parent->parentWidget()) {
                rect &= QRect(parent->mapTo(host_, QPoint(0, 0)), parent->size());
            }
            if (!rect.isEmpty()) rects.push_back({rect, row});
        };
        for (const QWidget* widget : shown) {
            if (widget == content_ || content_->isAncestorOf(widget) || !widget->isVisible()) continue;
            const auto found = std::find(lists.begin(), lists.end(), widget);
            const QAbstractItemView* list = found == lists.end() ? nullptr : *found;
            if (!list || !list->model()) {
                add(widget, QRect(widget->mapTo(host_, QPoint(0, 0)), widget->size()));
                continue;
            }
            const QWidget* viewport = list->viewport();
            // From the first row shown (else from the first row) down to the viewport's bottom.
            QModelIndex index = list->indexAt(QPoint(1, 1));
            if (!index.isValid()) index = list->model()->index(0, 0, list->rootIndex());
            for (; index.isValid(); index = index.sibling(index.row() + 1, 0)) {
                const QRect row = list->visualRect(index);
                if (row.top() >= viewport->height()) break;
                if (row.bottom() >= 0) add(viewport, QRect(viewport->mapTo(host_, row.topLeft()), row.size()), true);
            }
        }
        return rects;
    }

    // A side that is none of PopoverEdge's: the box draws no pointer.
    static constexpr unsigned kNoPointer = 4;

    QPointer<CWPopoverView> content_;
    QPointer<QWidget> home_;
    QPointer<QWidget> relative_;
    QPointer<QWidget> host_;
    QList<QPointer<QObject>> followed_;
    QMetaObject::Connection homeGone_;
    QMetaObject::Connection relativeGone_;
    unsigned originalEdge_ = 0;
    bool placePending_ = false;
};

DarkWebHintsController::DarkWebHintsController(Settings& settings) : settings_(settings) {
    if (!settings_.darkWebBreachesHintsShown() || !settings_.darkWebDetailsHintShown()) popover_ = std::make_unique<Placement>();
}

DarkWebHintsController::~DarkWebHintsController() = default;

bool DarkWebHintsController::shouldShowBreachesHint() const { return !settings_.darkWebBreachesHintsShown(); }
void DarkWebHintsController::setShouldShowBreachesHint(bool show) { settings_.setDarkWebBreachesHintsShown(!show); }
bool DarkWebHintsController::shouldShowDetailsHint() const { return !settings_.darkWebDetailsHintShown(); }
void DarkWebHintsController::setShouldShowDetailsHint(bool show) { settings_.setDarkWebDetailsHintShown(!show); }

bool DarkWebHintsController::hintVisible() const { return popover_ && popover_->isVisible(); }

void DarkWebHintsController::showHint(CWPopoverView* content, QWidget* relativeTo) {
    if (popover_) popover_->show(content, relativeTo);
}

void DarkWebHintsController::placeHintAgain() {
    if (popover_) popover_->placeAgain();
}

void DarkWebHintsController::closeHint() {
    if (popover_) popover_->close();
}

void setUpHintKeys(CWPopoverView* content, const std::function<void()>& close, HintKeys keys) {
    // Not the screen's keys: a hint lives in its window, outside the screen's view, and the
    // keyboard may be anywhere in that window (the sidebar, a Back button).
    if (content) new HintKeyHandler(content, close, keys);  // owned by the content
}

// ---- RemovalConfirmationViewController ----

RemovalConfirmationViewController::RemovalConfirmationViewController(QString title, QString message, QString removeTitle,
                                                                     QString address, QObject* parent)
    : ui::ViewController(parent),
      title_(std::move(title)),
      message_(std::move(message)),
      removeTitle_(std::move(removeTitle)),
      address_(std::move(address)) {}

QWidget* RemovalConfirmationViewController::loadView() {
    auto* view = new QWidget;  // owned by this controller
    view->setObjectName(QStringLiteral("RemovalConfirmationViewController"));
    view->setAutoFillBackground(true);
    view->setFixedWidth(380);
    QVBoxLayout* layout = ui::makeSheetColumn(view);

    auto* title = new QLabel(title_, view);  // owned by the view
    title->setFont(boldCorvaneFontOfSize(16));
    title->setWordWrap(true);
    layout->addWidget(title);
    QString shown = message_;
    if (!address_.isEmpty()) shown.replace(address_, breakableAnywhere(address_));
    auto* message = new QLabel(shown, view);  // owned by the view
    message->setTextFormat(Qt::PlainText);
    message->setAccessibleName(message_);
    message->setFont(corvaneFontOfSize(13));
    message->setWordWrap(true);
    message->setMinimumHeight(message->heightForWidth(324));
    layout->addWidget(message);
    layout->addSpacing(8);

    auto* buttons = new QHBoxLayout;  // owned by the layout
    buttons->addStretch(1);
    auto* cancel = new CWButton(std::make_unique<CWBevelButtonCell>(), view);  // owned by the view
    cancel->cellAs<CWBevelButtonCell>()->setStyle(1);
    cancel->setFont(mediumCorvaneFontOfSize(13));
    cancel->setTitle(tr("Cancel"));
    cancel->setAccessibleName(tr("Cancel"));
    cancel->setFixedSize(110, 34);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    connect(cancel, &QAbstractButton::clicked, this, [this] { dismiss(); });
    auto* remove = new CWButton(std::make_unique<CWBevelButtonCell>(), view);  // owned by the view
    remove->cellAs<CWBevelButtonCell>()->setStyle(2);
    remove->setFont(mediumCorvaneFontOfSize(13));
    remove->setTitle(removeTitle_);
    remove->setAccessibleName(removeTitle_);
    remove->setFixedSize(110, 34);
    remove->setObjectName(QStringLiteral("removeButton"));
    connect(remove, &QAbstractButton::clicked, this, [this] { removeButtonClicked(); });
    buttons->addWidget(cancel);
    buttons->addWidget(remove);
    layout->addLayout(buttons);
    setPrimaryButton(remove);
    setBackButton(cancel);
    return view;
}

void RemovalConfirmationViewController::removeButtonClicked() {
    dismiss();
    emit confirmed(this);
}

}  // namespace app::dark_web
