#pragma once

#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/services/anti_tracking_switch.h"
#include "app/services/card_masking_access.h"
#include "app/services/key_value_observable.h"

// What the extension link needs of the parts of the application around it. The application's
// main screen, anti-tracking manager, card-masking side and saved-logins model implement these.
namespace app {

// The anti-tracking switch as the extension server watches it, under kAntiTrackingEnabledKeyPath.
class CWAntiTrackingAccess : public KeyValueObservable {
public:
    // Safe from any thread.
    virtual bool antiTrackingEnabled() const = 0;
};

// Opens the application's feature panes. Every member is called on the main queue.
class CWApplicationComponentsSelection {
public:
    using SelectionCompletion = std::function<void(bool selected)>;
    virtual ~CWApplicationComponentsSelection() = default;
    virtual void selectAccountManager(SelectionCompletion completion) = 0;
    virtual void selectExposedDataScanner(SelectionCompletion completion) = 0;
    virtual void selectAntiTracking(SelectionCompletion completion) = 0;
    virtual void selectCreditCardMasking(SelectionCompletion completion) = 0;
    virtual void selectSecureConnection(SelectionCompletion completion) = 0;
    virtual void selectSocialMediaAnalyzer(SelectionCompletion completion) = 0;
};

// How a command worker hands work to the main thread: runs it later there, in the order handed
// over, and drops it once the extension server is gone. Safe from any thread.
using InterfaceThread = std::function<void(std::function<void()> work)>;

// The main screen as the extension commands use it. Every member is called on the main queue.
class CWApplicationComponentsManagement : public CWApplicationComponentsSelection {
public:
    // Brings the application's window to the front, ahead of other applications.
    virtual void activateApplication() = 0;
    // Opens the card's details when the masked-cards pane can be shown; the completion tells
    // whether it did (once, on the main queue).
    virtual void showDetailsForCardWithID(const QString& cardID, std::function<void(bool shown)> completion) = 0;
    // Shows the add-funding-card window; the completion (optional) tells once, on the main
    // queue, whether a funding card was stored (false also when nobody is signed in).
    virtual void addFundingSource(std::function<void(bool finished)> completion) = 0;
};

// One saved login as the extension commands read it.
struct AccountCredentials {
    std::optional<std::string> login;
    std::optional<std::string> password;
    std::string id;
};

// Shared by the one who asks for a store and the store itself, so that a requester that stops
// waiting knows whether the store can still happen: the store runs only if it starts before the
// requester cancels it. Safe from any thread.
class StoreTicket {
public:
    // The store side: true when the store may run, false when it was cancelled and must not.
    bool start() { return settle(kStarted); }
    // The requester: true when the store had not started and now never will.
    bool cancel() { return settle(kCancelled); }
    bool cancelled() const { return state_.load() == kCancelled; }

private:
    enum : int { kPending, kStarted, kCancelled };
    bool settle(int to) {
        int expected = kPending;
        return state_.compare_exchange_strong(expected, to);
    }
    std::atomic<int> state_{kPending};
};

// The saved logins as the extension commands read and store them.
class AccountManagerExtensionCommunication {
public:
    using StoreCompletion = std::function<void(const std::optional<std::string>& error)>;
    virtual ~AccountManagerExtensionCommunication() = default;
    // The saved logins whose domain equals `domain` exactly (case matters), in no defined order.
    // Called on command workers, never on the main queue.
    virtual std::vector<AccountCredentials> getItemsFor(const std::string& domain) = 0;
    // Stores one login: once the store started by the previous call has completed, updates the
    // password of the saved item with this domain and login, else adds a new item. The completion
    // runs exactly once, on the main queue, with an error text when the store failed. Safe from
    // any thread. With a ticket, the store claims it before it writes anything; a store whose
    // ticket was cancelled first writes nothing and completes with an error.
    virtual void addOrUpdate(const std::string& login, const std::string& password, const std::string& domain,
                             StoreCompletion completion, std::shared_ptr<StoreTicket> ticket = nullptr) = 0;
};

}  // namespace app
