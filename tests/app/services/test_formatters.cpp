/*
 * Checks two formatters for line edits: one groups a 32-character key in eights, the other reads
 * amounts with up to two decimals as whole cents. Both are first called directly with tables of
 * cases, then set as the validator of a QLineEdit, where insertions and deletions pass through
 * them. The key formatter rewrites the text and moves the caret, and refuses a key that is too
 * long; the amount formatter leaves the typed text alone and only tells whether it is acceptable.
 * The amount tests name their locale, so the machine's settings do not matter.
 */
#include <QLineEdit>
#include <QLocale>

#include <gtest/gtest.h>

#include "app/services/master_secret_formatter.h"
#include "app/services/safe_card_value_formatter.h"

using namespace app;

namespace {

// Four different groups in mixed case, so swapped groups or a changed case would show. Grouped,
// the 32 characters become 35.
const QString kKey = QStringLiteral("ABCDEFGH12345678abcdefgh87654321");
const QString kGroupedKey = QStringLiteral("ABCDEFGH-12345678-abcdefgh-87654321");

TEST(MasterSecretFormatter, GroupsAndStrips) {
    MasterSecretFormatter formatter;
    EXPECT_EQ(formatter.stringFor(kKey), kGroupedKey);
    EXPECT_FALSE(formatter.stringFor(kKey + u'X').has_value());  // 33 characters
    // QVariant could turn this number into eight digits of text, yet it is refused: the value has
    // to be a string already.
    EXPECT_FALSE(formatter.stringFor(QVariant(12345678)).has_value());
    EXPECT_FALSE(formatter.stringFor(QVariant()).has_value());
    // A separator is written only once a character follows the full group: 8 characters get none,
    // 9 get one, 17 get two.
    struct Case {
        const char* in;
        const char* grouped;
    } cases[] = {
        {"", ""}, {"ABCDEFGH", "ABCDEFGH"}, {"ABCDEFGHI", "ABCDEFGH-I"}, {"ABCDEFGH12345678", "ABCDEFGH-12345678"},
        {"ABCDEFGH12345678a", "ABCDEFGH-12345678-a"},
    };
    for (const auto& c : cases) EXPECT_EQ(formatter.addSeparators(QString::fromLatin1(c.in)), QString::fromLatin1(c.grouped));
    EXPECT_EQ(formatter.objectValue(kGroupedKey), kKey);
    // Separators go wherever they stand, and the key need not be complete.
    EXPECT_EQ(formatter.objectValue(QStringLiteral("-AB--CD-EF-")), QStringLiteral("ABCDEF"));
    // A key read back from paper or a file comes with blanks or line breaks as often as with "-".
    EXPECT_EQ(formatter.objectValue(QStringLiteral("ABCDEFGH 12345678\nabcdefgh\t87654321")), kKey);
    EXPECT_EQ(formatter.objectValue(QStringLiteral(" ABCD EFGH-1234 5678-abcd efgh-8765 4321 ")), kKey);
    // The form shown everywhere.
    EXPECT_EQ(MasterSecretFormatter::displayText(kKey), kGroupedKey);
    // Where stringFor gives no value, displayText hands the text back unchanged.
    EXPECT_EQ(MasterSecretFormatter::displayText(kKey + u'X'), kKey + u'X');
}

TEST(MasterSecretFormatter, PartialEditsKeepTheCaretAfterTheSameKeyCharacters) {
    MasterSecretFormatter formatter;
    // The new caret follows from the number of key characters before the old one. In the delete
    // row, caret 13 has 12 key characters and one "-" before it; after regrouping, 12 key
    // characters and one "-" again make 13. In "A-BCDEFGH", caret 2 has one key character before
    // it, so it becomes 1.
    struct Case {
        const char* partial;  // the field's text after the edit
        qsizetype caret;      // where the edit left the cursor
        const char* text;     // what the field shows then
        qsizetype newCaret;
    } cases[] = {
        {"ABCDEFGHI", 9, "ABCDEFGH-I", 10},                              // typing the ninth character
        {"ABCDEFGH12345678abcdefgh87654321", 32, "ABCDEFGH-12345678-abcdefgh-87654321", 35},  // a paste
        {"ABCDEFGH-1234678-abcdefgh-87654321", 13, "ABCDEFGH-1234678a-bcdefgh8-7654321", 13},  // delete inside
        {"ABCDEFGH-", 9, "ABCDEFGH", 8},                                  // a typed separator goes
        {"A-BCDEFGH", 2, "ABCDEFGH", 1},
        {"", 0, "", 0},
        {"ABC", 0, "ABC", 0},
    };
    for (const auto& c : cases) {
        QString partial = QString::fromLatin1(c.partial);
        qsizetype caret = c.caret;
        // Both arguments are read and rewritten in place, hence the fresh copies for each row.
        ASSERT_TRUE(formatter.reformatPartialString(partial, caret)) << c.partial;
        EXPECT_EQ(partial, QString::fromLatin1(c.text)) << c.partial;
        EXPECT_EQ(caret, c.newCaret) << c.partial;
    }
    // 33 key characters: a refusal must leave both the text and the caret as they were.
    QString tooLong = kGroupedKey + u'Z';
    qsizetype caret = tooLong.size();
    EXPECT_FALSE(formatter.reformatPartialString(tooLong, caret));
    EXPECT_EQ(tooLong, kGroupedKey + u'Z');
    EXPECT_EQ(caret, kGroupedKey.size() + 1);
}

TEST(MasterSecretFormatter, DrivesALineEdit) {
    QLineEdit field;
    // setValidator does not take ownership; the field deletes the formatter because it is its
    // parent.
    field.setValidator(new MasterSecretFormatter(&field));
    for (QChar c : QStringLiteral("ABCDEFGHI")) field.insert(QString(c));
    EXPECT_EQ(field.text(), QStringLiteral("ABCDEFGH-I"));
    EXPECT_EQ(field.cursorPosition(), 10);

    field.clear();
    field.insert(kKey);  // pasted whole
    EXPECT_EQ(field.text(), kGroupedKey);
    EXPECT_EQ(field.cursorPosition(), kGroupedKey.size());
    // QLineEdit takes back an insertion that its validator calls invalid.
    field.insert(QStringLiteral("Z"));  // a 33rd key character is refused
    EXPECT_EQ(field.text(), kGroupedKey);

    // A key pasted in groups of four, with blanks, is taken whole.
    field.clear();
    // 39 characters with the blanks, so the limit of 32 has to be applied after they are stripped.
    field.insert(QStringLiteral("ABCD EFGH 1234 5678 abcd efgh 8765 4321"));
    EXPECT_EQ(field.text(), kGroupedKey);

    // Backspace removes the "3". Ten key characters and one "-" stay before the caret, giving 11,
    // and each later group takes over the first character of the next.
    field.setCursorPosition(12);  // after "ABCDEFGH-123"
    field.backspace();
    EXPECT_EQ(field.text(), QStringLiteral("ABCDEFGH-1245678a-bcdefgh8-7654321"));
    EXPECT_EQ(field.cursorPosition(), 11);
}

TEST(SafeCardValueFormatter, AmountsWithAPointOrAComma) {
    CWSafeCardValueFormatter formatter;
    formatter.setLocale(QLocale::c());
    struct Case {
        const char* text;
        // A single decimal stands for tens of cents, so ".5" is 50. Twelve digits give
        // 12345678901200, which needs more than 32 bits.
        std::optional<std::uint64_t> cents;  // none: not an amount
    } cases[] = {
        {"123456789012", 12345678901200},
        {"1234567890123", std::nullopt},  // 13 characters
        {"12.34", 1234},
        {"12,34", 1234},
        {"12.345", std::nullopt},
        {".5", 50},
        {"5.", 500},
        {"1.2.3", std::nullopt},
        {"1.234,5", std::nullopt},
        {"12a", std::nullopt},
        {"-5", std::nullopt},
        {".", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CWSafeCardValueFormatter::cents(QString::fromLatin1(c.text), QLocale::c()), c.cents) << c.text;
        // The partial check takes the locale set on the formatter and must agree with cents() on
        // each row.
        EXPECT_EQ(formatter.isPartialStringValid(QString::fromLatin1(c.text)), c.cents.has_value()) << c.text;
    }
    EXPECT_TRUE(formatter.isPartialStringValid(QString()));
    // Any Unicode decimal digit counts as a digit, and the locale's own decimal mark as a mark.
    EXPECT_EQ(CWSafeCardValueFormatter::cents(QStringLiteral("١٢.٣"), QLocale::c()), 1230u);
    // 12.3 in Arabic-Indic digits with the Arabic decimal mark U+066B, which comes from the locale
    // passed here.
    EXPECT_EQ(CWSafeCardValueFormatter::cents(QStringLiteral("١٢٫٣"), QLocale(QLocale::Arabic, QLocale::Egypt)), 1230u);
}

TEST(SafeCardValueFormatter, KeepsEveryTypedKeyInTheField) {
    QLineEdit field;
    auto* validator = new CWSafeCardValueFormatter(&field);
    // German writes a decimal comma and groups with points, yet a typed point still counts as the
    // decimal mark.
    validator->setLocale(QLocale(QLocale::German, QLocale::Germany));
    field.setValidator(validator);
    field.insert(QStringLiteral("12.3"));
    field.insert(QStringLiteral("4"));
    EXPECT_TRUE(field.hasAcceptableInput());
    // The validator must not call this text invalid, or the field would drop the "5"; it is merely
    // not acceptable yet.
    field.insert(QStringLiteral("5"));  // a third decimal stays, and is no amount
    EXPECT_EQ(field.text(), QStringLiteral("12.345"));
    EXPECT_FALSE(field.hasAcceptableInput());
}

}  // namespace
