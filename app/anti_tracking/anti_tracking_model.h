#pragma once

#include <QObject>

#include <memory>
#include <vector>

#include "app/services/key_value_observable.h"
#include "platform/core/observable.h"

namespace app::anti_tracking {

// The key path of the overall privacy status (0 unprotected, 1 vulnerable, 2 protected) on the
// privacy-state provider.
inline constexpr const char* kPrivacyStatusKeyPath = "status";

// The anti-tracking state as a screen watches it: the key paths of an anti-tracking access
// object (KeyPath) and the privacy status of the privacy-state provider, as Qt signals. The
// access object changes on the interface thread and its changes are passed on at once; the
// provider may change on any thread, so its changes reach this object's thread queued. Neither is
// kept alive by the model. Interface thread only.
class AntiTrackingModel final : public QObject {
    Q_OBJECT

public:
    explicit AntiTrackingModel(QObject* parent = nullptr);
    ~AntiTrackingModel() override;

    // Ends the observations of the previous object and observes this one (none for nullptr).
    void setAccess(const std::shared_ptr<KeyValueObservable>& access);
    void setPrivacyStateProvider(const std::shared_ptr<KeyValueObservable>& provider);

signals:
    // Every announcement of the switch; changed says whether the value differs from the last.
    void antiTrackingEnabledChanged(bool changed);
    void whiteListedDomainsChanged();
    void blockedTrackersNumberChanged();
    void permittedTrackersNumberChanged();
    void startDateChanged();
    void privacyStatusChanged();

private:
    std::vector<platform::ObservationToken> accessObservations_;
    platform::ObservationToken statusObservation_;
};

}  // namespace app::anti_tracking
