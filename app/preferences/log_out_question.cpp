#include "app/preferences/log_out_question.h"

#include <QObject>

#include "app/ui/alert.h"
#include "platform/dispatch/thread_check.h"

namespace app {

ui::Alert logOutQuestion(bool offerSaveKey) {
    ui::Alert alert;
    alert.messageText = QObject::tr("Log out of Quillon?");
    const QString consequence = QObject::tr(
        "Logging out removes your security key from this computer. To log in again, here or on another computer, you "
        "need your password and your security key; without the key your saved logins cannot be opened.");
    alert.informativeText =
        consequence + QLatin1Char(' ') +
        (offerSaveKey ? QObject::tr("Save the key first if you have not kept it.")
                      : QObject::tr("If you have not kept the key, stay logged in: once the service answers, Preferences "
                                    "can show the key so that you can save it."));
    // The first button is the default one: Return and Escape both keep the user logged in.
    alert.addButton(QObject::tr("Cancel"));
    alert.addButton(QObject::tr("Log Out"));
    if (offerSaveKey) alert.addButton(QObject::tr("Save Key\u2026"));
    alert.closesAtSignOut = true;
    return alert;
}

LogOutChoice askBeforeLogOut(QWidget* parent, bool offerSaveKey) {
    QUILLON_ASSERT_MAIN_THREAD();
    ui::Alert alert = logOutQuestion(offerSaveKey);
    switch (alert.runModal(parent)) {
        case ui::Alert::secondButtonReturn: return LogOutChoice::logOut;
        case ui::Alert::thirdButtonReturn: return LogOutChoice::saveKey;
        default: return LogOutChoice::cancel;
    }
}

}  // namespace app
