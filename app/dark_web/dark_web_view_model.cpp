/*
 * Keeps one user's list of monitored addresses in step with the Engine and runs scans, rescans and
 * ownership-code requests for it. Engine callbacks may come on another thread; gate_ brings them
 * to the main thread, where the list, its order, the rescan timer and the counters are updated and
 * signals go out. Each request with a completion to answer is registered in pending_, and removing
 * its entry decides who answers: the result or the destructor. The constructor only starts
 * observing; setup() takes in the addresses the manager already holds.
 */
#include "app/dark_web/dark_web_view_model.h"

#include <QCoreApplication>
#include <QThread>

#include <algorithm>

#include "app/dark_web/dark_web_accounts_list.h"
#include "app/dark_web/dark_web_breaches_list.h"
#include "app/services/failure_texts.h"
#include "app/services/app_notifications.h"
#include "app/services/icons/web_server_icons_loader.h"
#include "app/services/network_reachability.h"
#include "app/services/privacy_user_defaults.h"
#include "app/services/settings.h"
#include "app/services/statistics/events.h"
#include "app/services/statistics/statistic.h"
#include "engine/networking/core/response_error.h"
#include "platform/core/log.h"
#include "platform/dispatch/thread_check.h"
#include "platform/qt/context_guard.h"
#include "platform/qt/observe.h"

namespace app::dark_web {

namespace {

// The error text of an operation that ended because the model was released.
QString cancellationError() { return QString::fromStdString(engine::NetworkError::cancelled().description()); }

// The kind of a failed request, after its technical detail went to the log.
failures::Failure loggedFailure(const char* what, const engine::NetworkError& error, bool networkReachable) {
    // Logging happens here, before the error is reduced to a kind, because the kind no longer
    // carries the technical description.
    platform::log(std::string("Exposed data: ") + what + ": " + error.description());
    return failures::failureOf(error, networkReachable);
}

// The error text of a failed request, in the user's words; the technical detail goes to the log.
QString failureText(const char* what, const engine::NetworkError& error, bool networkReachable) {
    return failures::sentence(loggedFailure(what, error, networkReachable));
}

// Whether a request about the ownership code that failed this way may have reached the service
// all the same, and mailed the code or used it up. Nothing the service offers tells whether a
// mail went out, so this flow says so itself rather than reading the state again.
bool codeRequestMayHaveGoneThrough(failures::Failure failure) { return failures::outcomeUnknown(failure); }

engine::Timestamp timestampOf(std::chrono::system_clock::time_point time) {
    // The system clock may tick finer than the Engine's type; the cast drops what the Engine's
    // duration can't hold, so that both sides of the delay in scheduleRescan have the same type.
    return std::chrono::time_point_cast<engine::Timestamp::duration>(time);
}

QDateTime qDateTimeOf(std::chrono::system_clock::time_point time) {
    // The result is in UTC and whole milliseconds, the finest step QDateTime keeps. A change of
    // the local time zone therefore doesn't move a stored rescan date.
    return QDateTime::fromMSecsSinceEpoch(std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count(),
                                          Qt::UTC);
}

}  // namespace

std::optional<DarkWebAccountSortType> sortTypeFromRaw(int raw) {
    // Guards the cast: 0 to 3 are the accepted raw values, so -1 or 4 gives nullopt instead of an
    // enumerator that the switch in comesBefore has no case for.
    if (raw < 0 || raw > 3) return std::nullopt;
    return static_cast<DarkWebAccountSortType>(raw);
}

std::optional<DarkWebAccountAttribute> DarkWebAccountAttribute::from(const engine::ExposedEmail::AttributeType& attribute) {
    using Kind = engine::ExposedEmail::AttributeType::Kind;
    switch (attribute.kind()) {
    case Kind::breaches: return DarkWebAccountAttribute{DarkWebAccountAttribute::Kind::breaches, attribute.oldCount(), attribute.newCount()};
    case Kind::scanDate: return DarkWebAccountAttribute{DarkWebAccountAttribute::Kind::scanDate};
    case Kind::scanState: return DarkWebAccountAttribute{DarkWebAccountAttribute::Kind::scanState};
    case Kind::completion: return DarkWebAccountAttribute{DarkWebAccountAttribute::Kind::completion};
    case Kind::confirmed: return DarkWebAccountAttribute{DarkWebAccountAttribute::Kind::confirmed};
    // These three kinds have no counterpart for the interface and give nullopt. A caller may
    // dereference the result unchecked only for the kinds above, as exposedEmailChanged does for
    // scanState, completion and confirmed.
    case Kind::breachesDetails:
    case Kind::breachMetadata:
    case Kind::isVisibleIfLeaked: break;
    }
    return std::nullopt;
}

// Wires the model to the process-wide services. A caller may build an environment with less: the
// constructor fills in now and notifications, a missing isReachable counts as reachable, and the
// code checks timers, settings, event sending and the icon loader before it uses them.
DarkWebEnvironment DarkWebEnvironment::standard() {
    DarkWebEnvironment environment;
    environment.now = [] { return std::chrono::system_clock::now(); };
    environment.timers = platform::TimerScheduler::mainQueue();
    environment.isReachable = [] { return CWNetworkReachability::reachability().isReachable(); };
    environment.hasNetwork = [] { return CWNetworkReachability::reachability().hasNetwork(); };
    // Read on the main thread when a rescan needs them: the shared instance is made on first use.
    environment.reachabilitySender = []() -> const void* { return &CWNetworkReachability::reachability(); };
    environment.notifications = &platform::NotificationCenter::defaultCenter();
    environment.sendEvent = [](const StatisticEvent& event, const QVariantMap& payload) {
        if (payload.isEmpty()) Statistic::shared().sendEvent(event);
        else Statistic::shared().sendEvent(event, payload);
    };
    environment.settings = &Settings::standard();
    environment.perUserSettings = &CWPrivacyUserDefaults::privacyUserDefaults();
    environment.iconsLoader = std::make_shared<CWWebServerIconsLoader>();
    return environment;
}

// Receives the Engine's callbacks on whatever thread makes them and hands them to the model on
// the main thread (at once when already there); nothing passes once the model is gone.
class DarkWebViewModel::EngineObserver final : public engine::ExposedDataManagerObserver, public engine::ExposedEmailObserver {
public:
    EngineObserver(std::shared_ptr<platform::ContextGate> gate, DarkWebViewModel* model) : gate_(std::move(gate)), model_(model) {}

    void exposedDataMangerDidAddExposedEmail(const std::shared_ptr<engine::ExposedDataManager>&,
                                             const std::shared_ptr<engine::ExposedEmail>& email) override {
        // The block copies the model pointer and the shared email, not the observer itself. The
        // email therefore stays alive until the main thread runs the block, and the raw pointer is
        // used only if the gate still lets the block through.
        gate_->deliver([model = model_, email] { model->exposedEmailAdded(email); });
    }
    void exposedDataMangerDidRemoveExposedEmail(const std::shared_ptr<engine::ExposedDataManager>&,
                                                const std::shared_ptr<engine::ExposedEmail>& email) override {
        // The manager may hold no reference to a removed address any more; the copy in the block
        // keeps it valid for the comparison and the signal that follow.
        gate_->deliver([model = model_, email] { model->exposedEmailRemoved(email); });
    }
    void exposedEmail(const std::shared_ptr<engine::ExposedEmail>& email, engine::ExposedEmail::AttributeType attribute) override {
        gate_->deliver([model = model_, email, attribute] { model->exposedEmailChanged(email, attribute); });
    }

private:
    const std::shared_ptr<platform::ContextGate> gate_;
    DarkWebViewModel* const model_;
};

DarkWebViewModel::DarkWebViewModel(std::shared_ptr<engine::ExposedDataManager> manager, QString ownerUsername,
                                   DarkWebEnvironment environment)
    : manager_(std::move(manager)), ownerUsername_(std::move(ownerUsername)), env_(std::move(environment)) {
    // Made on a worker by the application core, used on the main thread from then on.
    if (auto* application = QCoreApplication::instance(); application && thread() != application->thread()) {
        // Qt lets an object be moved only from the thread it lives in, which here is the thread
        // running the constructor. The move comes before the gate is made and before any observer
        // is registered, so no callback meets the model on its old thread.
        moveToThread(application->thread());
    }
    if (!env_.now) env_.now = [] { return std::chrono::system_clock::now(); };
    if (!env_.notifications) env_.notifications = &platform::NotificationCenter::defaultCenter();
    // The gate must exist before the observer that holds it, and the observer before addObserver,
    // since the manager may report from another thread as soon as it knows the observer.
    gate_ = std::make_shared<platform::ContextGate>(this);
    engineObserver_ = std::make_shared<EngineObserver>(gate_, this);
    manager_->addObserver(engineObserver_);
    // At once when made on the main thread; from a worker, as soon as the main thread runs.
    gate_->deliver([this] { observeConfirmations(); });
}

void DarkWebViewModel::observeConfirmations() {
    platform::observe(this, *env_.notifications, emailConfirmedNotification, [this](const platform::Notification& notification) {
        const QVariant email = notification.userInfo.value(QStringLiteral("email"));
        // A notification whose email is missing or not a string is dropped: value() gives an
        // invalid QVariant for a missing key, and its type is not QString.
        if (email.typeId() == QMetaType::QString) emit addressConfirmed(email.toString());
    });
}

void DarkWebViewModel::confirmAddress(const QString& email) {
    // The signal addressConfirmed is not emitted here directly. The post goes through the
    // notification center, and observeConfirmations turns it into the signal, so a confirmation
    // posted elsewhere under the same name takes the same path.
    env_.notifications->post(emailConfirmedNotification, this, {{QStringLiteral("email"), email}});
}

DarkWebViewModel::~DarkWebViewModel() {
    // Closing the gate comes first: blocks already on their way from the Engine, the timer or the
    // icon loader hold a raw pointer to this model and must not run during or after the teardown
    // below.
    gate_->close();
    if (rescanTimer_) rescanTimer_->invalidate();
    delete reachabilityObservation_.data();
    manager_->removeObserver(engineObserver_.get());
    // Mirrors processSavedExposedEmail, which observes every reported address and not just the
    // listed ones. Going through exposedEmails_ instead would leave the observer on hidden
    // addresses and on those of other users.
    for (const auto& email : manager_->getAllExposedEmails()) email->removeObserver(engineObserver_.get());
    // The gate is closed, so the operations under way can no longer complete: their callers hear
    // of the cancellation now (a screen waiting for a scan would otherwise wait for ever).
    auto pending = std::exchange(pending_, {});
    for (auto& [id, cancel] : pending) cancel();
}

// Registers the answer to give if the model goes away first. Ids count up from the previous one
// and aren't reused when an entry ends, so a late result can't end another operation.
std::uint64_t DarkWebViewModel::addPending(std::function<void()> cancel) {
    const std::uint64_t id = ++nextPending_;
    pending_.emplace(id, std::move(cancel));
    return id;
}

// True only for the first call with an id. Each result handler asks this before it does anything
// else, which keeps an operation from completing twice.
bool DarkWebViewModel::finishPending(std::uint64_t id) { return pending_.erase(id) > 0; }

// Addresses go in first, because the timer depends on the oldest scan date and the counters on the
// whole list. Adding a visible address already sorts, schedules and counts; the calls after the
// loop also cover the case where nothing was listed, so the published counters are set for an
// empty list too.
void DarkWebViewModel::setup() {
    for (const auto& email : manager_->getAllExposedEmails()) processSavedExposedEmail(email);
    sortAccounts();
    scheduleRescan();
    updateCounters();
}

std::vector<DarkWebAccount> DarkWebViewModel::accounts() const {
    std::vector<DarkWebAccount> list;
    list.reserve(exposedEmails_.size());
    for (const auto& email : exposedEmails_) list.emplace_back(email);
    return list;
}

std::vector<DarkWebAccount> DarkWebViewModel::compromisedAccounts() const {
    std::vector<DarkWebAccount> list;
    for (const auto& email : exposedEmails_) {
        if (!email->allBreaches().empty()) list.emplace_back(email);
    }
    return list;
}

// Searches the listed addresses only, so a hidden address or one of another user gives nullopt
// even though the manager knows it. The comparison is exact; nothing here trims the text or folds
// its case.
std::optional<DarkWebAccount> DarkWebViewModel::account(const QString& email) const {
    const std::string address = email.toStdString();
    for (const auto& listed : exposedEmails_) {
        if (listed->email() == address) return DarkWebAccount(listed);
    }
    return std::nullopt;
}

DarkWebAccountsList& DarkWebViewModel::accountsList() {
    QUILLON_ASSERT_MAIN_THREAD();
    // Made on the first call and returned again afterwards, so all callers share one list object
    // for this model.
    if (!accountsList_) accountsList_ = new DarkWebAccountsList(this);
    return *accountsList_;
}

DarkWebBreachesList& DarkWebViewModel::breachesList() {
    QUILLON_ASSERT_MAIN_THREAD();
    if (!breachesList_) breachesList_ = new DarkWebBreachesList(this);
    return *breachesList_;
}

void DarkWebViewModel::setSortType(DarkWebAccountSortType type) {
    if (type == sortType_) return;
    sortType_ = type;
    sortAccounts();
}

void DarkWebViewModel::setAscending(bool ascending) {
    if (ascending == ascending_) return;
    ascending_ = ascending;
    // Reversing is enough because the list is kept sorted and comesBefore is its own mirror image
    // in the other direction: breach counts 1, 3, 7 become 7, 3, 1. ascending_ is changed first,
    // so listeners to the signal see the flag and the order agree.
    std::reverse(exposedEmails_.begin(), exposedEmails_.end());
    emit attributeChanged({DarkWebAttribute::Kind::accountsOrder});
}

namespace {

// Whether a comes before b in the list sorted by type in that direction.
bool comesBefore(const engine::ExposedEmail& a, const engine::ExposedEmail& b, DarkWebAccountSortType type, bool ascending) {
    const engine::ExposedEmail& first = ascending ? a : b;
    const engine::ExposedEmail& second = ascending ? b : a;
    switch (type) {
    case DarkWebAccountSortType::byEmail: return first.email() < second.email();
    case DarkWebAccountSortType::byLastScan: return first.scanDate() < second.scanDate();
    case DarkWebAccountSortType::byAddedDate: return first.addedDate() < second.addedDate();
    case DarkWebAccountSortType::byBreachCount: return first.allBreaches().size() < second.allBreaches().size();
    }
    return false;
}

}  // namespace

// Takes the list by value, so a caller can sort a copy, as scheduleRescan does, or move its own
// list in, as sortAccounts does. Elements with equal keys may change places, since std::sort is
// not stable.
std::vector<std::shared_ptr<engine::ExposedEmail>> DarkWebViewModel::sort(std::vector<std::shared_ptr<engine::ExposedEmail>> accounts,
                                                                          DarkWebAccountSortType type, bool ascending) {
    std::sort(accounts.begin(), accounts.end(),
              [type, ascending](const auto& a, const auto& b) { return comesBefore(*a, *b, type, ascending); });
    return accounts;
}

std::vector<DarkWebBreach> DarkWebViewModel::sort(std::vector<DarkWebBreach> breaches, DarkWebBreachSortType, bool ascending) {
    // A breach without a date counts as 1 January 1970: it comes before later dates in ascending
    // order and after them in descending order. The sort type has no name because the date is the
    // only key used.
    auto key = [](const DarkWebBreach& breach) { return breach.breachDate().value_or(QDateTime::fromSecsSinceEpoch(0, Qt::UTC)); };
    std::sort(breaches.begin(), breaches.end(), [&](const DarkWebBreach& a, const DarkWebBreach& b) {
        return ascending ? key(a) < key(b) : key(b) < key(a);
    });
    return breaches;
}

// With ifVisible set, the address is deleted only if its visibility matches: false removes a
// hidden address but leaves a visible one and returns false. Without it, visibility doesn't
// matter. The list isn't touched here; it changes when the manager reports the removal to
// exposedEmailRemoved.
bool DarkWebViewModel::removeAccount(const QString& email, std::optional<bool> ifVisible) {
    const std::string address = email.toStdString();
    if (ifVisible) {
        auto stored = manager_->getExposedEmail(address);
        if (!stored || stored->isVisible() != *ifVisible) return false;
    }
    return manager_->deleteExposedEmail(address) != nullptr;
}

// ---- Engine callbacks ----

void DarkWebViewModel::exposedEmailAdded(const std::shared_ptr<engine::ExposedEmail>& email) { processSavedExposedEmail(email); }

void DarkWebViewModel::exposedEmailRemoved(const std::shared_ptr<engine::ExposedEmail>& email) {
    // The observer goes whether or not the address was listed, since hidden ones are observed as
    // well.
    email->removeObserver(engineObserver_.get());
    removeVisibleExposedEmail(email);
}

void DarkWebViewModel::exposedEmailChanged(const std::shared_ptr<engine::ExposedEmail>& email, engine::ExposedEmail::AttributeType attribute) {
    using Kind = engine::ExposedEmail::AttributeType::Kind;
    // These two kinds can change whether the address belongs in the list, so membership is settled
    // first. If the address was added or removed, that path has already sorted, scheduled, counted
    // and signalled, and a second signal for the change would be redundant. A visible address that
    // is already listed gives false and goes on below.
    if (attribute.kind() == Kind::breaches || attribute.kind() == Kind::isVisibleIfLeaked) {
        const bool changedListing = email->isVisible() ? addVisibleExposedEmail(email) : removeVisibleExposedEmail(email);
        if (changedListing) return;
    }
    const DarkWebAccount account(email);
    switch (attribute.kind()) {
    case Kind::breaches:
        // Sorting emits an order change, so it is done only when the count really differs and the
        // list is ordered by it. The counters follow before accountChanged, so a listener reads
        // the new totals.
        if (attribute.oldCount() != attribute.newCount() && sortType_ == DarkWebAccountSortType::byBreachCount) sortAccounts();
        updateCounters();
        emit accountChanged(account, {DarkWebAccountAttribute::Kind::breaches, attribute.oldCount(), attribute.newCount()});
        return;
    case Kind::scanDate:
        // The order has to be right before scheduleRescan runs: when sorted by last scan, that
        // method takes the oldest address from one end of the list without searching.
        if (sortType_ == DarkWebAccountSortType::byLastScan) sortAccounts();
        scheduleRescan();
        updateCounters();
        emit accountChanged(account, {DarkWebAccountAttribute::Kind::scanDate});
        return;
    case Kind::scanState:
    case Kind::completion:
    case Kind::confirmed:
        updateCounters();
        emit accountChanged(account, *DarkWebAccountAttribute::from(attribute));
        return;
    case Kind::breachesDetails:
    case Kind::breachMetadata:
    case Kind::isVisibleIfLeaked: updateCounters(); return;
    }
}

// ---- the list ----

bool DarkWebViewModel::processSavedExposedEmail(const std::shared_ptr<engine::ExposedEmail>& email) {
    // Every reported address is observed, also those of other users and hidden ones: a later
    // breach can make a hidden one visible.
    email->addObserver(engineObserver_);
    if (env_.iconsLoader) {
        for (const auto& breach : DarkWebAccount(email).breaches()) {
            // The loader answers on its own thread; the icon is stored from the main thread.
            env_.iconsLoader->loadIconForDomain(breach.domain().value_or(QString()), [gate = gate_, breach](const QImage& icon) {
                // The block keeps the gate alive, not the model, so an icon that arrives after the
                // model has gone is dropped.
                gate->deliver([breach, icon] { breach.setIcon(icon); });
            });
        }
    }
    return addVisibleExposedEmail(email);
}

// Returns true only if the list grew. An address of another user, a hidden one or one already
// listed gives false and causes no signal, event or notification; exposedEmailChanged relies on
// this to tell a new listing from a change to an existing one.
bool DarkWebViewModel::addVisibleExposedEmail(const std::shared_ptr<engine::ExposedEmail>& email) {
    if (QString::fromStdString(email->ownerUsername()) != ownerUsername_ || !email->isVisible()) return false;
    for (const auto& listed : exposedEmails_) {
        if (*listed == *email) return false;
    }
    // In its place of the current order already, so that observers of the addition see the list
    // as it will stay.
    const auto place = std::find_if(exposedEmails_.begin(), exposedEmails_.end(),
                                    [&](const auto& listed) { return comesBefore(*email, *listed, sortType_, ascending_); });
    exposedEmails_.insert(place, email);
    emit accountAdded(DarkWebAccount(email));
    sendEvent(Events::DarkWebScanner::addEmail());
    env_.notifications->post(AppNotifications::emailAddedToEDS, this,
                             {{QString::fromLatin1(AppNotifications::breachesFoundKey), !email->allBreaches().empty()}});
    sortAccounts();
    scheduleRescan();
    updateCounters();
    return true;
}

// The counterpart of addVisibleExposedEmail, with the same meaning of the result: true only if an
// entry was taken out. It matches by address text and doesn't look at visibility, because the
// address may be leaving precisely because it was hidden.
bool DarkWebViewModel::removeVisibleExposedEmail(const std::shared_ptr<engine::ExposedEmail>& email) {
    if (QString::fromStdString(email->ownerUsername()) != ownerUsername_) return false;
    auto found = std::find_if(exposedEmails_.begin(), exposedEmails_.end(),
                              [&](const auto& listed) { return listed->email() == email->email(); });
    if (found == exposedEmails_.end()) return false;
    exposedEmails_.erase(found);
    emit accountRemoved(DarkWebAccount(email));
    sendEvent(Events::DarkWebScanner::removeEmail());
    sortAccounts();
    scheduleRescan();
    updateCounters();
    return true;
}

void DarkWebViewModel::sortAccounts() {
    exposedEmails_ = sort(std::move(exposedEmails_), sortType_, ascending_);
    emit attributeChanged({DarkWebAttribute::Kind::accountsOrder});
}

// Counts afresh from the list instead of adjusting by one, so it may be called after any change
// and as often as needed. Only addresses with breaches count: with five listed, three of them
// breached and one of those completed, compromised is 3, completed is 1 and uncompleted is 2.
void DarkWebViewModel::updateCounters() {
    int compromised = 0;
    int completed = 0;
    for (const auto& email : exposedEmails_) {
        if (email->allBreaches().empty()) continue;
        ++compromised;
        if (email->isCompleted()) ++completed;
    }
    const bool compromisedChanged = compromised != compromisedAccountsCount_;
    compromisedAccountsCount_ = compromised;
    if (compromisedChanged) emit attributeChanged({DarkWebAttribute::Kind::compromisedAccounts});
    completedAccountsCount_ = completed;
    setUncompletedAccountsCount(compromisedAccountsCount_ - completedAccountsCount_);
    // The nudges read how many addresses are monitored.
    app::DarkWebViewModel::accountsCount().set(static_cast<unsigned>(exposedEmails_.size()));
}

void DarkWebViewModel::setUncompletedAccountsCount(int count) {
    // Two signals with different rules follow: attributeChanged goes out only when the number
    // differs, uncompletedAccountsCountAssigned on each call. The clamp to zero matters for the
    // conversion, since a negative int would turn into a huge unsigned value.
    const int old = std::exchange(uncompletedAccountsCount_, count);
    // The shell's privacy status and badge observe the interface's counter.
    app::DarkWebViewModel::uncompletedAccountsCount().set(unsigned(std::max(count, 0)));
    if (old != count) emit attributeChanged({DarkWebAttribute::Kind::uncompletedAccountsCount});
    emit uncompletedAccountsCountAssigned(count);
}

void DarkWebViewModel::setState(DarkWebState state) {
    // The field is set before the signal, which carries both states. The signal also goes out when
    // old and new are equal.
    const DarkWebState old = std::exchange(state_, state);
    emit attributeChanged({DarkWebAttribute::Kind::state, old, state});
}

void DarkWebViewModel::sendEvent(const StatisticEvent& event, const QVariantMap& payload) {
    if (env_.sendEvent) env_.sendEvent(event, payload);
}

// ---- scanning ----

void DarkWebViewModel::scan(const QString& email, bool visibleIfLeaked, bool mainAccount, ScanCompletion completion) {
    setState(DarkWebState::scanning);
    sendEvent(Events::DarkWebScanner::scanStart());
    // Registered before the manager is called, so a completion finds its entry however early it
    // comes. Registered later, an immediate answer would be discarded by finishPending.
    const std::uint64_t pending = addPending([completion] {
        if (completion) completion(cancellationError(), std::nullopt);
    });
    // The manager completes on the network thread or the main queue; the model goes on on the
    // main thread in both cases.
    manager_->addAndScan(email.toStdString(), mainAccount, ownerUsername_.toStdString(), visibleIfLeaked,
                         [gate = gate_, model = this, pending, completion = std::move(completion)](
                             platform::Expected<std::shared_ptr<engine::ExposedEmail>, engine::NetworkError> result) {
                             gate->deliver([model, pending, completion, result = std::move(result)] {
                                 // If the entry is gone, the caller has had its answer, and
                                 // neither the state nor the statistics may change again.
                                 if (!model->finishPending(pending)) return;
                                 model->setState(DarkWebState::idle);
                                 std::optional<QString> error;
                                 std::optional<DarkWebAccount> account;
                                 if (!result) {
                                     error = failureText("an address could not be scanned", result.error(), model->hasNetwork());
                                     model->sendEvent(Events::DarkWebScanner::scanFailed());
                                 } else {
                                     account = DarkWebAccount(*result);
                                     model->sendEvent(Events::DarkWebScanner::scanFinish(),
                                                      {{QString(EventKeys::breachesCount), qlonglong((*result)->allBreaches().size())}});
                                 }
                                 if (completion) completion(error, account);
                             });
                         });
}

void DarkWebViewModel::scan(const QString& email, bool visibleIfLeaked, bool mainAccount) { scan(email, visibleIfLeaked, mainAccount, {}); }
void DarkWebViewModel::scan(const QString& email, ScanCompletion completion) { scan(email, false, false, std::move(completion)); }
void DarkWebViewModel::scanAndShowIfVulnerable(const QString& email, ScanCompletion completion) {
    scan(email, true, false, std::move(completion));
}

void DarkWebViewModel::rescanAll(RescanCompletion completionHandler) { rescan(RescanKind::manual, std::move(completionHandler)); }

void DarkWebViewModel::rescan(RescanKind kind, RescanCompletion completion) {
    if (!isReachable()) {
        // Drops the previous wait before starting a new one, so repeated attempts while offline
        // leave one observation and not several. No attempt date is stored on this path, because
        // nothing was tried.
        delete reachabilityObservation_.data();
        reachabilityObservation_ = platform::observe(
            this, *env_.notifications, kCWNetworkReachabilityDidChangeNotification,
            [this](const platform::Notification&) { networkReachabilityDidChange(); },
            env_.reachabilitySender ? env_.reachabilitySender() : nullptr);
        // Nothing is scanned; a manual caller still hears back so that its buttons come back and
        // it can say why.
        if (kind == RescanKind::manual) {
            platform::log("Exposed data: the addresses were not rescanned: the network is not reachable");
            if (completion) completion(failures::unreachableSentence(hasNetwork()));
        }
        return;
    }
    if (env_.perUserSettings) {
        // The date is stored before the scans start, so a run counts as an attempt even if all its
        // requests fail. scheduleRescan uses the later of this date and the oldest scan date;
        // without it, an address that keeps failing would stay overdue and set off one run after
        // another.
        env_.perUserSettings->setObject(qDateTimeOf(env_.now()),
                                        QString::fromLatin1(PrivacyUserDefaultsKeys::lastAutomaticRescanAttemptDate));
    }
    setState(kind == RescanKind::manual ? DarkWebState::rescanningAll : DarkWebState::rescanningBySchedule);

    const std::uint64_t pending = addPending([completion] {
        if (completion) completion(cancellationError());
    });
    // The first failure of the run, told to a manual caller.
    auto failure = std::make_shared<std::optional<QString>>();
    auto finish = [model = this, kind, pending, completion, failure] {
        if (!model->finishPending(pending)) return;
        // The state must be idle before scheduleRescan, which returns at once while a rescan is
        // running; in the other order no next timer would be set. Sorting comes before it too, as
        // it may read the oldest address from an end of the list.
        model->setState(DarkWebState::idle);
        model->sortAccounts();
        model->scheduleRescan();
        model->updateCounters();
        if (kind == RescanKind::manual) {
            if (completion) completion(*failure);
        } else {
            emit model->weeklyScanFinished();
        }
    };
    // A copy, because the list can be reordered, extended or shortened by changes that arrive
    // while the requests are being started.
    const auto snapshot = exposedEmails_;
    if (snapshot.empty()) {
        // With no addresses there is no callback to count down, so finish is posted by itself.
        // Otherwise the state would stay at rescanning and the caller would wait without an
        // answer.
        gate_->post(finish);
        return;
    }
    // Set to the full number before the first request, so an early answer can't bring it to zero
    // too soon. With three addresses it goes 3, 2, 1, 0, and finish runs once at 0; if the second
    // and third answers fail, failure keeps the text of the second.
    auto remaining = std::make_shared<std::size_t>(snapshot.size());
    for (const auto& email : snapshot) {
        // Results arrive as attribute changes; the completion only counts down, on the main thread.
        manager_->scanExposedEmail(email, [gate = gate_, model = this, remaining, finish, failure](auto&& result) {
            std::optional<engine::NetworkError> error;
            // The error is copied out because result is a reference that may no longer be valid
            // when the block runs on the main thread. The value isn't needed there.
            if (!result) error = result.error();
            gate->deliver([model, remaining, finish, failure, error = std::move(error)] {
                if (error) {
                    const QString text = failureText("an address could not be rescanned", *error, model->hasNetwork());
                    if (!*failure) *failure = text;
                }
                if (--*remaining == 0) finish();
            });
        });
    }
}

bool DarkWebViewModel::isReachable() const { return !env_.isReachable || env_.isReachable(); }

// Separate from reachability so that the failure text can tell the two apart. Without its own
// source it gives the same answer as isReachable().
bool DarkWebViewModel::hasNetwork() const { return env_.hasNetwork ? env_.hasNetwork() : isReachable(); }

void DarkWebViewModel::networkReachabilityDidChange() {
    delete reachabilityObservation_.data();
    // The missed run stored no attempt date, so the delay worked out now still starts from the old
    // dates and the overdue rescan comes up again.
    if (!env_.isReachable || env_.isReachable()) scheduleRescan();
}

double DarkWebViewModel::rescanInterval() const {
    const double interval = env_.settings ? env_.settings->exposedDataScanRescanTimeInterval() : 0.0;
    // A negative interval would make every rescan due at once: only positive values count.
    return interval > 0 ? interval : kDefaultRescanInterval;
}

// Nullopt if there are no per-user settings, no stored date or an invalid one; scheduleRescan then
// goes by the scan dates alone. Dividing by 1000.0 keeps the fraction: 1500 ms become 1.5 s.
std::optional<engine::Timestamp> DarkWebViewModel::lastRescanAttempt() const {
    if (!env_.perUserSettings) return std::nullopt;
    auto date =
        dateSetting(env_.perUserSettings->objectForKey(QString::fromLatin1(PrivacyUserDefaultsKeys::lastAutomaticRescanAttemptDate)));
    if (!date || !date->isValid()) return std::nullopt;
    return engine::timestampSince1970(double(date->toMSecsSinceEpoch()) / 1000.0);
}

void DarkWebViewModel::scheduleRescan() {
    // Scan dates change one after another during a rescan, and each change calls this method.
    // Returning here keeps them from setting a timer in the middle of the run; finish calls again
    // once the state is idle.
    if (state_ == DarkWebState::rescanningAll || state_ == DarkWebState::rescanningBySchedule) return;
    const double interval = rescanInterval();
    const auto lastAttempt = lastRescanAttempt();
    // From here on the old timer is void in any case, so an emptied list leaves neither a timer
    // nor a delay behind.
    if (rescanTimer_) rescanTimer_->invalidate();
    rescanTimer_.reset();
    rescanDelay_.reset();
    if (exposedEmails_.empty()) return;

    std::shared_ptr<engine::ExposedEmail> oldest;
    if (sortType_ == DarkWebAccountSortType::byLastScan) {
        // The list is already in scan-date order, so the oldest is at the front when ascending and
        // at the back when descending. In the other orders a sorted copy is used, which leaves the
        // visible order alone.
        oldest = ascending_ ? exposedEmails_.front() : exposedEmails_.back();
    } else {
        oldest = sort(exposedEmails_, DarkWebAccountSortType::byLastScan, true).front();
    }
    engine::Timestamp base = oldest->scanDate();
    if (lastAttempt && *lastAttempt > base) base = *lastAttempt;
    // The next run is due one interval after the base. With a base of 1000 s, an interval of 600 s
    // and the time now 1200 s, the delay is 400 s; at 2000 s it would be -400 s, which means the
    // run is overdue.
    const double delay = engine::secondsSince1970(base) + interval - engine::secondsSince1970(timestampOf(env_.now()));
    rescanDelay_ = delay;
    if (!env_.timers) return;
    rescanTimer_ = env_.timers->schedule(delay, [gate = gate_, model = this] {
        gate->deliver([model] {
            // Timer and delay are cleared before the rescan, so if the network is unreachable no
            // finished timer stays behind; the observation set up by rescan then leads to the next
            // schedule.
            if (model->rescanTimer_) model->rescanTimer_->invalidate();
            model->rescanTimer_.reset();
            model->rescanDelay_.reset();
            model->rescan(RescanKind::scheduled, {});
        });
    });
}

// ---- ownership confirmation ----

void DarkWebViewModel::sendConfirmationCode(const QString& email, SendCodeCompletion completion) {
    const std::uint64_t pending = addPending([completion] {
        if (completion) completion(CodeSendFailure{cancellationError()}, std::nullopt);
    });
    manager_->sendConfirmationCode(email.toStdString(), [gate = gate_, model = this, pending, completion = std::move(completion)](auto result) {
        gate->deliver([model, pending, completion, result = std::move(result)] {
            // finishPending stands first so that the entry is removed even when there is no
            // completion to call.
            if (!model->finishPending(pending) || !completion) return;
            if (!result) {
                // Sending a code mails it: without a readable answer it may have gone out.
                const auto failure = loggedFailure("the code was not sent", result.error(), model->hasNetwork());
                return completion(CodeSendFailure{failures::sentence(failure), codeRequestMayHaveGoneThrough(failure)}, std::nullopt);
            }
            std::optional<QDateTime> expiry;
            // The request can succeed without an expiry time: result then holds an empty optional,
            // and the completion gets neither a failure nor a date. Otherwise seconds become
            // milliseconds, so 12.5 s turn into 12500 ms.
            if (*result) {
                expiry = QDateTime::fromMSecsSinceEpoch(qint64(engine::secondsSince1970(**result) * 1000.0), Qt::UTC);
            }
            completion(std::nullopt, expiry);
        });
    });
}

// The completion tells three outcomes apart: a failure together with false means the check gave no
// verdict, no failure with false means the code was not accepted, and no failure with true means
// it was. Callers must look at the failure first, since false alone doesn't say that the code is
// wrong.
void DarkWebViewModel::verifyConfirmationCode(const QString& code, const QString& email, VerifyCompletion completion) {
    const std::uint64_t pending = addPending([completion] {
        if (completion) completion(CodeCheckFailure{cancellationError()}, false);
    });
    manager_->verifyConfirmationCodeOrFailure(
        code.toStdString(), email.toStdString(),
        [gate = gate_, model = this, pending, completion = std::move(completion)](platform::Expected<bool, engine::NetworkError> result) {
            gate->deliver([model, pending, completion, result = std::move(result)] {
                if (!model->finishPending(pending)) return;
                if (!result) {
                    const auto failure = loggedFailure("the code could not be checked", result.error(), model->hasNetwork());
                    // The flag next to the sentence says whether the code may have been used up
                    // although no readable answer came back.
                    if (completion) completion(CodeCheckFailure{failures::sentence(failure), codeRequestMayHaveGoneThrough(failure)}, false);
                    return;
                }
                if (*result) model->sendEvent(Events::DarkWebScanner::emailVerifiedSuccessfully());
                if (completion) completion(std::nullopt, *result);
            });
        });
}

}  // namespace app::dark_web
