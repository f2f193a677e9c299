// The social network's sign-in in its own program (corvane-web-sign-in, Qt WebEngine under the
// offscreen platform) against the stand-in's dialog, and the sign-in page of the application that
// runs it and reads its outcome over the pipe.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <optional>
#include <vector>

#include "app/social/social_screens.h"
#include "app/social/social_sign_in.h"
#include "tests/app/support/plain_words.h"
#include "tests/support/child_process.h"
#include "tests/support/qt_wait.h"
#include "tests/support/standin_process.h"

using namespace app;
using testing_support::waitFor;

namespace {

constexpr char kAppId[] = "social-test-app";
constexpr char kStandinToken[] = "standin-social-access-token";

#ifdef CORVANE_WEB_SIGN_IN_PROGRAM
constexpr char kProgram[] = CORVANE_WEB_SIGN_IN_PROGRAM;
#endif

// Qt WebEngine in a test: no window system, no GPU, and no sandbox (the tests may run as root,
// where Chromium refuses its sandbox).
void prepareWebEngineEnvironment() {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu --no-sandbox");
}

// Points the sign-in page at program for the life of this object.
class SignInProgram {
public:
    explicit SignInProgram(const QString& program) { qputenv("QUILLON_WEB_SIGN_IN_PROGRAM", program.toLocal8Bit()); }
    ~SignInProgram() { qunsetenv("QUILLON_WEB_SIGN_IN_PROGRAM"); }
};

// The sign-in page with a delegate that records what it is told.
struct RecordedPage {
    explicit RecordedPage(SocialSignInPolicy policy)
        : page(std::move(policy), {[this](std::optional<CWFacebookUserCredentials> c) { received.push_back(std::move(c)); },
                                   [this] { ++failures; }}) {}
    std::vector<std::optional<CWFacebookUserCredentials>> received;
    int failures = 0;
    CWFacebookAuthenticationViewController page;
};

// The processes this test program started that still run (not zombies).
std::vector<qint64> runningChildren() {
    std::vector<qint64> children;
    for (const QString& task : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile file(QStringLiteral("/proc/self/task/%1/children").arg(task));
        if (!file.open(QIODevice::ReadOnly)) continue;
        for (const QByteArray& pid : file.readAll().split(' ')) {
            if (pid.trimmed().isEmpty()) continue;
            QFile stat(QStringLiteral("/proc/%1/stat").arg(QString::fromLatin1(pid.trimmed())));
            if (stat.open(QIODevice::ReadOnly) && !stat.readAll().contains(") Z ")) children.push_back(pid.trimmed().toLongLong());
        }
    }
    return children;
}

}  // namespace

TEST(SocialWebSignIn, OutcomeLines) {
    SocialSignInOutcome signedIn = SocialSignInOutcome::fromRedirect(CWFacebookUserCredentials(QStringLiteral("T\"1\n"), QStringLiteral("60")));
    const QByteArray line = signedIn.toLine();
    EXPECT_TRUE(line.endsWith('\n'));
    EXPECT_EQ(line.count('\n'), 1) << "one line, whatever the token holds";
    const auto back = SocialSignInOutcome::fromLine(line.chopped(1));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->kind, SocialSignInOutcome::Kind::credentials);
    ASSERT_TRUE(back->credentials);
    EXPECT_EQ(back->credentials->accessToken(), "T\"1\n");
    EXPECT_EQ(back->credentials->expiresIn(), "60");

    const struct {
        const char* line;
        std::optional<SocialSignInOutcome::Kind> kind;
    } cases[] = {
        {R"({"outcome":"incomplete"})", SocialSignInOutcome::Kind::incomplete},
        {R"({"outcome":"failed"})", SocialSignInOutcome::Kind::failed},
        {R"({"outcome":"cancelled"})", SocialSignInOutcome::Kind::cancelled},
        {R"({"outcome":"credentials","access_token":"T"})", std::nullopt},
        {R"({"outcome":"credentials","access_token":1,"expires_in":"60"})", std::nullopt},
        {R"({"outcome":"signed in"})", std::nullopt},
        {R"(["credentials"])", std::nullopt},
        {"Segmentation fault", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto outcome = SocialSignInOutcome::fromLine(QByteArray(c.line));
        ASSERT_EQ(outcome.has_value(), c.kind.has_value()) << c.line;
        if (outcome) {
            EXPECT_EQ(outcome->kind, *c.kind) << c.line;
            EXPECT_FALSE(outcome->credentials) << c.line;
        }
    }
}

// The program against the stand-in's dialog: a redirect to the origin's success page hands the
// token over on standard output, and only there; a redirect to the same page under another origin
// is refused and hands nothing over. Either way the program ends cleanly, its page deleted before
// its profile.
TEST(SocialWebSignIn, TheProgramSignsInAtTheOriginOnly) {
#ifndef CORVANE_WEB_SIGN_IN_PROGRAM
    GTEST_SKIP() << "built without Qt WebEngine";
#else
    prepareWebEngineEnvironment();
    for (const char* consent : {"grant", "foreign"}) {
        SCOPED_TRACE(consent);
        const bool granted = QByteArray(consent) == "grant";
        testing_support::StandinProcess standin({"--social-app-id", kAppId, "--social-consent", consent});
        ASSERT_TRUE(standin.isRunning()) << standin.errorString().toStdString();

        QProcess program;
        testing_support::endWithThisProgram(program);
        program.start(QString::fromLatin1(kProgram),
                      {QStringLiteral("--origin"), standin.baseUrl().toString(), QStringLiteral("--app-id"), QString::fromLatin1(kAppId)});
        ASSERT_TRUE(program.waitForStarted(60000)) << program.errorString().toStdString();
        QByteArray errors;
        if (granted) {
            ASSERT_TRUE(waitFor([&] { return program.state() == QProcess::NotRunning; }, std::chrono::seconds(120)));
        } else {
            QUrl foreign = standin.baseUrl();
            foreign.setHost(QStringLiteral("localhost"));
            const QByteArray refusal = "refused a navigation to " + foreign.toString().toUtf8();
            ASSERT_TRUE(waitFor([&] { return (errors += program.readAllStandardError()).contains(refusal); }, std::chrono::seconds(120)))
                << errors.toStdString();
            program.closeWriteChannel();  // as the application does when its page goes
            ASSERT_TRUE(waitFor([&] { return program.state() == QProcess::NotRunning; }));
        }
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.exitCode(), 0);
        const QByteArray output = program.readAllStandardOutput();
        errors += program.readAllStandardError();
        EXPECT_FALSE(errors.contains(kStandinToken)) << "the token never reaches the diagnostics";
        EXPECT_FALSE(errors.contains("WebEnginePage still not deleted")) << "the page goes before its profile";
        if (granted) {
            ASSERT_EQ(output.count('\n'), 1) << output.toStdString();
            const auto outcome = SocialSignInOutcome::fromLine(output.trimmed());
            ASSERT_TRUE(outcome) << output.toStdString();
            EXPECT_EQ(outcome->kind, SocialSignInOutcome::Kind::credentials);
            ASSERT_TRUE(outcome->credentials);
            EXPECT_EQ(outcome->credentials->accessToken(), kStandinToken);
            EXPECT_EQ(outcome->credentials->expiresIn(), "5183999");
        } else {
            EXPECT_TRUE(output.isEmpty()) << output.toStdString();
        }
    }
#endif
}

// The application's sign-in page runs the program: its credentials reach the delegate; Cancel
// (Escape) ends the program.
TEST(SocialWebSignIn, ThePageRunsTheProgram) {
#ifndef CORVANE_WEB_SIGN_IN_PROGRAM
    GTEST_SKIP() << "built without Qt WebEngine";
#else
    prepareWebEngineEnvironment();
    SignInProgram program{QString::fromLatin1(kProgram)};
    {
        testing_support::StandinProcess standin({"--social-app-id", kAppId, "--social-consent", "grant"});
        ASSERT_TRUE(standin.isRunning()) << standin.errorString().toStdString();
        const std::vector<qint64> before = runningChildren();
        RecordedPage recorded(SocialSignInPolicy(standin.baseUrl(), QString::fromLatin1(kAppId)));
        recorded.page.view()->show();
        EXPECT_TRUE(recorded.page.unavailableReason().isEmpty());
        ASSERT_TRUE(waitFor([&] { return !recorded.received.empty(); }, std::chrono::seconds(120)))
            << recorded.page.unavailableReason().toStdString();
        ASSERT_TRUE(recorded.received[0]);
        EXPECT_EQ(recorded.received[0]->accessToken(), kStandinToken);
        EXPECT_EQ(recorded.failures, 0);
        EXPECT_FALSE(recorded.page.loading());
        ASSERT_TRUE(waitFor([&] { return runningChildren() == before; })) << "the program ends after its outcome";
    }
    {
        // The dialog waits for the user: Escape on the page cancels, and the program ends.
        testing_support::StandinProcess standin({"--social-app-id", kAppId});
        ASSERT_TRUE(standin.isRunning()) << standin.errorString().toStdString();
        const std::vector<qint64> before = runningChildren();
        RecordedPage recorded(SocialSignInPolicy(standin.baseUrl(), QString::fromLatin1(kAppId)));
        recorded.page.view()->show();
        ASSERT_TRUE(waitFor([&] { return recorded.page.signInWindowOpen() && runningChildren().size() > before.size(); }));
        QTest::keyClick(recorded.page.view(), Qt::Key_Escape);
        EXPECT_EQ(recorded.failures, 1);
        EXPECT_TRUE(recorded.received.empty());
        ASSERT_TRUE(waitFor([&] { return runningChildren().size() == before.size(); })) << "Cancel ends the program";
    }
#endif
}

// What the page makes of the program's answers, with stand-in programs: a cancellation in its
// window or an incomplete redirect ends the sign-in; a crash, a missing program or a stray answer
// leaves the page open with the reason, and Cancel still ends it once.
TEST(SocialWebSignIn, ThePageReadsTheProgramsAnswer) {
    if (!CWFacebookAuthenticationViewController::webEngineAvailable()) GTEST_SKIP() << "built without Qt WebEngine";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const auto script = [&](const char* name, const QByteArray& body) {
        const QString path = dir.filePath(QString::fromLatin1(name));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\n" + body + "\n");
        file.close();
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    };
    enum class Then { failed, receivedNothing, reason };
    const struct {
        const char* name;
        QString program;
        Then then;
    } cases[] = {
        {"the window closed", script("cancel", R"(printf '{"outcome":"cancelled"}\n'; cat >/dev/null)"), Then::failed},
        {"an error redirect", script("fail", R"(printf '{"outcome":"failed"}\n')"), Then::failed},
        {"a success without a token", script("incomplete", R"(printf '{"outcome":"incomplete"}\n')"), Then::receivedNothing},
        {"a crash", script("crash", "kill -SEGV $$"), Then::reason},
        {"an end without an answer", script("silent", "exit 0"), Then::reason},
        {"a stray answer", script("stray", "echo hello; cat >/dev/null"), Then::reason},
        {"a missing program", dir.filePath(QStringLiteral("missing")), Then::reason},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SignInProgram program{c.program};
        RecordedPage recorded(SocialSignInPolicy(QUrl(QStringLiteral("https://www.social.example")), QStringLiteral("1234567890123456")));
        recorded.page.view()->show();
        switch (c.then) {
        case Then::failed:
            ASSERT_TRUE(waitFor([&] { return recorded.failures > 0; }));
            EXPECT_TRUE(recorded.received.empty());
            break;
        case Then::receivedNothing:
            ASSERT_TRUE(waitFor([&] { return !recorded.received.empty(); }));
            EXPECT_FALSE(recorded.received[0]);
            EXPECT_EQ(recorded.failures, 0);
            break;
        case Then::reason:
            ASSERT_TRUE(waitFor([&] { return !recorded.page.unavailableReason().isEmpty(); }));
            // The program's error and exit status go to the log, not to the page.
            EXPECT_TRUE(app_testing::readsPlainly(recorded.page.unavailableReason()));
            EXPECT_FALSE(recorded.page.unavailableReason().contains(QLatin1String("status")));
            EXPECT_TRUE(recorded.received.empty());
            EXPECT_EQ(recorded.failures, 0);
            EXPECT_FALSE(recorded.page.signInWindowOpen());
            QTest::keyClick(recorded.page.view(), Qt::Key_Escape);
            break;
        }
        QTest::keyClick(recorded.page.view(), Qt::Key_Escape);
        EXPECT_EQ(recorded.failures, c.then == Then::receivedNothing ? 0 : 1) << "one outcome only";
        EXPECT_EQ(recorded.received.size(), c.then == Then::receivedNothing ? 1u : 0u);
    }
}
