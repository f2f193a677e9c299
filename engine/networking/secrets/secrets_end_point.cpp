/*
 * Describes the four requests on secrets as path, method, effect and parameters. The variant
 * alternative in value() selects each answer, and makeURLRequest() puts the answers together into
 * one HTTP request. The visitors have no catch-all, so a new alternative does not compile until
 * each of them handles it.
 */
#include "engine/networking/secrets/secrets_end_point.h"

#include "engine/networking/core/overloaded.h"

namespace engine {

std::string SecretsEndPoint::path() const {
    return std::visit(Overloaded{
                          [](const FetchSecrets&) { return std::string(kPath); },
                          [](const CreateSecret&) { return std::string(kPath); },
                          [](const UpdateSecret& c) { return std::string(kPath) + "/" + c.secretId.encoded(); },
                          [](const DeleteSecret& c) { return std::string(kPath) + "/" + c.secretId.encoded(); },
                      },
                      value());
}

HTTPMethod SecretsEndPoint::httpMethod() const {
    return std::visit(Overloaded{
                          [](const FetchSecrets&) { return HTTPMethod::get; },
                          [](const CreateSecret&) { return HTTPMethod::post; },
                          [](const UpdateSecret&) { return HTTPMethod::patch; },
                          [](const DeleteSecret&) { return HTTPMethod::delete_; },
                      },
                      value());
}

RequestEffect SecretsEndPoint::effect() const {
    // Unlike the visitors, this compiles with a new alternative and counts it as a change; a
    // further reading request must be added here by hand.
    return std::holds_alternative<FetchSecrets>(value()) ? RequestEffect::reads : RequestEffect::changes;
}

std::optional<Parameters> SecretsEndPoint::urlParameters() const {
    if (auto* fetch = std::get_if<FetchSecrets>(&value())) {
        return Parameters{{URLParamentersKey::since, fetch->revisionId}};
    }
    // An empty map makes URLParameterEncoder return early, so these requests get neither a query
    // nor its "Content-Type".
    return Parameters{};
}

std::optional<Parameters> SecretsEndPoint::bodyParameters() const {
    return std::visit(Overloaded{
                          [](const FetchSecrets&) { return Parameters{}; },
                          [](const CreateSecret& c) {
                              // The revision the write is based on goes along with the data. The
                              // secret stays a top-level byte string, the only place where
                              // JSONParameterEncoder turns one into Base64; nested deeper, it
                              // would leave the request without a body.
                              return Parameters{{BodyParamentersKey::curRevisionId, c.revisionId},
                                                {BodyParamentersKey::data, byteStringParameter(c.secret)}};
                          },
                          [](const UpdateSecret& c) {
                              return Parameters{{BodyParamentersKey::curRevisionId, c.revisionId},
                                                {BodyParamentersKey::data, byteStringParameter(c.secret)}};
                          },
                          [](const DeleteSecret& c) { return Parameters{{BodyParamentersKey::curRevisionId, c.revisionId}}; },
                      },
                      value());
}

}  // namespace engine
