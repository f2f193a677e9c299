#pragma once

#include <QString>

namespace app::ui {

// Puts text on the clipboard as plain text marked as a secret ("x-kde-passwordManagerHint" =
// "secret"), so clipboard managers that honour the mark keep no history of it. For passwords and
// card numbers. Main thread only.
void copySecretToClipboard(const QString& text);

}  // namespace app::ui
