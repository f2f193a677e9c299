#pragma once

#include <QUrl>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "ovrel/timer.h"

namespace platform {
class HttpTransport;
}

namespace ovrel {

// Posted on the default notification centre, with the reachability object as sender, whenever
// an OVNetworkReachability changes its value.
inline constexpr const char* kOVNetworkReachabilityChangedNotification = "kOVNetworkReachabilityChangedNotification";

// Whether uploads to the statistics endpoint may start, with change notifications.
class OVStatisticEndpointReachability {
public:
    using Observer = std::function<void(bool reachable)>;
    using Token = std::uint64_t;

    virtual ~OVStatisticEndpointReachability() = default;

    bool isReachable() const { return reachable_.load(); }

    // The observer runs after every change of the value, on the thread that made the change,
    // outside any lock of this object.
    Token addReachableObserver(Observer observer);
    void removeReachableObserver(Token token);

protected:
    // Stores the value; when it changed, calls the observers and answers true.
    bool setReachableValue(bool reachable);

private:
    std::atomic<bool> reachable_{false};
    std::mutex observersMutex_;
    std::map<Token, std::shared_ptr<Observer>> observers_;
    Token nextToken_ = 1;
};

// What the system knows about the network path to a host.
class OVReachabilityFlagsSource {
public:
    enum class Flags {
        unknown,      // nothing known (no backend, or only a local network): ask the endpoint itself
        reachable,    // a route to the host exists
        unreachable,  // no route
    };
    using Observer = std::function<void(Flags)>;
    using Token = std::uint64_t;

    virtual ~OVReachabilityFlagsSource() = default;
    virtual Flags currentFlags() const = 0;
    // The observer runs on a global-queue thread after each change.
    virtual Token addFlagsObserver(Observer observer) = 0;
    virtual void removeFlagsObserver(Token token) = 0;

    // The system's flags for the host: always reachable for a loopback host (127.0.0.0/8, ::1,
    // "localhost"), otherwise Qt's network information (unknown when no backend loads).
    static std::shared_ptr<OVReachabilityFlagsSource> systemForHost(const QString& host);
};

// Reachability of the statistics endpoint: the system flags joined with a probe. Reachable when
// the flags say so; when the flags turn unreachable (or are unknown at the start, or turn unknown
// while it is unreachable) a GET of the endpoint URL itself is sent, and any HTTP answer,
// whatever its status, counts as reachable; a failed probe is retried 10 s later.
class OVNetworkReachability final : public OVStatisticEndpointReachability,
                                    public std::enable_shared_from_this<OVNetworkReachability> {
public:
    struct Dependencies {
        std::shared_ptr<OVReachabilityFlagsSource> flags;  // default: systemForHost(url.host())
        std::shared_ptr<platform::HttpTransport> transport;  // default: the shared transport
        std::shared_ptr<OVTimerScheduler> timers;            // default: timers on the main queue
    };

    static constexpr int kProbeTimeoutMs = 60000;
    static constexpr double kProbeRetryInterval = 10.0;

    // nullptr for an empty or invalid URL.
    static std::shared_ptr<OVNetworkReachability> create(const QUrl& url, Dependencies dependencies = {});
    ~OVNetworkReachability() override;

    const QUrl& url() const { return url_; }

    void startReachabilityConnection();
    void invalidateReachabilityConnection();
    void onHostReachable();
    void onHostUnreachable();

private:
    OVNetworkReachability(QUrl url, Dependencies dependencies);
    void start();
    void applyFlags(OVReachabilityFlagsSource::Flags flags);
    void probeFinished(std::uint64_t generation, bool answered);
    void setReachable(bool reachable);

    const QUrl url_;
    Dependencies deps_;
    OVReachabilityFlagsSource::Token flagsToken_ = 0;

    std::mutex mutex_;
    std::uint64_t probeGeneration_ = 0;  // a probe's answer counts only while this is unchanged
    std::shared_ptr<OVScheduledTimer> retryTimer_;
};

}  // namespace ovrel
