#pragma once

class QAction;
class QMenu;
class QWidget;

namespace app {

// The application menu's items; the caller connects them.
struct ApplicationMenu {
    QMenu* menu = nullptr;
    QAction* preferences = nullptr;
    QAction* installBrowserExtension = nullptr;
    QAction* checkForUpdates = nullptr;
    QAction* about = nullptr;
    QAction* logOut = nullptr;
    QAction* quit = nullptr;
};

// Puts the application menu into window's menu bar (the window needs a layout). Each menu and
// item has a letter to press (Alt with the menu's letter opens it where no global menu bar takes
// the menus); Preferences and Quit have the platform's keys (Ctrl+, and Ctrl+Q where it names
// none), and F10 opens the first menu with its first item highlighted, as on other desktops.
ApplicationMenu installApplicationMenu(QWidget* window);

}  // namespace app
