#include "app/services/date_extensions.h"

#include <QTimeZone>

#include <unicode/dtptngen.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <memory>
#include <unordered_map>

namespace app {

namespace {

// The skeleton of a Unicode date pattern: its field letters, without literals. An hour of any
// clock becomes 'j' (the locale's own clock) and the day period goes, so that a locale that tells
// hours from 0 to 23 shows no AM/PM.
icu::UnicodeString skeletonOf(const QString& pattern) {
    icu::UnicodeString skeleton;
    bool quoted = false;
    for (const QChar c : pattern) {
        if (c == u'\'') {
            quoted = !quoted;
        } else if (quoted || !((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'))) {
            continue;
        } else if (c == u'h' || c == u'H' || c == u'k' || c == u'K') {
            skeleton += char16_t(u'j');
        } else if (c != u'a' && c != u'b' && c != u'B') {
            skeleton += char16_t(c.unicode());
        }
    }
    return skeleton;
}

// A formatter of pattern's fields in locale's own pattern, in GMT (the caller gives the wall
// clock as GMT); nullptr when ICU can make none.
std::unique_ptr<icu::SimpleDateFormat> makeFormat(const QString& pattern, const QLocale& locale) {
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale where = icu::Locale::forLanguageTag(locale.bcp47Name().toStdString(), status);
    if (U_FAILURE(status) || where.isBogus()) {
        // A locale ICU cannot read (Qt's "C") writes as the patterns were written: in US English.
        status = U_ZERO_ERROR;
        where = icu::Locale::getUS();
    }
    const std::unique_ptr<icu::DateTimePatternGenerator> generator(icu::DateTimePatternGenerator::createInstance(where, status));
    if (U_FAILURE(status)) return nullptr;
    // The pattern's field lengths stay ("dd" two digits, "hh" a two-digit hour), as it asked.
    const icu::UnicodeString best = generator->getBestPattern(skeletonOf(pattern), UDATPG_MATCH_ALL_FIELDS_LENGTH, status);
    if (U_FAILURE(status)) return nullptr;
    auto format = std::make_unique<icu::SimpleDateFormat>(best, where, status);
    if (U_FAILURE(status)) return nullptr;
    format->setTimeZone(*icu::TimeZone::getGMT());
    return format;
}

}  // namespace

std::optional<QDateTime> dateWithString(const QString& text, const QString& format) {
    if (text.isEmpty() || format.isEmpty()) return std::nullopt;
    const QDateTime parsed = QLocale(QLocale::English, QLocale::UnitedStates).toDateTime(text, format);
    if (!parsed.isValid()) return std::nullopt;
    return parsed;
}

QString localizedDate(const QDateTime& dateTime, const QString& pattern, const QLocale& locale) {
    if (!dateTime.isValid()) return {};
    // Making a formatter reads the locale's data: each thread keeps the ones it made (a formatter
    // is not safe to share between threads), by locale and pattern.
    thread_local std::unordered_map<QString, std::unique_ptr<icu::SimpleDateFormat>> formats;
    const QString key = locale.bcp47Name() + u'\n' + pattern;
    auto found = formats.find(key);
    if (found == formats.end()) found = formats.emplace(key, makeFormat(pattern, locale)).first;
    if (!found->second) return {};
    // The wall clock as it reads, written as GMT by a formatter in GMT.
    const QDateTime wallClock(dateTime.date(), dateTime.time(), QTimeZone::utc());
    icu::UnicodeString text;
    found->second->format(static_cast<UDate>(wallClock.toMSecsSinceEpoch()), text);
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

}  // namespace app
