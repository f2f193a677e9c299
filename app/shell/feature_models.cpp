/*
 * Builds one user's breach-monitoring and saved-logins view models and links the second to the
 * first. The two makers share the made record: the dark-web maker stores its model there, and the
 * saved-logins maker reads it back, so the dark-web maker has to run first. The link then works in
 * both directions. The logins look up addresses and ask for scans through an adapter, while the
 * dark-web model's signals push added and removed addresses to the logins.
 */
#include "app/shell/feature_models.h"

#include <utility>

#include "app/dark_web/dark_web_view_model.h"
#include "app/passwords/saved_logins_view_model.h"

namespace app {

namespace {

// Breach monitoring as the saved logins read it: the user's dark-web view model (main thread).
class DarkWebBreachMonitor final : public SavedLoginsBreachMonitor {
public:
    explicit DarkWebBreachMonitor(std::weak_ptr<dark_web::DarkWebViewModel> darkWeb) : darkWeb_(std::move(darkWeb)) {}

    // Searches the listed accounts in order for an exact, case-sensitive match. Null means that
    // the address is not listed or that the dark-web model is gone; the caller can't tell which.
    // The result holds its own account object, so it outlives a change to the model's list.
    std::shared_ptr<const MonitoredAddress> account(const QString& email) const override {
        const auto darkWeb = darkWeb_.lock();
        if (!darkWeb) return nullptr;
        for (const dark_web::DarkWebAccount& account : darkWeb->accounts()) {
            if (account.email() == email) return std::make_shared<Address>(account);
        }
        return nullptr;
    }
    void scan(const QString& email) override {
        // Once the model is gone, the request is dropped without a report to the caller.
        if (auto darkWeb = darkWeb_.lock()) darkWeb->scan(email);
    }
    void scanAndShowIfVulnerable(const QString& email) override {
        if (auto darkWeb = darkWeb_.lock()) darkWeb->scanAndShowIfVulnerable(email);
    }
    void removeAccount(const QString& email) override {
        if (auto darkWeb = darkWeb_.lock()) darkWeb->removeAccount(email);
    }

    // One monitored address as the saved-logins rows show it.
    class Address final : public MonitoredAddress {
    public:
        explicit Address(dark_web::DarkWebAccount account) : account_(std::move(account)) {}
        QString email() const override { return account_.email(); }
        int breachCount() const override { return static_cast<int>(account_.breachCount()); }
        bool isCompleted() const override { return account_.isCompleted(); }

    private:
        const dark_web::DarkWebAccount account_;
    };

private:
    // Weak, so that this monitor does not prolong the model's life; each call locks it anew.
    const std::weak_ptr<dark_web::DarkWebViewModel> darkWeb_;
};

std::shared_ptr<SavedLoginsViewModel> makeSavedLoginsViewModel(std::shared_ptr<engine::AccountManager> manager,
                                                               const std::shared_ptr<dark_web::DarkWebViewModel>& darkWeb) {
    // Without a dark-web model the logins get a null monitor and no signal connections.
    auto monitor = darkWeb ? std::make_shared<DarkWebBreachMonitor>(darkWeb) : nullptr;
    auto logins = std::make_shared<SavedLoginsViewModel>(std::move(manager), std::move(monitor));
    if (darkWeb) {
        // As the context object of both connections, target ends them when it is destroyed, so the
        // bare pointer is enough. Capturing the shared pointer instead would let the connections
        // keep the logins alive.
        SavedLoginsViewModel* target = logins.get();
        QObject::connect(darkWeb.get(), &dark_web::DarkWebViewModel::accountAdded, target,
                         [target](const dark_web::DarkWebAccount& account) {
                             target->monitoredAddressAdded(std::make_shared<DarkWebBreachMonitor::Address>(account));
                         });
        QObject::connect(darkWeb.get(), &dark_web::DarkWebViewModel::accountRemoved, target,
                         [target](const dark_web::DarkWebAccount& account) { target->monitoredAddressRemoved(account.email()); });
    }
    return logins;
}

}  // namespace

ViewModelFactories featureViewModelFactories(std::shared_ptr<UserFeatureModels> made) {
    ViewModelFactories factories;
    factories.darkWebViewModel = [made](std::shared_ptr<engine::ExposedDataManager> manager, const QString& owner) {
        auto darkWeb = std::make_shared<dark_web::DarkWebViewModel>(std::move(manager), owner);
        made->darkWeb = darkWeb;
        return darkWeb;
    };
    // The dark-web model handed in is the one made just before, recorded in made by its own type.
    factories.accountManagerViewModel = [made](std::shared_ptr<engine::AccountManager> manager,
                                               const std::shared_ptr<DarkWebViewModel>& darkWeb) {
        // The darkWeb argument serves only as a yes or no; the model itself comes from made. If
        // either is missing, the logins are built unlinked.
        auto logins = makeSavedLoginsViewModel(std::move(manager), darkWeb ? made->darkWeb.lock() : nullptr);
        made->savedLogins = logins;
        return logins;
    };
    return factories;
}

}  // namespace app
