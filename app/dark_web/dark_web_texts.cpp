#include "app/dark_web/dark_web_texts.h"

#include "app/services/failure_texts.h"

namespace app::dark_web::texts {

QString unreachable(bool hasNetwork) {
    return failures::sentence(failures::onNetwork(failures::Failure::serviceUnreachable, hasNetwork));
}

}  // namespace app::dark_web::texts
