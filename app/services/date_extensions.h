#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>

#include <optional>

// Reading dates from text and writing them for a locale. Stateless, safe on any thread.
namespace app {

// The date and time that text gives when read with format under the "en_US" locale (English
// month and day names, AM/PM), in the system's time zone. format uses Qt's date-time format
// syntax, which agrees with the Unicode date patterns on "yyyy", "M", "MM", "MMM", "MMMM", "d",
// "dd", "H", "HH", "h" with "a", "m", "mm", "s", "ss" and quoted literals; it differs on
// weekday names ("ddd", "dddd"), fractions of a second ("zzz") and two-digit years ("yy" reads
// 1900 to 1999). nullopt when either is empty, or the text does not match the format or names
// no valid date and time.
std::optional<QDateTime> dateWithString(const QString& text, const QString& format);

// The date and time of day of dateTime, as they read in its own time zone, written for locale.
// pattern is a Unicode date pattern ("MMM d, yyyy, hh:mm a") that names the fields to show and
// their lengths; the locale puts them in its own order with its own separators, month names and
// clock: an hour in the pattern shows as the locale tells hours, with a day period only where it
// uses one ("Mar 1, 2024, 09:05 PM" in en_US, "1. März 2024, 21:05" in de_DE). Literal text of
// the pattern is not kept. Empty for an invalid dateTime.
QString localizedDate(const QDateTime& dateTime, const QString& pattern, const QLocale& locale = QLocale());

}  // namespace app
