#pragma once

#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

namespace platform {
class HttpTransport;
}

namespace app {

// The folder the crash handler writes its reports to: "crash-reports" in the caches folder.
QString crashReportsDirectory();

// Crash reports at launch. When statistics are allowed (statisticEnabled, read once at launch:
// a later change in the same run neither starts nor stops it): starts the crash handler, writing
// to folder, and sends the reports an earlier run left there to the statistics collector, one
// event "crash_report" each, deleting every report the collector took. Otherwise does nothing:
// no handler, and the reports stay where they are.
// The sending runs on a worker of the global queue; done (when given) runs there once, with the
// number of reports sent. A report that could not be delivered (no connection, 5xx, 429) stays
// for the next launch; one the collector refuses (another 4xx) is deleted, as it never would be
// taken.
void startCrashReporting(bool statisticEnabled, const QString& folder, const QUrl& collector,
                         std::function<void(int sent)> done = {},
                         std::shared_ptr<platform::HttpTransport> transport = nullptr);

// Sends and deletes the pending reports of folder, one request each, waiting for every answer:
// the sending half of startCrashReporting(), for a worker thread (never the interface thread).
// Answers the number of reports the collector took.
int sendPendingCrashReports(const QString& folder, const QUrl& collector, platform::HttpTransport& transport);

}  // namespace app
