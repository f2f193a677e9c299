// A locked keyring: runs in a private D-Bus session of its own (tests/support/with-keyring), since it
// locks the session's login keyring and nothing can unlock it again without a prompt.
#include <gtest/gtest.h>

#include <QProcess>

#include "platform/keychain/keychain.h"

using platform::KeychainError;
using platform::SecretServiceKeychain;

namespace {

const std::string kService = "app.quillon.corvane.test";
const std::string kGroup = "app.quillon.corvane.shared";

bool lockDefaultCollection() {
    QProcess lock;
    lock.start("dbus-send", {"--session", "--print-reply", "--dest=org.freedesktop.secrets", "/org/freedesktop/secrets",
                             "org.freedesktop.Secret.Service.Lock", "array:objpath:/org/freedesktop/secrets/aliases/default"});
    if (!lock.waitForFinished(30000) || lock.exitCode() != 0) {
        ADD_FAILURE() << "dbus-send failed: " << lock.readAllStandardError().toStdString();
        return false;
    }
    return true;
}

}  // namespace

TEST(SecretServiceLocked, LockedKeyringIsAnErrorNeverAnEmptyItemOrASilentSuccess) {
    if (qEnvironmentVariableIsEmpty("QUILLON_IN_KEYRING_SESSION")) GTEST_SKIP() << "run through tests/support/with-keyring (ctest does)";
    SecretServiceKeychain keychain;
    ASSERT_TRUE(keychain.write(kService, kGroup, "present", "value"));
    ASSERT_TRUE(lockDefaultCollection());
    keychain.clearCache();

    auto present = keychain.read(kService, kGroup, "present");
    ASSERT_FALSE(present) << "a locked item read as " << (present->has_value() ? "a value" : "absent");
    EXPECT_EQ(present.error().code, KeychainError::Code::locked) << present.error().message;
    EXPECT_FALSE(present.error().message.empty());

    auto absent = keychain.read(kService, kGroup, "absent");
    ASSERT_FALSE(absent);
    EXPECT_EQ(absent.error().code, KeychainError::Code::locked) << absent.error().message;

    auto write = keychain.write(kService, kGroup, "new", "value");
    ASSERT_FALSE(write);
    EXPECT_EQ(write.error().code, KeychainError::Code::locked) << write.error().message;

    auto overwrite = keychain.write(kService, kGroup, "present", "other");
    ASSERT_FALSE(overwrite);
    EXPECT_EQ(overwrite.error().code, KeychainError::Code::locked);

    auto removal = keychain.remove(kService, kGroup, "present");
    ASSERT_FALSE(removal);
    EXPECT_EQ(removal.error().code, KeychainError::Code::locked) << removal.error().message;

    // A failed write or removal leaves nothing stale in the cache: still an error, not a value.
    auto again = keychain.read(kService, kGroup, "present");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().code, KeychainError::Code::locked);
}
