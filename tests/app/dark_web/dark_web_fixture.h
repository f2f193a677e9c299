#pragma once

// A dark-web view model over the Engine's real breach-monitoring manager, talking to the stand-in
// data scanner as a signed-in user, with a clock, timers, reachability, settings and a usage-event
// sink of the test's own.

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QSize>

#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/dark_web/dark_web_view_model.h"
#include "app/services/network_reachability.h"
#include "app/services/privacy_user_defaults.h"
#include "app/services/statistics/statistic_event.h"
#include "app/shell/screen_main.h"
#include "app/shell/screen_main_window.h"
#include "engine/auth/user_pool.h"
#include "engine/exposed_data/exposed_data_manager.h"
#include "platform/keychain/keychain.h"
#include "tests/app/support/manual_timers.h"
#include "tests/app/support/scoped_settings.h"
#include "tests/engine/support/exposed_data_support.h"
#include "tests/support/api_base_url.h"
#include "tests/support/await_result.h"
#include "tests/support/qt_wait.h"
#include "tests/support/standin_process.h"

namespace dark_web_testing {

// The room the main window leaves a feature pane at its default size (980x640) and at its minimum.
inline QSize defaultPaneSize() { return {980 - app::kMainSidebarWidth - app::kMainSidebarSeparatorWidth, 640}; }
// Default size first, minimum second, so a layout test can run the same checks over both.
inline std::array<QSize, 2> paneSizes() { return {defaultPaneSize(), app::mainWindowMinimumPaneSize()}; }

// Why a person does not read the label whole: empty when it is shown, lies inside its window and
// has the room for all its text (every line of a wrapped one).
inline QString unread(const QLabel* label) {
    // Answers with the first reason that applies. The null check must lead, since everything after
    // it dereferences the label.
    if (!label) return QStringLiteral("no label");
    // isVisible is also false when a parent is hidden or the window was never shown, so a test has
    // to show the window before asking.
    if (!label->isVisible()) return QStringLiteral("hidden");
    const QWidget* window = label->window();
    // The label's position is relative to its parent, so it is mapped to the window before
    // comparing. The whole rectangle must fit: in a window 980 wide, a label at x 900 that is 100
    // wide ends at 1000 and is reported.
    const QRect rect(label->mapTo(window, QPoint(0, 0)), label->size());
    if (!window->rect().contains(rect)) {
        return QStringLiteral("at %1,%2 %3x%4 outside the window").arg(rect.x()).arg(rect.y()).arg(rect.width()).arg(rect.height());
    }
    const QRect room = label->contentsRect();
    const QFontMetrics metrics = label->fontMetrics();
    // Wrapped text that lacks width flows into more lines, so what shows a cut is the height
    // needed at the current width, not the length of the text.
    if (label->wordWrap()) {
        // heightForWidth counts the label's margins, as height() does.
        const int needed = label->heightForWidth(label->width());
        if (label->height() < needed) return QStringLiteral("%1 px high for %2").arg(label->height()).arg(needed);
        return {};
    }
    // A single line is measured against the contents rectangle, without the margins, because text
    // is not drawn in them.
    if (room.height() < metrics.height()) return QStringLiteral("%1 px high for %2").arg(room.height()).arg(metrics.height());
    // Text exactly as wide as the room still counts as readable.
    if (metrics.horizontalAdvance(label->text()) > room.width()) return QStringLiteral("cut at its side");
    return {};
}

inline constexpr char kPoolId[] = "eu-west-1_DarkWebTest";
inline constexpr char kClientId[] = "dark-web-client";
inline constexpr char kClientSecret[] = "dark-web-secret";
inline constexpr char kUser[] = "owner@example.com";
inline constexpr char kPassword[] = "a long enough password";
// Addresses of the stand-in's breach fixture.
inline constexpr char kBreached[] = "breached@example.com";  // two breaches
inline constexpr char kLeaky[] = "someone@leaky.example";    // one breach
inline constexpr char kClean[] = "clean@example.com";        // none

// Gives the same pair on every request and calls the completion before tokens() returns, so a
// manager's token step never waits on anything.
class FixedEngineTokens final : public engine::TokensProvider {
public:
    FixedEngineTokens(std::string access, std::string identity) : access_(std::move(access)), identity_(std::move(identity)) {}
    void tokens(Completion completion) override { completion(access_, identity_); }

private:
    std::string access_;
    std::string identity_;
};

// Usage events as the model sends them.
class DarkWebEventLog {
public:
    // Name and payload are appended under one lock, which keeps both lists the same length and
    // lets one index address both.
    void add(const app::StatisticEvent& event, const QVariantMap& payload) {
        std::lock_guard lock(mutex_);
        names_.push_back(event.name());
        payloads_.push_back(payload);
    }
    // Returns a copy taken under the lock, so a caller can walk it while further events arrive.
    QStringList names() const {
        std::lock_guard lock(mutex_);
        return names_;
    }
    // Searches from the newest entry back, so after two events of one name the later payload is
    // returned. No value means the event was never logged, which differs from an event logged with
    // an empty payload.
    std::optional<QVariantMap> payloadOf(const QString& name) const {
        std::lock_guard lock(mutex_);
        // The index is signed on purpose: with an empty log it starts at -1 and the loop does not
        // run.
        for (qsizetype i = names_.size() - 1; i >= 0; --i) {
            if (names_[i] == name) return payloads_[static_cast<std::size_t>(i)];
        }
        return std::nullopt;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        names_.clear();
        payloads_.clear();
    }

private:
    // Mutable so that the const readers can lock it.
    mutable std::mutex mutex_;
    QStringList names_;
    std::vector<QVariantMap> payloads_;
};

class DarkWebFixture : public ::testing::Test {
protected:
    // A fatal failure here, including one inside signIn, keeps the test body from running.
    void SetUp() override {
        ASSERT_TRUE(standin.isRunning()) << standin.errorString().toStdString();
        // Selects the user whose settings are read and written. It is the same address makeModel
        // uses as its default owner.
        perUser.setCurrentPrivacyUser(QString::fromLatin1(kUser));
        signIn();
        manager = makeManager();
    }

    void signIn() {
        using testing_support::awaitResult;
        engine::UserPool pool({standin.url(QStringLiteral("/")).toString().toStdString(), "eu-west-1", kPoolId, kClientId, kClientSecret},
                              {nullptr, std::make_shared<platform::InMemoryKeychain>(), nullptr});
        auto signedUp = awaitResult<platform::Expected<engine::UserPoolSignUpResult, engine::UserPoolError>>(
            [&](auto done) { pool.signUp(kUser, kPassword, kUser, done); });
        // The first test is of what awaitResult hands back, the second of the result inside it;
        // hence also the double dereference when the session is taken.
        ASSERT_TRUE(signedUp && *signedUp);
        const QJsonArray mail = standin.outbox(QLatin1String(kUser));
        ASSERT_FALSE(mail.isEmpty());
        const std::string code = mail.last().toObject()["code"].toString().toStdString();
        auto confirmed = awaitResult<platform::Status<engine::UserPoolError>>([&](auto done) { pool.confirmSignUp(kUser, code, done); });
        ASSERT_TRUE(confirmed && *confirmed);
        auto signedIn = awaitResult<platform::Expected<engine::UserPoolSession, engine::UserPoolError>>(
            [&](auto done) { pool.getSession(kUser, kPassword, done); });
        ASSERT_TRUE(signedIn && *signedIn);
        session = **signedIn;
    }

    // With a transport, the manager's requests go through it.
    std::shared_ptr<engine::ExposedDataManager> makeManager(bool withIdentity = true,
                                                            std::shared_ptr<platform::HttpTransport> transport = nullptr) {
        // The provider keeps its own copies of the tokens, so a later change to session does not
        // reach managers already made.
        auto tokens = withIdentity ? std::make_shared<FixedEngineTokens>(session.accessToken, session.idToken)
                                   : std::make_shared<FixedEngineTokens>("", "");
        // The .invalid domain is reserved and never resolves, so a request sent to this name
        // cannot reach a real host. Managers made here are all given the same user.storage.
        return engine::ExposedDataManager::create(std::make_shared<engine::IdentityNetworkConfigurationProvider>(tokens, "api.invalid"),
                                                  user.storage, std::move(transport));
    }

    // The callbacks capture this and the pointers refer to fixture members, so a model must not
    // use its environment after the fixture is gone.
    app::dark_web::DarkWebEnvironment environment() {
        app::dark_web::DarkWebEnvironment env;
        env.now = clock.clock();
        env.timers = timers;
        env.isReachable = [this] { return online; };
        // Lets a test separate the two states: network = true with online = false is a working
        // network whose service does not answer. Left unset, both callbacks give the same answer.
        env.hasNetwork = [this] { return network.value_or(online); };
        // Only the address matters, as the identity of the notifications' sender; the integer's
        // value is never read here.
        env.reachabilitySender = [this]() -> const void* { return &reachabilitySender; };
        env.notifications = &notifications;
        env.sendEvent = [this](const app::StatisticEvent& event, const QVariantMap& payload) { events.add(event, payload); };
        env.settings = &settingsScope.settings();
        env.perUserSettings = &perUser;
        return env;
    }

    // setup() has already run when the model is returned, so settings, clock or reachability that
    // should affect it must be arranged before this call.
    std::shared_ptr<app::dark_web::DarkWebViewModel> makeModel(QString owner = QString::fromLatin1(kUser),
                                                               std::shared_ptr<engine::ExposedDataManager> over = nullptr) {
        auto model = std::make_shared<app::dark_web::DarkWebViewModel>(over ? over : manager, owner, environment());
        model->setup();
        return model;
    }

    struct ScanOutcome {
        std::optional<QString> error;
        std::optional<app::dark_web::DarkWebAccount> account;
    };
    // Runs one scan of the model and waits for its completion.
    static ScanOutcome scan(app::dark_web::DarkWebViewModel& model, const QString& email, bool visibleIfLeaked = false) {
        // Empty until the completion runs, which tells a scan still under way from one that
        // finished without an error.
        std::optional<ScanOutcome> outcome;
        auto done = [&](std::optional<QString> error, std::optional<app::dark_web::DarkWebAccount> account) {
            outcome = ScanOutcome{std::move(error), std::move(account)};
        };
        if (visibleIfLeaked) model.scanAndShowIfVulnerable(email, done);
        else model.scan(email, done);
        // EXPECT rather than ASSERT, because ASSERT needs a function returning void. On a timeout
        // the caller gets an error text instead of an empty outcome, so it cannot be taken for
        // success.
        EXPECT_TRUE(testing_support::waitFor([&] { return outcome.has_value(); }, std::chrono::seconds(120)));
        return outcome.value_or(ScanOutcome{QStringLiteral("no completion"), std::nullopt});
    }

    static QStringList emails(const std::vector<app::dark_web::DarkWebAccount>& accounts) {
        QStringList list;
        for (const auto& account : accounts) list << account.email();
        return list;
    }

    std::optional<QDateTime> lastAttempt() const {
        return app::dateSetting(perUser.objectForKey(QStringLiteral("LastAutomaticRescanAttemptDate")));
    }

    app_testing::ScopedSettings settingsScope;
    app::CWPrivacyUserDefaults perUser{settingsScope.store()};
    exposed_test::UserKey user;
    testing_support::StandinProcess standin{{"--pool-id", kPoolId, "--client-id", kClientId, "--client-secret", kClientSecret}};
    testing_support::ScopedApiBaseUrl api{standin.baseUrl()};
    engine::UserPoolSession session;
    std::shared_ptr<engine::ExposedDataManager> manager;
    app_testing::ManualClock clock;
    std::shared_ptr<app_testing::ManualTimers> timers = std::make_shared<app_testing::ManualTimers>();
    bool online = true;                // the service answers the reachability's probe
    std::optional<bool> network;       // the system has a network; unset: as online
    int reachabilitySender = 0;
    platform::NotificationCenter notifications;
    DarkWebEventLog events;
};

}  // namespace dark_web_testing
