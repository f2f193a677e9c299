/*
 * Wraps the user bridge, the secure connection service and the anti-tracking switch in the objects
 * that the session and the window use. User calls go straight through, while the VPN status and
 * the switch are copied into observables of their own, read once at construction and then updated
 * on change.
 */
#include "app/shell/shell_access_objects.h"

#include "app/services/user_wrapper.h"
#include "platform/qt/run_on.h"

namespace app {

std::shared_ptr<CWUserAccessObject> CWUserAccessObject::create(std::shared_ptr<UserWrapper> user) {
    if (!user) return nullptr;
    return std::make_shared<CWUserAccessObject>(std::move(user));
}

bool CWUserAccessObject::isSignedIn() const { return user_->isSignedIn(); }
std::optional<QString> CWUserAccessObject::email() const { return user_->email(); }
std::optional<QString> CWUserAccessObject::username() const { return user_->username(); }
void CWUserAccessObject::signOut() { user_->signOut(); }

void CWUserAccessObject::deleteUserAccount(DeleteCompletion completion) {
    if (!completion) {
        // The account is still deleted; only the outcome is ignored.
        user_->deleteAccount([](bool, const auto&) {});
        return;
    }
    // Captures the completion and not this, so the answer does not depend on this object still
    // existing.
    user_->deleteAccount([completion = std::move(completion)](bool deleted, const std::optional<engine::AuthenticationManagerError>& error) {
        std::optional<QString> text;
        if (error) text = QString::fromStdString(error->description());
        completion(deleted, text);
    });
}

void CWUserAccessObject::changePassword(const QString&, const QString&, ChangePasswordCompletion completion) {
    if (completion) completion(false, QStringLiteral("Changing the password is not supported here."));
}

std::shared_ptr<CWVPNAccessObject> CWVPNAccessObject::create(std::shared_ptr<CWSecureConnectionServiceAccess> service) {
    if (!service) return nullptr;
    return std::make_shared<CWVPNAccessObject>(std::move(service));
}

CWVPNAccessObject::CWVPNAccessObject(std::shared_ptr<CWSecureConnectionServiceAccess> service) : service_(std::move(service)) {
    status_.set(service_->status().get());
    statusObservation_ = service_->status().observe([this](const int&, const int& status) {
        // Repeated values are not set again.
        if (status != status_.get()) status_.set(status);
    });
}

void CWVPNAccessObject::startUserSession() {
    // Set before connecting, so that a failure during the start already finds its delegate.
    // weak_from_this() is empty unless a shared_ptr owns this object, hence create().
    service_->setDelegate(weak_from_this());
    service_->startConnection();
}

void CWVPNAccessObject::stopUserSession() {
    service_->stopConnection();
    // Cleared last, so a failure reported while stopping still arrives.
    service_->setDelegate({});
}

void CWVPNAccessObject::secureConnectionServiceDidFailConnect(const QString& error) {
    // Stored first, so a delegate that reads error() when told sees this failure.
    error_ = error;
    if (auto delegate = delegate_.lock()) delegate->vpnAccessDidFailConnecting(error_);
}

AntiTrackingStateAdapter::AntiTrackingStateAdapter(std::shared_ptr<CWAntiTrackingAccess> source) : source_(std::move(source)) {
    if (!source_) return;
    enabled_.set(source_->antiTrackingEnabled());
    observation_ = source_->observeKeyPath(QString::fromLatin1(kAntiTrackingEnabledKeyPath),
                                           platform::callbackOn(this, [this](const QVariant&, const QVariant&) {
                                               // Read afresh, since the switch may have changed
                                               // again before this callback runs.
                                               const bool enabled = source_->antiTrackingEnabled();
                                               if (enabled != enabled_.get()) enabled_.set(enabled);
                                           }));
}

}  // namespace app
