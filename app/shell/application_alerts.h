#pragma once

#include "app/services/browser_workspace.h"
#include "app/ui/alert.h"

class QWidget;

namespace app {

// Opens the extension's store page in the browser; says so in a box that deletes itself when
// closed when the browser is missing or already has the extension, over window (the window the
// request came from; the active window when none).
void installBrowserExtensionFromStore(CWBrowserType browser, QWidget* window = nullptr);

// The question whether the program may run on in the background, with the application's shield in
// the look of window. Its default button (Return, also Escape) is "Don’t Allow".
ui::Alert backgroundQuestionAlert(const QWidget* window = nullptr);

// "About": the product's name and "Version X (build)", closed by OK or Escape.
ui::Alert aboutAlert();

}  // namespace app
