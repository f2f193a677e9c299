/*
 * Runs a private dbus-daemon and a Python service on it, and steers that service from the tests.
 * The constructor starts the bus, reads its address, exports it to this process's environment and
 * only then starts the service; a failing step leaves its message in error_ and skips the rest.
 * Control methods go through control(), which runs one dbus-send per call and returns text that
 * the callers parse. stop() and resume() use signals instead, as a halted process cannot answer
 * calls.
 */
#include "tests/support/fake_secret_service.h"

#include <QFileInfo>
#include <QProcessEnvironment>

#include <signal.h>

#include "tests/support/child_process.h"
#include "tests/support/qt_wait.h"

namespace testing_support {

namespace {

const QString kControlPath = QStringLiteral("/app/quillon/FakeSecrets");
const QString kControlInterface = QStringLiteral("app.quillon.FakeSecrets");

}  // namespace

FakeSecretService& FakeSecretService::shared() {
    // Built on the first call and kept until program exit; a failed start is not retried, so later
    // callers see the same error().
    static FakeSecretService service;
    return service;
}

FakeSecretService::FakeSecretService() {
    // The bus and the service end with the test program, also when it is killed (a time-out).
    endWithThisProgram(bus_);
    endWithThisProgram(service_);
    bus_.setProgram(QStringLiteral("dbus-daemon"));
    bus_.setArguments({QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    bus_.start();
    if (!bus_.waitForStarted(10000)) {
        error_ = QStringLiteral("dbus-daemon did not start (scripts/setup installs dbus-daemon)");
        return;
    }
    // Also ends when the daemon exits early, so a failed start does not use up the 30 s; the line
    // read is then empty.
    const bool hasLine = waitFor([&] { return bus_.canReadLine() || bus_.state() != QProcess::Running; }, std::chrono::seconds(30));
    address_ = QString::fromUtf8(bus_.readLine()).trimmed();
    if (!hasLine || address_.isEmpty()) {
        error_ = QStringLiteral("dbus-daemon gave no address");
        return;
    }
    // Has to come before the service starts, because its environment is copied from this
    // process's.
    qputenv("DBUS_SESSION_BUS_ADDRESS", address_.toUtf8());

    service_.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
    service_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The system's interpreter, where the Debian package puts python3-dbus.
    service_.setProgram(QFileInfo::exists(QStringLiteral("/usr/bin/python3")) ? QStringLiteral("/usr/bin/python3")
                                                                            : QStringLiteral("python3"));
    service_.setArguments({QStringLiteral(QUILLON_TEST_SUPPORT_DIR "/fake_secret_service.py")});
    service_.start();
    if (!service_.waitForStarted(10000)) {
        error_ = QStringLiteral("python3 did not start");
        return;
    }
    const bool ready = waitFor([&] { return service_.canReadLine() || service_.state() != QProcess::Running; },
                               std::chrono::seconds(30));
    if (!ready || !service_.readLine().startsWith("ready")) {
        error_ = QStringLiteral("the fake Secret Service did not start (scripts/setup installs python3-dbus)");
    }
}

FakeSecretService::~FakeSecretService() {
    // The service goes first, while its bus still runs. One still halted by stop() does not act on
    // SIGTERM, so kill() ends it after 10 s.
    for (QProcess* process : {&service_, &bus_}) {
        if (process->state() == QProcess::NotRunning) continue;
        process->terminate();
        if (!process->waitForFinished(10000)) {
            process->kill();
            process->waitForFinished(10000);
        }
    }
}

QString FakeSecretService::control(const QString& method, const QStringList& arguments) {
    QProcess send;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address_);
    send.setProcessEnvironment(environment);
    QStringList all = {QStringLiteral("--session"), QStringLiteral("--print-reply"), QStringLiteral("--dest=org.freedesktop.secrets"),
                       kControlPath, kControlInterface + QLatin1Char('.') + method};
    all += arguments;
    send.start(QStringLiteral("dbus-send"), all);
    // A timeout or failed call gives an empty string, which isLocked() and hasItem() turn into
    // false and promptsShown() into -1.
    if (!send.waitForFinished(30000) || send.exitCode() != 0) return {};
    const QStringList lines = QString::fromUtf8(send.readAllStandardOutput()).trimmed().split(QLatin1Char('\n'));
    // The value follows dbus-send's header line, indented: "   boolean true" comes back as
    // "boolean true".
    return lines.isEmpty() ? QString() : lines.last().trimmed();
}

void FakeSecretService::reset() {
    // Comes first, since a halted service could not answer the Reset call.
    resume();
    control(QStringLiteral("Reset"));
}

void FakeSecretService::stop() {
    if (service_.state() == QProcess::Running) ::kill(static_cast<pid_t>(service_.processId()), SIGSTOP);
}

void FakeSecretService::resume() {
    if (service_.state() == QProcess::Running) ::kill(static_cast<pid_t>(service_.processId()), SIGCONT);
}
void FakeSecretService::lock() { control(QStringLiteral("Lock")); }
bool FakeSecretService::isLocked() { return control(QStringLiteral("IsLocked")) == QLatin1String("boolean true"); }

int FakeSecretService::promptsShown() {
    const QString reply = control(QStringLiteral("PromptsShown"));
    // "int32 2" gives 2: the prefix is six characters long. -1 keeps a failed call apart from zero
    // prompts.
    return reply.startsWith(QLatin1String("int32 ")) ? reply.mid(6).toInt() : -1;
}

// The argument tells whether the prompt is dismissed, so false completes it.
void FakeSecretService::completePrompts() { control(QStringLiteral("Answer"), {QStringLiteral("boolean:false")}); }
void FakeSecretService::dismissPrompts() { control(QStringLiteral("Answer"), {QStringLiteral("boolean:true")}); }

bool FakeSecretService::hasItem(const QString& account) {
    return control(QStringLiteral("HasItem"), {QStringLiteral("string:") + account}) == QLatin1String("boolean true");
}

}  // namespace testing_support
