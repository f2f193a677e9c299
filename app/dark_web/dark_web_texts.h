#pragma once

#include <QString>

// The user-facing texts of breach monitoring's failures, in one place.
namespace app::dark_web::texts {

// Why nothing was scanned: the network is not reachable.
QString noNetworkConnection();

}  // namespace app::dark_web::texts
