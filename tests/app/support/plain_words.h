#pragma once

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include "app/services/failure_texts.h"

namespace app_testing {

// The three sentences every screen says a failure of the service with.
inline QString noNetwork() { return app::failures::sentence(app::failures::Failure::noNetwork); }
inline QString serviceUnreachable() { return app::failures::sentence(app::failures::Failure::serviceUnreachable); }
inline QString serviceError() { return app::failures::sentence(app::failures::Failure::serviceError); }
// A request that did not reach the service is said by the network's state at the time.
inline QStringList notReached() { return {noNetwork(), serviceUnreachable()}; }

// Whether a text shown to a person is free of a program's own words: no camelCase identifier,
// no "::", no error domain or D-Bus name, no operation of the user pool, no transport detail.
inline ::testing::AssertionResult readsPlainly(const QString& text) {
    if (text.trimmed().isEmpty()) return ::testing::AssertionFailure() << "nothing is said";
    static const QRegularExpression camelCase(QStringLiteral(R"(\b[a-z]+[A-Z]\w*)"));
    QString words = text;
    words.remove(QStringLiteral("strongSwan"));  // a product's name, spelled as its makers do
    if (const auto match = camelCase.match(words); match.hasMatch()) {
        return ::testing::AssertionFailure() << "\"" << text.toStdString() << "\" holds the identifier " << match.captured().toStdString();
    }
    static const QStringList technical = {
        QStringLiteral("::"), QStringLiteral("transport error"), QStringLiteral("org.freedesktop"), QStringLiteral("Exception"),
        QStringLiteral("HTTP status"), QStringLiteral("Engine."), QStringLiteral("user pool:"), QStringLiteral("account API"),
        QStringLiteral("SignUp"), QStringLiteral("InitiateAuth"), QStringLiteral("ForgotPassword"), QStringLiteral("ResendConfirmation"),
        QStringLiteral("RespondToAuthChallenge"), QStringLiteral("Connection refused"), QStringLiteral("D-Bus"),
    };
    for (const QString& word : technical) {
        if (text.contains(word)) return ::testing::AssertionFailure() << "\"" << text.toStdString() << "\" holds \"" << word.toStdString() << "\"";
    }
    return ::testing::AssertionSuccess();
}

}  // namespace app_testing
