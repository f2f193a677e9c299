/*
 * Builds the user-facing sentence from a literal laid out at compile time.
 */
#include "app/dark_web/dark_web_texts.h"

namespace app::dark_web::texts {

QString codeNotChecked() { return QStringLiteral("Your address is not confirmed yet. Check the code and try again."); }

}  // namespace app::dark_web::texts
