#pragma once

#include <QString>

// The user-facing texts of breach monitoring's failures, in one place.
namespace app::dark_web::texts {

// Why nothing was scanned: the network is not reachable.
// The service is not reachable: for want of a network, or over a working one.
QString unreachable(bool hasNetwork);

// A check of the ownership code lost its answer, and the address is still not confirmed: the code
// was not used, and nothing said it is wrong.
QString codeNotChecked();

}  // namespace app::dark_web::texts
