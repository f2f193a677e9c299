/*
 * Gives the different failures of a request one common form: a kind, a domain, a code and a
 * description. NetworkError holds one of three alternatives, and kind() derives the kind from the
 * one held. The other methods switch on kind() before they read the matching alternative, so the
 * two must stay in step.
 */
#include "engine/networking/core/response_error.h"

namespace engine {

std::optional<int> ResponseError::statusCode() const {
    // The stored 0 of the other cases is not a status, so it is not handed out.
    if (case_ != Case::badStatusCode) return std::nullopt;
    return status_;
}

std::string ResponseError::description() const {
    switch (case_) {
    case Case::badStatusCode:
        return "the server answered with HTTP status " + std::to_string(status_);
    case Case::invalidResponse:
        return "no usable answer from the server";
    case Case::invalidData:
        return "the server's answer has no body";
    case Case::decodingFailed:
        return "the server's answer could not be decoded";
    }
    return "unknown response error";
}

NetworkError NetworkError::invalidRequest(std::string reason) { return NetworkError(Refusal{Kind::invalidRequest, std::move(reason)}); }

NetworkError NetworkError::cancelled() {
    return NetworkError(Refusal{Kind::cancelled, "the client was released before the answer arrived"});
}

NetworkError NetworkError::signIn(SignInFailure failure, std::string detail) {
    return NetworkError(Refusal{Kind::signIn, "not sent without the sign-in: " + std::move(detail), failure});
}

std::optional<SignInFailure> NetworkError::signInFailure() const {
    const auto* refusal = std::get_if<Refusal>(&value_);
    if (!refusal || refusal->kind != Kind::signIn) return std::nullopt;
    return refusal->signIn;
}

NetworkError::Kind NetworkError::kind() const {
    if (std::holds_alternative<platform::HttpError>(value_)) return Kind::transport;
    if (std::holds_alternative<ResponseError>(value_)) return Kind::response;
    // A refusal carries its own kind, as three kinds share this alternative.
    return std::get<Refusal>(value_).kind;
}

bool NetworkError::isBadStatusCode(int status) const {
    auto* response = responseError();
    // For the other response errors statusCode() is empty, and an empty optional equals no number,
    // so the answer is false.
    return response && response->statusCode() == status;
}

std::string NetworkError::domain() const {
    switch (kind()) {
    case Kind::transport:
        return kTransportDomain;
    case Kind::response:
        return ResponseError::kDomain;
    case Kind::invalidRequest:
    case Kind::cancelled:
        return kRequestDomain;
    case Kind::signIn:
        return kSignInDomain;
    }
    return kRequestDomain;
}

int NetworkError::code() const {
    switch (kind()) {
    case Kind::transport:
        return static_cast<int>(transportError()->code);
    case Kind::response:
        // This is the position of the case, not the HTTP status: a 404 gives code 0, and the 404
        // appears only in the description.
        return responseError()->errorCode();
    case Kind::invalidRequest:
        return 0;
    case Kind::cancelled:
        return 1;
    case Kind::signIn:
        // The dereference relies on signInFailure() having a value whenever kind() is signIn.
        return static_cast<int>(*signInFailure());
    }
    return 0;
}

std::string NetworkError::description() const {
    switch (kind()) {
    case Kind::transport:
        return std::string("transport error ") + platform::httpErrorCodeName(transportError()->code) + ": " +
               transportError()->message.toStdString();
    case Kind::response:
        return responseError()->description();
    case Kind::invalidRequest:
    case Kind::cancelled:
    case Kind::signIn:
        return std::get<Refusal>(value_).reason;
    }
    return {};
}

bool NetworkError::operator==(const NetworkError& other) const {
    // Has to come first: the branches below dereference the other error's pointers, which are null
    // when its kind differs.
    if (kind() != other.kind()) return false;
    switch (kind()) {
    case Kind::transport:
        return transportError()->code == other.transportError()->code;
    case Kind::response:
        return *responseError() == *other.responseError();
    case Kind::invalidRequest:
    case Kind::cancelled:
        // The reasons are ignored, so two invalid requests refused for different reasons compare
        // equal.
        return true;
    case Kind::signIn:
        return signInFailure() == other.signInFailure();
    }
    return false;
}

}  // namespace engine
