#pragma once

#include <QDate>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

// The funding-card form's input shaping: the card number grouped by issuer as it is typed, the
// CVC limited to digits, and the expiry turned into MM/YY with the slash put in by itself. Pure
// text functions; the form's fields call them on every edit.
namespace app {

// One issuer's number format.
class CardNumberFormatting {
public:
    virtual ~CardNumberFormatting() = default;
    virtual QString issuer() const = 0;
    virtual int maximumLength() const = 0;
    // Positions in the unseparated number before which a separator goes.
    virtual const std::vector<int>& separatorIndexes() const = 0;
    // Whether a (possibly partial) number of digits can belong to this issuer.
    virtual bool isConvenient(const QString& cardNumber) const = 0;
};

// A known issuer: its identification-number prefixes as half-open ranges [first, last + 1).
class CardNumberFormat final : public CardNumberFormatting {
public:
    CardNumberFormat(QString issuer, std::vector<std::pair<std::int64_t, std::int64_t>> issuerIdentificationNumbersMargins, int maximumLength,
                     std::vector<int> separatorIndexes);
    QString issuer() const override { return issuer_; }
    int maximumLength() const override { return maximumLength_; }
    const std::vector<int>& separatorIndexes() const override { return separatorIndexes_; }
    bool isConvenient(const QString& cardNumber) const override;
    // Whether the number begins with one of the prefixes, or with the start of one.
    bool isCorrectIdentifier(const QString& cardNumber) const;

private:
    QString issuer_;
    std::vector<std::pair<std::int64_t, std::int64_t>> margins_;
    int maximumLength_;
    std::vector<int> separatorIndexes_;
};

// Any number of digits up to the length, in groups of four.
class UnknownCardNumberFormat final : public CardNumberFormatting {
public:
    explicit UnknownCardNumberFormat(int maximumLength);
    QString issuer() const override { return QStringLiteral("Unknown"); }
    int maximumLength() const override { return maximumLength_; }
    const std::vector<int>& separatorIndexes() const override { return separatorIndexes_; }
    bool isConvenient(const QString& cardNumber) const override;

private:
    int maximumLength_;
    std::vector<int> separatorIndexes_;
};

// Groups card numbers by the first issuer format, in table order, that fits them.
class CardNumberFormatter {
public:
    // What an edit becomes: the text and caret to show, or none when the edit is refused.
    struct Edit {
        QString text;
        int caret = 0;
    };

    QString separator = QStringLiteral(" ");

    // The issuer table, made on first use.
    const std::vector<std::shared_ptr<const CardNumberFormatting>>& formats();
    // The first convenient format, or none.
    std::shared_ptr<const CardNumberFormatting> formatFor(const QString& digits);
    // The grouped number, or none when no format fits (a non-digit, more than 19 digits).
    std::optional<QString> stringFor(const QString& digits);
    // The number without separators.
    QString objectValueFor(const QString& text) const;
    // The proposed text (with caret after caretEnd characters) regrouped, the caret after the
    // same count of digits; none refuses the edit.
    std::optional<Edit> partialEdit(const QString& proposed, std::optional<int> caretEnd);

private:
    std::vector<std::shared_ptr<const CardNumberFormatting>> formats_;
};

// Only digits in the CVC field.
struct CWCVCFormatter {
    std::uint64_t maxLength = 2147483647;
    bool isPartialStringValid(const QString& text) const;
};

// The expiry field: a two-digit month, a slash and a two-digit year.
class CWExpirationDateFormatter {
public:
    // The text the field shows after the edit, or none when the edit is refused.
    std::optional<QString> partialEdit(const QString& proposed);
    // The first day of the month of a five-character "MM/YY" text; none for another length.
    static std::optional<QDate> objectValueFor(const QString& text);
    // "12/30".
    static QString stringFor(const QDate& date);

private:
    int previousPartialStringLength_ = 0;
};

}  // namespace app
