/*
 * Text helpers for counting, hashing, encoding and checking strings. They keep no changing state,
 * and those that can fail on their input return nullopt rather than an empty value, so that
 * callers can tell failure from an empty result.
 */
#include "app/services/string_extensions.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <QStringDecoder>

#include <algorithm>

#include "app/services/app_deployment.h"
#include "common/json.h"
#include "platform/core/base64.h"

namespace app {

int numberOfOccurrences(const QString& text, const QString& needle) {
    return numberOfOccurrences(text, needle, 0, text.size());
}

int numberOfOccurrences(const QString& text, const QString& needle, qsizetype location, qsizetype length) {
    // An empty needle must stop here: it would match without moving the position on, and the loop
    // would never end.
    if (needle.isEmpty() || location < 0 || length <= 0 || location >= text.size()) return 0;
    const qsizetype end = std::min(text.size(), location + length);
    // Cutting the text at the end means a match must lie wholly inside the range: "ab" in "abcab"
    // from 1 with length 3 searches "abca" and gives 0.
    const QStringView range = QStringView(text).left(end);
    int count = 0;
    qsizetype position = location;
    while (position < end) {
        const qsizetype found = range.indexOf(needle, position, Qt::CaseSensitive);
        if (found < 0) break;
        ++count;
        // Continues behind the match, so overlaps do not count: "aa" occurs twice in "aaaa".
        position = found + needle.size();
    }
    return count;
}

QString sha256Hex(const QString& text) {
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
}

QString md5HashHex(const QString& text) {
    QByteArray bytes = text.toUtf8();
    // The digest covers the text as a C string: a zero byte ends it.
    const qsizetype zero = bytes.indexOf('\0');
    if (zero >= 0) bytes.truncate(zero);
    // Upper-case digits, unlike sha256Hex(), which matters when digests are compared as text.
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex().toUpper());
}

QString base64Encoded(const QString& text) { return QString::fromLatin1(platform::base64Encode(text.toUtf8())); }

std::optional<QString> base64Decoded(const QString& text) {
    const QByteArray latin = text.toLatin1();
    if (latin.size() != text.size()) return std::nullopt;  // characters outside Latin-1 are not Base64
    auto bytes = platform::base64Decode(std::string_view(latin.constData(), static_cast<std::size_t>(latin.size())));
    if (!bytes) return std::nullopt;
    // Stateless makes a character cut off at the end an error instead of holding it back for
    // another call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The conversion happens on assignment to QString, so this must come before hasError() and
    // must not become auto.
    QString decoded = decoder.decode(*bytes);
    if (decoder.hasError()) return std::nullopt;
    return decoded;
}

std::optional<nlohmann::json> jsonDictionary(const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    auto json = shared::parseJSON(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
    // Valid JSON of another kind, such as "[1]", is refused too.
    if (!json || !json->is_object()) return std::nullopt;
    return json;
}

bool isEmail(const QString& text) {
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(
        QStringLiteral("[A-Z0-9a-z.!#$%&'*+-/=?^_`{|}~]+@[A-Za-z0-9.-]+\\.[A-Za-z]{2,64}")));
    return pattern.match(text).hasMatch();
}

bool isMaskedEmail(const QString& text, const QString& maskedMailDomain) {
    if (maskedMailDomain.isEmpty() || !isEmail(text)) return false;
    // The whole domain, or a subdomain of it: "x@notmask.example" is no address of "mask.example".
    const QString domain = text.mid(text.lastIndexOf(QLatin1Char('@')) + 1);
    return domain == maskedMailDomain || domain.endsWith(QLatin1Char('.') + maskedMailDomain, Qt::CaseSensitive);
}

bool isMaskedEmail(const QString& text) { return isMaskedEmail(text, deployment::maskedEmailDomain()); }

std::optional<QString> sentenceCase(const QString& text) {
    if (text.isEmpty()) return std::nullopt;
    // "hELLO wORLD" becomes "Hello world".
    return QString(text.front()).toUpper() + text.mid(1).toLower();
}

}  // namespace app
