// A locked keyring: runs in a private D-Bus session of its own (tests/support/with-keyring), since it
// locks the session's login keyring, and that session has no prompter (no display) that could
// unlock it again.
#include <gtest/gtest.h>

#include <QProcess>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>

#include "platform/keychain/keychain.h"
#include "tests/support/keychain_names.h"

using platform::KeychainError;
using platform::SecretServiceKeychain;
using testing_support::kKeychainTestGroup;
using testing_support::kKeychainTestService;

namespace {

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

// What one keychain call gave: "ok", "ok present", "ok absent", or the error.
struct Answer {
    bool ok = false;
    bool present = false;
    KeychainError error;
};

template <typename R>
Answer answerOf(const R& result) {
    Answer answer;
    answer.ok = static_cast<bool>(result);
    if (!answer.ok) answer.error = result.error();
    return answer;
}

Answer answerOf(const platform::Expected<std::optional<QByteArray>, KeychainError>& result) {
    Answer answer;
    answer.ok = static_cast<bool>(result);
    if (answer.ok) answer.present = result->has_value();
    else answer.error = result.error();
    return answer;
}

using Call = std::function<Answer(SecretServiceKeychain&)>;

// Runs the call on a worker thread and waits for it with a generous bound: a locked keyring must
// answer, never leave the caller waiting for a prompt nobody can see. A call that does not answer
// in time is left running on its detached thread, and the test fails.
std::optional<Answer> onWorker(const std::shared_ptr<SecretServiceKeychain>& keychain, const Call& call) {
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    std::thread([keychain, call, promise] { promise->set_value(call(*keychain)); }).detach();
    if (future.wait_for(std::chrono::seconds(90)) != std::future_status::ready) return std::nullopt;
    return future.get();
}

const std::vector<std::pair<const char*, Call>>& calls() {
    static const std::vector<std::pair<const char*, Call>> list = {
        {"read of a present item", [](SecretServiceKeychain& k) {
             return answerOf(k.read(kKeychainTestService, kKeychainTestGroup, "present"));
         }},
        {"read of an absent item", [](SecretServiceKeychain& k) {
             return answerOf(k.read(kKeychainTestService, kKeychainTestGroup, "absent"));
         }},
        {"write of a new item", [](SecretServiceKeychain& k) {
             return answerOf(k.write(kKeychainTestService, kKeychainTestGroup, "new", "value"));
         }},
        {"write over a present item", [](SecretServiceKeychain& k) {
             return answerOf(k.write(kKeychainTestService, kKeychainTestGroup, "present", "other"));
         }},
        {"removal of a present item", [](SecretServiceKeychain& k) {
             return answerOf(k.remove(kKeychainTestService, kKeychainTestGroup, "present"));
         }},
        {"removal of an absent item", [](SecretServiceKeychain& k) {
             return answerOf(k.remove(kKeychainTestService, kKeychainTestGroup, "absent"));
         }},
    };
    return list;
}

}  // namespace

TEST(SecretServiceLocked, WorkersAskForAnUnlockAndTheMainThreadNeverWaits) {
    if (qEnvironmentVariableIsEmpty("QUILLON_IN_KEYRING_SESSION")) GTEST_SKIP() << "run through tests/support/with-keyring (ctest does)";
    auto keychain = std::make_shared<SecretServiceKeychain>();

    // Unlocked, every call works from a worker as from the main thread.
    ASSERT_TRUE(keychain->write(kKeychainTestService, kKeychainTestGroup, "present", "value"));
    for (const auto& [name, call] : calls()) {
        SCOPED_TRACE(name);
        auto answer = onWorker(keychain, call);
        ASSERT_TRUE(answer) << "no answer from an unlocked keyring";
        EXPECT_TRUE(answer->ok) << answer->error.message;
    }
    ASSERT_TRUE(keychain->write(kKeychainTestService, kKeychainTestGroup, "present", "value"));
    ASSERT_TRUE(keychain->remove(kKeychainTestService, kKeychainTestGroup, "new"));
    auto before = keychain->read(kKeychainTestService, kKeychainTestGroup, "present");
    ASSERT_TRUE(before && before->has_value());

    ASSERT_TRUE(lockDefaultCollection());

    // A worker asks the service to unlock; with no prompter the service cannot show its prompt, so
    // the answer is a refused or dismissed unlock, at once: never a value read before the lock, an
    // empty item, a silent success or a wait.
    for (const auto& [name, call] : calls()) {
        SCOPED_TRACE(name);
        auto answer = onWorker(keychain, call);
        ASSERT_TRUE(answer) << "the locked keyring left the worker waiting";
        ASSERT_FALSE(answer->ok) << "a locked keyring answered " << (answer->present ? "a value" : "success or absent");
        EXPECT_TRUE(answer->error.code == KeychainError::Code::refused || answer->error.code == KeychainError::Code::dismissed)
            << static_cast<int>(answer->error.code) << ": " << answer->error.message;
        EXPECT_FALSE(answer->error.message.empty());
    }

    // The main thread never prompts: the same calls fail as `locked` without asking the user.
    for (const auto& [name, call] : calls()) {
        SCOPED_TRACE(name);
        Answer answer = call(*keychain);
        ASSERT_FALSE(answer.ok);
        EXPECT_EQ(answer.error.code, KeychainError::Code::locked) << answer.error.message;
        EXPECT_FALSE(answer.error.message.empty());
    }
}
