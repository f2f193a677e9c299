#include "app/anti_tracking/anti_tracking_model.h"

#include "app/anti_tracking/anti_tracking_access.h"
#include "platform/dispatch/thread_check.h"
#include "platform/qt/run_on.h"

namespace app::anti_tracking {

AntiTrackingModel::AntiTrackingModel(QObject* parent) : QObject(parent) {}

AntiTrackingModel::~AntiTrackingModel() {
    accessObservations_.clear();
    statusObservation_.reset();
}

void AntiTrackingModel::setAccess(const std::shared_ptr<KeyValueObservable>& access) {
    QUILLON_ASSERT_MAIN_THREAD();
    accessObservations_.clear();
    if (!access) return;
    const auto watch = [&](const char* keyPath, KeyValueObservable::ChangeHandler handler) {
        accessObservations_.push_back(access->observeKeyPath(QString::fromLatin1(keyPath), std::move(handler)));
    };
    watch(kAntiTrackingEnabledKeyPath,
          [this](const QVariant& oldValue, const QVariant& newValue) { emit antiTrackingEnabledChanged(oldValue != newValue); });
    watch(KeyPath::whiteListedDomains, [this](const QVariant&, const QVariant&) { emit whiteListedDomainsChanged(); });
    watch(KeyPath::blockedTrackersNumber, [this](const QVariant&, const QVariant&) { emit blockedTrackersNumberChanged(); });
    watch(KeyPath::permittedTrackersNumber, [this](const QVariant&, const QVariant&) { emit permittedTrackersNumberChanged(); });
    watch(KeyPath::startDate, [this](const QVariant&, const QVariant&) { emit startDateChanged(); });
}

void AntiTrackingModel::setPrivacyStateProvider(const std::shared_ptr<KeyValueObservable>& provider) {
    QUILLON_ASSERT_MAIN_THREAD();
    statusObservation_.reset();
    if (!provider) return;
    statusObservation_ = provider->observeKeyPath(QString::fromLatin1(kPrivacyStatusKeyPath),
                                                  platform::callbackOn(this, [this](const QVariant&, const QVariant&) {
                                                      emit privacyStatusChanged();
                                                  }));
}

}  // namespace app::anti_tracking
