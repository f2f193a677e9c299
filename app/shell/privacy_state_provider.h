#pragma once

#include <QObject>

#include <memory>

#include "app/services/key_value_observable.h"
#include "app/services/service_access_objects.h"
#include "app/shell/screen_events.h"
#include "app/shell/user_session_collaborators.h"
#include "platform/core/observable.h"

namespace app {

// Reduces three facts to one privacy status: the secure connection is connected, anti-tracking
// is on, and no monitored address has an unhandled breach.
//
//   VPN connected  anti-tracking on  unhandled breach  status
//   yes            yes               no                2 Protected
//   any            any               yes               0 Unprotected
//   otherwise                                          1 Vulnerable
//
// The status is computed on every read; a read that finds another value than the previous read
// sends "app_status_change" with {"status": "Protected" | "Vulnerable" | "Unprotected"}. The
// stored value starts at 0, so the first read (1 with nobody signed in) records a change. After
// every input change the provider reads the status itself and tells its observers, so one change
// sends one event. One per process, main thread only.
class CWPrivacyStateProvider final : public QObject,
                                     public CWPrivacyStateProviderProtocol,
                                     public session::PrivacyStateProvider {
    Q_OBJECT

public:
    explicit CWPrivacyStateProvider(EventSender events, QObject* parent = nullptr);
    ~CWPrivacyStateProvider() override;

    // session::PrivacyStateProvider; nullptr clears.
    void setContainer(std::shared_ptr<session::AccessObjectsContainer> container) override;
    void setDarkWebViewModel(std::shared_ptr<DarkWebViewModel> viewModel) override;
    const std::shared_ptr<session::AccessObjectsContainer>& container() const { return container_; }

    bool isVPNTurnedOn() const;
    bool isAntiTrackingTurnedOn() const;
    bool emailFoundInDataBreach() const;

    // CWPrivacyStateProviderProtocol.
    unsigned status() override;
    unsigned issuesNumber() const override { return emailFoundInDataBreach() ? 1 : 0; }
    bool issuesPresent() const override { return issuesNumber() != 0; }
    [[nodiscard]] platform::ObservationToken observeChanges(std::function<void()> handler) override;

    // The name sent in the event for a status value; empty for none.
    static QString statusName(unsigned status);

private:
    void inputsChanged();
    void setPrivacyStatus(unsigned status);

    EventSender events_;
    std::shared_ptr<session::AccessObjectsContainer> container_;
    std::weak_ptr<DarkWebViewModel> darkWebViewModel_;
    unsigned privacyStatus_ = 0;
    platform::ObserverList<> observers_;
    // Observations of the current inputs; replaced with them.
    QObject* vpnObservation_ = nullptr;
    QObject* antiTrackingObservation_ = nullptr;
    QObject* darkWebObservation_ = nullptr;
};

// The privacy status as the extension's pop-over watches it: the key path "status", told when the
// status read after a change of the provider's inputs differs from the last one told.
class PrivacyStatusValues final : public KeyValueObservable {
public:
    explicit PrivacyStatusValues(std::shared_ptr<CWPrivacyStateProvider> provider) : provider_(std::move(provider)) {}
    QVariant valueForKeyPath(const QString& keyPath) const override;
    platform::ObservationToken observeKeyPath(const QString& keyPath, ChangeHandler handler) override;

private:
    const std::shared_ptr<CWPrivacyStateProvider> provider_;
};

}  // namespace app
