/*
 * Finds a page's icon link by parsing the bytes into a libxml2 tree, selecting link elements with
 * XPath and walking them until one has a fitting rel. Every libxml2 object sits in a unique_ptr
 * whose deleter calls the matching free function, so each early return releases what was
 * allocated.
 */
#include "app/services/icons/icon_link.h"

#include <libxml/HTMLparser.h>
#include <libxml/parser.h>
#include <libxml/xpath.h>

#include <limits>
#include <memory>

#include "platform/xml/xml_parser.h"

namespace app {
namespace {

struct DocumentDeleter {
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
struct ContextDeleter {
    void operator()(xmlXPathContext* context) const { xmlXPathFreeContext(context); }
};
struct ObjectDeleter {
    void operator()(xmlXPathObject* object) const { xmlXPathFreeObject(object); }
};
struct StringDeleter {
    void operator()(xmlChar* text) const { xmlFree(text); }
};
using XmlString = std::unique_ptr<xmlChar, StringDeleter>;

// xmlGetProp hands back a copy that the caller must free, or null when the attribute is absent;
// the returned pointer owns it.
XmlString property(xmlNode* node, const char* name) {
    return XmlString(xmlGetProp(node, reinterpret_cast<const xmlChar*>(name)));
}

bool equals(const XmlString& text, const char* expected) {
    return text && xmlStrEqual(text.get(), reinterpret_cast<const xmlChar*>(expected));
}

}  // namespace

std::optional<QString> iconPathFromHtml(const QByteArray& page) {
    platform::ensureXmlParser();
    // The parser takes its size as an int, so the limit keeps the cast below from changing the
    // value.
    if (page.isEmpty() || page.size() > std::numeric_limits<int>::max()) return std::nullopt;

    const int options = HTML_PARSE_RECOVER | HTML_PARSE_NONET | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING;
    std::unique_ptr<xmlDoc, DocumentDeleter> doc(htmlReadMemory(page.constData(), static_cast<int>(page.size()),
                                                                nullptr, nullptr, options));
    if (!doc) return std::nullopt;
    // Declared after doc, and so destroyed before it: the context refers to the tree and must not
    // outlive it.
    std::unique_ptr<xmlXPathContext, ContextDeleter> context(xmlXPathNewContext(doc.get()));
    if (!context) return std::nullopt;
    context->node = reinterpret_cast<xmlNode*>(doc.get());  // the path is relative to the document
    std::unique_ptr<xmlXPathObject, ObjectDeleter> links(
        xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>("html/head/link"), context.get()));
    if (!links || !links->nodesetval) return std::nullopt;

    for (int i = 0; i < links->nodesetval->nodeNr; ++i) {
        xmlNode* node = links->nodesetval->nodeTab[i];
        if (!node || node->type != XML_ELEMENT_NODE) continue;
        const XmlString rel = property(node, "rel");
        if (!equals(rel, "icon") && !equals(rel, "shortcut icon")) continue;
        const XmlString href = property(node, "href");
        // The first fitting link decides: without an href the search ends here, and later links
        // are not tried.
        if (!href) return std::nullopt;
        return QString::fromUtf8(reinterpret_cast<const char*>(href.get()));
    }
    return std::nullopt;
}

}  // namespace app
