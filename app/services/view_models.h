#pragma once

#include <QString>

#include <functional>
#include <memory>

#include "engine/accounts/account_manager.h"
#include "engine/exposed_data/exposed_data_manager.h"
#include "platform/core/observable.h"

namespace app {

// What the application core needs of the breach-monitoring view model of the dark-web screens;
// the screens' own view model implements it.
class DarkWebViewModel {
public:
    virtual ~DarkWebViewModel() = default;
    // Once, right after it is made, on a global-queue worker.
    virtual void setup() = 0;
    // Scans the address again (main thread).
    virtual void scan(const QString& email, bool visibleIfLeaked, bool mainAccount) = 0;
    // How many monitored addresses have a breach the user has not handled yet; the view model
    // sets it on the main thread.
    platform::Observable<unsigned>& uncompletedAccountsCount() { return uncompletedAccountsCount_; }
    // How many monitored addresses the list shows; the view model sets it on the main thread.
    platform::Observable<unsigned>& accountsCount() { return accountsCount_; }

private:
    platform::Observable<unsigned> uncompletedAccountsCount_{0};
    platform::Observable<unsigned> accountsCount_{0};
};

// What the application core needs of the saved-logins view model of the password screens; the
// screens' own view model implements it.
class AccountManagerViewModel {
public:
    virtual ~AccountManagerViewModel() = default;
    // Once, right after it is made, on a global-queue worker.
    virtual void setup() = 0;
};

// Makes the two view models; both run on a global-queue worker.
struct ViewModelFactories {
    // The breach-monitoring manager and the signed-in account's e-mail address.
    std::function<std::shared_ptr<DarkWebViewModel>(std::shared_ptr<engine::ExposedDataManager> manager, const QString& ownerUsername)>
        darkWebViewModel;
    // The saved-logins manager and the dark-web view model made just before.
    std::function<std::shared_ptr<AccountManagerViewModel>(std::shared_ptr<engine::AccountManager> manager,
                                                           std::shared_ptr<DarkWebViewModel> darkWebViewModel)>
        accountManagerViewModel;
};

}  // namespace app
