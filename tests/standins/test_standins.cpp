// corvane-standins as a process: start-up line, the outbox, unknown paths, clean stop, restart.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrlQuery>

#include <chrono>
#include <csignal>
#include <cstdlib>

#include "platform/http/http_transport.h"
#include "standins/service.h"
#include "tests/support/qt_wait.h"
#include "tests/support/standin_process.h"

using platform::HttpRequest;
using platform::HttpResult;
using platform::HttpTransport;
using testing_support::StandinProcess;

namespace {

HttpResult get(const QUrl& url) {
    HttpRequest request;
    request.url = url;
    request.timeoutMs = 60000;
    return HttpTransport::shared()->sendAndWait(request);
}

// The body goes out as given, with no JSON check, so the same helper can also send malformed text
// and a body of exactly the size limit.
HttpResult postJson(const QUrl& url, const QByteArray& body) {
    HttpRequest request;
    request.url = url;
    request.method = "POST";
    request.setHeader("Content-Type", "application/json");
    request.body = body;
    request.timeoutMs = 60000;
    return HttpTransport::shared()->sendAndWait(request);
}

// Needs a result that has a response, since it dereferences it unchecked. A body that is not a
// JSON object gives an empty object, so a lookup such as value("error") then yields an empty
// string and the expectation fails without a crash.
QJsonObject jsonObject(const HttpResult& result) { return QJsonDocument::fromJson(result.response->body).object(); }

// The ASSERT macros return from this helper only, which is why it returns void. The calling test
// carries on after such a failure, so a wrong mail count later in the same test may just be a
// consequence of it.
void recordMail(const StandinProcess& standin, const QString& to, const QString& subject, const QString& code) {
    QJsonObject mail{{"to", to}, {"subject", subject}, {"code", code}};
    HttpResult result = postJson(standin.url("/standin/outbox"), QJsonDocument(mail).toJson(QJsonDocument::Compact));
    // The streamed message is evaluated only when the assertion fails, that is, when there is no
    // response, so the error is read only in that case.
    ASSERT_TRUE(result.response) << result.error->message.toStdString();
    ASSERT_EQ(result.response->statusCode, 201) << result.response->body.toStdString();
}

}  // namespace

TEST(Standins, StartsOnAFreeLoopbackPortAndAnswersHealth) {
    StandinProcess standin;
    ASSERT_TRUE(standin.isRunning()) << standin.errorString().toStdString();
    EXPECT_EQ(standin.baseUrl().host(), "127.0.0.1");
    // QUrl::port() gives -1 when the address names no port, so this also requires the port to be
    // written out in the base address.
    EXPECT_GT(standin.baseUrl().port(), 0);

    HttpResult result = get(standin.url("/standin/health"));
    ASSERT_TRUE(result.response) << result.error->message.toStdString();
    EXPECT_EQ(result.response->statusCode, 200);
    EXPECT_EQ(jsonObject(result).value("status").toString(), "ok");
    // A missing header becomes an empty string and fails the check; matching only the start leaves
    // room for a suffix such as a charset.
    EXPECT_TRUE(result.response->header("content-type").value_or("").startsWith("application/json"));

    // The data folder was created private, with the database inside.
    QFileInfo dir(standin.dataDir());
    EXPECT_TRUE(dir.isDir());
    // Masks out the owner's bits and expects nothing to remain. Mode 0700 leaves no flags and
    // passes, while 0750 leaves ReadGroup and ExeGroup and fails.
    EXPECT_EQ(dir.permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther |
                                   QFile::WriteOther | QFile::ExeOther),
              QFile::Permissions());
    EXPECT_TRUE(QFileInfo::exists(QDir(standin.dataDir()).filePath("standins.sqlite")));
}

TEST(Standins, OutboxIsEmptyThenListsMailNewestLast) {
    StandinProcess standin;
    ASSERT_TRUE(standin.isRunning()) << standin.errorString().toStdString();

    // An address without mail is answered with an empty list and not with an error.
    EXPECT_EQ(standin.outbox("new.user@example.com"), QJsonArray());

    recordMail(standin, "new.user@example.com", "Your confirmation code", "111111");
    recordMail(standin, "someone.else@example.com", "Other", "999999");
    recordMail(standin, "new.user@example.com", "Your password reset code", "222222");

    QJsonArray mail = standin.outbox("new.user@example.com");
    // Three mails were recorded and one went to another address, so two must come back. The
    // assertion also guards the indexing below.
    ASSERT_EQ(mail.size(), 2);
    EXPECT_EQ(mail[0].toObject().value("subject").toString(), "Your confirmation code");
    EXPECT_EQ(mail[0].toObject().value("code").toString(), "111111");
    EXPECT_EQ(mail[1].toObject().value("code").toString(), "222222");
    EXPECT_EQ(mail[1].toObject().value("to").toString(), "new.user@example.com");
    const QString date = mail[1].toObject().value("date").toString();
    EXPECT_TRUE(date.endsWith('Z')) << date.toStdString();
    // The trailing Z makes the parsed time UTC, so it can be compared with the current UTC time.
    // The absolute value allows a difference of 120 seconds in either direction.
    const QDateTime parsed = QDateTime::fromString(date, Qt::ISODate);
    EXPECT_TRUE(parsed.isValid()) << date.toStdString();
    EXPECT_LE(std::abs(parsed.secsTo(QDateTime::currentDateTimeUtc())), 120);
}

TEST(Standins, OutboxAddressesWithPlusAndPercentSurviveTheQuery) {
    StandinProcess standin;
    ASSERT_TRUE(standin.isRunning()) << standin.errorString().toStdString();
    // The addresses are chosen so that an encoding slip finds the wrong mail. In a form-style
    // query a bare '+' reads as a space, so an unescaped "a+tag" would return code 456 in place of
    // 123; a bare '%' before '@' is no valid escape.
    recordMail(standin, "a+tag@example.com", "Code", "123");
    recordMail(standin, "a tag@example.com", "Code", "456");
    recordMail(standin, "100%@example.com", "Code", "789");
    QJsonArray plus = standin.outbox("a+tag@example.com");
    ASSERT_EQ(plus.size(), 1);
    EXPECT_EQ(plus[0].toObject().value("code").toString(), "123");
    QJsonArray space = standin.outbox("a tag@example.com");
    ASSERT_EQ(space.size(), 1);
    EXPECT_EQ(space[0].toObject().value("code").toString(), "456");
    QJsonArray percent = standin.outbox("100%@example.com");
    ASSERT_EQ(percent.size(), 1);
    EXPECT_EQ(percent[0].toObject().value("code").toString(), "789");
}

TEST(Standins, BadOutboxRequestsAnswer400WithAJsonError) {
    StandinProcess standin;
    ASSERT_TRUE(standin.isRunning()) << standin.errorString().toStdString();

    HttpResult missing = get(standin.url("/standin/outbox"));
    ASSERT_TRUE(missing.response);
    EXPECT_EQ(missing.response->statusCode, 400);
    EXPECT_FALSE(jsonObject(missing).value("error").toString().isEmpty());

    // The bodies fail at successive stages: text that does not parse, JSON that is not an object,
    // an object without subject and code, an empty recipient, and a recipient that is a number.
    for (const QByteArray& body : {QByteArray("not json"), QByteArray("[1,2]"), QByteArray(R"({"to":"x@example.com"})"),
                                   QByteArray(R"({"to":"","subject":"s","code":"c"})"),
                                   QByteArray(R"({"to":5,"subject":"s","code":"c"})")}) {
        HttpResult bad = postJson(standin.url("/standin/outbox"), body);
        ASSERT_TRUE(bad.response) << body.toStdString();
        EXPECT_EQ(bad.response->statusCode, 400) << body.toStdString();
        EXPECT_FALSE(jsonObject(bad).value("error").toString().isEmpty()) << body.toStdString();
    }
    // Still serving.
    EXPECT_EQ(get(standin.url("/standin/health")).statusCode(), 200);
}

// The body limit holds on every route, including unknown paths, before any handler runs.
TEST(Standins, RefusesBodiesOverTheLimitOnEveryRoute) {
    StandinProcess standin;
    ASSERT_TRUE(standin.isRunning()) << standin.errorString().toStdString();
    // One byte over is the smallest size that must be refused; the exact limit is tried at the end
    // of this test.
    const QByteArray tooLarge(standins::kMaxRequestBodySize + 1, 'x');
    struct Case {
        QByteArray method;
        const char* path;
    };
    // PUT on an unknown path must give 413 and not 404, which shows that the size is checked ahead
    // of routing. The GET and DELETE rows show that the method makes no difference.
    const Case cases[] = {
        {"POST", "/standin/outbox"},  {"POST", "/event"},      {"POST", "/standin/statistics/fail"},
        {"GET", "/standin/health"},   {"PUT", "/no/such/path"}, {"DELETE", "/standin/outbox"},
    };
    for (const auto& c : cases) {
        HttpRequest request;
        request.url = standin.url(c.path);
        request.method = c.method;
        request.setHeader("Content-Type", "application/json");
        request.body = tooLarge;
        request.timeoutMs = 30000;
        HttpResult result = HttpTransport::shared()->sendAndWait(request);
        ASSERT_TRUE(result.response) << c.path;
        EXPECT_EQ(result.response->statusCode, 413) << c.method.toStdString() << " " << c.path;
        EXPECT_FALSE(jsonObject(result).value("error").toString().isEmpty()) << c.path;
    }
    // The statistics collector never saw the upload it refused.
    HttpResult requests = get(standin.url("/standin/statistics/requests"));
    ASSERT_TRUE(requests.response);
    EXPECT_EQ(QJsonDocument::fromJson(requests.response->body).array(), QJsonArray());

    // A body of exactly the limit reaches the route, which answers for itself.
    HttpResult atLimit = postJson(standin.url("/standin/outbox"), QByteArray(standins::kMaxRequestBodySize, 'x'));
    // The limit is inclusive: the body passes the size check and is then refused as invalid JSON,
    // hence 400 and not 413.
    ASSERT_TRUE(atLimit.response);
    EXPECT_EQ(atLimit.response->statusCode, 400);
    EXPECT_EQ(get(standin.url("/standin/health")).statusCode(), 200);
}

TEST(Standins, UnknownPathsAnswer404Json) {
    StandinProcess standin;
    ASSERT_TRUE(standin.isRunning()) << standin.errorString().toStdString();
    // A GET on "/" is unknown too, although the user pool takes its POSTed operations on that same
    // path.
    for (const char* path : {"/no/such/thing", "/standin/nothing", "/"}) {
        HttpResult result = get(standin.url(path));
        ASSERT_TRUE(result.response) << path;
        EXPECT_EQ(result.response->statusCode, 404) << path;
        EXPECT_EQ(jsonObject(result).value("error").toString(), "not found") << path;
    }
}

TEST(Standins, StopsOnSigtermWithExitCodeZeroAndKeepsTheOutboxAcrossARestart) {
    StandinProcess standin;
    ASSERT_TRUE(standin.isRunning()) << standin.errorString().toStdString();
    recordMail(standin, "keep@example.com", "Kept", "424242");

    // An exit code of 0 means the process handled the signal and ended by itself.
    EXPECT_EQ(standin.stop(), 0);
    EXPECT_FALSE(standin.isRunning());

    ASSERT_TRUE(standin.restart()) << standin.errorString().toStdString();
    QJsonArray mail = standin.outbox("keep@example.com");
    ASSERT_EQ(mail.size(), 1);
    EXPECT_EQ(mail[0].toObject().value("code").toString(), "424242");
    recordMail(standin, "keep@example.com", "Second", "434343");
    mail = standin.outbox("keep@example.com");
    // The new mail must sort after the one stored before the restart, so the order has to come
    // from the stored data and not from anything counted per run.
    ASSERT_EQ(mail.size(), 2);
    EXPECT_EQ(mail[1].toObject().value("code").toString(), "434343");
    EXPECT_EQ(standin.stop(), 0);
}

TEST(Standins, StopsOnSigintWithExitCodeZero) {
    StandinProcess standin;
    ASSERT_TRUE(standin.isRunning()) << standin.errorString().toStdString();
    // The signal is sent directly, so stop() below meets a process that is already ending and must
    // still report its exit code.
    ASSERT_EQ(::kill(static_cast<pid_t>(standin.processId()), SIGINT), 0);
    EXPECT_EQ(standin.stop(), 0);
}

namespace {

// A stand-in (not a zombie) still runs as this process id.
bool standinRuns(qint64 pid) {
    QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
    return cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().contains("corvane-standins");
}

}  // namespace

// A test program that dies without stopping its stand-in (a crash, or CTest's kill after the
// time-out) takes the stand-in with it, so nothing is left holding the test's output pipe.
TEST(Standins, EndsWhenTheTestProgramThatStartedItDies) {
    QProcess starter;
    starter.setProgram(QStringLiteral(CRASHING_STARTER_PROGRAM));
    starter.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    starter.start(QIODevice::ReadOnly);
    ASSERT_TRUE(starter.waitForFinished(120000)) << starter.errorString().toStdString();
    // The crash is the intended outcome; a normal exit would mean the situation under test never
    // arose.
    ASSERT_EQ(starter.exitStatus(), QProcess::CrashExit) << "exit code " << starter.exitCode();
    const QByteArray line = starter.readAllStandardOutput().trimmed();
    ASSERT_TRUE(line.startsWith("standin ")) << line.toStdString();
    // Skips the eight characters of "standin ", so "standin 1234" gives 1234. Text that is no
    // number gives 0, which the next assertion stops before kill() could address a whole process
    // group.
    const qint64 pid = line.mid(8).toLongLong();
    ASSERT_GT(pid, 0) << line.toStdString();
    const bool ended = testing_support::waitFor([pid] { return !standinRuns(pid); }, std::chrono::seconds(120));
    // Removes a survivor before the failure is reported, so that it does not outlive this test as
    // well.
    if (!ended) ::kill(static_cast<pid_t>(pid), SIGKILL);
    EXPECT_TRUE(ended) << "the stand-in " << pid << " outlived the program that started it";
}

TEST(Standins, ADataPathThatIsAFileFailsClearly) {
    const QString program = qEnvironmentVariable("QUILLON_STANDINS");
    ASSERT_FALSE(program.isEmpty()) << "QUILLON_STANDINS is not set";
    QTemporaryDir dir;
    const QString file = dir.filePath("file");
    QFile(file).open(QIODevice::WriteOnly);
    QProcess process;
    process.start(program, {"--data", file});
    ASSERT_TRUE(process.waitForFinished(60000));
    // Exit code 1 marks a data path that cannot be used, as distinct from 2 for a command line
    // that cannot be understood.
    EXPECT_EQ(process.exitCode(), 1);
    EXPECT_TRUE(process.readAllStandardError().contains("not a folder"));
    EXPECT_TRUE(process.readAllStandardOutput().isEmpty());
}

TEST(Standins, UnknownOptionsAreAcceptedAndAFixedPortIsHonoured) {
    // A port that was free a moment ago.
    int port = 0;
    {
        StandinProcess probe;
        ASSERT_TRUE(probe.isRunning()) << probe.errorString().toStdString();
        port = probe.baseUrl().port();
        EXPECT_EQ(probe.stop(), 0);
    }
    // "value" is accepted as the argument of the unknown option before it, and the last option has
    // none; a stray word that follows no open option is refused in the next test.
    StandinProcess standin({"--port", QString::number(port), "--some-service-flag", "value", "--bare-flag"});
    ASSERT_TRUE(standin.isRunning()) << standin.errorString().toStdString();
    EXPECT_EQ(standin.baseUrl().port(), port);
}

TEST(Standins, BadCommandLinesFailWithAUsageMessage) {
    const QString program = qEnvironmentVariable("QUILLON_STANDINS");
    ASSERT_FALSE(program.isEmpty()) << "QUILLON_STANDINS is not set";
    QTemporaryDir dir;
    // In turn: no arguments, no data folder, an option lacking its value, a port above 65535, and
    // a word that belongs to no option.
    for (const QStringList& args : {QStringList{}, QStringList{"--port", "1"}, QStringList{"--data"},
                                    QStringList{"--data", dir.path(), "--port", "70000"},
                                    QStringList{"--data", dir.path(), "stray"}}) {
        QProcess process;
        process.start(program, args);
        ASSERT_TRUE(process.waitForFinished(60000)) << args.join(' ').toStdString();
        // The exit code is meaningful only after a normal exit, so this is checked first.
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), 2) << args.join(' ').toStdString();
        EXPECT_TRUE(process.readAllStandardError().contains("usage:")) << args.join(' ').toStdString();
        EXPECT_TRUE(process.readAllStandardOutput().isEmpty());
    }
}
