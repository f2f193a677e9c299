#include "tests/support/standin_process.h"

#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <csignal>

#include "platform/http/http_transport.h"
#include "tests/support/child_process.h"

namespace testing_support {

namespace {

// Applies twice in start(): to the launch, and again in full to the announcement.
constexpr int kStartTimeoutMs = 60000;
constexpr int kStopTimeoutMs = 30000;
const char kAnnouncement[] = "listening on http://127.0.0.1:";

}  // namespace

StandinProcess::StandinProcess(QStringList extraArgs) : extraArgs_(std::move(extraArgs)) {
    if (!tempDir_.isValid()) {
        fail(QStringLiteral("cannot make a temporary folder: %1").arg(tempDir_.errorString()));
        return;
    }
    dataDir_ = tempDir_.filePath(QStringLiteral("data"));
    start();
}

StandinProcess::~StandinProcess() { stop(); }

void StandinProcess::fail(const QString& message) {
    error_ = QStringLiteral("corvane-standins: %1").arg(message);
    ADD_FAILURE() << error_.toStdString();
}

bool StandinProcess::start() {
    error_.clear();
    baseUrl_.clear();
    const QString program = qEnvironmentVariable("QUILLON_STANDINS");
    if (program.isEmpty()) {
        fail(QStringLiteral("QUILLON_STANDINS is not set; run the test through CTest (it names the built binary)"));
        return false;
    }
    process_ = std::make_unique<QProcess>();
    endWithThisProgram(*process_);
    process_->setProgram(program);
    process_->setArguments(QStringList{QStringLiteral("--data"), dataDir_} + extraArgs_);
    // Its log goes straight to the test's standard error; only the first line is read.
    process_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_->start(QIODevice::ReadOnly);
    if (!process_->waitForStarted(kStartTimeoutMs)) {
        fail(QStringLiteral("cannot start %1: %2").arg(program, process_->errorString()));
        process_.reset();
        return false;
    }

    QDeadlineTimer deadline(kStartTimeoutMs);
    // Waits in slices of at most 100 ms, so that an early exit or the deadline is noticed soon.
    while (!process_->canReadLine()) {
        if (process_->state() == QProcess::NotRunning || deadline.hasExpired()) break;
        process_->waitForReadyRead(static_cast<int>(std::min<qint64>(100, std::max<qint64>(1, deadline.remainingTime()))));
    }
    // Asked again rather than judged by why the loop ended: a complete line that arrived just
    // before the exit or the deadline still counts.
    if (!process_->canReadLine()) {
        const QByteArray partial = process_->readAll();
        if (process_->state() == QProcess::NotRunning) {
            fail(QStringLiteral("%1 exited with code %2 before announcing its port (output: \"%3\"; see its "
                                "messages on standard error above)")
                     .arg(program)
                     .arg(process_->exitCode())
                     .arg(QString::fromUtf8(partial)));
        } else {
            fail(QStringLiteral("%1 did not print \"%2PORT\" within %3 ms (output so far: \"%4\")")
                     .arg(program, QLatin1String(kAnnouncement))
                     .arg(kStartTimeoutMs)
                     .arg(QString::fromUtf8(partial)));
        }
        // Comes after the message is built, since stop() destroys the process_ that the message
        // reads.
        stop();
        return false;
    }
    const QByteArray line = process_->readLine().trimmed();
    bool ok = false;
    // sizeof counts the closing NUL, so mid() skips 31 - 1 = 30 characters and a line ending in
    // ":43127" gives 43127. A wrong prefix leaves ok false, and so do letters after the number.
    const uint port = line.startsWith(kAnnouncement) ? line.mid(int(sizeof kAnnouncement) - 1).toUInt(&ok) : 0;
    if (!ok || port == 0 || port > 65535) {
        fail(QStringLiteral("unexpected first line \"%1\" (expected \"%2PORT\")")
                 .arg(QString::fromUtf8(line), QLatin1String(kAnnouncement)));
        stop();
        return false;
    }
    baseUrl_ = QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port));
    return true;
}

bool StandinProcess::isRunning() const { return process_ && process_->state() != QProcess::NotRunning && !baseUrl_.isEmpty(); }

QUrl StandinProcess::url(const QString& path) const {
    QUrl url = baseUrl_;
    url.setPath(path, QUrl::StrictMode);
    return url;
}

// The state check matters: processId() is 0 once the process has ended, and kill() with 0 would
// signal the test's own process group.
void StandinProcess::pause() {
    if (process_ && process_->state() != QProcess::NotRunning) ::kill(static_cast<pid_t>(process_->processId()), SIGSTOP);
}

void StandinProcess::resume() {
    if (process_ && process_->state() != QProcess::NotRunning) ::kill(static_cast<pid_t>(process_->processId()), SIGCONT);
}

int StandinProcess::stop() {
    baseUrl_.clear();
    if (!process_) return -1;
    resume();  // a held process cannot act on SIGTERM
    int code = -1;
    if (process_->state() != QProcess::NotRunning) {
        ::kill(static_cast<pid_t>(process_->processId()), SIGTERM);
        // Waits up to 30 s after SIGTERM and as long again after SIGKILL. A process that had to be
        // killed answers -1.
        if (!process_->waitForFinished(kStopTimeoutMs)) {
            process_->kill();
            process_->waitForFinished(kStopTimeoutMs);
            process_.reset();
            return -1;
        }
    }
    // A child that exited by itself earlier still gives its exit code here; one that died of a
    // signal, an unhandled SIGTERM included, keeps -1.
    if (process_->exitStatus() == QProcess::NormalExit) code = process_->exitCode();
    process_.reset();
    return code;
}

// The old exit code is dropped. URLs taken before the call hold the old port, so ask url() again
// afterwards.
bool StandinProcess::restart() {
    stop();
    return start();
}

QJsonArray StandinProcess::outbox(const QString& address) const {
    if (!isRunning()) {
        ADD_FAILURE() << "the stand-in is not running";
        return {};
    }
    return standinOutbox(baseUrl_, address);
}

QString encodedQueryValue(const QString& value) {
    QString encoded = value;
    // Percent signs go first: "a+b%" becomes "a+b%25" and then "a%2Bb%25". The other order would
    // turn the new "%2B" into "%252B".
    encoded.replace(QLatin1Char('%'), QLatin1String("%25"));
    encoded.replace(QLatin1Char('+'), QLatin1String("%2B"));
    return encoded;
}

QJsonArray standinOutbox(const QUrl& baseUrl, const QString& address) {
    platform::HttpRequest request;
    request.url = baseUrl;
    request.url.setPath(QStringLiteral("/standin/outbox"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("to"), encodedQueryValue(address));
    request.url.setQuery(query);
    request.timeoutMs = 60000;
    platform::HttpResult result = platform::HttpTransport::shared()->sendAndWait(request);
    if (!result.response) {
        ADD_FAILURE() << "cannot read the stand-in outbox at " << request.url.toString().toStdString() << ": "
                      << platform::httpErrorCodeName(result.error->code) << ": " << result.error->message.toStdString();
        return {};
    }
    if (result.response->statusCode != 200) {
        ADD_FAILURE() << "the stand-in outbox answered " << result.response->statusCode << ": "
                      << result.response->body.toStdString();
        return {};
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(result.response->body, &parseError);
    // Text that is not JSON gives a null document, so this check covers parse failures as well as
    // a JSON object.
    if (!document.isArray()) {
        ADD_FAILURE() << "the stand-in outbox did not answer a JSON array: " << result.response->body.toStdString();
        return {};
    }
    return document.array();
}

}  // namespace testing_support
