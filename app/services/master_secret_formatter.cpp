/*
 * Converts between a bare key and its grouped display form, driven by the separator, its places
 * and the maximum length in format_. Partial input is stripped and grouped afresh, so misplaced
 * separators correct themselves.
 */
#include "app/services/master_secret_formatter.h"

namespace app {

std::optional<QString> MasterSecretFormatter::addSeparators(const QString& text) const {
    if (text.size() > format_.length) return std::nullopt;
    QString result = text;
    qsizetype inserted = 0;
    // Places count characters of the bare text and must ascend, as each insertion shifts the later
    // ones. With "-" at 3 and 6, "abcdefgh" gets one at 3, then one at 6 + 1, giving "abc-def-gh".
    for (qsizetype index : format_.separatorIndexes) {
        // Only where at least one character follows the separator's place.
        if (index < text.size()) {
            result.insert(index + format_.separator.size() * inserted, format_.separator);
            ++inserted;
        }
    }
    return result;
}

QString MasterSecretFormatter::removeSeparators(const QString& text) const {
    QString result = format_.separator.isEmpty() ? text : text.split(format_.separator).join(QString());
    result.removeIf([](QChar c) { return c.isSpace(); });
    return result;
}

QString MasterSecretFormatter::displayText(const QString& key) {
    // A key too long for the format is shown unchanged.
    return MasterSecretFormatter().addSeparators(key).value_or(key);
}

std::optional<QString> MasterSecretFormatter::stringFor(const QVariant& value) const {
    if (value.typeId() != QMetaType::QString) return std::nullopt;
    return addSeparators(value.toString());
}

QString MasterSecretFormatter::objectValue(const QString& text) const { return removeSeparators(text); }

// Puts the caret after the same key character as before: with "-" at 3, "abcd" and caret 4 become
// "abc-d" and 5. On false, both arguments are untouched.
bool MasterSecretFormatter::reformatPartialString(QString& partial, qsizetype& caret) const {
    const auto formatted = addSeparators(removeSeparators(partial));
    if (!formatted) return false;
    // Key characters before the caret, counted in the text as the user left it.
    const qsizetype keyCharacters = removeSeparators(partial.left(caret)).size();
    qsizetype newCaret = 0;
    if (keyCharacters > 0) {
        qsizetype counted = 0;
        bool reached = false;
        for (qsizetype i = 0; i < formatted->size(); ++i) {
            if (format_.separator.contains(formatted->at(i))) continue;
            if (++counted == keyCharacters) {
                newCaret = i + 1;
                reached = true;
                break;
            }
        }
        if (!reached) newCaret = counted;
    }
    partial = *formatted;
    caret = newCaret;
    return true;
}

QValidator::State MasterSecretFormatter::validate(QString& input, int& pos) const {
    qsizetype caret = pos;
    // Only excess length is refused; a key still being typed is Acceptable, not Intermediate.
    if (!reformatPartialString(input, caret)) return Invalid;
    pos = static_cast<int>(caret);
    return Acceptable;
}

}  // namespace app
