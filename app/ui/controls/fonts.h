#pragma once

#include <QFont>
#include <QString>
#include <QTextDocument>
#include <QUrl>
#include <QVariant>

#include <memory>

namespace app {

// The application typeface, Montserrat, at a size in device-independent pixels (the layout unit
// of every control here). Without the typeface on the system each gives the system font of that
// size in the weight of its row: regular, medium, bold. Never fails.
QFont corvaneFontOfSize(double size);        // "Montserrat-Regular"
QFont mediumCorvaneFontOfSize(double size);  // "Montserrat-SemiBold"
QFont boldCorvaneFontOfSize(double size);    // "Montserrat-Bold"

// The font "<family>-<style>" at size when the system has that family in that style, else the
// system font of the size with fallbackWeight.
QFont fontNamedOrSystem(const QString& family, const QString& style, double size, QFont::Weight fallbackWeight);

// A new document holding text, every character of it a link to url (its full text) in the system
// blue with a single underline. Only http and https addresses become links; any other address
// gives the plain text.
std::unique_ptr<QTextDocument> hyperlinkFromString(const QString& text, const QUrl& url);

// Gives every paragraph of the document the paragraph settings of its first character with the
// line height set to multiple times the normal height. An empty document stays unchanged.
void addLineHeightMultipleAttribute(QTextDocument& document, double multiple);

// A one-way conversion that bindings look up by name.
class ValueTransformer {
public:
    virtual ~ValueTransformer() = default;
    virtual QVariant transformedValue(const QVariant& value) const = 0;
    virtual bool allowsReverseTransformation() const { return false; }
    // The transformer of that class name; nullptr when there is none.
    static const ValueTransformer* named(const QString& name);
};

// Shows a string in sentence case: the first character upper case and all others lower case. Any
// value that is not a string, and the empty string, give an invalid QVariant.
class CWSentenceCaseStringTransformer final : public ValueTransformer {
public:
    QVariant transformedValue(const QVariant& value) const override;
};

}  // namespace app
