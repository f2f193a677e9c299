/*
 * Fakes for what a user session drives: screens, access objects, managers, the main window and the
 * connection service. Most hold the same call log and append a line per call, so a test can check
 * the order of steps across different objects, not just within one. Arguments are reduced to short
 * words in the log; where a test needs the real value or a callback, the fake keeps it in a public
 * field. Nothing here reacts by itself, except that the card-masking fake posts its answers to the
 * main queue, which therefore has to run before they arrive.
 */
#pragma once
// Recording fakes of the parts the per-user set-up talks to: each call appends one line to a
// shared, ordered log ("object.call argument").

#include <QString>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/services/statistics/statistic_event.h"
#include "app/services/user_wrapper.h"
#include "app/shell/user_session_collaborators.h"

namespace core_testing {

// A plain ordered list without a lock. To look at one step alone, a test notes size() before it
// and passes that number to since() afterwards.
class CallLog {
public:
    void add(std::string line) { lines_.push_back(std::move(line)); }
    // Refers to the live list, so it grows with later calls; since() gives a copy that does not.
    const std::vector<std::string>& lines() const { return lines_; }
    std::vector<std::string> since(std::size_t index) const {
        // The index is clamped to the length, so one past the end gives an empty list instead of
        // an invalid range. With 3 lines, since(1) returns the last two and since(5) returns none,
        // as can happen when clear() ran after the index was taken.
        return std::vector<std::string>(lines_.begin() + static_cast<long>(std::min(index, lines_.size())), lines_.end());
    }
    std::size_t size() const { return lines_.size(); }
    bool contains(const std::string& line) const {
        // Compares whole lines: "screens.main" does not match "screens.main still".
        for (const auto& entry : lines_) {
            if (entry == line) return true;
        }
        return false;
    }
    std::size_t count(const std::string& line) const {
        return static_cast<std::size_t>(std::count(lines_.begin(), lines_.end(), line));
    }
    void clear() { lines_.clear(); }

private:
    std::vector<std::string> lines_;  // main thread only
};

// Records only whether a pointer was set. An address would differ from run to run, and expected
// lines could not be written down.
inline std::string name(const void* object) { return object ? "object" : "none"; }
inline const char* forward(bool forwardTransition) { return forwardTransition ? "forward" : "still"; }

// Base that gives a fake its share of the log. The fakes inherit it privately, so the log does not
// become part of their public face, and most take over its constructor. The pointer must not be
// null, since calls use it unchecked.
struct Logged {
    explicit Logged(std::shared_ptr<CallLog> log) : log(std::move(log)) {}
    std::shared_ptr<CallLog> log;
};

class FakeScreens final : public app::session::Screens, Logged {
public:
    using Logged::Logged;
    void presentLoading(bool f) override { log->add(std::string("screens.loading ") + forward(f)); }
    void presentLoadingData(bool f) override { log->add(std::string("screens.loadingData ") + forward(f)); }
    void presentAuthorization(bool f) override { log->add(std::string("screens.authorization ") + forward(f)); }
    void presentApplicationFlow(bool f) override { log->add(std::string("screens.main ") + forward(f)); }
    void presentAutoLaunchConsent(bool f) override { log->add(std::string("screens.consent ") + forward(f)); }
    // The line tells only whether a notice was given; its text goes to lastNotice. With forward
    // true and the notice "Expired" it reads "authorization.selectLogIn forward notice". A call
    // without a notice empties lastNotice again, so the field describes the latest call only.
    void selectLogInTab(bool f, const QString&, const QString& notice = {}) override {
        log->add(std::string("authorization.selectLogIn ") + forward(f) + (notice.isEmpty() ? "" : " notice"));
        lastNotice = notice;
    }
    void presentKeyringLocked(platform::KeychainError::Code error, std::function<void()> retryHandler, bool f) override {
        log->add(std::string("screens.keyringLocked ") + platform::keychainErrorCodeName(error) + " " + forward(f));
        // Kept, not run: the test calls retry itself to play the user's press. A later call
        // replaces the handler.
        retry = std::move(retryHandler);
    }
    void showSignOutFailure(const QString& message, const QString& details) override {
        // The message is part of the line, while the details are kept aside for a separate check.
        log->add("screens.signOutFailure " + message.toStdString());
        signOutDetails = details;
    }
    // The sentence under the last sign-out failure's title.
    QString signOutDetails;
    // The Retry of the last keyring-locked screen.
    std::function<void()> retry;
    // What the log-in screen was last given to say.
    QString lastNotice;
};

// A signed-in account without an email. None of the callbacks passed in is ever called, so a flow
// that waits for a password check, log-out or deletion does not go on from here.
class FakeManagementItem final : public app::AccountPreferencesManagement {
public:
    void checkMasterPassword(const std::optional<QString>&, PasswordCheckCompletion, std::function<void()>) override {}
    QString securityKey() const override { return {}; }
    std::optional<QString> email() const override { return std::nullopt; }
    bool isLoggedIn() const override { return true; }
    void performLogOut(std::function<void()>) override {}
    void deleteAccount(DeleteCompletion) override {}
};
// Reports tracking protection as off and drops the change handler, so an observer is never told of
// a change. The underlying manager is null.
class FakeAntiTrackingManager final : public app::session::AntiTrackingManager {
public:
    bool antiTrackingEnabled() const override { return false; }
    QVariant valueForKeyPath(const QString&) const override { return {}; }
    platform::ObservationToken observeKeyPath(const QString&, ChangeHandler) override { return {}; }
    std::shared_ptr<app::anti_tracking::CWAntiTrackingManager> manager() const override { return nullptr; }
};
// Has no behaviour; it serves to be a non-null object whose identity a test can compare.
class FakeAccessObject final : public app::session::AccessObject {};
class FakeAntiTrackingAccess final : public app::CWAntiTrackingStateAccess {
public:
    platform::Observable<bool>& antiTrackingEnabled() override { return enabled; }
    platform::Observable<bool> enabled{false};
};

// Logs session starts and stops but leaves the status alone; a test moves the status itself to
// play a connection change.
class FakeVpnAccessObject final : public app::session::VpnAccessObject, Logged {
public:
    using Logged::Logged;
    void setDelegate(std::weak_ptr<app::session::VpnAccessDelegate> d) override {
        delegate = d;
        // Locked at the moment of the call: an empty or already expired delegate logs "none". The
        // fake keeps only a weak reference, so it does not keep the delegate alive, and its later
        // end leaves no line.
        log->add("vpnAccess.setDelegate " + name(d.lock().get()));
    }
    void stopUserSession() override { log->add("vpnAccess.stopUserSession"); }
    void startUserSession() override { log->add("vpnAccess.startUserSession"); }
    std::optional<QString> error() const override { return std::nullopt; }
    platform::Observable<int>& connectionStatus() override { return status; }
    std::weak_ptr<app::session::VpnAccessDelegate> delegate;
    platform::Observable<int> status{0};
};

// Hands out the same objects for its whole life, so a test can compare pointers with what the
// session passed on. Only the VPN object writes to the log, which is why it alone is built from
// the constructor's argument. Card masking is null, so setters fed from here log "none" for it.
class FakeAccessObjectsContainer final : public app::session::AccessObjectsContainer {
public:
    explicit FakeAccessObjectsContainer(const std::shared_ptr<CallLog>& log) : vpn(std::make_shared<FakeVpnAccessObject>(log)) {}
    std::shared_ptr<app::session::AccessObject> userAccessObject() const override { return user; }
    std::shared_ptr<app::session::VpnAccessObject> vpnAccessObject() const override { return vpn; }
    std::shared_ptr<app::CWCardMaskingAccessObject> cardMaskingAccessObject() const override { return nullptr; }
    std::shared_ptr<app::CWAntiTrackingStateAccess> antiTrackingAccessObject() const override { return antiTracking; }
    std::shared_ptr<app::session::AccessObject> antiTrackingBrowserAccessObject() const override { return antiTrackingBrowser; }
    const std::shared_ptr<FakeAccessObject> user = std::make_shared<FakeAccessObject>();
    const std::shared_ptr<FakeVpnAccessObject> vpn;
    const std::shared_ptr<FakeAntiTrackingAccess> antiTracking = std::make_shared<FakeAntiTrackingAccess>();
    // A separate object from both the user one and the plain anti-tracking one, so a mix-up shows
    // when pointers are compared.
    const std::shared_ptr<FakeAccessObject> antiTrackingBrowser = std::make_shared<FakeAccessObject>();
};

// Logs loading and unloading without touching any database; the controller behind it is null.
class FakeDataController final : public app::session::WebDomainDataController, Logged {
public:
    using Logged::Logged;
    void loadDatabases() override { log->add("dataController.loadDatabases"); }
    void unloadDatabases() override { log->add("dataController.unloadDatabases"); }
    std::shared_ptr<app::CWWebDomainDataController> controller() const override { return nullptr; }
};

// Answers the customer-identifier requests on a later turn of the main queue, with the given
// errors in turn (the last one again once they are used up; none: success).
class FakeCardMaskingManager final : public app::session::CardMaskingManager, Logged {
public:
    FakeCardMaskingManager(std::shared_ptr<CallLog> log, std::vector<std::optional<platform::Error>> answers)
        : Logged(std::move(log)), answers(std::move(answers)) {}
    void retrieveStripeID(std::function<void(std::optional<platform::Error>)> completion) override {
        log->add("cardMasking.retrieveStripeID");
        std::optional<platform::Error> answer;
        // With the answers {error, none}, request 0 takes index 0 and fails, request 1 takes index
        // 1 and succeeds, and request 5 is held at index 1 and succeeds too. The empty check has
        // to come first: size() - 1 would wrap round to a huge number, and index 0 would be read
        // from an empty list.
        if (!answers.empty()) answer = answers[std::min(requests, answers.size() - 1)];
        // Counted before the answer is delivered, so a second request made while the first is
        // pending already gets the next answer.
        ++requests;
        // The completion and the answer are copied into the block and nothing in it refers to the
        // manager, so the answer still arrives if the manager has gone by then. The caller never
        // sees its completion run inside its own call.
        platform::DispatchQueue::main()->async([completion, answer] { completion(answer); });
    }
    void setDataController(std::shared_ptr<app::session::WebDomainDataController> c) override {
        log->add("cardMasking.setDataController " + name(c.get()));
    }
    void reloadData() override { log->add("cardMasking.reloadData"); }
    std::shared_ptr<app::CWCardMaskingAccessObject> accessObject() const override { return nullptr; }
    const std::vector<std::optional<platform::Error>> answers;
    std::size_t requests = 0;
};

// Only the list update is logged. No masked address is ever offered, and invalidating one leaves
// no trace.
class FakeEmailMaskingManager final : public app::session::EmailMaskingManager, Logged {
public:
    using Logged::Logged;
    void updateEmailsList() override { log->add("emailMasking.updateEmailsList"); }
    std::optional<QString> newMaskedEmail() override { return std::nullopt; }
    void invalidateCachedMaskedEmail(const QString&) override {}
};

// Keeps the parts it was built with, so a test can check what the set-up wired in as well as when
// the server was started and stopped.
class FakeExtensionController final : public app::session::BrowserExtensionController, Logged {
public:
    FakeExtensionController(std::shared_ptr<CallLog> log, app::session::BrowserExtensionControllerParts parts)
        : Logged(std::move(log)), parts(std::move(parts)) {}
    void startServer() override { log->add("extension.startServer"); }
    void stopServer() override { log->add("extension.stopServer"); }
    const app::session::BrowserExtensionControllerParts parts;
};

class FakeNotificationsManager final : public app::session::UserNotificationsManager, Logged {
public:
    using Logged::Logged;
    void scheduleNotifications() override { log->add("notifications.schedule"); }
};

class FakeSurveyManager final : public app::session::SurveyManager, Logged {
public:
    using Logged::Logged;
    void stop() override { log->add("survey.stop"); }
};

// The line shows whether the banner got an extension controller or had it taken away, which logs
// "none".
class FakeBannerManager final : public app::session::BannerManager, Logged {
public:
    using Logged::Logged;
    void setBrowserExtensionCommunication(std::shared_ptr<app::session::BrowserExtensionController> c) override {
        log->add("banner.setBrowserExtensionCommunication " + name(c.get()));
    }
};

class FakePrivacyStateProvider final : public app::session::PrivacyStateProvider, Logged {
public:
    using Logged::Logged;
    void setContainer(std::shared_ptr<app::session::AccessObjectsContainer> c) override {
        log->add("privacyState.setContainer " + name(c.get()));
    }
    void setDarkWebViewModel(std::shared_ptr<app::DarkWebViewModel> v) override {
        log->add("privacyState.setDarkWebViewModel " + name(v.get()));
    }
};

// Each setter logs "object" or "none", so both the wiring at sign-in and any clearing with null
// can be read from the log.
class FakeMainWindow final : public app::session::MainWindow, Logged {
public:
    using Logged::Logged;
    void setAccountManagerViewModel(std::shared_ptr<app::AccountManagerViewModel> v) override {
        // The one view model the window holds on to; it stays alive until another, or null,
        // replaces it.
        accounts = v;
        log->add("mainWindow.setAccountManagerViewModel " + name(v.get()));
    }
    void setDarkWebViewModel(std::shared_ptr<app::DarkWebViewModel> v) override {
        log->add("mainWindow.setDarkWebViewModel " + name(v.get()));
    }
    void setUserAccessObject(std::shared_ptr<app::session::AccessObject> o) override {
        log->add("mainWindow.setUserAccessObject " + name(o.get()));
    }
    void setVpnAccessObject(std::shared_ptr<app::session::VpnAccessObject> o) override {
        log->add("mainWindow.setVpnAccessObject " + name(o.get()));
    }
    void setCardMaskingAccessObject(std::shared_ptr<app::CWCardMaskingAccessObject> o) override {
        log->add("mainWindow.setCardMaskingAccessObject " + name(o.get()));
    }
    void setAntiTrackingAccessObject(std::shared_ptr<app::CWAntiTrackingStateAccess> o) override {
        log->add("mainWindow.setAntiTrackingAccessObject " + name(o.get()));
    }
    void setPrivacyStateProvider(std::shared_ptr<app::session::PrivacyStateProvider> p) override {
        log->add("mainWindow.setPrivacyStateProvider " + name(p.get()));
    }
    void showWindow() override { log->add("mainWindow.showWindow"); }
    void selectSecureConnection() override { log->add("mainWindow.selectSecureConnection"); }
    std::shared_ptr<app::AccountManagerViewModel> accounts;
};

// Takes the anti-tracking object as a plain access object, unlike the main window, so the two
// setters are told apart in the log by their prefix.
class FakeExtensionPopover final : public app::session::ExtensionPopover, Logged {
public:
    using Logged::Logged;
    void setAntiTrackingAccessObject(std::shared_ptr<app::session::AccessObject> o) override {
        log->add("popover.setAntiTrackingAccessObject " + name(o.get()));
    }
    void setPrivacyStateProvider(std::shared_ptr<app::session::PrivacyStateProvider> p) override {
        log->add("popover.setPrivacyStateProvider " + name(p.get()));
    }
};

class FakeSecureConnectionService final : public app::session::SecureConnectionService, Logged {
public:
    using Logged::Logged;
    void setupWithUsername(const QString& username, const QString&) override {
        // The second argument is left out of the line, so a test cannot tell from the log what was
        // passed there.
        log->add("secureConnection.setup " + username.toStdString());
    }
    void clearCredentials() override { log->add("secureConnection.clearCredentials"); }
};

}  // namespace core_testing
