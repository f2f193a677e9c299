// The stand-in's card-masking API at the HTTP level: a card is reached only by its owner's
// bearer token; another user, or an id never issued, finds no card.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "tests/standins/api_request.h"


TEST(CardMaskingApiTest, ACardAnswersOnlyItsOwner) {
    testing_support::StandinProcess standin(standin_api::kAliceAndBobTokens);
    ASSERT_TRUE(standin.isRunning()) << standin.errorString().toStdString();
    const auto created = standin_api::send(standin, "POST", "/api/v1/cardmask/cards",
                                QJsonDocument(QJsonObject{{"domain", "shop.example.com"}, {"amount", 5000}}).toJson());
    ASSERT_EQ(created.status, 200);
    const QString id = created.body["card"].toObject()["id"].toString();
    ASSERT_FALSE(id.isEmpty());
    const QString unknownId = id == "000000000000" ? "111111111111" : "000000000000";

    struct Case {
        QByteArray authorization;
        QString cardId;
        int status;
    };
    const Case cases[] = {
        {"", id, 401},
        {"Bearer nobody", id, 401},
        {"Bearer bob-1", id, 404},
        {"Bearer alice-1", unknownId, 404},
        {"Bearer alice-1", id, 200},
    };
    // The card with its data, its transactions, and closing it (last: it changes the card).
    for (const char* suffix : {"", "/transactions"}) {
        for (const Case& c : cases) {
            const auto answer = standin_api::send(standin, "GET", "/api/v1/cardmask/cards/" + c.cardId + suffix, {}, c.authorization);
            EXPECT_EQ(answer.status, c.status) << "GET " << suffix << " as \"" << c.authorization.constData() << "\"";
        }
    }
    const auto card = standin_api::send(standin, "GET", "/api/v1/cardmask/cards/" + id);
    EXPECT_EQ(card.body["card"].toObject()["number"].toString().size(), 16);
    EXPECT_TRUE(standin_api::send(standin, "GET", "/api/v1/cardmask/cards/" + id + "/transactions")
                    .body["transactions"]
                    .isArray());
    for (const Case& c : cases) {
        const auto answer = standin_api::send(standin, "DELETE", "/api/v1/cardmask/cards/" + c.cardId, {}, c.authorization);
        EXPECT_EQ(answer.status, c.status) << "DELETE as \"" << c.authorization.constData() << "\"";
    }
    const QJsonArray cards = standin_api::send(standin, "GET", "/api/v1/cardmask/cards").body["cards"].toArray();
    ASSERT_EQ(cards.size(), 1);
    EXPECT_TRUE(cards[0].toObject()["is_closed"].toBool());
    EXPECT_TRUE(standin_api::send(standin, "GET", "/api/v1/cardmask/cards", {}, "Bearer bob-1").body["cards"].toArray().isEmpty());
}
