#pragma once

#include <QString>
#include <QValidator>

namespace app {

// Limits a safe-card amount field to digits (any Unicode decimal digit) and at most one decimal
// separator of the validator's locale, followed by at most two decimals: without a separator at
// most 12 characters, with one a non-empty whole part. An empty text is valid.
class CWSafeCardValueFormatter final : public QValidator {
public:
    explicit CWSafeCardValueFormatter(QObject* parent = nullptr) : QValidator(parent) {}

    QString decimalSeparator() const;
    bool isPartialStringValid(const QString& partial) const;
    State validate(QString& input, int& pos) const override;
};

}  // namespace app
