/*
 * Opens a web address through the caller's opener or the desktop's, and turns a false result into
 * an alert that does not hold up the caller.
 */
#include "app/ui/browser_alert.h"

#include <QApplication>
#include <QDesktopServices>

#include "app/ui/alert.h"
#include "platform/dispatch/thread_check.h"

namespace app::ui {

void showBrowserNotStarted(const QString& browserName, const QString& informativeText, QWidget* parent) {
    QUILLON_ASSERT_MAIN_THREAD();
    Alert alert;
    alert.messageText = QObject::tr("%1 could not be started").arg(browserName);
    alert.informativeText = informativeText;
    alert.addButton(QObject::tr("OK"));
    // release() takes the panel from its smart pointer so that it outlives this function;
    // WA_DeleteOnClose then has to free it.
    AlertPanel* panel = alert.makePanel(parent ? parent : QApplication::activeWindow()).release();
    panel->setAttribute(Qt::WA_DeleteOnClose);
    panel->open();
}

bool openInBrowser(const QUrl& url, const std::function<bool(const QUrl&)>& open, QWidget* parent) {
    QUILLON_ASSERT_MAIN_THREAD();
    const bool opened = open ? open(url) : QDesktopServices::openUrl(url);
    if (!opened) {
        // This fills the title's %1, giving "Your web browser could not be started".
        showBrowserNotStarted(QObject::tr("Your web browser"),
                              QObject::tr("Open %1 in a web browser.").arg(url.toDisplayString()), parent);
    }
    return opened;
}

}  // namespace app::ui
