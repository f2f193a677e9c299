/*
 * Builds fonts with a system fallback, small rich-text documents and a string conversion found by
 * name. The three typeface functions differ only in the style and fallback weight they hand to
 * fontNamedOrSystem(). A document made by hyperlinkFromString() can be passed on to
 * addLineHeightMultipleAttribute(), which changes paragraph settings and leaves the link's
 * character format alone.
 */
#include "app/ui/controls/fonts.h"

#include <QFontDatabase>
#include <QTextBlock>
#include <QTextCursor>

#include "app/ui/controls/palette.h"

namespace app {

namespace {

constexpr auto kFamily = "Montserrat";

// Rounds to the nearest pixel but never below 1, since setPixelSize() refuses zero: 12.6 gives 13
// and 0.3 gives 1.
QFont sized(QFont font, double size) {
    // Layout sizes are device-independent pixels; pixel sizes are whole numbers.
    font.setPixelSize(std::max(1, qRound(size)));
    return font;
}

// sentenceCaseString: upper-case first character, the rest lower case; nothing for empty text.
QString sentenceCased(const QString& text) {
    if (text.isEmpty()) return {};
    return text.left(1).toUpper() + text.mid(1).toLower();
}

}  // namespace

QFont fontNamedOrSystem(const QString& family, const QString& style, double size, QFont::Weight fallbackWeight) {
    // Both checks are needed because QFontDatabase::font() answers an unknown style with some
    // other font, not with an error.
    if (QFontDatabase::families().contains(family) && QFontDatabase::styles(family).contains(style)) {
        // The 12 is a point size the call requires; sized() replaces it.
        return sized(QFontDatabase::font(family, style, 12), size);
    }
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setWeight(fallbackWeight);
    return sized(font, size);
}

QFont corvaneFontOfSize(double size) {
    return fontNamedOrSystem(QString::fromLatin1(kFamily), QStringLiteral("Regular"), size, QFont::Normal);
}

QFont mediumCorvaneFontOfSize(double size) {
    return fontNamedOrSystem(QString::fromLatin1(kFamily), QStringLiteral("SemiBold"), size, QFont::Medium);
}

QFont boldCorvaneFontOfSize(double size) {
    return fontNamedOrSystem(QString::fromLatin1(kFamily), QStringLiteral("Bold"), size, QFont::Bold);
}

std::unique_ptr<QTextDocument> hyperlinkFromString(const QString& text, const QUrl& url) {
    auto document = std::make_unique<QTextDocument>();
    QTextCursor cursor(document.get());
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        cursor.insertText(text);
        return document;
    }
    QTextCharFormat format;
    format.setAnchor(true);
    format.setAnchorHref(url.toString(QUrl::FullyEncoded));
    // The document stores this colour as it is now, so a later change of appearance does not
    // recolour the link.
    format.setForeground(SystemColor::blue().resolved(nullptr));
    format.setUnderlineStyle(QTextCharFormat::SingleUnderline);
    cursor.beginEditBlock();
    cursor.insertText(text, format);
    cursor.endEditBlock();
    return document;
}

void addLineHeightMultipleAttribute(QTextDocument& document, double multiple) {
    if (document.isEmpty()) return;
    QTextBlockFormat format = document.firstBlock().blockFormat();
    // Proportional heights are percentages: a multiple of 1.5 becomes 150.
    format.setLineHeight(multiple * 100.0, QTextBlockFormat::ProportionalHeight);
    QTextCursor cursor(&document);
    cursor.select(QTextCursor::Document);
    cursor.setBlockFormat(format);
}

const ValueTransformer* ValueTransformer::named(const QString& name) {
    // Static, so the returned pointer stays valid between calls; callers must not delete it.
    static const CWSentenceCaseStringTransformer sentenceCaseTransformer;
    if (name == QLatin1String("CWSentenceCaseStringTransformer")) return &sentenceCaseTransformer;
    return nullptr;
}

QVariant CWSentenceCaseStringTransformer::transformedValue(const QVariant& value) const {
    if (value.typeId() != QMetaType::QString) return {};
    const QString result = sentenceCased(value.toString());
    // sentenceCased() returns a null string for empty text, which ends here as an invalid
    // QVariant.
    if (result.isNull()) return {};
    return result;
}

}  // namespace app
