#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/services/rest/web_service_communication.h"

namespace app {

// An e-mail address with its server id: a registered address ("email", "id") or a masked one
// ("masked_email", "id").
class CWEmailData {
public:
    // Nothing unless both texts are non-empty.
    static std::optional<CWEmailData> make(const QString& email, const QString& emailID);
    const QString& email() const { return email_; }
    const QString& emailID() const { return emailID_; }
    friend bool operator==(const CWEmailData&, const CWEmailData&) = default;

private:
    CWEmailData(QString email, QString emailID) : email_(std::move(email)), emailID_(std::move(emailID)) {}
    QString email_;
    QString emailID_;
};

using CWEmailListCompletion = std::function<void(std::optional<std::vector<CWEmailData>> emails, std::optional<platform::Error> error)>;
using CWEmailCompletion = std::function<void(std::optional<CWEmailData> email, std::optional<platform::Error> error)>;
using CWEmailErrorCompletion = std::function<void(std::optional<platform::Error> error)>;

// The e-mail and masked-e-mail operations the masked-e-mail feature uses. Every completion is
// called once on the main queue; a null completion is not called. The error is the web
// service's, unchanged.
class CWEmailMaskingOperationsAccess {
public:
    virtual ~CWEmailMaskingOperationsAccess() = default;
    // The registered addresses; nothing when the answer's "status" is not "ok" or no element was
    // usable (an empty list also gives nothing).
    virtual void retrieveEmailsList(CWEmailListCompletion completion) = 0;
    virtual void retrieveEmail(const QString& emailID, CWRestCompletion completion) = 0;
    virtual void createEmail(const QString& email, CWEmailCompletion completion) = 0;
    virtual void updateEmail(const QString& emailID, const QString& email, CWRestCompletion completion) = 0;
    virtual void deleteEmail(const QString& emailID, CWEmailErrorCompletion completion) = 0;
    virtual void retrieveMaskedEmailsList(const QString& emailID, CWRestCompletion completion) = 0;
    virtual void retrieveMaskedEmail(const QString& maskedEmailID, CWRestCompletion completion) = 0;
    virtual void createMaskedEmail(const QString& emailID, CWEmailCompletion completion) = 0;
    virtual void deleteMaskedEmail(const QString& maskedEmailID, CWEmailErrorCompletion completion) = 0;
};

// Turns the web service's e-mail answers into CWEmailData: checks the envelope
// {"status": "ok", ...} of the list, register and masked-address answers, and logs failures of
// the others, which it passes through. Keeps no state between calls.
class CWEmailMaskingOperator final : public CWEmailMaskingOperationsAccess {
public:
    // Nothing without a facade.
    static std::unique_ptr<CWEmailMaskingOperator> create(std::shared_ptr<CWWebServiceCommunication> communication);
    const std::shared_ptr<CWWebServiceCommunication>& communication() const { return communication_; }

    void retrieveEmailsList(CWEmailListCompletion completion) override;
    void retrieveEmail(const QString& emailID, CWRestCompletion completion) override;
    void createEmail(const QString& email, CWEmailCompletion completion) override;
    void updateEmail(const QString& emailID, const QString& email, CWRestCompletion completion) override;
    void deleteEmail(const QString& emailID, CWEmailErrorCompletion completion) override;
    void retrieveMaskedEmailsList(const QString& emailID, CWRestCompletion completion) override;
    void retrieveMaskedEmail(const QString& maskedEmailID, CWRestCompletion completion) override;
    void createMaskedEmail(const QString& emailID, CWEmailCompletion completion) override;
    void deleteMaskedEmail(const QString& maskedEmailID, CWEmailErrorCompletion completion) override;

    // The envelope checks, on one answer (outside input: any JSON value).
    static std::optional<std::vector<CWEmailData>> emailsFromListAnswer(const CWJsonDictionary& answer);
    static std::optional<CWEmailData> emailFromCreateAnswer(const CWJsonDictionary& answer);
    static std::optional<CWEmailData> maskedEmailFromCreateAnswer(const CWJsonDictionary& answer);

private:
    explicit CWEmailMaskingOperator(std::shared_ptr<CWWebServiceCommunication> communication) : communication_(std::move(communication)) {}
    const std::shared_ptr<CWWebServiceCommunication> communication_;
};

}  // namespace app
