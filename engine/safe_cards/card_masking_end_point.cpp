/*
 * Translates each card-masking request into the path, HTTP method, effect and JSON body that a
 * dispatcher needs to send it. Each method inspects the one variant held by the end point, so the
 * four answers describe the same request and must be kept in step when a request is added.
 */
#include "engine/safe_cards/card_masking_end_point.h"

#include "engine/networking/core/overloaded.h"

namespace engine {

// The visitor must handle each alternative, so a new request without a branch here does not
// compile. Creating and listing share "/cards", and fetching and closing share "/cards/<id>"; the
// method tells them apart. An id of "abc" gives "/api/v1/cardmask/cards/abc/transactions" for its
// transactions.
std::string CardMaskingEndPoint::path() const {
    const std::string base(kPath);
    return std::visit(Overloaded{
                          [&](const VerifyRequest&) { return base + "/verify-request"; },
                          [&](const CreateMaskedCard&) { return base + "/cards"; },
                          [&](const FetchCardDetails& c) { return base + "/cards/" + c.cardId.encoded(); },
                          [&](const CloseMaskedCard& c) { return base + "/cards/" + c.cardId.encoded(); },
                          [&](const RetrieveTransactions& c) { return base + "/cards/" + c.cardId.encoded() + "/transactions"; },
                          [&](const ListAvailableCards&) { return base + "/cards"; },
                      },
                      value());
}

HTTPMethod CardMaskingEndPoint::httpMethod() const {
    return std::visit(Overloaded{
                          [](const VerifyRequest&) { return HTTPMethod::post; },
                          [](const CreateMaskedCard&) { return HTTPMethod::post; },
                          [](const FetchCardDetails&) { return HTTPMethod::get; },
                          [](const CloseMaskedCard&) { return HTTPMethod::delete_; },
                          [](const RetrieveTransactions&) { return HTTPMethod::get; },
                          [](const ListAvailableCards&) { return HTTPMethod::get; },
                      },
                      value());
}

// The reads are named and the rest falls to changes, verification included. A new request
// therefore counts as a change until it is added here, with no compile error as a reminder.
RequestEffect CardMaskingEndPoint::effect() const {
    return std::holds_alternative<FetchCardDetails>(value()) || std::holds_alternative<RetrieveTransactions>(value()) ||
                   std::holds_alternative<ListAvailableCards>(value())
               ? RequestEffect::reads
               : RequestEffect::changes;
}

std::optional<Parameters> CardMaskingEndPoint::bodyParameters() const {
    if (const auto* verify = std::get_if<VerifyRequest>(&value())) return Parameters{{"domain", verify->domain}};
    if (const auto* create = std::get_if<CreateMaskedCard>(&value())) {
        return Parameters{{"domain", create->domain}, {"amount", create->amount}};
    }
    // The remaining four requests carry no body; what they need is in the path.
    return std::nullopt;
}

}  // namespace engine
