#pragma once

#include <QByteArray>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

// Text helpers used across the application. All are stateless and safe on any thread.
namespace app {

// Non-overlapping, case-sensitive, literal occurrences of needle in text; 0 for an empty needle.
int numberOfOccurrences(const QString& text, const QString& needle);
// The same within [location, location + length) of text (UTF-16 units): only matches that lie
// wholly inside the range count. A range reaching past the end is cut at the end.
int numberOfOccurrences(const QString& text, const QString& needle, qsizetype location, qsizetype length);

// Lower-case hex (64 characters) of the SHA-256 digest of the UTF-8 bytes.
QString sha256Hex(const QString& text);
// Upper-case hex (32 characters) of the MD5 digest of the UTF-8 bytes up to the first zero byte.
QString md5HashHex(const QString& text);

// Base64 of the UTF-8 bytes, with padding and no line breaks.
QString base64Encoded(const QString& text);
// The UTF-8 text of the decoded bytes; nullopt when the text is not strict Base64 (blanks and
// line breaks are not skipped) or the bytes are not UTF-8.
std::optional<QString> base64Decoded(const QString& text);

// The parsed JSON when the text is a JSON object; nullopt for any other JSON value or no JSON.
std::optional<nlohmann::json> jsonDictionary(const QString& text);

// Whether the whole text matches the application's e-mail pattern. The pattern is kept as the
// product has always used it: its first class holds the range "+-/", which also admits a comma.
bool isEmail(const QString& text);
// isEmail and the address's domain is the masked-mail domain or a subdomain of it (compared
// case-sensitively).
bool isMaskedEmail(const QString& text, const QString& maskedMailDomain);
// isMaskedEmail with the deployment's masked-mail domain.
bool isMaskedEmail(const QString& text);

// First UTF-16 unit upper-cased, the rest lower-cased (locale-independent); nullopt for "".
std::optional<QString> sentenceCase(const QString& text);

}  // namespace app
