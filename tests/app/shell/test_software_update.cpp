#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include "app/shell/software_update.h"
#include "app/ui/alert.h"
#include "platform/http/http_transport.h"
#include "tests/support/qt_wait.h"
#include "tests/support/standin_process.h"

using namespace app;

namespace {

void post(const testing_support::StandinProcess& standin, const char* path, const QByteArray& contentType, const QByteArray& body) {
    platform::HttpRequest request;
    request.url = standin.url(QString::fromLatin1(path));
    request.method = "POST";
    request.setHeader("Content-Type", contentType);
    request.body = body;
    ASSERT_EQ(platform::HttpTransport::shared()->sendAndWait(request).statusCode(), 200) << path;
}

// "Check for Updates…" against the stand-in's feed, this program being version 1.2.0: what the
// alert says, and which page (if any) goes to the browser for the button pressed.
TEST(SoftwareUpdateTest, SaysUpToDateOrOffersTheDownloadPageOrWhyTheCheckFailed) {
    testing_support::StandinProcess standin;
    ASSERT_TRUE(standin.isRunning()) << standin.errorString().toStdString();
    const QString page = QStringLiteral("https://quillon.app/download/linux");

    struct Case {
        const char* name;
        const char* release;   // the feed's release, or nullptr to serve document
        int button;            // the response given to the alert
        int escape;            // the response Escape gives on the alert's window
        const char* message;
        const char* informative;
        QStringList buttons;
        bool opensPage;
        QByteArray document = {};
    };
    // An entity made of a hundred references to another under a document type: refused like any
    // unreadable feed.
    QByteArray references;
    // Ten characters in a, referenced a hundred times by b, would make a URL tail of 1000
    // characters if the feed were expanded.
    for (int i = 0; i < 100; ++i) references += "&a;";
    const QByteArray entities = "<!DOCTYPE releases [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"" + references +
                                "\">]><releases><release version=\"9.0\"><url>https://x.example/&b;</url></release></releases>";
    // The filler alone is as long as the limit, so the markup around it takes the document over.
    // The XML is well formed and offers 9.0, which leaves the size as the reason for refusing it.
    const QByteArray oversized = "<releases><release version=\"9.0\"><url>https://x.example/</url></release><!--" +
                                 QByteArray(platform::Updater::kMaxFeedBytes, 'x') + "--></releases>";
    const Case cases[] = {
        {"newer, opened", "1.3.0", ui::Alert::firstButtonReturn, ui::Alert::secondButtonReturn, "A new version of Quillon is available",
         "Quillon 1.3.0 is available; you have 1.2.0. Its download page opens in your browser.",
         {"Open Download Page", "Not Now"}, true},
        {"newer, not now", "1.3.0", ui::Alert::secondButtonReturn, ui::Alert::secondButtonReturn, "A new version of Quillon is available", nullptr,
         {"Open Download Page", "Not Now"}, false},
        {"equal", "1.2", ui::Alert::firstButtonReturn, ui::Alert::firstButtonReturn, "You're up to date",
         "Quillon 1.2.0 is the newest version available.", {"OK"}, false},
        {"malformed", nullptr, ui::Alert::firstButtonReturn, ui::Alert::firstButtonReturn, "Could not check for updates",
         "The update information could not be read. Try again later.", {"OK"}, false,
         "<releases><release version=\"9.0\"><url>https"},
        {"entities", nullptr, ui::Alert::firstButtonReturn, ui::Alert::firstButtonReturn, "Could not check for updates",
         "The update information could not be read. Try again later.", {"OK"}, false, entities},
        {"larger than a feed may be", nullptr, ui::Alert::firstButtonReturn, ui::Alert::firstButtonReturn, "Could not check for updates",
         "The update information could not be read. Try again later.", {"OK"}, false, oversized},
    };
    for (const Case& c : cases) {
        // A release goes up as JSON with its version and page; a raw document goes to a second
        // path unchanged, which lets a case serve broken XML.
        if (c.release) {
            post(standin, "/standin/update-feed", "application/json",
                 QJsonDocument(QJsonObject{{"version", c.release}, {"page", page}}).toJson());
        } else {
            post(standin, "/standin/update-feed/document", "application/xml", c.document);
        }
        QList<QUrl> opened;
        // The comma operator appends the URL and then returns true, telling the update that the
        // page was opened.
        SoftwareUpdate update(
            std::make_unique<platform::Updater>(standin.url(QStringLiteral("/installers/linux/update.xml")), QStringLiteral("1.2.0")),
            [&](const QUrl& url) { return opened.append(url), true; });
        QList<ui::Alert> shown;
        // The alert is copied into the list, so it can still be examined after the check has
        // ended.
        ui::Alert::setRunner([&](ui::Alert& alert) { return shown.append(alert), c.button; });
        QSignalSpy finished(&update, &SoftwareUpdate::checkFinished);

        update.checkForUpdates();
        update.checkForUpdates();  // while the first runs: ignored
        EXPECT_TRUE(update.isChecking());
        ASSERT_TRUE(testing_support::waitFor([&] { return finished.count() == 1; })) << c.name;
        ASSERT_TRUE(testing_support::flushMainQueue());
        // The runner refers to this pass's shown and c, so it is removed once the check is done.
        ui::Alert::setRunner(nullptr);

        ASSERT_EQ(shown.size(), 1) << c.name << ": one check, one alert";
        EXPECT_EQ(shown[0].messageText.toStdString(), c.message) << c.name;
        if (c.informative) { EXPECT_EQ(shown[0].informativeText.toStdString(), c.informative) << c.name; }
        EXPECT_EQ(shown[0].buttonTitles(), c.buttons) << c.name;
        // Comparing whole lists also catches a page opened twice.
        EXPECT_EQ(opened, c.opensPage ? QList<QUrl>{QUrl(page)} : QList<QUrl>{}) << c.name;
        EXPECT_FALSE(update.isChecking()) << c.name;

        // Escape closes every result, as About closes.
        const std::unique_ptr<ui::AlertPanel> panel = shown[0].makePanel();
        panel->show();
        QTest::keyClick(panel.get(), Qt::Key_Escape);
        EXPECT_FALSE(panel->isVisible()) << c.name;
        EXPECT_EQ(panel->response(), c.escape) << c.name;
    }
}

}  // namespace
