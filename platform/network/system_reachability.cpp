#include "platform/network/system_reachability.h"

#include <QNetworkInformation>
#include <QObject>

#include "platform/dispatch/dispatch_queue.h"
#include "platform/dispatch/thread_check.h"

namespace platform {

namespace {

NetworkReach reachOf(QNetworkInformation::Reachability reachability) {
    switch (reachability) {
        case QNetworkInformation::Reachability::Online:
        case QNetworkInformation::Reachability::Site: return NetworkReach::online;
        case QNetworkInformation::Reachability::Local: return NetworkReach::local;
        case QNetworkInformation::Reachability::Disconnected: return NetworkReach::disconnected;
        case QNetworkInformation::Reachability::Unknown: break;
    }
    return NetworkReach::unknown;
}

}  // namespace

SystemReachability& SystemReachability::shared() {
    static SystemReachability* instance = [] {
        auto* reachability = new SystemReachability();  // lives for the whole process
        if (!isMainThread()) DispatchQueue::main()->async([reachability] { reachability->setUp(); });
        return reachability;
    }();
    // A caller on the main thread reads a loaded state, also when a first use elsewhere has
    // only queued the loading.
    if (isMainThread()) instance->setUp();
    return *instance;
}

void SystemReachability::setUp() {
    QUILLON_ASSERT_MAIN_THREAD();
    if (setUp_) return;
    setUp_ = true;
    if (!QNetworkInformation::instance()) QNetworkInformation::loadDefaultBackend();
    QNetworkInformation* info = QNetworkInformation::instance();
    if (!info) return;  // no backend: the state stays unknown and never changes
    // The process-wide information object is the connection's context: it goes with the
    // application object, and the connection with it.
    QObject::connect(info, &QNetworkInformation::reachabilityChanged, info,
                     [this](QNetworkInformation::Reachability reachability) { update(reachOf(reachability)); });
    update(reachOf(info->reachability()));
}

void SystemReachability::update(NetworkReach reach) {
    if (reach_.exchange(reach) == reach) return;
    observers_.notify(reach);
}

}  // namespace platform
