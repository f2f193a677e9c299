/*
 * Checks defaults kept per user: a user's values sit together in one dictionary in the shared
 * store, under the user's name. Setting the current user selects the dictionary that later reads
 * and writes go to; without a user, reads find nothing and writes are dropped. The tests also look
 * at the raw store, to see where values land and what remains after a switch. The last test writes
 * from several threads and from inside a store notification.
 */
#include <gtest/gtest.h>


#include <atomic>
#include <thread>
#include <vector>

#include "app/services/privacy_user_defaults.h"
#include "platform/defaults/user_defaults.h"
#include "tests/app/support/scoped_settings.h"

using app::CWPrivacyUserDefaults;
using app_testing::ScopedSettings;

TEST(PrivacyUserDefaults, NothingIsReadOrWrittenWithoutACurrentUser) {
    ScopedSettings scoped;
    CWPrivacyUserDefaults defaults(scoped.store());
    ASSERT_TRUE(scoped.store().setValue("FirstSignUpDate", 1));
    // Taken after the top-level value is stored. Comparing the whole store with it later shows
    // that neither setter wrote anything, under whatever key.
    const QVariantMap before = scoped.store().dictionaryRepresentation();

    EXPECT_EQ(defaults.currentPrivacyUser(), std::nullopt);
    EXPECT_FALSE(defaults.objectForKey("FirstSignUpDate").isValid()) << "top-level keys are not per-user values";
    defaults.setObject(5, "key");
    defaults.setAddNewEmailNotificationCompleted(true);
    EXPECT_FALSE(defaults.addNewEmailNotificationCompleted());
    EXPECT_EQ(scoped.store().dictionaryRepresentation(), before);

    defaults.setCurrentPrivacyUser(QString());
    EXPECT_EQ(defaults.currentPrivacyUser(), std::nullopt) << "an empty name is no user";
}

// Each user sees only their own dictionary, stored under the user name as given; switching or
// clearing the user deletes nothing.
TEST(PrivacyUserDefaults, DictionariesAreIsolatedByUserName) {
    ScopedSettings scoped;
    CWPrivacyUserDefaults defaults(scoped.store());
    const QDateTime signUp(QDate(2024, 2, 1), QTime(8, 0), Qt::UTC);

    defaults.setCurrentPrivacyUser(QStringLiteral("alice@example.com"));
    EXPECT_EQ(defaults.firstSignUpDate(), std::nullopt);
    EXPECT_FALSE(defaults.addNewEmailNotificationCompleted());
    defaults.setFirstSignUpDate(signUp);
    defaults.setAddNewEmailNotificationCompleted(true);
    defaults.setObject(QVariantMap{{"GetLoginCredentials", true}}, "CWHandledExtensionCommands");
    // Comparing the whole dictionary also fixes the key names that the typed setters use and shows
    // that a value may itself be a dictionary.
    EXPECT_EQ(scoped.store().value("alice@example.com"),
              QVariant(QVariantMap{{"FirstSignUpDate", signUp},
                                   {"AddNewEmailNotificationCompleted", true},
                                   {"CWHandledExtensionCommands", QVariantMap{{"GetLoginCredentials", true}}}}));

    EXPECT_TRUE(scoped.fileContents().contains("alice@example.com")) << "on disk when the setter returns";

    defaults.setCurrentPrivacyUser(QStringLiteral("bob"));
    EXPECT_EQ(defaults.firstSignUpDate(), std::nullopt);
    EXPECT_FALSE(defaults.addNewEmailNotificationCompleted());
    // Alice has no such key, so finding it after switching back to her would mean that the
    // dictionaries are mixed.
    defaults.setObject(1, "LastAutomaticRescanAttemptDate");

    // Clearing the user only hides the values: both dictionaries are still in the store.
    defaults.setCurrentPrivacyUser(std::nullopt);
    EXPECT_FALSE(defaults.objectForKey("LastAutomaticRescanAttemptDate").isValid());
    EXPECT_TRUE(scoped.store().contains("alice@example.com"));
    EXPECT_TRUE(scoped.store().contains("bob"));

    defaults.setCurrentPrivacyUser(QStringLiteral("alice@example.com"));
    EXPECT_EQ(defaults.firstSignUpDate(), signUp);
    EXPECT_TRUE(defaults.addNewEmailNotificationCompleted());
    EXPECT_FALSE(defaults.objectForKey("LastAutomaticRescanAttemptDate").isValid());
}

TEST(PrivacyUserDefaults, WritingNothingRemovesOnlyThatKey) {
    ScopedSettings scoped;
    CWPrivacyUserDefaults defaults(scoped.store());
    defaults.setCurrentPrivacyUser(QStringLiteral("carol"));
    defaults.setObject(1, "a");
    defaults.setObject(2, "b");
    // An invalid value removes its key: a = 1 and b = 2 become just b = 2. Clearing the date,
    // which was never set, leaves no empty entry behind either.
    defaults.setObject(QVariant(), "a");
    defaults.setFirstSignUpDate(std::nullopt);
    EXPECT_EQ(scoped.store().value("carol"), QVariant(QVariantMap{{"b", 2}}));
    EXPECT_FALSE(defaults.objectForKey("").isValid());
}

TEST(PrivacyUserDefaults, AValueOfAnotherKindUnderTheUserNameIsReplaced) {
    ScopedSettings scoped;
    CWPrivacyUserDefaults defaults(scoped.store());
    // A text stands where the user's dictionary belongs. Reads treat it as empty, and the first
    // write replaces it with a dictionary holding only the new key.
    ASSERT_TRUE(scoped.store().setValue("dave", "not a dictionary"));
    defaults.setCurrentPrivacyUser(QStringLiteral("dave"));
    EXPECT_FALSE(defaults.objectForKey("a").isValid());
    defaults.setObject("x", "AddNewEmailNotificationCompleted");
    EXPECT_FALSE(defaults.addNewEmailNotificationCompleted()) << "a text other than a true word reads as false";
    EXPECT_EQ(scoped.store().value("dave"), QVariant(QVariantMap{{"AddNewEmailNotificationCompleted", "x"}}));
}

// Writers on several threads, and an observer of the user's dictionary that writes from inside
// the store's notification, lose no change and do not deadlock.
TEST(PrivacyUserDefaults, ConcurrentWritesLoseNothing) {
    ScopedSettings scoped;
    CWPrivacyUserDefaults defaults(scoped.store());
    defaults.setCurrentPrivacyUser(QStringLiteral("erin"));

    // Atomic because the observer can run on any of the writer threads.
    std::atomic<int> echoes{0};
    auto token = scoped.store().observe("erin", [&](const platform::UserDefaults::Change& change) {
        // A local copy, so the writes made in the loop do not change the map being walked.
        const QVariantMap written = change.newValue.toMap();
        for (auto it = written.begin(); it != written.end(); ++it) {
            // Echo keys start with "echo-" and are skipped; otherwise each would get an echo of
            // its own, without end.
            if (!it.key().startsWith("t")) continue;
            const QString echo = "echo-" + it.key();
            // Reads through the per-user store, which already sees writes queued behind this one.
            if (defaults.objectForKey(echo).isValid()) continue;
            // Writes to the dictionary whose change is being reported, which brings a further
            // notification. For t0-0 the handler adds echo-t0-0; the next notification finds that
            // echo and moves on.
            defaults.setObject(true, echo);
            EXPECT_TRUE(defaults.objectForKey(echo).toBool()) << "a queued write is already visible";
            ++echoes;
        }
    });

    constexpr int kThreads = 4;
    constexpr int kKeysEach = 25;
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop goes on changing it while the threads run.
        writers.emplace_back([&defaults, t] {
            for (int i = 0; i < kKeysEach; ++i) {
                // Thread number and index make the key unique: t = 3 and i = 7 give "t3-7", so no
                // two writers share a key.
                const QString key = QStringLiteral("t%1-%2").arg(t).arg(i);
                defaults.setObject(i, key);
                EXPECT_EQ(defaults.objectForKey(key), QVariant(i)) << "a thread reads its own write";
            }
        });
    }
    // All writers must have finished before the observer is dropped and the result is read.
    for (auto& writer : writers) writer.join();
    token.reset();

    const QVariantMap stored = scoped.store().value("erin").toMap();
    int written = 0;
    for (int t = 0; t < kThreads; ++t) {
        for (int i = 0; i < kKeysEach; ++i) {
            const QString key = QStringLiteral("t%1-%2").arg(t).arg(i);
            EXPECT_EQ(stored.value(key), QVariant(i)) << key.toStdString();
            // Counts the echoes only; the keys written by the threads are checked by the line
            // before.
            written += stored.contains("echo-" + key) ? 1 : 0;
        }
    }
    EXPECT_EQ(written, kThreads * kKeysEach) << "every write made inside an observer is stored";
    // 4 threads with 25 keys each make 100 echoes. The same number in the store and in the counter
    // shows that no echo was lost or written twice.
    EXPECT_EQ(echoes.load(), kThreads * kKeysEach);
}
