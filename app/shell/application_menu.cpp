/*
 * Builds the application menu with its items, shortcuts and menu roles, and hangs the menu bar on
 * the window's layout. The returned struct carries plain pointers to the menu and its actions,
 * which live as long as the bar. No action is connected here, so choosing one has no effect until
 * the caller connects it. A single F10 shortcut on the window opens the front menu.
 */
#include "app/shell/application_menu.h"

#include <QAction>
#include <QLayout>
#include <QMenu>
#include <QMenuBar>
#include <QShortcut>
#include <QWidget>

#include "app/services/product_info.h"

namespace app {

namespace {

// The platform's keys for a standard action, or fallback where the platform theme names none
// (the offscreen platform, themes with the Windows key scheme).
QList<QKeySequence> keysOr(QKeySequence::StandardKey key, const QKeySequence& fallback) {
    QList<QKeySequence> keys = QKeySequence::keyBindings(key);
    if (keys.isEmpty()) keys = {fallback};
    return keys;
}

}  // namespace

ApplicationMenu installApplicationMenu(QWidget* window) {
    ApplicationMenu items;
    auto* bar = new QMenuBar;  // owned by the window's layout
    QMenu* menu = bar->addMenu(QLatin1Char('&') + CWProductInfo::productName());
    items.menu = menu;
    items.preferences = menu->addAction(QObject::tr("&Preferences\u2026"));
    items.preferences->setShortcuts(keysOr(QKeySequence::Preferences, QKeySequence(Qt::CTRL | Qt::Key_Comma)));
    // An explicit role keeps Qt on macOS from guessing the item's place from its translated text.
    items.preferences->setMenuRole(QAction::PreferencesRole);
    items.installBrowserExtension = menu->addAction(QObject::tr("Install &Browser Extension\u2026"));
    items.installBrowserExtension->setObjectName(QStringLiteral("installBrowserExtension"));
    items.checkForUpdates = menu->addAction(QObject::tr("Check for &Updates\u2026"));
    items.about = menu->addAction(QObject::tr("&About %1").arg(CWProductInfo::productName()));
    items.about->setObjectName(QStringLiteral("about"));
    items.about->setMenuRole(QAction::AboutRole);
    menu->addSeparator();
    items.logOut = menu->addAction(QObject::tr("&Log Out"));
    items.logOut->setObjectName(QStringLiteral("logOut"));
    items.quit = menu->addAction(QObject::tr("&Quit %1").arg(CWProductInfo::productName()));
    items.quit->setShortcuts(keysOr(QKeySequence::Quit, QKeySequence(Qt::CTRL | Qt::Key_Q)));
    items.quit->setMenuRole(QAction::QuitRole);
    window->layout()->setMenuBar(bar);
    auto* openMenu = new QShortcut(QKeySequence(Qt::Key_F10), window);  // owned by the window
    // With bar as the context, the connection ends when the bar is destroyed, so the captured
    // pointer is not used after that.
    QObject::connect(openMenu, &QShortcut::activated, bar, [bar] {
        const QList<QAction*> menus = bar->actions();
        if (menus.isEmpty() || !menus.front()->menu()) return;
        bar->setActiveAction(menus.front());
        QMenu* first = menus.front()->menu();
        for (QAction* item : first->actions()) {
            // Preferences is added first and normally gets the highlight; were it hidden or
            // disabled, the loop would go on to the browser extension item.
            if (!item->isSeparator() && item->isVisible() && item->isEnabled()) {
                first->setActiveAction(item);
                break;
            }
        }
    });
    return items;
}

}  // namespace app
