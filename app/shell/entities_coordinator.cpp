#include "app/shell/entities_coordinator.h"

#include <mutex>

#include "app/services/statistics/server_environment.h"
#include "app/services/user_wrapper.h"
#include "engine/networking/core/response_error.h"
#include "platform/core/fatal.h"
#include "platform/core/log.h"
#include "platform/dispatch/dispatch_group.h"
#include "platform/dispatch/dispatch_queue.h"
#include "platform/dispatch/thread_check.h"
#include "platform/qt/shared_context.h"

namespace app {

// The completions run exactly once also when the coordinator (no QObject) was released in the
// meantime: they reach the main thread through a shared context that the work in flight keeps
// alive.

// Written by the load completions (each field by one of them), read only after the load group
// has finished; the group's lock orders the writes before the reads.
struct EntitiesCoordinator::Managers {
    std::shared_ptr<engine::AccountManager> accountManager;
    std::shared_ptr<engine::ExposedDataManager> exposedDataManager;
    std::shared_ptr<engine::EmailMaskingManager> emailMaskingManager;
    std::shared_ptr<engine::SafeCardsWallet> safeCardsWallet;
    QString ownerUsername;
};

namespace {

// A failure at the service or on the way to it, which a later load may mend: the transport
// failed, an answer came that could not be used (any status that is not a success, a body that is
// not the data: something in between may answer in the service's place), or the request was not
// sent as the user pool could not renew the sign-in for now. Not so a failure on this side, nor a
// sign-in the pool ended.
bool atTheService(const engine::NetworkError* error) {
    if (!error) return false;
    switch (error->kind()) {
    case engine::NetworkError::Kind::transport:
    case engine::NetworkError::Kind::response: return true;
    case engine::NetworkError::Kind::signIn: return error->signInFailure() != engine::SignInFailure::ended;
    case engine::NetworkError::Kind::invalidRequest:
    case engine::NetworkError::Kind::cancelled: break;
    }
    return false;
}

// What the four loads met, noted from whichever thread each answers on and read once all have
// answered.
class LoadFailures {
public:
    // A load failed: at the service when `error` says so (a later load may mend it), else for
    // good.
    void note(const engine::NetworkError* error) {
        std::lock_guard lock(mutex_);
        if (!atTheService(error)) {
            lasting_ = true;
        } else if (!unavailable_) {
            unavailable_ = *error;
        }
    }
    bool failed() const {
        std::lock_guard lock(mutex_);
        return lasting_ || unavailable_;
    }
    // Every failure was at the service; the first.
    std::optional<engine::NetworkError> onlyUnavailable() const {
        std::lock_guard lock(mutex_);
        return lasting_ ? std::nullopt : unavailable_;
    }

private:
    mutable std::mutex mutex_;
    bool lasting_ = false;
    std::optional<engine::NetworkError> unavailable_;
};

std::shared_ptr<engine::Engine> makeEngine(const UserWrapper& user, engine::EngineOptions options, std::string apiEndpoint) {
    const auto account = user.userAccount();
    // The per-user set-up makes the coordinator only for a signed-in user.
    if (!account) platform::fatalError("cannot create engine without user");
    if (apiEndpoint.empty()) apiEndpoint = ServerEnvironment::endpointConfiguration().toStdString();
    return engine::Engine::create(*account, std::move(apiEndpoint), std::move(options));
}

}  // namespace

EntitiesCoordinator::EntitiesCoordinator(const UserWrapper& user, ViewModelFactories factories, engine::EngineOptions options,
                                         std::string apiEndpoint)
    : engine_(makeEngine(user, std::move(options), std::move(apiEndpoint))),
      factories_(std::move(factories)),
      managers_(std::make_shared<Managers>()),
      work_(platform::DispatchGroup::create()),
      mainContext_(platform::makeSharedContext()) {
    managers_->ownerUsername = QString::fromStdString(engine_->userAccount().email());
}

EntitiesCoordinator::~EntitiesCoordinator() = default;

void EntitiesCoordinator::load(LoadCompletion completion) {
    QUILLON_ASSERT_MAIN_THREAD();
    work_->enter();
    auto group = platform::DispatchGroup::create();
    auto failures = std::make_shared<LoadFailures>();
    auto managers = managers_;

    group->enter();
    engine_->provideAccountManager(
        [group, failures, managers](std::shared_ptr<engine::AccountManager> manager) {
            managers->accountManager = manager;
            manager->synchronize([group, failures](std::optional<engine::SecretsError> error) {
                if (error) {
                    platform::log("Saved logins could not be synchronised: " + error->description());
                    failures->note(error->networkError());
                }
                group->leave();
            });
        },
        [group, failures](std::optional<engine::NetworkError> error) {
            platform::log("The saved-logins manager could not be made" + (error ? ": " + error->description() : std::string()));
            failures->note(error ? &*error : nullptr);
            group->leave();
        });

    group->enter();
    engine_->provideEmailMaskingManager([group, failures, managers](std::shared_ptr<engine::EmailMaskingManager> manager) {
        managers->emailMaskingManager = manager;
        manager->synchronize([group, failures](platform::Status<engine::EmailMaskingError> status) {
            if (!status) {
                platform::log("Masked e-mail could not be synchronised: " + status.error().description());
                failures->note(status.error().networkError());
            }
            group->leave();
        });
    });

    group->enter();
    engine_->provideSafeCardsWallet([group, managers](std::shared_ptr<engine::SafeCardsWallet> wallet) {
        managers->safeCardsWallet = wallet;
        group->leave();
    });

    group->enter();
    engine_->provideExposedDataManager(
        [group, managers](std::shared_ptr<engine::ExposedDataManager> manager) {
            managers->exposedDataManager = manager;
            group->leave();
        },
        [group, failures](std::optional<engine::NetworkError> error) {
            platform::log("The breach-monitoring manager could not be made" + (error ? ": " + error->description() : std::string()));
            failures->note(error ? &*error : nullptr);
            group->leave();
        });

    auto finish = [failures, work = work_, completion = std::move(completion)] {
        if (const auto unavailable = failures->onlyUnavailable()) {
            completion(platform::Error{kEntitiesCoordinatorErrorDomain, kEntitiesCoordinatorServiceUnavailable,
                                       "the service could not be reached to load the signed-in user's Engine"},
                       unavailable);
        } else if (failures->failed()) {
            completion(platform::Error{kEntitiesCoordinatorErrorDomain, kEntitiesCoordinatorFailedLoadingModel,
                                       "a manager of the signed-in user's Engine could not be loaded"},
                       std::nullopt);
        } else {
            completion(std::nullopt, std::nullopt);
        }
        work->leave();
    };
    // The last load answers on any thread; the completion runs on the main thread.
    group->notify(platform::DispatchQueue::global(),
                  [context = mainContext_, finish = std::move(finish)] { platform::runOn(context, finish); });
}

void EntitiesCoordinator::createViewModels(ViewModelsCompletion completion, std::function<void()> failureHandler) {
    QUILLON_ASSERT_MAIN_THREAD();
    work_->enter();
    platform::DispatchQueue::global()->async([managers = managers_, factories = factories_, work = work_, context = mainContext_,
                                              completion = std::move(completion), failureHandler = std::move(failureHandler)] {
        auto fail = [&] {
            platform::runOn(context, failureHandler);
            work->leave();
        };
        std::shared_ptr<DarkWebViewModel> darkWeb;
        if (managers->exposedDataManager && factories.darkWebViewModel) {
            darkWeb = factories.darkWebViewModel(managers->exposedDataManager, managers->ownerUsername);
        }
        if (!darkWeb) return fail();
        darkWeb->setup();
        std::shared_ptr<AccountManagerViewModel> accounts;
        if (managers->accountManager && factories.accountManagerViewModel) {
            accounts = factories.accountManagerViewModel(managers->accountManager, darkWeb);
        }
        if (!accounts) return fail();
        accounts->setup();
        platform::runOn(context, [completion, darkWeb = std::move(darkWeb), accounts = std::move(accounts)] { completion(darkWeb, accounts); });
        work->leave();
    });
}

void EntitiesCoordinator::invalidate(InvalidateCompletion completion) {
    QUILLON_ASSERT_MAIN_THREAD();
    work_->notify(platform::DispatchQueue::global(), [engine = engine_, context = mainContext_, completion = std::move(completion)] {
        const bool removed = engine->invalidate();
        if (completion) platform::runOn(context, [completion, removed] { completion(removed); });
    });
}

}  // namespace app
