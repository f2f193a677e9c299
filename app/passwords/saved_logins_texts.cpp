/*
 * Looks the sentence up through Qt's translator at each call, so it follows the installed
 * language.
 */
#include "app/passwords/saved_logins_texts.h"

#include <QObject>

namespace app::saved_logins_texts {

QString unreadable() { return QObject::tr("Your saved logins could not be read."); }

}  // namespace app::saved_logins_texts
