#pragma once

#include <QString>
#include <QValidator>
#include <QVariant>

#include <optional>
#include <vector>

namespace app {

// Shows the 32-character security key in groups ("xxxxxxxx-xxxxxxxx-xxxxxxxx-xxxxxxxx") while the
// user types or pastes, keeping the caret after the same number of key characters; the value
// it hands back has no separators. Attach it to a QLineEdit with setValidator(): every edit is
// regrouped, and an edit that would make the key longer than format().length is refused. Any
// character is accepted; separators and white space (a key pasted with blanks or across lines)
// are dropped. Main thread, like the field it serves.
class MasterSecretFormatter final : public QValidator {
public:
    struct Format {
        QString separator = QStringLiteral("-");
        qsizetype length = 32;  // most characters without separators
        // Positions in the separator-free text before which a separator goes.
        std::vector<qsizetype> separatorIndexes = {8, 16, 24};
    };

    explicit MasterSecretFormatter(QObject* parent = nullptr) : QValidator(parent) {}

    const Format& format() const { return format_; }
    void setFormat(Format format) { format_ = std::move(format); }

    // The grouped text when value is text no longer than the key, else nullopt.
    std::optional<QString> stringFor(const QVariant& value) const;
    // The text without any separator, wherever they stand.
    QString objectValue(const QString& text) const;
    // After an edit: partial is the field's new text and caret the cursor position in it. When
    // the key fits, partial becomes the grouped text, caret moves after the same number of key
    // characters, and the answer is true; otherwise both stay and the edit is refused (false).
    bool reformatPartialString(QString& partial, qsizetype& caret) const;

    State validate(QString& input, int& pos) const override;

    // The text with a separator inserted at each separator index that has a character after it;
    // nullopt when the text is longer than format().length.
    std::optional<QString> addSeparators(const QString& text) const;
    QString removeSeparators(const QString& text) const;

    // The one form in which the user sees the security key, on every screen and in the saved file:
    // the default format's groups. A text that is no key (too long) is returned as it is.
    static QString displayText(const QString& key);

private:
    Format format_;
};

}  // namespace app
