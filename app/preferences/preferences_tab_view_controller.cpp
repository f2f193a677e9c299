#include "app/preferences/preferences_tab_view_controller.h"

#include <QKeyEvent>
#include <QLayout>
#include <QShortcut>
#include <QVBoxLayout>

#include "app/preferences/account_preferences_sheets.h"
#include "app/preferences/account_preferences_view_controller.h"
#include "app/preferences/preference_tabs.h"
#include "app/services/app_notifications.h"
#include "app/services/product_info.h"
#include "app/ui/controls/fonts.h"
#include "app/ui/storyboard.h"
#include "platform/dispatch/thread_check.h"

namespace app {

// The view: the tab bar over the tabs' pane. Its size hint is the content size that the resize
// animation drives (the selected tab's size once it ends).
class PreferencesTabViewController::Frame final : public QWidget {
public:
    Frame(QTabBar* bar, QWidget* pane) : bar_(bar) {
        setAutoFillBackground(true);
        auto* column = new QVBoxLayout(this);  // owned by this frame
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        bar->setParent(this);
        column->addWidget(bar, 0, Qt::AlignHCenter);
        column->addWidget(pane, 1);
    }
    void setContentSize(QSize size) {
        content_ = size;
        updateGeometry();
        if (QWidget* top = window(); top != this) top->adjustSize();
    }
    QSize contentSize() const { return content_; }
    QSize sizeHint() const override { return QSize(content_.width(), content_.height() + bar_->sizeHint().height()); }
    QSize minimumSizeHint() const override { return sizeHint(); }

private:
    QTabBar* bar_;
    QSize content_{520, 300};
};

namespace {

// The fixed size of a tab's view (its size hint when it has none).
QSize tabSize(ui::ViewController* tab) {
    QWidget* view = tab->view();
    return view->minimumSize() == view->maximumSize() ? view->minimumSize() : view->sizeHint();
}

}  // namespace

PreferencesTabViewController::PreferencesTabViewController(PreferencesEnvironment environment, QObject* parent)
    : ui::TabViewController(parent), env_(PreferencesEnvironment::standard(std::move(environment))) {
    setStoryboardName(QString::fromLatin1(storyboardName));
    registerStoryboard();
    // Adding the first tab loads the view (the frame with the bar); each tab gets its bar entry.
    const struct {
        const char* identifier;
        QString title;
        ui::ViewController* tab;
    } tabs[] = {
        {PreferencesPanels::general, tr("General"), new GeneralPreferencesViewController(env_, this)},
        {PreferencesPanels::account, tr("Account"), new AccountPreferencesViewController(env_, this)},
        {PreferencesPanels::extension, tr("Extension"), new ExtensionPreferencesViewController(env_, this)},
        {PreferencesPanels::notifications, tr("Notifications"), new NotificationsPreferencesViewController(env_, this)},
    };
    for (const auto& entry : tabs) {
        addChild(QString::fromLatin1(entry.identifier), entry.tab);
        tabBar_->addTab(entry.title);
        if (auto* account = qobject_cast<AccountPreferencesViewController*>(entry.tab)) account_ = account;
    }
    if (account_) account_->setManagementItem(managementItem_);
    frame_->setContentSize(tabSize(childAt(0)));
    QTabBar* bar = tabBar_;
    connect(bar, &QTabBar::currentChanged, this, [this](int index) { setSelectedIndex(index); });
    connect(this, &ui::TabViewController::tabSelected, bar, [this, bar] { bar->setCurrentIndex(selectedIndex()); });
}

void PreferencesTabViewController::registerStoryboard() {
    ui::Storyboard& storyboard = ui::Storyboard::shared();
    const QString name = QString::fromLatin1(storyboardName);
    auto add = [&]<typename Sheet>(const char* segue, const char* identifier, Sheet*) {
        storyboard.add(name, QString::fromLatin1(identifier), []() -> std::unique_ptr<QObject> { return std::make_unique<Sheet>(); });
        storyboard.addSegue(name, QString::fromLatin1(segue), QString::fromLatin1(identifier));
    };
    add(AccountPreferencesStoryboardSegue::deleteAccount, "AccountPreferencesDeleteAccountViewController",
        static_cast<AccountPreferencesDeleteAccountViewController*>(nullptr));
    add(AccountPreferencesStoryboardSegue::enterMasterPassword, "AccountPreferencesEnterMasterPasswordViewController",
        static_cast<AccountPreferencesEnterMasterPasswordViewController*>(nullptr));
    add(AccountPreferencesStoryboardSegue::showSecurityKey, "AccountPreferencesSecurityKeyViewController",
        static_cast<AccountPreferencesSecurityKeyViewController*>(nullptr));
}

QWidget* PreferencesTabViewController::loadView() {
    QWidget* pane = ui::TabViewController::loadView();
    auto* bar = new QTabBar;  // owned by the frame
    bar->setObjectName(QStringLiteral("PreferencesTabBar"));
    bar->setFont(mediumCorvaneFontOfSize(13));
    bar->setDrawBase(false);
    bar->setExpanding(false);
    bar->setFocusPolicy(Qt::StrongFocus);
    bar->setAccessibleName(tr("Preferences sections"));
    tabBar_ = bar;
    auto* frame = new Frame(bar, pane);  // owned by this controller (the root view)
    frame->setObjectName(QStringLiteral("PreferencesTabView"));
    frame_ = frame;
    return frame;
}

void PreferencesTabViewController::setManagementItem(std::shared_ptr<AccountPreferencesManagement> item) {
    QUILLON_ASSERT_MAIN_THREAD();
    managementItem_ = std::move(item);
    if (account_) account_->setManagementItem(managementItem_);
}

void PreferencesTabViewController::showPreferences(const QString& identifier) {
    QUILLON_ASSERT_MAIN_THREAD();
    view();
    if (!childWithIdentifier(identifier)) return;
    selectTabWithIdentifier(identifier);
}

void PreferencesTabViewController::transitionFromViewController(ui::ViewController* from, ui::ViewController* to, unsigned options,
                                                                std::function<void()> completion) {
    if (frame_ && to) {
        if (resize_) resize_->stop();
        auto* animation = new QVariantAnimation(this);  // deleted when it stops
        animation->setDuration(kResizeDurationMs);
        animation->setStartValue(frame_->contentSize());
        animation->setEndValue(tabSize(to));
        connect(animation, &QVariantAnimation::valueChanged, frame_, [frame = frame_](const QVariant& size) {
            if (frame) frame->setContentSize(size.toSize());
        });
        resize_ = animation;
        animation->start(QAbstractAnimation::DeleteWhenStopped);
    }
    // The tabs change at once, while the size follows.
    baseTransition(from, to, options, std::move(completion));
}

PreferencesWindowController::PreferencesWindowController(PreferencesEnvironment environment, QObject* parent)
    : ui::WindowController(parent) {
    auto* tabs = new PreferencesTabViewController(std::move(environment));  // owned by this window controller
    tabs_ = tabs;
    setContentViewController(tabs);
}

namespace {

// The window closes on Escape when no control took the key.
class PreferencesWindow final : public QWidget {
public:
    explicit PreferencesWindow(std::function<void()> close) : close_(std::move(close)) {}

protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
            close_();
            return;
        }
        QWidget::keyPressEvent(event);
    }

private:
    std::function<void()> close_;
};

}  // namespace

QWidget* PreferencesWindowController::makeWindow() {
    auto* window = new PreferencesWindow([this] { close(); });  // owned by this window controller
    window->setObjectName(QStringLiteral("PreferencesWindow"));
    window->setWindowTitle(tr("%1 Preferences").arg(CWProductInfo::productName()));
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    // The window takes the size of its content, which follows the selected tab.
    auto* layout = new QVBoxLayout(window);  // owned by the window
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    // Ctrl+Tab and Ctrl+Page Down go to the next tab, Ctrl+Shift+Tab and Ctrl+Page Up to the
    // previous one, round the ends, wherever the keyboard is in the window.
    const auto addShortcut = [this, window](QList<QKeySequence> keys, int step) {
        auto* shortcut = new QShortcut(window);  // owned by the window
        shortcut->setKeys(keys);
        connect(shortcut, &QShortcut::activated, this, [this, step] { selectNeighbourTab(step); });
    };
    addShortcut({QKeySequence(Qt::CTRL | Qt::Key_Tab), QKeySequence(Qt::CTRL | Qt::Key_PageDown)}, 1);
    // X delivers Shift+Tab as Backtab with Shift; its key map offers that key to the shortcuts as
    // Ctrl+Shift+Tab (and Ctrl+Backtab), never as Ctrl+Shift+Backtab. A platform without a key map
    // (and a synthesized event) offers the event as it came, Ctrl+Shift+Backtab: both are bound.
    addShortcut({QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Tab), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab),
                 QKeySequence(Qt::CTRL | Qt::Key_PageUp)},
                -1);
    return window;
}

void PreferencesWindowController::selectNeighbourTab(int step) {
    if (!tabs_ || tabs_->count() == 0) return;
    QWidget* focus = window()->focusWidget();
    const bool onBar = focus && focus == tabs_->tabBar();
    const int count = tabs_->count();
    tabs_->setSelectedIndex((tabs_->selectedIndex() + step + count) % count);
    // The keyboard follows into the shown tab, unless it was on the tab bar.
    QWidget* next = onBar ? nullptr : tabs_->selectedChild()->initialFocusWidget();
    if (!next) next = tabs_->tabBar();
    next->setFocus(Qt::TabFocusReason);
}

void PreferencesWindowController::showWindow(QObject* sender) {
    QUILLON_ASSERT_MAIN_THREAD();
    ui::WindowController::showWindow(sender);
    // Opened from a menu, a shortcut or the status item: the keyboard is what the user has, so
    // the control that has it shows its focus frame at once.
    window()->setAttribute(Qt::WA_KeyboardFocusChange);
    ui::ViewController* tab = tabs_ ? tabs_->selectedChild() : nullptr;
    if (!tab) return;
    QWidget* focus = window()->focusWidget();
    if (focus && focus->isVisible() && (tab->view()->isAncestorOf(focus) || focus == tabs_->tabBar())) return;
    QWidget* first = tab->initialFocusWidget();
    if (!first) first = tabs_->tabBar();
    first->setFocus(Qt::TabFocusReason);
}

void PreferencesWindowController::endAttachedSheet() {
    if (!tabs_) return;
    for (int i = 0; i < tabs_->count(); ++i) {
        if (ui::ViewController* sheet = tabs_->childAt(i)->presentedSheet()) tabs_->childAt(i)->dismissViewController(sheet);
    }
}

}  // namespace app
