/*
 * Wraps the card and e-mail masking managers for the per-user set-up. Both create() functions make
 * the inner manager first and return null if that fails, so no session is built around a missing
 * manager.
 */
#include "app/shell/masking_sessions.h"

#include "app/database/web_domain_data_controller.h"

namespace app {

std::shared_ptr<CardMaskingSession> CardMaskingSession::create(std::shared_ptr<CWWebServiceCommunication> communication) {
    auto manager = CWCardMaskingManager::create(std::move(communication));
    if (!manager) return nullptr;
    return std::make_shared<CardMaskingSession>(std::move(manager));
}

// The access object is made from manager_, not from the parameter, which has been moved from by
// then; this relies on manager_ being declared first.
CardMaskingSession::CardMaskingSession(std::shared_ptr<CWCardMaskingManager> manager)
    : manager_(std::move(manager)), accessObject_(CWCardMaskingAccessObject::create(manager_)) {}

void CardMaskingSession::retrieveStripeID(std::function<void(std::optional<platform::Error> error)> completion) {
    manager_->retrieveStripeID(std::move(completion));
}

void CardMaskingSession::setDataController(std::shared_ptr<session::WebDomainDataController> dataController) {
    manager_->setDataController(dataController ? dataController->controller() : nullptr);
}

std::shared_ptr<EmailMaskingSession> EmailMaskingSession::create(const QString& email,
                                                                 std::shared_ptr<CWWebServiceCommunication> communication) {
    std::shared_ptr<CWEmailMaskingOperationsAccess> emailMaskingOperator = CWEmailMaskingOperator::create(std::move(communication));
    // The operator is passed as a copy because the session still needs it: the manager's own link
    // to it is weak.
    auto manager = CWEmailMaskingManager::create(email, emailMaskingOperator);
    if (!manager) return nullptr;
    return std::make_shared<EmailMaskingSession>(std::move(emailMaskingOperator), std::move(manager));
}

}  // namespace app
