#include <QLineEdit>
#include <QLocale>

#include <gtest/gtest.h>

#include "app/services/master_secret_formatter.h"
#include "app/services/safe_card_value_formatter.h"

using namespace app;

namespace {

const QString kKey = QStringLiteral("ABCDEFGH12345678abcdefgh87654321");
const QString kGroupedKey = QStringLiteral("ABCDEFGH-12345678-abcdefgh-87654321");

TEST(MasterSecretFormatter, GroupsAndStrips) {
    MasterSecretFormatter formatter;
    EXPECT_EQ(formatter.stringFor(kKey), kGroupedKey);
    EXPECT_FALSE(formatter.stringFor(kKey + u'X').has_value());  // 33 characters
    EXPECT_FALSE(formatter.stringFor(QVariant(12345678)).has_value());
    EXPECT_FALSE(formatter.stringFor(QVariant()).has_value());
    struct Case {
        const char* in;
        const char* grouped;
    } cases[] = {
        {"", ""}, {"ABCDEFGH", "ABCDEFGH"}, {"ABCDEFGHI", "ABCDEFGH-I"}, {"ABCDEFGH12345678", "ABCDEFGH-12345678"},
        {"ABCDEFGH12345678a", "ABCDEFGH-12345678-a"},
    };
    for (const auto& c : cases) EXPECT_EQ(formatter.addSeparators(QString::fromLatin1(c.in)), QString::fromLatin1(c.grouped));
    EXPECT_EQ(formatter.objectValue(kGroupedKey), kKey);
    EXPECT_EQ(formatter.objectValue(QStringLiteral("-AB--CD-EF-")), QStringLiteral("ABCDEF"));
    // A key read back from paper or a file comes with blanks or line breaks as often as with "-".
    EXPECT_EQ(formatter.objectValue(QStringLiteral("ABCDEFGH 12345678\nabcdefgh\t87654321")), kKey);
    EXPECT_EQ(formatter.objectValue(QStringLiteral(" ABCD EFGH-1234 5678-abcd efgh-8765 4321 ")), kKey);
    // The form shown everywhere.
    EXPECT_EQ(MasterSecretFormatter::displayText(kKey), kGroupedKey);
    EXPECT_EQ(MasterSecretFormatter::displayText(kKey + u'X'), kKey + u'X');
}

TEST(MasterSecretFormatter, PartialEditsKeepTheCaretAfterTheSameKeyCharacters) {
    MasterSecretFormatter formatter;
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
        ASSERT_TRUE(formatter.reformatPartialString(partial, caret)) << c.partial;
        EXPECT_EQ(partial, QString::fromLatin1(c.text)) << c.partial;
        EXPECT_EQ(caret, c.newCaret) << c.partial;
    }
    QString tooLong = kGroupedKey + u'Z';
    qsizetype caret = tooLong.size();
    EXPECT_FALSE(formatter.reformatPartialString(tooLong, caret));
    EXPECT_EQ(tooLong, kGroupedKey + u'Z');
    EXPECT_EQ(caret, kGroupedKey.size() + 1);
}

TEST(MasterSecretFormatter, DrivesALineEdit) {
    QLineEdit field;
    field.setValidator(new MasterSecretFormatter(&field));
    for (QChar c : QStringLiteral("ABCDEFGHI")) field.insert(QString(c));
    EXPECT_EQ(field.text(), QStringLiteral("ABCDEFGH-I"));
    EXPECT_EQ(field.cursorPosition(), 10);

    field.clear();
    field.insert(kKey);  // pasted whole
    EXPECT_EQ(field.text(), kGroupedKey);
    EXPECT_EQ(field.cursorPosition(), kGroupedKey.size());
    field.insert(QStringLiteral("Z"));  // a 33rd key character is refused
    EXPECT_EQ(field.text(), kGroupedKey);

    // A key pasted in groups of four, with blanks, is taken whole.
    field.clear();
    field.insert(QStringLiteral("ABCD EFGH 1234 5678 abcd efgh 8765 4321"));
    EXPECT_EQ(field.text(), kGroupedKey);

    field.setCursorPosition(12);  // after "ABCDEFGH-123"
    field.backspace();
    EXPECT_EQ(field.text(), QStringLiteral("ABCDEFGH-1245678a-bcdefgh8-7654321"));
    EXPECT_EQ(field.cursorPosition(), 11);
}

TEST(SafeCardValueFormatter, AmountsWithAPoint) {
    CWSafeCardValueFormatter formatter;
    formatter.setLocale(QLocale::c());
    ASSERT_EQ(formatter.decimalSeparator(), QStringLiteral("."));
    struct Case {
        const char* text;
        bool valid;
    } cases[] = {
        {"", true},
        {"123456789012", true},
        {"1234567890123", false},
        {"12.34", true},
        {"12.345", false},
        {".5", false},
        {"5.", true},
        {"1.2.3", false},
        {"12a", false},
        {"-5", false},
        {"12,5", false},
        {"12345678901234567890.12", true},  // no overall limit once there is a separator
    };
    for (const auto& c : cases) EXPECT_EQ(formatter.isPartialStringValid(QString::fromLatin1(c.text)), c.valid) << c.text;
    // Any Unicode decimal digit counts as a digit.
    EXPECT_TRUE(formatter.isPartialStringValid(QStringLiteral("١٢.٣")));
}

TEST(SafeCardValueFormatter, FollowsTheLocalesSeparator) {
    CWSafeCardValueFormatter formatter;
    formatter.setLocale(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_TRUE(formatter.isPartialStringValid(QStringLiteral("12,34")));
    EXPECT_FALSE(formatter.isPartialStringValid(QStringLiteral("12.34")));

    QLineEdit field;
    auto* validator = new CWSafeCardValueFormatter(&field);
    validator->setLocale(QLocale::c());
    field.setValidator(validator);
    field.insert(QStringLiteral("12.3"));
    field.insert(QStringLiteral("4"));
    field.insert(QStringLiteral("5"));  // a third decimal is refused
    EXPECT_EQ(field.text(), QStringLiteral("12.34"));
}

}  // namespace
