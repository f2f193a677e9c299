#pragma once

#include <QByteArray>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <string>

namespace app {

// Compact JSON text of a request payload or an answer for the REST client's logs: the values of
// members that carry secrets or personal data (addresses, card data, codes, keys, tokens,
// passwords) are replaced by "<redacted>" at any depth; containers nested deeper than a log line
// needs read "<nested>". "(null)" when there is no value.
std::string loggableJson(const nlohmann::json* value);

// "METHOD scheme://host[:port]/path" of a request for the logs: no user information, no query.
std::string loggableRequest(const QByteArray& method, const QUrl& url);

}  // namespace app
