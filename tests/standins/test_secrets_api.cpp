// The stand-in's secrets API at the HTTP level: what it refuses, how it reads bearer tokens,
// and that items and revision counters survive a restart.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include "tests/standins/api_request.h"

TEST(SecretsApiTest, RefusesMalformedRequests) {
    testing_support::StandinProcess standin(standin_api::kAliceAndBobTokens);
    ASSERT_TRUE(standin.isRunning());
    const auto created = standin_api::send(standin, "POST", "/api/v1/secrets", R"({"cur_revision_id":0,"data":"AQID"})");
    ASSERT_EQ(created.status, 201);
    const QString id = created.body["item"].toObject()["id"].toString();
    ASSERT_FALSE(id.isEmpty());
    const QString itemPath = "/api/v1/secrets/" + id;

    struct Case {
        const char* name;
        QByteArray method;
        QString path;
        QByteArray body;
        int status;
    };
    const std::vector<Case> cases = {
        {"not JSON", "POST", "/api/v1/secrets", "cur_revision_id=1", 400},
        {"a JSON array", "POST", "/api/v1/secrets", "[1]", 400},
        {"no revision", "POST", "/api/v1/secrets", R"({"data":"AQID"})", 400},
        {"revision as text", "POST", "/api/v1/secrets", R"({"cur_revision_id":"1","data":"AQID"})", 400},
        {"revision as a real", "POST", "/api/v1/secrets", R"({"cur_revision_id":1.5,"data":"AQID"})", 400},
        {"no data", "POST", "/api/v1/secrets", R"({"cur_revision_id":1})", 400},
        {"data not Base64", "POST", "/api/v1/secrets", R"({"cur_revision_id":1,"data":"!!!!"})", 400},
        {"data unpadded", "POST", "/api/v1/secrets", R"({"cur_revision_id":1,"data":"AQI"})", 400},
        {"empty data", "POST", "/api/v1/secrets", R"({"cur_revision_id":1,"data":""})", 400},
        {"update without data", "PATCH", itemPath, R"({"cur_revision_id":1})", 400},
        {"delete without a body", "DELETE", itemPath, "", 400},
        {"a deeper path", "DELETE", itemPath + "/x", R"({"cur_revision_id":1})", 404},
    };
    for (const auto& c : cases) {
        const auto answer = standin_api::send(standin, c.method, c.path, c.body);
        EXPECT_EQ(answer.status, c.status) << c.name;
        if (c.status == 400) {
            EXPECT_EQ(answer.body["status"].toString(), "error") << c.name;
            EXPECT_FALSE(answer.body["message"].toString().isEmpty()) << c.name;
        }
    }

    for (const QString& since : {QString(), QStringLiteral("since=abc"), QStringLiteral("since=-1"), QStringLiteral("since=1.5")}) {
        EXPECT_EQ(standin_api::send(standin, "GET", "/api/v1/secrets", {}, "Bearer alice-1", since).status, 400) << since.toStdString();
    }

    // Nothing above changed the store.
    const auto all = standin_api::send(standin, "GET", "/api/v1/secrets", {}, "Bearer alice-1", "since=0");
    ASSERT_EQ(all.status, 200);
    ASSERT_EQ(all.body["items"].toArray().size(), 1);
    EXPECT_EQ(all.body["items"].toArray()[0].toObject()["revision_id"].toInteger(), 1);
    EXPECT_EQ(all.body["items"].toArray()[0].toObject()["data"].toString(), "AQID");
}

TEST(SecretsApiTest, ReadsBearerTokensOnly) {
    testing_support::StandinProcess standin(standin_api::kAliceAndBobTokens);
    ASSERT_TRUE(standin.isRunning());
    const std::vector<std::pair<QByteArray, int>> cases = {
        {"Bearer alice-1", 200}, {"bearer alice-1", 200},  {"Bearer  alice-1 ", 200}, {"", 401},
        {"Bearer ", 401},        {"Basic alice-1", 401},    {"alice-1", 401},          {"Bearer alice-2", 401},
    };
    for (const auto& [authorization, status] : cases) {
        EXPECT_EQ(standin_api::send(standin, "GET", "/api/v1/secrets", {}, authorization, "since=0").status, status)
            << authorization.toStdString();
    }
}

TEST(SecretsApiTest, ItemsAndCountersSurviveARestart) {
    testing_support::StandinProcess standin(standin_api::kAliceAndBobTokens);
    ASSERT_TRUE(standin.isRunning());
    ASSERT_EQ(standin_api::send(standin, "POST", "/api/v1/secrets", R"({"cur_revision_id":0,"data":"AQID"})").status, 201);
    ASSERT_TRUE(standin.restart());

    const auto all = standin_api::send(standin, "GET", "/api/v1/secrets", {}, "Bearer alice-1", "since=0");
    ASSERT_EQ(all.status, 200);
    EXPECT_EQ(all.body["items"].toArray().size(), 1);
    EXPECT_EQ(standin_api::send(standin, "POST", "/api/v1/secrets", R"({"cur_revision_id":0,"data":"AQID"})").status, 409);
    const auto next = standin_api::send(standin, "POST", "/api/v1/secrets", R"({"cur_revision_id":1,"data":"BAU="})");
    EXPECT_EQ(next.status, 201);
    EXPECT_EQ(next.body["item"].toObject()["revision_id"].toInteger(), 2);
}

TEST(SecretsApiTest, MalformedTestTokenOptionStopsWithAClearError) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const QString& value : {QStringLiteral("no-colon"), QStringLiteral(":user@example.com"), QStringLiteral("token:"),
                                 QStringLiteral("a:b@example.com,broken")}) {
        QProcess process;
        process.start(qEnvironmentVariable("QUILLON_STANDINS"),
                      {"--data", dir.filePath("data"), "--test-token", value});
        ASSERT_TRUE(process.waitForFinished(60000)) << value.toStdString();
        EXPECT_EQ(process.exitCode(), 2) << value.toStdString();
        EXPECT_TRUE(process.readAllStandardError().contains("--test-token needs TOKEN:USER")) << value.toStdString();
        EXPECT_TRUE(process.readAllStandardOutput().isEmpty()) << "it must not announce a port";
    }
}
