#pragma once

#include <atomic>
#include <functional>

#include "platform/core/observable.h"

namespace platform {

// How far the system says the network reaches: Qt's network information (the NetworkManager
// backend where present), read once for the whole process. What a state means for one host (a
// collector on the local network, a public service) is for the caller to decide.
enum class NetworkReach {
    unknown,       // no backend, not loaded yet, or the backend does not know
    disconnected,  // no network at all
    local,         // a local network only, no route to the internet
    online,        // the internet (or at least some sites) is reachable
};

// The process's one view of the system's network state. Every member is safe from any thread.
class SystemReachability {
public:
    using Handler = std::function<void(NetworkReach reach)>;

    // Made on first use and never destroyed. The backend is loaded and followed on the main
    // thread: at once when first used there, else on the main queue soon after (until then the
    // state is unknown).
    static SystemReachability& shared();

    NetworkReach reach() const { return reach_.load(); }
    // Calls handler on the main thread after each change of the state, until the token goes.
    [[nodiscard]] ObservationToken observe(Handler handler) { return observers_.add(std::move(handler)); }

    SystemReachability(const SystemReachability&) = delete;
    SystemReachability& operator=(const SystemReachability&) = delete;

private:
    SystemReachability() = default;
    void setUp();
    void update(NetworkReach reach);

    bool setUp_ = false;  // main thread
    std::atomic<NetworkReach> reach_{NetworkReach::unknown};
    ObserverList<NetworkReach> observers_;
};

}  // namespace platform
