/*
 * Turns the cases of two end point variants into the parts of an HTTP request: path, method,
 * effect and parameters. The case held in value() decides each answer. Paths and methods go
 * through std::visit, so a new case does not compile until it is handled there; the other methods
 * test for particular cases and give a new one their fallback.
 */
#include "engine/email_masking/email_masking_end_point.h"

#include "engine/networking/core/overloaded.h"

namespace engine {

// Cases about one email append its encoded id to the base, so id 7 gives the base followed by
// "/7". Creating and listing share the bare base and differ only in the method.
std::string UserEmailEndPoint::path() const {
    const std::string base(kPath);
    return std::visit(Overloaded{
                          [&](const FetchEmail& c) { return base + "/" + c.emailId.encoded(); },
                          [&](const CreateEmail&) { return base; },
                          [&](const UpdateEmail& c) { return base + "/" + c.emailId.encoded(); },
                          [&](const DeleteEmail& c) { return base + "/" + c.emailId.encoded(); },
                          [&](const FetchEmails&) { return base; },
                      },
                      value());
}

HTTPMethod UserEmailEndPoint::httpMethod() const {
    return std::visit(Overloaded{
                          [](const FetchEmail&) { return HTTPMethod::get; },
                          [](const CreateEmail&) { return HTTPMethod::post; },
                          [](const UpdateEmail&) { return HTTPMethod::put; },
                          [](const DeleteEmail&) { return HTTPMethod::delete_; },
                          [](const FetchEmails&) { return HTTPMethod::get; },
                      },
                      value());
}

// Names the reading cases, so a case added later counts as changing until it is listed here.
RequestEffect UserEmailEndPoint::effect() const {
    return std::holds_alternative<FetchEmail>(value()) || std::holds_alternative<FetchEmails>(value()) ? RequestEffect::reads
                                                                                                       : RequestEffect::changes;
}

// An update carries the new address here and its id in the path. The remaining cases have no body
// at all, not an empty one.
std::optional<Parameters> UserEmailEndPoint::bodyParameters() const {
    if (const auto* create = std::get_if<CreateEmail>(&value())) return Parameters{{"email", create->email}};
    if (const auto* update = std::get_if<UpdateEmail>(&value())) return Parameters{{"email", update->email}};
    return std::nullopt;
}

std::string MaskedEmailEndPoint::path() const {
    const std::string base(kPath);
    return std::visit(Overloaded{
                          [&](const FetchEmails&) { return base; },
                          [&](const FetchEmail& c) { return base + "/" + c.emailId.encoded(); },
                          [&](const CreateEmail&) { return base; },
                          [&](const DeleteEmail& c) { return base + "/" + c.emailId.encoded(); },
                      },
                      value());
}

HTTPMethod MaskedEmailEndPoint::httpMethod() const {
    return std::visit(Overloaded{
                          [](const FetchEmails&) { return HTTPMethod::get; },
                          [](const FetchEmail&) { return HTTPMethod::get; },
                          [](const CreateEmail&) { return HTTPMethod::post; },
                          [](const DeleteEmail&) { return HTTPMethod::delete_; },
                      },
                      value());
}

// Creating and deleting fall through to changes.
RequestEffect MaskedEmailEndPoint::effect() const {
    return std::holds_alternative<FetchEmail>(value()) || std::holds_alternative<FetchEmails>(value()) ? RequestEffect::reads
                                                                                                       : RequestEffect::changes;
}

// Narrows the list to one user email; when no id is set, the parameter is left out entirely.
std::optional<Parameters> MaskedEmailEndPoint::urlParameters() const {
    const auto* fetch = std::get_if<FetchEmails>(&value());
    if (fetch && fetch->userEmailId) return Parameters{{"email_id", *fetch->userEmailId}};
    return std::nullopt;
}

// Uses the same name, email_id, as the list filter, but sends it in the body.
std::optional<Parameters> MaskedEmailEndPoint::bodyParameters() const {
    if (const auto* create = std::get_if<CreateEmail>(&value())) return Parameters{{"email_id", create->userEmailId}};
    return std::nullopt;
}

}  // namespace engine
