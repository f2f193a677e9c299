#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

#include "platform/core/expected.h"
#include "platform/http/http_transport.h"

namespace platform {

// One release as the update feed lists it: its version and the page where it is downloaded.
struct UpdateRelease {
    QString version;
    QUrl downloadPage;  // http or https, with a host
};

struct UpdateCheckError {
    enum class Code {
        noFeed,     // no feed location is configured (or it is not an http/https URL)
        network,    // the feed could not be fetched
        httpStatus, // the feed answered with a status other than 200
        malformed,  // the answer is not a feed this updater understands, or is larger than kMaxFeedBytes
    };
    Code code = Code::malformed;
    int httpStatus = 0;  // with httpStatus
    QString message;     // for logs and test failures, not for people
};

// What a completed check found: the feed's newest release and whether it is newer than this
// program.
struct UpdateCheck {
    QString currentVersion;
    UpdateRelease newest;
    bool updateAvailable = false;
};

// The software updater: reads the update feed and compares the newest release it lists with the
// running version. It never downloads or runs anything: an available update is offered as the
// release's download page, which the caller opens in the browser; the distribution's package
// manager installs it.
//
// The feed is an XML list of releases in the AppStream shape, the releases either the root or
// inside a <component>:
//   <releases>
//     <release version="1.4.0" date="2027-03-01"><url>https://example.org/download</url></release>
//     ...
//   </releases>
// Thread-safe: checks may run side by side.
class Updater {
public:
    using Completion = std::function<void(Expected<UpdateCheck, UpdateCheckError>)>;

    // feed: the feed's location (empty: not configured); currentVersion: this program's version,
    // dotted numbers; transport: HttpTransport::shared() when null.
    Updater(QUrl feed, QString currentVersion, std::shared_ptr<HttpTransport> transport = nullptr);

    // Fetches the feed and compares. The completion runs exactly once, on the transport's network
    // thread (at once on the calling thread when no feed is configured). Nothing is cached: every
    // call asks the feed again.
    void checkForUpdates(Completion completion) const;

    const QUrl& feed() const { return feed_; }
    const QString& currentVersion() const { return currentVersion_; }

    // The newest release of a feed document; an error text when it is not well-formed XML, lists
    // no release, has a release whose version is not dotted numbers (at most kMaxVersionParts of
    // them, kMaxVersionLength characters in all), or whose newest release has
    // no http/https download page. A document larger than kMaxFeedBytes or with a document type
    // declaration (and so with entity declarations) is refused before it is read; nothing is
    // loaded from the network or from files.
    static Expected<UpdateRelease, QString> parseFeed(const QByteArray& document);
    // Compares two versions of dotted decimal numbers ("1.10" > "1.9"; missing parts count as 0,
    // so "1.2" == "1.2.0"): negative, zero or positive; nullopt when either is not such a version
    // (also one of more than kMaxVersionParts parts or kMaxVersionLength characters).
    static std::optional<int> compareVersions(const QString& a, const QString& b);

    // Bounds of a version: more parts or characters make it no version (a feed's is malformed).
    static constexpr int kMaxVersionParts = 8;
    static constexpr qsizetype kMaxVersionLength = 64;

    // Largest feed accepted (a larger one is a malformed feed), and how long a silent server is
    // waited for.
    static constexpr qint64 kMaxFeedBytes = 1024 * 1024;
    static constexpr int kTimeoutMs = 30000;

private:
    QUrl feed_;
    QString currentVersion_;
    std::shared_ptr<HttpTransport> transport_;
};

}  // namespace platform
