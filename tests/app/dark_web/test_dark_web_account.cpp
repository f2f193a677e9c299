// What the screens read of a monitored address: the mail provider's name, icons and
// change-password page from the provider table, found by the address's domain word, and the
// row's "Last Scan:" label.
#include <gtest/gtest.h>

#include <QColor>
#include <QDateTime>
#include <QLocale>
#include <QRegularExpression>
#include <QSet>
#include <QTextDocument>
#include <QUrl>

#include <map>

#include "app/dark_web/dark_web_account.h"

using namespace app::dark_web;

// Pages are checked for form and for how they are shared, not against fixed addresses. Name and
// page are independent: hotmail and outlook have different service names but belong to one group.
TEST(DarkWebProviders, EveryProviderWordHasItsNameIconAndItsGroupsPage) {
    struct Row {
        const char* word;
        const char* service;
        const char* icon;  // empty: the generic icons
        int group;         // words of one group share one page
    } rows[] = {
        {"googlemail", "Gmail", "Gmail", 1},        {"gmail", "Gmail", "Gmail", 1},
        {"yahoo", "Yahoo", "Yahoo", 2},             {"rocketmail", "Yahoo", "Yahoo", 2},
        {"ymail", "Yahoo", "Yahoo", 2},             {"aol", "AOL", "AOL", 3},
        {"games", "AOL", "AOL", 3},                 {"wow", "AOL", "AOL", 3},
        {"love", "AOL", "AOL", 3},                  {"ygm", "AOL", "AOL", 3},
        {"comcast", "Comcast", "Comcast", 4},       {"hotmail", "LiveHotmail", "LiveHotmail", 5},
        {"outlook", "Outlook", "Outlook", 5},       {"live", "Outlook", "Outlook", 5},
        {"msn", "Outlook", "Outlook", 5},           {"icloud", "Icloud", "Icloud", 6},
        {"me", "Icloud", "Icloud", 6},              {"mac", "Icloud", "Icloud", 6},
        {"inbox", "Inbox", "", 7},                  {"zoho", "Zoho Mail", "", 8},
        {"gmx", "GMX", "", 9},                      {"fastmail", "FastMail", "", 10},
        {"hushmail", "HushMail", "", 11},
    };
    // Holds the page first seen for each group, as the reference for that group's later words.
    std::map<int, QString> pageOfGroup;
    QSet<QString> pages;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.word);
        const auto domain = emailDomainFor(QString::fromLatin1(row.word));
        // Fatal, since the following lines dereference the result.
        ASSERT_TRUE(domain);
        EXPECT_EQ(domain->serviceName, QString::fromLatin1(row.service));
        EXPECT_EQ(domain->iconName, QString::fromLatin1(row.icon));
        // Strict mode rejects a malformed address, where Qt's default tolerant mode would try to
        // repair it.
        const QUrl page(domain->changePasswordURLString, QUrl::StrictMode);
        EXPECT_TRUE(page.isValid() && page.scheme() == QLatin1String("https") && !page.host().isEmpty()) << domain->changePasswordURLString.toStdString();
        // emplace leaves an existing entry alone. For googlemail it stores the page of group 1;
        // for gmail it adds nothing and returns the stored page, which must be equal.
        const auto [known, added] = pageOfGroup.emplace(row.group, domain->changePasswordURLString);
        if (!added) {
            EXPECT_EQ(domain->changePasswordURLString, known->second) << "one page per group";
        }
        pages.insert(domain->changePasswordURLString);
    }
    // The set drops duplicates, so 11 groups give 11 entries only if no two groups share a page;
    // one shared page would make it 10.
    EXPECT_EQ(pages.size(), 11) << "every group has a page of its own";
    // Only the exact word: no capitals, no whole host, nothing else.
    for (const char* word : {"Gmail", "GMAIL", "gmail.com", "example", "", "mail"}) EXPECT_FALSE(emailDomainFor(QString::fromLatin1(word))) << word;
}

TEST(DarkWebProviders, AnAddressIsKnownByTheFirstLabelAfterItsLastAtSign) {
    // The expected pages are taken from the provider table itself, so this test stays valid when a
    // page address changes.
    const auto gmail = emailDomainFor(QStringLiteral("gmail"));
    const auto zoho = emailDomainFor(QStringLiteral("zoho"));
    const auto yahoo = emailDomainFor(QStringLiteral("yahoo"));
    ASSERT_TRUE(gmail && zoho && yahoo);
    // Three outcomes are covered. A provider with its own icon uses it in both places; zoho is
    // known but has none, so it keeps its name and page with the generic icons; an unknown word
    // serves as the service name itself and has no page.
    struct Row {
        const char* email;
        const char* word;
        const char* service;
        const char* listIcon;
        const char* detailsIcon;
        std::optional<QString> page;
    } rows[] = {
        {"ann@googlemail.com", "googlemail", "Gmail", "Gmail", "Gmail", gmail->changePasswordURLString},
        {"ann@zoho.com", "zoho", "Zoho Mail", "OtherMail", "OtherMailWhite", zoho->changePasswordURLString},
        {"ann@example.com", "example", "example", "OtherMail", "OtherMailWhite", std::nullopt},
        {"ann@Gmail.com", "Gmail", "Gmail", "OtherMail", "OtherMailWhite", std::nullopt},  // the word as written, unknown
        {"ann@mail.gmail.co.uk", "mail", "mail", "OtherMail", "OtherMailWhite", std::nullopt},
        {"a@b@yahoo.fr", "yahoo", "Yahoo", "Yahoo", "Yahoo", yahoo->changePasswordURLString},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.email);
        EXPECT_EQ(emailDomainWord(QString::fromLatin1(row.email)), QString::fromLatin1(row.word));
        const DarkWebAccount account(engine::ExposedEmail::make(row.email, false, "owner@example.com", false));
        EXPECT_EQ(account.emailServiceName(), QString::fromLatin1(row.service));
        EXPECT_EQ(account.accountInfoIcon(), QString::fromLatin1(row.listIcon));
        EXPECT_EQ(account.accountDetailsIcon(), QString::fromLatin1(row.detailsIcon));
        // Both sides are optional, so an unknown provider must give no value at all, not an empty
        // address.
        EXPECT_EQ(account.changePasswordURLString(), row.page);
    }
}

TEST(DarkWebScanDateLabel, ShowsTheDayOfTheScanAfterAFadedPrefixAndNothingForOtherValues) {
    const QColor primary(0x1d, 0x24, 0x33);
    // Only a valid QDateTime yields a label: a null value, a number, text that merely looks like a
    // date and an invalid QDateTime all give an empty one.
    for (const QVariant& value : {QVariant(), QVariant(42), QVariant(QStringLiteral("2026-03-05")), QVariant(QDateTime())}) {
        EXPECT_TRUE(scanDateLabel(value, primary).isEmpty()) << value.typeName();
    }
    // The hour is 17 because that number does not occur in 5 March 2026, so finding it in the
    // label could only mean the time was printed.
    const QDateTime scanned(QDate(2026, 3, 5), QTime(17, 45, 12));
    const QString label = scanDateLabel(scanned, primary);
    // Rendering the markup to plain text lets the wording be compared without depending on the
    // tags. The expected date uses the default locale, so the test does not assume one language.
    QTextDocument document;
    document.setHtml(label);
    EXPECT_EQ(document.toPlainText(), QStringLiteral("Last Scan: ") + QLocale().toString(QDate(2026, 3, 5), QLocale::LongFormat));
    EXPECT_FALSE(document.toPlainText().contains(QStringLiteral("17"))) << "no time of day";
    // The prefix at half the primary colour's opacity, the date in the primary colour.
    EXPECT_TRUE(label.contains(QRegularExpression(QStringLiteral("rgba\\(29,36,51,0\\.50*\\d?\\)\">Last Scan: </span>")))) << label.toStdString();
    // The same colour as the 29,36,51 above, written in hex: 1d is 29, 24 is 36 and 33 is 51. The
    // pattern above accepts the half opacity as 0.5, 0.50 or 0.502, the last being 128/255 after
    // rounding to eight bits.
    EXPECT_TRUE(label.contains(QStringLiteral("color:#1d2433\">"))) << label.toStdString();
}
