#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <memory>
#include <mutex>
#include <optional>

#include "app/services/rest/rest_error.h"
#include "engine/networking/core/end_point.h"
#include "engine/networking/core/path_segment.h"
#include "platform/http/http_transport.h"

namespace app {

// Holds a REST completion and calls it exactly once, on the main queue: with the values handed
// to finish() (the first call wins), or, when the last reference goes without finish() having
// been called (a token provider dropped its answer, the client was released), with
// restError::released(). A null completion is never called. The one place where the REST
// client's answers cross to the main queue.
class CWRestCompletionOnce {
public:
    static std::shared_ptr<CWRestCompletionOnce> make(CWRestCompletion completion);
    ~CWRestCompletionOnce();
    CWRestCompletionOnce(const CWRestCompletionOnce&) = delete;
    CWRestCompletionOnce& operator=(const CWRestCompletionOnce&) = delete;

    // Thread-safe.
    void finish(CWJsonDictionary dictionary, std::optional<platform::Error> error);

private:
    explicit CWRestCompletionOnce(CWRestCompletion completion) : completion_(std::move(completion)) {}
    CWRestCompletion take();

    std::mutex mutex_;
    CWRestCompletion completion_;  // guarded by mutex_; empty once handed to the main queue
};

// One request of the REST client in the Engine's end-point shape: the path below the API's base
// address (beginning with "/", outside values already encoded as segments), the method, whether
// it changes something and the members of the JSON body (none: no body).
class CWRestEndPoint final : public engine::EndPoint {
public:
    CWRestEndPoint(QString path, engine::HTTPMethod method, engine::RequestEffect effect,
                   std::optional<engine::Parameters> body = std::nullopt)
        : path_(std::move(path)), method_(method), effect_(effect), body_(std::move(body)) {}

    std::string path() const override { return path_.toStdString(); }
    engine::HTTPMethod httpMethod() const override { return method_; }
    engine::RequestEffect effect() const override { return effect_; }
    std::optional<engine::Parameters> bodyParameters() const override { return body_; }

private:
    QString path_;
    engine::HTTPMethod method_;
    engine::RequestEffect effect_;
    std::optional<engine::Parameters> body_;
};

// The request executor under the maker's API and the payment provider's API, on the Engine's
// REST core: requests are built with engine::makeURLRequest and sent with engine::send; status
// and JSON checks run on the transport's network thread, the completion on the main queue.
// Subclasses say how a request's URL, body and headers are made. Stateless and thread-safe;
// requests may be started on any thread. Releasing the object does not cancel requests in
// flight: their completions still run.
class CWEndpointCommunication {
public:
    // Largest answer accepted; a longer one fails with the transport error responseTooLarge.
    static constexpr qint64 kMaxResponseBytes = 4 * 1024 * 1024;

    // transport: nullptr for the process's transport (platform::HttpTransport::shared()).
    explicit CWEndpointCommunication(std::shared_ptr<platform::HttpTransport> transport = nullptr)
        : transport_(std::move(transport)) {}
    virtual ~CWEndpointCommunication() = default;
    CWEndpointCommunication(const CWEndpointCommunication&) = delete;
    CWEndpointCommunication& operator=(const CWEndpointCommunication&) = delete;

    // Sends one request for the API path and calls the completion (if any) once on the main
    // queue with (dictionary or nothing, error or nothing):
    // - transport failure: (nothing, the Engine's transport error, engine::NetworkError::toError());
    // - status outside 200 to 299: (the body's JSON object or nothing, "statusCode"/status); a
    //   change's 3xx gives no object, as it is not the change's answer;
    // - a 2xx answer to a read (GET, HEAD) whose body is not a JSON object (empty, a page, cut
    //   short, another JSON value): (nothing, engine::ResponseError::decodingFailed()), never an
    //   empty result; to a change, the same unless it is the change's readable success: a JSON
    //   object with members, or a 204 without a body (then (nothing, nothing));
    // - every error is marked with whether the request was a change (platform::Error::change), so
    //   a change's 3xx and unreadable success read as its unknown outcome (failures::failureOf);
    // - an empty access token: (nothing, restError::notSignedIn()), nothing is sent, so no
    //   request ever carries "Bearer " without a token;
    // - a path that gives no usable URL: (nothing, restError::preconditionFailed()), nothing sent.
    // `effect` says whether the request changes something (the method does not tell): a change is
    // sent once, and a success of it that cannot be read is an error.
    void performRequest(const QString& api, const QString& accessToken, const std::optional<QString>& userID, const char* httpMethod,
                        engine::RequestEffect effect, const CWJsonDictionary& payload, CWRestCompletion completion) const;
    // The same, finishing a completion a caller already holds (the facade, which took it before
    // waiting for the tokens), so the answer crosses to the main queue once.
    void performRequest(const QString& api, const QString& accessToken, const std::optional<QString>& userID, const char* httpMethod,
                        engine::RequestEffect effect, const CWJsonDictionary& payload, std::shared_ptr<CWRestCompletionOnce> once) const;

    // Checks one answer: sets *error for a status outside 200 to 299 and answers the body's JSON
    // object, also together with an error; nothing (and a log line) when the body is not one.
    static CWJsonDictionary handleResponse(const platform::HttpResponse& response, std::optional<platform::Error>* error);

protected:
    // The headers of one request.
    virtual QList<QPair<QByteArray, QByteArray>> urlSessionConfiguration(const QString& accessToken,
                                                                         const std::optional<QString>& userID) const = 0;
    // The request (URL, method, whether it changes something, body and its content type) for the
    // API path, made with engine::makeURLRequest; nothing when the path gives no usable URL.
    virtual std::optional<platform::HttpRequest> requestForAPI(const QString& api, const CWJsonDictionary& payload,
                                                               const QByteArray& httpMethod, engine::RequestEffect effect) const = 0;

private:
    std::shared_ptr<platform::HttpTransport> transport_;
};

// An API path segment from an outside value, through engine::PathSegment: ids keep RFC 3986
// unreserved characters only, addresses also "@" and "+". Nothing for an empty value, "." and
// "..", which no request may carry.
std::optional<QString> pathSegment(const QString& value,
                                   engine::PathSegment::Keep keep = engine::PathSegment::Keep::unreservedOnly);

}  // namespace app
