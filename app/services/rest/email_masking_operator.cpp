/*
 * Forwards e-mail requests to the web service facade and shapes the answers on their way back. The
 * list and the two create operations read the answer's envelope and hand over CWEmailData, while
 * the others go through passThrough() or errorOnly(), which log a failure and leave the answer's
 * content alone. The callbacks capture the caller's completion but not the operator, so the
 * operator may be gone before an answer arrives.
 */
#include "app/services/rest/email_masking_operator.h"

#include "app/services/dictionary_reads.h"
#include "app/services/rest/rest_log.h"
#include "platform/core/log.h"

namespace app {

namespace {

// The answer is tested first because it may be absent, and the comparison is case-sensitive: "OK"
// counts as a refusal.
bool isOk(const CWJsonDictionary& answer) { return answer && stringValue(*answer, "status") == QStringLiteral("ok"); }

// What a refused envelope says, for the log: its status and message as the service gave them
// (a text quoted, any other value as JSON), and what is missing said in words.
std::string failureValues(const CWJsonDictionary& answer) {
    // These two checks come before field(), which looks up keys and so needs a JSON object.
    if (!answer) return "no answer body";
    if (!answer->is_object()) return "an answer that is not a JSON object";
    const auto field = [&](const char* key) -> std::string {
        if (!answer->contains(key)) return std::string("no ") + key;
        const nlohmann::json& value = answer->at(key);
        return std::string(key) + " " + (value.is_string() ? "\"" + value.get<std::string>() + "\"" : loggableJson(&value));
    };
    // An answer with status "error" and message "taken" gives: status "error", message "taken". An
    // empty object gives "no status", and a missing message is left out rather than reported.
    std::string values = field("status");
    if (answer->contains("message")) values += ", " + field("message");
    return values;
}

// "<domain> <code>: <text>" of a failed request, without the colon when the error has no text.
std::string errorValues(const platform::Error& error) {
    return error.domain + " " + std::to_string(error.code) + (error.text.empty() ? std::string() : ": " + error.text);
}

// Reads the address and its id from an object nested in the envelope, found under objectKey. Each
// step that finds nothing ends in nullopt, so a caller gets both texts or no value, and make()
// turns away empty ones.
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
    // Successful calls leave no log line. The dictionary is logged beside the error because a
    // refused HTTP status can still come with a JSON object that explains it.
    if (!error) return;
    platform::log(std::string(operation) + " responseDictionary " + loggableJson(dictionary ? &*dictionary : nullptr) + ", error " +
                  error->domain + " " + std::to_string(error->code) + " " + error->text);
}

// The operation name is kept as a bare pointer until the answer arrives, so it must outlive the
// request; the callers here pass string literals. Logging comes before the moves, which empty both
// arguments.
CWRestCompletion passThrough(const char* operation, CWRestCompletion completion) {
    return [operation, completion = std::move(completion)](CWJsonDictionary dictionary, std::optional<platform::Error> error) {
        logPassThroughFailure(operation, dictionary, error);
        if (completion) completion(std::move(dictionary), std::move(error));
    };
}

// Like passThrough(), but the dictionary ends here: it is used for the log line and the caller
// learns only whether there was an error.
CWRestCompletion errorOnly(const char* operation, CWEmailErrorCompletion completion) {
    return [operation, completion = std::move(completion)](CWJsonDictionary dictionary, std::optional<platform::Error> error) {
        logPassThroughFailure(operation, dictionary, error);
        if (completion) completion(std::move(error));
    };
}

}  // namespace

// The constructor is private, so this check is what guarantees that an existing value has both an
// address and an id.
std::optional<CWEmailData> CWEmailData::make(const QString& email, const QString& emailID) {
    if (email.isEmpty() || emailID.isEmpty()) return std::nullopt;
    return CWEmailData(email, emailID);
}

std::unique_ptr<CWEmailMaskingOperator> CWEmailMaskingOperator::create(std::shared_ptr<CWWebServiceCommunication> communication) {
    if (!communication) return nullptr;
    // std::make_unique cannot reach the private constructor, hence the plain new.
    return std::unique_ptr<CWEmailMaskingOperator>(new CWEmailMaskingOperator(std::move(communication)));
}

std::optional<std::vector<CWEmailData>> CWEmailMaskingOperator::emailsFromListAnswer(const CWJsonDictionary& answer) {
    if (!isOk(answer)) {
        platform::log("Retrieving emails list error: the service refused the list (" + failureValues(answer) + ")");
        return std::nullopt;
    }
    std::vector<CWEmailData> emails;
    if (const nlohmann::json* list = arrayValue(*answer, "emails")) {
        // An unusable element is skipped without failing the list: of three elements where one
        // lacks its id, the other two are returned in their order.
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
    // The key "email" occurs at two levels: the outer one names the object, the inner one the
    // address text within it.
    return emailFromObject(answer, "email", "email");
}

std::optional<CWEmailData> CWEmailMaskingOperator::maskedEmailFromCreateAnswer(const CWJsonDictionary& answer) {
    if (!isOk(answer)) {
        platform::log("Create masked email error: the service refused it (" + failureValues(answer) + ")");
        return std::nullopt;
    }
    // Same shape as a registered address, but with "masked_email" as the key at both levels; the
    // id is still under "id".
    return emailFromObject(answer, "masked_email", "masked_email");
}

void CWEmailMaskingOperator::retrieveEmailsList(CWEmailListCompletion completion) {
    communication_->retrieveEmailsList([completion = std::move(completion)](CWJsonDictionary answer, std::optional<platform::Error> error) {
        // Stays empty when the request failed. A refused list without a request error therefore
        // reaches the completion with neither emails nor an error, just as an empty list does, and
        // only the log tells them apart.
        std::optional<std::vector<CWEmailData>> emails;
        // A failed request has no envelope to read: its own error is the detail.
        if (error) platform::log("Retrieving emails list error: " + errorValues(*error));
        else emails = emailsFromListAnswer(answer);
        if (completion) completion(std::move(emails), std::move(error));
    });
}

void CWEmailMaskingOperator::retrieveEmail(const QString& emailID, CWRestCompletion completion) {
    communication_->retrieveEmail(emailID, passThrough("retrieveEmailWithID", std::move(completion)));
}

void CWEmailMaskingOperator::createEmail(const QString& email, CWEmailCompletion completion) {
    communication_->createEmail(email, [completion = std::move(completion)](CWJsonDictionary answer, std::optional<platform::Error> error) {
        // The envelope is read even when there is an error, and both results are handed on. A
        // refusal that came without a request error gives the caller two absent values, so an
        // absent error alone does not mean that the address was registered.
        auto created = emailFromCreateAnswer(answer);
        if (completion) completion(std::move(created), std::move(error));
    });
}

void CWEmailMaskingOperator::updateEmail(const QString& emailID, const QString& email, CWRestCompletion completion) {
    communication_->updateEmail(emailID, email, passThrough("updateEmailWithID", std::move(completion)));
}

void CWEmailMaskingOperator::deleteEmail(const QString& emailID, CWEmailErrorCompletion completion) {
    // Success is an absent error; the answer's "status" is not checked here.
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
        // As in createEmail(), the caller has to look at the returned value and not just at the
        // error. A refusal is written to the regular log here, whereas a refused registration goes
        // to the debug log.
        auto created = maskedEmailFromCreateAnswer(answer);
        if (completion) completion(std::move(created), std::move(error));
    });
}

void CWEmailMaskingOperator::deleteMaskedEmail(const QString& maskedEmailID, CWEmailErrorCompletion completion) {
    communication_->deleteMaskedEmail(maskedEmailID, errorOnly("deleteMaskedEmailForEmailWithID", std::move(completion)));
}

}  // namespace app
