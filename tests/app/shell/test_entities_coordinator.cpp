// The entities coordinator over a real Engine, the stand-in and the Secret Service: the four
// loads are joined into one answer on the main queue that comes only after every load answered,
// a failure at the service or on the way to it gives "EntitiesCoordinatorError" code 1 and one on
// this side code 0, the view models are built off the main thread in order, and invalidation
// removes the client key.
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/services/failure_texts.h"
#include "app/services/user_wrapper.h"
#include "app/shell/entities_coordinator.h"
#include "engine/crypto/keychain_encryption_client_key_storage.h"
#include "tests/app/shell/support/engine_faults.h"
#include "tests/app/shell/support/fake_view_models.h"
#include "tests/support/qt_wait.h"
#include "tests/support/standin_user.h"
#include "tests/support/temp_dir.h"

using app::EntitiesCoordinator;
using core_testing::FaultyTransport;

namespace {

constexpr char kCoordinatedEmail[] = "coordinated@example.com";

struct LoadOutcome {
    int calls = 0;
    bool onMainThread = false;
    std::optional<platform::Error> error;
    std::optional<app::failures::Failure> unavailable;
    std::vector<QString> answeredBefore;  // requests answered when the completion ran
};

class EntitiesCoordinatorTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(user.standin.isRunning()) << user.standin.errorString().toStdString();
        account = user.signUpAndSignIn(kCoordinatedEmail);
        ASSERT_TRUE(account);
    }

    // A bridge signed in with the account, its key provider failing the listed calls (with this
    // service error).
    std::shared_ptr<app::UserWrapper> signedInBridge(std::set<int> failingKeyCalls = {},
                                                     std::optional<engine::NetworkError> keyServiceError = std::nullopt) {
        auto bridge = app::UserWrapper::create(user.signInManager);
        bridge->notifyUserDidFinishAuthorization(core_testing::withKeyProvider(
            *account, std::make_shared<core_testing::FailingKeyProvider>(account->encryptionKeyStorageProvider(),
                                                                         std::move(failingKeyCalls), std::move(keyServiceError))));
        return bridge;
    }

    std::unique_ptr<EntitiesCoordinator> coordinatorFor(const app::UserWrapper& bridge, std::shared_ptr<FaultyTransport> transport) {
        engine::EngineOptions options;
        options.transport = std::move(transport);
        return std::make_unique<EntitiesCoordinator>(bridge, core_testing::fakeViewModelFactories(log), options, "api.invalid");
    }

    LoadOutcome load(EntitiesCoordinator& coordinator, const FaultyTransport& transport) {
        auto outcome = std::make_shared<LoadOutcome>();
        coordinator.load([outcome, &transport](std::optional<platform::Error> error, std::optional<engine::NetworkError> unavailable) {
            if (unavailable) outcome->unavailable = app::failures::failureOf(*unavailable, true);
            ++outcome->calls;
            outcome->onMainThread = platform::isMainThread();
            outcome->error = error;
            outcome->answeredBefore = transport.answered();
        });
        EXPECT_TRUE(testing_support::waitFor([&] { return outcome->calls > 0; }, std::chrono::seconds(60)));
        EXPECT_TRUE(testing_support::flushMainQueue());  // a second answer, queued behind the first, shows now
        return *outcome;
    }

    testing_support::ScopedXdgHome home;
    core_testing::StandinUser user{"core-entities-coordinator."};
    std::optional<engine::UserAccount> account;
    std::shared_ptr<core_testing::ViewModelLog> log = std::make_shared<core_testing::ViewModelLog>();
};

bool answeredUnder(const std::vector<QString>& paths, const QString& prefix) {
    for (const auto& path : paths) {
        if (path.startsWith(prefix)) return true;
    }
    return false;
}

}  // namespace

TEST_F(EntitiesCoordinatorTest, AnyFailingLoadIsReportedOnceAfterAllFourAnswered) {
    const QString secrets = QStringLiteral("/api/v1/secrets"), masking = QStringLiteral("/api/v1/email");
    const engine::NetworkError noAnswer(platform::HttpError{platform::HttpError::Code::timedOut, QStringLiteral("no answer")});
    const engine::NetworkError refused(engine::ResponseError::badStatusCode(409));
    struct Case {
        const char* name;
        std::set<int> failingKeyCalls;  // 1: the saved-logins manager's, 2: breach monitoring's
        std::optional<engine::NetworkError> keyServiceError;  // why the key could not be had; none: on this side
        std::vector<QString> failingPaths;
        std::optional<int> code;  // of the error, none when every load succeeds
        // What the user hears of a serviceUnavailable: the kind of the failure, when only one kind failed.
        std::optional<app::failures::Failure> unavailable = std::nullopt;
    };
    using app::failures::Failure;
    // A server error (the fault answers 500), no answer or a refusal of the key may pass: they
    // come from the service or the way to it. A manager that cannot be had here cannot be mended
    // by loading again.
    const Case cases[] = {
        {"every load succeeds", {}, {}, {}, std::nullopt},
        {"the saved-logins manager cannot be had", {1}, {}, {}, app::kEntitiesCoordinatorFailedLoadingModel},
        {"the client key's upload gets no answer", {1, 2}, noAnswer, {}, app::kEntitiesCoordinatorServiceUnavailable, Failure::noAnswer},
        {"the client key's upload gets no answer and a synchronisation fails", {1, 2}, noAnswer, {masking},
         app::kEntitiesCoordinatorServiceUnavailable},
        {"the client key's upload is refused", {1, 2}, refused, {}, app::kEntitiesCoordinatorServiceUnavailable, Failure::serviceError},
        {"the saved-logins synchronisation fails", {}, {}, {secrets}, app::kEntitiesCoordinatorServiceUnavailable, Failure::serviceError},
        {"the masked e-mail synchronisation fails", {}, {}, {masking}, app::kEntitiesCoordinatorServiceUnavailable, Failure::serviceError},
        {"both synchronisations fail", {}, {}, {secrets, masking}, app::kEntitiesCoordinatorServiceUnavailable, Failure::serviceError},
        {"breach monitoring cannot be had", {2}, {}, {}, app::kEntitiesCoordinatorFailedLoadingModel},
        {"a synchronisation fails and breach monitoring cannot be had", {2}, {}, {masking}, app::kEntitiesCoordinatorFailedLoadingModel},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto transport = std::make_shared<FaultyTransport>(c.failingPaths);
        auto bridge = signedInBridge(c.failingKeyCalls, c.keyServiceError);
        auto coordinator = coordinatorFor(*bridge, transport);
        const LoadOutcome outcome = load(*coordinator, *transport);
        EXPECT_EQ(outcome.calls, 1);
        EXPECT_TRUE(outcome.onMainThread);
        if (c.code) {
            ASSERT_TRUE(outcome.error);
            EXPECT_TRUE(outcome.error->is("EntitiesCoordinatorError", *c.code)) << outcome.error->domain << " " << outcome.error->code;
            EXPECT_EQ(outcome.unavailable.has_value(), *c.code == app::kEntitiesCoordinatorServiceUnavailable);
            if (c.unavailable) {
                EXPECT_EQ(outcome.unavailable, c.unavailable);
            }
        } else {
            EXPECT_EQ(outcome.error, std::nullopt);
        }
        // The loads that could answer had answered before the completion: it waits for all.
        EXPECT_TRUE(answeredUnder(outcome.answeredBefore, masking));
        if (!c.failingKeyCalls.count(1)) {
            EXPECT_TRUE(answeredUnder(outcome.answeredBefore, secrets));
        }
    }
    EXPECT_TRUE(log->entries().empty()) << "loading builds no view model";
}

TEST_F(EntitiesCoordinatorTest, ViewModelsAreBuiltOffTheMainThreadThenInvalidationRemovesTheClientKey) {
    auto transport = std::make_shared<FaultyTransport>(std::vector<QString>{});
    auto bridge = signedInBridge();
    auto coordinator = coordinatorFor(*bridge, transport);
    ASSERT_EQ(load(*coordinator, *transport).error, std::nullopt);

    std::shared_ptr<app::DarkWebViewModel> darkWeb;
    std::shared_ptr<app::AccountManagerViewModel> accounts;
    std::atomic<int> answers{0};
    std::atomic<bool> onMain{false};
    coordinator->createViewModels(
        [&](auto d, auto a) {
            darkWeb = d;
            accounts = a;
            onMain = platform::isMainThread();
            ++answers;
        },
        [&] { ++answers; });
    ASSERT_TRUE(testing_support::waitFor([&] { return answers.load() > 0; }, std::chrono::seconds(120)));
    ASSERT_TRUE(testing_support::flushMainQueue());  // a second answer, queued behind the first, shows now
    EXPECT_EQ(answers.load(), 1);
    ASSERT_TRUE(darkWeb && accounts) << "the failure handler ran";
    EXPECT_TRUE(onMain.load());
    const auto entries = log->entries();
    EXPECT_EQ(log->names(), (std::vector<std::string>{"darkWeb.make", "darkWeb.setup", "accounts.make", "accounts.setup"}));
    for (const auto& entry : entries) EXPECT_FALSE(entry.onMainThread) << entry.what;
    auto* fakeDarkWeb = static_cast<core_testing::FakeDarkWebViewModel*>(darkWeb.get());
    auto* fakeAccounts = static_cast<core_testing::FakeAccountManagerViewModel*>(accounts.get());
    EXPECT_TRUE(fakeDarkWeb->manager);
    EXPECT_EQ(fakeDarkWeb->owner, QString::fromLatin1(kCoordinatedEmail));
    EXPECT_TRUE(fakeAccounts->manager);
    EXPECT_EQ(fakeAccounts->darkWeb, darkWeb) << "the saved-logins view model gets the dark-web view model";

    ASSERT_TRUE(user.item(engine::KeychainEncryptionClientKeyStorage::encryptionClientKey));
    std::optional<bool> removed;
    std::atomic<bool> invalidatedOnMain{false};
    coordinator->invalidate([&](bool gone) {
        invalidatedOnMain = platform::isMainThread();
        removed = gone;
    });
    ASSERT_TRUE(testing_support::waitFor([&] { return removed.has_value(); }, std::chrono::seconds(60)));
    EXPECT_TRUE(*removed);
    EXPECT_TRUE(invalidatedOnMain.load());
    EXPECT_FALSE(user.item(engine::KeychainEncryptionClientKeyStorage::encryptionClientKey));
}

TEST_F(EntitiesCoordinatorTest, ViewModelsWithoutALoadReachTheFailureHandlerOnly) {
    auto transport = std::make_shared<FaultyTransport>(std::vector<QString>{});
    auto bridge = signedInBridge();
    auto coordinator = coordinatorFor(*bridge, transport);
    std::atomic<int> failures{0}, completions{0};
    std::atomic<bool> onMain{false};
    coordinator->createViewModels([&](auto, auto) { ++completions; },
                                  [&] {
                                      onMain = platform::isMainThread();
                                      ++failures;
                                  });
    ASSERT_TRUE(testing_support::waitFor([&] { return failures.load() > 0; }));
    ASSERT_TRUE(testing_support::flushMainQueue());  // a second answer, queued behind the first, shows now
    EXPECT_EQ(failures.load(), 1);
    EXPECT_EQ(completions.load(), 0);
    EXPECT_TRUE(onMain.load());
    EXPECT_TRUE(log->entries().empty());
}

TEST(EntitiesCoordinatorDeathTest, MakingOneWithoutASignedInUserStopsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    testing_support::ScopedXdgHome home;
    auto bridge = app::UserWrapper::create(std::shared_ptr<engine::AuthenticationManager>());
    EXPECT_DEATH(EntitiesCoordinator(*bridge, {}, {}, "api.invalid"), "cannot create engine without user");
}
