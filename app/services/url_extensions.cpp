/*
 * Finds a named parameter in a URL's query or fragment; queryValue() and fragmentValue() both hand
 * their encoded text to parameterForKey().
 */
#include "app/services/url_extensions.h"

namespace app {
namespace {

QString percentDecoded(QStringView text) { return QUrl::fromPercentEncoding(text.toUtf8()); }

}  // namespace

std::optional<QString> parameterForKey(const QString& name, const std::optional<QString>& query) {
    if (!query) return std::nullopt;
    std::optional<QString> result;
    for (QStringView part : QStringView(*query).split(u'&')) {
        const auto pieces = part.split(u'=');
        if (pieces.size() != 2) continue;
        // Decoding comes after splitting, so an encoded "%26" or "%3D" stays inside its piece:
        // "a=1%262" gives "1&2". A later match overwrites an earlier one.
        if (percentDecoded(pieces[0]) == name) result = percentDecoded(pieces[1]);
    }
    return result;
}

std::optional<QString> queryValue(const QUrl& url, const QString& name) {
    if (!url.hasQuery()) return std::nullopt;
    return parameterForKey(name, url.query(QUrl::FullyEncoded));
}

std::optional<QString> fragmentValue(const QUrl& url, const QString& name) {
    if (!url.hasFragment()) return std::nullopt;
    return parameterForKey(name, url.fragment(QUrl::FullyEncoded));
}

}  // namespace app
