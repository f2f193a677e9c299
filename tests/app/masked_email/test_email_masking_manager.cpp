// The masked-e-mail provider against the stand-in services: an address is registered and masked
// once, then served from the cache until invalidated, and the next one reuses the registration,
// also one made by another client after the list was read;
// the cache file is private, written atomically and read back by the next start, and a damaged
// one starts empty; a failed registration caches nothing; the main thread is refused; a service
// that never answers gives none within the bound, and a caller that gave up frees the queue for
// the others without cancelling their work.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <future>
#include <mutex>
#include <thread>

#include "app/masked_email/email_masking_manager.h"
#include "tests/support/file_mode.h"
#include "tests/app/support/signed_in_api.h"

using namespace app;
using namespace rest_testing;
using testing_support::modeOf;

namespace {

// Runs f on a worker thread while the main loop turns (the service answers there).
template <typename F>
auto onWorker(F f) {
    auto task = std::async(std::launch::async, std::move(f));
    EXPECT_TRUE(testing_support::waitFor([&] { return task.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                                         std::chrono::seconds(120)));
    return task.get();
}

// How many masked addresses the stand-in holds for the user.
std::size_t maskedCount(CWEmailMaskingOperator& masking) {
    auto listed = restOutcome();
    masking.retrieveMaskedEmailsList(QString(), recorder(listed));
    awaitOnce(listed);
    const auto& answer = std::get<0>(listed->values);
    return answer && answer->contains("emails") ? answer->at("emails").size() : 0;
}

// An operator whose service never answers.
class SilentService final : public CWEmailMaskingOperationsAccess {
public:
    // The list is answered at once with nothing, so a registration answered late without an id
    // ends there instead of waiting on a list that never comes.
    void retrieveEmailsList(CWEmailListCompletion completion) override {
        if (completion) completion(std::nullopt, std::nullopt);
    }
    void retrieveEmail(const QString&, CWRestCompletion) override {}
    void createEmail(const QString&, CWEmailCompletion completion) override { held.push_back(std::move(completion)); }
    void updateEmail(const QString&, const QString&, CWRestCompletion) override {}
    void deleteEmail(const QString&, CWEmailErrorCompletion) override {}
    void retrieveMaskedEmailsList(const QString&, CWRestCompletion) override {}
    void retrieveMaskedEmail(const QString&, CWRestCompletion) override {}
    void createMaskedEmail(const QString&, CWEmailCompletion) override {}
    void deleteMaskedEmail(const QString&, CWEmailErrorCompletion) override {}
    std::vector<CWEmailCompletion> held;
};

// An operator that answers at once on the calling thread, except registrations of addresses
// beginning with "slow", which it holds until the test answers them.
class SlowRegistrations final : public CWEmailMaskingOperationsAccess {
public:
    void retrieveEmailsList(CWEmailListCompletion completion) override {
        if (completion) completion(std::nullopt, std::nullopt);
    }
    void retrieveEmail(const QString&, CWRestCompletion) override {}
    void createEmail(const QString& email, CWEmailCompletion completion) override {
        if (email.startsWith(QLatin1String("slow"))) {
            std::lock_guard lock(mutex);
            held.push_back(std::move(completion));
            return;
        }
        completion(CWEmailData::make(email, QStringLiteral("id-") + email), std::nullopt);
    }
    void updateEmail(const QString&, const QString&, CWRestCompletion) override {}
    void deleteEmail(const QString&, CWEmailErrorCompletion) override {}
    void retrieveMaskedEmailsList(const QString&, CWRestCompletion) override {}
    void retrieveMaskedEmail(const QString&, CWRestCompletion) override {}
    void createMaskedEmail(const QString& emailID, CWEmailCompletion completion) override {
        completion(CWEmailData::make(QStringLiteral("alias@mask.example"), QStringLiteral("alias-") + emailID), std::nullopt);
    }
    void deleteMaskedEmail(const QString&, CWEmailErrorCompletion) override {}
    std::size_t heldCount() {
        std::lock_guard lock(mutex);
        return held.size();
    }
    std::mutex mutex;
    std::vector<CWEmailCompletion> held;
};

class EmailMaskingManagerTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(api.isRunning()) << api.standin.errorString().toStdString(); }
    api_testing::SignedInApi api;
    QTemporaryDir folder;
    // In a folder that does not exist yet.
    QString cachePath() const { return QDir(folder.path()).filePath(QStringLiteral("data/.masked")); }
};

}  // namespace

TEST_F(EmailMaskingManagerTest, MasksOnceServesTheCacheAndMasksAnewAfterInvalidation) {
    const QString owner = QStringLiteral("owner@example.com");
    std::shared_ptr<CWEmailMaskingOperator> masking = CWEmailMaskingOperator::create(api.signedInClient(owner.toStdString()));
    auto cache = std::make_shared<CWMaskedEmailsCache>(cachePath());
    auto manager = CWEmailMaskingManager::create(owner, masking, cache);
    ASSERT_TRUE(manager);
    EXPECT_FALSE(CWEmailMaskingManager::create(owner, nullptr));

    // Waiting on the main thread could never end: refused, nothing sent or cached.
    EXPECT_FALSE(manager->newMaskedEmail());
    EXPECT_TRUE(cache->maskedEmails().empty());

    const auto first = onWorker([&] { return manager->newMaskedEmail(); });
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->endsWith(QStringLiteral("@masked.example.net")));
    EXPECT_EQ(cache->maskedEmailForUser(owner), first);
    // The registration refreshed the list of registered addresses.
    ASSERT_TRUE(testing_support::waitFor([&] { return manager->emails().has_value(); }, std::chrono::seconds(60)));
    ASSERT_EQ(manager->emails()->size(), 1u);
    EXPECT_EQ(manager->emails()->front().email(), owner);

    EXPECT_EQ(onWorker([&] { return manager->newMaskedEmail(); }), first);
    EXPECT_EQ(maskedCount(*masking), 1u);

    // After invalidation a new alias is made for the address already registered (registering it
    // again would be refused by the service).
    manager->invalidateCachedMaskedEmail(*first);
    EXPECT_FALSE(cache->maskedEmailForUser(owner));
    const auto second = onWorker([&] { return manager->newMaskedEmail(); });
    ASSERT_TRUE(second);
    EXPECT_NE(second, first);
    EXPECT_EQ(maskedCount(*masking), 2u);

    // The file is private and the next start reads it.
    EXPECT_EQ(modeOf(cachePath()), 0600u);
    EXPECT_EQ(modeOf(QFileInfo(cachePath()).absolutePath()), 0700u);
    auto restarted = CWEmailMaskingManager::create(owner, masking, std::make_shared<CWMaskedEmailsCache>(cachePath()));
    EXPECT_EQ(onWorker([&] { return restarted->newMaskedEmail(); }), second);
    EXPECT_EQ(maskedCount(*masking), 2u);

    // The alias is deleted by its local part.
    auto deleted = std::make_shared<Outcome<std::optional<platform::Error>>>();
    manager->deleteMaskedEmail(second, recorder(deleted));
    awaitOnce(deleted);
    EXPECT_FALSE(std::get<0>(deleted->values));
    EXPECT_EQ(maskedCount(*masking), 1u);
    auto nothing = std::make_shared<Outcome<std::optional<platform::Error>>>();
    manager->deleteMaskedEmail(std::nullopt, recorder(nothing));
    ASSERT_EQ(nothing->calls, 1);
    EXPECT_EQ(std::get<0>(nothing->values), (platform::Error{"EmailMaskingErrorDomain", 0, "No such email id"}));

    // No account address: none, without the cache or the service.
    auto anonymous = CWEmailMaskingManager::create(QString(""), masking, cache);
    EXPECT_FALSE(onWorker([&] { return anonymous->newMaskedEmail(); }));
}

// Right after sign-up the manager reads an empty list, then the Engine's first set-up registers
// the account's address: the next request must mask that registration, not fail on registering
// the address again.
TEST_F(EmailMaskingManagerTest, AnAddressRegisteredAfterTheListWasReadIsMaskedInTheSameSession) {
    const QString owner = QStringLiteral("newcomer@example.com");
    std::shared_ptr<CWEmailMaskingOperator> masking = CWEmailMaskingOperator::create(api.signedInClient(owner.toStdString()));
    auto manager = CWEmailMaskingManager::create(owner, masking, std::make_shared<CWMaskedEmailsCache>(cachePath()));
    auto listed = std::make_shared<Outcome<std::optional<std::vector<CWEmailData>>, std::optional<platform::Error>>>();
    masking->retrieveEmailsList(recorder(listed));
    awaitOnce(listed);
    ASSERT_FALSE(std::get<0>(listed->values));  // nothing registered yet: the manager's list stays empty

    auto registered = std::make_shared<Outcome<std::optional<CWEmailData>, std::optional<platform::Error>>>();
    masking->createEmail(owner, recorder(registered));
    awaitOnce(registered);
    ASSERT_TRUE(std::get<0>(registered->values));

    for (int request = 0; request < 2; ++request) {
        SCOPED_TRACE(request);
        const auto masked = onWorker([&] { return manager->newMaskedEmail(); });
        ASSERT_TRUE(masked);
        EXPECT_TRUE(masked->endsWith(QStringLiteral("@masked.example.net")));
        manager->invalidateCachedMaskedEmail(*masked);
    }
    EXPECT_EQ(maskedCount(*masking), 2u);
    ASSERT_TRUE(testing_support::waitFor([&] { return manager->emails().has_value(); }, std::chrono::seconds(60)));
    EXPECT_EQ(manager->emails()->front().emailID(), std::get<0>(registered->values)->emailID());
}

TEST_F(EmailMaskingManagerTest, AFailedRegistrationGivesNoneAndCachesNothing) {
    std::shared_ptr<CWEmailMaskingOperator> masking = CWEmailMaskingOperator::create(api.clientWithTokens(std::nullopt, std::nullopt));
    auto cache = std::make_shared<CWMaskedEmailsCache>(cachePath());
    auto manager = CWEmailMaskingManager::create(QStringLiteral("owner@example.com"), masking, cache);
    EXPECT_FALSE(onWorker([&] { return manager->newMaskedEmail(); }));
    EXPECT_TRUE(cache->maskedEmails().empty());
    EXPECT_FALSE(QFile::exists(cachePath()));
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    EXPECT_FALSE(manager->emails());
}

TEST_F(EmailMaskingManagerTest, AServiceThatNeverAnswersGivesNoneWithinTheBound) {
    auto silent = std::make_shared<SilentService>();
    auto manager = CWEmailMaskingManager::create(QStringLiteral("owner@example.com"), silent,
                                                 std::make_shared<CWMaskedEmailsCache>(cachePath()), std::chrono::milliseconds(200));
    EXPECT_FALSE(onWorker([&] { return manager->newMaskedEmail(); }));
    EXPECT_FALSE(QFile::exists(cachePath()));
    // A late answer still ends the registration it belongs to.
    ASSERT_EQ(silent->held.size(), 1u);
    silent->held.front()(std::nullopt, std::nullopt);
}

TEST_F(EmailMaskingManagerTest, ARequestThatTimedOutGivesUpOnlyItsOwnWorkAndFreesTheQueueAtOnce) {
    auto service = std::make_shared<SlowRegistrations>();
    auto manager = CWEmailMaskingManager::create(QStringLiteral("owner@example.com"), service,
                                                 std::make_shared<CWMaskedEmailsCache>(cachePath()), std::chrono::milliseconds(3000));
    // The first caller's registration is never answered; a second caller queues behind it. The
    // second starts well after the first, so its own bound has not run out when the first gives
    // up and the queue reaches its registration, however slow the machine.
    auto first = std::async(std::launch::async, [&] { return manager->newMaskedEmail(QStringLiteral("slow-first@example.com")); });
    ASSERT_TRUE(testing_support::waitFor([&] { return service->heldCount() == 1; }, std::chrono::seconds(120)));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    auto second = std::async(std::launch::async, [&] { return manager->newMaskedEmail(QStringLiteral("slow-second@example.com")); });
    ASSERT_TRUE(testing_support::waitFor([&] { return first.wait_for(std::chrono::seconds(0)) == std::future_status::ready &&
                                                       second.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                                         std::chrono::seconds(120)));
    EXPECT_FALSE(first.get());
    EXPECT_FALSE(second.get());
    // The first caller's time-out did not cancel the second caller's registration: it was sent.
    EXPECT_TRUE(testing_support::waitFor([&] { return service->heldCount() == 2; }, std::chrono::seconds(30)));
    // Neither held registration keeps the queue: the next request is served while both wait.
    EXPECT_EQ(onWorker([&] { return manager->newMaskedEmail(); }), QStringLiteral("alias@mask.example"));
    // Late answers end the operations they belong to and change nothing.
    std::vector<CWEmailCompletion> late;
    {
        std::lock_guard lock(service->mutex);
        late.swap(service->held);
    }
    for (auto& answer : late) answer(std::nullopt, std::nullopt);
    EXPECT_EQ(onWorker([&] { return manager->newMaskedEmail(); }), QStringLiteral("alias@mask.example"));
}

TEST_F(EmailMaskingManagerTest, TheCacheFileStartsEmptyWhenDamagedAndIsRewrittenOnEveryChange) {
    ASSERT_TRUE(QDir().mkpath(QFileInfo(cachePath()).absolutePath()));
    const QByteArray damaged[] = {"not json", "[\"a\"]", "{\"owner@example.com\": 7}", "{\"a@example.com\": {\"masked\": \"x\"}}", ""};
    for (const QByteArray& content : damaged) {
        SCOPED_TRACE(content.toStdString());
        QFile file(cachePath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
        file.close();
        testing::internal::CaptureStderr();
        CWMaskedEmailsCache cache(cachePath());
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(cache.maskedEmails().empty());
        EXPECT_NE(log.find("The masked e-mail cache is damaged"), std::string::npos) << log;
    }

    CWMaskedEmailsCache cache(cachePath());
    cache.addMaskedEmail(QStringLiteral("a1@masked.example.net"), QStringLiteral("a@example.com"));
    cache.addMaskedEmail(QStringLiteral("b1@masked.example.net"), QStringLiteral("b@example.com"));
    cache.addMaskedEmail(QString(), QStringLiteral("c@example.com"));  // ignored
    cache.addMaskedEmail(QStringLiteral("a2@masked.example.net"), QStringLiteral("a@example.com"));
    const std::map<QString, QString> expected{{QStringLiteral("a@example.com"), QStringLiteral("a2@masked.example.net")},
                                              {QStringLiteral("b@example.com"), QStringLiteral("b1@masked.example.net")}};
    EXPECT_EQ(CWMaskedEmailsCache(cachePath()).maskedEmails(), expected);

    // Removing an address that is not cached rewrites the same content.
    QFile::remove(cachePath());
    cache.removeMaskedEmail(QStringLiteral("zz@masked.example.net"));
    EXPECT_EQ(CWMaskedEmailsCache(cachePath()).maskedEmails(), expected);
    cache.removeMaskedEmail(QStringLiteral("b1@masked.example.net"));
    EXPECT_FALSE(CWMaskedEmailsCache(cachePath()).maskedEmailForUser(QStringLiteral("b@example.com")));

    cache.invalidate();
    EXPECT_TRUE(cache.maskedEmails().empty());
    EXPECT_FALSE(QFile::exists(cachePath()));
}
