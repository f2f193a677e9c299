#pragma once

#include <QString>

// The user-facing texts of breach monitoring's failures, in one place.
namespace app::dark_web::texts {

// A check of the ownership code lost its answer, and the address is still not confirmed: the code
// was not used, and nothing said it is wrong.
QString codeNotChecked();

}  // namespace app::dark_web::texts
