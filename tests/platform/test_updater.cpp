#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <gtest/gtest.h>

#include "platform/http/http_transport.h"
#include "platform/update/updater.h"
#include "tests/support/await_result.h"
#include "tests/support/standin_process.h"

using platform::Updater;
using platform::UpdateCheckError;

namespace {

using UpdateOutcome = platform::Expected<platform::UpdateCheck, UpdateCheckError>;

TEST(UpdaterTest, VersionsCompareAsDottedNumbers) {
    struct Case {
        const char* a;
        const char* b;
        // Empty when at least one of the two strings is not a version, which is different from 0
        // for equal versions.
        std::optional<int> order;
    };
    // Missing parts count as zero, so 1.2 equals 1.2.0, and parts compare as numbers, so 1.10 is
    // above 1.9 because 10 > 9. An empty part, a letter or a space makes the string no version at
    // all.
    const Case cases[] = {
        {"1.2.0", "1.2.0", 0},  {"1.2", "1.2.0", 0},   {"1.10", "1.9", 1},  {"0.9.9", "1.0", -1},
        {"2", "1.99.99", 1},    {"1.2.3", "1.2.10", -1}, {"1..2", "1.2", std::nullopt},
        {"1.2-beta", "1.2", std::nullopt}, {"", "1.0", std::nullopt}, {"1.0", " 1.0", std::nullopt},
        {"v1.0", "1.0", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto order = Updater::compareVersions(QString::fromLatin1(c.a), QString::fromLatin1(c.b));
        ASSERT_EQ(order.has_value(), c.order.has_value()) << c.a << " vs " << c.b;
        // Only the sign of the result is compared: a difference of 7 becomes 1 - 0 = 1, and one of
        // -7 becomes 0 - 1 = -1.
        if (order) { EXPECT_EQ((*order > 0) - (*order < 0), *c.order) << c.a << " vs " << c.b; }
    }
}

// A feed of one release of this version, its download page fixed.
QByteArray oneReleaseFeed(const QByteArray& version) {
    // The version goes in without escaping, so it must hold only characters that may stand in an
    // XML attribute.
    return "<releases><release version=\"" + version + "\"><url>https://x.example/</url></release></releases>";
}

// A version of `parts` parts, each "1".
QByteArray versionOfParts(int parts) {
    QByteArray version = "1";
    // The first part is already there, so the loop adds parts - 1 more: 3 gives "1.1.1". The
    // length is 2 * parts - 1, which makes 799,999 characters for 400,000 parts.
    for (int i = 1; i < parts; ++i) version += ".1";
    return version;
}

TEST(UpdaterTest, AVersionOfTooManyPartsOrCharactersIsAMalformedFeed) {
    struct Case {
        const char* name;
        QByteArray version;
        bool accepted;
    };
    // Six groups of ten characters and a last one of four make 64. They form only seven parts, so
    // the limit on parts, which lets eight pass, cannot be what decides the two length cases.
    const QByteArray sixtyFour = "123456789.123456789.123456789.123456789.123456789.123456789.1234";
    const Case cases[] = {
        {"eight parts", versionOfParts(8), true},
        {"nine parts", versionOfParts(9), false},
        {"64 characters", sixtyFour, true},
        {"65 characters", sixtyFour + "5", false},
        {"400,000 parts (800 KB)", versionOfParts(400000), false},
    };
    for (const Case& c : cases) {
        const auto release = Updater::parseFeed(oneReleaseFeed(c.version));
        // Comparison and parsing must keep the same limits; otherwise a feed could be accepted
        // with a version that cannot be compared afterwards.
        const auto order = Updater::compareVersions(QString::fromLatin1(c.version), QStringLiteral("1.0"));
        EXPECT_EQ(order.has_value(), c.accepted) << c.name;
        if (c.accepted) {
            ASSERT_TRUE(release) << c.name << ": " << release.error().toStdString();
            EXPECT_EQ(release->version.toLatin1(), c.version) << c.name;
            continue;
        }
        ASSERT_FALSE(release) << c.name;
        // A reason that quoted the longest version would have about 800,000 characters, and the
        // bound of 200 catches that.
        EXPECT_LE(release.error().size(), 200) << c.name << ": the reason carries the version";
    }
}

// An entity that is another one `references` times over, the inner one ten letters: the download
// page's path expands to ten times as many letters as there are references. Small here; a 54 KB
// feed of this shape (a 30,000-letter entity referenced 6,000 times) expands to 180 million
// characters.
QByteArray entityFeed(int references) {
    QByteArray expansion;
    // With 100 references the entity's text is 300 bytes long and would expand to 1,000 letters.
    for (int i = 0; i < references; ++i) expansion += "&a;";
    return "<?xml version=\"1.0\"?><!DOCTYPE releases [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"" + expansion +
           "\">]><releases><release version=\"9.0\"><url>https://x.example/&b;</url></release></releases>";
}

// A well-formed feed of exactly `size` bytes (a comment fills it up).
QByteArray feedOfSize(qint64 size) {
    const QByteArray head = "<releases><release version=\"1.4\"><url>https://x.example/</url></release><!--";
    const QByteArray tail = "--></releases>";
    // The filler takes whatever head and tail leave of the size, so size must be at least their
    // sum. The letter x is used because a comment may not contain two hyphens in a row.
    return head + QByteArray(size - head.size() - tail.size(), 'x') + tail;
}

TEST(UpdaterTest, TheFeedGivesItsNewestReleaseOrIsRefusedWithAReason) {
    struct Case {
        const char* name;
        QByteArray document;
        const char* version;  // nullptr: refused
        const char* page;
    };
    // The first three cases are accepted for different reasons: the plain form, 1.10 winning over
    // 1.9 by number although it is listed second, and a releases element nested in a component.
    // The last two sit on either side of the size limit.
    const Case cases[] = {
        {"one release", R"(<releases><release version="1.4.0"><url>https://quillon.app/download</url></release></releases>)",
         "1.4.0", "https://quillon.app/download"},
        {"the newest is not listed first",
         R"(<?xml version="1.0"?><releases>
              <release version="1.9"><url>https://x.example/1.9</url></release>
              <release version="1.10"><url type="details">https://x.example/1.10</url></release>
              <release version="1.2"><url>https://x.example/1.2</url></release></releases>)",
         "1.10", "https://x.example/1.10"},
        {"inside a component",
         R"(<component type="desktop-application"><id>app</id><releases><release version="2.0" date="2027-01-02">
              <url>http://x.example/2</url></release></releases></component>)",
         "2.0", "http://x.example/2"},
        {"not XML", "this is not a feed", nullptr, nullptr},
        {"cut short", R"(<releases><release version="1.4.0"><url>https://x.example/)", nullptr, nullptr},
        {"empty", "", nullptr, nullptr},
        {"another root", R"(<rss><channel><item/></channel></rss>)", nullptr, nullptr},
        {"no release", R"(<releases/>)", nullptr, nullptr},
        {"a version that is not numbers", R"(<releases><release version="1.4-rc1"><url>https://x.example/</url></release></releases>)",
         nullptr, nullptr},
        {"no download page", R"(<releases><release version="1.4"/></releases>)", nullptr, nullptr},
        {"a page that is a script", R"(<releases><release version="1.4"><url>javascript:alert(1)</url></release></releases>)",
         nullptr, nullptr},
        {"a page that is a file", R"(<releases><release version="1.4"><url>file:///usr/bin/corvane</url></release></releases>)",
         nullptr, nullptr},
        // External entities are never loaded: the page stays empty and the release is refused.
        {"an external entity", R"(<?xml version="1.0"?><!DOCTYPE releases [<!ENTITY page SYSTEM "file:///etc/hostname">]>
              <releases><release version="1.4"><url>&page;</url></release></releases>)",
         nullptr, nullptr},
        // Nor is a document type of any kind: entities declared inside it could expand without
        // bound.
        {"an internal entity", R"(<?xml version="1.0"?><!DOCTYPE releases [<!ENTITY page "https://x.example/">]>
              <releases><release version="1.4"><url>&page;</url></release></releases>)",
         nullptr, nullptr},
        {"an entity made of entities", entityFeed(100), nullptr, nullptr},
        {"a document type without declarations", R"(<!DOCTYPE releases><releases><release version="1.4"><url>https://x.example/</url></release></releases>)",
         nullptr, nullptr},
        {"an external document type", R"(<!DOCTYPE releases SYSTEM "http://127.0.0.1:9/feed.dtd"><releases><release version="1.4"><url>https://x.example/</url></release></releases>)",
         nullptr, nullptr},
        {"as large as allowed", feedOfSize(Updater::kMaxFeedBytes), "1.4", "https://x.example/"},
        {"one byte larger", feedOfSize(Updater::kMaxFeedBytes + 1), nullptr, nullptr},
    };
    for (const Case& c : cases) {
        const auto release = Updater::parseFeed(c.document);
        if (!c.version) {
            ASSERT_FALSE(release) << c.name;
            // A refusal has to come with some text; its wording is left open here.
            EXPECT_FALSE(release.error().isEmpty()) << c.name;
            // A refused case has null for version and page, so the comparisons below must not be
            // reached.
            continue;
        }
        ASSERT_TRUE(release) << c.name << ": " << release.error().toStdString();
        EXPECT_EQ(release->version.toStdString(), c.version) << c.name;
        EXPECT_EQ(release->downloadPage.toString().toStdString(), c.page) << c.name;
    }
}

// Sets what the stand-in's feed serves: a release, or a whole document.
void serveRelease(const testing_support::StandinProcess& standin, const QString& version) {
    platform::HttpRequest request;
    request.url = standin.url(QStringLiteral("/standin/update-feed"));
    request.method = "POST";
    request.setHeader("Content-Type", "application/json");
    request.body = QJsonDocument(QJsonObject{{"version", version}, {"page", "https://quillon.app/download/linux"}}).toJson();
    // The call waits for the answer, so the new release is in place before the caller starts a
    // check. A failed ASSERT returns from this helper only, and the test goes on with the failure
    // recorded.
    ASSERT_EQ(platform::HttpTransport::shared()->sendAndWait(request).statusCode(), 200) << request.url.toString().toStdString();
}

void serveDocument(const testing_support::StandinProcess& standin, const QByteArray& document) {
    platform::HttpRequest request;
    request.url = standin.url(QStringLiteral("/standin/update-feed/document"));
    request.method = "POST";
    request.setHeader("Content-Type", "application/xml");
    // The document is sent byte for byte, so broken or oversized feeds reach the updater as they
    // are.
    request.body = document;
    ASSERT_EQ(platform::HttpTransport::shared()->sendAndWait(request).statusCode(), 200) << request.url.toString().toStdString();
}

// Turns the asynchronous check into a plain call. The updater is a local variable and lives until
// the wait is over.
UpdateOutcome check(const QUrl& feed, const QString& current) {
    const Updater updater(feed, current);
    auto outcome = testing_support::awaitResult<UpdateOutcome>([&](auto done) { updater.checkForUpdates(done); });
    // A wait that ends without an outcome is reported as a network failure, so callers have one
    // type of result to look at.
    if (!outcome) return UpdateOutcome::failure({UpdateCheckError::Code::network, 0, QStringLiteral("no answer")});
    return *outcome;
}

// The program makes its updater at start; libxml2's set-up (its code and character-set tables)
// waits for the first feed, in a process of its own that counts the set-up calls.
TEST(UpdaterTest, TheXmlParserIsSetUpByTheFirstFeedNotByMakingTheUpdater) {
    QProcess helper;
    helper.start(QCoreApplication::applicationDirPath() + QStringLiteral("/platform_helper_xml_setup"), {});
    ASSERT_TRUE(helper.waitForFinished(60000)) << "helper hung";
    ASSERT_EQ(helper.exitCode(), 0) << helper.readAllStandardError().toStdString();
    // The helper prints its count of set-up calls after making the updater and again after
    // parsing, then the version it parsed. The whole output is compared, so an extra call or an
    // extra line fails.
    EXPECT_EQ(helper.readAllStandardOutput().toStdString(), "made 0\nparsed 1\n1.4\n");
}

TEST(UpdaterTest, ACheckAgainstTheFeedFindsANewerReleaseOrNoneOrSaysWhyItFailed) {
    testing_support::StandinProcess standin;
    ASSERT_TRUE(standin.isRunning()) << standin.errorString().toStdString();
    const QUrl feed = standin.url(QStringLiteral("/installers/linux/update.xml"));

    struct Case {
        const char* name;
        const char* served;  // the feed's release
        bool available;
    };
    // The installed version is 1.2.0 in each case. A feed with 1.2 compares as equal and offers no
    // update.
    const Case found[] = {{"newer", "1.3.0", true}, {"equal", "1.2", false}, {"older", "1.1.9", false}};
    for (const Case& c : found) {
        serveRelease(standin, QString::fromLatin1(c.served));
        const UpdateOutcome outcome = check(feed, QStringLiteral("1.2.0"));
        ASSERT_TRUE(outcome) << c.name << ": " << outcome.error().message.toStdString();
        EXPECT_EQ(outcome->updateAvailable, c.available) << c.name;
        EXPECT_EQ(outcome->currentVersion.toStdString(), "1.2.0");
        // The newest release is reported even when it is not newer than the installed one, and in
        // the feed's own spelling: 1.2 stays 1.2.
        EXPECT_EQ(outcome->newest.version.toStdString(), c.served) << c.name;
        EXPECT_EQ(outcome->newest.downloadPage.toString().toStdString(), "https://quillon.app/download/linux") << c.name;
    }

    // A feed cut short, one with entities, and one too large to read are all malformed feeds.
    UpdateOutcome outcome = UpdateOutcome::failure({});
    for (const QByteArray& document : {QByteArray("<releases><release version=\"9.0\"><url>https://x.example/"),
                                       entityFeed(100), feedOfSize(Updater::kMaxFeedBytes + 1)}) {
        serveDocument(standin, document);
        outcome = check(feed, QStringLiteral("1.2.0"));
        // Only the first 60 bytes are shown, because one of the documents is larger than the feed
        // limit.
        ASSERT_FALSE(outcome) << document.left(60).toStdString();
        EXPECT_EQ(outcome.error().code, UpdateCheckError::Code::malformed) << document.left(60).toStdString();
    }

    outcome = check(standin.url(QStringLiteral("/installers/linux/missing.xml")), QStringLiteral("1.2.0"));
    ASSERT_FALSE(outcome);
    // An answer with an error status has a code of its own and keeps the status, apart from a
    // malformed feed and from no connection at all.
    EXPECT_EQ(outcome.error().code, UpdateCheckError::Code::httpStatus);
    EXPECT_EQ(outcome.error().httpStatus, 404);

    const QUrl stopped = feed;
    // Stopping comes after the cases that need the server, and nothing listens at the address from
    // here on.
    ASSERT_EQ(standin.stop(), 0);
    outcome = check(stopped, QStringLiteral("1.2.0"));
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().code, UpdateCheckError::Code::network);

    // An empty address and schemes other than HTTP are turned down as no feed. The code differs
    // from the network failure above, so this is told from the address and not from a failed
    // connection.
    for (const char* notAFeed : {"", "file:///etc/update.xml", "ftp://quillon.app/update.xml"}) {
        outcome = check(QUrl(QString::fromLatin1(notAFeed)), QStringLiteral("1.2.0"));
        ASSERT_FALSE(outcome) << notAFeed;
        EXPECT_EQ(outcome.error().code, UpdateCheckError::Code::noFeed) << notAFeed;
    }
}

}  // namespace
