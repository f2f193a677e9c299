#pragma once

#include <functional>

class QDialog;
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

// Runs the log-out the user chose and shows at once that it is under way: removing the key and the
// sign-in from the keyring may wait long (a prompt to unlock the keyring, a keyring that does not
// answer). A notice over parent's window (a window of its own without one) with a turning ring
// says that Quillon is logging out and what it waits for, from before signOut is called until
// signOut calls ended (once, on the main thread, whichever way the sign-out ended; what follows,
// the log-in screen or the alert that the user is still signed in, is the session's). Its Hide
// button (also Return and Escape) closes the notice while the log-out goes on. Main thread only.
using LogOutStep = std::function<void(std::function<void()> ended)>;
void logOutShowingProgress(QWidget* parent, const LogOutStep& signOut);
// While a log-out is under way, shows its notice again (a second log-out is not started) and
// answers true; false when none is under way.
bool showLogOutUnderway();
// The notice of the log-out under way, shown or hidden; nullptr when none is under way.
QDialog* logOutNotice();

}  // namespace app
