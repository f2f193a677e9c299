// One "GetLoginCredentials" request against 10,000 saved logins, from the encrypted frame handed
// to the connection to the encrypted reply frame it hands back: decryption, the command queue,
// the saved-logins bridge (its domain index, then the opening of the matching logins), the JSON
// reply and its encryption. The time ends when the connection hands the reply frame to its
// handler; the extension's side (encrypting the request, waiting for the reply, reading it) is
// outside the timing. Compare with BM_SecretOpenVerify of bench_crypto.cpp (engine_bench): the
// bridge opens each of the domain's two logins once, and the request must cost at most 4 times
// one item's opening.
//
// The requests follow each other at once, as when a page asks for several things: the bench's
// thread, which hands the frames in and plays the extension, polls for each reply rather than
// sleeping (when it has more than one processor), so the next request comes while the command
// queue's worker is still awake. A request
// after a pause also pays for waking a worker (tens of microseconds, more on a virtual machine
// whose idle processor must be woken first); this bench leaves that out.
//
// The saved logins use 5,000 domains, two logins each; the bridge reads its index once, before
// the timing, as it does at the first request of a session.
#include <benchmark/benchmark.h>

#include <sodium.h>

#include <QCoreApplication>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include <sched.h>

#include "app/extension/account_manager_commands.h"
#include "app/extension/account_manager_extension_bridge.h"
#include "app/extension/browser_extension_communication.h"
#include "app/extension/noise/handshake_state.h"
#include "app/extension/per_user_settings.h"
#include "bench/support/immediate_keys.h"
#include "bench/support/saved_logins_store.h"
#include "common/sodium_init.h"
#include "platform/core/base64.h"

namespace {

using shared::Bytes;

constexpr int kItems = 10000;
constexpr int kDomains = 5000;

void ensureApplication() {
    if (QCoreApplication::instance()) return;
    static int argc = 1;
    static char name[] = "extension_bench";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* application = new QCoreApplication(argc, argv);
    (void)application;
}

using bench_support::ImmediateKeys;

class NoSettings final : public app::PerUserSettings {
public:
    QVariant value(const QString&) const override { return {}; }
    void setValue(const QString&, const QVariant&) override {}
};

// Frames handed back by the connection, with the moment each was handed back, waited for from
// the benchmark's thread.
class Replies {
public:
    using Clock = std::chrono::steady_clock;
    struct Reply {
        QString frame;
        Clock::time_point handedBack;
    };

    app::CWBrowserExtensionCommunication::FrameHandler handler() {
        return [this](const QString& frame) {
            const auto handedBack = Clock::now();
            std::lock_guard lock(mutex_);
            reply_ = Reply{frame, handedBack};
            handedBack_.notify_all();
        };
    }
    // Polls, yielding to other threads, for at most 30 s; sleeps instead when the bench has only
    // one processor, where polling would take it from the request itself.
    std::optional<Reply> take() {
        const auto until = Clock::now() + std::chrono::seconds(30);
        if (!kPoll) {
            std::unique_lock lock(mutex_);
            handedBack_.wait_until(lock, until, [&] { return reply_.has_value(); });
            return std::exchange(reply_, std::nullopt);
        }
        do {
            {
                std::lock_guard lock(mutex_);
                if (reply_) return std::exchange(reply_, std::nullopt);
            }
            std::this_thread::yield();
        } while (Clock::now() < until);
        return std::nullopt;
    }
    // Waits while running the main event loop (the handshake reports there).
    std::optional<QString> takeSpinning() {
        for (int i = 0; i < 30000; ++i) {
            {
                std::lock_guard lock(mutex_);
                if (reply_) return std::exchange(reply_, std::nullopt)->frame;
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        }
        return std::nullopt;
    }

private:
    std::mutex mutex_;
    std::optional<Reply> reply_;
    std::condition_variable handedBack_;
    static inline const bool kPoll = [] {
        cpu_set_t cpus;
        return sched_getaffinity(0, sizeof cpus, &cpus) == 0 && CPU_COUNT(&cpus) > 1;
    }();
};

struct Fixture {
    std::unique_ptr<bench_support::SavedLoginsStore> store;
    std::shared_ptr<app::AccountManagerExtensionBridge> bridge;
    std::shared_ptr<ImmediateKeys> channelKeys = std::make_shared<ImmediateKeys>();
    std::shared_ptr<app::CWBrowserExtensionCommunication> connection;
    std::unique_ptr<app::noise::HandshakeState> extension;
    std::optional<app::noise::HandshakeState::CipherPair> ciphers;
    Replies replies;
    std::string error;

    Fixture() {
        ensureApplication();
        store = std::make_unique<bench_support::SavedLoginsStore>(kItems, kDomains);
        if (!store->error.empty()) {
            error = store->error;
            return;
        }
        bridge = app::AccountManagerExtensionBridge::create(store->manager);
        QCoreApplication::processEvents();

        app::CWBrowserExtensionCommandMakers makers;
        makers[app::CWBrowserExtensionActionType::getLoginCredentials] = [bridge = bridge](const app::CWBrowserExtensionMessage& m) {
            return std::make_shared<app::GetLoginCredentialsCommand>(m, nullptr, bridge);
        };
        connection = app::CWBrowserExtensionCommunication::create(
            channelKeys, std::make_shared<app::HandledExtensionCommands>(std::make_shared<NoSettings>()), std::move(makers));
        connection->start();
        if (!handshake()) error = "the handshake failed";
    }
    ~Fixture() {
        if (connection) connection->stop();
    }

    bool handshake() {
        extension = std::move(*app::noise::HandshakeState::create(app::CWSafeCommunication::kProtocolName,
                                                                  app::noise::HandshakeState::Role::initiator));
        (void)extension->start();
        const nlohmann::json request = {
            {"type", "Handshake"},
            {"id", 1},
            {"payload", {{"handshake", platform::base64Encode(*extension->writeMessage()).toStdString()}}}};
        connection->processIncomingMessage(
            QString::fromLatin1(platform::base64Encode(QByteArray::fromStdString(request.dump()))), replies.handler());
        auto frame = replies.takeSpinning();
        if (!frame) return false;
        auto reply = nlohmann::json::parse(platform::base64Decode(frame->toStdString())->toStdString(), nullptr, false);
        if (reply.is_discarded() || !reply.contains("payload")) return false;
        auto message2 = platform::base64Decode(reply["payload"]["handshake"].get<std::string>());
        if (!message2 || !extension->readMessage(*message2)) return false;
        auto pair = extension->split();
        if (!pair) return false;
        ciphers.emplace(std::move(*pair));
        for (int i = 0; i < 30000 && !(connection->authenticated() && connection->connectionEstablished()); ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        return connection->authenticated() && connection->connectionEstablished();
    }

    QString requestFrame(int id, const std::string& domain) {
        const nlohmann::json request = {{"type", "GetLoginCredentials"}, {"id", id}, {"payload", {{"domain", domain}}}};
        return QString::fromLatin1(platform::base64Encode(*ciphers->send.encryptWithAd({}, QByteArray::fromStdString(request.dump()))));
    }
    // The number of logins in a reply frame; none when it does not read.
    std::optional<std::size_t> readReply(const QString& frame) {
        auto bytes = platform::base64Decode(frame.toStdString());
        if (!bytes) return std::nullopt;
        auto plaintext = ciphers->receive.decryptWithAd({}, *bytes);
        if (!plaintext) return std::nullopt;
        auto reply = nlohmann::json::parse(plaintext->toStdString(), nullptr, false);
        if (reply.is_discarded() || reply.value("status", 1) != 0) return std::nullopt;
        return reply["payload"]["credentialItems"].size();
    }
};

void BM_GetLoginCredentials10k(benchmark::State& state) {
    Fixture f;
    if (!f.error.empty()) {
        state.SkipWithError(f.error.c_str());
        return;
    }
    // The first request of a session reads the bridge's index.
    f.connection->processIncomingMessage(f.requestFrame(2, "site-0.example"), f.replies.handler());
    auto first = f.replies.take();
    if (!first || f.readReply(first->frame) != 2u) {
        state.SkipWithError("the first request was not answered with the domain's two logins");
        return;
    }
    int id = 3;
    for (auto _ : state) {
        const QString frame = f.requestFrame(id, "site-" + std::to_string(id % kDomains) + ".example");
        ++id;
        const auto handedIn = Replies::Clock::now();
        f.connection->processIncomingMessage(frame, f.replies.handler());
        auto reply = f.replies.take();
        if (!reply || f.readReply(reply->frame) != 2u) {
            state.SkipWithError("a request was not answered with the domain's two logins");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(reply->handedBack - handedIn).count());
    }
}
BENCHMARK(BM_GetLoginCredentials10k)->Unit(benchmark::kMicrosecond)->UseManualTime();

}  // namespace
