/*
 * Talks to the card-payment provider: checks the arguments of each operation, then hands path,
 * credential and payload to the shared performRequest. That in turn relies on the two overrides
 * here for the headers and for the URL and body. The credential travels as the access token, so
 * the same header code serves the publishable key and an ephemeral key's secret. Payloads are
 * flattened into form pairs instead of JSON. No operation keeps state here.
 */
#include "app/services/rest/stripe_endpoint_communication.h"

#include "app/services/rest/endpoint_configuration.h"
#include "engine/networking/core/url_request.h"

namespace app {

namespace {

// Walks the value recursively and adds one "name=value" pair for each leaf, with the path to it in
// brackets. {"card": {"exp_month": 12, "number": "4242"}} gives
// "card[exp_month]=12&card[number]=4242". The name must come in already encoded; only the part
// added at each level is encoded here, so the brackets stay literal. Empty objects and arrays add
// nothing.
void appendForm(QByteArray& out, const QByteArray& name, const nlohmann::json& value) {
    if (value.is_null()) return;
    if (value.is_object()) {
        for (const auto& [key, member] : value.items()) appendForm(out, name + '[' + QUrl::toPercentEncoding(QString::fromStdString(key)) + ']', member);
        return;
    }
    if (value.is_array()) {
        // A null element is left out but still uses up its index: ["x", null, "y"] gives list[0]
        // and list[2].
        int index = 0;
        for (const auto& element : value) appendForm(out, name + '[' + QByteArray::number(index++) + ']', element);
        return;
    }
    // Strings are taken raw because dump() would put quotes around them; numbers and booleans use
    // their JSON text.
    const std::string text = value.is_string() ? value.get<std::string>() : value.dump();
    // The separator goes before a pair and only when something precedes it, so skipped nulls leave
    // no stray "&".
    if (!out.isEmpty()) out += '&';
    out += name + '=' + QUrl::toPercentEncoding(QString::fromStdString(text));
}

}  // namespace

QString CWStripeEndpointCommunication::stripeUserAgentDetails() { return QStringLiteral("Corvane"); }

QByteArray CWStripeEndpointCommunication::formEncoded(const nlohmann::json& object) {
    QByteArray out;
    // Anything but an object has no member names to start from and gives an empty result.
    if (!object.is_object()) return out;
    for (const auto& [key, member] : object.items()) appendForm(out, QUrl::toPercentEncoding(QString::fromStdString(key)), member);
    return out;
}

// Goes through CWRestCompletionOnce instead of calling the completion directly, so that a refusal
// reaches the caller on the main queue like any answer.
void CWStripeEndpointCommunication::failPrecondition(CWRestCompletion completion) {
    CWRestCompletionOnce::make(std::move(completion))->finish(nlohmann::json::object(), restError::preconditionFailed());
}

void CWStripeEndpointCommunication::createToken(const nlohmann::json& cardInformation, CWRestCompletion completion) const {
    performRequest(QStringLiteral("tokens"), CWEndpointConfiguration::stripeAPIKey(), std::nullopt, kCWHTTPMethodPOST,
                   engine::RequestEffect::changes, nlohmann::json{{"card", cardInformation}}, std::move(completion));
}

void CWStripeEndpointCommunication::processCustomerRequest(const CWJsonDictionary& parameters, const QString& stripeCustomerID,
                                                           const std::optional<QString>& ephemeralKeySecret,
                                                           CWRestCompletion completion) const {
    // An id that is empty, "." or ".." gives no segment. Without this check such an id could
    // address the customer collection or another path.
    const auto customer = pathSegment(stripeCustomerID);
    if (!customer || !ephemeralKeySecret || ephemeralKeySecret->isEmpty()) {
        failPrecondition(std::move(completion));
        return;
    }
    // Without parameters the provider answers the customer as it is: a read.
    performRequest(QStringLiteral("customers/") + *customer, *ephemeralKeySecret, std::nullopt, kCWHTTPMethodPOST,
                   parameters ? engine::RequestEffect::changes : engine::RequestEffect::reads, parameters, std::move(completion));
}

void CWStripeEndpointCommunication::removeSourceCard(const QString& token, const QString& stripeUserID,
                                                     const std::optional<QString>& ephemeralKeySecret, CWRestCompletion completion) const {
    const auto customer = pathSegment(stripeUserID);
    const auto source = pathSegment(token);
    if (!customer || !source || !ephemeralKeySecret || ephemeralKeySecret->isEmpty()) {
        failPrecondition(std::move(completion));
        return;
    }
    // arg() with both values fills the places in one pass. Chained calls would take the "%2" of an
    // encoded id such as "a%2Fb" for the second place. The payload is an empty object, whose form
    // encoding is empty, so the request has no body.
    performRequest(QStringLiteral("customers/%1/sources/%2").arg(*customer, *source), *ephemeralKeySecret, std::nullopt,
                   kCWHTTPMethodDELETE, engine::RequestEffect::changes, nlohmann::json::object(), std::move(completion));
}

QList<QPair<QByteArray, QByteArray>> CWStripeEndpointCommunication::urlSessionConfiguration(const QString& accessToken,
                                                                                            const std::optional<QString>&) const {
    return {
        {"X-Stripe-User-Agent", stripeUserAgentDetails().toUtf8()},
        {"Stripe-Version", CWEndpointConfiguration::stripeAPIVersion().toUtf8()},
        {"Authorization", "Bearer " + accessToken.toUtf8()},
    };
}

std::optional<platform::HttpRequest> CWStripeEndpointCommunication::requestForAPI(const QString& api, const CWJsonDictionary& payload,
                                                                                  const QByteArray& httpMethod,
                                                                                  engine::RequestEffect effect) const {
    const std::optional<engine::HTTPMethod> method = engine::httpMethodFromRawValue(httpMethod.toStdString());
    if (!method) return std::nullopt;
    // The provider takes its own form encoding, not a JSON body: the end point carries none.
    platform::HttpRequest request =
        engine::makeURLRequest(QUrl(CWEndpointConfiguration::stripeURL(), QUrl::StrictMode), CWRestEndPoint(QLatin1Char('/') + api, *method, effect));
    // A base address that is missing or malformed is caught here, before a body is made; the
    // caller gets no request to send.
    if (!request.url.isValid() || request.url.host().isEmpty()) return std::nullopt;
    if (payload) {
        request.body = formEncoded(*payload);
        if (!request.body.isEmpty()) request.setHeader("Content-Type", "application/x-www-form-urlencoded");
    }
    return request;
}

}  // namespace app
