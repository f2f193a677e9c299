#pragma once

#include <QString>

#include <memory>

#include "app/cards/card_masking_manager.h"
#include "app/masked_email/email_masking_manager.h"
#include "app/shell/user_session_collaborators.h"

namespace app {

// The signed-in user's card-masking manager as the per-user set-up drives it, with the access
// object that the screens and the extension server reach it through. Main thread.
class CardMaskingSession final : public session::CardMaskingManager {
public:
    // Nothing without a communication.
    static std::shared_ptr<CardMaskingSession> create(std::shared_ptr<CWWebServiceCommunication> communication);
    explicit CardMaskingSession(std::shared_ptr<CWCardMaskingManager> manager);

    void retrieveStripeID(std::function<void(std::optional<platform::Error> error)> completion) override;
    // Takes the card database of the user's web-domain databases.
    void setDataController(std::shared_ptr<session::WebDomainDataController> dataController) override;
    void reloadData() override { manager_->reloadData(); }

    const std::shared_ptr<CWCardMaskingManager>& manager() const { return manager_; }
    std::shared_ptr<CWCardMaskingAccessObject> accessObject() const override { return accessObject_; }

private:
    const std::shared_ptr<CWCardMaskingManager> manager_;
    const std::shared_ptr<CWCardMaskingAccessObject> accessObject_;
};

// The signed-in user's masked e-mail manager with the operator it works through (the manager
// holds the operator weakly; this keeps it).
class EmailMaskingSession final : public session::EmailMaskingManager {
public:
    // Nothing without a communication.
    static std::shared_ptr<EmailMaskingSession> create(const QString& email, std::shared_ptr<CWWebServiceCommunication> communication);
    EmailMaskingSession(std::shared_ptr<CWEmailMaskingOperationsAccess> emailMaskingOperator, std::shared_ptr<CWEmailMaskingManager> manager)
        : operator_(std::move(emailMaskingOperator)), manager_(std::move(manager)) {}

    void updateEmailsList() override { manager_->updateEmailsList(); }
    std::optional<QString> newMaskedEmail() override { return manager_->newMaskedEmail(); }
    void invalidateCachedMaskedEmail(const QString& maskedEmail) override { manager_->invalidateCachedMaskedEmail(maskedEmail); }
    const std::shared_ptr<CWEmailMaskingManager>& manager() const { return manager_; }

private:
    const std::shared_ptr<CWEmailMaskingOperationsAccess> operator_;
    const std::shared_ptr<CWEmailMaskingManager> manager_;
};

}  // namespace app
