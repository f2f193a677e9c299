// Runs against a real Secret Service: ctest starts this program through tests/support/with-keyring
// (a private D-Bus session with an unlocked gnome-keyring). Run alone, it skips rather than touch
// the user's own keyring.
#include <gtest/gtest.h>

#include <QProcess>
#include <QRegularExpression>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/keychain/keychain.h"
#include "tests/support/keychain_names.h"

using platform::Keychain;
using platform::KeychainError;
using platform::SecretServiceKeychain;
using testing_support::kKeychainTestGroup;
using testing_support::kKeychainTestService;

namespace {

// Gives each test a keychain client, plus helpers that look at the same items through a separate
// program. The keyring outlives the fixture, so the tests use account names of their own and clear
// away what they stored.
class SecretServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A variable that is set but empty counts as unset. Skipping in SetUp() also keeps the
        // test body from running.
        if (qEnvironmentVariableIsEmpty("QUILLON_IN_KEYRING_SESSION"))
            GTEST_SKIP() << "run through tests/support/with-keyring (ctest does)";
    }

    // Folds two levels into one: the outer result tells whether the call worked, the inner
    // optional whether the item exists. A failed call also comes back as nullopt, but it has been
    // recorded as a test failure by then, so it cannot pass for an absent item.
    std::optional<QByteArray> readFresh(const std::string& service, const std::string& group, const std::string& account) {
        auto result = keychain_.read(service, group, account);
        EXPECT_TRUE(result) << (result ? "" : result.error().message);
        return result ? *result : std::nullopt;
    }

    // Returns the non-empty lines the tool printed, so a lookup that finds nothing gives an empty
    // list.
    static QStringList secretTool(const QStringList& args, const QByteArray& input = {}) {
        QProcess tool;
        tool.start("secret-tool", args);
        if (!input.isEmpty()) {
            tool.write(input);
            // Without the end of input the tool would go on waiting for the rest of the secret.
            tool.closeWriteChannel();
        }
        // Also false when the program could not be started, so a missing secret-tool fails the
        // test here.
        EXPECT_TRUE(tool.waitForFinished(30000));
        return QString::fromUtf8(tool.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    }

    // Names and values alternate, as secret-tool expects them. The names have to be the ones the
    // keychain stores, or the tool would address a different item.
    static QStringList attributesOf(const std::string& account) {
        return {"service",     QString::fromStdString(kKeychainTestService),
                "accessGroup", QString::fromStdString(kKeychainTestGroup),
                "account",     QString::fromStdString(account)};
    }

    SecretServiceKeychain keychain_;
};

// Each byte value once, from 255 down to 0. The first byte is not valid UTF-8 and the last is a
// nul, so treating the value as text would damage or shorten it.
QByteArray allBytes() {
    QByteArray bytes;
    for (int i = 255; i >= 0; --i) bytes.append(char(i));
    return bytes;
}

}  // namespace

TEST_F(SecretServiceTest, StoresReadsAndRemoves) {
    // Checked before the write, so that an item left by an earlier run cannot make the test pass.
    EXPECT_EQ(readFresh(kKeychainTestService, kKeychainTestGroup, "basic"), std::nullopt);
    ASSERT_TRUE(keychain_.write(kKeychainTestService, kKeychainTestGroup, "basic", "secret value"));
    EXPECT_EQ(readFresh(kKeychainTestService, kKeychainTestGroup, "basic"), QByteArray("secret value"));
    ASSERT_TRUE(keychain_.remove(kKeychainTestService, kKeychainTestGroup, "basic"));
    EXPECT_EQ(readFresh(kKeychainTestService, kKeychainTestGroup, "basic"), std::nullopt);
}

TEST_F(SecretServiceTest, ItemsDifferingInOneAttributeAreDistinct) {
    ASSERT_TRUE(keychain_.write(kKeychainTestService, kKeychainTestGroup, "acct", "base"));
    // This and the next two writes each change one attribute of the base item, so ignoring any of
    // the three would make two of them collide.
    ASSERT_TRUE(keychain_.write(kKeychainTestService + ".other", kKeychainTestGroup, "acct", "other service"));
    ASSERT_TRUE(keychain_.write(kKeychainTestService, kKeychainTestGroup + ".other", "acct", "other group"));
    ASSERT_TRUE(keychain_.write(kKeychainTestService, kKeychainTestGroup, "acct.other", "other account"));
    EXPECT_EQ(readFresh(kKeychainTestService, kKeychainTestGroup, "acct"), QByteArray("base"));
    EXPECT_EQ(readFresh(kKeychainTestService + ".other", kKeychainTestGroup, "acct"), QByteArray("other service"));
    EXPECT_EQ(readFresh(kKeychainTestService, kKeychainTestGroup + ".other", "acct"), QByteArray("other group"));
    EXPECT_EQ(readFresh(kKeychainTestService, kKeychainTestGroup, "acct.other"), QByteArray("other account"));

    // The removal has to match on all three attributes; a looser match would take one of the
    // neighbours along.
    ASSERT_TRUE(keychain_.remove(kKeychainTestService, kKeychainTestGroup, "acct"));
    EXPECT_EQ(readFresh(kKeychainTestService, kKeychainTestGroup, "acct"), std::nullopt);
    EXPECT_EQ(readFresh(kKeychainTestService + ".other", kKeychainTestGroup, "acct"), QByteArray("other service"));
    EXPECT_EQ(readFresh(kKeychainTestService, kKeychainTestGroup + ".other", "acct"), QByteArray("other group"));
    EXPECT_EQ(readFresh(kKeychainTestService, kKeychainTestGroup, "acct.other"), QByteArray("other account"));
    // Clears away the three that are left. The accounts are spelled as std::string so that the
    // tuples share one type, which a braced list in a for loop needs.
    for (auto [s, g, a] : {std::tuple{kKeychainTestService + ".other", kKeychainTestGroup, std::string("acct")},
                           std::tuple{kKeychainTestService, kKeychainTestGroup + ".other", std::string("acct")},
                           std::tuple{kKeychainTestService, kKeychainTestGroup, std::string("acct.other")}})
        ASSERT_TRUE(keychain_.remove(s, g, a));
}

TEST_F(SecretServiceTest, BinaryBytesRoundTrip) {
    ASSERT_TRUE(keychain_.write(kKeychainTestService, kKeychainTestGroup, "binary", allBytes()));
    EXPECT_EQ(readFresh(kKeychainTestService, kKeychainTestGroup, "binary"), allBytes());
    ASSERT_TRUE(keychain_.write(kKeychainTestService, kKeychainTestGroup, "json", R"({"masterPublicKey":[1,2,3]})"));
    EXPECT_EQ(readFresh(kKeychainTestService, kKeychainTestGroup, "json"), QByteArray(R"({"masterPublicKey":[1,2,3]})"));
    ASSERT_TRUE(keychain_.remove(kKeychainTestService, kKeychainTestGroup, "binary"));
    ASSERT_TRUE(keychain_.remove(kKeychainTestService, kKeychainTestGroup, "json"));
}

TEST_F(SecretServiceTest, WritingAgainReplacesTheOneItem) {
    ASSERT_TRUE(keychain_.write(kKeychainTestService, kKeychainTestGroup, "replace", "first"));
    ASSERT_TRUE(keychain_.write(kKeychainTestService, kKeychainTestGroup, "replace", "second"));
    EXPECT_EQ(readFresh(kKeychainTestService, kKeychainTestGroup, "replace"), QByteArray("second"));
    // A read returns a single value and would not reveal a second item, so the items are counted
    // from outside, with --all to list more than the first match.
    const QStringList found = secretTool({"search", "--all", "service", QString::fromStdString(kKeychainTestService), "accessGroup",
                                          QString::fromStdString(kKeychainTestGroup), "account", "replace"});
    // The tool heads each item it finds with its object path in brackets, so the lines starting
    // with [/ give the number of items.
    EXPECT_EQ(found.filter(QRegularExpression("^\\[/")).size(), 1) << found.join('\n').toStdString();
    // The test that stores an item through secret-tool names this same schema, so the two have to
    // change together.
    EXPECT_TRUE(found.contains("schema = app.quillon.corvane.Password")) << found.join('\n').toStdString();
    ASSERT_TRUE(keychain_.remove(kKeychainTestService, kKeychainTestGroup, "replace"));
}

TEST_F(SecretServiceTest, ItemsAreVisibleToOtherSecretServiceClients) {
    ASSERT_TRUE(keychain_.write(kKeychainTestService, kKeychainTestGroup, "interop", "seen by secret-tool"));
    EXPECT_EQ(secretTool({"lookup", "service", QString::fromStdString(kKeychainTestService), "accessGroup",
                          QString::fromStdString(kKeychainTestGroup), "account", "interop"}),
              QStringList{"seen by secret-tool"});
    ASSERT_TRUE(keychain_.remove(kKeychainTestService, kKeychainTestGroup, "interop"));
    // Looked up from outside once more, to show that the item has left the service and not just
    // this client's view.
    EXPECT_TRUE(secretTool({"lookup", "service", QString::fromStdString(kKeychainTestService), "accessGroup",
                            QString::fromStdString(kKeychainTestGroup), "account", "interop"})
                    .isEmpty());
}

TEST_F(SecretServiceTest, RemovingAnAbsentItemSucceeds) {
    // Removing states an end result, not an action: callers need not check first, and a repeat is
    // no error either.
    EXPECT_TRUE(keychain_.remove(kKeychainTestService, kKeychainTestGroup, "never-written"));
    EXPECT_TRUE(keychain_.remove(kKeychainTestService, kKeychainTestGroup, "never-written"));
    EXPECT_EQ(readFresh(kKeychainTestService, kKeychainTestGroup, "never-written"), std::nullopt);
}

TEST_F(SecretServiceTest, EmptyValueIsPresentNotAbsent) {
    ASSERT_TRUE(keychain_.write(kKeychainTestService, kKeychainTestGroup, "empty", QByteArray()));
    auto value = readFresh(kKeychainTestService, kKeychainTestGroup, "empty");
    // Presence is checked apart from content, since an absent item and an empty value would look
    // alike once reduced to bytes.
    ASSERT_TRUE(value.has_value());
    EXPECT_TRUE(value->isEmpty());
    ASSERT_TRUE(keychain_.remove(kKeychainTestService, kKeychainTestGroup, "empty"));
}

// Nothing of an item stays in this process: what other clients do to it is seen by the next read,
// from this instance and from any other.
TEST_F(SecretServiceTest, ChangesByOtherClientsAreSeenByTheNextRead) {
    // A second instance reads the same item after each step, so a value remembered by either one
    // would show.
    SecretServiceKeychain other;
    ASSERT_TRUE(keychain_.write(kKeychainTestService, kKeychainTestGroup, "elsewhere", "ours"));
    EXPECT_EQ(readFresh(kKeychainTestService, kKeychainTestGroup, "elsewhere"), QByteArray("ours"));
    // The arrow opens the result of the call, and value_or() then turns an absent item into an
    // empty value, which fails the comparison instead of being dereferenced.
    EXPECT_EQ(other.read(kKeychainTestService, kKeychainTestGroup, "elsewhere")->value_or(""), "ours");

    // Another process replaces the item's secret, then deletes the item.
    secretTool(QStringList{"store", "--label=replaced elsewhere", "xdg:schema", "app.quillon.corvane.Password"} + attributesOf("elsewhere"),
               "theirs");
    EXPECT_EQ(readFresh(kKeychainTestService, kKeychainTestGroup, "elsewhere"), QByteArray("theirs"));
    EXPECT_EQ(other.read(kKeychainTestService, kKeychainTestGroup, "elsewhere")->value_or(""), "theirs");

    // This deletes the item, so the test needs no removal of its own at the end.
    secretTool(QStringList{"clear"} + attributesOf("elsewhere"));
    EXPECT_EQ(readFresh(kKeychainTestService, kKeychainTestGroup, "elsewhere"), std::nullopt);
    // Kept whole, so that a call that worked and an item that is absent can be checked one after
    // the other.
    auto fromOther = other.read(kKeychainTestService, kKeychainTestGroup, "elsewhere");
    ASSERT_TRUE(fromOther);
    EXPECT_FALSE(fromOther->has_value());
}

TEST_F(SecretServiceTest, SharedKeychainUsesTheSecretService) {
    // Takes away an instance that was set before, so that shared() has to come up with its
    // default.
    Keychain::setShared(nullptr);
    auto shared = Keychain::shared();
    ASSERT_TRUE(shared->write(kKeychainTestService, kKeychainTestGroup, "via-shared", "v"));
    // Read through the fixture's own client, which finds the item only if the shared one wrote to
    // the same service.
    EXPECT_EQ(readFresh(kKeychainTestService, kKeychainTestGroup, "via-shared"), QByteArray("v"));
    ASSERT_TRUE(shared->remove(kKeychainTestService, kKeychainTestGroup, "via-shared"));
}

TEST_F(SecretServiceTest, CallsFromManyThreads) {
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    std::mutex mutex;
    std::string firstFailure;
    // Counts each failure but keeps only the first message. The mutex guards the string, which
    // several threads may want to set.
    auto fail = [&](const std::string& what) {
        std::lock_guard lock(mutex);
        if (wrong++ == 0) firstFailure = what;
    };
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&, t] {
            // Each thread has its own client and its own account, so a wrong value can only come
            // from calls disturbing each other, not from threads overwriting one another's item.
            SecretServiceKeychain keychain;
            for (int i = 0; i < 8; ++i) {
                const std::string account = "thread" + std::to_string(t);
                // Unique for each thread and round, since i stays below 100: thread 3 writes 305
                // in round 5. A value from another thread or an earlier round is therefore
                // recognised.
                const QByteArray value = QByteArray::number(t * 100 + i);
                if (auto written = keychain.write(kKeychainTestService, kKeychainTestGroup, account, value); !written) {
                    fail("write: " + written.error().message);
                }
                auto read = keychain.read(kKeychainTestService, kKeychainTestGroup, account);
                if (!read) {
                    fail("read: " + read.error().message);
                } else if (read->value_or("") != value) {
                    // Also reached when the item is absent, because value_or() then gives an empty
                    // value and none of the written ones is empty.
                    fail("read an old value");
                }
            }
            if (auto removed = keychain.remove(kKeychainTestService, kKeychainTestGroup, "thread" + std::to_string(t)); !removed) {
                fail("remove: " + removed.error().message);
            }
        });
    }
    // Once all are joined, the message can be read without the mutex.
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0) << "first: " << firstFailure;
}

// A read racing with the removal of the same item answers "absent" or the value, never an error
// (the item can vanish between the keyring search and loading its secret).
TEST_F(SecretServiceTest, ReadRacingARemovalIsAbsentNotAFailure) {
    const std::string account = "racing";
    std::atomic<bool> done{false};
    std::atomic<int> failedReads{0};
    std::string firstFailure;
    std::thread reader([&] {
        // A client of its own, so the race is between two clients of the service and not inside
        // one.
        SecretServiceKeychain keychain;
        while (!done) {
            auto read = keychain.read(kKeychainTestService, kKeychainTestGroup, account);
            // Only a failed call counts; an absent item is a good answer here. The old count is 0
            // just once, so the first message is kept, and the main thread reads it after the
            // join.
            if (!read && failedReads++ == 0) firstFailure = read.error().message;
        }
    });
    // A failed write or removal ends the loop, not the test: the reader is joined on every path.
    std::string writerFailure;
    // Each round makes the item appear and vanish again while the reader keeps asking for it.
    for (int i = 0; i < 60 && writerFailure.empty(); ++i) {
        if (auto written = keychain_.write(kKeychainTestService, kKeychainTestGroup, account, QByteArray::number(i)); !written) {
            writerFailure = "write: " + written.error().message;
        } else if (auto removed = keychain_.remove(kKeychainTestService, kKeychainTestGroup, account); !removed) {
            writerFailure = "remove: " + removed.error().message;
        }
    }
    // Has to come before the join, because the reader loops until it sees this flag.
    done = true;
    reader.join();
    EXPECT_EQ(writerFailure, "");
    EXPECT_EQ(failedReads.load(), 0) << firstFailure;
}

// Two removals of the same item at once both succeed: the item that one of them deletes between
// the other's search and its deletion is absent, which is all a removal asks for.
TEST_F(SecretServiceTest, RemovalsRacingEachOtherBothSucceed) {
    const std::string account = "racing-removals";
    std::string failure;
    for (int i = 0; i < 40 && failure.empty(); ++i) {
        // Writes the item anew in each round, so that both removals have something to compete for.
        if (auto written = keychain_.write(kKeychainTestService, kKeychainTestGroup, account, QByteArray::number(i)); !written) {
            failure = "write: " + written.error().message;
            // Leaves before the second thread exists, so there is nothing to join on this path.
            break;
        }
        std::string otherFailure;
        // Started before this thread's own removal so that the two can overlap; which of them
        // deletes the item may differ from round to round.
        std::thread other([&] {
            SecretServiceKeychain keychain;
            if (auto removed = keychain.remove(kKeychainTestService, kKeychainTestGroup, account); !removed) {
                otherFailure = removed.error().message;
            }
        });
        auto removed = keychain_.remove(kKeychainTestService, kKeychainTestGroup, account);
        // Joined before either outcome is examined: otherFailure belongs to the other thread until
        // then, and a thread destroyed without a join would end the program.
        other.join();
        if (!removed) failure = "remove: " + removed.error().message;
        else if (!otherFailure.empty()) failure = "remove: " + otherFailure;
    }
    EXPECT_EQ(failure, "");
    // Two successful answers are not enough; the item also has to be gone after the last round.
    EXPECT_EQ(readFresh(kKeychainTestService, kKeychainTestGroup, account), std::nullopt);
}
