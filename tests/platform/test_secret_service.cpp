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

using platform::Keychain;
using platform::KeychainError;
using platform::SecretServiceKeychain;

namespace {

const std::string kService = "app.quillon.corvane.test";
const std::string kGroup = "app.quillon.corvane.shared";

class SecretServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("QUILLON_IN_KEYRING_SESSION"))
            GTEST_SKIP() << "run through tests/support/with-keyring (ctest does)";
    }

    std::optional<QByteArray> readFresh(const std::string& service, const std::string& group, const std::string& account) {
        auto result = keychain_.read(service, group, account);
        EXPECT_TRUE(result) << (result ? "" : result.error().message);
        return result ? *result : std::nullopt;
    }

    static QStringList secretTool(const QStringList& args, const QByteArray& input = {}) {
        QProcess tool;
        tool.start("secret-tool", args);
        if (!input.isEmpty()) {
            tool.write(input);
            tool.closeWriteChannel();
        }
        EXPECT_TRUE(tool.waitForFinished(30000));
        return QString::fromUtf8(tool.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    }

    static QStringList attributesOf(const std::string& account) {
        return {"service", QString::fromStdString(kService), "accessGroup", QString::fromStdString(kGroup), "account",
                QString::fromStdString(account)};
    }

    SecretServiceKeychain keychain_;
};

QByteArray allBytes() {
    QByteArray bytes;
    for (int i = 255; i >= 0; --i) bytes.append(char(i));
    return bytes;
}

}  // namespace

TEST_F(SecretServiceTest, StoresReadsAndRemoves) {
    EXPECT_EQ(readFresh(kService, kGroup, "basic"), std::nullopt);
    ASSERT_TRUE(keychain_.write(kService, kGroup, "basic", "secret value"));
    EXPECT_EQ(readFresh(kService, kGroup, "basic"), QByteArray("secret value"));
    ASSERT_TRUE(keychain_.remove(kService, kGroup, "basic"));
    EXPECT_EQ(readFresh(kService, kGroup, "basic"), std::nullopt);
}

TEST_F(SecretServiceTest, ItemsDifferingInOneAttributeAreDistinct) {
    ASSERT_TRUE(keychain_.write(kService, kGroup, "acct", "base"));
    ASSERT_TRUE(keychain_.write(kService + ".other", kGroup, "acct", "other service"));
    ASSERT_TRUE(keychain_.write(kService, kGroup + ".other", "acct", "other group"));
    ASSERT_TRUE(keychain_.write(kService, kGroup, "acct.other", "other account"));
    EXPECT_EQ(readFresh(kService, kGroup, "acct"), QByteArray("base"));
    EXPECT_EQ(readFresh(kService + ".other", kGroup, "acct"), QByteArray("other service"));
    EXPECT_EQ(readFresh(kService, kGroup + ".other", "acct"), QByteArray("other group"));
    EXPECT_EQ(readFresh(kService, kGroup, "acct.other"), QByteArray("other account"));

    ASSERT_TRUE(keychain_.remove(kService, kGroup, "acct"));
    EXPECT_EQ(readFresh(kService, kGroup, "acct"), std::nullopt);
    EXPECT_EQ(readFresh(kService + ".other", kGroup, "acct"), QByteArray("other service"));
    EXPECT_EQ(readFresh(kService, kGroup + ".other", "acct"), QByteArray("other group"));
    EXPECT_EQ(readFresh(kService, kGroup, "acct.other"), QByteArray("other account"));
    for (auto [s, g, a] : {std::tuple{kService + ".other", kGroup, std::string("acct")}, std::tuple{kService, kGroup + ".other", std::string("acct")},
                           std::tuple{kService, kGroup, std::string("acct.other")}})
        ASSERT_TRUE(keychain_.remove(s, g, a));
}

TEST_F(SecretServiceTest, BinaryBytesRoundTrip) {
    ASSERT_TRUE(keychain_.write(kService, kGroup, "binary", allBytes()));
    EXPECT_EQ(readFresh(kService, kGroup, "binary"), allBytes());
    ASSERT_TRUE(keychain_.write(kService, kGroup, "json", R"({"masterPublicKey":[1,2,3]})"));
    EXPECT_EQ(readFresh(kService, kGroup, "json"), QByteArray(R"({"masterPublicKey":[1,2,3]})"));
    ASSERT_TRUE(keychain_.remove(kService, kGroup, "binary"));
    ASSERT_TRUE(keychain_.remove(kService, kGroup, "json"));
}

TEST_F(SecretServiceTest, WritingAgainReplacesTheOneItem) {
    ASSERT_TRUE(keychain_.write(kService, kGroup, "replace", "first"));
    ASSERT_TRUE(keychain_.write(kService, kGroup, "replace", "second"));
    EXPECT_EQ(readFresh(kService, kGroup, "replace"), QByteArray("second"));
    const QStringList found = secretTool({"search", "--all", "service", QString::fromStdString(kService), "accessGroup",
                                          QString::fromStdString(kGroup), "account", "replace"});
    EXPECT_EQ(found.filter(QRegularExpression("^\\[/")).size(), 1) << found.join('\n').toStdString();
    EXPECT_TRUE(found.contains("schema = app.quillon.corvane.Password")) << found.join('\n').toStdString();
    ASSERT_TRUE(keychain_.remove(kService, kGroup, "replace"));
}

TEST_F(SecretServiceTest, ItemsAreVisibleToOtherSecretServiceClients) {
    ASSERT_TRUE(keychain_.write(kService, kGroup, "interop", "seen by secret-tool"));
    EXPECT_EQ(secretTool({"lookup", "service", QString::fromStdString(kService), "accessGroup", QString::fromStdString(kGroup),
                          "account", "interop"}),
              QStringList{"seen by secret-tool"});
    ASSERT_TRUE(keychain_.remove(kService, kGroup, "interop"));
    EXPECT_TRUE(secretTool({"lookup", "service", QString::fromStdString(kService), "accessGroup", QString::fromStdString(kGroup),
                            "account", "interop"})
                    .isEmpty());
}

TEST_F(SecretServiceTest, RemovingAnAbsentItemSucceeds) {
    EXPECT_TRUE(keychain_.remove(kService, kGroup, "never-written"));
    EXPECT_TRUE(keychain_.remove(kService, kGroup, "never-written"));
    EXPECT_EQ(readFresh(kService, kGroup, "never-written"), std::nullopt);
}

TEST_F(SecretServiceTest, EmptyValueIsPresentNotAbsent) {
    ASSERT_TRUE(keychain_.write(kService, kGroup, "empty", QByteArray()));
    auto value = readFresh(kService, kGroup, "empty");
    ASSERT_TRUE(value.has_value());
    EXPECT_TRUE(value->isEmpty());
    ASSERT_TRUE(keychain_.remove(kService, kGroup, "empty"));
}

// Nothing of an item stays in this process: what other clients do to it is seen by the next read,
// from this instance and from any other.
TEST_F(SecretServiceTest, ChangesByOtherClientsAreSeenByTheNextRead) {
    SecretServiceKeychain other;
    ASSERT_TRUE(keychain_.write(kService, kGroup, "elsewhere", "ours"));
    EXPECT_EQ(readFresh(kService, kGroup, "elsewhere"), QByteArray("ours"));
    EXPECT_EQ(other.read(kService, kGroup, "elsewhere")->value_or(""), "ours");

    // Another process replaces the item's secret, then deletes the item.
    secretTool(QStringList{"store", "--label=replaced elsewhere", "xdg:schema", "app.quillon.corvane.Password"} + attributesOf("elsewhere"),
               "theirs");
    EXPECT_EQ(readFresh(kService, kGroup, "elsewhere"), QByteArray("theirs"));
    EXPECT_EQ(other.read(kService, kGroup, "elsewhere")->value_or(""), "theirs");

    secretTool(QStringList{"clear"} + attributesOf("elsewhere"));
    EXPECT_EQ(readFresh(kService, kGroup, "elsewhere"), std::nullopt);
    auto fromOther = other.read(kService, kGroup, "elsewhere");
    ASSERT_TRUE(fromOther);
    EXPECT_FALSE(fromOther->has_value());
}

TEST_F(SecretServiceTest, SharedKeychainUsesTheSecretService) {
    Keychain::setShared(nullptr);
    auto shared = Keychain::shared();
    ASSERT_TRUE(shared->write(kService, kGroup, "via-shared", "v"));
    EXPECT_EQ(readFresh(kService, kGroup, "via-shared"), QByteArray("v"));
    ASSERT_TRUE(shared->remove(kService, kGroup, "via-shared"));
}

TEST_F(SecretServiceTest, CallsFromManyThreads) {
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    std::mutex mutex;
    std::string firstFailure;
    auto fail = [&](const std::string& what) {
        std::lock_guard lock(mutex);
        if (wrong++ == 0) firstFailure = what;
    };
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&, t] {
            SecretServiceKeychain keychain;
            for (int i = 0; i < 8; ++i) {
                const std::string account = "thread" + std::to_string(t);
                const QByteArray value = QByteArray::number(t * 100 + i);
                if (auto written = keychain.write(kService, kGroup, account, value); !written) fail("write: " + written.error().message);
                auto read = keychain.read(kService, kGroup, account);
                if (!read) {
                    fail("read: " + read.error().message);
                } else if (read->value_or("") != value) {
                    fail("read an old value");
                }
            }
            if (auto removed = keychain.remove(kService, kGroup, "thread" + std::to_string(t)); !removed) {
                fail("remove: " + removed.error().message);
            }
        });
    }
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
        SecretServiceKeychain keychain;
        while (!done) {
            auto read = keychain.read(kService, kGroup, account);
            if (!read && failedReads++ == 0) firstFailure = read.error().message;
        }
    });
    // A failed write or removal ends the loop, not the test: the reader is joined on every path.
    std::string writerFailure;
    for (int i = 0; i < 60 && writerFailure.empty(); ++i) {
        if (auto written = keychain_.write(kService, kGroup, account, QByteArray::number(i)); !written) {
            writerFailure = "write: " + written.error().message;
        } else if (auto removed = keychain_.remove(kService, kGroup, account); !removed) {
            writerFailure = "remove: " + removed.error().message;
        }
    }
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
        if (auto written = keychain_.write(kService, kGroup, account, QByteArray::number(i)); !written) {
            failure = "write: " + written.error().message;
            break;
        }
        std::string otherFailure;
        std::thread other([&] {
            SecretServiceKeychain keychain;
            if (auto removed = keychain.remove(kService, kGroup, account); !removed) otherFailure = removed.error().message;
        });
        auto removed = keychain_.remove(kService, kGroup, account);
        other.join();
        if (!removed) failure = "remove: " + removed.error().message;
        else if (!otherFailure.empty()) failure = "remove: " + otherFailure;
    }
    EXPECT_EQ(failure, "");
    EXPECT_EQ(readFresh(kService, kGroup, account), std::nullopt);
}
