#pragma once

#include <QByteArray>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>

#include "platform/core/expected.h"

namespace platform {

struct KeychainError {
    enum class Code {
        unavailable,  // no Secret Service on the session bus
        locked,       // the collection is locked and could not be unlocked
        failed,       // any other failure reported by the backend
    };
    Code code = Code::failed;
    std::string message;
};

// Generic-password items addressed by service, access group and account.
// Calls are synchronous and may be made from any thread.
class Keychain {
public:
    virtual ~Keychain() = default;

    // nullopt inside a successful result means "no such item".
    virtual Expected<std::optional<QByteArray>, KeychainError> read(const std::string& service, const std::string& accessGroup,
                                                                    const std::string& account) = 0;
    virtual Status<KeychainError> write(const std::string& service, const std::string& accessGroup, const std::string& account,
                                        const QByteArray& data) = 0;
    // Removing an absent item succeeds.
    virtual Status<KeychainError> remove(const std::string& service, const std::string& accessGroup, const std::string& account) = 0;

    // The process-wide keychain: the Secret Service (made on first use) unless a test installed
    // another backend. Both are thread-safe.
    static std::shared_ptr<Keychain> shared();
    static void setShared(std::shared_ptr<Keychain> keychain);
};

// Items kept in process memory; the backend of unit tests.
class InMemoryKeychain final : public Keychain {
public:
    Expected<std::optional<QByteArray>, KeychainError> read(const std::string& service, const std::string& accessGroup,
                                                            const std::string& account) override;
    Status<KeychainError> write(const std::string& service, const std::string& accessGroup, const std::string& account,
                                const QByteArray& data) override;
    Status<KeychainError> remove(const std::string& service, const std::string& accessGroup, const std::string& account) override;

private:
    std::mutex mutex_;
    std::map<std::tuple<std::string, std::string, std::string>, QByteArray> items_;
};

// The Secret Service (GNOME Keyring, KWallet) through libsecret's synchronous API.
// Items carry the attributes "service", "accessGroup" and "account" under the schema
// "app.quillon.corvane.Password"; they go to the default collection as binary secrets
// ("application/octet-stream"). A process-wide cache keyed by (service, group, account), shared by
// every instance, avoids a D-Bus round trip on every read; writes and removals update it, and a
// cached answer is served even if the keyring was locked since.
// Nothing ever prompts: a locked default keyring (or none at all, when writing) is the error
// `locked`, for reads of present and absent items alike; no Secret Service on the session bus is
// `unavailable`; never an empty item, never a silent success, never a plaintext fallback.
class SecretServiceKeychain final : public Keychain {
public:
    Expected<std::optional<QByteArray>, KeychainError> read(const std::string& service, const std::string& accessGroup,
                                                            const std::string& account) override;
    Status<KeychainError> write(const std::string& service, const std::string& accessGroup, const std::string& account,
                                const QByteArray& data) override;
    Status<KeychainError> remove(const std::string& service, const std::string& accessGroup, const std::string& account) override;
    // Forgets the process-wide cache, so the next read asks the service again.
    void clearCache();
};

}  // namespace platform
