#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

// Parsing dates from text. Stateless, safe on any thread.
namespace app {

// The date and time that text gives when read with format under the "en_US" locale (English
// month and day names, AM/PM), in the system's time zone. format uses Qt's date-time format
// syntax, which agrees with the Unicode date patterns on "yyyy", "M", "MM", "MMM", "MMMM", "d",
// "dd", "H", "HH", "h" with "a", "m", "mm", "s", "ss" and quoted literals; it differs on
// weekday names ("ddd", "dddd"), fractions of a second ("zzz") and two-digit years ("yy" reads
// 1900 to 1999). nullopt when either is empty, or the text does not match the format or names
// no valid date and time.
std::optional<QDateTime> dateWithString(const QString& text, const QString& format);

}  // namespace app
