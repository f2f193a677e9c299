#pragma once

#include <QByteArray>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "platform/core/expected.h"

namespace platform {

struct KeychainError {
    enum class Code {
        unavailable,  // no Secret Service on the session bus, or it went away during the call
        locked,       // locked, and no unlock was asked for: the call came from the main thread (or
                      // there is no default keyring to write to, which only the user can create)
        dismissed,    // locked, and the user dismissed the unlock prompt or left it unanswered
        refused,      // locked, and the Secret Service would not unlock it: the prompt call failed, or
                      // the prompt completed without unlocking
        failed,       // any other failure reported by the backend
        notAnswering, // a Secret Service is there but did not answer in time (a hung daemon)
    };
    Code code = Code::failed;
    std::string message;

    bool operator==(const KeychainError&) const = default;
};

// "unavailable", "notAnswering", "locked", "dismissed", "refused", "failed"; and back (nullopt for
// another text).
const char* keychainErrorCodeName(KeychainError::Code code);
std::optional<KeychainError::Code> keychainErrorCodeNamed(std::string_view name);

// Generic-password items addressed by service, access group and account.
// Calls are synchronous and may be made from any thread; one that finds the keyring locked may
// wait for the user (see SecretServiceKeychain).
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
// ("application/octet-stream"). Every call asks the service: nothing of an item is kept in this
// process, so an item deleted by another client reads as absent and a locked keyring is never
// read around.
// A locked collection (or locked item) is unlocked through the Secret Service's own prompt, on
// the calling thread, which waits for the user's answer (at most two minutes; then the prompt is
// dismissed). One prompt at a time: other callers that need an unlock wait for it. On the main
// thread nothing prompts: a locked keyring is the error `locked` there. A dismissed prompt is
// `dismissed`, an unlock the service refused is `refused` (a service that cannot show its prompt,
// for want of a display, reports either: gnome-keyring calls it dismissed), no Secret Service is
// `unavailable`, one that does not answer a call within the bus's time-out (25 s) is
// `notAnswering`; never an empty item, never a silent success, never a plaintext fallback.
class SecretServiceKeychain final : public Keychain {
public:
    Expected<std::optional<QByteArray>, KeychainError> read(const std::string& service, const std::string& accessGroup,
                                                            const std::string& account) override;
    Status<KeychainError> write(const std::string& service, const std::string& accessGroup, const std::string& account,
                                const QByteArray& data) override;
    Status<KeychainError> remove(const std::string& service, const std::string& accessGroup, const std::string& account) override;
};

}  // namespace platform
