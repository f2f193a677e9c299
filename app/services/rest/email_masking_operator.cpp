#include "app/services/rest/email_masking_operator.h"

#include "app/services/dictionary_reads.h"
#include "app/services/rest/rest_log.h"
#include "platform/core/log.h"

namespace app {

namespace {

bool isOk(const CWJsonDictionary& answer) { return answer && stringValue(*answer, "status") == QStringLiteral("ok"); }

// "<message> - <status>" of a failed envelope, each "(null)" when absent or not a text.
std::string failureValues(const CWJsonDictionary& answer) {
    const nlohmann::json* message = answer && answer->is_object() && answer->contains("message") ? &answer->at("message") : nullptr;
    const std::optional<QString> status = answer ? stringValue(*answer, "status") : std::nullopt;
    const std::string messageText = message && message->is_string() ? message->get<std::string>() : loggableJson(message);
    return messageText + " - " + (status ? status->toStdString() : std::string("(null)"));
}

std::optional<CWEmailData> emailFromObject(const CWJsonDictionary& answer, const char* objectKey, const char* emailKey) {
    if (!answer) return std::nullopt;
    const nlohmann::json* object = dictionaryValue(*answer, objectKey);
    if (!object) return std::nullopt;
    const auto email = stringValue(*object, emailKey);
    const auto id = stringValue(*object, "id");
    if (!email || !id) return std::nullopt;
    return CWEmailData::make(*email, *id);
}

// The one log line of a failed pass-through operation.
void logPassThroughFailure(const char* operation, const CWJsonDictionary& dictionary, const std::optional<platform::Error>& error) {
    if (!error) return;
    platform::log(std::string(operation) + " responseDictionary " + loggableJson(dictionary ? &*dictionary : nullptr) + ", error " +
                  error->domain + " " + std::to_string(error->code) + " " + error->text);
}

CWRestCompletion passThrough(const char* operation, CWRestCompletion completion) {
    return [operation, completion = std::move(completion)](CWJsonDictionary dictionary, std::optional<platform::Error> error) {
        logPassThroughFailure(operation, dictionary, error);
        if (completion) completion(std::move(dictionary), std::move(error));
    };
}

CWRestCompletion errorOnly(const char* operation, CWEmailErrorCompletion completion) {
    return [operation, completion = std::move(completion)](CWJsonDictionary dictionary, std::optional<platform::Error> error) {
        logPassThroughFailure(operation, dictionary, error);
        if (completion) completion(std::move(error));
    };
}

}  // namespace

std::optional<CWEmailData> CWEmailData::make(const QString& email, const QString& emailID) {
    if (email.isEmpty() || emailID.isEmpty()) return std::nullopt;
    return CWEmailData(email, emailID);
}

std::unique_ptr<CWEmailMaskingOperator> CWEmailMaskingOperator::create(std::shared_ptr<CWWebServiceCommunication> communication) {
    if (!communication) return nullptr;
    return std::unique_ptr<CWEmailMaskingOperator>(new CWEmailMaskingOperator(std::move(communication)));
}

std::optional<std::vector<CWEmailData>> CWEmailMaskingOperator::emailsFromListAnswer(const CWJsonDictionary& answer) {
    if (!isOk(answer)) {
        platform::log("Retreiving emails list error: " + failureValues(answer));
        return std::nullopt;
    }
    std::vector<CWEmailData> emails;
    if (const nlohmann::json* list = arrayValue(*answer, "emails")) {
        for (const auto& element : *list) {
            if (!element.is_object()) continue;
            const auto email = stringValue(element, "email");
            const auto id = stringValue(element, "id");
            if (!email || !id) continue;
            if (auto data = CWEmailData::make(*email, *id)) emails.push_back(std::move(*data));
        }
    }
    if (emails.empty()) return std::nullopt;
    return emails;
}

std::optional<CWEmailData> CWEmailMaskingOperator::emailFromCreateAnswer(const CWJsonDictionary& answer) {
    if (!isOk(answer)) {
        // Usual for an address registered already, whose registration the caller then reads.
        platform::debugLog("Create email: the service registered no new address (" + failureValues(answer) + ")");
        return std::nullopt;
    }
    return emailFromObject(answer, "email", "email");
}

std::optional<CWEmailData> CWEmailMaskingOperator::maskedEmailFromCreateAnswer(const CWJsonDictionary& answer) {
    if (!isOk(answer)) {
        platform::log("Create masked email error: " + failureValues(answer));
        return std::nullopt;
    }
    return emailFromObject(answer, "masked_email", "masked_email");
}

void CWEmailMaskingOperator::retrieveEmailsList(CWEmailListCompletion completion) {
    communication_->retrieveEmailsList([completion = std::move(completion)](CWJsonDictionary answer, std::optional<platform::Error> error) {
        auto emails = emailsFromListAnswer(answer);
        if (completion) completion(std::move(emails), std::move(error));
    });
}

void CWEmailMaskingOperator::retrieveEmail(const QString& emailID, CWRestCompletion completion) {
    communication_->retrieveEmail(emailID, passThrough("retrieveEmailWithID", std::move(completion)));
}

void CWEmailMaskingOperator::createEmail(const QString& email, CWEmailCompletion completion) {
    communication_->createEmail(email, [completion = std::move(completion)](CWJsonDictionary answer, std::optional<platform::Error> error) {
        auto created = emailFromCreateAnswer(answer);
        if (completion) completion(std::move(created), std::move(error));
    });
}

void CWEmailMaskingOperator::updateEmail(const QString& emailID, const QString& email, CWRestCompletion completion) {
    communication_->updateEmail(emailID, email, passThrough("updateEmailWithID", std::move(completion)));
}

void CWEmailMaskingOperator::deleteEmail(const QString& emailID, CWEmailErrorCompletion completion) {
    communication_->deleteEmail(emailID, errorOnly("deleteEmailWithID", std::move(completion)));
}

void CWEmailMaskingOperator::retrieveMaskedEmailsList(const QString& emailID, CWRestCompletion completion) {
    communication_->retrieveMaskedEmailsList(emailID, passThrough("retrieveMaskedEmailsListForEmailWithID", std::move(completion)));
}

void CWEmailMaskingOperator::retrieveMaskedEmail(const QString& maskedEmailID, CWRestCompletion completion) {
    communication_->retrieveMaskedEmail(maskedEmailID, passThrough("retrieveMaskedEmailWithID", std::move(completion)));
}

void CWEmailMaskingOperator::createMaskedEmail(const QString& emailID, CWEmailCompletion completion) {
    communication_->createMaskedEmail(emailID, [completion = std::move(completion)](CWJsonDictionary answer, std::optional<platform::Error> error) {
        auto created = maskedEmailFromCreateAnswer(answer);
        if (completion) completion(std::move(created), std::move(error));
    });
}

void CWEmailMaskingOperator::deleteMaskedEmail(const QString& maskedEmailID, CWEmailErrorCompletion completion) {
    communication_->deleteMaskedEmail(maskedEmailID, errorOnly("deleteMaskedEmailForEmailWithID", std::move(completion)));
}

}  // namespace app
