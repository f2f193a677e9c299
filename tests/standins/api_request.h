#pragma once

// One request to the stand-in's bearer-token API and its JSON answer, for the API tests here.

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include "platform/http/http_transport.h"
#include "tests/support/standin_process.h"

namespace standin_api {

// The stand-in's arguments for two users, alice and bob, each with one bearer token.
inline const QStringList kAliceAndBobTokens{"--test-token", "alice-1:alice@example.com,bob-1:bob@example.com"};

struct Answer {
    int status = 0;
    QJsonObject body;
};

// Sends `body` as JSON (when not empty) with "Authorization: <authorization>" (when not empty)
// and the query (when not null); no answer at all is a test failure.
inline Answer send(const testing_support::StandinProcess& standin, const QByteArray& method, const QString& path,
                   const QByteArray& body = {}, const QByteArray& authorization = "Bearer alice-1", const QString& query = {}) {
    platform::HttpRequest request;
    request.url = standin.url(path);
    if (!query.isNull()) request.url.setQuery(query);
    request.method = method;
    request.body = body;
    if (!body.isEmpty()) request.setHeader("Content-Type", "application/json");
    if (!authorization.isEmpty()) request.setHeader("Authorization", authorization);
    auto result = platform::HttpTransport::shared()->sendAndWait(request);
    if (!result.response) {
        ADD_FAILURE() << "no answer: " << result.error->message.toStdString();
        return {};
    }
    return {result.response->statusCode, QJsonDocument::fromJson(result.response->body).object()};
}

}  // namespace standin_api
