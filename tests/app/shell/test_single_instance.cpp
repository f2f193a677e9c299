// The single-instance rule across real processes: this test program starts copies of itself that
// each claim the instance (the test SingleInstanceClaimer below runs only in such a copy).

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QDeadlineTimer>
#include <QProcess>
#include <QThread>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/ui/application.h"
#include "tests/support/other_user.h"
#include "tests/support/qt_wait.h"

using testing_support::waitFor;

namespace {

constexpr char kKeyVariable[] = "QUILLON_TEST_CLAIM_KEY";
constexpr char kReleaseVariable[] = "QUILLON_TEST_CLAIM_RELEASE";
constexpr char kGoVariable[] = "QUILLON_TEST_CLAIM_GO";
// The caches folder of a claimer, for those that must share one (the test program points
// XDG_CACHE_HOME at a fresh folder of its own in every process).
constexpr char kCachesVariable[] = "QUILLON_TEST_CLAIM_CACHES";

// Prints "ready", claims as soon as the go file exists (when one is named), prints "claimed" or
// "refused", and keeps its claim until the release file exists.
TEST(SingleInstanceClaimer, ClaimAndHold) {
    const QString key = qEnvironmentVariable(kKeyVariable);
    if (key.isEmpty()) GTEST_SKIP() << "runs only as a claimer started by the tests below";
    if (qEnvironmentVariableIsSet(kCachesVariable)) qputenv("XDG_CACHE_HOME", qgetenv(kCachesVariable));
    app::ui::Application application(key);
    std::printf("ready\n");
    std::fflush(stdout);
    const QString go = qEnvironmentVariable(kGoVariable);
    // A tight poll, not the event loop, so that every claimer starts within a moment of the others.
    QDeadlineTimer bound(std::chrono::seconds(120));
    while (!go.isEmpty() && !QFile::exists(go) && !bound.hasExpired()) QThread::usleep(100);
    std::printf("%s\n", application.claimSingleInstance() ? "claimed" : "refused");
    std::fflush(stdout);
    const QString release = qEnvironmentVariable(kReleaseVariable);
    EXPECT_TRUE(waitFor([&] { return QFile::exists(release); }, std::chrono::seconds(120)));
}

class SingleInstance : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(runtime_.isValid()); }

    // The claimer's environment is this process's with XDG_RUNTIME_DIR set to runtime_, then
    // changed by adjust when given.
    std::unique_ptr<QProcess> startClaimer(const QString& go = {}, const std::function<void(QProcessEnvironment&)>& adjust = {}) {
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_RUNTIME_DIR", runtime_.path());
        env.insert(kKeyVariable, key_);
        env.insert(kReleaseVariable, releasePath());
        if (!go.isEmpty()) env.insert(kGoVariable, go);
        if (adjust) adjust(env);
        process->setProcessEnvironment(env);
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process->start(QCoreApplication::applicationFilePath(), {"--gtest_filter=SingleInstanceClaimer.*"});
        return process;
    }

    // The claimer's answer, once it printed one.
    static QByteArray answerOf(QProcess& process, QByteArray& buffer,
                               const std::vector<QByteArray>& words = {"claimed\n", "refused\n"}) {
        buffer += process.readAllStandardOutput();
        for (const QByteArray& word : words) {
            if (buffer.contains(word)) return word.trimmed();
        }
        return {};
    }

    QString releasePath() const { return QDir(runtime_.path()).filePath("release"); }

    QTemporaryDir runtime_;
    const QString key_ = QStringLiteral("quillon-race-%1").arg(QCoreApplication::applicationPid());
};

// An environment variable set (or removed) for a scope, as before afterwards.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const std::optional<QString>& value) : name_(name) {
        if (qEnvironmentVariableIsSet(name)) previous_ = qgetenv(name);
        if (value) {
            qputenv(name, value->toLocal8Bit());
        } else {
            qunsetenv(name);
        }
    }
    ~ScopedVariable() {
        if (previous_) {
            qputenv(name_, *previous_);
        } else {
            qunsetenv(name_);
        }
    }

private:
    const char* name_;
    std::optional<QByteArray> previous_;
};

// A file held as a live instance holds its lock file; released when the object goes.
class HeldFile {
public:
    explicit HeldFile(const QString& path) : fd_(::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
        if (fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~HeldFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool held() const { return fd_ >= 0; }

private:
    int fd_;
};

// A lock file that QLockFile cannot read (left empty by a start killed before it wrote its
// process id, or by a full disk) is taken over once nobody answered, when no process holds it;
// while a process holds it, the start is refused.
TEST_F(SingleInstance, AnUnreadableLockFileThatNoProcessHoldsIsTakenOver) {
    const ScopedVariable runtime("XDG_RUNTIME_DIR", runtime_.path());
    for (const bool held : {false, true}) {
        SCOPED_TRACE(held ? "held by a live process" : "held by none");
        app::ui::Application application(key_);
        ASSERT_FALSE(application.serverPath().isEmpty());
        const QString lockPath = application.serverPath() + QStringLiteral(".lock");
        QFile(lockPath).open(QIODevice::WriteOnly | QIODevice::Truncate);
        std::optional<HeldFile> holder;
        if (held) {
            ASSERT_TRUE(holder.emplace(lockPath).held());
        }
        EXPECT_EQ(application.claimSingleInstance(), !held);
        holder.reset();
        if (held) QFile::remove(lockPath);
    }
}

// With no runtime folder of the user's own (the variable unset, and the usual replacement in the
// shared temporary folder made first by another account, or left open to others) the lock is
// kept in a folder of the user's own caches folder: a second start is still refused, and the
// lock another account planted in the shared folder is neither used nor touched.
TEST_F(SingleInstance, WithoutARuntimeFolderOfItsOwnTheLockIsKeptInTheUsersCachesFolder) {
    const passwd* user = ::getpwuid(::geteuid());
    ASSERT_NE(user, nullptr);
    const struct {
        const char* what;
        bool needsRoot;
        uid_t owner;
        mode_t mode;
    } cases[] = {
        {"made first by another account", true, testing_support::kNobody, 0700},
        {"the user's own, open to others", false, ::geteuid(), 0755},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needsRoot && !testing_support::canActAsAnotherUser()) {
            std::printf("skipped: %s (making another account's folder needs root)\n", c.what);
            continue;
        }
        QTemporaryDir shared, caches;
        ASSERT_TRUE(shared.isValid() && caches.isValid());
        ASSERT_EQ(::chmod(QFile::encodeName(shared.path()).constData(), 01777), 0);
        const QString runtimeName = QStringLiteral("runtime-%1").arg(user->pw_name);
        const QByteArray planted = QFile::encodeName(QDir(shared.path()).filePath(runtimeName));
        ASSERT_EQ(::mkdir(planted.constData(), 0700), 0);
        ASSERT_EQ(::chmod(planted.constData(), c.mode), 0);
        ASSERT_EQ(::chown(planted.constData(), c.owner, c.owner), 0);
        const HeldFile plantedLock(QDir(shared.path()).filePath(key_ + QStringLiteral(".instance.lock")));
        ASSERT_TRUE(plantedLock.held());
        const auto environment = [&](QProcessEnvironment& env) {
            env.insert("TMPDIR", shared.path());
            env.remove("XDG_RUNTIME_DIR");
            env.insert(kCachesVariable, caches.path());
        };

        std::unique_ptr<QProcess> first = startClaimer({}, environment);
        QByteArray firstBuffer, firstAnswer;
        ASSERT_TRUE(waitFor([&] { return !(firstAnswer = answerOf(*first, firstBuffer)).isEmpty(); }, std::chrono::seconds(60)));
        EXPECT_EQ(firstAnswer, "claimed");
        std::unique_ptr<QProcess> second = startClaimer({}, environment);
        QByteArray secondBuffer, secondAnswer;
        ASSERT_TRUE(waitFor([&] { return !(secondAnswer = answerOf(*second, secondBuffer)).isEmpty(); }, std::chrono::seconds(60)));
        EXPECT_EQ(secondAnswer, "refused") << "a second start runs beside the first";

        {
            const ScopedVariable temporary("TMPDIR", shared.path());
            const ScopedVariable runtime("XDG_RUNTIME_DIR", std::nullopt);
            const ScopedVariable cache("XDG_CACHE_HOME", caches.path());
            app::ui::Application application(key_);
            const QFileInfo server(application.serverPath());
            EXPECT_TRUE(server.absolutePath().startsWith(caches.path() + QLatin1Char('/'))) << server.absolutePath().toStdString();
            struct stat folder {};
            ASSERT_EQ(::lstat(QFile::encodeName(server.absolutePath()).constData(), &folder), 0);
            EXPECT_EQ(folder.st_mode & 07777, 0700u);
        }
        EXPECT_EQ(QDir(shared.path()).entryList({key_ + QStringLiteral(".instance*")}, QDir::AllEntries | QDir::System),
                  QStringList{key_ + QStringLiteral(".instance.lock")});
        EXPECT_TRUE(QDir(QFile::decodeName(planted)).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System));

        QFile(releasePath()).open(QIODevice::WriteOnly);
        EXPECT_TRUE(first->waitForFinished(60000));
        EXPECT_TRUE(second->waitForFinished(60000));
        QFile::remove(releasePath());
        ::rmdir(planted.constData());
    }
}

// A FIFO at the lock's path would leave a start waiting for ever to open it, and a folder there
// would refuse every start: either is moved aside, unopened, and the start claims.
TEST_F(SingleInstance, AFifoOrAFolderAtTheLockPathIsMovedAsideAndTheStartClaims) {
    const QString lockPath = QDir(runtime_.path()).filePath(key_ + QStringLiteral(".instance.lock"));
    const QByteArray lockName = QFile::encodeName(lockPath);
    const struct {
        const char* what;
        mode_t type;
        std::function<int()> make;
    } cases[] = {
        {"FIFO", S_IFIFO, [&] { return ::mkfifo(lockName.constData(), 0600); }},
        {"folder", S_IFDIR, [&] { return ::mkdir(lockName.constData(), 0700); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(c.make(), 0) << std::strerror(errno);
        std::unique_ptr<QProcess> claimer = startClaimer();
        QByteArray buffer, answer;
        EXPECT_TRUE(waitFor([&] { return !(answer = answerOf(*claimer, buffer)).isEmpty(); }, std::chrono::seconds(60)))
            << "the start did not end its claim";
        EXPECT_EQ(answer, "claimed");

        struct stat status {};
        EXPECT_EQ(::lstat(lockName.constData(), &status), 0);
        EXPECT_TRUE(S_ISREG(status.st_mode)) << "the lock is a file again";
        const QStringList aside = QDir(runtime_.path()).entryList({key_ + QStringLiteral(".instance.lock.*")}, QDir::AllEntries | QDir::System);
        ASSERT_EQ(aside.size(), 1);
        ASSERT_EQ(::lstat(QFile::encodeName(QDir(runtime_.path()).filePath(aside.front())).constData(), &status), 0);
        EXPECT_EQ(status.st_mode & S_IFMT, c.type) << "kept as it was";

        QFile(releasePath()).open(QIODevice::WriteOnly);
        EXPECT_TRUE(claimer->waitForFinished(60000));
        claimer.reset();
        QFile::remove(releasePath());
        QDir(QDir(runtime_.path()).filePath(aside.front())).removeRecursively();
        ::unlink(QFile::encodeName(QDir(runtime_.path()).filePath(aside.front())).constData());
    }
}

// An activation start only asks: a lock naming a live process that does not listen (here this
// test's own process) makes it answer false and leaves the lock as it was, with no server made;
// a running instance is asked.
TEST_F(SingleInstance, AnActivationStartNeverBecomesTheInstance) {
    const ScopedVariable runtime("XDG_RUNTIME_DIR", runtime_.path());
    app::ui::Application activation(key_);
    const QString lockPath = activation.serverPath() + QStringLiteral(".lock");
    const QByteArray lock = QByteArray::number(QCoreApplication::applicationPid()) + "\ncorvane\nlocalhost\n";
    {
        QFile file(lockPath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(lock);
    }
    EXPECT_FALSE(activation.activateRunningInstance());
    QFile file(lockPath);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), lock);
    EXPECT_FALSE(QFileInfo::exists(activation.serverPath()));
    QFile::remove(lockPath);

    std::unique_ptr<QProcess> running = startClaimer();
    QByteArray buffer, answer;
    ASSERT_TRUE(waitFor([&] { return !(answer = answerOf(*running, buffer)).isEmpty(); }, std::chrono::seconds(60)));
    ASSERT_EQ(answer, "claimed");
    EXPECT_TRUE(activation.activateRunningInstance());
    QFile(releasePath()).open(QIODevice::WriteOnly);
    EXPECT_TRUE(running->waitForFinished(60000));
}

TEST_F(SingleInstance, OfLaunchesAtTheSameMomentExactlyOneClaims) {
    const QString go = QDir(runtime_.path()).filePath("go");
    std::vector<std::unique_ptr<QProcess>> claimers;
    for (int i = 0; i < 8; ++i) claimers.push_back(startClaimer(go));
    std::vector<QByteArray> buffers(claimers.size());
    auto everyoneSaid = [&](const std::vector<QByteArray>& words, std::vector<QByteArray>& answers) {
        return waitFor(
            [&] {
                bool all = true;
                for (size_t i = 0; i < claimers.size(); ++i) {
                    if (answers[i].isEmpty()) answers[i] = answerOf(*claimers[i], buffers[i], words);
                    all = all && !answers[i].isEmpty();
                }
                return all;
            },
            std::chrono::seconds(60));
    };
    std::vector<QByteArray> ready(claimers.size());
    ASSERT_TRUE(everyoneSaid({"ready\n"}, ready));
    QFile(go).open(QIODevice::WriteOnly);
    std::vector<QByteArray> answers(claimers.size());
    ASSERT_TRUE(everyoneSaid({"claimed\n", "refused\n"}, answers));
    EXPECT_EQ(std::count(answers.begin(), answers.end(), QByteArray("claimed")), 1);

    QFile(releasePath()).open(QIODevice::WriteOnly);
    for (auto& claimer : claimers) {
        EXPECT_TRUE(claimer->waitForFinished(60000));
        EXPECT_EQ(claimer->exitCode(), 0);
    }
}

TEST_F(SingleInstance, AnInstanceThatCrashedLeavesNothingInTheWay) {
    std::unique_ptr<QProcess> crashed = startClaimer();
    QByteArray buffer;
    QByteArray answer;
    ASSERT_TRUE(waitFor([&] { return !(answer = answerOf(*crashed, buffer)).isEmpty(); }, std::chrono::seconds(60)));
    ASSERT_EQ(answer, "claimed");
    crashed->kill();  // SIGKILL: its lock file and socket file stay behind
    ASSERT_TRUE(crashed->waitForFinished(60000));

    const QByteArray previous = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", runtime_.path().toLocal8Bit());
    {
        app::ui::Application next(key_);
        EXPECT_TRUE(next.claimSingleInstance());
    }
    qputenv("XDG_RUNTIME_DIR", previous);
}

}  // namespace
