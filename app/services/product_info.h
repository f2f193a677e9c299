#pragma once

#include <QString>
#include <QUrl>

#include <optional>

namespace app {

// The product's fixed names, identifiers and version.
class CWProductInfo {
public:
    static QString productName();       // "Quillon"
    static QString mainAppBundleID();   // names the application's caches and data folders
    static QString agentProductName();  // "Quillon"
    static QString agentAppBundleID();  // names the login agent's autostart entry
    static QString productVersion();    // the build's version, "major.minor.patch" of the project
    static QString productBuildNumber();
};

// The support mail: a draft to the support address, opened with the desktop's mail handler. Main
// thread. Failures to open are not reported. (The help page opens through the application
// delegate, which says so when no browser can be started.)
class CWProductSupport {
public:
    static void sendEmailWithSubject(const QString& subject, const std::optional<QString>& body = std::nullopt);

    // "mailto:" address "?SUBJECT=" subject, then "&BODY=" body when one is given. Subject and
    // body are percent-encoded whole (only RFC 3986 unreserved characters stay), so no text can
    // add or end a field of the draft; the address keeps "@" and "+" too.
    static QUrl supportEmailUrl(const QString& address, const QString& subject, const std::optional<QString>& body);
};

}  // namespace app
