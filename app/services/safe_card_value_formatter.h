#pragma once

#include <QLocale>
#include <QString>
#include <QValidator>

#include <cstdint>
#include <optional>

namespace app {

// Reads a safe-card amount as the user types it. The field has no grouping, so a point, a comma
// and the locale's own decimal mark all mark the decimals: digits (any Unicode decimal digit)
// with at most one mark, followed by at most two decimals, at most 12 characters in all. A text
// that does not read so is never taken for another amount; the validator lets it stay in the
// field (Intermediate, not Invalid), so no typed key is dropped and the form can say what is
// wrong with it.
class CWSafeCardValueFormatter final : public QValidator {
public:
    static constexpr int kMaximumLength = 12;

    explicit CWSafeCardValueFormatter(QObject* parent = nullptr) : QValidator(parent) {}

    // The cents of text, read with the marks of locale; none for an empty text or one that is
    // not an amount ("1.234,5", "12a", "3,999", "-1").
    static std::optional<std::uint64_t> cents(const QString& text, const QLocale& locale = QLocale());
    // The decimal marks the field takes in that locale: ".", "," and the locale's own.
    static QString decimalMarks(const QLocale& locale);

    // Whether text is empty or reads as an amount in the validator's locale.
    bool isPartialStringValid(const QString& partial) const;
    State validate(QString& input, int& pos) const override;
};

}  // namespace app
