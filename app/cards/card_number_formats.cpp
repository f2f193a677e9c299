/*
 * Shapes card numbers, CVCs and expiry dates as they are typed; card number and expiry edits are
 * refused by returning none. For a card number, a table of issuer formats is searched in order,
 * and the first one accepting the digits decides where separators go; the caret is then placed by
 * counting digits. The expiry formatter remembers the length of its last accepted text to tell
 * typing from deleting, so one instance has to see the successive edits of one field.
 */
#include "app/cards/card_number_formats.h"

#include <QStringList>

namespace app {

namespace {

// Accepts ASCII 0 to 9 only, not the other Unicode digits that QChar::isDigit lets through. Empty
// text passes, so a field can be cleared.
bool onlyDigits(const QString& text) {
    for (QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
    }
    return true;
}

}  // namespace

CardNumberFormat::CardNumberFormat(QString issuer, std::vector<std::pair<std::int64_t, std::int64_t>> margins, int maximumLength,
                                   std::vector<int> separatorIndexes)
    : issuer_(std::move(issuer)), margins_(std::move(margins)), maximumLength_(maximumLength), separatorIndexes_(std::move(separatorIndexes)) {}

bool CardNumberFormat::isCorrectIdentifier(const QString& cardNumber) const {
    for (const auto& [first, end] : margins_) {
        for (std::int64_t value = first; value < end; ++value) {
            // The prefix is cut to the length typed so far, so a partial number already matches:
            // "5" fits 51, and "62212" fits 622126.
            const QString prefix = QString::number(value).left(cardNumber.size());
            if (cardNumber.startsWith(prefix)) return true;
        }
    }
    return false;
}

bool CardNumberFormat::isConvenient(const QString& cardNumber) const {
    if (cardNumber.size() > maximumLength_ || !isCorrectIdentifier(cardNumber)) return false;
    return onlyDigits(cardNumber);
}

// For a maximum of 19 the indexes are 4, 8, 12 and 16.
UnknownCardNumberFormat::UnknownCardNumberFormat(int maximumLength) : maximumLength_(maximumLength) {
    for (int index = 4; index <= maximumLength; index += 4) separatorIndexes_.push_back(index);
}

bool UnknownCardNumberFormat::isConvenient(const QString& cardNumber) const {
    return cardNumber.size() <= maximumLength_ && onlyDigits(cardNumber);
}

const std::vector<std::shared_ptr<const CardNumberFormatting>>& CardNumberFormatter::formats() {
    if (formats_.empty()) {
        const auto known = [](const char* issuer, std::vector<std::pair<std::int64_t, std::int64_t>> inclusive, int length,
                              std::vector<int> indexes) -> std::shared_ptr<const CardNumberFormatting> {
            // The table below gives both ends of a range as included; the stored end is one past
            // the last, so {51, 55} becomes [51, 56).
            for (auto& range : inclusive) range.second += 1;
            return std::make_shared<CardNumberFormat>(QString::fromLatin1(issuer), std::move(inclusive), length, std::move(indexes));
        };
        // Order decides between overlapping formats. An 18-digit number starting with 62 takes the
        // first China UnionPay entry, and a 19th digit moves it to the second, with its single
        // break after 6. The unknown format accepts up to 19 digits of any kind, so it must stay
        // last or it would hide the issuers after it.
        formats_ = {
            known("MasterCard", {{51, 55}, {22, 27}}, 16, {4, 8, 12, 16}),
            known("American Express", {{34, 34}, {37, 37}}, 15, {4, 10}),
            known("Bankcard", {{5610, 5610}, {560221, 560225}}, 16, {4, 8, 12, 16}),
            known("China UnionPay", {{62, 62}}, 18, {4, 8, 12, 16}),
            known("China UnionPay", {{62, 62}}, 19, {6}),
            known("Visa", {{4, 4}}, 19, {4, 8, 12, 16}),
            known("Diners Club", {{300, 305}}, 14, {4, 10}),
            known("Diners Club International", {{309, 309}, {36, 36}, {38, 39}}, 14, {4, 10}),
            known("Discover", {{6011, 6011}, {622126, 622925}, {644, 649}, {65, 65}}, 16, {4, 8, 12, 16}),
            known("UATP", {{1, 1}}, 15, {4, 9}),
            std::make_shared<UnknownCardNumberFormat>(19),
        };
    }
    return formats_;
}

std::shared_ptr<const CardNumberFormatting> CardNumberFormatter::formatFor(const QString& digits) {
    for (const auto& format : formats()) {
        if (format->isConvenient(digits)) return format;
    }
    return nullptr;
}

std::optional<QString> CardNumberFormatter::stringFor(const QString& digits) {
    auto format = formatFor(digits);
    if (!format) return std::nullopt;
    QString result = digits;
    int inserted = 0;
    for (int index : format->separatorIndexes()) {
        // No separator goes after the last digit typed: "4111" stays as it is, and a fifth digit
        // gives "4111 1".
        if (index >= digits.size()) continue;
        // Each separator already inserted shifts the later positions, so index 8 lands at 9 after
        // one space. This relies on the indexes being in ascending order.
        result.insert(index + separator.size() * inserted, separator);
        ++inserted;
    }
    return result;
}

QString CardNumberFormatter::objectValueFor(const QString& text) const {
    if (separator.isEmpty()) return text;
    return QString(text).remove(separator);
}

std::optional<CardNumberFormatter::Edit> CardNumberFormatter::partialEdit(const QString& proposed, std::optional<int> caretEnd) {
    auto formatted = stringFor(objectValueFor(proposed));
    if (!formatted) return std::nullopt;
    Edit edit{*formatted, 0};
    if (!caretEnd) return edit;
    const auto isSeparatorCharacter = [&](QChar c) { return separator.contains(c); };
    // Separators left of the caret don't count, since regrouping may move them. With "41111" and
    // the caret at 5, five digits are counted, and in "4111 1" the caret lands at 6.
    int count = 0;
    for (int i = 0; i < std::min<int>(*caretEnd, proposed.size()); ++i) {
        if (!isSeparatorCharacter(proposed.at(i))) ++count;
    }
    if (count == 0) return edit;
    int seen = 0;
    for (int i = 0; i < formatted->size(); ++i) {
        if (isSeparatorCharacter(formatted->at(i))) continue;
        if (++seen == count) {
            edit.caret = i + 1;
            return edit;
        }
    }
    edit.caret = formatted->size();
    return edit;
}

bool CWCVCFormatter::isPartialStringValid(const QString& text) const {
    return static_cast<std::uint64_t>(text.size()) <= maxLength && onlyDigits(text);
}

std::optional<QString> CWExpirationDateFormatter::partialEdit(const QString& proposed) {
    if (proposed.size() > 5) return std::nullopt;
    if (proposed.isEmpty()) {
        previousPartialStringLength_ = 0;
        return QString();
    }
    const QStringList parts = proposed.split(QLatin1Char('/'));
    if (parts.size() > 2) return std::nullopt;
    for (const QString& part : parts) {
        if (!onlyDigits(part)) return std::nullopt;
    }
    QString first = parts.at(0);
    if (first.isEmpty()) return std::nullopt;
    QString overflow;
    // Digits typed past the month without a slash become the year: "123" turns into "12/3".
    if (first.size() >= 3) {
        overflow = first.mid(2);
        first = first.left(2);
    }
    const int month = first.toInt();
    if (month > 12) return std::nullopt;
    QString result;
    // A month of 2 to 9 can't grow into a valid two-digit one, so "5" becomes "05" at once. A lone
    // "1" is left open for 10 to 12, while "01" keeps its zero.
    if ((month >= 2 && month <= 9) || (month == 1 && first.size() == 2)) {
        result = QString::asprintf("%02d", month);
    } else {
        result = QString::number(month);
    }
    if (!overflow.isEmpty()) {
        if (overflow.size() > 2) return std::nullopt;
        result += QLatin1Char('/') + overflow;
    }
    if (parts.size() == 2) {
        const QString& second = parts.at(1);
        const int year = second.toInt();
        if (year > 99) return std::nullopt;
        // Keeps the leading zero that toInt drops: "12/03" would otherwise become "12/3".
        if (year < 10 && second.size() == 2) {
            result += QString::asprintf("/%02d", year);
        } else if (second.isEmpty()) {
            // A trailing slash is kept only when the text grew and the month has two digits.
            // Typing it after "12" gives "12/", but deleting the 3 from "12/3" leaves "12", so the
            // slash goes along with the digit.
            if (proposed.size() > previousPartialStringLength_ && parts.at(0).size() == 2) result += QLatin1Char('/');
        } else {
            result += QLatin1Char('/') + QString::number(year);
        }
    }
    // Refused edits return before this, so the length stays that of the last accepted text.
    previousPartialStringLength_ = result.size();
    return result;
}

std::optional<QDate> CWExpirationDateFormatter::objectValueFor(const QString& text) {
    if (text.size() != 5) return std::nullopt;
    // Years are taken as 2000 to 2099, so "12/30" gives 1 December 2030. A month outside 1 to 12
    // makes the date invalid and yields none.
    const QDate date(text.mid(3).toInt() + 2000, text.left(2).toInt(), 1);
    if (!date.isValid()) return std::nullopt;
    return date;
}

QString CWExpirationDateFormatter::stringFor(const QDate& date) {
    return QString::asprintf("%02d/%02d", date.month(), date.year() - 2000);
}

}  // namespace app
