#pragma once

#include <QString>

#include <functional>
#include <memory>

#include "app/ui/alert.h"

namespace app {

// The question whether a browser extension outside the configured origins may connect: "Allow
// the browser extension ORIGIN to use your saved logins?" with Deny (the default button: Return,
// and Escape too) and Allow (reached with Tab or a click), drawn as the application's alerts are.
// The origin is shown as plain text.
ui::Alert extensionOriginAlert(const QString& origin);
QString extensionOriginQuestion(const QString& origin);

// Shows the question in a window of its own, not modal, in front of the others with the keyboard
// focus on Deny, and calls answer once with the user's choice (closing the window denies).
// Destroying the returned window withdraws the question without an answer. Main thread only.
std::unique_ptr<ui::AlertPanel> askToAllowExtensionOrigin(const QString& origin, std::function<void(bool allowed)> answer);

}  // namespace app
