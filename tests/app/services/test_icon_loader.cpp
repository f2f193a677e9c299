#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <future>
#include <map>
#include <mutex>

#include "app/services/icons/asset_images.h"
#include "app/services/icons/email_icon.h"
#include "app/services/icons/host_name.h"
#include "app/services/icons/icon_link.h"
#include "app/services/icons/web_server_icons_loader.h"
#include "app/services/icons/web_server_icons_store.h"
#include "common/constants.h"
#include "platform/dispatch/operation_queue.h"
#include "platform/http/scripted_transport.h"
#include "tests/support/loopback_http_server.h"
#include "tests/support/qt_wait.h"
#include "tests/support/temp_dir.h"

// Readable failure messages.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

using namespace app;
using app_testing::CannedResponse;
using app_testing::LoopbackHttpServer;
using app_testing::LoopbackRoutingTransport;

namespace {

// A single opaque colour comes through PNG encoding and decoding unchanged, so an icon can be
// recognised by its colour after a trip through the server and the store.
QImage solidImage(QColor color) {
    QImage image(16, 16, QImage::Format_ARGB32);
    image.fill(color);
    return image;
}

// The buffer writes into bytes through a pointer, so bytes is declared first and outlives it.
QByteArray png(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Null is refused explicitly because QImage counts two null images as equal, and a missing icon
// would then pass for a match. Both sides are converted to one format since a decoded PNG may come
// back in another format than the image it was made from, and images of different formats compare
// unequal.
bool sameImage(const QImage& a, const QImage& b) {
    return !a.isNull() && !b.isNull() && a.convertToFormat(QImage::Format_ARGB32) == b.convertToFormat(QImage::Format_ARGB32);
}

// The title puts another element in front of the tested links, so an icon link is found although
// it is not the first child of the head.
QByteArray page(const QByteArray& head) { return "<!DOCTYPE html><html><head><title>t</title>" + head + "</head><body>x</body></html>"; }

// A domain is either normalised or refused as a whole; no part of a bad one is salvaged.
// Normalising lowers the case and turns non-ASCII labels into their xn-- form. Paths, user names,
// ports, spaces, underscores and empty labels are refused, and so is a trailing dot.
TEST(IconHostNames, OnlyDnsHostNamesPass) {
    struct Case {
        const char* domain;
        // The expected normalised name, or no value where the domain must be refused.
        std::optional<const char*> host;
    } cases[] = {
        {"example.com", "example.com"},
        {"Login.Example.COM", "login.example.com"},
        {"bücher.example", "xn--bcher-kva.example"},
        {"my-site.co.uk", "my-site.co.uk"},
        {"", std::nullopt},
        {"../../etc/passwd", std::nullopt},
        {"example.com/evil", std::nullopt},
        {"user@example.com", std::nullopt},
        {"example.com:8443", std::nullopt},
        {"a..b", std::nullopt},
        {".example.com", std::nullopt},
        {"example.com.", std::nullopt},
        {"exa mple.com", std::nullopt},
        {"under_score.com", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto host = validatedHostName(QString::fromUtf8(c.domain));
        // Comparing the optional with a string also fails when it is empty, so this branch needs
        // no separate has_value check.
        if (c.host) {
            EXPECT_EQ(host, QString::fromUtf8(*c.host)) << c.domain;
        } else {
            EXPECT_FALSE(host.has_value()) << c.domain;
        }
    }
    // A DNS label may hold 63 characters. The first name sits exactly on that limit; the added "a"
    // makes the label 64 long and the name must be refused.
    const QString label63(63, u'a');
    EXPECT_TRUE(validatedHostName(label63 + ".com").has_value());
    EXPECT_FALSE(validatedHostName(label63 + "a.com").has_value());
    // The first label is kept at 61 so that one more character does not break the label limit.
    // With "c" in front it is 62 long, still allowed, while the whole name grows from 253 to 254,
    // so the total length alone causes the refusal.
    QString long253 = QString(61, u'b');
    for (int i = 0; i < 3; ++i) long253 += "." + label63;  // 61 + 3 * 64 = 253
    EXPECT_TRUE(validatedHostName(long253).has_value());
    EXPECT_FALSE(validatedHostName("c" + long253).has_value());
}

// The first link in the head whose rel is exactly "icon" or "shortcut icon" decides the result. If
// it has no href the search ends there, even when a later link has one. The path comes back as
// written in the page, not resolved against a host.
TEST(IconLinks, FirstIconLinkOfTheHead) {
    struct Case {
        const char* what;
        QByteArray html;
        std::optional<const char*> path;
    } cases[] = {
        {"icon", page(R"(<link rel="icon" href="/img/icon.png">)"), "/img/icon.png"},
        {"shortcut icon", page(R"(<link rel="stylesheet" href="s.css"><link rel="shortcut icon" href="fav.ico">)"), "fav.ico"},
        {"first of two", page(R"(<link rel="icon" href="a.png"><link rel="icon" href="b.png">)"), "a.png"},
        {"case-sensitive rel", page(R"(<link rel="Icon" href="a.png"><link rel="apple-touch-icon" href="b.png">)"),
         std::nullopt},
        {"no href", page(R"(<link rel="icon"><link rel="icon" href="later.png">)"), std::nullopt},
        {"upper-case tags", "<HTML><HEAD><LINK REL=\"icon\" HREF=\"UP.png\"></HEAD></HTML>", "UP.png"},
        {"broken markup", "<html><head><link rel=icon href=broken.png><title>x</title><body><p>unclosed<div>", "broken.png"},
        {"in the body", "<html><head></head><body><link rel=\"icon\" href=\"body.png\"></body></html>", std::nullopt},
        {"not a page", QByteArray("\x89PNG\r\n\x1a\n\0\0\0", 11), std::nullopt},
        {"empty", QByteArray(), std::nullopt},
    };
    for (const auto& c : cases) {
        const auto path = iconPathFromHtml(c.html);
        if (c.path) {
            EXPECT_EQ(path, QString::fromUtf8(*c.path)) << c.what;
        } else {
            EXPECT_FALSE(path.has_value()) << c.what;
        }
    }
}

// The document type points to an external DTD whose entity ext points on to /secret. A parser that
// loaded external parts would contact the server, and one that expanded the entity could place
// that text in the icon path.
TEST(IconLinks, TheParserLoadsNothing) {
    LoopbackHttpServer server;
    const QByteArray base = "http://127.0.0.1:" + QByteArray::number(server.port());
    // There is no route for /secret. A request for it would still be listed in targets, just as
    // the redirect test below finds the unrouted "/moved.test/gone" there.
    server.route("/evil.dtd", {200, "application/xml-dtd", "<!ENTITY ext SYSTEM \"" + base + "/secret\">"});
    const QByteArray html = "<!DOCTYPE html SYSTEM \"" + base + "/evil.dtd\">"
                            "<html><head><link rel=\"icon\" href=\"&ext;x.png\"></head></html>";
    const auto path = iconPathFromHtml(html);
    // The link must still be found: dropping it because of the unresolved entity would make the
    // next check meaningless.
    ASSERT_TRUE(path.has_value());
    EXPECT_FALSE(path->contains(QLatin1String("secret")));
    // A stray request could reach the server a little after the parser returns, so the list is
    // read after a short delay.
    testing_support::spinFor(std::chrono::milliseconds(100));
    EXPECT_TRUE(server.targets().empty());
}

// Joins a loader, a store in a temporary folder and a transport that leads to the loopback server.
// Members are destroyed in reverse order of declaration, so the fixture lets go of the loader
// before the store, the transport, the folder and the server.
class IconLoader : public ::testing::Test {
protected:
    // The server is a member and already has its port when this runs. The store gets a subfolder
    // of the temporary one, so the permissions checked later belong to the store's own folder.
    void SetUp() override {
        transport = std::make_shared<LoopbackRoutingTransport>(server.port());
        store = CWWebServerIconsStore::create(QDir(folder.path()).filePath(QStringLiteral("ServersIcons")));
        loader = std::make_unique<CWWebServerIconsLoader>(store, transport);
    }

    // Loads one icon and waits for it.
    QImage load(const QString& domain) {
        // The promise is shared with the callback, so it exists for as long as either side needs
        // it. It takes one value; a second call of the handler would throw.
        auto done = std::make_shared<std::promise<QImage>>();
        auto result = done->get_future();
        loader->loadIconForDomain(domain, [done](const QImage& icon) { done->set_value(icon); });
        // Waiting zero seconds merely polls the future, so the test's thread is not blocked
        // between checks as it would be by calling get at once.
        EXPECT_TRUE(testing_support::waitFor(
            [&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
            std::chrono::seconds(60)));
        return result.get();
    }
    // Lists the URLs as the loader asked for them, with their original hosts. A redirect followed
    // on the way adds no entry, which the redirect test relies on when it counts one request for
    // three hops.
    std::vector<QString> requested() const {
        std::vector<QString> urls;
        for (const QUrl& url : transport->requested()) urls.push_back(url.toString());
        return urls;
    }
    // Expects the host in its normalised form, as the file is named after that: "site.test" gives
    // site.test.png.
    QString iconFile(const QString& host) const {
        return QDir(store->folder()).filePath(host + QStringLiteral(".png"));
    }

    LoopbackHttpServer server;
    QTemporaryDir folder;
    std::shared_ptr<LoopbackRoutingTransport> transport;
    std::shared_ptr<CWWebServerIconsStore> store;
    std::unique_ptr<CWWebServerIconsLoader> loader;
    const QImage red = solidImage(Qt::red);
    const QImage blue = solidImage(Qt::blue);
    const QImage defaultIcon = assetImage(QStringLiteral("WebServerDefaultIcon"));
};

TEST_F(IconLoader, PageThenLinkedIconThenCache) {
    server.route("/site.test", {200, "text/html", page(R"(<link rel="shortcut icon" href="/img/fav.png">)")});
    server.route("/site.test/img/fav.png", {200, "image/png", png(red)});
    EXPECT_TRUE(sameImage(load(QStringLiteral("site.test")), red));
    EXPECT_EQ(requested(), (std::vector<QString>{"https://site.test", "https://site.test/img/fav.png"}));

    // On disk as <host>.png, private, in a private folder. (A read waits for the store's writes.)
    EXPECT_TRUE(sameImage(store->iconForDomain(QStringLiteral("site.test")), red));
    QFileInfo file(iconFile(QStringLiteral("site.test")));
    ASSERT_TRUE(file.isFile());
    // A result of zero means that neither the group nor others hold the read permission.
    EXPECT_EQ(file.permissions() & (QFile::ReadGroup | QFile::ReadOther), 0);
    EXPECT_EQ(QFileInfo(store->folder()).permissions() & (QFile::ReadGroup | QFile::ExeOther), 0);
    // Reading the file directly shows that the image reached the disk; the store's own answer
    // could come from memory.
    QFile stored(file.filePath());
    ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
    EXPECT_TRUE(sameImage(decodeImage(stored.readAll()), red));

    // Asked again, and by a new store over the same folder: no request.
    EXPECT_TRUE(sameImage(load(QStringLiteral("SITE.test")), red));
    // A new store has nothing in memory from the earlier loads, so its hit must come from the
    // folder. The loader is rebuilt with it because it was created with the old store.
    store = CWWebServerIconsStore::create(store->folder());
    loader = std::make_unique<CWWebServerIconsLoader>(store, transport);
    EXPECT_TRUE(sameImage(load(QStringLiteral("site.test")), red));
    // Still the page and the icon of the first load; the upper-case name and the new store added
    // nothing.
    EXPECT_EQ(requested().size(), 2u);
}

// The icon lives on another host than the page. The second URL shows that the page's host is not
// put in front of an absolute link.
TEST_F(IconLoader, AnAbsoluteHttpsLinkIsRequestedUnchanged) {
    server.route("/site.test", {200, "text/html", page(R"(<link rel="icon" href="https://cdn.test/icons/i.png">)")});
    server.route("/cdn.test/icons/i.png", {200, "image/png", png(blue)});
    EXPECT_TRUE(sameImage(load(QStringLiteral("site.test")), blue));
    EXPECT_EQ(requested(), (std::vector<QString>{"https://site.test", "https://cdn.test/icons/i.png"}));
}

// Two sites take the fallback from different points: one has a link that leads to no image, the
// other has no link at all. The request order shows that favicon.ico comes last.
TEST_F(IconLoader, StepsFallBackToTheFavicon) {
    // The linked icon answers with a page, not an image: "favicon.ico" next.
    server.route("/html.test", {200, "text/html", page(R"(<link rel="icon" href="icon.png">)")});
    // The status is 200, so a successful answer alone does not end the search; it has to be an
    // image.
    server.route("/html.test/icon.png", {200, "text/html", "<html>not an image</html>"});
    server.route("/html.test/favicon.ico", {200, "image/png", png(blue)});
    EXPECT_TRUE(sameImage(load(QStringLiteral("html.test")), blue));
    EXPECT_EQ(requested(), (std::vector<QString>{"https://html.test", "https://html.test/icon.png",
                                                 "https://html.test/favicon.ico"}));

    // No link at all; the favicon is missing too: the default image, kept for the site.
    server.route("/plain.test", {200, "text/html", page("")});
    // No route exists for this site's favicon, so the last step fails too.
    EXPECT_TRUE(sameImage(load(QStringLiteral("plain.test")), defaultIcon));
    // Three requests for html.test plus the page and the favicon of plain.test.
    EXPECT_EQ(requested().size(), 5u);
    EXPECT_EQ(requested().back(), QStringLiteral("https://plain.test/favicon.ico"));
    EXPECT_TRUE(sameImage(store->iconForDomain(QStringLiteral("plain.test")), defaultIcon));
    EXPECT_TRUE(QFileInfo(iconFile(QStringLiteral("plain.test"))).isFile());
}

// The favicon is asked for after a home page that answered 200. Any other final status ends the
// search with the default image, even where a favicon exists, as it does here for two of the
// sites.
TEST_F(IconLoader, AHomePageThatDoesNotAnswer200EndsTheSearch) {
    // Redirects lead straight to the loopback address, with the site's name as the first path
    // segment because the routes are keyed that way.
    const QByteArray local = "http://127.0.0.1:" + QByteArray::number(server.port());
    server.redirect("/moved.test", 301, local + "/moved.test/next");
    server.redirect("/moved.test/next", 302, local + "/moved.test/gone");
    server.route("/broken.test", {500, "text/plain", "oops"});
    server.route("/moved.test/favicon.ico", {200, "image/png", png(red)});  // never asked for
    server.route("/gone.test/favicon.ico", {200, "image/png", png(red)});
    // A 404, a 500, and redirects that end in a 404.
    for (const char* domain : {"gone.test", "broken.test", "moved.test"}) {
        SCOPED_TRACE(domain);
        // Requests add up over the loop, so each site is measured from its own starting count.
        const std::size_t before = requested().size();
        EXPECT_TRUE(sameImage(load(QString::fromLatin1(domain)), defaultIcon));
        EXPECT_EQ(requested().size(), before + 1);
        EXPECT_EQ(requested().back(), QStringLiteral("https://") + QString::fromLatin1(domain));
        // The site answered, so the default image is kept for it: no request the next time.
        EXPECT_TRUE(sameImage(load(QString::fromLatin1(domain)), defaultIcon));
        EXPECT_EQ(requested().size(), before + 1);
    }
    const auto targets = server.targets();
    // Without this check the moved site would also pass if its 301 were taken as the final answer.
    EXPECT_NE(std::find(targets.begin(), targets.end(), "/moved.test/gone"), targets.end()) << "redirects followed";
    // The server's own list is checked as well, since it includes hops that the transport's list
    // leaves out.
    for (const auto& target : targets) EXPECT_FALSE(target.endsWith("/favicon.ico")) << target.toStdString();
}

// No answer at all is treated differently from a 404 or a 500: the default image is shown but not
// stored, so the next load tries the site again.
TEST_F(IconLoader, AnUnreachableSiteIsAskedAgainLater) {
    // Port 0 lets the system pick a free port. The transport takes the number while the socket
    // still listens; after the close, connections to it are refused.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    auto unreachable = std::make_shared<LoopbackRoutingTransport>(closed.serverPort());
    closed.close();
    loader = std::make_unique<CWWebServerIconsLoader>(store, unreachable);
    const QImage first = load(QStringLiteral("offline.test"));
    EXPECT_TRUE(sameImage(first, defaultIcon));
    // A failed connection ends the search at the home page, with no attempt at the favicon.
    EXPECT_EQ(unreachable->requested().size(), 1u);
    EXPECT_FALSE(QFileInfo::exists(iconFile(QStringLiteral("offline.test"))));
    EXPECT_TRUE(store->iconForDomain(QStringLiteral("offline.test")).isNull());
    const QImage again = load(QStringLiteral("offline.test"));
    EXPECT_TRUE(sameImage(again, defaultIcon));
    EXPECT_EQ(unreachable->requested().size(), 2u);
    // Thousands of unreachable sites show one decoded default image, not a copy of its pixels each.
    EXPECT_EQ(again.constBits(), first.constBits());
}

// A refused domain still gets its callback, with the default image, but leaves no trace in the
// request list or on disk.
TEST_F(IconLoader, DomainsThatAreNotHostNamesGetTheDefaultAndNoRequest) {
    for (const QString& domain : {QString(), QStringLiteral("../../escape"), QStringLiteral("evil.test/x"),
                                  QStringLiteral("user@evil.test")}) {
        EXPECT_TRUE(sameImage(load(domain), defaultIcon)) << domain.toStdString();
    }
    EXPECT_TRUE(requested().empty());
    EXPECT_TRUE(QDir(store->folder()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(QDir(folder.path()).filePath(QStringLiteral("escape.png"))));
    // The store is called directly here, because it has to refuse such names itself and not depend
    // on the loader having checked them.
    store->storeIcon(red, QStringLiteral("../escape"));
    EXPECT_TRUE(store->iconForDomain(QStringLiteral("../escape")).isNull());
}

// Both loads are queued back to back. As the second starts after the first has stored its icon,
// the total is two requests; loads running side by side could need four.
TEST_F(IconLoader, RequestsInARowRunOneAtATimeAndShareTheCache) {
    server.route("/twice.test", {200, "text/html", page(R"(<link rel="icon" href="i.png">)")});
    server.route("/twice.test/i.png", {200, "image/png", png(red)});
    // Handlers may run on another thread than the one polling, so both sides take the lock.
    std::mutex mutex;
    std::vector<QImage> icons;
    for (int i = 0; i < 2; ++i) {
        loader->loadIconForDomain(QStringLiteral("twice.test"), [&](const QImage& icon) {
            std::lock_guard lock(mutex);
            icons.push_back(icon);
        });
    }
    ASSERT_TRUE(testing_support::waitFor([&] {
        std::lock_guard lock(mutex);
        return icons.size() == 2;
    }));
    EXPECT_TRUE(sameImage(icons[0], red));
    EXPECT_TRUE(sameImage(icons[1], red));
    EXPECT_EQ(requested().size(), 2u);  // the second came from the store
}

// Cancelling ends the running load (its page in flight) and the two still waiting: each
// handler is called exactly once, with no image, and nothing is stored or requested again.
TEST(IconLoaderCancel, EveryCancelledLoadCompletesOnceWithNoImage) {
    QTemporaryDir folder;
    auto store = CWWebServerIconsStore::create(folder.path());
    auto transport = std::make_shared<platform::ScriptedHttpTransport>();
    // These two promises fix the order of events: the first reports that a request is in flight,
    // the second holds back its answer until the test allows it.
    std::promise<void> requestArrived;
    std::promise<void> release;
    // A shared future can be copied, which lets the responder hold it by value.
    auto released = release.get_future().share();
    transport->setResponder([&, released](const platform::HttpRequest&) {
        // Setting the value twice would throw, which fits a test that expects a single request.
        requestArrived.set_value();
        released.wait();
        // The answer is a success, so a load that carried on after the cancel would go on to
        // further requests and be caught by the count at the end.
        return platform::HttpResult::fromResponse({200, {}, png(solidImage(Qt::green)), {}});
    });
    CWWebServerIconsLoader loader(store, transport);
    const QStringList domains = {QStringLiteral("first.test"), QStringLiteral("second.test"), QStringLiteral("third.test")};
    std::mutex mutex;
    // Keeps a list for each domain so that a handler called twice shows up as two entries.
    std::map<QString, std::vector<QImage>> delivered;
    for (const QString& domain : domains) {
        loader.loadIconForDomain(domain, [&, domain](const QImage& icon) {
            std::lock_guard lock(mutex);
            delivered[domain].push_back(icon);
        });
    }
    // Takes the mutex itself, so it must not be called while the lock is held; std::mutex is not
    // recursive.
    auto deliveredCount = [&] {
        std::lock_guard lock(mutex);
        std::size_t n = 0;
        for (const auto& [domain, icons] : delivered) n += icons.size();
        return n;
    };
    // Cancelling earlier could find all three loads still waiting and miss the case of a running
    // one.
    requestArrived.get_future().wait();  // the first is running, its page in flight
    loader.cancel();
    // The waiting ones complete without waiting for the one in flight.
    EXPECT_TRUE(testing_support::waitFor([&] { return deliveredCount() == 2; }));
    release.set_value();
    // Lets the running operation end before the last handler call is expected.
    EXPECT_TRUE(loader.iconsCaptureQueue()->waitUntilAllOperationsAreFinished(std::chrono::seconds(120)));
    ASSERT_TRUE(testing_support::waitFor([&] { return deliveredCount() == 3; }));
    // Leaves time for an unwanted extra call to arrive before the lists are counted.
    testing_support::spinFor(std::chrono::milliseconds(100));
    std::lock_guard lock(mutex);
    for (const QString& domain : domains) {
        // Stops the test here if a list is empty, before its first entry is read below.
        ASSERT_EQ(delivered[domain].size(), 1u) << domain.toStdString();
        EXPECT_TRUE(delivered[domain][0].isNull()) << domain.toStdString();
        EXPECT_TRUE(store->iconForDomain(domain).isNull()) << domain.toStdString();
    }
    EXPECT_EQ(transport->requests().size(), 1u);
}

// The temporary home has to be in place before cachesURL is called, as the expected path is built
// from it.
TEST(IconStore, SharedStoreFolder) {
    testing_support::ScopedXdgHome home;
    EXPECT_EQ(CWWebServerIconsStore::cachesURL(),
              QDir(home.path()).filePath(QStringLiteral("cache/") + QString::fromLatin1(shared::kCorvaneBaseBundleID) +
                                         QStringLiteral("/ServersIcons")));
}

TEST(EmailIcons, ProviderTable) {
    struct Case {
        const char* address;
        std::optional<const char*> image;
    } cases[] = {
        {"someone@gmail.com", "Gmail"},      {"someone@googlemail.com", "Gmail"}, {"x@ymail.com", "Yahoo"},
        {"x@rocketmail.com", "Yahoo"},       {"x@yahoo.co.uk", "Yahoo"},         {"x@wow.com", "AOL"},
        {"x@ygm.com", "AOL"},                {"x@comcast.net", "Comcast"},       {"x@hotmail.com", "LiveHotmail"},
        {"someone@ME.com", "Icloud"},        {"x@mac.com", "Icloud"},            {"x@live.com", "Outlook"},
        {"x@msn.com", "Outlook"},            {"x@mail.gmail.com", std::nullopt}, {"gmail.com", "Gmail"},
        {"a@b@outlook.com", "Outlook"},      {"x@example.com", std::nullopt},    {"", std::nullopt},
    };
    for (const auto& c : cases) {
        const QImage icon = iconForEmail(QString::fromUtf8(c.address));
        if (c.image) {
            EXPECT_TRUE(sameImage(icon, assetImage(QString::fromLatin1(*c.image)))) << c.address;
        } else {
            // An unknown provider gives a null image, where the site loader would give its default
            // icon.
            EXPECT_TRUE(icon.isNull()) << c.address;
        }
    }
    // The bare provider name is accepted as well as a domain, again in any case.
    EXPECT_EQ(emailIconName(QStringLiteral("HOTMAIL")), QStringLiteral("LiveHotmail"));
    // The site default is in this list because the loader tests compare against it, and sameImage
    // fails for a null image.
    for (const char* name : {"WebServerDefaultIcon", "Gmail", "Yahoo", "AOL", "Comcast", "LiveHotmail", "Icloud", "Outlook"})
        EXPECT_FALSE(assetImage(QString::fromLatin1(name)).isNull()) << name;
}

}  // namespace
