/*
 * Drives an extension server over loopback and stands in for what it calls. ExtensionClient opens
 * a WebSocket, sends the handshake frame, and sorts each incoming frame into parsed messages or a
 * count of unreadable ones; its waiting calls run the event loop so that those frames can arrive.
 * The raw-socket helpers look at the upgrade answer below the WebSocket layer, and the port
 * helpers find or occupy a port. The remaining fakes answer with preset values and record or hold
 * the calls made to them.
 */
#pragma once
// A browser extension as the real server sees it over loopback (a QWebSocket with the extension's
// origin plus the test initiator of the Noise channel), and small stand-ins for the parts of the
// application the extension server talks to.

#include <QTcpServer>
#include <QTcpSocket>
#include <QWebSocket>

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/extension/browser_extension_collaborators.h"
#include "app/services/masked_email_provider.h"
#include "platform/core/base64.h"
#include "platform/core/observable.h"
#include "tests/app/extension/support/extension_fakes.h"
#include "tests/support/qt_wait.h"

namespace extension_testing {

// The default for both the WebSocket client and the raw upgrade request, so a test names an origin
// only when it wants a different one.
inline constexpr const char* kExtensionOrigin = "chrome-extension://quillontestextension";

// The extension's end of one socket. Frames are read in arrival order: plain until the handshake
// completed, decrypted afterwards.
class ExtensionClient {
public:
    explicit ExtensionClient(const QString& origin = QString::fromLatin1(kExtensionOrigin)) : socket_(origin) {
        QObject::connect(&socket_, &QWebSocket::textMessageReceived, [this](const QString& frame) { read(frame); });
        QObject::connect(&socket_, &QWebSocket::binaryMessageReceived, [this](const QByteArray&) { ++binaryFrames_; });
    }

    // True once the upgrade succeeded.
    bool open(std::uint16_t port) {
        socket_.open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(port)));
        // The wait also ends when the socket falls back to unconnected, so a refused upgrade
        // returns without using up the timeout. The state is then checked again, because the wait
        // succeeds in both cases.
        return testing_support::waitFor([&] { return socket_.state() == QAbstractSocket::ConnectedState || closed(); }) &&
               socket_.state() == QAbstractSocket::ConnectedState;
    }
    bool closed() const { return socket_.state() == QAbstractSocket::UnconnectedState; }
    void close() { socket_.close(); }
    QWebSocket& socket() { return socket_; }

    // Sends "Handshake" and reads the answer; true when the channel is up.
    bool handshake() {
        // A plain answer that isn't a handshake, such as an error, is appended to messages_ and
        // ends the wait early with false. A handshake answer that fails to verify adds no message,
        // so that case runs until the timeout.
        const auto before = messages_.size();
        socket_.sendTextMessage(extension_.handshakeFrame(1000));
        if (!testing_support::waitFor([&] { return messages_.size() > before || channelUp_; })) return false;
        return channelUp_;
    }
    // Needs a completed handshake(), since encrypting uses the send state that it sets. Use
    // sendText() for raw or malformed frames.
    void sendEncrypted(const nlohmann::json& message) { socket_.sendTextMessage(extension_.encryptedFrame(message)); }
    void sendText(const QString& text) { socket_.sendTextMessage(text); }

    // Sends a request and waits for the reply with its "type" and "id".
    std::optional<nlohmann::json> request(const std::string& type, int id, const nlohmann::json& payload = nlohmann::json::object(),
                                          std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
        sendEncrypted({{"type", type}, {"id", id}, {"payload", payload}});
        std::optional<nlohmann::json> reply;
        testing_support::waitFor(
            [&] {
                // Searches everything read so far, not just what came after the send, and keeps
                // the last match. Reusing a type and id could therefore return an older reply at
                // once; give each request its own id. Messages without an id count as -1.
                for (const auto& message : messages_) {
                    if (message.value("type", "") == type && message.value("id", -1) == id) reply = message;
                }
                return reply.has_value();
            },
            timeout);
        return reply;
    }
    // Every message read so far (the handshake reply excluded), in arrival order.
    const std::vector<nlohmann::json>& messages() const { return messages_; }
    // Frames that could not be read.
    int unreadable() const { return unreadable_; }
    int binaryFrames() const { return binaryFrames_; }
    // Counts from the start of the connection, not from this call: with 2 messages already read,
    // waiting for one more means passing 3.
    bool waitForMessages(std::size_t count) {
        return testing_support::waitFor([&] { return messages_.size() >= count; });
    }

private:
    // Runs from the socket's signal, so messages_ grows only while the event loop runs.
    void read(const QString& frame) {
        if (!channelUp_) {
            auto reply = extension_.readPlain(frame);
            if (reply && reply->value("type", "") == "Handshake" && reply->contains("payload") &&
                (*reply)["payload"].contains("handshake")) {
                auto message2 = platform::base64Decode((*reply)["payload"]["handshake"].get<std::string>());
                // The channel comes up only if the payload decodes and the Noise message verifies.
                // The return below applies either way, so a failed handshake answer is neither
                // stored nor counted as unreadable.
                channelUp_ = message2 && extension_.readMessage2(*message2);
                return;
            }
            if (reply) {
                messages_.push_back(*reply);
            } else {
                ++unreadable_;
            }
            return;
        }
        auto message = extension_.readEncrypted(frame);
        // Decryption goes first because it is the normal case now; the fallback accepts a frame
        // that was sent in plain form even though the channel is up. Only a frame that fails both
        // ways counts as unreadable.
        if (!message) message = extension_.readPlain(frame);
        if (message) {
            messages_.push_back(*message);
        } else {
            ++unreadable_;
        }
    }

    QWebSocket socket_;
    TestExtension extension_;
    bool channelUp_ = false;
    std::vector<nlohmann::json> messages_;
    int unreadable_ = 0;
    int binaryFrames_ = 0;
};

// A loopback port that nothing listens on at the moment of the call.
inline std::uint16_t freePort() {
    QTcpServer probe;
    // Port 0 lets the system choose. The probe stops listening when it goes out of scope, which
    // releases the port for the caller to use.
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// An upgrade request as a browser sends it, from the origin.
inline QByteArray upgradeRequest(const QByteArray& origin = kExtensionOrigin) {
    return "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\nOrigin: " +
           origin + "\r\n\r\n";
}

// What the server answered an upgrade request over a plain socket: every byte until it closed
// the connection or its answer's head was whole.
struct RawAnswer {
    bool connected = false;
    QByteArray bytes;
    bool closed = false;
};
inline RawAnswer rawUpgrade(std::uint16_t port, const QByteArray& origin = kExtensionOrigin) {
    RawAnswer answer;
    QTcpSocket raw;
    raw.connectToHost(QHostAddress::LocalHost, port);
    // This wait blocks without running the event loop. The system completes a loopback connection
    // from the listen queue, so it works even if the server lives on this same thread.
    answer.connected = raw.waitForConnected(10'000);
    if (!answer.connected) return answer;
    raw.write(upgradeRequest(origin));
    // From here the event loop must run, so that a server on this thread can read the request and
    // answer it.
    testing_support::waitFor([&] {
        answer.bytes += raw.readAll();
        return raw.state() == QAbstractSocket::UnconnectedState || answer.bytes.contains("\r\n\r\n");
    });
    // Picks up bytes that arrived after the last check, so an answer followed directly by a close
    // isn't cut short.
    answer.bytes += raw.readAll();
    answer.closed = raw.state() == QAbstractSocket::UnconnectedState;
    return answer;
}

// Holds a loopback port for its lifetime.
struct TakenPort {
    QTcpServer server;
    TakenPort() { server.listen(QHostAddress::LocalHost, 0); }
    // Takes a particular port. If listening fails, port() returns 0, which a test can check.
    explicit TakenPort(std::uint16_t port) { server.listen(QHostAddress::LocalHost, port); }
    std::uint16_t port() const { return server.serverPort(); }
};

// The anti-tracking switch.
class FakeAntiTracking final : public app::CWAntiTrackingAccess {
public:
    bool antiTrackingEnabled() const override { return enabled_.get(); }
    void setEnabled(bool enabled) { enabled_.set(enabled); }
    // Answers for the one known key path; another path gives an invalid QVariant, and observing it
    // gives an empty token.
    QVariant valueForKeyPath(const QString& keyPath) const override {
        return keyPath == QLatin1String(app::kAntiTrackingEnabledKeyPath) ? QVariant(enabled_.get()) : QVariant();
    }
    platform::ObservationToken observeKeyPath(const QString& keyPath, ChangeHandler handler) override {
        if (keyPath != QLatin1String(app::kAntiTrackingEnabledKeyPath)) return {};
        // Passes on both the old and the new value, so a handler can see the direction of the
        // change. The handler is copied into the observer and needs no other owner.
        return enabled_.observe([handler](bool before, bool now) { handler(before, now); });
    }

private:
    platform::Observable<bool> enabled_{true};
};

// Records what the extension asked the application to do.
class FakeComponents final : public app::CWApplicationComponentsManagement {
public:
    // Each selection is recorded under its name and then completed with true, on the calling
    // thread and before the method returns.
    void selectAccountManager(SelectionCompletion c) override { record("AccountManager", c); }
    void selectExposedDataScanner(SelectionCompletion c) override { record("ExposedDataScanner", c); }
    void selectAntiTracking(SelectionCompletion c) override { record("AntiTracking", c); }
    void selectCreditCardMasking(SelectionCompletion c) override { record("CreditCardMasking", c); }
    void selectSecureConnection(SelectionCompletion c) override { record("SecureConnection", c); }
    void selectSocialMediaAnalyzer(SelectionCompletion c) override { record("SocialMediaAnalyzer", c); }
    void activateApplication() override { record("activate", {}); }
    void showDetailsForCardWithID(const QString& cardID, std::function<void(bool)> completion) override {
        record("show card " + cardID.toStdString(), {});
        // Only the card ID "known" succeeds. The completion is called without a check, so it must
        // not be empty, unlike the one for addFundingSource.
        completion(cardID == "known");
    }
    void addFundingSource(std::function<void(bool)> completion) override {
        record("add funding source", {});
        if (completion) completion(false);
    }
    std::vector<std::string> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    bool allOnMainThread() const {
        std::lock_guard lock(mutex_);
        return allOnMain_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        calls_.clear();
    }

private:
    // The lock covers the list alone and is released before the completion runs, because the mutex
    // isn't recursive and a completion that called calls() or clear() would otherwise deadlock.
    void record(std::string call, const SelectionCompletion& completion) {
        {
            std::lock_guard lock(mutex_);
            calls_.push_back(std::move(call));
            allOnMain_ = allOnMain_ && platform::isMainThread();
        }
        if (completion) completion(true);
    }
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
    bool allOnMain_ = true;
};

// A card service that answers as told, or never.
class FakeCardService final : public app::CWCardMaskingOperationsAccess, public app::CWCardMaskingAccess {
public:
    // What the service answers with. Set these before the request: the answer is copied when the
    // request is made, so later changes affect later requests only.
    std::vector<app::CWSafeCardInfo> cards;
    std::optional<app::CWSafeCard> card;
    bool answers = true;

    void requestListOfSafeCards(std::function<void(std::vector<app::CWSafeCardInfo>)> completion) override {
        if (!answers) return held(std::move(completion));
        platform::DispatchQueue::main()->async([completion, cards = cards] { completion(cards); });
    }
    void requestSafeCardDetails(const QString& cardID, std::function<void(std::optional<app::CWSafeCard>)> completion) override {
        if (!answers) return held(std::move(completion));
        // The details are given only when the ID matches the preset card; a different ID, or no
        // card set, is answered with nullopt rather than left unanswered.
        auto answer = card && card->cardID == cardID ? card : std::nullopt;
        platform::DispatchQueue::main()->async([completion, answer] { completion(answer); });
    }
    std::shared_ptr<app::CWCardMaskingOperationsAccess> cardMaskingOperator() const override {
        return std::const_pointer_cast<FakeCardService>(self.lock());
    }
    // The test must set this after creating the service in a shared_ptr; until then
    // cardMaskingOperator() returns null. It is weak because a shared_ptr to itself would keep the
    // service alive forever.
    std::weak_ptr<FakeCardService> self;

private:
    template <typename F>
    void held(F completion) {
        std::lock_guard lock(mutex_);
        // The two requests have completions of different types, so each is stored as
        // shared_ptr<void>, which still destroys it correctly. They are kept alive but not called.
        held_.push_back(std::make_shared<F>(std::move(completion)));
    }
    std::mutex mutex_;
    std::vector<std::shared_ptr<void>> held_;
};

// The masking side: a fixed sequence of addresses, the current one cached until invalidated.
class FakeMaskedEmails final : public app::MaskedEmailProvider {
public:
    bool hasAddress = true;
    std::optional<QString> newMaskedEmail() override {
        std::lock_guard lock(mutex_);
        if (!hasAddress) return std::nullopt;
        // The number goes up only when nothing is cached: repeated calls keep returning number 1,
        // and after it is invalidated the next call makes number 2. With hasAddress false the call
        // returns earlier and leaves the cache and the counter as they were.
        if (!cached_) cached_ = QStringLiteral("masked%1@mask.quillon.app").arg(++made_);
        return cached_;
    }
    void invalidateCachedMaskedEmail(const QString& maskedEmail) override {
        std::lock_guard lock(mutex_);
        // Invalidating an address other than the current one does nothing, so a late call for
        // number 1 can't discard number 2.
        if (cached_ == maskedEmail) cached_.reset();
    }

private:
    std::mutex mutex_;
    std::optional<QString> cached_;
    int made_ = 0;
};

}  // namespace extension_testing
