/*
 * Turns typed amount text into whole cents without floating point, and answers the validator from
 * the same parse, so the field's verdict and the result of cents() agree for one locale. Empty
 * text is the exception: acceptable in the field, yet no amount.
 */
#include "app/services/safe_card_value_formatter.h"

namespace app {

QString CWSafeCardValueFormatter::decimalMarks(const QLocale& locale) {
    QString marks = QStringLiteral(".,");
    for (QChar mark : locale.decimalPoint()) {
        if (!marks.contains(mark)) marks += mark;
    }
    return marks;
}

std::optional<std::uint64_t> CWSafeCardValueFormatter::cents(const QString& text, const QLocale& locale) {
    if (text.isEmpty() || text.size() > kMaximumLength) return std::nullopt;
    const QString marks = decimalMarks(locale);
    qsizetype markAt = -1;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i].isDigit()) continue;
        // A second mark ("1.234,5") or anything else is no amount.
        if (!marks.contains(text[i]) || markAt >= 0) return std::nullopt;
        markAt = i;
    }
    const QString whole = markAt < 0 ? text : text.left(markAt);
    const QString fraction = markAt < 0 ? QString() : text.mid(markAt + 1);
    if (fraction.size() > 2 || (whole.isEmpty() && fraction.isEmpty())) return std::nullopt;  // a mark alone
    std::uint64_t cents = 0;
    // Padding the decimals to two digits makes the joined digits the cents: "3,9" gives "3" and
    // "90", so 390; "12" gives 1200. Twelve characters make at most 14 digits, so the sum cannot
    // overflow.
    for (QChar digit : whole + fraction.leftJustified(2, QLatin1Char('0'))) cents = cents * 10 + std::uint64_t(digit.digitValue());
    return cents;
}

bool CWSafeCardValueFormatter::isPartialStringValid(const QString& partial) const {
    return partial.isEmpty() || cents(partial, locale()).has_value();
}

QValidator::State CWSafeCardValueFormatter::validate(QString& input, int&) const {
    return isPartialStringValid(input) ? Acceptable : Intermediate;
}

}  // namespace app
