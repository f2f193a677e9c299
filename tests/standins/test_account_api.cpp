// The stand-in's account API at the HTTP level: bearer tokens, the profile made on first use,
// the wrapped-key upload and what it refuses, device parameters, and account deletion taking
// the user's data with it while other users keep theirs.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "tests/standins/api_request.h"

namespace {

// The secrets API lists the items changed since a revision: 0 is all of them.
const QString kSince = QStringLiteral("since=0");

QJsonObject keyBody() {
    return QJsonObject{
        {"encrypted_master_private_key", "AAEC"},
        {"master_public_key", "AwQF"},
        {"master_nonce", "BgcI"},
        {"encrypted_mac_secret", "CQoL"},
        {"mac_nonce", "DA0O"},
        {"kdf_ops_limit", 2},
        {"kdf_mem_limit", 67108864},
    };
}

QByteArray text(const QJsonObject& object) { return QJsonDocument(object).toJson(QJsonDocument::Compact); }

QJsonObject profileOf(const testing_support::StandinProcess& standin, const QByteArray& authorization = "Bearer alice-1") {
    const auto answer = standin_api::send(standin, "GET", "/api/v1/auth/profile", {}, authorization);
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body["status"].toString(), "ok");
    return answer.body["profile"].toObject();
}

}  // namespace

TEST(AccountApiTest, EveryRouteNeedsAValidBearerToken) {
    testing_support::StandinProcess standin(standin_api::kAliceAndBobTokens);
    ASSERT_TRUE(standin.isRunning());
    const std::vector<std::pair<QByteArray, QString>> routes = {
        {"GET", "/api/v1/auth/profile"},
        {"POST", "/api/v1/auth/profile/encryption-keys"},
        {"PATCH", "/api/v1/auth/device"},
        {"DELETE", "/api/v1/auth/user"},
    };
    for (const auto& [method, path] : routes) {
        for (const QByteArray& authorization : {QByteArray(), QByteArray("Bearer alice-2"), QByteArray("Basic alice-1")}) {
            const auto answer = standin_api::send(standin, method, path, text(keyBody()), authorization);
            EXPECT_EQ(answer.status, 401) << method.constData() << " " << path.toStdString() << " with \""
                                          << authorization.constData() << "\"";
            EXPECT_EQ(answer.body["status"].toString(), "error");
        }
    }
}

TEST(AccountApiTest, TheProfileIsMadeOnFirstUseAndKeptAcrossRestarts) {
    testing_support::StandinProcess standin(standin_api::kAliceAndBobTokens);
    ASSERT_TRUE(standin.isRunning());
    const QJsonObject first = profileOf(standin);
    EXPECT_FALSE(first["id"].toString().isEmpty());
    for (const char* field : {"trevix_login", "trevix_password", "vpn_login", "vpn_password"}) {
        EXPECT_FALSE(first[field].toString().isEmpty()) << field;
    }
    EXPECT_GT(first["default_kdf_mem_limit"].toInteger(), 0);
    EXPECT_GT(first["default_kdf_ops_limit"].toInteger(), 0);
    EXPECT_FALSE(first.contains("encryption_key"));

    EXPECT_EQ(profileOf(standin), first);
    EXPECT_NE(profileOf(standin, "Bearer bob-1")["id"], first["id"]) << "users are kept apart";
    ASSERT_TRUE(standin.restart());
    EXPECT_EQ(profileOf(standin), first);
}

TEST(AccountApiTest, OneWrappedKeyPerAccountComesBackWithTheProfile) {
    testing_support::StandinProcess standin(standin_api::kAliceAndBobTokens);
    ASSERT_TRUE(standin.isRunning());

    struct Case {
        const char* name;
        QByteArray body;
    };
    auto without = [](const char* member) {
        QJsonObject body = keyBody();
        body.remove(member);
        return text(body);
    };
    auto with = [](const char* member, QJsonValue value) {
        QJsonObject body = keyBody();
        body.insert(member, value);
        return text(body);
    };
    const std::vector<Case> refused = {
        {"not JSON", "key"},
        {"a JSON array", "[]"},
        {"no mac_nonce", without("mac_nonce")},
        {"no kdf_mem_limit", without("kdf_mem_limit")},
        {"nonce not Base64", with("master_nonce", "AAEC!")},
        {"nonce unpadded", with("master_nonce", "AAE")},
        {"empty public key", with("master_public_key", "")},
        {"limit as text", with("kdf_ops_limit", "2")},
        {"limit fractional", with("kdf_ops_limit", 2.5)},
        {"limit negative", with("kdf_mem_limit", -1)},
    };
    for (const auto& c : refused) {
        const auto answer = standin_api::send(standin, "POST", "/api/v1/auth/profile/encryption-keys", c.body);
        EXPECT_EQ(answer.status, 400) << c.name;
        EXPECT_FALSE(answer.body["message"].toString().isEmpty()) << c.name;
    }
    EXPECT_FALSE(profileOf(standin).contains("encryption_key")) << "nothing stored";

    const auto stored = standin_api::send(standin, "POST", "/api/v1/auth/profile/encryption-keys", text(keyBody()));
    ASSERT_EQ(stored.status, 201);
    const QString id = stored.body["id"].toString();
    EXPECT_FALSE(id.isEmpty());
    QJsonObject expected = keyBody();
    expected.insert("id", id);
    EXPECT_EQ(profileOf(standin)["encryption_key"].toObject(), expected);

    QJsonObject other = keyBody();
    other.insert("master_public_key", "BgcI");
    EXPECT_EQ(standin_api::send(standin, "POST", "/api/v1/auth/profile/encryption-keys", text(other)).status, 409);
    EXPECT_EQ(profileOf(standin)["encryption_key"].toObject(), expected) << "the first key stays";
    EXPECT_FALSE(profileOf(standin, "Bearer bob-1").contains("encryption_key"));
}

TEST(AccountApiTest, DeviceParametersTakeAPushToken) {
    testing_support::StandinProcess standin(standin_api::kAliceAndBobTokens);
    ASSERT_TRUE(standin.isRunning());
    EXPECT_EQ(standin_api::send(standin, "PATCH", "/api/v1/auth/device", R"({"push_token":""})").status, 200);
    EXPECT_EQ(standin_api::send(standin, "PATCH", "/api/v1/auth/device", R"({"push_token":"abc"})").body["status"].toString(), "ok");
    EXPECT_EQ(standin_api::send(standin, "PATCH", "/api/v1/auth/device", R"({"push_token":5})").status, 400);
    EXPECT_EQ(standin_api::send(standin, "PATCH", "/api/v1/auth/device", R"({})").status, 400);
}

TEST(AccountApiTest, DeletionTakesTheUsersDataAndLeavesOthersAlone) {
    testing_support::StandinProcess standin(standin_api::kAliceAndBobTokens);
    ASSERT_TRUE(standin.isRunning());
    for (const QByteArray& authorization : {QByteArray("Bearer alice-1"), QByteArray("Bearer bob-1")}) {
        ASSERT_EQ(standin_api::send(standin, "POST", "/api/v1/auth/profile/encryption-keys", text(keyBody()), authorization).status, 201);
        ASSERT_EQ(standin_api::send(standin, "POST", "/api/v1/secrets", R"({"cur_revision_id":0,"data":"AQID"})", authorization, kSince)
                      .status,
                  201);
    }
    const QJsonObject aliceBefore = profileOf(standin);
    const QJsonObject bobBefore = profileOf(standin, "Bearer bob-1");

    const auto deleted = standin_api::send(standin, "DELETE", "/api/v1/auth/user");
    ASSERT_EQ(deleted.status, 200);
    EXPECT_EQ(deleted.body["status"].toString(), "ok");

    const QJsonObject aliceAfter = profileOf(standin);
    EXPECT_NE(aliceAfter["id"], aliceBefore["id"]) << "a new profile";
    EXPECT_FALSE(aliceAfter.contains("encryption_key"));
    const auto aliceSecrets = standin_api::send(standin, "GET", "/api/v1/secrets", {}, "Bearer alice-1", kSince);
    ASSERT_EQ(aliceSecrets.status, 200);
    EXPECT_TRUE(aliceSecrets.body["items"].toArray().isEmpty());
    EXPECT_EQ(
        standin_api::send(standin, "POST", "/api/v1/secrets", R"({"cur_revision_id":0,"data":"AQID"})", "Bearer alice-1", kSince).status,
        201)
        << "the revision counter starts again";

    EXPECT_EQ(profileOf(standin, "Bearer bob-1"), bobBefore);
    EXPECT_EQ(standin_api::send(standin, "GET", "/api/v1/secrets", {}, "Bearer bob-1", kSince).body["items"].toArray().size(), 1);
}
