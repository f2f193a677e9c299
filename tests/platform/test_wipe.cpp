#include <QString>

#include <gtest/gtest.h>

#include "platform/core/wipe.h"

// A wipe reaches the buffer every copy of the secret shares, not a fresh copy of it.
TEST(Wipe, OverwritesTheSharedBufferAndEmptiesTheText) {
    QString secret = QString::fromUtf8("s3cret");
    const QString sharer = secret;
    platform::wipe(secret);
    EXPECT_TRUE(secret.isEmpty());
    EXPECT_EQ(sharer, QString(6, QChar(0)));

    QString literal = QStringLiteral("in read-only memory");
    platform::wipe(literal);
    EXPECT_TRUE(literal.isEmpty());

    QByteArray bytes("s3cret");
    const QByteArray bytesSharer = bytes;
    platform::wipe(bytes);
    EXPECT_TRUE(bytes.isEmpty());
    EXPECT_EQ(bytesSharer, QByteArray(6, '\0'));

    QByteArray bytesLiteral = QByteArrayLiteral("in read-only memory");
    platform::wipe(bytesLiteral);
    EXPECT_TRUE(bytesLiteral.isEmpty());
}
