#include "app/dark_web/dark_web_texts.h"

#include "app/services/failure_texts.h"

namespace app::dark_web::texts {

QString unreachable(bool hasNetwork) {
    return failures::sentence(hasNetwork ? failures::Failure::serviceUnreachable : failures::Failure::noNetwork);
}

}  // namespace app::dark_web::texts
