#include "app/preferences/log_out_question.h"

#include <QObject>

#include "app/ui/alert.h"
#include "platform/dispatch/thread_check.h"

namespace app {

ui::Alert logOutQuestion() {
    ui::Alert alert;
    alert.messageText = QObject::tr("Log out of Quillon?");
    alert.informativeText = QObject::tr(
        "Logging out removes your security key from this computer. To log in again, here or on another computer, you "
        "need your password and your security key; without the key your saved logins cannot be opened. Save the key "
        "first if you have not kept it.");
    // The first button is the default one: Return and Escape both keep the user logged in.
    alert.addButton(QObject::tr("Cancel"));
    alert.addButton(QObject::tr("Log Out"));
    alert.addButton(QObject::tr("Save Key\u2026"));
    alert.closesAtSignOut = true;
    return alert;
}

LogOutChoice askBeforeLogOut(QWidget* parent) {
    QUILLON_ASSERT_MAIN_THREAD();
    ui::Alert alert = logOutQuestion();
    switch (alert.runModal(parent)) {
        case ui::Alert::secondButtonReturn: return LogOutChoice::logOut;
        case ui::Alert::thirdButtonReturn: return LogOutChoice::saveKey;
        default: return LogOutChoice::cancel;
    }
}

}  // namespace app
