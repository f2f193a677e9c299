#pragma once

#include <QByteArray>

#include <functional>

namespace app {

// The signed-in user's master key pair, the static key pair of every extension channel. The user
// bridge implements it for the signed-in user.
class CWEncryptionClientKeysProvider {
public:
    // The X25519 public key and private key, 32 bytes each; an empty array stands for a key that
    // is not available.
    using Completion = std::function<void(const QByteArray& publicKey, const QByteArray& privateKey)>;

    virtual ~CWEncryptionClientKeysProvider() = default;

    // Callable from any thread. Calls completion exactly once, on the main queue: with both keys,
    // or with two empty arrays when no keys are available (also when nobody is signed in).
    virtual void provideKeys(Completion completion) = 0;
};

}  // namespace app
