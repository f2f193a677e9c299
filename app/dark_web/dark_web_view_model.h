#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "app/dark_web/dark_web_account.h"
#include "app/services/view_models.h"
#include "engine/exposed_data/exposed_data_manager.h"
#include "platform/dispatch/timer_scheduler.h"
#include "platform/notifications/notification_center.h"

namespace platform {
class ContextGate;
class ContextGuard;
}

namespace app {
class CWWebServerIconsLoader;
class Settings;
class StatisticEvent;
class CWPrivacyUserDefaults;
}  // namespace app

namespace app::dark_web {

class DarkWebAccountsList;
class DarkWebBreachesList;

enum class DarkWebAccountSortType : int { byEmail = 0, byLastScan = 1, byAddedDate = 2, byBreachCount = 3 };
std::optional<DarkWebAccountSortType> sortTypeFromRaw(int raw);
enum class DarkWebBreachSortType : int { latest = 0 };

// What the model is doing.
enum class DarkWebState : std::uint8_t { idle, scanning, rescanningAll, rescanningBySchedule };

// What changed in the model as a whole; state carries the old and the new value.
struct DarkWebAttribute {
    enum class Kind { state, uncompletedAccountsCount, accountsOrder, compromisedAccounts };
    Kind kind;
    DarkWebState oldState = DarkWebState::idle;
    DarkWebState newState = DarkWebState::idle;
};

// What changed in one monitored address; breaches carries the old and the new number of breaches.
struct DarkWebAccountAttribute {
    enum class Kind { breaches, scanDate, scanState, completion, confirmed };
    Kind kind;
    std::int64_t oldCount = 0;
    std::int64_t newCount = 0;
    // The Engine's change as the screens see it; none for the changes they do not show.
    static std::optional<DarkWebAccountAttribute> from(const engine::ExposedEmail::AttributeType& attribute);
};

// What the model talks to besides the Engine; tests replace each.
struct DarkWebEnvironment {
    std::function<std::chrono::system_clock::time_point()> now;  // default: the system clock
    std::shared_ptr<platform::TimerScheduler> timers;     // default: timers on the main queue
    std::function<bool()> isReachable;                    // default: the shared reachability
    // Whether the system has a network at all, for the sentences (no network, or a service that
    // does not answer over a working network); default: the shared reachability's, unset: as
    // isReachable.
    std::function<bool()> hasNetwork;
    std::function<const void*()> reachabilitySender;      // sender of the reachability notification; default: the shared one
    platform::NotificationCenter* notifications = nullptr;  // default: the default centre
    std::function<void(const StatisticEvent&, const QVariantMap&)> sendEvent;  // default: Statistic::shared()
    Settings* settings = nullptr;                         // default: the standard settings
    CWPrivacyUserDefaults* perUserSettings = nullptr;     // default: the process-wide per-user settings
    std::shared_ptr<CWWebServerIconsLoader> iconsLoader;  // breach site icons; default: a loader of its own, none: no icons

    static DarkWebEnvironment standard();
};

// The breach monitoring of the signed-in user for the screens: the ordered list of the monitored
// addresses this user may see, its counters (uncompletedAccountsCount drives the sidebar badge and
// the privacy status), scans and the weekly rescan, all over the Engine's ExposedDataManager.
//
// Made and set up on a worker (the application core builds its per-user models there, before
// anyone observes them); from then on main thread only. The object lives on the main thread from
// its construction. Engine callbacks from other threads reach it through a gate that closes when
// it is destroyed. Observers connect to its signals (direct connections, main thread).
class DarkWebViewModel final : public QObject, public app::DarkWebViewModel {
    Q_OBJECT
    Q_PROPERTY(int uncompletedAccountsCount READ uncompletedAccountsCount NOTIFY uncompletedAccountsCountAssigned)

public:
    static constexpr double kDefaultRescanInterval = 604800.0;  // one week

    DarkWebViewModel(std::shared_ptr<engine::ExposedDataManager> manager, QString ownerUsername,
                     DarkWebEnvironment environment = DarkWebEnvironment::standard());
    ~DarkWebViewModel() override;

    // Lists the stored addresses of this user, sorts, schedules the rescan, counts.
    void setup() override;

    std::vector<DarkWebAccount> accounts() const;
    std::vector<DarkWebAccount> compromisedAccounts() const;
    std::optional<DarkWebAccount> account(const QString& email) const;  // exact match, case and all
    // The listed addresses as the screens' list rows, with the compromised ones as a filter over
    // them; made on first use, on the main thread.
    DarkWebAccountsList& accountsList();
    // The breaches of the address the details screen shows, as its list rows; made on first use,
    // on the main thread.
    DarkWebBreachesList& breachesList();

    DarkWebState state() const { return state_; }
    int completedAccountsCount() const { return completedAccountsCount_; }
    int uncompletedAccountsCount() const { return uncompletedAccountsCount_; }
    int compromisedAccountsCount() const { return compromisedAccountsCount_; }

    DarkWebAccountSortType sortType() const { return sortType_; }
    void setSortType(DarkWebAccountSortType type);
    bool ascending() const { return ascending_; }
    void setAscending(bool ascending);

    static std::vector<std::shared_ptr<engine::ExposedEmail>> sort(std::vector<std::shared_ptr<engine::ExposedEmail>> accounts,
                                                                   DarkWebAccountSortType type, bool ascending);
    static std::vector<DarkWebBreach> sort(std::vector<DarkWebBreach> breaches, DarkWebBreachSortType type, bool ascending);

    // Deletes the stored address; with ifVisible, only when it is stored and its visibility is
    // that value. True when the manager removed it.
    bool removeAccount(const QString& email, std::optional<bool> ifVisible = std::nullopt);

    // Scanning. The completion runs once, on the main thread, with the error text in the user's
    // words (failures::sentence; none on success) and the scanned account; when the model is released first, with a cancellation
    // error from its destructor. The same holds for every completion below.
    using ScanCompletion = std::function<void(std::optional<QString> error, std::optional<DarkWebAccount> account)>;
    void scan(const QString& email, bool visibleIfLeaked, bool mainAccount, ScanCompletion completion);
    void scan(const QString& email, bool visibleIfLeaked, bool mainAccount) override;
    void scan(const QString& email, ScanCompletion completion = {});
    void scanAndShowIfVulnerable(const QString& email, ScanCompletion completion = {});
    // Rescans every listed address. Offline nothing is scanned: the model waits for the network
    // to recompute its schedule, and the handler is called at once so callers can carry on. The
    // handler gets the error text of an address that could not be scanned (none when all were,
    // and the offline text when nothing was tried).
    using RescanCompletion = std::function<void(std::optional<QString> error)>;
    void rescanAll(RescanCompletion completionHandler = {});

    // Mails a code that proves the address is the user's. The completion gets the code's expiry
    // (none when the service gave none), or the failure: its sentence, and whether the code may
    // have been sent all the same (the request got no answer).
    struct CodeSendFailure {
        QString sentence;
        bool mayHaveBeenSent = false;
    };
    using SendCodeCompletion = std::function<void(std::optional<CodeSendFailure> failure, std::optional<QDateTime> expiry)>;
    void sendConfirmationCode(const QString& email, SendCodeCompletion completion);
    // Whether the service accepts the code for the address (accepted false: it refused the
    // code); the failure instead when the service could not be asked (no network, a server
    // failure) or its answer was lost, accepted then false.
    struct CodeCheckFailure {
        QString sentence;
        bool mayHaveGoneThrough = false;  // the check may have reached the service and used the code
    };
    using VerifyCompletion = std::function<void(std::optional<CodeCheckFailure> failure, bool accepted)>;
    void verifyConfirmationCode(const QString& code, const QString& email, VerifyCompletion completion);
    // The user proved with the mailed code that email is theirs: posts emailConfirmedNotification
    // {"email": email} to the model's centre, which the model itself hears as addressConfirmed.
    static constexpr const char* emailConfirmedNotification = "EmailConfirmedNotification";
    void confirmAddress(const QString& email);

    // The delay of the pending rescan timer as it was armed, none without one (for the screens'
    // tests and diagnostics).
    std::optional<double> scheduledRescanDelay() const { return rescanDelay_; }

    // The usage-event sink of breach monitoring; the dark-web screens send their events here.
    void sendEvent(const StatisticEvent& event, const QVariantMap& payload = {});

signals:
    void accountAdded(const app::dark_web::DarkWebAccount& account);
    void accountRemoved(const app::dark_web::DarkWebAccount& account);
    void attributeChanged(const app::dark_web::DarkWebAttribute& attribute);
    void accountChanged(const app::dark_web::DarkWebAccount& account, const app::dark_web::DarkWebAccountAttribute& attribute);
    void weeklyScanFinished();
    // On every assignment of the counter, also when its value stays the same.
    void uncompletedAccountsCountAssigned(int count);
    // emailConfirmedNotification with an address (text) arrived, from any sender.
    void addressConfirmed(const QString& email);

private:
    class EngineObserver;
    enum class RescanKind { manual, scheduled };

    void exposedEmailAdded(const std::shared_ptr<engine::ExposedEmail>& email);
    void exposedEmailRemoved(const std::shared_ptr<engine::ExposedEmail>& email);
    void exposedEmailChanged(const std::shared_ptr<engine::ExposedEmail>& email, engine::ExposedEmail::AttributeType attribute);

    bool processSavedExposedEmail(const std::shared_ptr<engine::ExposedEmail>& email);
    bool addVisibleExposedEmail(const std::shared_ptr<engine::ExposedEmail>& email);
    bool removeVisibleExposedEmail(const std::shared_ptr<engine::ExposedEmail>& email);
    void sortAccounts();
    void updateCounters();
    void setUncompletedAccountsCount(int count);
    void setState(DarkWebState state);
    void scheduleRescan();
    void rescan(RescanKind kind, RescanCompletion completion);
    void networkReachabilityDidChange();
    // Whether the network is reachable now (true without a way to tell).
    bool isReachable() const;
    bool hasNetwork() const;
    void observeConfirmations();
    double rescanInterval() const;
    std::optional<engine::Timestamp> lastRescanAttempt() const;

    const std::shared_ptr<engine::ExposedDataManager> manager_;
    const QString ownerUsername_;
    DarkWebEnvironment env_;
    std::shared_ptr<platform::ContextGate> gate_;
    std::shared_ptr<EngineObserver> engineObserver_;
    std::vector<std::shared_ptr<engine::ExposedEmail>> exposedEmails_;
    DarkWebAccountsList* accountsList_ = nullptr;  // child
    DarkWebBreachesList* breachesList_ = nullptr;  // child
    DarkWebState state_ = DarkWebState::idle;
    int completedAccountsCount_ = 0;
    int uncompletedAccountsCount_ = 0;
    int compromisedAccountsCount_ = 0;
    DarkWebAccountSortType sortType_ = DarkWebAccountSortType::byAddedDate;
    bool ascending_ = true;
    std::shared_ptr<platform::ScheduledTimer> rescanTimer_;
    std::optional<double> rescanDelay_;
    QPointer<platform::ContextGuard> reachabilityObservation_;
    // The completions of the operations under way, each as its cancellation: the model completes
    // them with a cancellation error when it is released first.
    std::uint64_t addPending(std::function<void()> cancel);
    // False when the operation was already completed (or cancelled).
    bool finishPending(std::uint64_t id);
    std::map<std::uint64_t, std::function<void()>> pending_;
    std::uint64_t nextPending_ = 0;
};

}  // namespace app::dark_web

Q_DECLARE_METATYPE(app::dark_web::DarkWebAttribute)
Q_DECLARE_METATYPE(app::dark_web::DarkWebAccountAttribute)
