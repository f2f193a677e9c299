#pragma once

#include <QString>

namespace app::saved_logins_texts {

// What the pane says when the saved logins could not be read from the store.
QString unreadable();

}  // namespace app::saved_logins_texts
