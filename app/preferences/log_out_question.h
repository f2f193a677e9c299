#pragma once

class QWidget;

namespace app {

namespace ui {
class Alert;
}

// The question asked before every log-out, from the Account tab and from the status item alike:
// log-out removes the key from this computer, so the next sign-in here needs the security key.
// Buttons, in the alert's order: "Cancel" (the default, also Escape), "Log Out", "Save Key...".
// Where the key cannot be shown (the account is not loaded: the service is away), the question
// has no "Save Key..." and says how to keep the key instead.
enum class LogOutChoice { cancel, logOut, saveKey };

ui::Alert logOutQuestion(bool offerSaveKey = true);
// Runs the question modally over parent (none: a window of its own) and gives the answer.
LogOutChoice askBeforeLogOut(QWidget* parent, bool offerSaveKey = true);

}  // namespace app
