#pragma once

#include <optional>
#include <string>
#include <variant>

#include "platform/core/error.h"
#include "platform/http/http_transport.h"

namespace engine {

// What the response check found wrong with an answer.
class ResponseError {
public:
    // Positions are the error codes of the domain "Engine.ResponseError".
    enum class Case { badStatusCode = 0, invalidResponse = 1, invalidData = 2, decodingFailed = 3 };
    static constexpr const char* kDomain = "Engine.ResponseError";

    static ResponseError badStatusCode(int status) { return ResponseError(Case::badStatusCode, status); }
    static ResponseError invalidResponse() { return ResponseError(Case::invalidResponse, 0); }
    static ResponseError invalidData() { return ResponseError(Case::invalidData, 0); }
    static ResponseError decodingFailed() { return ResponseError(Case::decodingFailed, 0); }

    Case kind() const { return case_; }
    // The HTTP status of badStatusCode; nullopt for the other cases.
    std::optional<int> statusCode() const;
    int errorCode() const { return static_cast<int>(case_); }
    std::string description() const;

    // Equal cases are equal; badStatusCode also compares the status.
    bool operator==(const ResponseError&) const = default;

private:
    ResponseError(Case c, int status) : case_(c), status_(status) {}
    Case case_;
    int status_;  // 0 except for badStatusCode
};

// Why a request that needs the sign-in was not sent: the signed-in user's access token could not
// be had. The positions are the codes of the domain NetworkError::kSignInDomain.
enum class SignInFailure {
    ended = 0,        // nobody is signed in, or the user pool refused the session: it is over
    noAnswer = 1,     // the pool gave no readable answer to the tokens' renewal (a time-out, a lost
                      // connection, a 5xx, a gateway's page): the session stands
    unreachable = 2,  // no connection to the pool could be made: the session stands
    refused = 3,      // the pool refused the renewal for another reason (a rate limit): the session stands
    keyring = 4,      // the session could not be read from or written to the keyring
};

// Every error a REST request reports: the transport's own failure, a ResponseError, a request
// refused before it was sent (an outside value that cannot go into a URL, or no access token for
// a request that needs the sign-in), or the client that made it released before the answer
// arrived.
class NetworkError {
public:
    enum class Kind { transport, response, invalidRequest, cancelled, signIn };
    // Domain of invalidRequest (code 0) and cancelled (code 1).
    static constexpr const char* kRequestDomain = "Engine.RequestError";
    // Domain of transport failures; the code is the position of platform::HttpError::Code.
    static constexpr const char* kTransportDomain = "Engine.TransportError";
    // Domain of signIn; the code is the position of SignInFailure.
    static constexpr const char* kSignInDomain = "Engine.SignInError";

    NetworkError(platform::HttpError error) : value_(std::move(error)) {}  // NOLINT: implicit by design
    NetworkError(ResponseError error) : value_(error) {}                 // NOLINT: implicit by design
    static NetworkError invalidRequest(std::string reason);
    static NetworkError cancelled();
    // The request was not sent: it needs the sign-in, and the access token could not be had.
    static NetworkError signIn(SignInFailure failure, std::string detail);

    Kind kind() const;
    const platform::HttpError* transportError() const { return std::get_if<platform::HttpError>(&value_); }
    const ResponseError* responseError() const { return std::get_if<ResponseError>(&value_); }
    // Why the sign-in could not be had, for Kind::signIn; none otherwise.
    std::optional<SignInFailure> signInFailure() const;
    // True for ResponseError::badStatusCode with this status (409 is how the server refuses a
    // write made from a stale revision).
    bool isBadStatusCode(int status) const;

    std::string domain() const;
    int code() const;
    // For logs and messages; never holds request data.
    std::string description() const;
    // Whether the failed request changes something (HttpRequest::changes): set by send() for the
    // transport's failures and by ServerResponseHandler for an answer it could not use, from the
    // request as it was built.
    bool ofChange() const { return change_; }
    NetworkError& markChange(bool change) {
        change_ = change;
        return *this;
    }
    // The same error as the value every layer shares: (domain(), code(), description(), ofChange()).
    platform::Error toError() const { return {domain(), code(), description(), change_}; }

    // Same kind and payload; transport errors compare their codes only. Whether the request was a
    // change is not compared.
    bool operator==(const NetworkError& other) const;

private:
    struct Refusal {
        Kind kind;
        std::string reason;
        SignInFailure signIn = SignInFailure::ended;  // for Kind::signIn
    };
    explicit NetworkError(Refusal refusal) : value_(std::move(refusal)) {}
    std::variant<platform::HttpError, ResponseError, Refusal> value_;
    bool change_ = false;
};

}  // namespace engine
