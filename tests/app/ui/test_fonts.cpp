/*
 * Checks font choice, rich-text formatting and the sentence-case transformer by calling the app
 * functions directly, with no window shown. The font tests ask QFontDatabase what the running
 * machine has and derive their expectations from that, so they hold with or without Montserrat
 * installed. The text tests build a QTextDocument and read the formats back through a cursor or
 * block by block. The transformer is looked up by name and then run over a table of inputs.
 */
#include <QFontDatabase>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <gtest/gtest.h>

#include "app/ui/controls/fonts.h"
#include "app/ui/controls/palette.h"

namespace {

TEST(Fonts, WithoutTheTypefaceEachWeightFallsBackToTheSystemFont) {
    const QFont system = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    const struct {
        QFont::Weight weight;
    } cases[] = {{QFont::Normal}, {QFont::Medium}, {QFont::Bold}};
    for (const auto& c : cases) {
        // The style name is "Bold" in every row, so the Normal and Medium rows pass only if the
        // fallback takes its weight from the last argument and not from the style.
        const QFont font = app::fontNamedOrSystem(QStringLiteral("NoSuchFamilyAnywhere"), QStringLiteral("Bold"), 14, c.weight);
        EXPECT_EQ(font.family(), system.family());
        EXPECT_EQ(font.pixelSize(), 14);
        EXPECT_EQ(font.weight(), c.weight);
    }
}

TEST(Fonts, TheApplicationFontsUseMontserratWhenTheSystemHasIt) {
    const bool hasMontserrat = QFontDatabase::families().contains(QStringLiteral("Montserrat"));
    const struct {
        QFont (*make)(double);
        const char* style;
        QFont::Weight fallbackWeight;
    } cases[] = {
        {&app::corvaneFontOfSize, "Regular", QFont::Normal},
        {&app::mediumCorvaneFontOfSize, "SemiBold", QFont::Medium},
        {&app::boldCorvaneFontOfSize, "Bold", QFont::Bold},
    };
    for (const auto& c : cases) {
        const QFont font = c.make(14);
        EXPECT_EQ(font.pixelSize(), 14) << c.style;
        // The exact style has to be installed too: a machine with Montserrat but no SemiBold takes
        // the fallback branch for that row alone. The weight is compared only in that branch,
        // where the system font must carry the requested one.
        if (hasMontserrat && QFontDatabase::styles(QStringLiteral("Montserrat")).contains(QString::fromLatin1(c.style))) {
            EXPECT_EQ(font.family(), QStringLiteral("Montserrat")) << c.style;
        } else {
            EXPECT_EQ(font.family(), QFontDatabase::systemFont(QFontDatabase::GeneralFont).family()) << c.style;
            EXPECT_EQ(font.weight(), c.fallbackWeight) << c.style;
        }
    }
}

TEST(AttributedText, AHyperlinkCarriesTheWholeAddressBlueAndUnderlinedOnEveryCharacter) {
    // The query part is there so that a link cut off after the path would fail the comparison
    // below.
    const QUrl url(QStringLiteral("https://example.com/privacy/policy?lang=en"));
    const auto document = app::hyperlinkFromString(QStringLiteral("details"), url);
    EXPECT_EQ(document->toPlainText(), QStringLiteral("details"));
    QTextCursor cursor(document.get());
    // A cursor at position 0 has no character before it, so the loop runs from 1 to 7 to cover the
    // seven letters of "details".
    for (int i = 1; i <= 7; ++i) {
        cursor.setPosition(i);  // the format of the character before the cursor
        const QTextCharFormat format = cursor.charFormat();
        EXPECT_TRUE(format.isAnchor()) << i;
        EXPECT_EQ(format.anchorHref(), url.toString(QUrl::FullyEncoded)) << i;
        EXPECT_EQ(format.underlineStyle(), QTextCharFormat::SingleUnderline) << i;
        EXPECT_EQ(format.foreground().color(), app::SystemColor::blue().resolved(nullptr)) << i;
    }
}

TEST(AttributedText, OnlyWebAddressesBecomeLinks) {
    for (const char* address : {"javascript:alert(1)", "file:///etc/passwd", "mailto:someone@example.com"}) {
        const auto document = app::hyperlinkFromString(QStringLiteral("text"), QUrl(QString::fromLatin1(address)));
        QTextCursor cursor(document.get());
        // Position 2 reads the format of the "e" in "text". The words must survive even when the
        // address is refused as a link.
        cursor.setPosition(2);
        EXPECT_FALSE(cursor.charFormat().isAnchor()) << address;
        EXPECT_EQ(document->toPlainText(), QStringLiteral("text"));
    }
}

TEST(AttributedText, LineHeightMultipleAppliesTheFirstParagraphsSettingsToAll) {
    QTextDocument document;
    document.setPlainText(QStringLiteral("first paragraph\nsecond paragraph"));
    QTextCursor first(&document);
    QTextBlockFormat centred;
    centred.setAlignment(Qt::AlignHCenter);
    // Only the first block is centred; the second keeps the default until the call below copies
    // the setting to it.
    first.setBlockFormat(centred);

    app::addLineHeightMultipleAttribute(document, 1.5);

    int blocks = 0;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next(), ++blocks) {
        // The alignment value can hold vertical flags as well, so the mask leaves just the
        // horizontal part to compare.
        EXPECT_EQ(block.blockFormat().alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
        EXPECT_EQ(block.blockFormat().lineHeightType(), int(QTextBlockFormat::ProportionalHeight));
        // Proportional height is a percentage: a multiple of 1.5 becomes 150.
        EXPECT_DOUBLE_EQ(block.blockFormat().lineHeight(), 150.0);
    }
    EXPECT_EQ(blocks, 2);

    // An empty QTextDocument still has one block, and that block must keep its single line height.
    QTextDocument empty;
    app::addLineHeightMultipleAttribute(empty, 1.5);
    EXPECT_EQ(empty.firstBlock().blockFormat().lineHeightType(), int(QTextBlockFormat::SingleHeight));
}

TEST(ValueTransformer, SentenceCaseIsFoundByNameAndTransformsOnlyText) {
    const app::ValueTransformer* transformer = app::ValueTransformer::named(QStringLiteral("CWSentenceCaseStringTransformer"));
    ASSERT_NE(transformer, nullptr);
    EXPECT_FALSE(transformer->allowsReverseTransformation());
    EXPECT_EQ(app::ValueTransformer::named(QStringLiteral("NoSuchTransformer")), nullptr);

    const struct {
        QVariant in;
        QVariant out;
    } cases[] = {
        {QStringLiteral("hELLO wORLD"), QStringLiteral("Hello world")},
        {QStringLiteral("x"), QStringLiteral("X")},
        {QString(), QVariant()},
        {QStringLiteral(""), QVariant()},
        {42, QVariant()},
        {QVariant(), QVariant()},
    };
    // Sentence case raises the first letter and lowers the rest, so "hELLO wORLD" gives "Hello
    // world". The number 42 is not converted to the text "42" but gives an invalid variant.
    for (const auto& c : cases) {
        EXPECT_EQ(transformer->transformedValue(c.in), c.out) << c.in.toString().toStdString();
    }
}

}  // namespace
