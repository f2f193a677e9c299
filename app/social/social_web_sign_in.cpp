#include "app/social/social_web_sign_in.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QTimer>

#include "platform/core/log.h"
#include "platform/dispatch/thread_check.h"
#include "platform/qt/run_on.h"

namespace app {

namespace {

constexpr char kProgramName[] = "corvane-web-sign-in";
// An outcome line is a few hundred bytes; a program that writes more is not the sign-in program.
constexpr qsizetype kOutputLimit = 64 * 1024;
// How long the program gets to close its window after its input ended.
constexpr int kStopGraceMs = 5000;

// Lets the program end by itself (its input closed), kills it when it does not, and deletes the
// process object afterwards; nothing is reported any more.
void release(QProcess* process) {
    QObject::disconnect(process, nullptr, nullptr, nullptr);
    if (process->state() == QProcess::NotRunning) {
        process->deleteLater();
        return;
    }
    QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
    process->closeWriteChannel();
    QTimer::singleShot(kStopGraceMs, process, [process] { process->kill(); });
}

}  // namespace

SocialWebSignIn::SocialWebSignIn(QObject* parent) : QObject(parent) {}

SocialWebSignIn::~SocialWebSignIn() { stop(); }

QString SocialWebSignIn::program() {
    const QString named = qEnvironmentVariable("QUILLON_WEB_SIGN_IN_PROGRAM");
    if (!named.isEmpty()) return named;
    const QString dir = QCoreApplication::applicationDirPath();
    for (const QString& candidate : {dir + QLatin1Char('/') + QLatin1String(kProgramName),
                                     dir + QStringLiteral("/" QUILLON_PRIVATE_DIR_FROM_BIN "/") + QLatin1String(kProgramName)}) {
        if (QFileInfo(candidate).isExecutable()) return QFileInfo(candidate).canonicalFilePath();
    }
    return QString();
}

void SocialWebSignIn::start(const SocialSignInPolicy& policy) {
    QUILLON_ASSERT_MAIN_THREAD();
    if (process_) return;
    done_ = false;
    output_.clear();
    const QString path = program();
    if (path.isEmpty()) {
        platform::runOn(this, [this] { fail(tr("The sign-in program %1 is not installed.").arg(QLatin1String(kProgramName))); });
        return;
    }
    // Parented to the application, not to this object: a sign-in page that goes away lets the
    // program close its window instead of killing it (release()).
    auto* process = new QProcess(QCoreApplication::instance());
    process_ = process;
    // Its diagnostics join ours; it never writes the token there.
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    connect(process, &QProcess::readyReadStandardOutput, this, &SocialWebSignIn::readOutput);
    connect(process, &QProcess::finished, this, &SocialWebSignIn::ended);
    connect(process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) ended();
    });
    // The origin and app identifier are no secrets; the token comes back only over the pipe.
    process->start(path, {QStringLiteral("--origin"), policy.origin().toString(), QStringLiteral("--app-id"), policy.appID()});
}

void SocialWebSignIn::stop() {
    done_ = true;
    if (process_) release(process_);
    process_ = nullptr;
}

bool SocialWebSignIn::isRunning() const { return process_ && process_->state() != QProcess::NotRunning; }

void SocialWebSignIn::readOutput() {
    if (!process_ || done_) return;
    output_ += process_->readAllStandardOutput();
    const qsizetype end = output_.indexOf('\n');
    if (end < 0) {
        if (output_.size() > kOutputLimit) fail(tr("The sign-in program answered something else than a sign-in."));
        return;
    }
    const auto outcome = SocialSignInOutcome::fromLine(output_.left(end));
    output_.fill('\0');  // it may hold the token
    output_.clear();
    if (!outcome) {
        fail(tr("The sign-in program answered something else than a sign-in."));
        return;
    }
    done_ = true;
    release(process_);
    process_ = nullptr;
    emit finished(*outcome);
}

void SocialWebSignIn::ended() {
    if (!process_ || done_) return;
    readOutput();  // an outcome written just before the end
    if (done_ || !process_) return;
    if (process_->error() == QProcess::FailedToStart) {
        fail(tr("The sign-in window could not be opened. Try again, or reinstall Quillon if it keeps failing."),
             process_->errorString());
    } else if (process_->exitStatus() == QProcess::CrashExit) {
        fail(tr("The sign-in window stopped unexpectedly."));
    } else {
        fail(tr("The sign-in window closed without signing in."), QStringLiteral("exit status %1").arg(process_->exitCode()));
    }
}

void SocialWebSignIn::fail(const QString& reason, const QString& detail) {
    if (done_) return;
    done_ = true;
    platform::log("Social network sign-in program failed: " + reason.toStdString() +
                  (detail.isEmpty() ? std::string() : " (" + detail.toStdString() + ")"));
    if (process_) release(process_);
    process_ = nullptr;
    emit failed(reason);
}

}  // namespace app
