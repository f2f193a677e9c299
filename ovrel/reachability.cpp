/*
 * Keeps a yes-or-no answer to whether an endpoint can be reached, fed by the system's network
 * flags and by a GET probe of the endpoint. Flags that say reachable settle the answer at once;
 * other flags can start a probe, and a failed probe arms a retry timer. A generation counter under
 * the mutex ties these together: starting or cancelling a probe, or settling on reachable, raises
 * it, so a late answer is dropped. Observers are copied under a lock and called outside it.
 */
#include "ovrel/reachability.h"

#include <QHostAddress>

#include <vector>

#include "platform/notifications/notification_center.h"
#include "platform/dispatch/dispatch_queue.h"
#include "platform/http/http_transport.h"
#include "platform/network/system_reachability.h"

namespace ovrel {

// ---- OVStatisticEndpointReachability ----

OVStatisticEndpointReachability::Token OVStatisticEndpointReachability::addReachableObserver(Observer observer) {
    std::lock_guard lock(observersMutex_);
    Token token = nextToken_++;
    // Shared ownership lets a snapshot in setReachableValue keep the function alive when the
    // observer is removed while the calls are running.
    observers_.emplace(token, std::make_shared<Observer>(std::move(observer)));
    return token;
}

// An observer already copied into a running snapshot can still be called after this returns, so
// what it captures must outlive that call or be held weakly.
void OVStatisticEndpointReachability::removeReachableObserver(Token token) {
    std::lock_guard lock(observersMutex_);
    observers_.erase(token);
}

bool OVStatisticEndpointReachability::setReachableValue(bool reachable) {
    // The exchange compares and stores in one step: when two threads both turn false into true,
    // one of them gets false back and calls the observers, the other returns here.
    if (reachable_.exchange(reachable) == reachable) return false;
    std::vector<std::shared_ptr<Observer>> snapshot;
    {
        std::lock_guard lock(observersMutex_);
        for (const auto& [token, observer] : observers_) snapshot.push_back(observer);
    }
    // The lock is released by now, so an observer may add or remove observers without deadlocking
    // on the mutex.
    for (const auto& observer : snapshot) (*observer)(reachable);
    return true;
}

// ---- system flags ----

namespace {

using Flags = OVReachabilityFlagsSource::Flags;

// A loopback host needs no network: always reachable, never changes.
class LoopbackFlagsSource final : public OVReachabilityFlagsSource {
public:
    Flags currentFlags() const override { return Flags::reachable; }
    // The observer is dropped because these flags don't change. Token 0 can't clash with a
    // SystemFlagsSource token, as those start at 1.
    Token addFlagsObserver(Observer) override { return 0; }
    void removeFlagsObserver(Token) override {}
};

// The system's shared reachability as flags; observers are called on the global queue.
class SystemFlagsSource final : public OVReachabilityFlagsSource {
public:
    static SystemFlagsSource& shared() {
        static SystemFlagsSource* instance = new SystemFlagsSource();  // lives for the whole process
        return *instance;
    }

    Flags currentFlags() const override { return flags_.load(); }

    Token addFlagsObserver(Observer observer) override {
        std::lock_guard lock(mutex_);
        Token token = next_++;
        observers_.emplace(token, std::make_shared<Observer>(std::move(observer)));
        return token;
    }

    void removeFlagsObserver(Token token) override {
        std::lock_guard lock(mutex_);
        observers_.erase(token);
    }

private:
    SystemFlagsSource() {
        auto& system = platform::SystemReachability::shared();
        // Following first, then reading: a change in between is not lost.
        observation_ = system.observe([this](platform::NetworkReach reach) { update(flagsOf(reach)); });
        flags_.store(flagsOf(system.reach()));
    }

    static Flags flagsOf(platform::NetworkReach reach) {
        switch (reach) {
            case platform::NetworkReach::online: return Flags::reachable;
            case platform::NetworkReach::disconnected: return Flags::unreachable;
            // Only a local network: the collector may still be on it, so the probe decides.
            case platform::NetworkReach::local:
            case platform::NetworkReach::unknown: break;
        }
        return Flags::unknown;
    }

    void update(Flags flags) {
        // Two network states share one flag: a change from local to unknown leaves the flag at
        // unknown, so observers hear nothing.
        if (flags_.exchange(flags) == flags) return;
        std::vector<std::shared_ptr<Observer>> snapshot;
        {
            std::lock_guard lock(mutex_);
            for (const auto& [token, observer] : observers_) snapshot.push_back(observer);
        }
        for (auto& observer : snapshot) {
            // The flag is captured by value, so the observer gets the value of this change even if
            // flags_ has moved on before the block runs.
            platform::DispatchQueue::global()->async([observer, flags] { (*observer)(flags); });
        }
    }

    std::atomic<Flags> flags_{Flags::unknown};
    std::mutex mutex_;
    std::map<Token, std::shared_ptr<Observer>> observers_;
    Token next_ = 1;
    platform::ObservationToken observation_;
};

// Shares the process-wide source without owning it.
class SharedSystemFlags final : public OVReachabilityFlagsSource {
public:
    Flags currentFlags() const override { return SystemFlagsSource::shared().currentFlags(); }
    Token addFlagsObserver(Observer observer) override { return SystemFlagsSource::shared().addFlagsObserver(std::move(observer)); }
    void removeFlagsObserver(Token token) override { SystemFlagsSource::shared().removeFlagsObserver(token); }
};

bool isLoopbackHost(const QString& host) {
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) return true;
    // QHostAddress parses literal addresses and looks up no names. A host name other than
    // localhost gives a null address and counts as not loopback, even if it would resolve to
    // 127.0.0.1.
    QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

}  // namespace

std::shared_ptr<OVReachabilityFlagsSource> OVReachabilityFlagsSource::systemForHost(const QString& host) {
    if (isLoopbackHost(host)) return std::make_shared<LoopbackFlagsSource>();
    return std::make_shared<SharedSystemFlags>();
}

// ---- OVNetworkReachability ----

std::shared_ptr<OVNetworkReachability> OVNetworkReachability::create(const QUrl& url, Dependencies dependencies) {
    if (url.isEmpty() || !url.isValid() || url.host().isEmpty()) return nullptr;
    if (!dependencies.flags) dependencies.flags = OVReachabilityFlagsSource::systemForHost(url.host());
    if (!dependencies.transport) dependencies.transport = platform::HttpTransport::shared();
    if (!dependencies.timers) dependencies.timers = OVTimerScheduler::mainQueue();
    std::shared_ptr<OVNetworkReachability> reachability(new OVNetworkReachability(url, std::move(dependencies)));
    // Runs after construction because weak_from_this yields an empty pointer until a shared_ptr
    // owns the object; callbacks registered in the constructor could not lock it.
    reachability->start();
    return reachability;
}

OVNetworkReachability::OVNetworkReachability(QUrl url, Dependencies dependencies)
    : url_(std::move(url)), deps_(std::move(dependencies)) {}

OVNetworkReachability::~OVNetworkReachability() {
    // The weak pointers held by callbacks no longer lock at this point, so one that still arrives
    // does nothing. What remains is to give back the registration and the timer.
    deps_.flags->removeFlagsObserver(flagsToken_);
    std::shared_ptr<OVScheduledTimer> timer;
    {
        std::lock_guard lock(mutex_);
        ++probeGeneration_;
        timer = std::move(retryTimer_);
    }
    if (timer) timer->invalidate();
}

void OVNetworkReachability::start() {
    std::weak_ptr<OVNetworkReachability> weak = weak_from_this();
    // Registered before the flags are read, so a change between the two steps still arrives. The
    // weak capture keeps the registration from prolonging this object's life.
    flagsToken_ = deps_.flags->addFlagsObserver([weak](OVReachabilityFlagsSource::Flags flags) {
        if (auto self = weak.lock()) self->applyFlags(flags);
    });
    switch (deps_.flags->currentFlags()) {
        case OVReachabilityFlagsSource::Flags::reachable:
            // The starting value; nobody observes it yet.
            setReachableValue(true);
            break;
        case OVReachabilityFlagsSource::Flags::unknown:
            // Without system knowledge, let the endpoint answer for itself.
            startReachabilityConnection();
            break;
        // The value already starts as false. No probe is sent; the next change of the flags moves
        // things on.
        case OVReachabilityFlagsSource::Flags::unreachable: break;
    }
}

void OVNetworkReachability::applyFlags(OVReachabilityFlagsSource::Flags flags) {
    if (flags == OVReachabilityFlagsSource::Flags::reachable) {
        onHostReachable();
    } else if (flags == OVReachabilityFlagsSource::Flags::unknown && !isReachable()) {
        // The system no longer says there is no route: the endpoint answers for itself, as at the
        // start (an earlier probe's answer no longer counts).
        startReachabilityConnection();
    } else {
        // Unknown flags also land here while the endpoint counts as reachable: the old answer is
        // withdrawn and a new probe has to confirm it.
        onHostUnreachable();
    }
}

void OVNetworkReachability::onHostReachable() {
    std::shared_ptr<OVScheduledTimer> timer;
    {
        std::lock_guard lock(mutex_);
        ++probeGeneration_;  // the probe in flight no longer counts
        timer = std::move(retryTimer_);
    }
    if (timer) timer->invalidate();
    // Called after the mutex is released, since observers run inside this call and may come back
    // to methods that lock it.
    setReachable(true);
}

void OVNetworkReachability::onHostUnreachable() {
    // When the value is already false, a probe in flight or an armed retry simply carries on and
    // no second probe is started.
    if (!isReachable()) return;
    setReachable(false);
    invalidateReachabilityConnection();
    startReachabilityConnection();
}

// Doesn't abort the request; its answer merely stops counting. A retry timer already armed stays
// armed.
void OVNetworkReachability::invalidateReachabilityConnection() {
    std::lock_guard lock(mutex_);
    ++probeGeneration_;
}

void OVNetworkReachability::startReachabilityConnection() {
    std::uint64_t generation;
    {
        std::lock_guard lock(mutex_);
        // If probe 4 is in flight and the flags turn unknown, this makes the generation 5: the
        // answer to 4 is ignored in probeFinished and the one to 5 counts.
        generation = ++probeGeneration_;
    }
    platform::HttpRequest request;
    request.url = url_;
    request.method = "GET";
    request.timeoutMs = kProbeTimeoutMs;
    std::weak_ptr<OVNetworkReachability> weak = weak_from_this();
    deps_.transport->send(request, [weak, generation](platform::HttpResult result) {
        if (auto self = weak.lock()) self->probeFinished(generation, result.ok());
    });
}

void OVNetworkReachability::probeFinished(std::uint64_t generation, bool answered) {
    {
        std::lock_guard lock(mutex_);
        if (generation != probeGeneration_) return;  // cancelled or replaced meanwhile
        if (!answered) {
            std::weak_ptr<OVNetworkReachability> weak = weak_from_this();
            if (retryTimer_) retryTimer_->invalidate();
            // Armed under the same lock as the generation check. Otherwise onHostReachable could
            // run in between, find no timer to cancel, and leave a retry behind for an endpoint
            // already known to be reachable.
            retryTimer_ = deps_.timers->schedule(kProbeRetryInterval, [weak] {
                if (auto self = weak.lock()) self->startReachabilityConnection();
            });
            return;
        }
    }
    // Outside the block above because onHostReachable locks the same non-recursive mutex. It also
    // cancels a retry that is still armed.
    onHostReachable();
}

void OVNetworkReachability::setReachable(bool reachable) {
    // Setting the same value again posts nothing. On a change the observers have run before the
    // notification goes out, on the same thread.
    if (setReachableValue(reachable)) {
        platform::NotificationCenter::defaultCenter().post(kOVNetworkReachabilityChangedNotification, this);
    }
}

}  // namespace ovrel
