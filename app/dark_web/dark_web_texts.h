#pragma once

#include <QString>

// The user-facing texts of breach monitoring's failures, in one place.
namespace app::dark_web::texts {

// Why nothing was scanned: the network is not reachable.
QString noNetworkConnection();
// A rescan of the listed addresses (all of them, or one row's) that failed, with the reason.
QString rescanFailed(const QString& reason);
// A confirmation code the service could not check (no answer, or a failure of its own).
QString codeNotChecked();

}  // namespace app::dark_web::texts
