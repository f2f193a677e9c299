#include "app/services/rest/rest_error.h"

namespace app {

CWRestError CWRestError::httpStatus(int status) {
    return {QString::fromLatin1(kCWHTTPErrorDomain), status, QStringLiteral("Server returned error: %1").arg(status)};
}

CWRestError CWRestError::notSignedIn() {
    return {QString::fromLatin1(kCWHTTPErrorDomain), kCWNotSignedInErrorCode, QStringLiteral("Not signed in")};
}

CWRestError CWRestError::preconditionFailed() { return {QString::fromLatin1(kCWHTTPErrorDomain), 400, QString()}; }

CWRestError CWRestError::transport(const platform::HttpError& error) {
    return {QString::fromLatin1(kCWTransportErrorDomain), static_cast<int>(error.code), error.message};
}

CWRestError CWRestError::released() {
    return transport({platform::HttpError::Code::cancelled, QStringLiteral("the REST client was released before the request was sent")});
}

bool CWRestError::isTransport(platform::HttpError::Code transportCode) const {
    return domain == QLatin1String(kCWTransportErrorDomain) && code == static_cast<int>(transportCode);
}

}  // namespace app
