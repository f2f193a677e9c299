#pragma once

#include <QUrl>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "platform/core/observable.h"
#include "platform/dispatch/timer_scheduler.h"

namespace platform {
class HttpTransport;
}

namespace app {

// Posted on the default notification centre, with the reachability object as sender and no user
// info, when isReachable() changes value.
inline constexpr const char* kCWNetworkReachabilityDidChangeNotification = "CWNetworkReachabilityDidChangeNotification";
// Posted likewise when networkStatus() changes value.
inline constexpr const char* kCWNetworkStatusDidChangeNotification = "kCWNetworkStatusDidChangeNotification";

enum class CWNetworkStatus : std::uint64_t {
    notReachable = 0,      // the flags say not reachable, or the last probe failed
    checking = 1,          // a probe has just been started
    reachableByProbe = 2,  // the probe answered while the flags said nothing or not reachable
    reachable = 3,         // the flags say reachable (and, after a probe, the probe answered)
};

// Reachability flags of a host, bit for bit as the mapping to a status reads them.
namespace reachability_flags {
inline constexpr std::uint32_t kReachable = 1u << 1;
inline constexpr std::uint32_t kConnectionRequired = 1u << 2;
inline constexpr std::uint32_t kConnectionOnTraffic = 1u << 3;
inline constexpr std::uint32_t kInterventionRequired = 1u << 4;
inline constexpr std::uint32_t kConnectionOnDemand = 1u << 5;
}  // namespace reachability_flags

// What the system knows about the route to a host, as reachability flags.
class ReachabilityFlagsSource {
public:
    using Handler = std::function<void(std::uint32_t flags)>;
    virtual ~ReachabilityFlagsSource() = default;
    // nullopt when the flags cannot be read (no backend, or the state is not known yet).
    virtual std::optional<std::uint32_t> currentFlags() const = 0;
    // Calls handler on the main thread after each change of the flags, until the token goes.
    [[nodiscard]] virtual platform::ObservationToken observe(Handler handler) = 0;

    // Qt's network information (the NetworkManager backend where present): online gives
    // kReachable, a local network only or none gives no flags, an unknown state is unreadable.
    // Make it and observe it on the main thread.
    static std::shared_ptr<ReachabilityFlagsSource> system();
};

// One request that tells whether a URL answers at all.
class ReachabilityProbe {
public:
    enum class Result { answered, failed, cancelled };
    using Completion = std::function<void(Result)>;
    using Cancel = std::function<void()>;
    virtual ~ReachabilityProbe() = default;
    // Asks url once. completion runs exactly once, on the main thread, after start() returned:
    // answered for any HTTP answer whatever its status, failed when none came (no route, name,
    // TLS, time-out), cancelled when the returned function was called first.
    virtual Cancel start(const QUrl& url, double timeoutSeconds, Completion completion) = 0;

    // A GET through the transport (default: the shared one, which keeps no cache); the body is
    // not kept (an answer too large to read still counts as an answer).
    static std::shared_ptr<ReachabilityProbe> http(std::shared_ptr<platform::HttpTransport> transport = nullptr);
};

// Whether the network really works: the system's flags for the probe URL's host joined with an
// HTTPS probe of that URL. isReachable() is set by the probe alone; the flags start probes, tell
// "reachable" (3) from "reachable by probe" (2), and alone say whether the system has a network
// at all (hasNetwork()): a service that does not answer fails the probe over a working network. While monitoring, every change of the
// flags starts a probe at once, and a failed probe is repeated 10 s later until one answers.
// Main thread only: every call, the flags and probe callbacks, the restart timer, the
// notifications and the change handler.
class CWNetworkReachability : public std::enable_shared_from_this<CWNetworkReachability> {
public:
    using ChangeHandler = std::function<void(CWNetworkReachability&)>;
    struct Dependencies {
        std::shared_ptr<ReachabilityFlagsSource> flags;  // default: ReachabilityFlagsSource::system()
        std::shared_ptr<ReachabilityProbe> probe;        // default: ReachabilityProbe::http()
        std::shared_ptr<platform::TimerScheduler> timers;  // default: timers on the main queue
    };
    static constexpr double kDefaultRequestTimeout = 10.0;
    static constexpr double kProbeRestartDelay = 10.0;

    // The shared instance for the deployment's probe URL, made and started on first use; it
    // shuts down (see shutdown()) when the application is about to quit.
    static CWNetworkReachability& reachability();

    // nullptr when the URL has no host. Reads the flags once: when readable, the status becomes
    // theirs and isReachable() true exactly when that status is reachable, silently. Nothing is
    // observed and no probe starts until startNotifier().
    static std::shared_ptr<CWNetworkReachability> create(const QUrl& url, double requestTimeoutInterval = kDefaultRequestTimeout,
                                                         ChangeHandler handler = {}, Dependencies dependencies = {});
    ~CWNetworkReachability();
    CWNetworkReachability(const CWNetworkReachability&) = delete;
    CWNetworkReachability& operator=(const CWNetworkReachability&) = delete;

    // Starts following the flags and the first probe; true (false after shutdown()).
    bool startNotifier();
    // Stops following the flags and cancels the probe and any pending restart; false when the
    // notifier is not running.
    bool stopNotifier();
    // Stops for good: stopNotifier(), then releases the flags source, the probe (and with it its
    // HTTP transport, which owns a thread) and the timers. The last values stay readable;
    // startNotifier() returns false from here on. Whatever owns a thread must be gone before
    // static destruction, where a thread can no longer be stopped and joined.
    void shutdown();

    static CWNetworkStatus reachabilityNetworkStatusForFlags(std::uint32_t flags);

    bool isReachable() const;
    // Whether the system has a network that reaches the probe's host, whatever the probe met:
    // false only while the system's flags say it has none (no network, or a local one only);
    // true while they say it has one or cannot be read.
    bool hasNetwork() const;
    CWNetworkStatus networkStatus() const;
    // The status the last flags gave (notReachable or reachable only).
    CWNetworkStatus callbackNetworkStatus() const;
    const QUrl& reachabilityURL() const { return url_; }
    double requestTimeoutInterval() const { return timeout_; }

private:
    CWNetworkReachability(QUrl url, double timeout, ChangeHandler handler, Dependencies dependencies);
    void hostReachabilityChanged(std::uint32_t flags);
    void startReachabilityConnection();
    void cancelReachabilityConnection();
    void probeFinished(std::uint64_t generation, ReachabilityProbe::Result result);
    void updateNetworkStatus();
    void setReachable(bool reachable);
    void setNetworkStatus(CWNetworkStatus status);

    const QUrl url_;
    const double timeout_;
    const ChangeHandler handler_;
    Dependencies deps_;  // empty after shutdown()
    bool reachable_ = false;
    std::optional<std::uint32_t> systemFlags_;  // the system's last readable flags, if any
    CWNetworkStatus networkStatus_ = CWNetworkStatus::notReachable;
    CWNetworkStatus callbackNetworkStatus_ = CWNetworkStatus::notReachable;
    bool monitoring_ = false;
    platform::ObservationToken flagsObservation_;
    ReachabilityProbe::Cancel connection_;            // the probe in flight, if any
    std::uint64_t probeGeneration_ = 0;                // a probe's answer counts only while unchanged
    std::shared_ptr<platform::ScheduledTimer> restart_;  // the pending delayed probe, if any
};

}  // namespace app
