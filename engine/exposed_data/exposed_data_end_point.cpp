/*
 * Turns the request case an endpoint holds into its path, method, effect and body, each worked out
 * afresh from the variant on every call.
 */
#include "engine/exposed_data/exposed_data_end_point.h"

#include "engine/networking/core/overloaded.h"

namespace engine {

std::string ExposedDataEndPoint::path() const {
    const std::string base(kPath);
    // The visit has no fallback, so a new case does not compile until it has a path here. A source
    // id of 42 gives "/api/v1/datascanner/catalogs/42".
    return std::visit(Overloaded{
                          [&](const GetEmailBreachData& c) { return base + "/emails/" + c.email.encoded(); },
                          [&](const RetriveBreachData& c) { return base + "/catalogs/" + std::to_string(c.sourceId); },
                          [&](const SendConfirmationCode& c) { return base + "/confirmations/" + c.email.encoded(); },
                          [&](const VerifyConfirmationCode&) { return base + "/confirmations"; },
                      },
                      value());
}

HTTPMethod ExposedDataEndPoint::httpMethod() const {
    // Any case not named here is a GET, so a new case that posts must be added by hand.
    return std::holds_alternative<VerifyConfirmationCode>(value()) ? HTTPMethod::post : HTTPMethod::get;
}

// Sending a code mails it, though by a GET; a scan only reads.
RequestEffect ExposedDataEndPoint::effect() const {
    return std::holds_alternative<SendConfirmationCode>(value()) || std::holds_alternative<VerifyConfirmationCode>(value())
               ? RequestEffect::changes
               : RequestEffect::reads;
}

std::optional<Parameters> ExposedDataEndPoint::bodyParameters() const {
    if (const auto* verify = std::get_if<VerifyConfirmationCode>(&value())) {
        return Parameters{{BodyParametersKey::code, verify->code}, {BodyParametersKey::email, verify->email}};
    }
    return std::nullopt;
}

}  // namespace engine
