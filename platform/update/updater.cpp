/*
 * Fetches a release feed and tells whether it lists a newer version than the current one.
 * checkForUpdates requests the feed, parseFeed reads the body with libxml2 and picks the highest
 * version, and compareVersions sets that against the current version. Parsing and comparing share
 * releaseVersionParts, so a version the feed check accepts can also be compared. Failures reach
 * the completion as an error code with a text.
 */
#include "platform/update/updater.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <vector>

#include "platform/xml/xml_parser.h"

namespace platform {
namespace {

struct FeedDocumentDeleter {
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};

struct FeedParserDeleter {
    void operator()(xmlParserCtxt* context) const { xmlFreeParserCtxt(context); }
};

// Set by the parser's callbacks when the document brings a DTD of its own.
struct FeedParseState {
    bool documentType = false;
};

// A feed has no use for a document type: its internal subset is where entity declarations live,
// and nested entities expand without bound ("billion laughs"). Parsing stops at the DOCTYPE
// itself, before any declaration inside it is read.
void refuseDocumentType(void* userData, const xmlChar*, const xmlChar*, const xmlChar*) {
    auto* context = static_cast<xmlParserCtxt*>(userData);
    static_cast<FeedParseState*>(context->_private)->documentType = true;
    xmlStopParser(context);
}

// A second stop, in case a declaration is reached all the same. The user data is the parser
// context here too, so the call can be forwarded.
void refuseEntityDeclaration(void* userData, const xmlChar*, int, const xmlChar*, const xmlChar*, xmlChar*) {
    refuseDocumentType(userData, nullptr, nullptr, nullptr);
}

// Compares the local name only, so an element matches whatever its namespace.
bool isFeedElement(const xmlNode* node, const char* name) {
    return node->type == XML_ELEMENT_NODE && xmlStrcmp(node->name, reinterpret_cast<const xmlChar*>(name)) == 0;
}

// Searches direct children in document order; a deeper element of that name is not found.
const xmlNode* firstFeedChild(const xmlNode* parent, const char* name) {
    for (const xmlNode* child = parent->children; child; child = child->next) {
        if (isFeedElement(child, name)) return child;
    }
    return nullptr;
}

// A missing attribute and a blank one both give an empty string, which releaseVersionParts then
// refuses. libxml2 returns a copy that the caller must release with xmlFree.
QString feedAttribute(const xmlNode* node, const char* name) {
    xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
    if (!value) return {};
    QString text = QString::fromUtf8(reinterpret_cast<const char*>(value)).trimmed();
    xmlFree(value);
    return text;
}

QString feedText(const xmlNode* node) {
    xmlChar* value = xmlNodeGetContent(node);
    if (!value) return {};
    QString text = QString::fromUtf8(reinterpret_cast<const char*>(value)).trimmed();
    xmlFree(value);
    return text;
}

// Splits "1.10.2" into 1, 10 and 2. Gives nothing for an empty string, "1..2", "v1.0" or
// "1.0-beta".
std::optional<std::vector<unsigned long long>> releaseVersionParts(const QString& version) {
    // Bounded before it is split: a feed could otherwise make a list of a part per two bytes.
    if (version.isEmpty() || version.size() > Updater::kMaxVersionLength) return std::nullopt;
    // n dots make n + 1 parts, so a dot count equal to the limit is already one part too many.
    if (version.count(QLatin1Char('.')) >= Updater::kMaxVersionParts) return std::nullopt;
    std::vector<unsigned long long> parts;
    for (const QString& part : version.split(QLatin1Char('.'))) {
        // Nine digits keep a part at 999999999 or below, so the conversion cannot overflow.
        if (part.isEmpty() || part.size() > 9) return std::nullopt;
        for (const QChar c : part) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9')) return std::nullopt;
        }
        parts.push_back(part.toULongLong());
    }
    return parts;
}

// Used for the feed address and the download page alike. QUrl lower-cases the scheme, so "HTTPS"
// passes as well.
bool isHttpPage(const QUrl& url) {
    return url.isValid() && !url.host().isEmpty() &&
           (url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http"));
}

}  // namespace

Updater::Updater(QUrl feed, QString currentVersion, std::shared_ptr<HttpTransport> transport)
    : feed_(std::move(feed)), currentVersion_(std::move(currentVersion)), transport_(std::move(transport)) {}

// Parts compare as numbers, so "1.10" is above "1.9", and missing trailing parts count as zero, so
// "1.2" equals "1.2.0". An empty result means that one side is no version, which callers must keep
// apart from 0, equal.
std::optional<int> Updater::compareVersions(const QString& a, const QString& b) {
    const auto left = releaseVersionParts(a);
    const auto right = releaseVersionParts(b);
    if (!left || !right) return std::nullopt;
    const std::size_t count = std::max(left->size(), right->size());
    for (std::size_t i = 0; i < count; ++i) {
        const unsigned long long l = i < left->size() ? (*left)[i] : 0;
        const unsigned long long r = i < right->size() ? (*right)[i] : 0;
        if (l != r) return l < r ? -1 : 1;
    }
    return 0;
}

Expected<UpdateRelease, QString> Updater::parseFeed(const QByteArray& document) {
    using Result = Expected<UpdateRelease, QString>;
    if (document.size() > kMaxFeedBytes) {
        return Result::failure(QStringLiteral("the feed is larger than %1 bytes").arg(kMaxFeedBytes));
    }
    if (document.trimmed().isEmpty()) return Result::failure(QStringLiteral("the feed is empty"));
    ensureXmlParser();
    std::unique_ptr<xmlParserCtxt, FeedParserDeleter> context(xmlNewParserCtxt());
    if (!context) return Result::failure(QStringLiteral("no XML parser could be made"));
    FeedParseState state;
    // The callbacks receive only the parser context, so this pointer is their way back to the
    // local state, which must live until the parse ends.
    context->_private = &state;
    // The handler table belongs to this context, so the hooks affect no other parse.
    context->sax->internalSubset = refuseDocumentType;
    context->sax->entityDecl = refuseEntityDeclaration;
    // No network, no DTD loading, no entity substitution: the feed is data, never a way to reach
    // other files or hosts.
    const int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
    std::unique_ptr<xmlDoc, FeedDocumentDeleter> doc(xmlCtxtReadMemory(
        context.get(), document.constData(), static_cast<int>(document.size()), "feed.xml", nullptr, options));
    // Tested before the missing document: a stopped parse may yield none, and the error should
    // name the document type, not bad XML.
    if (state.documentType || (doc && (doc->intSubset || doc->extSubset))) {
        return Result::failure(QStringLiteral("the feed declares a document type, which a feed never needs"));
    }
    if (!doc) return Result::failure(QStringLiteral("the feed is not well-formed XML"));
    const xmlNode* root = xmlDocGetRootElement(doc.get());
    if (!root) return Result::failure(QStringLiteral("the feed has no root element"));
    const xmlNode* releases = nullptr;
    if (isFeedElement(root, "releases")) {
        releases = root;
    } else if (isFeedElement(root, "component")) {
        releases = firstFeedChild(root, "releases");
    }
    if (!releases) return Result::failure(QStringLiteral("the feed has no <releases> list"));

    const xmlNode* newest = nullptr;
    QString newestVersion;
    for (const xmlNode* child = releases->children; child; child = child->next) {
        if (!isFeedElement(child, "release")) continue;
        const QString version = feedAttribute(child, "version");
        if (version.size() > kMaxVersionLength) {
            return Result::failure(QStringLiteral("a release has a version longer than %1 characters").arg(kMaxVersionLength));
        }
        // One unreadable version fails the whole feed, even when the other releases are fine.
        if (!releaseVersionParts(version)) {
            return Result::failure(
                QStringLiteral("a release has the version \"%1\", not up to %2 dotted numbers").arg(version).arg(kMaxVersionParts));
        }
        // Dereferencing is valid because both versions have passed releaseVersionParts. Feed order
        // does not matter: 1.9, 1.10, 1.2 gives 1.10. Of two equal versions the first listed
        // stays.
        if (!newest || *compareVersions(version, newestVersion) > 0) {
            newest = child;
            newestVersion = version;
        }
    }
    if (!newest) return Result::failure(QStringLiteral("the feed lists no release"));
    const xmlNode* urlNode = firstFeedChild(newest, "url");
    // A missing url element becomes an empty address and fails the same check as a bad one. Only
    // the newest release's page is examined.
    const QUrl page(urlNode ? feedText(urlNode) : QString(), QUrl::StrictMode);
    if (!isHttpPage(page)) {
        return Result::failure(QStringLiteral("release %1 has no http or https download page").arg(newestVersion));
    }
    return UpdateRelease{newestVersion, page};
}

// Without a usable feed address the completion runs before this function returns; otherwise the
// transport's callback runs it.
void Updater::checkForUpdates(Completion completion) const {
    using Result = Expected<UpdateCheck, UpdateCheckError>;
    if (!isHttpPage(feed_)) {
        completion(Result::failure({UpdateCheckError::Code::noFeed, 0, QStringLiteral("no http or https feed is configured")}));
        return;
    }
    HttpRequest request;
    request.url = feed_;
    request.timeoutMs = kTimeoutMs;
    request.maxResponseBytes = kMaxFeedBytes;
    request.setHeader("Accept", "application/xml, text/xml");
    // The feed request carries nothing of the user's: it may follow the feed to where it moved.
    request.redirectsAcrossOrigins = true;
    const std::shared_ptr<HttpTransport> transport = transport_ ? transport_ : HttpTransport::shared();
    // Captures copies and not this, so the Updater may be destroyed while the request is under
    // way.
    transport->send(request, [current = currentVersion_, completion = std::move(completion)](HttpResult result) {
        if (!result.ok()) {
            // A feed too large to read is no network fault: trying again finds the same feed.
            const bool tooLarge = result.error->code == HttpError::Code::responseTooLarge;
            completion(Result::failure({tooLarge ? UpdateCheckError::Code::malformed : UpdateCheckError::Code::network, 0,
                                        result.error->message}));
            return;
        }
        // Only 200 counts as an answer with a feed; another success code such as 204 is reported
        // as an error too.
        if (result.statusCode() != 200) {
            completion(Result::failure({UpdateCheckError::Code::httpStatus, result.statusCode(),
                                        QStringLiteral("the feed answered HTTP %1").arg(result.statusCode())}));
            return;
        }
        auto release = parseFeed(result.response->body);
        if (!release) {
            completion(Result::failure({UpdateCheckError::Code::malformed, 0, release.error()}));
            return;
        }
        // When the current version is not dotted numbers, order is empty and the check still
        // succeeds, with its last field false. With 1.3 in the feed and 1.2.9 current, order is 1
        // and the field is true.
        const std::optional<int> order = compareVersions(release->version, current);
        UpdateCheck check{current, *release, order && *order > 0};
        completion(std::move(check));
    });
}

}  // namespace platform
