#include "ovrel/retry_after.h"

#include <QDateTime>
#include <QLocale>
#include <QString>

#include <algorithm>
#include <cctype>

namespace ovrel {

namespace {

// Milliseconds since the epoch of an HTTP-date in any of its three forms, always GMT:
//   IMF-fixdate "Sun, 06 Nov 1994 08:49:37 GMT", RFC 850 "Sunday, 06-Nov-94 08:49:37 GMT",
//   asctime "Sun Nov  6 08:49:37 1994".
// The weekday is skipped: it adds nothing, and Qt would check it against a two-digit year's
// 20th-century reading. Kept in milliseconds: dates before 1678 or after 2262 do not fit the
// system clock's nanoseconds.
std::optional<qint64> parseHttpDate(const QByteArray& text, qint64 nowMs) {
    const QString value = QString::fromLatin1(text).simplified();
    const qsizetype comma = value.indexOf(QLatin1Char(','));
    const qsizetype space = value.indexOf(QLatin1Char(' '));
    if (space < 0) return std::nullopt;
    const QString withoutWeekday = comma >= 0 ? value.mid(comma + 1).trimmed() : value.mid(space + 1);
    struct Form {
        const char* format;
        bool afterComma;
        bool twoDigitYear;
    };
    static const Form kForms[] = {
        {"dd MMM yyyy hh:mm:ss 'GMT'", true, false},
        {"dd-MMM-yy hh:mm:ss 'GMT'", true, true},
        {"MMM d hh:mm:ss yyyy", false, false},
    };
    const QLocale c = QLocale::c();
    for (const Form& form : kForms) {
        if (form.afterComma != (comma >= 0)) continue;
        const QDateTime parsed = c.toDateTime(withoutWeekday, QString::fromLatin1(form.format));
        if (!parsed.isValid()) continue;
        QDate date = parsed.date();
        if (form.twoDigitYear) {
            // A two-digit year is the latest year with those digits not more than 50 years ahead.
            const int currentYear = QDateTime::fromMSecsSinceEpoch(nowMs, Qt::UTC).date().year();
            int year = currentYear - currentYear % 100 + date.year() % 100;
            if (year > currentYear + 50) year -= 100;
            date.setDate(year, date.month(), date.day());
        }
        const QDateTime utc(date, parsed.time(), Qt::UTC);
        if (!utc.isValid()) continue;
        return utc.toMSecsSinceEpoch();
    }
    return std::nullopt;
}

}  // namespace

std::optional<double> retryAfterDelay(const QByteArray& header, std::chrono::system_clock::time_point now) {
    const QByteArray value = header.trimmed();
    const bool digitsOnly = !value.isEmpty() && std::all_of(value.begin(), value.end(), [](char ch) {
        return std::isdigit(static_cast<unsigned char>(ch)) != 0;
    });
    if (digitsOnly) {
        // Too many digits for a double reads as infinity, which the clamp turns into the maximum.
        const double seconds = std::strtod(value.constData(), nullptr);
        if (!(seconds > 0)) return std::nullopt;
        return std::min(seconds, kOVMaxRetryAfterDelay);
    }
    const qint64 nowMs = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    const auto dateMs = parseHttpDate(value, nowMs);
    if (!dateMs || *dateMs <= nowMs) return std::nullopt;
    // Both are well inside ±2^62 (four-digit years), so the difference cannot overflow.
    return std::min(static_cast<double>(*dateMs - nowMs) / 1000.0, kOVMaxRetryAfterDelay);
}

}  // namespace ovrel
