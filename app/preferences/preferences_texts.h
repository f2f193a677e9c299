#pragma once

#include <QObject>
#include <QString>

// What the preferences window tells the user.
namespace app::PreferencesText {

inline QString incorrectPassword() { return QObject::tr("Incorrect password"); }
inline QString passwordCheckFailed() { return QObject::tr("Error while checking password"); }
inline QString noEmail() { return QObject::tr("None"); }
inline QString deletionFailed() { return QObject::tr("Your account could not be deleted."); }

}  // namespace app::PreferencesText
