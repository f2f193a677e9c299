/*
 * Joins two sources into one view of whether a host can be reached: the system's flags and an HTTP
 * request to a URL. A flag change is stored and starts a probe; the probe's answer sets the
 * reachable value and then the combined status, and a failure schedules another probe. A
 * generation counter, raised at each cancel, ties an answer to the probe that is still wanted.
 * Callbacks hold weak pointers, so neither a request nor a timer keeps the object alive. Shutting
 * down empties the dependencies, after which monitoring cannot start again.
 */
#include "app/services/network_reachability.h"

#include <QCoreApplication>

#include "app/services/app_deployment.h"
#include "platform/dispatch/dispatch_queue.h"
#include "platform/dispatch/thread_check.h"
#include "platform/http/http_transport.h"
#include "platform/network/system_reachability.h"
#include "platform/notifications/notification_center.h"

namespace app {
namespace {

namespace flags = reachability_flags;

// Keeps "known to have no route" (0) apart from "not known" (nullopt): hasNetwork() answers false
// for the first and true for the second.
std::optional<std::uint32_t> flagsOf(platform::NetworkReach reach) {
    switch (reach) {
        case platform::NetworkReach::online: return flags::kReachable;
        // A local network only does not reach a public host.
        case platform::NetworkReach::local:
        case platform::NetworkReach::disconnected: return 0u;
        case platform::NetworkReach::unknown: break;
    }
    return std::nullopt;
}

// The flags of the system's shared reachability.
class SystemReachabilityFlags final : public ReachabilityFlagsSource {
public:
    std::optional<std::uint32_t> currentFlags() const override { return flagsOf(system_.reach()); }

    platform::ObservationToken observe(Handler handler) override {
        return system_.observe([handler = std::move(handler)](platform::NetworkReach reach) {
            // An unknown state says nothing new; the last flags stand.
            if (auto value = flagsOf(reach)) handler(*value);
        });
    }

private:
    platform::SystemReachability& system_ = platform::SystemReachability::shared();
};

class HttpProbe final : public ReachabilityProbe {
public:
    explicit HttpProbe(std::shared_ptr<platform::HttpTransport> transport) : transport_(std::move(transport)) {}

    Cancel start(const QUrl& url, double timeoutSeconds, Completion completion) override {
        platform::HttpRequest request;
        request.url = url;
        // Whole milliseconds: 10.0 seconds become 10000, and a fraction below one millisecond is
        // cut off.
        request.timeoutMs = static_cast<int>(timeoutSeconds * 1000);
        // The body is never read: a small cap ends a large answer early, and such an answer
        // still proves that the host answered.
        request.maxResponseBytes = 64 * 1024;
        platform::HttpTask task = transport_->send(
            request,
            [completion = std::move(completion)](platform::HttpResult result) {
                // The error is read only after ok() has said no, since a successful result takes
                // this early return.
                if (result.ok()) return completion(Result::answered);
                switch (result.error->code) {
                    case platform::HttpError::Code::responseTooLarge: return completion(Result::answered);
                    // Kept apart from failed, because probeFinished() ignores a cancelled probe
                    // but schedules a repeat after a failed one.
                    case platform::HttpError::Code::cancelled: return completion(Result::cancelled);
                    default: return completion(Result::failed);
                }
            },
            platform::DispatchQueue::main());
        // The task is captured by value, so the returned function can still cancel after this
        // scope has ended.
        return [task] { task.cancel(); };
    }

private:
    std::shared_ptr<platform::HttpTransport> transport_;
};

}  // namespace

std::shared_ptr<ReachabilityFlagsSource> ReachabilityFlagsSource::system() {
    return std::make_shared<SystemReachabilityFlags>();
}

std::shared_ptr<ReachabilityProbe> ReachabilityProbe::http(std::shared_ptr<platform::HttpTransport> transport) {
    return std::make_shared<HttpProbe>(transport ? std::move(transport) : platform::HttpTransport::shared());
}

namespace {

// Weak, so that the quit hooks do not prolong the instance's life; once it is gone, lock() yields
// null and the hook does nothing.
std::weak_ptr<CWNetworkReachability> gSharedReachability;

// May run twice, from aboutToQuit and again from the post routine: the second shutdown() finds
// monitoring stopped and the dependencies already empty.
void shutDownSharedReachability() {
    if (auto shared = gSharedReachability.lock()) shared->shutdown();
}

}  // namespace

CWNetworkReachability& CWNetworkReachability::reachability() {
    QUILLON_ASSERT_MAIN_THREAD();
    static const std::shared_ptr<CWNetworkReachability> shared = [] {
        auto instance = create(deployment::reachabilityProbeUrl());
        instance->startNotifier();
        // The instance itself lives until static destruction; what owns a thread (the probe's
        // HTTP transport) goes while Qt is still up: when the event loop ends, or else when the
        // application object is destroyed (a program that never ran its loop).
        gSharedReachability = instance;
        if (auto* application = QCoreApplication::instance()) {
            QObject::connect(application, &QCoreApplication::aboutToQuit, application, shutDownSharedReachability);
            qAddPostRoutine(shutDownSharedReachability);
        }
        return instance;
    }();
    return *shared;
}

std::shared_ptr<CWNetworkReachability> CWNetworkReachability::create(const QUrl& url, double requestTimeoutInterval,
                                                                     ChangeHandler handler, Dependencies dependencies) {
    QUILLON_ASSERT_MAIN_THREAD();
    if (!url.isValid() || url.host().isEmpty()) return nullptr;
    // Each dependency gets its default separately, so a caller can replace just one, for example
    // the timers, and keep the others.
    if (!dependencies.flags) dependencies.flags = ReachabilityFlagsSource::system();
    if (!dependencies.probe) dependencies.probe = ReachabilityProbe::http();
    if (!dependencies.timers) dependencies.timers = platform::TimerScheduler::mainQueue();
    // The constructor is private, which rules out make_shared. A shared_ptr must own the object,
    // or weak_from_this() would give the callbacks an empty pointer.
    return std::shared_ptr<CWNetworkReachability>(
        new CWNetworkReachability(url, requestTimeoutInterval, std::move(handler), std::move(dependencies)));
}

CWNetworkReachability::CWNetworkReachability(QUrl url, double timeout, ChangeHandler handler, Dependencies dependencies)
    : url_(std::move(url)), timeout_(timeout), handler_(std::move(handler)), deps_(std::move(dependencies)) {
    // The starting values are stored directly: nobody is told.
    systemFlags_ = deps_.flags->currentFlags();
    // With unreadable flags the members keep their defaults: notReachable and false.
    if (auto current = systemFlags_) {
        networkStatus_ = callbackNetworkStatus_ = reachabilityNetworkStatusForFlags(*current);
        reachable_ = networkStatus_ == CWNetworkStatus::reachable;
    }
}

CWNetworkReachability::~CWNetworkReachability() {
    flagsObservation_.reset();
    ++probeGeneration_;
    if (connection_) connection_();
    if (restart_) restart_->invalidate();
}

// A required connection counts as reachable only if it comes up by itself. Reachable plus
// connection required (2 + 4 = 6) gives notReachable; adding on demand (32, total 38) gives
// reachable; adding intervention required (16, total 54) gives notReachable again.
CWNetworkStatus CWNetworkReachability::reachabilityNetworkStatusForFlags(std::uint32_t value) {
    if (!(value & flags::kReachable)) return CWNetworkStatus::notReachable;
    if (!(value & flags::kConnectionRequired)) return CWNetworkStatus::reachable;
    const bool automatic = value & (flags::kConnectionOnTraffic | flags::kConnectionOnDemand);
    if (automatic && !(value & flags::kInterventionRequired)) return CWNetworkStatus::reachable;
    return CWNetworkStatus::notReachable;
}

bool CWNetworkReachability::startNotifier() {
    QUILLON_ASSERT_MAIN_THREAD();
    // An empty probe is the mark that shutdown() leaves.
    if (!deps_.probe) return false;  // shut down
    std::weak_ptr<CWNetworkReachability> weak = weak_from_this();
    // On a repeated start the new token replaces the old one, so one observation remains, and the
    // probe below replaces the one in flight.
    flagsObservation_ = deps_.flags->observe([weak](std::uint32_t value) {
        if (auto self = weak.lock()) self->hostReachabilityChanged(value);
    });
    monitoring_ = true;
    startReachabilityConnection();
    return true;
}

bool CWNetworkReachability::stopNotifier() {
    QUILLON_ASSERT_MAIN_THREAD();
    if (!monitoring_) return false;
    monitoring_ = false;
    flagsObservation_.reset();
    cancelReachabilityConnection();
    return true;
}

void CWNetworkReachability::shutdown() {
    QUILLON_ASSERT_MAIN_THREAD();
    // Goes first: the observation and the cancel function come from the objects that the next line
    // releases.
    stopNotifier();
    deps_ = {};
}

bool CWNetworkReachability::isReachable() const {
    QUILLON_ASSERT_MAIN_THREAD();
    return reachable_;
}

bool CWNetworkReachability::hasNetwork() const {
    QUILLON_ASSERT_MAIN_THREAD();
    return !systemFlags_ || reachabilityNetworkStatusForFlags(*systemFlags_) != CWNetworkStatus::notReachable;
}

CWNetworkStatus CWNetworkReachability::networkStatus() const {
    QUILLON_ASSERT_MAIN_THREAD();
    return networkStatus_;
}

CWNetworkStatus CWNetworkReachability::callbackNetworkStatus() const {
    QUILLON_ASSERT_MAIN_THREAD();
    return callbackNetworkStatus_;
}

// Both values are stored before the probe starts, because updateNetworkStatus() combines them with
// its answer later. The reachable value stays as it is until that answer.
void CWNetworkReachability::hostReachabilityChanged(std::uint32_t value) {
    systemFlags_ = value;
    callbackNetworkStatus_ = reachabilityNetworkStatusForFlags(value);
    startReachabilityConnection();
}

void CWNetworkReachability::startReachabilityConnection() {
    setNetworkStatus(CWNetworkStatus::checking);
    // One probe at a time: a new one replaces the one in flight and any pending restart.
    cancelReachabilityConnection();
    // Read after the cancel, which raises the counter; a number taken earlier would make this
    // probe's own answer look outdated.
    const std::uint64_t generation = probeGeneration_;
    std::weak_ptr<CWNetworkReachability> weak = weak_from_this();
    connection_ = deps_.probe->start(url_, timeout_, [weak, generation](ReachabilityProbe::Result result) {
        if (auto self = weak.lock()) self->probeFinished(generation, result);
    });
}

void CWNetworkReachability::cancelReachabilityConnection() {
    // Raised before cancelling, so that whatever the cancelled probe still reports is already out
    // of date.
    ++probeGeneration_;
    // The member is emptied before the call, so a nested cancel finds nothing left to do.
    if (auto cancel = std::exchange(connection_, nullptr)) cancel();
    if (auto timer = std::exchange(restart_, nullptr)) timer->invalidate();
}

void CWNetworkReachability::probeFinished(std::uint64_t generation, ReachabilityProbe::Result result) {
    // If a probe started at generation 5 and a flag change has since raised the counter to 6, its
    // late answer is dropped here and changes no status.
    if (generation != probeGeneration_ || result == ReachabilityProbe::Result::cancelled) return;
    // This probe is over; with its cancel function gone, the cancel call below only raises the
    // generation and drops a pending restart.
    connection_ = nullptr;
    const bool answered = result == ReachabilityProbe::Result::answered;
    // Must precede updateNetworkStatus(), which reads the value set here.
    setReachable(answered);
    updateNetworkStatus();
    cancelReachabilityConnection();
    // After an answer no timer is set; the next probe then comes from a flag change or a new
    // startNotifier().
    if (answered) return;
    std::weak_ptr<CWNetworkReachability> weak = weak_from_this();
    restart_ = deps_.timers->schedule(kProbeRestartDelay, [weak] {
        if (auto self = weak.lock()) {
            // The timer has fired, so it is forgotten before the new probe's cancel step would
            // invalidate it.
            self->restart_ = nullptr;
            self->startReachabilityConnection();
        }
    });
}

// The probe has the last word. If it failed, the status is notReachable even when the flags say
// reachable. If it answered, flags of 0 give reachableByProbe and flags of 2 give reachable.
void CWNetworkReachability::updateNetworkStatus() {
    if (!reachable_) return setNetworkStatus(CWNetworkStatus::notReachable);
    setNetworkStatus(callbackNetworkStatus_ != CWNetworkStatus::notReachable ? callbackNetworkStatus_
                                                                              : CWNetworkStatus::reachableByProbe);
}

void CWNetworkReachability::setReachable(bool reachable) {
    if (reachable_ == reachable) return;
    reachable_ = reachable;
    platform::NotificationCenter::defaultCenter().post(kCWNetworkReachabilityDidChangeNotification, this);
}

// The new value is stored before anyone is told, so listeners and the handler read it, the
// notification going first. A repeated successful probe passes through checking and back, so it
// reports two status changes, while setReachable() stays silent.
void CWNetworkReachability::setNetworkStatus(CWNetworkStatus status) {
    if (networkStatus_ == status) return;
    networkStatus_ = status;
    platform::NotificationCenter::defaultCenter().post(kCWNetworkStatusDidChangeNotification, this);
    if (handler_) handler_(*this);
}

}  // namespace app
