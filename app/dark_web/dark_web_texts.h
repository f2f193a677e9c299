#pragma once

#include <QString>

// The user-facing texts of breach monitoring's failures, in one place.
namespace app::dark_web::texts {

// Why nothing was scanned: the network is not reachable.
// The service is not reachable: for want of a network, or over a working one.
QString unreachable(bool hasNetwork);

}  // namespace app::dark_web::texts
