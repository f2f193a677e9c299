#pragma once

#include <QString>
#include <QUrl>

#include <functional>

class QWidget;

namespace app::ui {

// Says that a browser could not be started: "<browserName> could not be started" with
// informativeText, in an alert over parent (the active window when none) shown without a nested
// event loop; the alert deletes itself when closed. Main thread only.
void showBrowserNotStarted(const QString& browserName, const QString& informativeText, QWidget* parent = nullptr);

// Opens url through open (QDesktopServices::openUrl when empty); when no browser could be
// started, says so with showBrowserNotStarted(), naming the address to open by hand. True when
// the page was handed to a browser. Main thread only.
bool openInBrowser(const QUrl& url, const std::function<bool(const QUrl&)>& open = {}, QWidget* parent = nullptr);

}  // namespace app::ui
