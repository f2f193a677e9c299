#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/services/view_models.h"
#include "engine/facade/engine.h"
#include "platform/core/error.h"

class QObject;

namespace platform {
class DispatchGroup;
}

namespace app {

class UserWrapper;

// The coordinator's errors: a manager could not be loaded on this side (code 0), or every load
// that failed did so at the service or on the way to it (no network, no answer, a server error, an
// answer that could not be used, a refusal of the request; code 1), which a later load may mend.
inline constexpr const char* kEntitiesCoordinatorErrorDomain = "EntitiesCoordinatorError";
inline constexpr int kEntitiesCoordinatorFailedLoadingModel = 0;
inline constexpr int kEntitiesCoordinatorServiceUnavailable = 1;

// The signed-in user's Engine: made from the user bridge's account, it loads the Engine's four
// managers concurrently, builds the dark-web and saved-logins view models off the main thread,
// and invalidates the Engine at sign-out.
//
// Used on the main thread. Every completion runs exactly once, on the main queue, also when the
// coordinator was released in the meantime (the work in flight keeps what it needs).
class EntitiesCoordinator {
public:
    // Nothing, or (kEntitiesCoordinatorErrorDomain, kEntitiesCoordinatorFailedLoadingModel or
    // kEntitiesCoordinatorServiceUnavailable). With serviceUnavailable, unavailable is the first of
    // those failures, so that the user hears what happened.
    using LoadCompletion =
        std::function<void(std::optional<platform::Error> error, std::optional<engine::NetworkError> unavailable)>;
    using ViewModelsCompletion =
        std::function<void(std::shared_ptr<DarkWebViewModel> darkWebViewModel, std::shared_ptr<AccountManagerViewModel> accountManagerViewModel)>;
    using InvalidateCompletion = std::function<void(bool clientKeyRemoved)>;

    // The user must be signed in: without an account the process stops with "cannot create
    // engine without user". apiEndpoint: the API host (ServerEnvironment::endpointConfiguration()
    // when empty).
    EntitiesCoordinator(const UserWrapper& user, ViewModelFactories factories, engine::EngineOptions options = {},
                        std::string apiEndpoint = {});
    ~EntitiesCoordinator();
    EntitiesCoordinator(const EntitiesCoordinator&) = delete;
    EntitiesCoordinator& operator=(const EntitiesCoordinator&) = delete;

    const std::shared_ptr<engine::Engine>& engine() const { return engine_; }

    // Starts the four loads (saved logins and their first synchronisation, masked e-mail and its
    // synchronisation, the safe-cards wallet, breach monitoring) and completes once all four have
    // answered: without an error when every one succeeded, serviceUnavailable when each failure
    // came from the service or the way to it (the transport failed, any status that is not a
    // success, an answer that could not be read, the sign-in could not be renewed for now), also
    // where a manager could not be made because its client key could not be uploaded or read for
    // that reason; else (a failure on this side, or the pool ended the sign-in) failedLoadingModel.
    // The managers that did load are kept.
    void load(LoadCompletion completion);
    // Builds the dark-web view model, then the saved-logins view model with it, on a global-queue
    // worker. Exactly one of the two runs, on the main queue: the completion with both, or the
    // failure handler when a manager is missing (load() did not succeed).
    void createViewModels(ViewModelsCompletion completion, std::function<void()> failureHandler);
    // Invalidates the Engine (every local secret deleted, the client key removed, its managers
    // dropped). The Engine waits for the keychain, so this runs on a worker, after any load and
    // view-model build of this coordinator has finished; the completion (optional) follows on the
    // main queue. The coordinator's own managers are left as they are.
    void invalidate(InvalidateCompletion completion = {});

private:
    struct Managers;

    const std::shared_ptr<engine::Engine> engine_;
    const ViewModelFactories factories_;
    const std::shared_ptr<Managers> managers_;
    // Counts this coordinator's loads and view-model builds, so invalidation waits for them.
    const std::shared_ptr<platform::DispatchGroup> work_;
    // The main-thread context of the completions (platform::makeSharedContext()).
    const std::shared_ptr<QObject> mainContext_;
};

}  // namespace app
