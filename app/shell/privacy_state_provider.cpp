/*
 * Works out one privacy status from the VPN connection, anti-tracking and the count of uncompleted
 * dark web accounts. Each setter swaps an input together with the observations that watch it, and
 * both a swap and an observed change end in inputsChanged(), which reads status() and then tells
 * the observers. A read that finds a new value stores it and sends the statistics event.
 * PrivacyStatusValues sits on top and passes on just the changes that alter the status.
 */
#include "app/shell/privacy_state_provider.h"

#include <utility>

#include "app/anti_tracking/browser_extension_popover.h"
#include "app/services/statistics/statistic.h"
#include "platform/dispatch/thread_check.h"
#include "platform/qt/observe.h"

namespace app {

CWPrivacyStateProvider::CWPrivacyStateProvider(EventSender events, QObject* parent)
    : QObject(parent), events_(std::move(events)) {}

CWPrivacyStateProvider::~CWPrivacyStateProvider() = default;

QString CWPrivacyStateProvider::statusName(unsigned status) {
    switch (status) {
    case CWPrivacyStatusProtected: return QStringLiteral("Protected");
    case CWPrivacyStatusVulnerable: return QStringLiteral("Vulnerable");
    case CWPrivacyStatusUnprotected: return QStringLiteral("Unprotected");
    default: return {};
    }
}

void CWPrivacyStateProvider::setContainer(std::shared_ptr<session::AccessObjectsContainer> container) {
    QUILLON_ASSERT_MAIN_THREAD();
    // The old observations go before the container is replaced, so a change in the previous
    // session's objects no longer reaches inputsChanged().
    delete vpnObservation_;
    vpnObservation_ = nullptr;
    delete antiTrackingObservation_;
    antiTrackingObservation_ = nullptr;
    container_ = std::move(container);
    if (container_) {
        if (auto vpn = container_->vpnAccessObject()) {
            vpnObservation_ = platform::observe(this, vpn->connectionStatus(), [this](const int&, const int&) { inputsChanged(); });
        }
        if (auto antiTracking = container_->antiTrackingAccessObject()) {
            antiTrackingObservation_ = platform::observe(this, antiTracking->antiTrackingEnabled(),
                                                         [this](const bool&, const bool&) { inputsChanged(); });
        }
    }
    // Runs for a null container too: VPN and anti-tracking then count as off, so a status of 2
    // drops to 1, or to 0 with a breach open.
    inputsChanged();
}

void CWPrivacyStateProvider::setDarkWebViewModel(std::shared_ptr<DarkWebViewModel> viewModel) {
    QUILLON_ASSERT_MAIN_THREAD();
    delete darkWebObservation_;
    darkWebObservation_ = nullptr;
    // Held weakly, so this provider does not keep the view model alive; once it is gone,
    // emailFoundInDataBreach() answers false.
    darkWebViewModel_ = viewModel;
    if (viewModel) {
        darkWebObservation_ = platform::observe(this, viewModel->uncompletedAccountsCount(),
                                                [this](const unsigned&, const unsigned&) { inputsChanged(); });
    }
    inputsChanged();
}

bool CWPrivacyStateProvider::isVPNTurnedOn() const {
    const auto vpn = container_ ? container_->vpnAccessObject() : nullptr;
    return vpn && vpn->connectionStatus().get() == CWVPNStatusConnected;
}

bool CWPrivacyStateProvider::isAntiTrackingTurnedOn() const {
    const auto antiTracking = container_ ? container_->antiTrackingAccessObject() : nullptr;
    return antiTracking && antiTracking->antiTrackingEnabled().get();
}

bool CWPrivacyStateProvider::emailFoundInDataBreach() const {
    const auto viewModel = darkWebViewModel_.lock();
    return viewModel && viewModel->uncompletedAccountsCount().get() > 0;
}

unsigned CWPrivacyStateProvider::status() {
    QUILLON_ASSERT_MAIN_THREAD();
    unsigned status = CWPrivacyStatusVulnerable;
    // An open breach outweighs the other two inputs: with VPN and anti-tracking on and one
    // uncompleted account, this test fails and the next branch gives Unprotected.
    if (isVPNTurnedOn() && isAntiTrackingTurnedOn() && !issuesPresent()) {
        status = CWPrivacyStatusProtected;
    } else if (issuesPresent()) {
        status = CWPrivacyStatusUnprotected;
    }
    setPrivacyStatus(status);
    return privacyStatus_;
}

void CWPrivacyStateProvider::setPrivacyStatus(unsigned status) {
    if (status == privacyStatus_) return;
    // Stored before the event goes out, so a status() call made from inside the sender finds an
    // equal value and sends nothing more.
    privacyStatus_ = status;
    if (events_) events_(Statistic::appStatusChanged(), {{QStringLiteral("status"), statusName(status)}});
}

platform::ObservationToken CWPrivacyStateProvider::observeChanges(std::function<void()> handler) {
    return observers_.add(std::move(handler));
}

void CWPrivacyStateProvider::inputsChanged() {
    // Read first, so the event is sent before observers run. They are told even when the status
    // stayed the same and must compare for themselves.
    status();
    observers_.notify();
}

QVariant PrivacyStatusValues::valueForKeyPath(const QString& keyPath) const {
    if (keyPath != QLatin1String(anti_tracking::kPrivacyStatusKeyPath)) return {};
    return provider_->status();
}

platform::ObservationToken PrivacyStatusValues::observeKeyPath(const QString& keyPath, ChangeHandler handler) {
    if (keyPath != QLatin1String(anti_tracking::kPrivacyStatusKeyPath)) return {};
    auto last = std::make_shared<unsigned>(provider_->status());
    // The handler is kept in the provider's own observer list, so it captures a plain pointer; a
    // shared one would make the provider own itself.
    return provider_->observeChanges([provider = provider_.get(), last, handler = std::move(handler)] {
        const unsigned status = provider->status();
        if (status == *last) return;
        // Updated before the call, so a change made inside the handler is compared with the new
        // value. Going from 1 to 2 calls handler(1, 2).
        const unsigned old = std::exchange(*last, status);
        handler(old, status);
    });
}

}  // namespace app
