#include "app/dark_web/dark_web_texts.h"

#include "app/services/failure_texts.h"

namespace app::dark_web::texts {

QString noNetworkConnection() { return failures::sentence(failures::Failure::noNetwork); }

}  // namespace app::dark_web::texts
