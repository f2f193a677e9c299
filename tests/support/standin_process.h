#pragma once

#include <QJsonArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>

#include <memory>

namespace testing_support {

// The stand-in services (corvane-standins, named by the environment variable
// QUILLON_STANDINS that CTest sets) running in a child process on a free loopback port, with
// its data in a fresh temporary folder.
//
//   testing_support::StandinProcess standin;
//   ASSERT_TRUE(standin.isRunning()) << standin.errorString();
//   request.url = standin.url("/standin/health");
//
// A failure to start is reported to GoogleTest (ADD_FAILURE) with the reason.
class StandinProcess {
public:
    // Starts it with "--data <temporary folder>/data" plus these arguments.
    explicit StandinProcess(QStringList extraArgs = {});
    ~StandinProcess();  // stops it
    StandinProcess(const StandinProcess&) = delete;
    StandinProcess& operator=(const StandinProcess&) = delete;

    bool isRunning() const;
    QString errorString() const { return error_; }

    QUrl baseUrl() const { return baseUrl_; }  // http://127.0.0.1:PORT (empty when not running)
    // The base URL with this path ("/standin/outbox"); the path must already be encoded.
    QUrl url(const QString& path) const;
    QString dataDir() const { return dataDir_; }
    qint64 processId() const { return process_ ? process_->processId() : 0; }

    // Sends SIGTERM and waits (10 s, then SIGKILL). Answers the exit code, or -1 when it crashed,
    // had to be killed or was not running.
    int stop();
    // Stops it and starts it again on the same data folder (it gets a new port).
    bool restart();
    // Holds it as a hung service is held (SIGSTOP): connections are accepted by the kernel but no
    // request is read or answered until resume() (SIGCONT). stop() and the destructor resume it.
    void pause();
    void resume();

    // The outbox for this address (GET /standin/outbox?to=...); an empty array and a test
    // failure when it cannot be read.
    QJsonArray outbox(const QString& address) const;

private:
    bool start();
    void fail(const QString& message);

    QTemporaryDir tempDir_;
    QString dataDir_;
    QStringList extraArgs_;
    std::unique_ptr<QProcess> process_;
    QUrl baseUrl_;
    QString error_;
};

// GET <baseUrl>/standin/outbox?to=ADDRESS through platform::HttpTransport::shared()->sendAndWait;
// the parsed array, or an empty array and a test failure (ADD_FAILURE) with the reason.
QJsonArray standinOutbox(const QUrl& baseUrl, const QString& address);

// A query value for QUrlQuery that also survives servers reading "+" as a space.
QString encodedQueryValue(const QString& value);

}  // namespace testing_support
