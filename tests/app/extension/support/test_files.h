#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QString>

namespace extension_testing {

// A file of the source tree's tests/app/extension folder, found through the build folder's
// CMakeCache.txt above the test program (the program runs from the build folder).
inline QString extensionTestFile(const QString& name) {
    QDir dir(QCoreApplication::applicationDirPath());
    do {
        QFile cache(dir.filePath(QStringLiteral("CMakeCache.txt")));
        if (cache.open(QIODevice::ReadOnly)) {
            const auto match = QRegularExpression(QStringLiteral("^Quillon_SOURCE_DIR:STATIC=(.*)$"),
                                                  QRegularExpression::MultilineOption)
                                   .match(QString::fromUtf8(cache.readAll()));
            if (match.hasMatch()) return match.captured(1).trimmed() + QStringLiteral("/tests/app/extension/") + name;
        }
    } while (dir.cdUp());
    return QString();
}

}  // namespace extension_testing
