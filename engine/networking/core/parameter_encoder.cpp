/*
 * Turns a parameter map into a URL query or a JSON body. The query encoder converts entry by entry
 * and leaves out a value without a text form, while the JSON encoder writes the whole map or
 * nothing. Byte strings become Base64 in both, recognised by the JSON library's binary type, which
 * byteStringParameter() gives them.
 */
#include "engine/networking/core/parameter_encoder.h"

#include <QUrlQuery>

#include <optional>
#include <string>
#include <vector>

#include "platform/core/base64.h"

namespace engine {

namespace {

constexpr char kContentTypeHeader[] = "Content-Type";

QByteArray base64Text(const nlohmann::json::binary_t& binary) {
    return platform::base64Encode(
        QByteArray(reinterpret_cast<const char*>(binary.data()), static_cast<qsizetype>(binary.size())));
}

// True when a byte string sits anywhere inside the value (JSON has no form for it there).
bool holdsByteString(const nlohmann::json& value) {
    // An explicit stack replaces recursion, so deep nesting costs heap and not call stack. The
    // pointers stay valid because the value is not modified during the walk.
    std::vector<const nlohmann::json*> pending{&value};
    while (!pending.empty()) {
        const nlohmann::json* current = pending.back();
        pending.pop_back();
        if (current->is_binary()) return true;
        if (current->is_structured()) {
            for (const auto& element : *current) pending.push_back(&element);
        }
    }
    return false;
}

// The text form of one query value; nullopt for a value that has none (it is left out).
std::optional<std::string> queryText(const nlohmann::json& value) {
    switch (value.type()) {
    case nlohmann::json::value_t::string:
        // Returned raw, since dump() would add quotes: abc must not become "abc".
        return value.get<std::string>();
    case nlohmann::json::value_t::boolean:
        return value.get<bool>() ? "true" : "false";
    case nlohmann::json::value_t::number_integer:
        return std::to_string(value.get<std::int64_t>());
    case nlohmann::json::value_t::number_unsigned:
        return std::to_string(value.get<std::uint64_t>());
    case nlohmann::json::value_t::binary:
        return base64Text(value.get_binary()).toStdString();
    default:
        // Checked first because dump() does not throw on a nested byte string: it would write an
        // object listing the bytes as numbers.
        if (holdsByteString(value)) return std::nullopt;
        try {
            return value.dump();
        } catch (const nlohmann::json::exception&) {
            return std::nullopt;
        }
    }
}

}  // namespace

nlohmann::json byteStringParameter(const shared::Bytes& bytes) { return nlohmann::json::binary(bytes); }

void URLParameterEncoder::encode(platform::HttpRequest& request, const Parameters& parameters) {
    // An empty map also keeps a query already in the URL, which setQuery() below would otherwise
    // replace.
    if (parameters.empty()) return;
    if (request.url.isEmpty() || !request.url.isValid()) return;
    QUrlQuery query;
    for (const auto& [key, value] : parameters) {
        auto text = queryText(value);
        if (!text) continue;
        query.addQueryItem(QString::fromStdString(key), QString::fromStdString(*text));
    }
    QUrl url = request.url;
    url.setQuery(query);
    request.url = url;
    if (!request.header(kContentTypeHeader)) {
        request.setHeader(kContentTypeHeader, "application/x-www-form-urlencoded; charset=utf-8");
    }
}

void JSONParameterEncoder::encode(platform::HttpRequest& request, const Parameters& parameters) {
    if (parameters.empty()) return;
    nlohmann::json object = nlohmann::json::object();
    for (const auto& [key, value] : parameters) {
        if (value.is_binary()) {
            object[key] = base64Text(value.get_binary()).toStdString();
        } else if (holdsByteString(value)) {
            // Only the local object has been filled so far, so leaving here drops the entries
            // already copied and the request stays as it was.
            return;
        } else {
            object[key] = value;
        }
    }
    std::string text;
    try {
        text = object.dump();  // throws on text that is not UTF-8
    } catch (const nlohmann::json::exception&) {
        return;
    }
    request.body = QByteArray::fromStdString(text);
    if (!request.header(kContentTypeHeader)) request.setHeader(kContentTypeHeader, "application/json");
}

}  // namespace engine
