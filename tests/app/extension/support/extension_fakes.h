/*
 * Test doubles for one end-to-end extension channel, kept in memory. TestExtension plays the
 * initiator: it produces the handshake frame, takes the responder's answer, and from then on
 * encrypts and decrypts frames with the two resulting cipher states. The settings and key fakes
 * feed the application's side, while FrameSink and RecordingConnectionDelegate collect what a
 * connection sends and reports. The fakes guard their recorded state with a mutex, because calls
 * may come from other threads than the test's.
 */
#pragma once

#include <QByteArray>
#include <QString>
#include <QVariantMap>

#include <sodium.h>

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/extension/browser_extension_communication.h"
#include "app/extension/noise/handshake_state.h"
#include "app/extension/per_user_settings.h"
#include "app/services/encryption_client_keys_provider.h"
#include "platform/core/base64.h"
#include "platform/dispatch/dispatch_queue.h"
#include "tests/support/qt_wait.h"

namespace extension_testing {

// Per-user settings in memory: one dictionary per user name, the current user's visible.
class FakePerUserSettings final : public app::PerUserSettings {
public:
    // Switches which dictionary is visible. Nothing stored is dropped, so switching from one user
    // to another and back finds the first user's values again; nullopt means no user, and then
    // reads give an invalid QVariant and writes are ignored.
    void setCurrentUser(std::optional<QString> user) {
        std::lock_guard lock(mutex_);
        current_ = std::move(user);
    }
    QVariant value(const QString& key) const override {
        std::lock_guard lock(mutex_);
        if (!current_) return {};
        // Looks up with find, so reading for a user who has stored nothing doesn't add that user
        // to the map and doesn't change userCount().
        auto user = users_.find(*current_);
        return user == users_.end() ? QVariant() : user->second.value(key);
    }
    void setValue(const QString& key, const QVariant& value) override {
        std::lock_guard lock(mutex_);
        if (!current_) return;
        if (value.isValid()) {
            users_[*current_].insert(key, value);
        } else {
            // An invalid value means removal. The index operator creates the dictionary when it is
            // absent, so a removal alone already makes the user count in userCount().
            users_[*current_].remove(key);
        }
    }
    std::size_t userCount() const {
        std::lock_guard lock(mutex_);
        return users_.size();
    }

private:
    mutable std::mutex mutex_;
    std::optional<QString> current_;
    std::map<QString, QVariantMap> users_;
};

struct KeyPair {
    QByteArray publicKey;
    QByteArray privateKey;
};

inline KeyPair randomKeyPair() {
    // libsodium writes 32 bytes through each pointer, so both arrays must have their full size
    // before the call.
    KeyPair keys{QByteArray(32, '\0'), QByteArray(32, '\0')};
    crypto_box_keypair(reinterpret_cast<unsigned char*>(keys.publicKey.data()),
                       reinterpret_cast<unsigned char*>(keys.privateKey.data()));
    return keys;
}

// Answers on the main queue with its keys (two empty arrays for "no keys"), or holds the
// completion and never answers.
class FakeKeysProvider final : public app::CWEncryptionClientKeysProvider {
public:
    explicit FakeKeysProvider(KeyPair keys = randomKeyPair()) : keys_(std::move(keys)) {}
    // Affects later requests only: a request already posted carries its own copy of the earlier
    // keys.
    void setKeys(KeyPair keys) {
        std::lock_guard lock(mutex_);
        keys_ = std::move(keys);
    }
    void setAnswers(bool answers) {
        std::lock_guard lock(mutex_);
        answers_ = answers;
    }
    void provideKeys(Completion completion) override {
        std::lock_guard lock(mutex_);
        // Counted before the decision to answer, so held requests show up in calls() too.
        ++calls_;
        if (!answers_) {
            // Kept rather than destroyed, so whatever the completion captured stays alive as long
            // as this provider. Turning answers back on doesn't release the held ones.
            held_.push_back(std::move(completion));
            return;
        }
        // Posted with copies of the keys instead of called here, so the completion doesn't run
        // under mutex_ and may call back into this provider. A test on the main thread has to let
        // its event loop run to see the answer.
        platform::DispatchQueue::main()->async(
            [keys = keys_, completion = std::move(completion)] { completion(keys.publicKey, keys.privateKey); });
    }
    int calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    KeyPair keys() const {
        std::lock_guard lock(mutex_);
        return keys_;
    }

private:
    mutable std::mutex mutex_;
    KeyPair keys_;
    bool answers_ = true;
    int calls_ = 0;
    std::vector<Completion> held_;
};

// The extension's side of a channel: the NX initiator and the transport format, written here a
// second time from its description (pieces of 65500 bytes, 16-byte tags, nonces in order).
class TestExtension {
public:
    // Call order matters: message1() first, then readMessage2() with the responder's answer, and
    // only after that succeeded encrypt(), decrypt() or receiveState(), which dereference cipher
    // states that are empty until then.
    TestExtension() {
        auto created = app::noise::HandshakeState::create("Noise_NX_25519_ChaChaPoly_BLAKE2b",
                                                          app::noise::HandshakeState::Role::initiator);
        handshake_ = std::move(*created);
        (void)handshake_->start();
    }

    // Message 1 (32 bytes: the ephemeral key).
    QByteArray message1() { return *handshake_->writeMessage(); }
    // Reads message 2; true when the handshake completed and both cipher states are set.
    bool readMessage2(const QByteArray& message2) {
        // Either failure returns before send_ and receive_ are set, so they are filled together or
        // not at all.
        if (!handshake_->readMessage(message2)) return false;
        auto ciphers = handshake_->split();
        if (!ciphers) return false;
        send_.emplace(std::move(ciphers->send));
        receive_.emplace(std::move(ciphers->receive));
        return true;
    }
    // In NX the responder's static key arrives inside message 2, so this is meaningful only after
    // readMessage2() succeeded.
    QByteArray responderStaticKey() const { return handshake_->remotePublicKey(); }

    // Each piece gets its own tag and nonce: 131001 bytes become pieces of 65500, 65500 and 1, so
    // the result is 131001 + 3 * 16 = 131049 bytes. Empty input yields empty output and uses no
    // nonce.
    QByteArray encrypt(const QByteArray& plaintext) {
        QByteArray out;
        for (qsizetype offset = 0; offset < plaintext.size(); offset += 65500) {
            auto piece = send_->encryptWithAd(QByteArray(), plaintext.mid(offset, 65500));
            out += *piece;
        }
        return out;
    }
    std::optional<QByteArray> decrypt(const QByteArray& ciphertext) {
        QByteArray out;
        // 65516 is a full piece of 65500 bytes plus its 16-byte tag; the last piece may be
        // shorter.
        for (qsizetype offset = 0; offset < ciphertext.size(); offset += 65516) {
            auto piece = receive_->decryptWithAd(QByteArray(), ciphertext.mid(offset, 65516));
            // One bad piece discards the whole message, including the pieces already decrypted.
            if (!piece) return std::nullopt;
            out += *piece;
        }
        return out;
    }
    // The live state that decrypt() uses, not a copy: whatever a test does with it changes how the
    // next frame decrypts.
    app::noise::CipherState& receiveState() { return *receive_; }

    // Frames as the extension sends them.
    QString plainFrame(const nlohmann::json& message) const {
        return QString::fromLatin1(platform::base64Encode(QByteArray::fromStdString(message.dump())));
    }
    // Uses up send nonces, so frames must be delivered in the order they were built; building one
    // without sending it puts the two sides out of step.
    QString encryptedFrame(const nlohmann::json& message) {
        return QString::fromLatin1(platform::base64Encode(encrypt(QByteArray::fromStdString(message.dump()))));
    }
    // Writes message 1 as a side effect, which moves the handshake forward, so one TestExtension
    // can make one such frame. The id is echoed into the JSON, outside the Noise payload.
    QString handshakeFrame(int id = 1) {
        return plainFrame({{"type", "Handshake"},
                           {"id", id},
                           {"payload", {{"handshake", platform::base64Encode(message1()).toStdString()}}}});
    }
    // A frame read back: plain, or decrypted with the receiving state; none when it does not
    // decode.
    std::optional<nlohmann::json> readPlain(const QString& frame) const {
        auto bytes = platform::base64Decode(frame.toStdString());
        if (!bytes) return std::nullopt;
        // The false argument turns off exceptions; malformed JSON comes back as a discarded value,
        // checked next.
        auto json = nlohmann::json::parse(bytes->toStdString(), nullptr, false);
        if (json.is_discarded()) return std::nullopt;
        return json;
    }
    // Advances the receiving state, so each encrypted frame can be read once and in arrival order.
    std::optional<nlohmann::json> readEncrypted(const QString& frame) {
        auto bytes = platform::base64Decode(frame.toStdString());
        if (!bytes) return std::nullopt;
        auto plaintext = decrypt(*bytes);
        if (!plaintext) return std::nullopt;
        auto json = nlohmann::json::parse(plaintext->toStdString(), nullptr, false);
        if (json.is_discarded()) return std::nullopt;
        return json;
    }

private:
    std::unique_ptr<app::noise::HandshakeState> handshake_;
    std::optional<app::noise::CipherState> send_;
    std::optional<app::noise::CipherState> receive_;
};

// Frames handed off by a connection, in hand-off order, from any thread.
class FrameSink {
public:
    // The handler captures this sink by pointer, so the sink must outlive every connection or
    // queued call that still holds the handler.
    app::CWBrowserExtensionCommunication::FrameHandler handler() {
        return [this](const QString& frame) {
            std::lock_guard lock(mutex_);
            frames_.push_back(frame);
            changed_.notify_all();
        };
    }
    std::vector<QString> frames() const {
        std::lock_guard lock(mutex_);
        return frames_;
    }
    std::size_t count() const {
        std::lock_guard lock(mutex_);
        return frames_.size();
    }
    // Spins the main event loop until n frames arrived (10 s at most).
    bool waitForCount(std::size_t n) {
        return testing_support::waitFor([&] { return count() >= n; });
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<QString> frames_;
};

// Records the connection's reports, each with whether it arrived on the main thread.
class RecordingConnectionDelegate final : public app::CWBrowserExtensionCommunicationDelegate {
public:
    // Like the extension server: right after an authentication, the anti-tracking state and the
    // statistics state go to that connection through `sink`.
    void sendStateMessagesTo(FrameSink* sink) { stateSink_ = sink; }

    void browserExtensionCommunicationDidFinishAuthentication(app::CWBrowserExtensionCommunication& connection) override {
        record("authenticated");
        // The authentication is recorded before the two messages are sent, so the event is already
        // in the list when their frames reach the sink.
        if (stateSink_) {
            connection.sendOutgoingMessage(app::CWBrowserExtensionOutgoingMessageType::enableAntiTracking, stateSink_->handler());
            connection.sendOutgoingMessage(app::CWBrowserExtensionOutgoingMessageType::disableStatistic, stateSink_->handler());
        }
    }
    void browserExtensionCommunicationDidEstablishConnection(app::CWBrowserExtensionCommunication&) override {
        record("established");
    }
    void browserExtensionCommunicationDidLoseConnection(app::CWBrowserExtensionCommunication& connection) override {
        // Asks the connection during the report itself, which lets a test tell whether the
        // established flag was cleared before the delegate was told.
        record(connection.connectionEstablished() ? "lost (still established)" : "lost");
    }

    std::vector<std::string> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    bool allOnMainThread() const {
        std::lock_guard lock(mutex_);
        return allOnMain_;
    }

private:
    void record(std::string event) {
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(event));
        // Latches: a single report off the main thread keeps this false for good. With no events
        // yet it is true, so check events() as well.
        allOnMain_ = allOnMain_ && platform::isMainThread();
    }

    mutable std::mutex mutex_;
    std::vector<std::string> events_;
    bool allOnMain_ = true;
    // Not owned; null means no state messages are sent after an authentication.
    FrameSink* stateSink_ = nullptr;
};

}  // namespace extension_testing
