// The stand-in's data scanner at the HTTP level: the tokens it asks for, the answers it builds
// from the breach fixture in the data folder, the ownership-code flow through the outbox, and
// what survives a restart.
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "tests/standins/api_request.h"

namespace {

const QStringList kScannerTokens{"--test-token",
                          "alice-access:alice@example.com,alice-identity:alice@example.com,bob-access:bob@example.com,"
                          "bob-identity:bob@example.com"};

struct Credentials {
    QByteArray access = "alice-access";
    QByteArray identity = "alice-identity";
};

standin_api::Answer sendToScanner(const testing_support::StandinProcess& standin, const QByteArray& method, const QString& path,
            const Credentials& credentials = {}, const QByteArray& body = {}) {
    platform::HttpRequest request;
    request.url = QUrl(standin.baseUrl().toString() + path, QUrl::StrictMode);
    request.method = method;
    request.body = body;
    if (!body.isEmpty()) request.setHeader("Content-Type", "application/json");
    if (!credentials.access.isEmpty()) request.setHeader("Authorization", "Bearer " + credentials.access);
    if (!credentials.identity.isEmpty()) request.setHeader("X-User-Identity", credentials.identity);
    auto result = platform::HttpTransport::shared()->sendAndWait(request);
    if (!result.response) {
        ADD_FAILURE() << "no answer: " << result.error->message.toStdString();
        return {};
    }
    return {result.response->statusCode, QJsonDocument::fromJson(result.response->body).object()};
}

standin_api::Answer scan(const testing_support::StandinProcess& standin, const QString& address, const Credentials& credentials = {}) {
    return sendToScanner(standin, "GET", "/api/v1/datascanner/emails/" + address, credentials);
}

QStringList documentIds(const standin_api::Answer& answer) {
    QStringList ids;
    for (const auto& leak : answer.body["data"].toObject()["results"].toArray()) ids << leak.toObject()["document_id"].toString();
    return ids;
}

bool anyPassword(const standin_api::Answer& answer) {
    for (const auto& leak : answer.body["data"].toObject()["results"].toArray()) {
        if (leak.toObject().contains("password_plaintext")) return true;
    }
    return false;
}

QString lastCode(const testing_support::StandinProcess& standin, const QString& address) {
    const QJsonArray mail = standin.outbox(address);
    if (mail.isEmpty()) return {};
    return mail.last().toObject()["code"].toString();
}

standin_api::Answer verify(const testing_support::StandinProcess& standin, const QString& code, const QString& address,
              const Credentials& credentials = {}) {
    const QByteArray body = QJsonDocument(QJsonObject{{"code", code}, {"email", address}}).toJson(QJsonDocument::Compact);
    return sendToScanner(standin, "POST", "/api/v1/datascanner/confirmations", credentials, body);
}

class DataScannerApiTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(standin.isRunning()) << standin.errorString().toStdString(); }
    testing_support::StandinProcess standin{kScannerTokens};
};

}  // namespace

TEST_F(DataScannerApiTest, EveryRouteAsksForBothTokensOfOneUser) {
    const struct {
        const char* name;
        Credentials credentials;
        int status;
    } cases[] = {
        {"both tokens", {}, 200},
        {"no access token", {"", "alice-identity"}, 401},
        {"unknown access token", {"nobody", "alice-identity"}, 401},
        {"no identity token", {"alice-access", ""}, 401},
        {"unknown identity token", {"alice-access", "nobody"}, 401},
        {"another user's identity token", {"alice-access", "bob-identity"}, 401},
        {"a forged pool token", {"alice-access", "eyJhbGciOiJIUzI1NiJ9.eyJ0b2tlbl91c2UiOiJpZCJ9.c2lnbmF0dXJl"}, 401},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& [method, path] : std::vector<std::pair<QByteArray, QString>>{
                 {"GET", "/api/v1/datascanner/emails/breached@example.com"},
                 {"GET", "/api/v1/datascanner/catalogs/1001"},
                 {"GET", "/api/v1/datascanner/confirmations/breached@example.com"},
                 {"POST", "/api/v1/datascanner/confirmations"}}) {
            SCOPED_TRACE(path.toStdString());
            const QByteArray body = method == "POST" ? QByteArray(R"({"code":"1","email":"breached@example.com"})") : QByteArray();
            const standin_api::Answer answer = sendToScanner(standin, method, path, c.credentials, body);
            EXPECT_EQ(answer.status, c.status);
            if (c.status == 401) {
                EXPECT_EQ(answer.body["status"].toString(), "error");
            }
        }
    }
    // Mail went out only for the requests that were let through.
    EXPECT_EQ(standin.outbox("breached@example.com").size(), 1);

    // Two identity headers are refused rather than one picked.
    platform::HttpRequest request;
    request.url = standin.url("/api/v1/datascanner/emails/breached@example.com");
    request.setHeader("Authorization", "Bearer alice-access");
    request.headers.append(qMakePair(QByteArray("X-User-Identity"), QByteArray("alice-identity")));
    request.headers.append(qMakePair(QByteArray("X-User-Identity"), QByteArray("bob-identity")));
    EXPECT_EQ(platform::HttpTransport::shared()->sendAndWait(request).statusCode(), 401);
}

TEST_F(DataScannerApiTest, ScansAnswerFromTheFixture) {
    const standin_api::Answer breached = scan(standin, "breached@example.com");
    ASSERT_EQ(breached.status, 200);
    EXPECT_EQ(breached.body["status"].toString(), "ok");
    const QJsonObject data = breached.body["data"].toObject();
    EXPECT_EQ(data["hits"].toInt(), 2);
    EXPECT_EQ(data["is_confirmed"], QJsonValue(false));
    EXPECT_EQ(documentIds(breached), (QStringList{"pf-7f3a91", "hn-19c2e0"}));
    const QJsonObject first = data["results"].toArray().first().toObject();
    EXPECT_EQ(first["source_id"].toInt(), 1001);
    EXPECT_EQ(first["username"].toString(), "breached");
    EXPECT_EQ(first["record_has_password"], QJsonValue(true));
    EXPECT_EQ(first["publish_date"].toInteger(), 1551398400);
    EXPECT_FALSE(first.contains("match"));
    // The leaked password goes only to the confirmed owner of the address.
    EXPECT_FALSE(anyPassword(breached));

    const struct {
        const char* address;
        QStringList ids;
    } cases[] = {
        {"BREACHED@Example.com", {"pf-7f3a91", "hn-19c2e0"}},
        {"anyone@leaky.example", {"qk-5520ab"}},
        {"Someone.Else@LEAKY.example", {"qk-5520ab"}},
        {"leaky.example@example.com", {}},
        {"clean@example.com", {}},
        {"first%20last+tag@leaky.example", {"qk-5520ab"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        const standin_api::Answer answer = scan(standin, c.address);
        ASSERT_EQ(answer.status, 200);
        EXPECT_EQ(documentIds(answer), c.ids);
        EXPECT_EQ(answer.body["data"].toObject()["hits"].toInt(), c.ids.size());
    }

    // The account's own address counts as confirmed.
    const standin_api::Answer own = scan(standin, "Alice@example.com");
    EXPECT_EQ(own.body["data"].toObject()["is_confirmed"], QJsonValue(true));

    for (const char* notAnAddress : {"plain-text", "@example.com", "someone@"}) {
        SCOPED_TRACE(notAnAddress);
        EXPECT_EQ(scan(standin, notAnAddress).status, 400);
    }
}

TEST_F(DataScannerApiTest, CatalogueEntries) {
    const standin_api::Answer known = sendToScanner(standin, "GET", "/api/v1/datascanner/catalogs/1001");
    ASSERT_EQ(known.status, 200);
    const QJsonArray results = known.body["data"].toObject()["results"].toArray();
    ASSERT_EQ(results.size(), 1);
    const QJsonObject entry = results.first().toObject();
    EXPECT_EQ(entry["id"].toInt(), 1001);
    EXPECT_EQ(entry["title"].toString(), "Pixelforge");
    EXPECT_EQ(entry["site"].toString(), "pixelforge.example");
    EXPECT_EQ(entry["num_records"].toInteger(), 2400000);

    const standin_api::Answer unknown = sendToScanner(standin, "GET", "/api/v1/datascanner/catalogs/1999");
    ASSERT_EQ(unknown.status, 200);
    EXPECT_TRUE(unknown.body["data"].toObject()["results"].toArray().isEmpty());
    EXPECT_EQ(sendToScanner(standin, "GET", "/api/v1/datascanner/catalogs/abc").status, 400);
}

TEST_F(DataScannerApiTest, OwnershipCodesConfirmAnAddressForOneUser) {
    const QString address = "breached@example.com";
    const standin_api::Answer sent = sendToScanner(standin, "GET", "/api/v1/datascanner/confirmations/" + address);
    ASSERT_EQ(sent.status, 200);
    EXPECT_EQ(sent.body["status"].toString(), "ok");
    const QJsonArray mail = standin.outbox(address);
    ASSERT_EQ(mail.size(), 1);
    const QJsonObject message = mail.first().toObject();
    EXPECT_EQ(message["subject"].toString(), "Your breach-monitoring confirmation code");
    const QString firstCode = message["code"].toString();
    EXPECT_EQ(firstCode.size(), 6);
    const qint64 mailed = QDateTime::fromString(message["date"].toString(), Qt::ISODate).toSecsSinceEpoch();
    EXPECT_GT(sent.body["expires_at"].toDouble(), static_cast<double>(mailed));

    // A new code replaces the previous one.
    ASSERT_EQ(sendToScanner(standin, "GET", "/api/v1/datascanner/confirmations/" + address).status, 200);
    const QString code = lastCode(standin, address);
    if (code != firstCode) {
        EXPECT_EQ(verify(standin, firstCode, address).body["status"].toString(), "invalid_code");
    }
    QString wrong = code;
    wrong[0] = wrong[0] == u'9' ? u'0' : QChar(wrong[0].unicode() + 1);
    EXPECT_EQ(verify(standin, wrong, address).body["status"].toString(), "invalid_code");
    // Bob cannot use Alice's code.
    EXPECT_EQ(verify(standin, code, address, {"bob-access", "bob-identity"}).body["status"].toString(), "invalid_code");
    EXPECT_FALSE(scan(standin, address).body["data"].toObject()["is_confirmed"].toBool());

    const standin_api::Answer right = verify(standin, code, address);
    ASSERT_EQ(right.status, 200);
    EXPECT_EQ(right.body["status"].toString(), "ok");
    // Used up.
    EXPECT_EQ(verify(standin, code, address).body["status"].toString(), "invalid_code");

    const standin_api::Answer confirmed = scan(standin, address);
    EXPECT_TRUE(confirmed.body["data"].toObject()["is_confirmed"].toBool());
    EXPECT_TRUE(anyPassword(confirmed));
    EXPECT_EQ(confirmed.body["data"].toObject()["results"].toArray().first().toObject()["password_plaintext"].toString(),
              "sunflower22");
    // Only for Alice.
    const standin_api::Answer bobs = scan(standin, address, {"bob-access", "bob-identity"});
    EXPECT_FALSE(bobs.body["data"].toObject()["is_confirmed"].toBool());
    EXPECT_FALSE(anyPassword(bobs));

    // Malformed verifications.
    for (const QByteArray& body : {QByteArray("not json"), QByteArray(R"({"code":123456,"email":"breached@example.com"})"),
                                   QByteArray(R"({"code":"123456"})"), QByteArray("[]")}) {
        SCOPED_TRACE(body.toStdString());
        EXPECT_EQ(sendToScanner(standin, "POST", "/api/v1/datascanner/confirmations", {}, body).status, 400);
    }

    // Confirmations survive a restart.
    ASSERT_TRUE(standin.restart());
    EXPECT_TRUE(scan(standin, address).body["data"].toObject()["is_confirmed"].toBool());
}

TEST_F(DataScannerApiTest, TheFixtureIsReadFromTheDataFolder) {
    const QString fixturePath = QDir(standin.dataDir()).filePath("breaches.json");
    QFile fixture(fixturePath);
    ASSERT_TRUE(fixture.open(QIODevice::ReadOnly)) << "copied from the built-in fixture at first start";
    QJsonObject root = QJsonDocument::fromJson(fixture.readAll()).object();
    fixture.close();
    ASSERT_TRUE(root["leaks"].isArray());

    // An edited copy is what the scanner answers from after a restart.
    QJsonArray leaks = root["leaks"].toArray();
    leaks.append(QJsonObject{{"match", "new@example.com"}, {"document_id", "added-1"}, {"source_id", 1001}});
    root["leaks"] = leaks;
    ASSERT_TRUE(fixture.open(QIODevice::WriteOnly | QIODevice::Truncate));
    fixture.write(QJsonDocument(root).toJson());
    fixture.close();
    ASSERT_TRUE(standin.restart());
    EXPECT_EQ(documentIds(scan(standin, "new@example.com")), QStringList{"added-1"});

    // A broken copy stops the stand-in at start with a message naming the file.
    ASSERT_EQ(standin.stop(), 0);
    const struct {
        const char* name;
        QByteArray content;
    } broken[] = {
        {"not JSON", "{"},
        {"no leaks", R"({"catalogs": []})"},
        {"a catalogue entry without id", R"({"catalogs": [{"title": "x"}], "leaks": []})"},
        {"a leak without match", R"({"catalogs": [], "leaks": [{"document_id": "d"}]})"},
    };
    for (const auto& b : broken) {
        SCOPED_TRACE(b.name);
        ASSERT_TRUE(fixture.open(QIODevice::WriteOnly | QIODevice::Truncate));
        fixture.write(b.content);
        fixture.close();
        QProcess process;
        process.start(qEnvironmentVariable("QUILLON_STANDINS"), {"--data", standin.dataDir(), "--port", "0"});
        ASSERT_TRUE(process.waitForFinished(30000));
        EXPECT_EQ(process.exitCode(), 1);
        EXPECT_TRUE(process.readAllStandardError().contains("breaches.json"));
    }
}
