/*
 * Wraps crash reports left in a folder in gzipped JSON batches and posts them one at a time.
 * startCrashReporting() starts the crash handler on the caller's thread and leaves the sending to
 * a worker, where sendPendingCrashReports() reads a file, has crashReportBatch() pack it and
 * decides from the answer whether the file goes or stays. The folder itself is the queue: no list
 * of sent reports is kept.
 */
#include "app/services/statistics/crash_reports.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <nlohmann/json.hpp>

#include "common/version.h"
#include "ovrel/ulid.h"
#include "platform/compression/gzip.h"
#include "platform/core/log.h"
#include "platform/core/paths.h"
#include "platform/crash/crash_reporter.h"
#include "platform/dispatch/dispatch_queue.h"
#include "platform/http/http_transport.h"

namespace app {

namespace {

// A report is a few kilobytes; anything larger is cut to this before it is sent.
constexpr qint64 kMaxReportBytes = 64 * 1024;
constexpr int kCrashUploadTimeoutMs = 30000;

// One statistics batch holding the report as the event "crash_report".
std::optional<QByteArray> crashReportBatch(const QByteArray& report, const QString& fileName) {
    // Built with an explicit size, so a zero byte inside the report does not cut it short.
    const nlohmann::json payload = {
        {"report", std::string(report.constData(), static_cast<std::size_t>(report.size()))},
        {"file", fileName.toStdString()},
    };
    // The payload is a string that holds JSON, not a nested object, so its quotes are escaped
    // again by the outer dump. The replace handler turns invalid UTF-8 into U+FFFD, where the
    // default one would throw.
    nlohmann::json event = {
        {"event_id", ovrel::ULID().ulidString()},
        {"event_name", "crash_report"},
        {"payload", payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)},
    };
    const nlohmann::json batch = {{"events", nlohmann::json::array({std::move(event)})}};
    return platform::gzipCompress(QByteArray::fromStdString(batch.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)));
}

}  // namespace

QString crashReportsDirectory() { return QDir(platform::cachesDirectory()).filePath(QStringLiteral("crash-reports")); }

int sendPendingCrashReports(const QString& folder, const QUrl& collector, platform::HttpTransport& transport) {
    int sent = 0;
    for (const QString& path : platform::CrashReporter::pendingReports(folder)) {
        // Never through a symbolic link: one planted here would send whatever file it names.
        const auto report = platform::CrashReporter::readReport(path, kMaxReportBytes);
        if (!report) {
            platform::log("crash report " + QFileInfo(path).fileName().toStdString() + " is not a regular file; not sent");
            continue;
        }
        const auto body = crashReportBatch(*report, QFileInfo(path).fileName());
        // A batch that could not be compressed leaves its file in place and does not hold up the
        // later ones.
        if (!body) continue;
        platform::HttpRequest request;
        request.url = collector;
        request.method = "POST";
        request.timeoutMs = kCrashUploadTimeoutMs;
        request.setHeader("Content-Type", "application/json");
        request.setHeader("Content-Encoding", "gzip");
        request.body = *body;
        const platform::HttpResult result = transport.sendAndWait(request);
        const int status = result.statusCode();
        // 408 and 429 ask for a later try, so they are kept apart from a refusal. For example, 503
        // keeps the file and ends the loop, 204 deletes and counts it, 404 deletes it uncounted.
        if (!result.ok() || status >= 500 || status == 429 || status == 408) {
            // Not delivered: the report waits for the next launch, and so do the later ones.
            const QString reason = result.ok() ? QStringLiteral("HTTP %1").arg(status) : result.error->message;
            platform::log((QStringLiteral("crash report not sent, kept for the next launch: ") + reason).toStdString());
            break;
        }
        if (status >= 200 && status < 300) {
            ++sent;
        } else {
            platform::log(QStringLiteral("crash report refused by the collector (HTTP %1), deleted").arg(status).toStdString());
        }
        QFile::remove(path);
    }
    return sent;
}

void startCrashReporting(bool statisticEnabled, const QString& folder, const QUrl& collector, std::function<void(int)> done,
                         std::shared_ptr<platform::HttpTransport> transport) {
    if (!statisticEnabled) return;
    platform::CrashReporter::start(folder, QString::fromStdString(shared::versionString()));
    if (!transport) transport = platform::HttpTransport::shared();
    // Captured by value because the work outlives this call; the shared pointer keeps the
    // transport alive until the sending ends. With an invalid collector nothing is sent or deleted
    // and done gets 0.
    platform::DispatchQueue::global()->async([folder, collector, done = std::move(done), transport = std::move(transport)] {
        const int sent = collector.isValid() ? sendPendingCrashReports(folder, collector, *transport) : 0;
        if (done) done(sent);
    });
}

}  // namespace app
