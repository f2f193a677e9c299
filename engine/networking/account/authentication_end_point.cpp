/*
 * Turns the account request held by an end point into the pieces of an HTTP call: path, method,
 * effect and body. Each method looks afresh at the variant from value() and keeps no state, so
 * they can be called in any order. Path, method and body use an exhaustive visit, so a new request
 * type does not compile until each handles it.
 */
#include "engine/networking/account/authentication_end_point.h"

#include "engine/networking/core/overloaded.h"

namespace engine {

namespace {

// The std::string comes first because two C string pointers cannot be added; "device" gives
// "/api/v1/auth/device".
std::string below(const char* segment) { return std::string(AuthenticationEndPoint::kPath) + "/" + segment; }

}  // namespace

std::string AuthenticationEndPoint::path() const {
    return std::visit(Overloaded{
                          [](const UpdateEncryptionKey&) { return below(Subpath::profile) + "/" + Subpath::encryptionKeys; },
                          [](const UpdateDeviceParameters&) { return below(Subpath::device); },
                          [](const FetchProfile&) { return below(Subpath::profile); },
                          [](const DeleteProfile&) { return below(Subpath::user); },
                      },
                      value());
}

HTTPMethod AuthenticationEndPoint::httpMethod() const {
    return std::visit(Overloaded{
                          [](const UpdateEncryptionKey&) { return HTTPMethod::post; },
                          [](const UpdateDeviceParameters&) { return HTTPMethod::patch; },
                          [](const FetchProfile&) { return HTTPMethod::get; },
                          [](const DeleteProfile&) { return HTTPMethod::delete_; },
                      },
                      value());
}

RequestEffect AuthenticationEndPoint::effect() const {
    // Unlike the visits, this test accepts a new request type silently and reports it as changes,
    // so a new read must be added here by hand.
    return std::holds_alternative<FetchProfile>(value()) ? RequestEffect::reads : RequestEffect::changes;
}

std::optional<Parameters> AuthenticationEndPoint::bodyParameters() const {
    // The lambdas spell out their return type because std::visit needs one common type, and
    // std::nullopt alone would deduce another.
    return std::visit(Overloaded{
                          [](const UpdateEncryptionKey& c) -> std::optional<Parameters> {
                              // The named local keeps the dictionary alive for the whole loop over
                              // its items.
                              const shared::JSONDictionary dictionary = c.encryptionKey.jsonDictionary();
                              Parameters parameters;
                              for (const auto& [key, value] : dictionary.items()) parameters[key] = value;
                              return parameters;
                          },
                          [](const UpdateDeviceParameters& c) -> std::optional<Parameters> {
                              return Parameters{{BodyParamentersKey::pushToken, c.pushToken}};
                          },
                          [](const FetchProfile&) -> std::optional<Parameters> { return std::nullopt; },
                          [](const DeleteProfile&) -> std::optional<Parameters> { return std::nullopt; },
                      },
                      value());
}

}  // namespace engine
